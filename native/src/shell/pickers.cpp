/*
 * Binds four picker commands to a dialog facility and turns its outcomes into command answers.
 * Each handler builds a DialogRequest through request(), which works out the start folder at that
 * moment, and hands it to ask(), which blocks until the user is done. The chosen raw paths go
 * through support::path_text before they are answered.
 */
#include "shell/pickers.hpp"

#include <glib.h>

#include "support/paths.hpp"

namespace shell {

std::filesystem::path choose_start_folder(const std::optional<std::filesystem::path>& documents,
                                          const std::filesystem::path& home) {
  std::error_code ec;
  // With the error_code overload a missing or unreadable folder yields false instead of throwing,
  // so it falls through to home.
  if (documents && documents->is_absolute() && std::filesystem::is_directory(*documents, ec)) {
    return *documents;
  }
  return home;
}

std::filesystem::path dialog_start_folder() {
  // Looked up for each dialog: a Documents folder made while the application runs counts.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::optional<std::filesystem::path> given;
  // Null must be ruled out first, since a path cannot be built from a null pointer; null and empty
  // both leave `given` unset.
  if (documents != nullptr && *documents != '\0') given = documents;
  return choose_start_folder(given, g_get_home_dir());
}

namespace {

DialogRequest request(DialogKind kind, std::string title,
                      std::optional<std::string> preset_name = std::nullopt) {
  return {kind, std::move(title), std::move(preset_name), dialog_start_folder()};
}

// The first chosen path, or null when the dialog was cancelled or chose nothing.
app::CommandResult one_path(const std::optional<std::vector<std::string>>& outcome) {
  if (!outcome || outcome->empty()) return app::null_answer();
  return app::text_answer(support::path_text(outcome->front()));
}

}  // namespace

void register_picker_commands(app::Dispatcher& dispatcher, DialogFacility& dialogs) {
  dispatcher.bind<>("pick_file", [&dialogs]() -> app::CommandResult {
    return one_path(dialogs.ask(request(DialogKind::OpenFile, "Select a file to add")));
  });
  dispatcher.bind<>("pick_files", [&dialogs]() -> app::CommandResult {
    auto outcome = dialogs.ask(request(DialogKind::OpenFiles, "Select files to add"));
    std::vector<std::string> list;
    // A cancelled dialog answers an empty list here, where the single-path commands answer null.
    if (outcome) {
      for (const auto& p : *outcome) list.push_back(support::path_text(p));
    }
    return app::text_list_answer(list);
  });
  dispatcher.bind<>("pick_folder", [&dialogs]() -> app::CommandResult {
    return one_path(dialogs.ask(request(DialogKind::SelectFolder, "Select a folder to add")));
  });
  dispatcher.bind<std::string>(
      "pick_save_path", [&dialogs](std::string default_name) -> app::CommandResult {
        // The one request that carries a preset name.
        return one_path(
            dialogs.ask(request(DialogKind::Save, "Export file", std::move(default_name))));
      });
}

}  // namespace shell
