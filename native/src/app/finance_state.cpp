#include "app/finance_state.hpp"

namespace app {

namespace {
thread_local LedgerSaveShare* current_share = nullptr;
}  // namespace

LedgerSaveShare::LedgerSaveShare() : previous_(current_share) { current_share = this; }

LedgerSaveShare::~LedgerSaveShare() { current_share = previous_; }

[[nodiscard]] std::expected<void, std::string> save_ledger_change(AppState& state) {
  if (current_share != nullptr) {
    current_share->changed_ = true;
    // Unsaved until the share's save: the end of the run, which may come first, saves it.
    state.set_ledger_unsaved(true);
    return {};
  }
  return save_finance_db(state);
}

[[nodiscard]] std::expected<void, std::string> open_finance_db(AppState& state) {
  auto key = state.key();
  if (!key) return std::unexpected(std::move(key.error()));
  const auto path = state.storage().finance_db_path();
  auto db = finance_db::FinanceDb::open(path, **key);
  if (!db) return std::unexpected(db.error().to_string());
  // Both the removal and the save after it are best effort: the ledger opens regardless, and
  // a failed save leaves the removal to reach the disk with the next successful one.
  if (auto removed = db->remove_duplicates(); removed && *removed > 0) {
    (void)db->save(path, **key);
  }
  auto slot = state.lock_finance_db();
  slot.value() = std::move(*db);
  state.set_ledger_unsaved(false);
  return {};
}

[[nodiscard]] std::expected<void, std::string> save_finance_db(AppState& state) {
  auto key = state.key();
  if (!key) return std::unexpected(std::move(key.error()));
  auto slot = state.lock_finance_db();
  if (!slot.has_value()) return {};
  auto saved = slot->save(state.storage().finance_db_path(), **key);
  state.set_ledger_unsaved(!saved);
  if (!saved) return std::unexpected(saved.error().to_string());
  return {};
}

}  // namespace app
