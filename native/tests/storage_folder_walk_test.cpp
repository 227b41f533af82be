// The one folder walk: which entries each set of options hands over, how links and loops are
// treated, what becomes of entries that cannot be read, and in which order entries come.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storage/folder_walk.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using storage::WalkEntry;
using storage::WalkKind;
using storage::WalkOptions;
using storage::WalkStep;
using testing_support::TempDir;
using testing_support::write_text;

// With Follow an entry has the kind of what its link leads to; with Report it stays a link and
// isn't entered.
constexpr auto kFollow = WalkOptions::Links::Follow;
constexpr auto kReport = WalkOptions::Links::Report;

// A copy of what the tests compare later, taken during the visit so that nothing depends on the
// entry or its descriptors afterwards.
struct Seen {
  std::string relative;
  WalkKind kind;
  bool entered;  // handed over with an open descriptor of its own
};

struct Walked {
  std::vector<Seen> seen;
  storage::WalkSummary summary;
};

// Runs a walk to its end and records the visits in order. The checks in the callback hold for each
// entry of each test that goes through this helper, whatever options it passes.
Walked walk(const fs::path& root, const WalkOptions& options) {
  Walked out;
  auto summary = storage::walk_folder(root, options, [&](const WalkEntry& e) {
    EXPECT_EQ(e.path, root / e.relative);
    EXPECT_EQ(e.relative.filename(), fs::path(e.name));
    // Depth starts at 0 for the root's own entries: "sub/b.txt" has two parts and depth 1.
    EXPECT_EQ(e.depth + 1, std::distance(e.relative.begin(), e.relative.end()));
    // The holding folder is open: the entry can be reached through it.
    struct stat st {};
    // Not following links matters here, since a broken link is handed over too and a following
    // lookup would fail on it.
    EXPECT_EQ(::fstatat(e.parent_fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW), 0) << e.relative;
    out.seen.push_back({e.relative.native(), e.kind, e.folder_fd >= 0});
    return WalkStep::Continue;
  });
  // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
  // After a failed walk the caller gets the default summary.
  EXPECT_TRUE(summary.has_value());
  if (summary) out.summary = *summary;
  return out;
}

// Drops the order, for tests that care just about which entries came. The emplace check makes a
// path handed over twice a failure, which the map alone would hide.
std::map<std::string, WalkKind> kinds(const Walked& walked) {
  std::map<std::string, WalkKind> out;
  for (const auto& s : walked.seen)
    EXPECT_TRUE(out.emplace(s.relative, s.kind).second) << s.relative;
  return out;
}

// 1 for the root's own entries, 2 for theirs, and so on.
int level_of(const std::string& relative) {
  // Counts as max_levels does, one more than an entry's depth: "sub/deep/c.txt" has two slashes
  // and is on level 3.
  return 1 + static_cast<int>(std::count(relative.begin(), relative.end(), '/'));
}

// Derives the expectation for a bounded walk from the full tree. With one level "sub" stays in and
// "sub/b.txt" drops out.
std::map<std::string, WalkKind> within_levels(const std::map<std::string, WalkKind>& all,
                                              int levels) {
  std::map<std::string, WalkKind> out;
  for (const auto& [relative, kind] : all) {
    if (level_of(relative) <= levels) out.emplace(relative, kind);
  }
  return out;
}

// root/ a.txt  fifo  sub/ b.txt  sub/deep/ c.txt, and links beside them: to a file, to the
// sibling folder, to the root (a loop), and to nothing.
void make_tree(const fs::path& root) {
  fs::create_directories(root / "sub" / "deep");
  write_text(root / "a.txt", "a");
  write_text(root / "sub" / "b.txt", "bb");
  write_text(root / "sub" / "deep" / "c.txt", "ccc");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  // Link targets are relative to the folder that holds the link, so "sub/up" with its target ".."
  // leads to the root. Creating a link doesn't need the target to exist, which is how "broken"
  // comes about.
  fs::create_symlink("a.txt", root / "to_file");
  fs::create_symlink("sub", root / "to_sub");
  fs::create_symlink("..", root / "sub" / "up");
  fs::create_symlink("missing", root / "broken");
}

