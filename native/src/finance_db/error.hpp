#pragma once
// The error of the ledger layer. Commands answer its display text, never the value itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/crypto.hpp"
#include "storage/file_io.hpp"

namespace finance_db {

// Display texts: "Database error: {detail}", "IO error: {detail}", "Crypto error: {detail}",
// "Serialization error: {detail}".
struct FinanceDbError {
  enum class Kind { Database, Io, Crypto, Serialization };
  Kind kind;
  std::string detail;

  static FinanceDbError database(std::string detail) { return {Kind::Database, std::move(detail)}; }
  static FinanceDbError io(const storage::IoError& e) { return {Kind::Io, e.message()}; }
  static FinanceDbError crypto(const crypto::CryptoError& e) {
    return {Kind::Crypto, e.to_string()};
  }
  static FinanceDbError serialization(std::string detail) {
    return {Kind::Serialization, std::move(detail)};
  }
  std::string to_string() const;
};

// Describes the first invalid UTF-8 sequence of `bytes` ("invalid utf-8 sequence of {n} bytes
// from index {i}" or "incomplete utf-8 byte sequence from index {i}"), or "" when the bytes are
// valid UTF-8. {n} is the length of the maximal invalid subpart.
std::string utf8_error(std::string_view bytes);
// The same text for what a scan found: the valid prefix's length, and the length of the invalid
// subpart or 0 when the text ended inside a sequence.
std::string utf8_error_text(std::uint64_t valid_up_to, std::size_t error_len);

}  // namespace finance_db
