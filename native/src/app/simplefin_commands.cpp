// Commands of the bank-data side. The token claim, the account fetch and the synchronisation
// are tasks on the pool and hold no lock while they wait on the network; the four commands of
// the stored access URL are synchronous. Every ledger statement is the ledger module's: these
// bodies keep the guards, the locks and the answers.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/finance_state.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/sync_merge.hpp"
#include "finance_db/sync_result.hpp"
#include "simplefin/client.hpp"
#include "simplefin/log.hpp"
#include "support/time.hpp"
#include "support/try.hpp"
#include "support/wipe.hpp"

namespace app {

namespace {

using finance_db::FinanceDb;
using finance_db::FinanceDbError;
using simplefin::log_line;

// The answer when the credential lookup itself succeeds but finds nothing. The sync treats that as
// a failure, while get_simplefin_token answers null for the same state.
constexpr std::string_view kNoTokenSaved = "No SimpleFIN token saved";

[[nodiscard]] CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }
// Takes the constant messages, which are views: the error owns its text, so they are copied here,
// while the overload above moves a string already built.
[[nodiscard]] CommandResult fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

using support::wipe;

// Writes the fetched set into the ledger under the ledger lock (see finance_db::SyncMerge:
// nothing is rolled back on a failure; what was written stays in memory).
[[nodiscard]] std::expected<finance_db::SyncResult, FinanceDbError> merge(
    FinanceDb& db, simplefin::SimpleFinAccountSet& set, std::int64_t sync_time) {
  finance_db::SyncMerge merge(db);
  TRY(merge.open());
  // Both records are reused from round to round, so a field left unassigned would carry the
  // previous account's or transaction's value into the next one.
  finance_db::StoredAccount stored;
  finance_db::StoredTransaction row;
  for (simplefin::SimpleFinAccount& account : set.accounts) {
    // The institution goes in ahead of the account that refers to it by id. An organisation
    // without an id writes no institution, and the account's institution_id then stays empty.
    if (account.org && account.org->id) {
      const auto& org = *account.org;
      TRY(merge.institution(*org.id, org.name ? std::string_view(*org.name) : "Unknown", org.domain,
                            org.url, org.sfin_url));
    }
    stored.id = account.id;
    stored.institution_id = account.org ? account.org->id : std::nullopt;
    stored.name = account.name;
    stored.currency = account.currency.value_or("USD");
    stored.balance = account.balance;
    stored.available_balance = account.available_balance;
    stored.balance_date = account.balance_date;
    stored.last_sync_at = sync_time;
    stored.is_hidden = false;
    TRY(merge.account(stored));
    // An account that came without a transaction list is still written and counts as merged; only
    // its rows are skipped.
    if (!account.transactions) continue;
    for (simplefin::SimpleFinTransaction& t : *account.transactions) {
      // The texts are moved out of the fetched set, which is therefore used up by the merge. The
      // account id is copied instead, because each further transaction of the account needs it.
      row.id = std::move(t.id);
      row.account_id = account.id;
      // A posted time of 0 counts as not given: with transacted_at 1700000000 the row gets
      // 1700000000, and without a transacted_at it gets the sync time.
      row.posted = t.posted != 0 ? t.posted : t.transacted_at.value_or(sync_time);
      row.amount = std::move(t.amount);
      row.description = std::move(t.description);
      row.transacted_at = t.transacted_at;
      row.pending = t.pending.value_or(false);
      const bool service_category = t.extra && t.extra->category;
      // Without a category from the service the field is left as an earlier round set it, so the
      // flag handed to merge.transaction is what tells that it does not belong to this row.
      if (service_category) row.category = std::move(t.extra->category);
      row.tags.clear();
      row.notes.reset();
      row.created_at = sync_time;
      row.reviewed = false;
      row.excluded_from_reports = false;
      TRY(merge.transaction(row, !service_category));
    }
  }
  return merge.finish(support::unix_seconds_now());
}

// Works without the application state: the claimed URL is only answered, and it enters the ledger
// when save_simplefin_token is called with it.
[[nodiscard]] CommandResult simplefin_claim_token(std::string setup_token) {
  auto url = simplefin::claim_token(setup_token, simplefin::client_options());
  if (!url) return fail(std::move(url.error()));
  return text_answer(*url);
}

[[nodiscard]] CommandResult simplefin_fetch_accounts(std::string access_url) {
  auto set = simplefin::fetch_accounts(access_url, simplefin::client_options());
  // Wiped before the result is looked at, so the failure path leaves no copy in this parameter
  // either.
  wipe(access_url);
  if (!set) return fail(std::move(set.error()));
  auto json = simplefin::to_json(*set);
  if (!json) return fail(std::move(json.error()));
  return Answer{RawJson{std::move(*json)}};
}

[[nodiscard]] CommandResult sync_simplefin_data(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  // Only asks whether the vault can be had; the result lives no longer than this if statement, so
  // nothing of it is held during the fetch.
  if (auto vault = state.vault(); !vault) return fail(std::move(vault.error()));

  std::string access_url;
  {
    // Key slot first, then ledger slot, the order save_finance_db also takes them in; the opposite
    // order here could deadlock against a save on another thread.
    auto key = state.key();
    if (!key) return fail(std::move(key.error()));
    auto db = state.finance_db();
    if (!db) return fail(std::move(db.error()));
    // Two layers to check: the outer one is a failed lookup, the inner one a lookup that found no
    // stored URL.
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

  // Read once after the fetch, so all accounts and rows of one sync carry the same time.
  const std::int64_t sync_time = support::unix_seconds_now();
  finance_db::SyncResult result;
  {
    // The ledger slot was free during the network wait, so the ledger may have been changed or
    // replaced since. It is taken afresh rather than kept from the first block.
    auto db = state.finance_db();
    if (!db) return fail(std::move(db.error()));
    auto merged = merge(**db, *set, sync_time);
    if (!merged) return fail(merged.error().to_string());
    result = *merged;
  }
  // Runs after the block above has let go of the ledger slot, because the save takes the key slot
  // and then that slot itself. It calls save_finance_db directly, so a success answer means the
  // merged data has been written and not merely noted for a shared save.
  if (auto saved = save_finance_db(state); !saved) return fail(std::move(saved.error()));
  log_line("[SYNC] Result: " + std::to_string(result.accounts_synced) + " accounts, " +
           std::to_string(result.transactions_added) + " added, " +
           std::to_string(result.transactions_updated) + " updated");
  return Answer{RawJson{result.to_json()}};
}

[[nodiscard]] CommandResult save_simplefin_token(std::string access_url, AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  {
    auto key = state.key();
    if (!key) return fail(std::move(key.error()));
    auto db = state.finance_db();
    if (!db) return fail(std::move(db.error()));
    auto stored = (*db)->set_credential(access_url, **key, support::unix_seconds_now());
    wipe(access_url);
    if (!stored) return fail(stored.error().to_string());
  }
  // Inside a LedgerSaveShare this succeeds without writing: the credential is then in memory, with
  // the ledger marked unsaved.
  if (auto saved = save_ledger_change(state); !saved) return fail(std::move(saved.error()));
  return null_answer();
}

[[nodiscard]] CommandResult get_simplefin_token(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto key = state.key();
  if (!key) return fail(std::move(key.error()));
  auto db = state.finance_db();
  if (!db) return fail(std::move(db.error()));
  auto stored = (*db)->get_credential(**key);
  if (!stored) return fail(stored.error().to_string());
  if (!*stored) return null_answer();
  // The answer has to be built before the wipe, which clears the text it is made from.
  CommandResult answer = text_answer(**stored);
  wipe(**stored);
  return answer;
}

[[nodiscard]] CommandResult delete_simplefin_token(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  {
    // Clearing needs no key, so only the ledger slot is taken here; the save below takes the key
    // slot once this block has released it.
    auto db = state.finance_db();
    if (!db) return fail(std::move(db.error()));
    if (auto ok = (*db)->clear_credentials(); !ok) return fail(ok.error().to_string());
  }
  if (auto saved = save_ledger_change(state); !saved) return fail(std::move(saved.error()));
  return null_answer();
}

[[nodiscard]] CommandResult is_simplefin_connected(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto db = state.finance_db();
  if (!db) return fail(std::move(db.error()));
  // Tells whether a credential is stored, without the key and without asking the service, so a
  // stored URL that no longer works still counts as connected.
  auto connected = (*db)->has_credential();
  if (!connected) return fail(connected.error().to_string());
  return bool_answer(*connected);
}

}  // namespace

void register_simplefin_commands(Dispatcher& dispatcher) {
  dispatcher.bind<std::string>("simplefin_claim_token", simplefin_claim_token);
  dispatcher.bind<std::string>("simplefin_fetch_accounts", simplefin_fetch_accounts);
  dispatcher.bind<>("sync_simplefin_data", sync_simplefin_data);
  // The two commands bound as ledger changes are those that end in save_ledger_change and so can
  // share one save; the sync is bound plainly and saves for itself.
  dispatcher.bind_ledger_change<std::string>("save_simplefin_token", save_simplefin_token);
  dispatcher.bind<>("get_simplefin_token", get_simplefin_token);
  dispatcher.bind_ledger_change<>("delete_simplefin_token", delete_simplefin_token);
  dispatcher.bind<>("is_simplefin_connected", is_simplefin_connected);
}

}  // namespace app
