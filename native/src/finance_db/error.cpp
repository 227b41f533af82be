#include "finance_db/error.hpp"

#include "storage/storage.hpp"

namespace finance_db {

std::string FinanceDbError::to_string() const {
  // The kinds the ledger shares with the store read exactly as the store's errors do.
  using storage::StorageError;
  switch (kind) {
    case Kind::Database:
      return "Database error: " + detail;
    case Kind::Io:
      return StorageError{StorageError::Kind::Io, detail}.to_string();
    case Kind::Crypto:
      return StorageError{StorageError::Kind::Crypto, detail}.to_string();
    case Kind::Serialization:
      return StorageError{StorageError::Kind::Serialization, detail}.to_string();
  }
  return detail;
}

}  // namespace finance_db
