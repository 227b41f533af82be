#include "finance_db/error.hpp"

#include "finance_db/utf8_scan.hpp"

namespace finance_db {

std::string FinanceDbError::to_string() const {
  switch (kind) {
    case Kind::Database:
      return "Database error: " + detail;
    case Kind::Io:
      return "IO error: " + detail;
    case Kind::Crypto:
      return "Crypto error: " + detail;
    case Kind::Serialization:
      return "Serialization error: " + detail;
  }
  return detail;
}

std::string utf8_error(std::string_view bytes) {
  const auto scan = detail::scan_utf8(bytes);
  if (scan.ok()) return {};
  return utf8_error_text(scan.valid_up_to, scan.error_len);
}

std::string utf8_error_text(std::uint64_t valid_up_to, std::size_t error_len) {
  if (error_len == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
         std::to_string(valid_up_to);
}

}  // namespace finance_db
