#include "shell/pickers.hpp"

#include "support/paths.hpp"

namespace shell {

namespace {

using nlohmann::ordered_json;

ordered_json one_path(const std::optional<std::vector<std::string>>& outcome) {
  if (!outcome || outcome->empty()) return nullptr;
  return support::path_text(outcome->front());
}

}  // namespace

void register_picker_commands(app::Dispatcher& dispatcher, DialogFacility& dialogs) {
  dispatcher.bind<>("pick_file", [&dialogs]() -> app::CommandResult {
    return app::Answer{one_path(dialogs.ask({DialogKind::OpenFile, "Select a file to add", {}}))};
  });
  dispatcher.bind<>("pick_files", [&dialogs]() -> app::CommandResult {
    auto outcome = dialogs.ask({DialogKind::OpenFiles, "Select files to add", {}});
    ordered_json list = ordered_json::array();
    if (outcome) {
      for (const auto& p : *outcome) list.push_back(support::path_text(p));
    }
    return app::Answer{std::move(list)};
  });
  dispatcher.bind<>("pick_folder", [&dialogs]() -> app::CommandResult {
    return app::Answer{
        one_path(dialogs.ask({DialogKind::SelectFolder, "Select a folder to add", {}}))};
  });
  dispatcher.bind<std::string>(
      "pick_save_path", [&dialogs](std::string default_name) -> app::CommandResult {
        return app::Answer{
            one_path(dialogs.ask({DialogKind::Save, "Export file", std::move(default_name)}))};
      });
}

}  // namespace shell
