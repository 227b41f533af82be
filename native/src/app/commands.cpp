/*
 * Fills one dispatcher with the command bodies of four areas, one after another.
 */
#include "app/commands.hpp"

namespace app {

void register_commands(Dispatcher& dispatcher) {
  register_data_folder_commands(dispatcher);
  register_vault_commands(dispatcher);
  register_finance_commands(dispatcher);
  register_simplefin_commands(dispatcher);
}

}  // namespace app
