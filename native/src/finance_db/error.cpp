#include "finance_db/error.hpp"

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

}  // namespace finance_db
