#pragma once
// The four file-dialog commands. What they ask of the dialog facility and how they turn its
// outcome into the answer is fixed here; the dialogs themselves are the platform's.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace shell {

enum class DialogKind { OpenFile, OpenFiles, SelectFolder, Save };

// Every setting not named here stays at its default: no filters, no parent.
struct DialogRequest {
  DialogKind kind = DialogKind::OpenFile;
  std::string title;
  std::optional<std::string> preset_name;  // the save dialog's proposed file name
  // Where the dialog opens (see dialog_start_folder); empty: the platform's own choice.
  std::filesystem::path start_folder;
};

// The folder every file dialog opens in: the person's Documents folder when it is set (an
// absolute path) and is a folder, else their home folder. Never the process's working folder,
// which a start from a terminal or a script may have left anywhere, such as a source tree
// into which a decrypted export would then be offered.
std::filesystem::path choose_start_folder(const std::optional<std::filesystem::path>& documents,
                                          const std::filesystem::path& home);
// The same for this session's Documents folder and home folder.
std::filesystem::path dialog_start_folder();

class DialogFacility {
 public:
  virtual ~DialogFacility() = default;
  // Shows the dialog and waits, on the calling task's thread, until the user chooses or
  // cancels. The chosen paths as raw bytes in the dialog's order, or nothing when cancelled.
  virtual std::optional<std::vector<std::string>> ask(const DialogRequest& request) = 0;
};

// Registers pick_file, pick_files, pick_folder and pick_save_path. The facility must outlive
// the dispatcher's tasks.
void register_picker_commands(app::Dispatcher& dispatcher, DialogFacility& dialogs);

}  // namespace shell
