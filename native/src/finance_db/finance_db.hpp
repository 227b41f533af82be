#pragma once
// The open finance ledger: one private in-memory SQLite connection, saved whole as an
// encrypted SQL script. The application state keeps one while the vault is unlocked.

namespace finance_db {

class FinanceDb {
 public:
  FinanceDb() = default;
  FinanceDb(const FinanceDb&) = delete;
  FinanceDb& operator=(const FinanceDb&) = delete;
  FinanceDb(FinanceDb&&) noexcept = default;
  FinanceDb& operator=(FinanceDb&&) noexcept = default;
};

}  // namespace finance_db
