#pragma once
// The whole-ledger list's fast path: a transaction's JSON written straight from its query row,
// without reading it into a record first.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "finance_db/records.hpp"

namespace finance_db::detail {

// Appends the JSON of the transaction on `row` (the list's 13 columns, in the order of
// read_transaction) byte for byte as append_json writes the record read from that row, when
// every value has its usual type (texts, integers in range, NULL only where a column allows
// it) and every text is UTF-8. Answers false, with `out` unchanged, for any other row: the
// caller then reads it the strict way, which decides between its error and its value.
bool append_row_json(sqlite3_stmt* row, std::string& out);

// The list's rows in columns, for the page's bridge, where the keys written in every row and
// the quotes around every text were most of the list's bytes. A piece is one JSON array:
//   [count, lengths, texts, posted, transacted_at, created_at, flags]
// `texts` is one string holding every text of the piece one after the other; `lengths` gives
// their lengths in UTF-16 code units (as the page's strings count), -1 for a null, per row in
// the order id, account_id, amount, description, category, notes, then each tag. The number
// columns hold one value a row (transacted_at null where absent); a row's flag is pending
// (1) | reviewed (2) | excluded_from_reports (4) | the number of its tags times 8. A piece's
// rows read back are exactly the records the JSON of those rows holds, in order.
class ColumnPiece {
 public:
  ColumnPiece();
  ~ColumnPiece();
  ColumnPiece(const ColumnPiece&) = delete;
  ColumnPiece& operator=(const ColumnPiece&) = delete;

  // Adds the transaction on `row` under the conditions of append_row_json; false, with the
  // piece unchanged, for any other row.
  bool add_row(sqlite3_stmt* row);
  // Adds a record read the strict way; false, unchanged, when a text is not valid UTF-8.
  bool add(const StoredTransaction& t);

  std::size_t rows() const { return rows_; }
  // About the length of the piece's text.
  std::size_t bytes() const;
  // The piece's text; the piece is empty afterwards and what it held is wiped.
  std::string take();

 private:
  struct Mark;
  Mark mark() const;
  void undo(const Mark& m);
  bool text(std::string_view v);
  void null_text();
  void end_row(std::int64_t posted, const std::int64_t* transacted_at, std::int64_t created_at,
               unsigned flags);
  void clear();

  std::size_t rows_ = 0;
  std::string lengths_;  // each value followed by a comma
  std::string texts_;    // the escaped texts after an opening quote
  std::string posted_, transacted_, created_, flags_;
};

}  // namespace finance_db::detail
