/*
 * Merges synced institutions, accounts and transactions into the ledger with upserts, counting the
 * outcome in result_. A merge calls open, then the row methods, then finish, which stamps the sync
 * time, removes duplicates and releases the savepoint. The savepoint is of the Keep kind, so rows
 * written before a failure stay. Upsert statements are prepared once, on first use, and reset
 * between rows.
 */
#include "finance_db/sync_merge.hpp"

#include "support/try.hpp"

namespace finance_db {

namespace {

// Looks up the same pair that the upsert below conflicts on, so the answer foretells whether that
// upsert inserts or updates.
constexpr std::string_view kExists = "SELECT 1 FROM transactions WHERE account_id = ?1 AND id = ?2";

// The update list leaves out category, tags, notes, created_at, reviewed and
// excluded_from_reports, so a known row keeps its own; the values bound for them count only on
// insert.
constexpr std::string_view kUpsertTransaction =
    "INSERT INTO transactions (id, account_id, posted, amount, description, transacted_at, "
    "pending, category, tags, notes, created_at, reviewed, excluded_from_reports)\n"
    "               VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)\n"
    "               ON CONFLICT(account_id, id) DO UPDATE SET\n"
    "                   posted = excluded.posted,\n"
    "                   amount = excluded.amount,\n"
    "                   description = excluded.description,\n"
    "                   transacted_at = excluded.transacted_at,\n"
    "                   pending = excluded.pending";

// Every column but the id is overwritten, so an absent domain or URL in the new data clears the
// stored one.
constexpr std::string_view kUpsertInstitution =
    "INSERT INTO institutions (id, name, domain, url, sfin_url)\n"
    "               VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "               ON CONFLICT(id) DO UPDATE SET\n"
    "                   name = excluded.name,\n"
    "                   domain = excluded.domain,\n"
    "                   url = excluded.url,\n"
    "                   sfin_url = excluded.sfin_url";

// A hidden account stays hidden and keeps its institution link: neither is updated.
constexpr std::string_view kUpsertAccount =
    "INSERT INTO accounts (id, institution_id, name, currency, balance, available_balance, "
    "balance_date, last_sync_at, is_hidden)\n"
    "               VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
    "               ON CONFLICT(id) DO UPDATE SET\n"
    "                   name = excluded.name,\n"
    "                   currency = excluded.currency,\n"
    "                   balance = excluded.balance,\n"
    "                   available_balance = excluded.available_balance,\n"
    "                   balance_date = excluded.balance_date,\n"
    "                   last_sync_at = excluded.last_sync_at";

// The statement of `slot`, prepared on first use and reset for every later one.
[[nodiscard]] std::expected<sql::Statement*, FinanceDbError> ready(
    sqlite3* db, std::optional<sql::Statement>& slot, std::string_view text) {
  // A reset keeps the old bindings, so callers must bind every parameter again. A failed prepare
  // leaves the slot empty, and the next call tries afresh. The returned pointer refers into the
  // slot.
  if (slot) {
    sqlite3_reset(slot->get());
    return &*slot;
  }
  auto stmt = sql::Statement::prepare(db, text);
  if (!stmt) return std::unexpected(stmt.error());
  slot.emplace(std::move(*stmt));
  return &*slot;
}

// Runs a statement to its end and resets it, so that it holds nothing open between uses.
[[nodiscard]] std::expected<void, FinanceDbError> run_and_reset(sql::Statement& stmt) {
  auto ran = stmt.run();
  sqlite3_reset(stmt.get());
  return ran;
}

}  // namespace

namespace detail {

// A failed lookup answers false, and a failed prepare is remembered so that it is not retried for
// each row. The answer steers only counting and categorising: the upsert finds conflicts by
// itself, so a wrong false cannot overwrite a stored category.
bool TransactionWriter::exists(std::string_view account_id, std::string_view id) {
  if (check_failed_) return false;
  auto stmt = ready(db_, check_, kExists);
  if (!stmt) {
    check_failed_ = true;
    return false;
  }
  if (!(*stmt)->bind_text(1, account_id) || !(*stmt)->bind_text(2, id)) return false;
  auto row = (*stmt)->step();
  // Having returned a row, the SELECT would stay open without this reset; `row` already holds a
  // plain bool.
  sqlite3_reset((*stmt)->get());
  return row && *row;
}

[[nodiscard]] std::expected<void, FinanceDbError> TransactionWriter::upsert(
    const StoredTransaction& t) {
  auto ready_stmt = ready(db_, upsert_, kUpsertTransaction);
  if (!ready_stmt) return std::unexpected(ready_stmt.error());
  sql::Statement& stmt = **ready_stmt;
  const std::string tags = join_tags(t.tags);
  // Parameter numbers follow the column list of kUpsertTransaction: id comes first and account_id
  // second, the reverse of kExists.
  TRY(stmt.bind_text(1, t.id));
  TRY(stmt.bind_text(2, t.account_id));
  TRY(stmt.bind_int64(3, t.posted));
  TRY(stmt.bind_text(4, t.amount));
  TRY(stmt.bind_text(5, t.description));
  TRY(stmt.bind_optional_int64(6, t.transacted_at));
  TRY(stmt.bind_int64(7, t.pending ? 1 : 0));
  TRY(stmt.bind_optional_text(8, t.category));
  TRY(stmt.bind_text(9, std::string_view(tags)));
  TRY(stmt.bind_optional_text(10, t.notes));
  TRY(stmt.bind_int64(11, t.created_at));
  TRY(stmt.bind_int64(12, t.reviewed ? 1 : 0));
  TRY(stmt.bind_int64(13, t.excluded_from_reports ? 1 : 0));
  return run_and_reset(stmt);
}

}  // namespace detail

SyncMerge::SyncMerge(FinanceDb& db)
    : db_(db), categorizer_(db.handle()), transactions_(db.handle()) {}

// Covers a merge abandoned before finish. Going through release() resets the statements first,
// which the savepoint's own destructor could not do; the result is dropped because a destructor
// cannot return it.
SyncMerge::~SyncMerge() {
  if (savepoint_) (void)release();
}

[[nodiscard]] std::expected<void, FinanceDbError> SyncMerge::open() {
  auto savepoint = sql::Savepoint::begin(db_.conn_, sql::Savepoint::OnDrop::Keep);
  if (!savepoint) return std::unexpected(savepoint.error());
  savepoint_.emplace(std::move(*savepoint));
  return {};
}

[[nodiscard]] std::expected<void, FinanceDbError> SyncMerge::release() {
  // Makes a repeated call harmless, such as the destructor's after finish.
  if (!savepoint_) return {};
  // Statements still stepped would keep the savepoint from being released.
  if (institution_) sqlite3_reset(institution_->get());
  if (account_) sqlite3_reset(account_->get());
  auto released = savepoint_->release();
  // Emptied even if the release failed, so it is not attempted again.
  savepoint_.reset();
  return released;
}

[[nodiscard]] std::expected<void, FinanceDbError> SyncMerge::institution(
    std::string_view id, std::string_view name, const std::optional<std::string>& domain,
    const std::optional<std::string>& url, const std::optional<std::string>& sfin_url) {
  auto stmt = ready(db_.handle(), institution_, kUpsertInstitution);
  if (!stmt) return std::unexpected(stmt.error());
  TRY((*stmt)->bind_text(1, id));
  TRY((*stmt)->bind_text(2, name));
  TRY((*stmt)->bind_optional_text(3, domain));
  TRY((*stmt)->bind_optional_text(4, url));
  TRY((*stmt)->bind_optional_text(5, sfin_url));
  return run_and_reset(**stmt);
}

[[nodiscard]] std::expected<void, FinanceDbError> SyncMerge::account(const StoredAccount& a) {
  auto stmt = ready(db_.handle(), account_, kUpsertAccount);
  if (!stmt) return std::unexpected(stmt.error());
  TRY((*stmt)->bind_text(1, a.id));
  TRY((*stmt)->bind_optional_text(2, a.institution_id));
  TRY((*stmt)->bind_text(3, a.name));
  TRY((*stmt)->bind_text(4, a.currency));
  TRY((*stmt)->bind_text(5, a.balance));
  TRY((*stmt)->bind_optional_text(6, a.available_balance));
  TRY((*stmt)->bind_optional_int64(7, a.balance_date));
  TRY((*stmt)->bind_int64(8, a.last_sync_at));
  // New accounts start visible. On conflict is_hidden is not updated, so this 0 cannot unhide an
  // account.
  TRY((*stmt)->bind_int64(9, 0));
  TRY(run_and_reset(**stmt));
  // Counts each account written, new or already known.
  ++result_.accounts_synced;
  return {};
}

// Changes the caller's row: with `categorise` set, its category is replaced or cleared. Otherwise
// the category it came with is stored if the row is new.
[[nodiscard]] std::expected<void, FinanceDbError> SyncMerge::transaction(StoredTransaction& row,
                                                                         bool categorise) {
  // Must be asked before the upsert, after which the row would exist either way.
  const bool known = transactions_.exists(row.account_id, row.id);
  if (categorise) {
    // A known row keeps its stored category, so only new ones are categorised.
    if (known) {
      row.category.reset();
    } else {
      row.category = categorizer_.categorize(row.description);
    }
  }
  TRY(transactions_.upsert(row));
  // The conditional picks the counter and the increment applies to it; a failed upsert returns
  // earlier and counts as neither.
  ++(known ? result_.transactions_updated : result_.transactions_added);
  return {};
}

[[nodiscard]] std::expected<SyncResult, FinanceDbError> SyncMerge::finish(std::int64_t now) {
  // The lambda's scope finalizes `stamp` before release() runs, and its early returns still lead
  // to the release below.
  auto run = [&]() -> std::expected<void, FinanceDbError> {
    // With no WHERE clause, this stamps every row of credentials.
    auto stamp = sql::Statement::prepare(db_.handle(), "UPDATE credentials SET last_sync_at = ?1");
    if (!stamp) return std::unexpected(stamp.error());
    TRY(stamp->bind_int64(1, now));
    TRY(stamp->run());
    auto removed = db_.remove_duplicates();
    if (!removed) return std::unexpected(removed.error());
    if (*removed > 0) {
      const auto n = static_cast<std::uint64_t>(*removed);
      // 10 added and 3 removed gives 7. With 2 added and 5 removed the result is held at 0, since
      // duplicates may predate this sync and an unsigned subtraction would wrap.
      result_.transactions_added =
          result_.transactions_added > n ? result_.transactions_added - n : 0;
    }
    return {};
  };
  auto done = run();
  // Runs even when the steps above failed, so the merged rows are kept; the earlier error is then
  // the one reported.
  auto released = release();
  if (!done) return std::unexpected(done.error());
  if (!released) return std::unexpected(released.error());
  return result_;
}

}  // namespace finance_db