TEST(FolderWalk, OptionsDecideWhatIsHandedOver) {
  using K = WalkKind;
  // The tree with its links left as links. The snapshot row expects the same map, and the rows
  // with a level bound cut theirs from it.
  const std::map<std::string, WalkKind> kTreeItself = {
      {"a.txt", K::File},     {"fifo", K::Other},      {"sub", K::Folder},
      {"sub/b.txt", K::File}, {"sub/deep", K::Folder}, {"sub/deep/c.txt", K::File},
      {"to_file", K::Link},   {"to_sub", K::Link},     {"sub/up", K::Link},
      {"broken", K::Link},
  };
  // The two counts are compared apart from the entries, because they treat them differently: the
  // broken link is handed over as Unreadable and also counted, while a link that closes a loop is
  // counted but not handed over. Hence "sub/up" is missing from the followed map.
  struct Case {
    const char* what;
    WalkOptions options;
    std::map<std::string, WalkKind> expected;
    std::size_t unreadable;
    std::size_t loops_ended;
  };
  const Case cases[] = {
      {"links reported, never entered", {.links = kReport}, kTreeItself, 0, 0},
      {"a snapshot hands over the same",
       {.links = kReport, .listing = WalkOptions::Listing::Snapshot},
       kTreeItself,
       0,
       0},
      {"links followed: a link is what it leads to, a loop back to the root ends, a broken link "
       "is unreadable",
       {.links = kFollow},
       {{"a.txt", K::File},
        {"fifo", K::Other},
        {"sub", K::Folder},
        {"sub/b.txt", K::File},
        {"sub/deep", K::Folder},
        {"sub/deep/c.txt", K::File},
        {"to_file", K::File},
        {"to_sub", K::Folder},  // a sibling, not on the way down: entered
        {"to_sub/b.txt", K::File},
        {"to_sub/deep", K::Folder},
        {"to_sub/deep/c.txt", K::File},
        {"broken", K::Unreadable}},
       1,
       2},  // sub/up and to_sub/up lead back to the root
      {"one level: folders handed over, not entered",
       {.links = kReport, .max_levels = 1},
       within_levels(kTreeItself, 1),
       0,
       0},
      {"two levels", {.links = kReport, .max_levels = 2}, within_levels(kTreeItself, 2), 0, 0},
  };
  TempDir base;
  make_tree(base.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked walked = walk(base.path(), c.options);
    EXPECT_EQ(kinds(walked), c.expected);
    EXPECT_EQ(walked.summary.unreadable, c.unreadable);
    EXPECT_EQ(walked.summary.loops_ended, c.loops_ended);
    EXPECT_FALSE(walked.summary.stopped);
    for (const auto& s : walked.seen) {
      // A folder on the last allowed level is handed over without a descriptor. With max_levels 1,
      // "sub" is on level 1, and 1 < 1 is false.
      const bool deeper_level_listed = level_of(s.relative) < c.options.max_levels;
      EXPECT_EQ(s.entered, s.kind == K::Folder && deeper_level_listed) << s.relative;
    }
  }
}

