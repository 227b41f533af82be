// Everything the commands create in the store is readable by its owner alone, whatever the
// umask: header.json alone would let anyone who can read it try every PIN offline, and the
// vault, the ledger and the attachments are the person's private life.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "app_vault_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::write_text;
using vault_testing::Json;

class StorePrivacy : public vault_testing::VaultFixture {
 protected:
  void SetUp() override { saved_ = ::umask(0); }  // the loosest: everything as asked for
  void TearDown() override { ::umask(saved_); }

  // Every entry below `root` (not through links) with its permission bits.
  static std::map<std::string, mode_t> modes_below(const fs::path& root) {
    std::map<std::string, mode_t> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      struct stat st {};
      EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
      out[fs::relative(entry.path(), root.parent_path()).string()] = st.st_mode;
    }
    struct stat st {};
    EXPECT_EQ(::lstat(root.c_str(), &st), 0);
    out[root.filename().string()] = st.st_mode;
    return out;
  }

  static void expect_private(const std::map<std::string, mode_t>& modes) {
    for (const auto& [name, mode] : modes) {
      if (S_ISDIR(mode)) {
        EXPECT_EQ(mode & 07777, 0700u) << name;
      } else {
        EXPECT_TRUE(S_ISREG(mode)) << name;
        EXPECT_EQ(mode & 07777, 0600u) << name;
      }
    }
  }

  mode_t saved_ = 0;
};

TEST_F(StorePrivacy, EveryFileAndFolderTheCommandsCreateIsPrivate) {
  ok("accept_tos");
  ok("setup_pin", R"({"pin":"12345"})");
  create_note("note");
  write_text(base() / "picked.pdf", "%PDF");
  add_file(base() / "picked.pdf");
  ok("upsert_custom_category", R"({"name":"Food","color":null,"sortOrder":1,"parentName":null})");
  ok("save_simplefin_token", R"({"accessUrl":"https://u:p@bank.example/simplefin"})");
  fs::remove_all(base() / "inbox");
  ok("process_inbox");  // creates the inbox
  write_text(base() / "inbox" / "dropped.bin", "\x01");
  EXPECT_EQ(ok_json("process_inbox")["imported_count"], 1);
  ok("lock_vault");

  const auto data = modes_below(data_dir());
  for (const char* expected :
       {"data", "data/header.json", "data/.tos_accepted", "data/vault", "data/vault/vault.enc",
        "data/vault/attachments", "data/finance", "data/finance/finance.db.enc"}) {
    EXPECT_TRUE(data.contains(expected)) << expected;
  }
  EXPECT_EQ(data.size(), 10u) << "two attachment files besides";
  expect_private(data);
  expect_private(modes_below(base() / "inbox"));
}

// The unlock that moves a folder of the old layout creates the current folders privately too.
TEST_F(StorePrivacy, LegacyMoveCreatesPrivateFolders) {
  fs::create_directories(data_dir() / "attachments");
  write_text(data_dir() / "header.json", vault_testing::kHeader12345);
  vault_testing::write_bytes(data_dir() / "vault.enc",
                             vault_testing::from_base64(vault_testing::kOneNoteEnvelope));
  ::chmod(data_dir().c_str(), 0700);
  ::chmod((data_dir() / "attachments").c_str(), 0700);
  ::chmod((data_dir() / "header.json").c_str(), 0600);
  ::chmod((data_dir() / "vault.enc").c_str(), 0600);
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  create_note("saved after the move");
  expect_private(modes_below(data_dir()));
}

}  // namespace
