#pragma once
// The open finance ledger: one private in-memory SQLite connection, saved whole as an
// encrypted SQL script. The application state keeps one while the vault is unlocked; every
// use happens under that slot's lock, so the connection does no locking of its own.
//
// Every statement on the ledger is run by this module: callers use the named operations below
// (the synchronisation's writes go through SyncMerge). Every operation prepares its statements
// afresh and answers a FinanceDbError on failure; the exceptions are the bulk paths (the replay
// of a script, the synchronisation's merge), which prepare each statement once for all their
// rows.
// Operations made of several statements run inside a savepoint, so that a failure leaves
// nothing half done.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.hpp"
#include "finance_db/error.hpp"
#include "finance_db/kept_rows.hpp"
#include "finance_db/records.hpp"
#include "finance_db/sqlite.hpp"

namespace finance_db {

class SyncMerge;
namespace testing {
struct LedgerAccess;
}

class FinanceDb {
 public:
  // A new ledger: the schema script on an empty in-memory database.
  [[nodiscard]] static std::expected<FinanceDb, FinanceDbError> create_empty();
  // The ledger of an encrypted script file; a new ledger when the file does not exist. Any
  // other failure to read the file is an Io error, so that an unreadable ledger is never
  // replaced by an empty one. Duplicates are not removed here (see remove_duplicates).
  [[nodiscard]] static std::expected<FinanceDb, FinanceDbError> open(
      const std::filesystem::path& path, const crypto::DerivedKey& key);
  // Replays a plaintext ledger script (foreign keys on) and runs the migrations.
  [[nodiscard]] static std::expected<FinanceDb, FinanceDbError> from_script(
      std::string_view script);

  FinanceDb(FinanceDb&&) noexcept = default;
  FinanceDb& operator=(FinanceDb&&) noexcept = default;
  FinanceDb(const FinanceDb&) = delete;
  FinanceDb& operator=(const FinanceDb&) = delete;

  // The whole ledger as the SQL script that recreates it: table definitions, index
  // definitions, then one INSERT line per row of the seven tables. Every line is rendered
  // afresh from the database (a save writes the same bytes, reusing the text of unchanged
  // rows).
  [[nodiscard]] std::expected<std::string, FinanceDbError> build_script() const;
  // Receives the script piece by piece while it is built, so that a large ledger is sealed
  // and written in chunks instead of being held whole; `out` may be emptied by the call.
  using ScriptSink = detail::ScriptSink;
  // Appends the script, rendered afresh, to `out`, handing `out` to `sink` (when given)
  // whenever it holds at least `chunk` bytes, between rows; the caller hands over the rest at
  // the end.
  [[nodiscard]] std::expected<void, FinanceDbError> append_script(std::string& out,
                                                                  const ScriptSink* sink,
                                                                  std::size_t chunk) const;
  // The INSERT lines of one table; `table` must be one of the seven ledger tables.
  [[nodiscard]] std::expected<std::string, FinanceDbError> export_table_data(
      std::string_view table) const;
  // Builds the script, seals it with the key and writes it atomically (creating the folder).
  // The text of the rows of the large tables is kept (compressed) from one save to the next,
  // and only the rows that changed in between are rendered again; the bytes are those of
  // build_script. What is kept is wiped when the ledger is dropped.
  [[nodiscard]] std::expected<void, FinanceDbError> save(const std::filesystem::path& path,
                                                         const crypto::DerivedKey& key) const;
  // Brings a ledger of an older version up to the current schema.
  [[nodiscard]] std::expected<void, FinanceDbError> run_migrations();
  // Of every group of transactions equal in account, posted time, amount and description,
  // keeps the one inserted first. Answers the number of rows deleted. The first call checks
  // the whole table; from then on the ledger notes which transactions are inserted or
  // updated, and a later call looks only at those: a new group needs one of them.
  [[nodiscard]] std::expected<std::int64_t, FinanceDbError> remove_duplicates();

