// A store file that is not a regular file: a named pipe without a writer, a link to an endless
// device or a folder in place of header.json, vault.enc, the ledger or an attachment file. The
// command that reads it answers at once with the store's text for it and reads nothing of it;
// once the file is back, everything works as before. A guard ends the run should a read hang.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/vault_common.hpp"
#include "app_vault_fixture.hpp"
#include "hang_guard.hpp"
#include "stderr_capture.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_text;

struct OddFile {
  const char* what;
  std::function<void(const fs::path&)> put;
  const char* answer;
};

const OddFile kOddFiles[] = {
    {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     "IO error: Not a regular file"},
    {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
     "IO error: Not a regular file"},
    {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "IO error: Is a directory"},
};

constexpr const char* kPin = R"({"pin":"12345"})";
// Far above a few unlocks (a key derivation each) under the sanitizers on a loaded machine.
constexpr std::chrono::seconds kGuardLimit{120};

class OddStoreFiles : public vault_testing::VaultFixture {
 protected:
  // header.json of PIN 12345 and a vault of one note, as a set-up leaves them.
  void write_known_store() {
    fs::remove_all(data_dir());
    fs::create_directories(vault_file().parent_path());
    write_text(data_dir() / "header.json", vault_testing::kHeader12345);
    vault_testing::write_bytes(vault_file(),
                               vault_testing::from_base64(vault_testing::kOneNoteEnvelope));
  }
  // Puts `odd` where `file` stands, keeping the file aside for put_back.
  void replace(const fs::path& file, const OddFile& odd) {
    fs::rename(file, aside());
    odd.put(file);
  }
  void put_back(const fs::path& file) {
    fs::remove_all(file);
    fs::rename(aside(), file);
  }
  fs::path aside() const { return base() / "aside"; }
  fs::path ledger_file() const { return data_dir() / "finance" / "finance.db.enc"; }
};

TEST_F(OddStoreFiles, TheUnlockAnswersForTheHeaderOrTheVaultFile) {
  for (const bool header : {true, false}) {
    for (const auto& odd : kOddFiles) {
      const std::string what =
          std::string(odd.what) + " as " + (header ? "header.json" : "vault.enc");
      SCOPED_TRACE(what);
      testing_support::HangGuard guard(what, kGuardLimit);
      write_known_store();
      const fs::path file = header ? data_dir() / "header.json" : vault_file();
      replace(file, odd);
      EXPECT_EQ(error("verify_pin", kPin), odd.answer);
      EXPECT_FALSE(state_.is_unlocked());
      put_back(file);
      EXPECT_EQ(ok("verify_pin", kPin), "true");
      EXPECT_EQ(ok_json("list_documents").size(), 1u);
      ok("lock_vault");
    }
  }
}

// The vault opens without the ledger, which stays unloaded; no save writes over what stands
// in its place, and with its file back the next unlock loads it.
TEST_F(OddStoreFiles, TheLedgerStaysUnloadedAndUntouched) {
  for (const auto& odd : kOddFiles) {
    SCOPED_TRACE(odd.what);
    testing_support::HangGuard guard(std::string(odd.what) + " as the ledger", kGuardLimit);
    write_known_store();
    EXPECT_EQ(ok("verify_pin", kPin), "true");
    ok("lock_vault");  // writes the ledger file
    ASSERT_TRUE(fs::is_regular_file(ledger_file()));
    replace(ledger_file(), odd);
    {
      testing_support::StderrCapture capture;
      EXPECT_EQ(ok("verify_pin", kPin), "true");
      EXPECT_EQ(capture.text(),
                "[DB] The finance ledger could not be opened (IO error); it stays unloaded and "
                "its file is kept\n");
    }
    EXPECT_EQ(error("get_all_transaction_tags"), "Finance database not loaded");
    auto again = app::open_ledger_after_unlock(state_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), odd.answer);
    ok("create_text_note", R"({"title":"n","content":"c","tags":[]})");
    ok("lock_vault");
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(ledger_file())));
    put_back(ledger_file());
    EXPECT_EQ(ok("verify_pin", kPin), "true");
    EXPECT_EQ(ok("get_all_transaction_tags"), "[]");
    ok("lock_vault");
  }
}

TEST_F(OddStoreFiles, AnAttachmentIsNeitherShownNorExported) {
  unlock();
  write_text(base() / "a.bin", "payload");
  const std::string id = add_file(base() / "a.bin")["id"];
  const std::string id_arg = "{\"id\":" + q(id) + "}";
  const fs::path out = base() / "out.bin";
  const std::string export_arg = "{\"id\":" + q(id) + ",\"destination\":" + q(out.string()) + "}";
  for (const auto& odd : kOddFiles) {
    SCOPED_TRACE(odd.what);
    testing_support::HangGuard guard(std::string(odd.what) + " as an attachment", kGuardLimit);
    replace(attachment_file(id), odd);
    EXPECT_EQ(error("get_attachment_data", id_arg), odd.answer);
    EXPECT_EQ(error("export_attachment", export_arg), odd.answer);
    EXPECT_FALSE(fs::exists(out));
    put_back(attachment_file(id));
    EXPECT_EQ(ok("get_attachment_data", id_arg), "[112,97,121,108,111,97,100]");
  }
}

}  // namespace
