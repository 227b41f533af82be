// The inbox: a drop folder beside the data folder whose files are imported and then deleted.
//
// The page polls it, so a run over an empty inbox costs one listing and no write. A source is
// deleted only after the vault that holds its document was saved; when that save fails the
// run's documents and attachment files are taken back and the sources stay for the next run.
// Only regular files placed in the inbox are taken: a symbolic link may lead anywhere (another
// person's file, a folder elsewhere), so it is neither read nor deleted, and named once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/vault_common.hpp"
#include "app/vault_files.hpp"
#include "app/vault_import.hpp"
#include "storage/file_io.hpp"
#include "storage/folder_walk.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/utf8.hpp"

namespace app {

namespace {

struct InboxResult {
  std::vector<std::string> imported_files;
  std::vector<std::string> errors;

  CommandResult answer() const {
    support::JsonWriter out;
    out.begin_object();
    out.key("imported_count");
    out.unsigned_integer(imported_files.size());
    out.key("imported_files");
    out.string_list(imported_files);
    out.key("errors");
    out.string_list(errors);
    out.end_object();
    return written_answer(out);
  }
};

// A file imported by this run whose source waits for the vault save.
struct PendingSource {
  std::filesystem::path path;
  std::string name;
  support::Uuid id;
  bool is_attachment = false;
};

constexpr std::string_view kLinkNotImported =
    "Symbolic link not imported (only regular files are); it stays in the inbox";

// The links already named in this run of the application, so that the page's polling does
// not report the same one on every pass. A link put in place of another is a new one (its
// inode number may be reused, its change time is new).
bool first_report_of_link(const std::filesystem::path& path, const struct stat& link_st) {
  using Key = std::tuple<std::string, dev_t, ino_t, time_t, long>;
  static std::mutex mutex;
  static std::set<Key> reported;
  std::lock_guard lock(mutex);
  return reported
      .emplace(path.native(), link_st.st_dev, link_st.st_ino, link_st.st_ctim.tv_sec,
               link_st.st_ctim.tv_nsec)
      .second;
}

bool is_hidden_name(std::string_view name) {
  return !name.empty() && name.front() == '.' && support::is_valid_utf8(name);
}

// Whether the folder holding a file lets this process remove the file from it.
std::optional<int> removal_refused(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  if (::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return errno;
  }
  return std::nullopt;
}

class InboxRun {
 public:
  InboxRun(AppState& state, InboxResult& result) : state_(state), result_(result) {}

  // Depth-first, a folder before its contents, links never followed, each folder's names read
  // before any of them is handled. Stops when the vault was locked meanwhile.
  void walk(const std::filesystem::path& inbox) {
    // A folder met twice on the way down can only be a bind mount; it is not entered again.
    const storage::WalkOptions options{.links = storage::WalkOptions::Links::Report,
                                       .listing = storage::WalkOptions::Listing::Snapshot,
                                       .end_loops = true};
    (void)storage::walk_folder(inbox, options, [this](const storage::WalkEntry& entry) {
      using storage::WalkKind;
      if (entry.kind == WalkKind::Unreadable) return storage::WalkStep::Continue;
      if (entry.kind == WalkKind::Folder) {
        folders_.push_back(entry.path);
        return storage::WalkStep::Continue;
      }
      const std::string name(entry.name);
      if (is_hidden_name(name)) return storage::WalkStep::Continue;
      if (!state_.is_unlocked()) return storage::WalkStep::Stop;
      if (entry.kind == WalkKind::Link) {
        note_link(entry.path, name, entry.st);
      } else {
        import_entry(entry.path, name, entry.st);
      }
      return storage::WalkStep::Continue;
    });
  }

  // Saves the vault once, then deletes the sources, or takes the run's imports back.
  void finish() {
    if (pending_.empty()) return;
    // Taken back, the run's imports leave the vault as the last save found it: unsaved only
    // if it was so before.
    const bool was_unsaved = state_.vault_unsaved();
    if (auto saved = save_vault(state_); !saved) {
      roll_back();
      state_.set_vault_unsaved(was_unsaved);
      result_.errors.push_back("Failed to save vault: " + saved.error());
      return;
    }
    for (const auto& source : pending_) {
      if (::unlink(source.path.c_str()) != 0) {
        result_.errors.push_back("Imported " + source.name +
                                 " but failed to delete: " + std::strerror(errno));
      }
      result_.imported_files.push_back(source.name);
    }
  }

