// The terms-acceptance marker and the data path.
#include <sys/stat.h>

#include <array>

#include "app/commands.hpp"
#include "storage/file_io.hpp"
#include "support/paths.hpp"

namespace app {

namespace {

[[nodiscard]] CommandResult accept_tos(AppState& state) {
  const auto& storage = state.storage();
  if (auto ok = storage.ensure_data_dir(); !ok) return std::unexpected(ok.error().to_string());
  static constexpr std::array<std::uint8_t, 1> kMarker{'1'};
  if (auto ok = storage::write_file_atomic(storage.tos_marker_path(), kMarker); !ok) {
    return std::unexpected(storage::StorageError::io(ok.error()).to_string());
  }
  return null_answer();
}

[[nodiscard]] CommandResult check_tos_accepted(AppState& state) {
  // Any entry of that name counts, whatever its kind or content; a dangling link does not.
  struct stat st {};
  bool accepted = ::stat(state.storage().tos_marker_path().c_str(), &st) == 0;
  return bool_answer(accepted);
}

[[nodiscard]] CommandResult get_data_path(AppState& state) {
  return text_answer(support::path_text(state.storage().data_dir()));
}

}  // namespace

void register_data_folder_commands(Dispatcher& dispatcher) {
  dispatcher.bind<>("accept_tos", accept_tos);
  dispatcher.bind<>("check_tos_accepted", check_tos_accepted);
  dispatcher.bind<>("get_data_path", get_data_path);
}

}  // namespace app
