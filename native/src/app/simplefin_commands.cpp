// Commands of the bank-data side. The token claim, the account fetch and the synchronisation
// are tasks on the pool and hold no lock while they wait on the network; the four commands of
// the stored access URL are synchronous.
#include <sqlite3.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/finance_state.hpp"
#include "finance_db/categorize.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/sqlite.hpp"
#include "finance_db/sync_result.hpp"
#include "simplefin/client.hpp"
#include "simplefin/log.hpp"
#include "support/time.hpp"

namespace app {

namespace {

using finance_db::FinanceDb;
using finance_db::FinanceDbError;
using finance_db::sql::Statement;
using simplefin::log_line;

constexpr std::string_view kNoTokenSaved = "No SimpleFIN token saved";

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

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }
CommandResult fail(std::string_view text) { return std::unexpected(std::string(text)); }

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

std::expected<void, FinanceDbError> run(Statement& stmt) { return stmt.run(); }

#define TRY(expr)                                                     \
  do {                                                                \
    if (auto ok_ = (expr); !ok_) return std::unexpected(ok_.error()); \
  } while (0)

std::expected<void, FinanceDbError> upsert_institution(FinanceDb& db,
                                                       const simplefin::SimpleFinOrg& org) {
  auto stmt = Statement::prepare(db.handle(), kUpsertInstitution);
  if (!stmt) return std::unexpected(stmt.error());
  TRY(stmt->bind_text(1, *org.id));
  TRY(stmt->bind_text(2, org.name ? std::string_view(*org.name) : std::string_view("Unknown")));
  TRY(stmt->bind_optional_text(3, org.domain));
  TRY(stmt->bind_optional_text(4, org.url));
  TRY(stmt->bind_optional_text(5, org.sfin_url));
  return run(*stmt);
}

std::expected<void, FinanceDbError> upsert_account(FinanceDb& db,
                                                   const simplefin::SimpleFinAccount& account,
                                                   std::int64_t sync_time) {
  auto stmt = Statement::prepare(db.handle(), kUpsertAccount);
  if (!stmt) return std::unexpected(stmt.error());
  std::optional<std::string> institution_id;
  if (account.org) institution_id = account.org->id;
  TRY(stmt->bind_text(1, account.id));
  TRY(stmt->bind_optional_text(2, institution_id));
  TRY(stmt->bind_text(3, account.name));
  TRY(stmt->bind_text(
      4, account.currency ? std::string_view(*account.currency) : std::string_view("USD")));
  TRY(stmt->bind_text(5, account.balance));
  TRY(stmt->bind_optional_text(6, account.available_balance));
  TRY(stmt->bind_optional_int64(7, account.balance_date));
  TRY(stmt->bind_int64(8, sync_time));
  TRY(stmt->bind_int64(9, 0));
  return run(*stmt);
}

// Whether the ledger already holds a transaction, asked for every fetched transaction that
// needs a category (a known row keeps its own). One statement serves the whole merge; an
// error counts as "no", as it does in the upsert itself.
class ExistenceCheck {
 public:
  explicit ExistenceCheck(FinanceDb& db)
      : stmt_(Statement::prepare(db.handle(),
                                 "SELECT 1 FROM transactions WHERE account_id = ?1 AND id = ?2")) {}
  bool operator()(const std::string& account_id, const std::string& id) {
    if (!stmt_ || !stmt_->bind_text(1, account_id) || !stmt_->bind_text(2, id)) return false;
    auto row = stmt_->step();
    sqlite3_reset(stmt_->get());
    return row && *row;
  }

