#pragma once
// Hooks for tests and benchmarks only: the product reaches the ledger through FinanceDb's
// named operations and never runs statements of its own.
#include <sqlite3.h>

#include "finance_db/finance_db.hpp"

namespace finance_db::testing {

struct LedgerAccess {
  static sqlite3* connection(const FinanceDb& db) { return db.handle(); }
};

// The ledger's connection, for a test that plants rows or reads them back directly.
inline sqlite3* connection(const FinanceDb& db) { return LedgerAccess::connection(db); }

}  // namespace finance_db::testing
