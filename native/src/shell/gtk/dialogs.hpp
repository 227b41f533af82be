#pragma once
// The native file dialogs on GTK: shown on the main loop without a nested loop, while the
// asking task waits for the outcome on its own thread.
#include "shell/pickers.hpp"

namespace shell::gtk {

class GtkDialogFacility : public DialogFacility {
 public:
  std::optional<std::vector<std::string>> ask(const DialogRequest& request) override;
};

}  // namespace shell::gtk
