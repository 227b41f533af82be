#pragma once
// The writes of one bank-data synchronisation into the ledger, made under one holding of the
// ledger lock: institutions, accounts and transactions as they arrive, then the time of the
// synchronisation and the duplicate removal. Every statement is prepared once for the whole
// merge, each fetched transaction is looked up once (for its categorisation and for the
// counts), and the learned patterns are read once.
//
// Nothing is rolled back on a failure: rows written before it stay in memory and reach the
// file with the next save. The statements share one savepoint that is released (kept)
// whatever happens, which gives the same rows as statements that each take effect alone,
// without a transaction per statement.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "finance_db/categorize.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/sqlite.hpp"
#include "finance_db/sync_result.hpp"

namespace finance_db {

namespace detail {

// The existence check and the upsert of a fetched transaction, prepared once and reused.
class TransactionWriter {
 public:
  explicit TransactionWriter(sqlite3* db) : db_(db) {}
  // Whether the ledger holds (account, id); an error counts as "no".
  bool exists(std::string_view account_id, std::string_view id);
  // Inserts the row or, for a known (account, id), replaces only the bank's fields.
  [[nodiscard]] std::expected<void, FinanceDbError> upsert(const StoredTransaction& t);

 private:
  sqlite3* db_;
  std::optional<sql::Statement> check_, upsert_;
  bool check_failed_ = false;
};

}  // namespace detail

class SyncMerge {
 public:
  // Reads the learned patterns; `open` starts the merge.
  explicit SyncMerge(FinanceDb& db);
  ~SyncMerge();  // keeps what was written when `finish` did not run
  SyncMerge(const SyncMerge&) = delete;
  SyncMerge& operator=(const SyncMerge&) = delete;

  [[nodiscard]] std::expected<void, FinanceDbError> open();
  // The institution upsert: the name, domain, url and sfin_url are replaced on a conflict.
  [[nodiscard]] std::expected<void, FinanceDbError> institution(
      std::string_view id, std::string_view name, const std::optional<std::string>& domain,
      const std::optional<std::string>& url, const std::optional<std::string>& sfin_url);
  // The account upsert (is_hidden written as 0); on a conflict the institution link and the
  // hidden flag keep their stored values. Counts the account as synchronised.
  [[nodiscard]] std::expected<void, FinanceDbError> account(const StoredAccount& a);
  // Writes one fetched transaction and counts it as added or updated. With `categorise`, a
  // transaction new to the ledger gets the automatic category (the row's category is then
  // replaced); otherwise the row carries the service's own category.
  [[nodiscard]] std::expected<void, FinanceDbError> transaction(StoredTransaction& row,
                                                                bool categorise);
  // Stamps the credentials row with `now`, removes duplicates (taking them off the added
  // count, never below 0) and releases the savepoint.
  [[nodiscard]] std::expected<SyncResult, FinanceDbError> finish(std::int64_t now);

 private:
  [[nodiscard]] std::expected<void, FinanceDbError> release();

  FinanceDb& db_;
  const Categorizer categorizer_;
  detail::TransactionWriter transactions_;
  std::optional<sql::Statement> institution_, account_;
  std::optional<sql::Savepoint> savepoint_;
  SyncResult result_;
};

}  // namespace finance_db
