/*
 * Walks a folder tree depth-first and hands its entries to a callback. `walk_folder` opens the
 * root and gives the descriptor to `folder`, which lists names and passes them one at a time to
 * `entry`; that stats the name, opens a folder it may enter, calls the visitor and recurses into
 * `folder`. A false result unwinds the whole recursion, while unreadable entries are only counted
 * in the summary. One descriptor stays open per level on the way down.
 */
#include "storage/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace storage {

namespace fs = std::filesystem;

namespace {

// An inode number is unique only within its device, so both are needed. Equality serves the search
// in `on_path`, the ordering serves the set `entered`.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
  auto operator<=>(const FolderId&) const = default;
};

WalkKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return WalkKind::File;
  if (S_ISDIR(mode)) return WalkKind::Folder;
  if (S_ISLNK(mode)) return WalkKind::Link;
  return WalkKind::Other;
}

class Walk {
 public:
  Walk(const WalkOptions& options, const WalkVisitor& visit) : options_(options), visit_(visit) {}

  // Lists the folder open as `fd` (which it takes) and hands over its entries. False once the
  // visitor asked to stop.
  bool folder(int fd, const fs::path& path, const fs::path& relative, int depth) {
    // On success the DIR owns `fd` and `closer` closes both; on failure `fd` is still ours to
    // close. Until then `fd` also serves the *at calls in `entry`.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      ++summary.unreadable;
      return true;
    }
    struct Closer {
      DIR* dir;
      ~Closer() { ::closedir(dir); }
    } closer{dir};
    if (options_.listing == WalkOptions::Listing::Snapshot) {
      // One name past what the walk may still hand over is enough to know that it is cut.
      const std::size_t room = options_.max_entries - handed_;
      std::vector<std::string> names;
      while (names.size() <= room) {
        const dirent* e = next(dir);
        if (e == nullptr) break;
        names.emplace_back(e->d_name);
      }
      // std::string compares its characters as unsigned bytes.
      std::sort(names.begin(), names.end());
      for (const auto& name : names) {
        if (!entry(fd, name.c_str(), path, relative, depth)) return false;
      }
      return true;
    }
    while (const dirent* e = next(dir)) {
      if (!entry(fd, e->d_name, path, relative, depth)) return false;
    }
    return true;
  }

  WalkSummary summary;
  std::vector<FolderId> on_path;  // the folders open from the root down, with end_loops
  std::set<FolderId> entered;     // every folder entered so far, with enter_once

 private:
  // The next entry but "." and ".."; none at the end or on a listing error.
  const dirent* next(DIR* dir) {
    while (true) {
      // readdir answers null both at the end and on an error; only a changed errno tells them
      // apart, so it is cleared before each call.
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) ++summary.unreadable;
        return nullptr;
      }
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") return e;
    }
  }

  bool entry(int dir_fd, const char* name, const fs::path& dir_path, const fs::path& dir_relative,
             int depth) {
    // Checked before an entry is handled, so a tree of exactly `max_entries` entries does not
    // count as cut: with a limit of 2, only a third entry sets the flag.
    if (handed_ == options_.max_entries) {
      summary.entries_cut = true;
      return false;
    }
    const bool follow = options_.links == WalkOptions::Links::Follow;
    WalkEntry e;
    e.name = name;
    e.depth = depth;
    e.parent_fd = dir_fd;
    e.path = dir_path / e.name;
    e.relative = dir_relative / e.name;
    if (::fstatat(dir_fd, name, &e.st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      e.error = errno;
      e.st = {};
      ++summary.unreadable;
    } else {
      e.kind = kind_of(e.st.st_mode);
    }
    const FolderId id{e.st.st_dev, e.st.st_ino};
    if (e.kind == WalkKind::Folder) {
      // `on_path` catches only a folder's own ancestors, `entered` any folder entered earlier.
      // Skipping here, before `handed_` grows, keeps such folders out of the `max_entries` count.
      if ((options_.end_loops && std::find(on_path.begin(), on_path.end(), id) != on_path.end()) ||
          (options_.enter_once && entered.contains(id))) {
        ++summary.loops_ended;
        return true;
      }
      // With `max_levels` 2, a folder at depth 0 is entered (1 < 2) and one at depth 1 is only
      // handed over (2 < 2 fails).
      if (depth + 1 < options_.max_levels) {
        e.folder_fd =
            ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (e.folder_fd < 0) ++summary.unreadable;
      } else {
        ++summary.levels_cut;
      }
    }
    ++handed_;
    const bool go_on = visit_(e) == WalkStep::Continue;
    if (!go_on) summary.stopped = true;
    if (e.folder_fd < 0) return go_on;
    // `folder` would have closed the descriptor, but it is not called after a stop.
    if (!go_on) {
      ::close(e.folder_fd);
      return false;
    }
    if (options_.end_loops) on_path.push_back(id);
    if (options_.enter_once) entered.insert(id);
    const bool finished = folder(e.folder_fd, e.path, e.relative, depth + 1);
    if (options_.end_loops) on_path.pop_back();
    return finished;
  }

  const WalkOptions& options_;
  const WalkVisitor& visit_;
  std::size_t handed_ = 0;  // entries handed to the visitor
};

}  // namespace

std::expected<WalkSummary, IoError> walk_folder(const fs::path& root, const WalkOptions& options,
                                                const WalkVisitor& visit) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError{errno});
  Walk walk(options, visit);
  // The root counts as entered too, so a link further down that leads back to it is recognised.
  if (options.end_loops || options.enter_once) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      const FolderId id{st.st_dev, st.st_ino};
      if (options.end_loops) walk.on_path.push_back(id);
      if (options.enter_once) walk.entered.insert(id);
    }
  }
  walk.folder(fd, root, {}, 0);
  return walk.summary;
}

}  // namespace storage