  // ---- transactions ----
  [[nodiscard]] std::expected<std::vector<StoredTransaction>, FinanceDbError> get_transactions(
      const TransactionFilters& filters) const;
  // The same rows handed one at a time to `visit` (the record is reused between calls);
  // answers how many. A row that does not read ends the walk with its error.
  [[nodiscard]] std::expected<std::size_t, FinanceDbError> for_each_transaction(
      const TransactionFilters& filters,
      const std::function<void(const StoredTransaction&)>& visit) const;
  // The same rows as one JSON array appended to `out` (each record as write_json writes it);
  // answers how many. A row that does not read fails the whole list, `out` then unusable.
  // With `flush`, the text is handed over while it is written: whenever `out` holds at least
  // `flush_at` bytes after a row, `flush(out)` takes what it holds and leaves it empty, so
  // that the pieces and the rest left in `out` join to the array.
  [[nodiscard]] std::expected<std::size_t, FinanceDbError> append_transactions_json(
      const TransactionFilters& filters, std::string& out,
      const std::function<void(std::string&)>& flush = nullptr, std::size_t flush_at = 0) const;
  // The same rows in pieces of columns (see detail::ColumnPiece), for the page's bridge: each
  // piece of at least `piece_bytes` (the last one excepted) is handed to `flush`, which may
  // take its text; answers how many rows. A row that does not read fails the whole list, as
  // above, after the pieces already handed over.
  [[nodiscard]] std::expected<std::size_t, FinanceDbError> append_transactions_columns(
      const TransactionFilters& filters, const std::function<void(std::string&)>& flush,
      std::size_t piece_bytes) const;
  // Teaches the cleaned merchant pattern of the transaction (when `category` is present and
  // the pattern is not empty; failures of that step are ignored), then sets the category.
  [[nodiscard]] std::expected<void, FinanceDbError> set_transaction_category(
      std::string_view account_id, std::string_view transaction_id,
      const std::optional<std::string>& category, std::int64_t now);
  [[nodiscard]] std::expected<void, FinanceDbError> set_transaction_reviewed(
      std::string_view account_id, std::string_view transaction_id, bool reviewed);
  [[nodiscard]] std::expected<void, FinanceDbError> set_transaction_excluded(
      std::string_view account_id, std::string_view transaction_id, bool excluded);
  [[nodiscard]] std::expected<void, FinanceDbError> set_transaction_notes(
      std::string_view account_id, std::string_view transaction_id,
      const std::optional<std::string>& notes);
  [[nodiscard]] std::expected<void, FinanceDbError> set_transaction_tags(
      std::string_view account_id, std::string_view transaction_id,
      const std::vector<std::string>& tags);
  // Every distinct non-empty tag, sorted byte-wise.
  [[nodiscard]] std::expected<std::vector<std::string>, FinanceDbError> get_all_transaction_tags()
      const;
  // Deletes every transaction and every account; everything else stays.
  [[nodiscard]] std::expected<void, FinanceDbError> clear_all_transactions();

  // ---- accounts and categories ----
  [[nodiscard]] std::expected<std::vector<StoredAccount>, FinanceDbError> get_visible_accounts()
      const;
  [[nodiscard]] std::expected<std::vector<StoredAccount>, FinanceDbError> get_all_accounts() const;
  [[nodiscard]] std::expected<void, FinanceDbError> set_account_hidden(std::string_view account_id,
                                                                       bool hidden);
  [[nodiscard]] std::expected<std::vector<std::string>, FinanceDbError> get_hidden_account_ids()
      const;
  [[nodiscard]] std::expected<std::vector<CustomCategory>, FinanceDbError> get_custom_categories()
      const;
  [[nodiscard]] std::expected<void, FinanceDbError> upsert_custom_category(
      std::string_view name, const std::optional<std::string>& color, std::int32_t sort_order,
      const std::optional<std::string>& parent_name);
  // Deletes the children (one level) and then the category itself.
  [[nodiscard]] std::expected<void, FinanceDbError> delete_custom_category(std::string_view name);
  // Renames across custom categories and transactions; answers the number of transactions
  // whose category was exactly `old_name`.
  [[nodiscard]] std::expected<std::uint64_t, FinanceDbError> rename_category(
      std::string_view old_name, std::string_view new_name);
  [[nodiscard]] std::expected<std::vector<std::string>, FinanceDbError> get_all_used_categories()
      const;
  [[nodiscard]] std::expected<std::vector<std::string>, FinanceDbError> get_hidden_categories()
      const;
  [[nodiscard]] std::expected<void, FinanceDbError> hide_category(std::string_view name);
  [[nodiscard]] std::expected<void, FinanceDbError> unhide_category(std::string_view name);

