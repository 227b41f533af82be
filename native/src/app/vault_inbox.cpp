// The inbox: a drop folder beside the data folder whose files are imported and then deleted.
//
// The page polls it, so a run over an empty inbox costs one listing and no write. A source is
// deleted only after the vault that holds its document was saved; when that save fails the
// run's documents and attachment files are taken back and the sources stay for the next run,
// unless the vault on disk may already name them (only its folder's flush failed): then they
// stay in memory and on disk, and the next run finishes their import without a second copy.
// Only regular files placed in the inbox are taken: a symbolic link may lead anywhere (another
// person's file, a folder elsewhere), so it is neither read nor deleted, and named once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/vault_common.hpp"
#include "app/vault_files.hpp"
#include "app/vault_import.hpp"
#include "app/vault_in_flight.hpp"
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
  // Imported by an earlier pass whose save may have reached the disk (see Unsettled).
  bool earlier = false;
  // The source as it was read (for an earlier pass's document, as this run's walk found it).
  struct stat st {};
};

// What names one version of a file: a write changes its size or modification time, a new file
// under the same name its inode.
using FileVersion = std::tuple<dev_t, ino_t, off_t, time_t, long>;

FileVersion version_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// A source that is no longer the version its document holds: a copy that went on after the
// read, or a new version saved under the same name. A source removed meanwhile is not: its
// document holds all there was, and the deletion reports it.
bool changed_since_read(const PendingSource& source) {
  struct stat now {};
  return ::lstat(source.path.c_str(), &now) == 0 && version_of(now) != version_of(source.st);
}

constexpr std::string_view kChangedSinceRead = "it changed after it was read";

// Sources whose documents went into a vault file that was replaced although its save failed
// (the flush of its folder did): the vault on disk may name those documents, so they stay in
// memory with their attachment files, the sources stay too, and the next pass finishes their
// import instead of importing them again. Kept for this run of the application, so after a
// restart such a source is imported at most once more.
class Unsettled {
 public:
  static Unsettled& instance() {
    static Unsettled unsettled;
    return unsettled;
  }
  void remember(const PendingSource& source) {
    std::lock_guard lock(mutex_);
    sources_.insert_or_assign(source.path.native(), Entry{version_of(source.st), source.id});
  }
  void forget(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    sources_.erase(path.native());
  }
  // The document of an unsettled source that has not changed since.
  std::optional<support::Uuid> document_of(const std::filesystem::path& path,
                                           const struct stat& st) {
    std::lock_guard lock(mutex_);
    auto it = sources_.find(path.native());
    if (it == sources_.end() || it->second.version != version_of(st)) return std::nullopt;
    return it->second.id;
  }

 private:
  struct Entry {
    FileVersion version;
    support::Uuid id;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> sources_;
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
  // before any of them is handled and taken in byte order, so that a batch of receipts lands in
  // the order of their names. Stops when the vault was locked meanwhile.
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

  // Saves the vault once, then deletes the sources. When the save failed, the run's imports
  // are taken back, or, when the vault on disk may name them all the same, kept for the next
  // pass to finish. A source that changed after it was read is never deleted: before the save
  // its document is taken back and the source left for the next run, as a file that changes
  // while it is read is; during the save it stays, and is named.
  void finish() {
    leave_changed_sources();
    if (pending_.empty()) return;
    if (auto saved = save_vault_noting_replacement(state_); !saved) {
      if (saved.error().vault_replaced) {
        // Kept in memory, and unsaved: the next save writes them again.
        for (const auto& source : pending_) Unsettled::instance().remember(source);
      } else {
        roll_back(saved.error());
      }
      result_.errors.push_back("Failed to save vault: " + saved.error().text);
      return;
    }
    settle_attachments_in_flight(state_);
    for (const auto& source : pending_) {
      Unsettled::instance().forget(source.path);
      if (changed_since_read(source)) {
        result_.errors.push_back("Imported " + source.name +
                                 " but failed to delete: " + std::string(kChangedSinceRead));
      } else if (::unlink(source.path.c_str()) != 0) {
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
    if (auto id = Unsettled::instance().document_of(path, st)) {
      if (vault_holds(*id)) {
        pending_.push_back({path, std::move(name), *id, false, /*earlier=*/true, st});
        return;
      }
      Unsettled::instance().forget(path);
    }
    struct stat read_as {};
    auto content = read_regular_file(path, /*follow_links=*/false, &read_as);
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
      result_.errors.push_back(name + ": " + doc.error().text);
      return;
    }
    pending_.push_back({path, std::move(name), doc->id, is_attachment, /*earlier=*/false, read_as});
  }

  bool vault_holds(const support::Uuid& id) {
    auto vault = state_.vault();
    return vault && find_document(**vault, id) != nullptr;
  }

  void note_error(const std::string& name, int code) {
    result_.errors.push_back(name + ": " + std::strerror(code));
  }

  void note_link(const std::filesystem::path& path, const std::string& raw_name,
                 const struct stat& link_st) {
    if (!first_report_of_link(path, link_st)) return;
    result_.errors.push_back(support::utf8_lossy(raw_name) + ": " + std::string(kLinkNotImported));
  }

  // This run's documents whose sources changed since they were read, taken back before the
  // save (nothing on disk names them yet).
  void leave_changed_sources() {
    std::vector<support::Uuid> ids;
    std::vector<support::Uuid> files;
    std::erase_if(pending_, [&](const PendingSource& source) {
      if (source.earlier || !changed_since_read(source)) return false;
      ids.push_back(source.id);
      if (source.is_attachment) files.push_back(source.id);
      return true;
    });
    if (!ids.empty()) take_back_new_documents(state_, ids, files, nullptr);
  }

  // Takes back this run's own imports; what an earlier pass left for this one stays.
  void roll_back(const SaveFailure& failed) {
    std::vector<support::Uuid> ids;
    std::vector<support::Uuid> files;
    for (const auto& source : pending_) {
      if (source.earlier) continue;
      ids.push_back(source.id);
      if (source.is_attachment) files.push_back(source.id);
    }
    take_back_new_documents(state_, ids, files, &failed);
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
