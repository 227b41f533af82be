#pragma once
// Hooks for tests and benchmarks only: the product reaches the ledger through FinanceDb's
// named operations and never runs statements of its own.
#include <sqlite3.h>

#include "finance_db/finance_db.hpp"

namespace finance_db::testing {

struct LedgerAccess {
  static sqlite3* connection(const FinanceDb& db) { return db.handle(); }
  static const detail::KeptRows& kept_transactions(const FinanceDb& db) {
    return db.watch_->transactions;
  }
  static const detail::KeptRows& kept_learned_patterns(const FinanceDb& db) {
    return db.watch_->learned_patterns;
  }
};

// The ledger's connection, for a test that plants rows or reads them back directly.
inline sqlite3* connection(const FinanceDb& db) { return LedgerAccess::connection(db); }
// The saved text kept of the transactions (of the learned patterns) between two saves.
inline const detail::KeptRows& kept_transactions(const FinanceDb& db) {
  return LedgerAccess::kept_transactions(db);
}
inline const detail::KeptRows& kept_learned_patterns(const FinanceDb& db) {
  return LedgerAccess::kept_learned_patterns(db);
}

}  // namespace finance_db::testing
