// The ledger's account and category commands and the spending summary.
#include "app/commands.hpp"
#include "app/finance_command_frame.hpp"

namespace app {

namespace {

using finance_db::FinanceDb;
using finance_frame::change_and_save;
using finance_frame::json_list;
using finance_frame::with_ledger;

// Copies the records out under the ledger slot and writes the JSON after the slot is released, so
// other ledger users don't wait for the formatting. The reserve is a size estimate, not a limit:
// three items at 256 ask for 3 * 256 + 2 = 770 bytes.
template <class Read>
[[nodiscard]] CommandResult list(AppState& state, Read read, std::size_t reserve_per_item = 64) {
  auto items = with_ledger(state, read);
  if (!items) return std::unexpected(std::move(items.error()));
  return json_list(*items, reserve_per_item);
}

[[nodiscard]] CommandResult get_finance_accounts(AppState& state) {
  return list(
      state, [](FinanceDb& db) { return db.get_visible_accounts(); }, 256);
}

[[nodiscard]] CommandResult get_all_accounts_including_hidden(AppState& state) {
  return list(
      state, [](FinanceDb& db) { return db.get_all_accounts(); }, 256);
}

[[nodiscard]] CommandResult set_account_hidden(std::string account_id, bool hidden,
                                               AppState& state) {
  // Capturing by reference is sound in these bodies because the work runs before change_and_save
  // returns, while the arguments are still alive.
  return change_and_save(state,
                         [&](FinanceDb& db) { return db.set_account_hidden(account_id, hidden); });
}

[[nodiscard]] CommandResult get_hidden_account_ids(AppState& state) {
  return list(state, [](FinanceDb& db) { return db.get_hidden_account_ids(); });
}

[[nodiscard]] CommandResult get_custom_categories(AppState& state) {
  return list(state, [](FinanceDb& db) { return db.get_custom_categories(); });
}

// The parameters follow the order of the table row. A call that leaves out the color or parent key
// arrives here with an empty optional, while a missing name or sort order is refused during
// decoding and never reaches the body.
[[nodiscard]] CommandResult upsert_custom_category(std::string name,
                                                   std::optional<std::string> color,
                                                   std::int32_t sort_order,
                                                   std::optional<std::string> parent_name,
                                                   AppState& state) {
  return change_and_save(state, [&](FinanceDb& db) {
    return db.upsert_custom_category(name, color, sort_order, parent_name);
  });
}

[[nodiscard]] CommandResult delete_custom_category(std::string name, AppState& state) {
  return change_and_save(state, [&](FinanceDb& db) { return db.delete_custom_category(name); });
}

// Written out rather than passed to change_and_save, which would answer null: the page gets the
// number that the ledger's rename returned.
[[nodiscard]] CommandResult rename_category(std::string old_name, std::string new_name,
                                            AppState& state) {
  auto renamed =
      with_ledger(state, [&](FinanceDb& db) { return db.rename_category(old_name, new_name); });
  if (!renamed) return std::unexpected(std::move(renamed.error()));
  // with_ledger has released the slot by now, as the save requires. Within a run of changes this
  // may only note the change; the number is then held, and the page gets the save's error instead
  // if the shared save fails.
  if (auto saved = save_ledger_change(state); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  support::JsonWriter out;
  out.unsigned_integer(*renamed);
  return written_answer(out);
}

[[nodiscard]] CommandResult get_all_used_categories(AppState& state) {
  return list(state, [](FinanceDb& db) { return db.get_all_used_categories(); });
}

[[nodiscard]] CommandResult get_hidden_categories(AppState& state) {
  return list(state, [](FinanceDb& db) { return db.get_hidden_categories(); });
}

// Hiding and unhiding hold the key and then the ledger slot from the statement through the
// file write, so the file holds exactly the state the statement produced. Like every other
// ledger save, a failed write marks the ledger as holding an unsaved change (which the lock
// and the quit then save once more) and a good one clears the mark.
template <class Change>
[[nodiscard]] CommandResult change_holding_key(AppState& state, Change change) {
  if (!state.is_unlocked()) return std::unexpected(std::string(kVaultLocked));
  // Key first, then slot: keep this order, since taking them the other way round could deadlock
  // against a thread that follows it. Both are held until the function returns.
  auto key = state.key();
  if (!key) return std::unexpected(std::move(key.error()));
  auto slot = state.finance_db();
  if (!slot) return std::unexpected(std::move(slot.error()));
  // A failed statement returns before the save, leaving the file and the unsaved mark as they
  // were.
  if (auto ok = change(**slot); !ok) return std::unexpected(ok.error().to_string());
  auto saved = (*slot)->save(state.storage().finance_db_path(), **key);
  // Set on both outcomes and before the error return, so a failed write is remembered and a good
  // one clears an earlier mark.
  state.set_ledger_unsaved(!saved);
  if (!saved) return std::unexpected(saved.error().to_string());
  return null_answer();
}

[[nodiscard]] CommandResult hide_category(std::string name, AppState& state) {
  return change_holding_key(state, [&](FinanceDb& db) { return db.hide_category(name); });
}

[[nodiscard]] CommandResult unhide_category(std::string name, AppState& state) {
  return change_holding_key(state, [&](FinanceDb& db) { return db.unhide_category(name); });
}

// The bounds go to the ledger as given; nothing here checks that start comes before end.
[[nodiscard]] CommandResult get_spending_summary(std::int64_t start, std::int64_t end,
                                                 AppState& state) {
  auto summary =
      with_ledger(state, [&](FinanceDb& db) { return db.get_spending_summary(start, end); });
  if (!summary) return std::unexpected(std::move(summary.error()));
  // An estimate of the text's size: ten categories give 128 + 10 * 64 = 768 bytes.
  support::JsonWriter out(128 + summary->by_category.size() * 64);
  finance_db::write_json(out, *summary);
  return written_answer(out);
}

}  // namespace

// The template arguments must match the table row in number, order and type. bind checks them when
// it is called, so a mismatch throws logic_error at registration and not at the first call.
void register_finance_category_commands(Dispatcher& d) {
  d.bind<>("get_finance_accounts", get_finance_accounts);
  d.bind<>("get_all_accounts_including_hidden", get_all_accounts_including_hidden);
  d.bind_ledger_change<std::string, bool>("set_account_hidden", set_account_hidden);
  d.bind<>("get_hidden_account_ids", get_hidden_account_ids);
  d.bind<>("get_custom_categories", get_custom_categories);
  d.bind_ledger_change<std::string, std::optional<std::string>, std::int32_t,
                       std::optional<std::string>>("upsert_custom_category",
                                                   upsert_custom_category);
  d.bind_ledger_change<std::string>("delete_custom_category", delete_custom_category);
  d.bind_ledger_change<std::string, std::string>("rename_category", rename_category);
  d.bind<>("get_all_used_categories", get_all_used_categories);
  d.bind<>("get_hidden_categories", get_hidden_categories);
  // Bound plainly because these two write the file themselves instead of going through
  // save_ledger_change. On the serial worker they therefore end a run of ledger changes, whose
  // save and answers come first.
  d.bind<std::string>("hide_category", hide_category);
  d.bind<std::string>("unhide_category", unhide_category);
  d.bind<std::int64_t, std::int64_t>("get_spending_summary", get_spending_summary);
}

// Call once per dispatcher: registering a name a second time throws logic_error.
void register_finance_commands(Dispatcher& d) {
  register_finance_transaction_commands(d);
  register_finance_category_commands(d);
}

}  // namespace app