// The link "x/back" leads to the root, which is already on the way down. With loop ending on, it
// is dropped and counted, leaving "x" alone. With it off, the walk goes round until level 4, where
// "x/back/x/back" is handed over but not entered.
TEST(FolderWalk, WithoutLoopEndingOnlyTheLevelBoundEndsALinkLoop) {
  TempDir base;
  fs::create_directories(base / "x");
  fs::create_symlink("..", base / "x" / "back");
  struct Case {
    bool end_loops;
    int max_levels;
    std::vector<std::string> expected;
    std::size_t loops_ended;
  };
  const Case cases[] = {
      {true, 99, {"x"}, 1},
      {false, 4, {"x", "x/back", "x/back/x", "x/back/x/back"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end_loops);
    const Walked walked =
        walk(base.path(), {.links = kFollow, .end_loops = c.end_loops, .max_levels = c.max_levels});
    std::vector<std::string> got;
    for (const auto& s : walked.seen) got.push_back(s.relative);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(walked.summary.loops_ended, c.loops_ended);
  }
}

// Reads the names in the system's own order, unsorted, to compare a streaming walk with. A folder
// that can't be opened gives an empty list.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    // Copied at once, since the next readdir may overwrite the entry.
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// The order the walk promises: each folder's entries as the system lists them (or, `sorted`,
// in byte order of their names), and a folder's whole content right after the folder, before
// its next sibling.
std::vector<std::string> expected_order(const fs::path& root, bool sorted,
                                        const fs::path& relative = {}) {
  // Builds the order by plain recursion, independent of the walk's own code. An empty `relative`
  // joined with a name gives just the name, so top entries get no leading slash.
  std::vector<std::string> out;
  std::vector<std::string> names = listing(root / relative);
  // Strings compare byte by byte as unsigned values, which puts 0xC3 after all of ASCII.
  if (sorted) std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const fs::path child = relative / name;
    out.push_back(child.native());
    // The link itself is examined, not its target, which matches a walk that reports links.
    if (fs::is_directory(fs::symlink_status(root / child))) {
      auto below = expected_order(root, sorted, child);
      out.insert(out.end(), below.begin(), below.end());
    }
  }
  return out;
}

// Streaming takes the system's order; a snapshot takes byte order, which no file system's
// listing decides: upper case before lower, "10" before "9", and UTF-8 after ASCII.
TEST(FolderWalk, DepthFirstInTheOrderOfEachListing) {
  TempDir base;
  for (const char* folder : {"m", "b/z", "b/a", "q"}) fs::create_directories(base / folder);
  for (const char* file :
       {"k", "c", "x", "b/y", "b/a/1", "b/a/0", "b/z/2", "q/3", "\xC3\xA9", "K", "10", "9"}) {
    write_text(base / file, file);
  }
  const struct {
    WalkOptions::Listing listing;
    bool sorted;
  } cases[] = {{WalkOptions::Listing::Streaming, false}, {WalkOptions::Listing::Snapshot, true}};
  for (const auto& c : cases) {
    const auto expected = expected_order(base.path(), c.sorted);
    // Five folders and twelve files. The fixed count keeps two empty lists from passing as equal,
    // as would happen if the listing failed.
    ASSERT_EQ(expected.size(), 17u);
    const Walked walked = walk(base.path(), {.links = kReport, .listing = c.listing});
    std::vector<std::string> got;
    for (const auto& s : walked.seen) got.push_back(s.relative);
    EXPECT_EQ(got, expected) << c.sorted;
  }
  const Walked snapshot = walk(base.path(), {.listing = WalkOptions::Listing::Snapshot});
  std::vector<std::string> top;
  for (const auto& s : snapshot.seen) {
    if (s.relative.find('/') == std::string::npos) top.push_back(s.relative);
  }
  // Written out by hand, so the byte order isn't checked merely against the sort in
  // expected_order.
  EXPECT_EQ(top,
            (std::vector<std::string>{"10", "9", "K", "b", "c", "k", "m", "q", "x", "\xC3\xA9"}));
}