 private:
  std::expected<Statement, FinanceDbError> stmt_;
};

// Whether two transactions may agree in account, posting time, amount and description, the
// grouping of the duplicate-removal statement. Values are keyed by storage class and content,
// as SQL groups them; only a hash is kept per row, so a collision (or any error) answers true
// and the statement then decides.
bool may_hold_duplicates(FinanceDb& db) {
  auto stmt = Statement::prepare(
      db.handle(), "SELECT account_id, posted, amount, description FROM transactions");
  if (!stmt) return true;
  std::vector<std::uint64_t> hashes;
  hashes.reserve(1024);
  std::string key;
  sqlite3_stmt* raw = stmt->get();
  while (true) {
    auto row = stmt->step();
    if (!row) return true;
    if (!*row) break;
    key.clear();
    for (int i = 0; i < 4; ++i) {
      const int type = sqlite3_column_type(raw, i);
      if (type == SQLITE_INTEGER) {
        const std::int64_t integer = sqlite3_column_int64(raw, i);
        key.push_back('i');
        key.append(reinterpret_cast<const char*>(&integer), sizeof integer);
      } else if (type == SQLITE_FLOAT) {
        // An integral REAL groups with the equal INTEGER.
        const double real = sqlite3_column_double(raw, i);
        const bool in_range = real >= -9.2e18 && real <= 9.2e18;  // the cast is defined
        const std::int64_t integer = in_range ? static_cast<std::int64_t>(real) : 0;
        if (in_range && static_cast<double>(integer) == real) {
          key.push_back('i');
          key.append(reinterpret_cast<const char*>(&integer), sizeof integer);
        } else {
          key.push_back('r');
          key.append(reinterpret_cast<const char*>(&real), sizeof real);
        }
      } else if (type == SQLITE_NULL) {
        key.push_back('n');
      } else {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(raw, i));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, i));
        const std::uint64_t length = size;
        key.push_back(type == SQLITE_TEXT ? 't' : 'b');
        key.append(reinterpret_cast<const char*>(&length), sizeof length);
        if (size > 0) key.append(bytes, size);
      }
    }
    hashes.push_back(std::hash<std::string_view>{}(key));
  }
  std::sort(hashes.begin(), hashes.end());
  return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

std::expected<void, FinanceDbError> merge_rows(FinanceDb& db, simplefin::SimpleFinAccountSet& set,
                                               std::int64_t sync_time,
                                               finance_db::SyncResult& result) {
  // Learned patterns are read once: nothing in the merge teaches new ones.
  const finance_db::Categorizer categorizer(db.handle());
  ExistenceCheck exists(db);
  finance_db::StoredTransaction row;
  for (simplefin::SimpleFinAccount& account : set.accounts) {
    if (account.org && account.org->id) TRY(upsert_institution(db, *account.org));
    TRY(upsert_account(db, account, sync_time));
    ++result.accounts_synced;
    if (!account.transactions) continue;
    for (simplefin::SimpleFinTransaction& t : *account.transactions) {
      row.id = std::move(t.id);
      row.account_id = account.id;
      row.posted = t.posted != 0 ? t.posted : t.transacted_at.value_or(sync_time);
      row.amount = std::move(t.amount);
      row.description = std::move(t.description);
      row.transacted_at = t.transacted_at;
      row.pending = t.pending.value_or(false);
      if (t.extra && t.extra->category) {
        row.category = std::move(t.extra->category);
      } else if (!exists(row.account_id, row.id)) {
        // A known row keeps its stored category, so only new ones are categorised.
        row.category = categorizer.categorize(row.description);
      } else {
        row.category.reset();
      }
      row.tags.clear();
      row.notes.reset();
      row.created_at = sync_time;
      row.reviewed = false;
      row.excluded_from_reports = false;
      auto added = db.upsert_transaction(row);
      if (!added) return std::unexpected(added.error());
      ++(*added ? result.transactions_added : result.transactions_updated);
    }
  }

  auto stamp = Statement::prepare(db.handle(), "UPDATE credentials SET last_sync_at = ?1");
  if (!stamp) return std::unexpected(stamp.error());
  TRY(stamp->bind_int64(1, support::unix_seconds_now()));
  TRY(run(*stamp));

  // The duplicate-removal statement sorts the whole table; most syncs find nothing to remove,
  // which a hash pass shows at a fraction of the cost.
  std::int64_t removed_rows = 0;
  if (may_hold_duplicates(db)) {
    auto removed = db.remove_duplicates();
    if (!removed) return std::unexpected(removed.error());
    removed_rows = *removed;
  }
  if (removed_rows > 0) {
    const auto n = static_cast<std::uint64_t>(removed_rows);
    result.transactions_added = result.transactions_added > n ? result.transactions_added - n : 0;
  }
  return {};
}

