// The start-up tidy of the store: the temporaries that interrupted writes leave are removed by
// name and place only, and group and other access are taken from everything the store holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "storage/tidy.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(StoreTidy, RemovesOnlyTheStoresOwnTemporariesWhereItWritesThem) {
  TempDir base;
  const fs::path data = base / "data";
  for (const char* folder : {"vault/attachments", "finance", "attachments", "notes"}) {
    fs::create_directories(data / folder);
  }
  const std::string id = kId;
  const std::string removed[] = {
      "data/.header.json.tmp",
      "data/..tos_accepted.tmp",
      "data/vault/.vault.enc.tmp",
      "data/vault/.vault.enc.setup.tmp",
      "data/vault/attachments/." + id + ".enc.tmp",
      "data/finance/.finance.db.enc.tmp",
      // Each write's own temporary, as this version names them.
      "data/.header.json.5f3a09c2e1b4.tmp",
      "data/..tos_accepted.0a1b2c3d4e5f.tmp",
      "data/vault/.vault.enc.00ff00ff00ff.tmp",
      "data/vault/.vault.enc.setup.1234567890ab.tmp",
      "data/vault/attachments/." + id + ".enc.9e8d7c6b5a49.tmp",
      "data/finance/.finance.db.enc.abcdefabcdef.tmp",
  };
  const std::string kept[] = {
      "data/header.json",
      "data/vault/vault.enc",
      // A set-up's staged vault: finished by the unlock, or written over by the next set-up.
      "data/vault/vault.enc.setup",
      "data/vault/attachments/" + id + ".enc",
      // Names the store does not make, or makes only in another folder.
      "data/.vault.enc.tmp",
      "data/vault/.header.json.tmp",
      "data/finance/.vault.enc.tmp",
      "data/vault/attachments/.0F8FAD5B-D9CB-469F-A165-70867728950E.enc.tmp",
      "data/vault/attachments/.not-an-id-at-all-but-thirty-six-ch.enc.tmp",
      "data/vault/attachments/." + id + ".tmp",
      "data/attachments/." + id + ".enc.tmp",
      "data/notes/.header.json.tmp",
      "data/report.tmp",
      "data/vault/.vault.enc.5F3A09C2E1B4.tmp",
      "data/vault/.vault.enc.5f3a09c2e1.tmp",
      "data/vault/attachments/." + id + ".5f3a09c2e1b4.tmp",
      "data/finance/.vault.enc.5f3a09c2e1b4.tmp",
      // The lock file of the running copy.
      "data/.lock",
      // The inbox is the person's: nothing in it is touched.
      "inbox/.header.json.tmp",
  };
  fs::create_directories(base / "inbox");
  for (const auto& name : removed) write_text(base / name, "stale");
  for (const auto& name : kept) write_text(base / name, "keep");
  // A folder or a link bearing such a name is not a temporary of ours.
  fs::remove(data / "vault" / ".header.json.tmp");
  fs::create_directory(data / "vault" / ".header.json.tmp");
  fs::remove(data / "finance" / ".finance.db.enc.tmp");
  fs::create_symlink(data / "header.json", data / "finance" / ".finance.db.enc.tmp");

  const auto result = storage::tidy_store(storage::Storage(data));
  EXPECT_EQ(result.temporaries_removed, std::size(removed) - 1);
  for (const auto& name : removed) {
    if (name == "data/finance/.finance.db.enc.tmp") {
      EXPECT_TRUE(fs::is_symlink(base / name)) << "a link is never removed";
      continue;
    }
    EXPECT_FALSE(fs::exists(base / name)) << name;
  }
  for (const auto& name : kept) {
    if (name == "data/vault/.header.json.tmp") {
      EXPECT_TRUE(fs::is_directory(base / name));
      continue;
    }
    EXPECT_EQ(read_text(base / name), "keep") << name;
  }
  EXPECT_EQ(read_text(data / "header.json"), "keep") << "nothing removed through a link";
}

TEST(StoreTidy, TakesGroupAndOtherAccessAwayAndFollowsNoLink) {
  TempDir base;
  const fs::path data = base / "data";
  fs::create_directories(data / "vault" / "attachments");
  fs::create_directories(data / "finance");
  fs::create_directories(base / "inbox" / "dropped");
  write_text(data / "header.json", "h");
  write_text(data / "vault" / "vault.enc", "v");
  write_text(data / "vault" / "attachments" / (std::string(kId) + ".enc"), "a");
  write_text(data / "finance" / "finance.db.enc", "l");
  write_text(base / "inbox" / "dropped" / "mine.txt", "m");
  TempDir outside;
  write_text(outside / "elsewhere.txt", "e");
  ::chmod((outside / "elsewhere.txt").c_str(), 0644);
  fs::create_symlink(outside / "elsewhere.txt", data / "link-out");
  const struct {
    fs::path path;
    mode_t before, after;
  } cases[] = {
      {data, 0755, 0700},
      {data / "vault", 0775, 0700},
      {data / "vault" / "attachments", 0777, 0700},
      {data / "finance", 0700, 0700},
      {data / "header.json", 0644, 0600},
      {data / "vault" / "vault.enc", 0666, 0600},
      {data / "vault" / "attachments" / (std::string(kId) + ".enc"), 0640, 0600},
      {data / "finance" / "finance.db.enc", 0400, 0400},  // never loosened
      {base / "inbox", 0755, 0700},
      // What the person dropped into the inbox keeps its modes; the folder shields it.
      {base / "inbox" / "dropped", 0755, 0755},
      {base / "inbox" / "dropped" / "mine.txt", 0644, 0644},
  };
  for (const auto& c : cases) ASSERT_EQ(::chmod(c.path.c_str(), c.before), 0) << c.path;

  storage::tidy_store(storage::Storage(data));
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.after) << c.path;
  EXPECT_EQ(mode_of(outside / "elsewhere.txt"), 0644u) << "a link is not followed";
}

}  // namespace