// Each visit adds 50 files to the folder being walked. A walk that read on while visiting could
// meet them and keep feeding itself; a snapshot has its names before the first visit.
TEST(FolderWalk, ASnapshotLeavesWhatAppearsDuringTheVisitsForTheNextWalk) {
  TempDir base;
  write_text(base / "first", "");
  write_text(base / "second", "");
  std::vector<std::string> seen;
  // Runs on across visits, so the second one makes new50 to new99 and doesn't rewrite the first
  // 50.
  int made = 0;
  auto summary = storage::walk_folder(base.path(), {.listing = WalkOptions::Listing::Snapshot},
                                      [&](const WalkEntry& e) {
                                        seen.emplace_back(e.name);
                                        for (int i = 0; i < 50; ++i) {
                                          write_text(base / ("new" + std::to_string(made++)), "");
                                        }
                                        return WalkStep::Continue;
                                      });
  ASSERT_TRUE(summary.has_value());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

// A streaming walk may meet "h" or "a/g" before or after "f", so the test can't fix the full list.
// What it can require is that nothing follows "a/b/f".
TEST(FolderWalk, AStopEndsTheWholeWalkAtOnce) {
  TempDir base;
  fs::create_directories(base / "a" / "b");
  write_text(base / "a" / "b" / "f", "");
  write_text(base / "a" / "g", "");
  write_text(base / "h", "");
  std::vector<std::string> seen;
  auto summary = storage::walk_folder(base.path(), {}, [&](const WalkEntry& e) {
    seen.push_back(e.relative.native());
    return e.name == "f" ? WalkStep::Stop : WalkStep::Continue;
  });
  // A stop asked for by the callback is a successful result with a flag, not an error.
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(summary->stopped);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "a/b/f");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "a/b/f"), 1);
}

// The link option governs the entries, not the root: "link" is walked even though links are just
// reported. A root that fails to open gives the system's error code and no visits.
TEST(FolderWalk, TheRootIsOpenedThroughLinksAndMustBeAFolder) {
  TempDir base;
  fs::create_directories(base / "real");
  write_text(base / "real" / "f", "");
  write_text(base / "file", "");
  fs::create_symlink("real", base / "link");
  struct Case {
    const char* root;
    int error;  // 0: walked
  };
  for (const auto& c : {Case{"link", 0}, Case{"file", ENOTDIR}, Case{"missing", ENOENT}}) {
    SCOPED_TRACE(c.root);
    int visits = 0;
    auto summary = storage::walk_folder(base / c.root, {.links = kReport}, [&](const WalkEntry&) {
      ++visits;
      return WalkStep::Continue;
    });
    if (c.error == 0) {
      ASSERT_TRUE(summary.has_value());
      EXPECT_EQ(visits, 1);
    } else {
      ASSERT_FALSE(summary.has_value());
      EXPECT_EQ(summary.error().code, c.error);
      EXPECT_EQ(visits, 0);
    }
  }
}

// The closed folder keeps the kind Folder and is also counted as unreadable, unlike a broken link,
// whose kind is Unreadable.
TEST(FolderWalk, AFolderThatCannotBeOpenedIsHandedOverAndCountedButNotEntered) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser opens every folder";
  TempDir base;
  fs::create_directories(base / "closed");
  write_text(base / "closed" / "inside", "");
  write_text(base / "open", "");
  // Comes after the file inside is written, which would be impossible once the permissions are
  // gone.
  fs::permissions(base / "closed", fs::perms::none);
  for (auto links : {kReport, kFollow}) {
    const Walked walked = walk(base.path(), {.links = links});
    const auto got = kinds(walked);
    EXPECT_EQ(got, (std::map<std::string, WalkKind>{{"closed", WalkKind::Folder},
                                                    {"open", WalkKind::File}}));
    EXPECT_EQ(walked.summary.unreadable, 1u);
  }
  // Gives the permissions back so the folder's content can be deleted. The checks above are
  // EXPECTs, so a mismatch doesn't skip this line.
  fs::permissions(base / "closed", fs::perms::owner_all);
}

}  // namespace

