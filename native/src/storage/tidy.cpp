#include "storage/tidy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "storage/folder_walk.hpp"
#include "support/uuid.hpp"

namespace storage {

namespace fs = std::filesystem;

namespace {

// The store is at most three folders deep; a deeper tree is not ours, and a bound keeps a
// hostile tree (or a loop of bind mounts) from holding up the start.
constexpr int kMaxDepth = 8;

constexpr mode_t kOthers = 077;

// Where the store writes, relative to the data folder.
enum class Place { DataFolder, VaultFolder, Attachments, LedgerFolder, Other };

Place place_of(std::string_view relative) {
  if (relative.empty()) return Place::DataFolder;
  if (relative == "vault") return Place::VaultFolder;
  if (relative == "vault/attachments") return Place::Attachments;
  if (relative == "finance") return Place::LedgerFolder;
  return Place::Other;
}

std::string target_name(const fs::path& target) { return target.filename().string(); }

// A temporary of "<id>.enc" with the id in the form the store writes it.
bool is_attachment_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".enc";
  const auto target = target_of_temporary(name);
  if (!target || target->size() != 36 + kSuffix.size() || !target->ends_with(kSuffix)) {
    return false;
  }
  const std::string_view id = target->substr(0, 36);
  auto parsed = support::Uuid::parse(id);
  return parsed && parsed->to_string() == id;
}

class Tidy {
 public:
  explicit Tidy(const Storage& storage)
      : data_targets_{target_name(storage.header_path()), target_name(storage.tos_marker_path())},
        vault_targets_{target_name(storage.vault_path_new()),
                       target_name(storage.vault_path_setup())},
        ledger_target_(target_name(storage.finance_db_path())) {}

  // The roots may be links of the person's own (a data folder moved to another disk); below
  // them nothing is followed.
  void folder(const fs::path& path) {
    if (!folder_only(path)) return;
    const WalkOptions options{.links = WalkOptions::Links::Report,
                              .listing = WalkOptions::Listing::Streaming,
                              .end_loops = false,
                              .max_levels = kMaxDepth};
    (void)walk_folder(path, options, [this](const WalkEntry& entry) {
      visit(entry);
      return WalkStep::Continue;
    });
  }

  // The folder alone, not what lies in it. False when it cannot be opened.
  bool folder_only(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    tighten_fd(fd);
    ::close(fd);
    return true;
  }

  TidyResult result;

 private:
  bool is_stale_temporary(Place place, std::string_view name) const {
    switch (place) {
      case Place::DataFolder:
        return is_temporary_name_for(name, data_targets_[0]) ||
               is_temporary_name_for(name, data_targets_[1]);
      case Place::VaultFolder:
        return is_temporary_name_for(name, vault_targets_[0]) ||
               is_temporary_name_for(name, vault_targets_[1]);
      case Place::Attachments:
        return is_attachment_temporary(name);
      case Place::LedgerFolder:
        return is_temporary_name_for(name, ledger_target_);
      case Place::Other:
        return false;
    }
    return false;
  }

  void tighten_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_mode & kOthers) == 0) return;
    if (::fchmod(fd, st.st_mode & 0700) == 0) ++result.modes_tightened;
  }

  void visit(const WalkEntry& entry) {
    const int dir_fd = entry.parent_fd;
    const char* name = entry.name.data();
    const struct stat& st = entry.st;
    switch (entry.kind) {
      case WalkKind::Unreadable:
      case WalkKind::Link:
        return;
      case WalkKind::Folder:
        // Entered after this visit unless it lies too deep or could not be opened.
        if (entry.folder_fd >= 0) tighten_fd(entry.folder_fd);
        return;
      case WalkKind::File:
        if (is_stale_temporary(place_of(entry.relative.parent_path().native()), entry.name)) {
          if (::unlinkat(dir_fd, name, 0) == 0) ++result.temporaries_removed;
          return;
        }
        break;
      case WalkKind::Other:
        break;
    }
    if ((st.st_mode & kOthers) != 0 && ::fchmodat(dir_fd, name, st.st_mode & 0700, 0) == 0) {
      ++result.modes_tightened;
    }
  }

  std::string data_targets_[2];
  std::string vault_targets_[2];
  std::string ledger_target_;
};

}  // namespace

TidyResult tidy_store(const Storage& storage) {
  Tidy tidy(storage);
  tidy.folder(storage.data_dir());
  tidy.folder_only(storage.inbox_dir());
  return tidy.result;
}

}  // namespace storage