  // Totals over posted times in [start, end], both ends inclusive.
  [[nodiscard]] std::expected<SpendingSummary, FinanceDbError> get_spending_summary(
      std::int64_t start, std::int64_t end) const;

  // ---- writes of the bank-data synchronisation ----
  // Inserts a new transaction or, for a known (account, id), replaces only the bank's fields
  // (posted, amount, description, transacted_at, pending). Answers true when it was new.
  [[nodiscard]] std::expected<bool, FinanceDbError> upsert_transaction(const StoredTransaction& t);

  // ---- the stored access URL of the bank-data service ----
  // The stored access URL (first credentials row), opened with the key; none when absent.
  [[nodiscard]] std::expected<std::optional<std::string>, FinanceDbError> get_credential(
      const crypto::DerivedKey& key) const;
  // Replaces every credentials row with one holding `access_url` sealed under the key and
  // created at `now`; on a failure the old row stays.
  [[nodiscard]] std::expected<void, FinanceDbError> set_credential(std::string_view access_url,
                                                                   const crypto::DerivedKey& key,
                                                                   std::int64_t now);
  // Deletes every credentials row.
  [[nodiscard]] std::expected<void, FinanceDbError> clear_credentials();
  // Whether a credentials row is stored.
  [[nodiscard]] std::expected<bool, FinanceDbError> has_credential() const;

  // Bytes of memory the database's pages take (a size estimate for answers over all rows).
  std::size_t memory_used() const;

 private:
  friend class SyncMerge;
  friend struct testing::LedgerAccess;

  sqlite3* handle() const { return conn_.get(); }
  // What the connection's update hook notes of changed rows (kept apart so that its address
  // survives moves of the ledger). Row ids stay put because the ledger is never vacuumed.
  struct Watch {
    // Row ids of transactions inserted or updated since the last whole check for duplicates,
    // once `watching`.
    bool watching = false;
    std::vector<std::int64_t> rowids;
    // The saved text of the two tables that grow with the ledger's history; the other tables
    // are small and rendered whole every time.
    detail::KeptRows transactions{"transactions"};
    detail::KeptRows learned_patterns{"learned_patterns"};
  };

  explicit FinanceDb(sql::Connection conn);
  // The connection's update hook: notes the row for the duplicate check and the kept text.
  static void note_changed_row(void* watch, int op, const char* database, const char* table,
                               sqlite3_int64 rowid);
  bool changed_rows_may_hold_duplicates();
  // `kept`: the table's kept text, to reuse and renew (null renders it afresh).
  [[nodiscard]] std::expected<void, FinanceDbError> append_table_data(std::string& out,
                                                                      std::string_view table,
                                                                      const ScriptSink* sink,
                                                                      std::size_t chunk,
                                                                      detail::KeptRows* kept) const;
  [[nodiscard]] std::expected<void, FinanceDbError> append_script(std::string& out,
                                                                  const ScriptSink* sink,
                                                                  std::size_t chunk,
                                                                  bool reuse) const;
  // Before the connection, so that the connection is closed first.
  std::unique_ptr<Watch> watch_ = std::make_unique<Watch>();
  sql::Connection conn_;
};

}  // namespace finance_db
