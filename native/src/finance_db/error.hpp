#pragma once
// The error of the ledger layer. Commands answer its display text, never the value itself.
#include <string>
#include <string_view>

#include "crypto/crypto.hpp"
#include "storage/file_io.hpp"

namespace finance_db {

// Display texts: "Database error: {detail}", "IO error: {detail}", "Crypto error: {detail}",
// "Serialization error: {detail}"; the last three are the store's own (storage::StorageError).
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

}  // namespace finance_db
