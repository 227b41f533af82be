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

}  // namespace app