  // Deepest folders first: hidden files are deleted and emptied folders removed. Nothing is
  // deleted through a link, and the inbox folder itself stays.
  void clean_up() {
    const storage::WalkOptions options{.links = storage::WalkOptions::Links::Report,
                                       .listing = storage::WalkOptions::Listing::Snapshot,
                                       .max_levels = 1};
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      (void)storage::walk_folder(*it, options, [](const storage::WalkEntry& entry) {
        if (is_hidden_name(entry.name) && entry.kind == storage::WalkKind::File) {
          ::unlinkat(entry.parent_fd, entry.name.data(), 0);
        }
        return storage::WalkStep::Continue;
      });
      ::rmdir(it->c_str());
    }
  }

 private:
  void import_entry(const std::filesystem::path& path, const std::string& raw_name,
                    const struct stat& st) {
    // Named pipes, devices and sockets are neither read nor deleted.
    if (!S_ISREG(st.st_mode)) return;
    std::string name = support::utf8_lossy(raw_name);
    // A source that could not be deleted would come back as a new document on every run.
    if (auto refused = removal_refused(path)) {
      note_error(name, *refused);
      return;
    }
    auto content = read_regular_file(path, /*follow_links=*/false);
    if (!content) {
      // Replaced by a link since it was listed.
      if (content.error().kind == ReadError::Kind::Io && content.error().code == ELOOP) {
        struct stat link_st {};
        if (::lstat(path.c_str(), &link_st) == 0) note_link(path, raw_name, link_st);
        return;
      }
      // A file still being written is left for the next run, without a message.
      if (content.error().kind == ReadError::Kind::Io) {
        result_.errors.push_back(name + ": " + content.error().message());
      }
      return;
    }
    PreparedFile file = prepare_file(path.native(), std::move(*content));
    const bool is_attachment = !file.is_note;
    auto doc = import_prepared(state_, std::move(file), name, name, {"inbox"});
    if (!doc) {
      if (doc.error().orphan_attachment) remove_attachment_file(*doc.error().orphan_attachment);
      result_.errors.push_back(name + ": " + doc.error().text);
      return;
    }
    pending_.push_back({path, std::move(name), doc->id, is_attachment});
  }

  void note_error(const std::string& name, int code) {
    result_.errors.push_back(name + ": " + std::strerror(code));
  }

  void note_link(const std::filesystem::path& path, const std::string& raw_name,
                 const struct stat& link_st) {
    if (!first_report_of_link(path, link_st)) return;
    result_.errors.push_back(support::utf8_lossy(raw_name) + ": " + std::string(kLinkNotImported));
  }

  void remove_attachment_file(const support::Uuid& id) {
    ::unlink(state_.storage().attachment_path(id).c_str());
  }

  void roll_back() {
    {
      auto vault = state_.lock_vault();
      if (vault.has_value()) {
        auto& docs = vault->documents;
        docs.erase(std::remove_if(docs.begin(), docs.end(),
                                  [&](const models::Document& d) {
                                    return std::any_of(
                                        pending_.begin(), pending_.end(),
                                        [&](const PendingSource& p) { return p.id == d.id; });
                                  }),
                   docs.end());
      }
    }
    for (const auto& source : pending_) {
      if (source.is_attachment) remove_attachment_file(source.id);
    }
  }

  AppState& state_;
  InboxResult& result_;
  std::vector<std::filesystem::path> folders_;
  std::vector<PendingSource> pending_;
};

[[nodiscard]] CommandResult get_inbox_path(AppState& state) {
  return text_answer(support::path_text(state.storage().inbox_dir()));
}

[[nodiscard]] CommandResult process_inbox(AppState& state) {
  InboxResult result;
  if (!state.is_unlocked()) return result.answer();
  const auto inbox = state.storage().inbox_dir();
  if (!path_exists(inbox)) {
    if (auto ok = storage::create_store_root(inbox); !ok) {
      return fail(storage::StorageError::io(ok.error()).to_string());
    }
  }
  InboxRun run(state, result);
  run.walk(inbox);
  run.finish();
  run.clean_up();
  return result.answer();
}

}  // namespace

void register_vault_inbox_commands(Dispatcher& dispatcher) {
  dispatcher.bind<>("get_inbox_path", get_inbox_path);
  dispatcher.bind<>("process_inbox", process_inbox);
}

}  // namespace app
