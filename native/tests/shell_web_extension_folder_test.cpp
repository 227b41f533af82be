// The web process extension's folder: written for the run where only its user can reach it,
// holding the module's bytes as carried, and gone once removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "shell/web_extension_folder.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using shell::WebExtensionFolder;
using testing_support::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(WebExtensionFolder, IsPrivateHoldsTheModuleAndIsRemoved) {
  TempDir parent;
  const std::vector<std::uint8_t> module{0x7f, 'E', 'L', 'F', 0, 1, 2};
  auto folder = WebExtensionFolder::write(module, parent.path());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path().parent_path(), parent.path());
  EXPECT_EQ(mode_of(folder->path()), 0700u);
  const fs::path file = folder->path() / WebExtensionFolder::kModuleName;
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(testing_support::read_text(file), std::string(module.begin(), module.end()));
  // Each run has a folder of its own.
  auto other = WebExtensionFolder::write(module, parent.path());
  ASSERT_TRUE(other);
  EXPECT_NE(other->path(), folder->path());

  const fs::path where = folder->path();
  folder->remove();
  EXPECT_FALSE(fs::exists(where));
  { auto moved = std::move(*other); }
  EXPECT_TRUE(fs::is_empty(parent.path())) << "the destructor removes it too";
}

TEST(WebExtensionFolder, SaysWhatFailedWhere) {
  TempDir parent;
  testing_support::write_text(parent / "a file", "");
  auto folder = WebExtensionFolder::write(std::vector<std::uint8_t>{1}, parent / "a file");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(),
            "cannot create a folder in " + (parent / "a file").string() + " (Not a directory)");
  EXPECT_FALSE(WebExtensionFolder::write({}, parent.path()));
}

}  // namespace
