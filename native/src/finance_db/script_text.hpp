#pragma once
// The text of the saved script's INSERT lines: the line's start, which names the table and
// its columns, and the values of one row, written so that a replay reads back exactly what
// the row holds.
#include <string>
#include <string_view>

#include "finance_db/sqlite.hpp"

namespace finance_db::detail {

// "INSERT INTO <table> (<the names of columns [first, first + count) of stmt>) VALUES (".
std::string insert_prefix(std::string_view table, const sql::Statement& stmt, int first, int count);
// The values of columns [first, first + count) of the row `stmt` stands on, joined by ", ",
// then ");\n": what follows insert_prefix on the row's line.
void append_row_values(std::string& out, const sql::Statement& stmt, int first, int count);
void append_integer(std::string& out, std::int64_t v);

}  // namespace finance_db::detail
