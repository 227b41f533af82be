#include "shell/pickers.hpp"

#include "support/paths.hpp"

namespace shell {

namespace {

// The first chosen path, or null when the dialog was cancelled or chose nothing.
app::CommandResult one_path(const std::optional<std::vector<std::string>>& outcome) {
  if (!outcome || outcome->empty()) return app::null_answer();
  return app::text_answer(support::path_text(outcome->front()));
}

}  // namespace

void register_picker_commands(app::Dispatcher& dispatcher, DialogFacility& dialogs) {
  dispatcher.bind<>("pick_file", [&dialogs]() -> app::CommandResult {
    return one_path(dialogs.ask({DialogKind::OpenFile, "Select a file to add", {}}));
  });
  dispatcher.bind<>("pick_files", [&dialogs]() -> app::CommandResult {
    auto outcome = dialogs.ask({DialogKind::OpenFiles, "Select files to add", {}});
    std::vector<std::string> list;
    if (outcome) {
      for (const auto& p : *outcome) list.push_back(support::path_text(p));
    }
    return app::text_list_answer(list);
  });
  dispatcher.bind<>("pick_folder", [&dialogs]() -> app::CommandResult {
    return one_path(dialogs.ask({DialogKind::SelectFolder, "Select a folder to add", {}}));
  });
  dispatcher.bind<std::string>(
      "pick_save_path", [&dialogs](std::string default_name) -> app::CommandResult {
        return one_path(dialogs.ask({DialogKind::Save, "Export file", std::move(default_name)}));
      });
}

}  // namespace shell
