#pragma once
// Opening and saving the ledger held in the application state.
#include <expected>
#include <string>

#include "app/app_state.hpp"

namespace app {

// Opens the ledger file with the key of the key slot (a new, empty ledger when there is no
// file), removes duplicate transactions (saving at once when it removed any; a failure there
// is ignored) and puts the ledger into the ledger slot, dropping the one it held without
// saving. Holds the key slot throughout and takes the ledger slot inside it only for the swap.
// Errors: "Key not available", or the ledger's error text; the ledger slot is then unchanged.
[[nodiscard]] std::expected<void, std::string> open_finance_db(AppState& state);

// Saves the ledger of the ledger slot to its file, holding the key slot and then the ledger
// slot throughout. An empty ledger slot is a success that writes nothing.
// Errors: "Key not available", or the ledger's error text (the change stays in memory, and
// the state records that the ledger holds an unsaved change until a save succeeds).
[[nodiscard]] std::expected<void, std::string> save_finance_db(AppState& state);

// The save after a ledger change, once the ledger slot is released: save_finance_db, unless
// the command runs inside a LedgerSaveShare on this thread, which then only notes the change
// and marks the ledger unsaved (and this answers success): the one save of the share follows,
// and the end of the run, should it come first, saves the change itself.
[[nodiscard]] std::expected<void, std::string> save_ledger_change(AppState& state);

// While alive, the ledger changes of this thread's commands wait for one save that the owner
// makes afterwards (the dispatcher's serial worker, for a run of ledger changes queued behind
// one another). Not nestable across threads; one per thread at a time.
class LedgerSaveShare {
 public:
  LedgerSaveShare();
  ~LedgerSaveShare();
  LedgerSaveShare(const LedgerSaveShare&) = delete;
  LedgerSaveShare& operator=(const LedgerSaveShare&) = delete;
  // Whether a command changed the ledger and waits for the save.
  bool changed() const { return changed_; }

 private:
  friend std::expected<void, std::string> save_ledger_change(AppState& state);
  bool changed_ = false;
  LedgerSaveShare* previous_;
};

}  // namespace app
