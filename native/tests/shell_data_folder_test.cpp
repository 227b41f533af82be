// The start-up's choice of the data folder, on temporary folders standing in for the
// executable's location and for the volumes root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/data_folder.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Uses lstat, which does not follow links, so a dangling link counts as an entry where fs::exists
// would deny it. Any failure of the call, such as a missing parent folder, reads as absent.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A temporary tree for one case. The volumes folder is not there until volume() or the test itself
// creates it, so a test can also run without one.
struct Layout {
  TempDir root;
  fs::path volumes() const { return root / "Volumes"; }
  // Creates a volume with or without an application bundle and a data folder; the two flags give
  // the combinations that the scan has to tell apart.
  void volume(const std::string& name, bool bundle, bool data) const {
    fs::create_directories(volumes() / name);
    if (bundle) fs::create_directories(volumes() / name / "Quillbarrow.app");
    if (data) fs::create_directories(volumes() / name / "data");
  }
};

TEST(DataFolder, PlainExecutableUsesItsOwnFolderAndCreatesBoth) {
  Layout l;
  // Neither this executable nor the folders above it exist. The choice works from the path alone
  // and makes the missing parents on the way.
  fs::path exe = l.root / "opt" / "tools" / "app";
  auto data = shell::choose_data_folder(exe, l.volumes());
  ASSERT_TRUE(data) << data.error().to_string();
  EXPECT_EQ(*data, l.root / "opt" / "tools" / "data");
  EXPECT_TRUE(fs::is_directory(l.root / "opt" / "tools" / "data"));
  EXPECT_TRUE(fs::is_directory(l.root / "opt" / "tools" / "inbox"));
}

// The data folder and the inbox are the store's and private whatever the umask; the folders
// above them, made on the way, are not.
TEST(DataFolder, CreatedFoldersArePrivateAndTheirParentsOrdinary) {
  // With a umask of 0 the modes on disk are the ones asked for; a usual 022 would hide a too
  // generous request. The umask belongs to the whole process, so it is put back before any
  // assertion can leave the test.
  const mode_t saved = ::umask(0);
  Layout l;
  auto data = shell::choose_data_folder(l.root / "opt" / "tools" / "app", l.volumes());
  ::umask(saved);
  ASSERT_TRUE(data) << data.error().to_string();
  // The mask drops the file type bits and keeps the permissions together with the set-id and
  // sticky bits.
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(l.root / "opt" / "tools" / "data"), 0700u);
  EXPECT_EQ(mode(l.root / "opt" / "tools" / "inbox"), 0700u);
  EXPECT_EQ(mode(l.root / "opt" / "tools"), 0777u);
  EXPECT_EQ(mode(l.root / "opt"), 0777u);
}

TEST(DataFolder, BundleUsesTheFolderHoldingTheBundle) {
  Layout l;
  // The wanted folder lies four steps above the executable: MacOS, Contents, the bundle, then
  // Applications, where data and inbox are placed beside the bundle.
  fs::path exe = l.root / "Applications" / "Quillbarrow.app" / "Contents" / "MacOS" / "app";
  auto data = shell::choose_data_folder(exe, l.volumes());
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, l.root / "Applications" / "data");
  EXPECT_TRUE(fs::is_directory(l.root / "Applications" / "inbox"));
}

TEST(DataFolder, MissingAncestorIsDataDirNotFound) {
  // Under the root: executable, MacOS, Contents, bundle: the folder holding the bundle is
  // missing (std::filesystem would call "/" its own parent).
  auto data = shell::choose_data_folder("/x.app/Contents/MacOS", "/nonexistent-volumes");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().to_string(), "Data directory not found");
}

TEST(DataFolder, TranslocatedStartPrefersTheVolumeWithData) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, bool, bool>> volumes;  // name, bundle, data
    std::string expected_volume;                               // empty: the bundle rule applies
  };
  // A volume qualifies only if it carries the bundle, and among those one with data is preferred:
  // B wins over A in the first case. In the second, C has data but no bundle, so A is taken
  // although its data folder is missing. Without any bundle the volumes are ignored and the folder
  // holding the started bundle is used.
  const Case cases[] = {
      {"bundle only on A, bundle and data on B", {{"A", true, false}, {"B", true, true}}, "B"},
      {"only A carries the bundle", {{"A", true, false}, {"C", false, true}}, "A"},
      {"no volume carries the bundle", {{"C", false, true}}, ""},
      {"no volumes at all", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    // Created even for the case without volumes, so that the scan finds an empty folder; one that
    // cannot be listed has its own test.
    fs::create_directories(l.volumes());
    for (const auto& [name, bundle, data] : c.volumes) l.volume(name, bundle, data);
    // The AppTranslocation component is what sets off the scan of the volumes.
    fs::path exe = l.root / "private" / "AppTranslocation" / "X1" / "d" / "Quillbarrow.app" /
                   "Contents" / "MacOS" / "app";
    auto data = shell::choose_data_folder(exe, l.volumes());
    ASSERT_TRUE(data) << data.error().to_string();
    if (c.expected_volume.empty()) {
      EXPECT_EQ(*data, l.root / "private" / "AppTranslocation" / "X1" / "d" / "data");
      EXPECT_TRUE(fs::is_directory(*data));
    } else {
      fs::path volume = l.volumes() / c.expected_volume;
      EXPECT_EQ(*data, volume / "data");
      // The volume branch creates nothing, not even the inbox.
      EXPECT_FALSE(entry_exists(volume / "inbox"));
      // Only A starts without a data folder, so only there can its absence be checked; the
      // returned path then names a folder that does not exist yet.
      if (c.expected_volume == "A") {
        EXPECT_FALSE(entry_exists(volume / "data"));
      }
    }
  }
}