// Writes the fetched set into the ledger under the ledger lock. Nothing is rolled back on a
// failure: rows written before it stay in memory and reach the file with the next save. The
// statements share one savepoint that is released (kept) whatever happens, which gives the
// same rows as statements that each take effect alone, without a transaction per statement.
std::expected<void, FinanceDbError> merge(FinanceDb& db, simplefin::SimpleFinAccountSet& set,
                                          std::int64_t sync_time, finance_db::SyncResult& result) {
  if (sqlite3_exec(db.handle(), "SAVEPOINT simplefin_merge", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(finance_db::sql::last_error(db.handle()));
  }
  auto merged = merge_rows(db, set, sync_time, result);
  if (sqlite3_exec(db.handle(), "RELEASE simplefin_merge", nullptr, nullptr, nullptr) !=
          SQLITE_OK &&
      merged) {
    return std::unexpected(finance_db::sql::last_error(db.handle()));
  }
  return merged;
}

// Runs `body(db)` inside a savepoint on the ledger's connection: rolled back unless it
// succeeded, so a replacement never loses the old row halfway.
template <class Body>
std::expected<void, FinanceDbError> in_savepoint(FinanceDb& db, Body body) {
  auto exec = [&](const char* sql) -> std::expected<void, FinanceDbError> {
    if (sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(finance_db::sql::last_error(db.handle()));
    }
    return {};
  };
  TRY(exec("SAVEPOINT simplefin_token"));
  auto done = body(db);
  if (!done) {
    (void)exec("ROLLBACK TO simplefin_token");
    (void)exec("RELEASE simplefin_token");
    return done;
  }
  return exec("RELEASE simplefin_token");
}

#undef TRY

CommandResult simplefin_claim_token(std::string setup_token) {
  auto url = simplefin::claim_token(setup_token, simplefin::client_options());
  if (!url) return fail(std::move(url.error()));
  return Answer{nlohmann::ordered_json(std::move(*url))};
}

CommandResult simplefin_fetch_accounts(std::string access_url) {
  auto set = simplefin::fetch_accounts(access_url, simplefin::client_options());
  wipe(access_url);
  if (!set) return fail(std::move(set.error()));
  auto json = simplefin::to_json(*set);
  if (!json) return fail(std::move(json.error()));
  return Answer{RawJson{std::move(*json)}};
}

CommandResult sync_simplefin_data(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  if (auto vault = state.vault(); !vault) return fail(std::move(vault.error()));

  std::string access_url;
  {
    auto key = state.key();
    if (!key) return fail(std::move(key.error()));
    auto db = state.finance_db();
    if (!db) return fail(std::move(db.error()));
    auto stored = (*db)->get_credential(**key);
    if (!stored) return fail(stored.error().to_string());
    if (!*stored) return fail(kNoTokenSaved);
    access_url = std::move(**stored);
  }  // the ledger slot, then the key slot, are released before the network wait

  auto set = simplefin::fetch_accounts(access_url, simplefin::client_options());
  wipe(access_url);
  if (!set) return fail(std::move(set.error()));

  log_line("[SYNC] Received " + std::to_string(set->accounts.size()) + " accounts from SimpleFIN");
  for (const auto& account : set->accounts) {
    log_line("[SYNC] Account " + account.id + ": " +
             std::to_string(account.transactions ? account.transactions->size() : 0) +
             " transactions");
  }
  // The service's own messages (for instance a connection that needs the user's attention)
  // would otherwise vanish behind a successful sync; each stays one line (log_line escapes).
  if (set->errors) {
    for (const std::string& message : *set->errors) {
      log_line("[SYNC] Service reported: " + message);
    }
  }

  const std::int64_t sync_time = support::unix_seconds_now();
  finance_db::SyncResult result;
  {
    auto db = state.finance_db();
    if (!db) return fail(std::move(db.error()));
    if (auto merged = merge(**db, *set, sync_time, result); !merged) {
      return fail(merged.error().to_string());
    }
  }
  if (auto saved = save_finance_db(state); !saved) return fail(std::move(saved.error()));
  log_line("[SYNC] Result: " + std::to_string(result.accounts_synced) + " accounts, " +
           std::to_string(result.transactions_added) + " added, " +
           std::to_string(result.transactions_updated) + " updated");
  return Answer{RawJson{result.to_json()}};
}

CommandResult save_simplefin_token(std::string access_url, AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  {
    auto key = state.key();
    if (!key) return fail(std::move(key.error()));
    auto db = state.finance_db();
    if (!db) return fail(std::move(db.error()));
    auto sealed = crypto::seal_envelope(
        **key, {reinterpret_cast<const std::uint8_t*>(access_url.data()), access_url.size()});
    wipe(access_url);
    if (!sealed) return fail("Crypto error: " + sealed.error().to_string());
    const std::int64_t now = support::unix_seconds_now();
    auto stored = in_savepoint(**db, [&](FinanceDb& ledger) -> std::expected<void, FinanceDbError> {
      auto clear = Statement::prepare(ledger.handle(), "DELETE FROM credentials");
      if (!clear) return std::unexpected(clear.error());
      if (auto ok = clear->run(); !ok) return ok;
      auto insert = Statement::prepare(
          ledger.handle(),
          "INSERT INTO credentials (access_url_encrypted, created_at) VALUES (?1, ?2)");
      if (!insert) return std::unexpected(insert.error());
      if (auto ok = insert->bind_blob(1, *sealed); !ok) return ok;
      if (auto ok = insert->bind_int64(2, now); !ok) return ok;
      return insert->run();
    });
    if (!stored) return fail(stored.error().to_string());
  }
  if (auto saved = save_finance_db(state); !saved) return fail(std::move(saved.error()));
  return null_answer();
}

CommandResult get_simplefin_token(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto key = state.key();
  if (!key) return fail(std::move(key.error()));
  auto db = state.finance_db();
  if (!db) return fail(std::move(db.error()));
  auto stored = (*db)->get_credential(**key);
  if (!stored) return fail(stored.error().to_string());
  if (!*stored) return null_answer();
  Answer answer{nlohmann::ordered_json(**stored)};
  wipe(**stored);
  return answer;
}

CommandResult delete_simplefin_token(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  {
    auto db = state.finance_db();
    if (!db) return fail(std::move(db.error()));
    auto clear = Statement::prepare((*db)->handle(), "DELETE FROM credentials");
    if (!clear) return fail(clear.error().to_string());
    if (auto ok = clear->run(); !ok) return fail(ok.error().to_string());
  }
  if (auto saved = save_finance_db(state); !saved) return fail(std::move(saved.error()));
  return null_answer();
}

CommandResult is_simplefin_connected(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto db = state.finance_db();
  if (!db) return fail(std::move(db.error()));
  auto count = Statement::prepare((*db)->handle(), "SELECT COUNT(*) FROM credentials");
  if (!count) return fail(count.error().to_string());
  auto row = count->step();
  if (!row) return fail(row.error().to_string());
  auto n = count->int64(0);
  if (!n) return fail(n.error().to_string());
  return Answer{nlohmann::ordered_json(*n > 0)};
}

}  // namespace

void register_simplefin_commands(Dispatcher& dispatcher) {
  dispatcher.bind<std::string>("simplefin_claim_token", simplefin_claim_token);
  dispatcher.bind<std::string>("simplefin_fetch_accounts", simplefin_fetch_accounts);
  dispatcher.bind<>("sync_simplefin_data", sync_simplefin_data);
  dispatcher.bind<std::string>("save_simplefin_token", save_simplefin_token);
  dispatcher.bind<>("get_simplefin_token", get_simplefin_token);
  dispatcher.bind<>("delete_simplefin_token", delete_simplefin_token);
  dispatcher.bind<>("is_simplefin_connected", is_simplefin_connected);
}

}  // namespace app
