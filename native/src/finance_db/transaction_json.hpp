#pragma once
// The whole-ledger list's fast path: a transaction's JSON written straight from its query row,
// without reading it into a record first.
#include <sqlite3.h>

#include <string>

namespace finance_db::detail {

// Appends the JSON of the transaction on `row` (the list's 13 columns, in the order of
// read_transaction) byte for byte as append_json writes the record read from that row, when
// every value has its usual type (texts, integers in range, NULL only where a column allows
// it) and every text is UTF-8. Answers false, with `out` unchanged, for any other row: the
// caller then reads it the strict way, which decides between its error and its value.
bool append_row_json(sqlite3_stmt* row, std::string& out);

}  // namespace finance_db::detail
