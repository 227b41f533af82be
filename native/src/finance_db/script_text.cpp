#include "finance_db/script_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "support/hex.hpp"
#include "support/utf8.hpp"

namespace finance_db::detail {

namespace {

bool contains(std::string_view text, char c) {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

// Shortest text that reads back as the same double, in positional notation. SQLite stores no
// NaN; infinities are written as literals that SQLite reads back as infinities.
void append_real(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NULL";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-9e999" : "9e999";
    return;
  }
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

// A text value between single quotes with each quote doubled. A value that the parser could
// not read back as written (a 0 byte, invalid UTF-8) is written as its bytes cast to text.
void append_text(std::string& out, std::string_view text) {
  if (contains(text, '\0') || !support::is_valid_utf8(text)) {
    out += "CAST(X'";
    support::append_hex(out, text);
    out += "' AS TEXT)";
    return;
  }
  out.push_back('\'');
  while (!text.empty()) {
    const void* q = std::memchr(text.data(), '\'', text.size());
    if (q == nullptr) {
      out.append(text);
      break;
    }
    const std::size_t n = static_cast<const char*>(q) - text.data() + 1;
    out.append(text.substr(0, n));
    out.push_back('\'');
    text.remove_prefix(n);
  }
  out.push_back('\'');
}

}  // namespace

void append_integer(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

std::string insert_prefix(std::string_view table, const sql::Statement& stmt, int first,
                          int count) {
  std::string prefix = "INSERT INTO ";
  prefix += table;
  prefix += " (";
  for (int i = first; i < first + count; ++i) {
    if (i > first) prefix += ", ";
    prefix += stmt.column_name(i);
  }
  prefix += ") VALUES (";
  return prefix;
}

void append_row_values(std::string& out, const sql::Statement& stmt, int first, int count) {
  sqlite3_stmt* s = stmt.get();
  for (int i = first; i < first + count; ++i) {
    if (i > first) out += ", ";
    switch (sqlite3_column_type(s, i)) {
      case SQLITE_NULL:
        out += "NULL";
        break;
      case SQLITE_INTEGER:
        append_integer(out, sqlite3_column_int64(s, i));
        break;
      case SQLITE_FLOAT:
        append_real(out, sqlite3_column_double(s, i));
        break;
      case SQLITE_TEXT:
        append_text(out, stmt.column_bytes(i));
        break;
      case SQLITE_BLOB:
        out += "X'";
        support::append_hex(out, stmt.column_bytes(i));
        out += '\'';
        break;
    }
  }
  out += ");\n";
}

}  // namespace finance_db::detail