namespace {

// root/ n0/ f0  a -> n1  b -> n1   n1/ f1  a -> n2  b -> n2 ... : every folder reached along
// 2^k link paths, and a last link back to the root.
void make_diamond_chain(const fs::path& root, int levels) {
  // Runs up to and including `levels`, making levels + 1 folders; the last gets no "a" or "b",
  // because there is no next folder.
  for (int i = 0; i <= levels; ++i) {
    const fs::path folder = root / ("n" + std::to_string(i));
    fs::create_directories(folder);
    write_text(folder / ("f" + std::to_string(i)), "x");
    if (i < levels) {
      for (const char* link : {"a", "b"}) {
        // Points at a folder that the next pass creates.
        fs::create_symlink(root / ("n" + std::to_string(i + 1)), folder / link);
      }
    }
  }
  fs::create_symlink(root, root / ("n" + std::to_string(levels)) / "back");
}

}  // namespace

TEST(FolderWalk, EnteringOnceListsEachFolderOnceHoweverManyLinksLeadToIt) {
  TempDir base;
  make_diamond_chain(base.path(), 24);  // 2^24 paths to the last folder through the links
  // Without enter_once the walk would follow each path separately, since loop ending stops just a
  // return to a folder on the way down, not a second way to the same one.
  const Walked walked = walk(base.path(), {.links = kFollow, .enter_once = true});
  std::map<std::string, int> files;
  for (const auto& s : walked.seen) {
    // Counted by file name, because the path depends on which way reached the folder first: "f1"
    // may appear under "n1" or under "n0/a".
    if (s.kind == WalkKind::File) ++files[fs::path(s.relative).filename().native()];
  }
  EXPECT_EQ(files.size(), 25u);
  for (const auto& [name, times] : files) EXPECT_EQ(times, 1) << name;
  // Neither bound may have cut the walk, or the counts above could come from an early end. The
  // chain goes deep: by way of n0/a/a and so on, n24 is on level 25.
  EXPECT_FALSE(walked.summary.entries_cut);
  EXPECT_EQ(walked.summary.levels_cut, 0u);
}

// The tree has eight entries, the deepest file on level 4. Reaching a bound exactly isn't a cut:
// with max_entries 8 all eight come and entries_cut stays false, while 7 leaves one over and sets
// it. With three levels "a/b/c" comes but its file doesn't, giving seven entries and one level
// cut.
TEST(FolderWalk, TheBoundsOnEntriesAndLevelsEndTheWalkAndSaySo) {
  TempDir base;
  fs::create_directories(base / "a" / "b" / "c");
  for (const char* file : {"1", "2", "a/3", "a/b/4", "a/b/c/5"}) write_text(base / file, file);
  struct Case {
    const char* what;
    WalkOptions options;
    std::size_t handed;
    bool entries_cut;
    std::size_t levels_cut;
  };
  const Case cases[] = {
      {"within both", {.max_levels = 4, .max_entries = 8}, 8, false, 0},
      {"one entry too many", {.max_levels = 4, .max_entries = 7}, 7, true, 0},
      {"one level too many: the deepest folder is handed over, not entered",
       {.max_levels = 3, .max_entries = 8},
       7,
       false,
       1},
      {"none at all", {.max_entries = 0}, 0, true, 0},
  };
  for (const auto& c : cases) {
    // A snapshot reads a folder no further than the bound lets it hand over, and ends alike.
    for (auto listing_kind : {WalkOptions::Listing::Streaming, WalkOptions::Listing::Snapshot}) {
      SCOPED_TRACE(std::string(c.what) +
                   (listing_kind == WalkOptions::Listing::Snapshot ? ", snapshot" : ""));
      WalkOptions options = c.options;
      options.listing = listing_kind;
      const Walked walked = walk(base.path(), options);
      EXPECT_EQ(walked.seen.size(), c.handed);
      EXPECT_EQ(walked.summary.entries_cut, c.entries_cut);
      EXPECT_EQ(walked.summary.levels_cut, c.levels_cut);
      // Ending at a bound is kept apart from a stop that the callback asks for.
      EXPECT_FALSE(walked.summary.stopped);
    }
  }
}