TEST(DataFolder, VolumesAreScannedOnlyForTheTranslocationMarker) {
  Layout l;
  // This volume would win for a translocated start, so choosing the executable's own folder shows
  // that it was not considered.
  l.volume("B", true, true);
  fs::path exe = l.root / "usr" / "app";
  auto data = shell::choose_data_folder(exe, l.volumes());
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, l.root / "usr" / "data");
}

TEST(DataFolder, UnlistableVolumesBehaveLikeAnEmptyScan) {
  Layout l;
  // Carries the marker but no bundle, so once the scan yields nothing the rule for a plain
  // executable applies, without an error.
  fs::path exe = l.root / "AppTranslocation" / "app";
  auto data = shell::choose_data_folder(exe, l.root / "no-such-volumes");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, l.root / "AppTranslocation" / "data");
}

TEST(DataFolder, ExistingEntriesAreTakenAsTheyAre) {
  Layout l;
  fs::create_directories(l.root / "bin");
  testing_support::write_text(l.root / "bin" / "data", "a file, not a folder");
  auto data = shell::choose_data_folder(l.root / "bin" / "app", l.volumes());
  ASSERT_TRUE(data);  // a regular file named data counts as present
  EXPECT_TRUE(fs::is_regular_file(l.root / "bin" / "data"));
  EXPECT_TRUE(fs::is_directory(l.root / "bin" / "inbox"));
}

TEST(DataFolder, FoldersThatCannotBeCreatedAreIoErrors) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*prepare)(const fs::path& base);
  };
  const Case cases[] = {
      {"dangling link named data",
       [](const fs::path& base) { fs::create_symlink(base / "missing", base / "data"); }},
      {"dangling link named inbox",
       [](const fs::path& base) { fs::create_symlink(base / "missing", base / "inbox"); }},
  };
  // A dangling link does not count as present, unlike the regular file in the test before, yet its
  // name is taken, so making the folder fails. Both names are tried because either failure must
  // fail the whole choice.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    fs::path base = l.root / "base";
    fs::create_directories(base);
    c.prepare(base);
    auto data = shell::choose_data_folder(base / "app", l.volumes());
    ASSERT_FALSE(data);
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // prefix; the system's own wording after it is left open.
    EXPECT_EQ(data.error().to_string().rfind("IO error: ", 0), 0u) << data.error().to_string();
  }
  // The executable's folder lies under a regular file: nothing can be created there.
  Layout l;
  // A regular file in the middle of the path makes the system answer ENOTDIR, whose text is
  // expected in full below.
  testing_support::write_text(l.root / "blocker", "x");
  auto data = shell::choose_data_folder(l.root / "blocker" / "sub" / "app", l.volumes());
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().to_string(), "IO error: Not a directory");
}

TEST(DataFolder, ExecutablePathIsThisProcess) {
  auto exe = shell::executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  // Tied to the name of the test binary: renaming the build target means changing this text too.
  EXPECT_EQ(exe->filename(), "shell_data_folder_test");
}

TEST(DataFolder, FailureLineQuotesTheDisplayText) {
  EXPECT_EQ(shell::init_failure_message(storage::StorageError::data_dir_not_found()),
            "Failed to initialize app state: \"Data directory not found\"");
  // The message holds two quotes and one backslash. In the failure line each of them gains a
  // backslash, so a "b" \c appears as a \"b\" \\c, and the kind puts its own prefix before the
  // text, inside the outer quotes.
  storage::StorageError odd{storage::StorageError::Kind::Serialization, "a \"b\" \\c"};
  EXPECT_EQ(shell::init_failure_message(odd),
            "Failed to initialize app state: \"Serialization error: a \\\"b\\\" \\\\c\"");
}

}  // namespace
