#pragma once
// The one walk over a folder tree that every listing of folders goes through. Below the root
// every entry is reached through the descriptor of the folder that holds it (fstatat, openat),
// so a folder renamed or replaced by a link while it is walked cannot send the walk elsewhere.
// The root itself is opened through links: it is a place someone chose.
#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "storage/file_io.hpp"

namespace storage {

struct WalkOptions {
  enum class Links {
    // An entry is what it leads to: a link to a file is a file, a link to a folder is entered,
    // a broken link is unreadable.
    Follow,
    // An entry is itself: a link is a link, never read through and never entered.
    Report,
  };
  enum class Listing {
    // Each entry is handled as it is read from the folder.
    Streaming,
    // A folder's names are all read first, then handled in byte order of the names (so a
    // listing does not depend on how the file system happens to store them): what appears in
    // the folder meanwhile is left for the next walk. A folder is read no further than
    // `max_entries` allows.
    Snapshot,
  };
  Links links = Links::Report;
  Listing listing = Listing::Streaming;
  // A folder already open on the way down from the root (same device and inode) is not
  // entered again and not handed to the visitor, so link loops and bind-mount loops end.
  bool end_loops = true;
  // A folder this walk has already entered anywhere (same device and inode) is not entered
  // again and not handed to the visitor: many links to one folder, or links that lead across
  // a large tree again and again, list each folder once.
  bool enter_once = false;
  // How many levels of folders are listed, the root's own entries being the first: 1 lists
  // the root alone, and its folders are handed over but not entered.
  int max_levels = INT_MAX;
  // How many entries are handed over at most: the walk ends before the next one, and the
  // summary says that it was cut short.
  std::size_t max_entries = SIZE_MAX;
};

enum class WalkKind { File, Folder, Link, Other, Unreadable };

struct WalkEntry {
  std::filesystem::path path;      // the root joined with every name down to this entry
  std::filesystem::path relative;  // the same below the root: "a/b" for the root's a/b
  std::string_view name;           // the last component as listed; name.data() ends in a 0 byte
  int depth = 0;                   // 0 for the root's own entries
  WalkKind kind = WalkKind::Unreadable;
  struct stat st {};   // as `links` reads the entry; unset when Unreadable
  int error = 0;       // errno of the failed stat when Unreadable
  int parent_fd = -1;  // the folder that holds the entry, for *at calls during the visit
  // A Folder that is entered after this visit: its open descriptor (the walk closes it).
  // -1 for a folder beyond `max_levels` or one that could not be opened.
  int folder_fd = -1;
};

enum class WalkStep { Continue, Stop };

struct WalkSummary {
  // Entries whose type could not be read, folders that could not be opened, and listings
  // that ended on an error. None of them stops the walk.
  std::size_t unreadable = 0;
  std::size_t loops_ended = 0;
  // Folders handed over but not entered because they lie beyond `max_levels`.
  std::size_t levels_cut = 0;
  bool entries_cut = false;  // more entries than `max_entries`: the walk ended early
  bool stopped = false;      // the visitor asked to stop
};

using WalkVisitor = std::function<WalkStep(const WalkEntry&)>;

// Hands every entry below `root` (never "." or "..") to `visit`, depth-first: a folder before
// what it holds, each folder's entries in the order that `listing` gives. Fails only when the
// root cannot be opened as a folder.
[[nodiscard]] std::expected<WalkSummary, IoError> walk_folder(const std::filesystem::path& root,
                                                              const WalkOptions& options,
                                                              const WalkVisitor& visit);

}  // namespace storage
