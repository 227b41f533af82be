// PIN set-up, unlock and lock through the dispatcher, on temporary data folders.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/vault_common.hpp"
#include "app_vault_fixture.hpp"
#include "storage/file_io.hpp"
#include "storage/storage_testing.hpp"
#include "stderr_capture.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_text;
using vault_testing::Json;

class SessionTest : public vault_testing::VaultFixture {
 protected:
  // A data folder holding the known header and the given vault envelope.
  void write_known_vault(std::string_view envelope_base64, bool legacy = false) {
    fs::create_directories(data_dir());
    write_text(data_dir() / "header.json", vault_testing::kHeader12345);
    auto target = legacy ? data_dir() / "vault.enc" : vault_file();
    fs::create_directories(target.parent_path());
    vault_testing::write_bytes(target, vault_testing::from_base64(envelope_base64));
  }

  // Unlocked with the ledger loaded (an empty one: there is no ledger file yet).
  void unlock_with_ledger() {
    unlock();
    ASSERT_TRUE(app::open_ledger_after_unlock(state_).has_value());
  }

  // Opens what the disk holds, as the next unlock would, without a key derivation.
  void reopen_from_disk() {
    auto key = crypto::DerivedKey::from_bytes(vault_testing::kKey12345);
    auto vault = state_.storage().read_vault_direct(vault_file(), key);
    ASSERT_TRUE(vault.has_value() && vault->has_value());
    state_.lock_key().value().emplace(std::move(key));
    state_.lock_vault().value() = std::move(**vault);
    ASSERT_TRUE(app::open_ledger_after_unlock(state_).has_value());
  }

  // Whether the open vault or ledger holds the test's change, a note or a category "kept".
  bool holds_kept(bool ledger) {
    const Json list = ledger ? ok_json("get_custom_categories") : ok_json("list_documents");
    for (const auto& item : list) {
      if (item.value(ledger ? "name" : "title", "") == "kept") return true;
    }
    return false;
  }

  // Makes the change "kept" with its save failing; answers the save's error text.
  std::string change_whose_save_fails(bool ledger) {
    storage::fault::fail_nth(1, ENOSPC);
    std::string text =
        ledger ? error("upsert_custom_category",
                       R"({"name":"kept","color":null,"sortOrder":1,"parentName":null})")
               : error("create_text_note", R"({"title":"kept","content":"c","tags":[]})");
    storage::fault::clear();
    return text;
  }
};

TEST_F(SessionTest, PinRuleRefusesEverythingButFiveAsciiDigits) {
  for (const char* pin :
       {"1234", "123456", "1234a", " 1234", "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5", ""}) {
    EXPECT_EQ(error("setup_pin", "{\"pin\":" + q(pin) + "}"), "PIN must be exactly 5 digits")
        << pin;
  }
  EXPECT_FALSE(fs::exists(data_dir())) << "a refused PIN creates nothing";
  EXPECT_EQ(ok("setup_pin", R"({"pin":"00000"})"), "null");
}

TEST_F(SessionTest, SetupCreatesHeaderAndEmptyVaultAndUnlocks) {
  EXPECT_EQ(ok("check_vault_exists"), "false");
  EXPECT_EQ(ok("setup_pin", R"({"pin":"12345"})"), "null");
  EXPECT_EQ(ok("check_vault_exists"), "true");
  EXPECT_TRUE(state_.is_unlocked());

  std::string header = read_text(data_dir() / "header.json");
  auto parsed = models::header_from_json(header);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->version, 1u);
  EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 4) << "five lines, no final newline";
  EXPECT_EQ(header.rfind("{\n  \"version\": 1,\n  \"salt\": \"", 0), 0u);
  EXPECT_TRUE(fs::exists(vault_file()));
  EXPECT_FALSE(fs::exists(data_dir() / "finance" / "finance.db.enc"));
  EXPECT_EQ(ok("list_documents"), "[]");
  EXPECT_EQ(ok("get_settings"), R"({"auto_tagging_enabled":true})");

  // The same PIN unlocks after a lock; other texts answer false and stay locked.
  EXPECT_EQ(ok("lock_vault"), "null");
  for (const char* wrong : {"54321", "", "123"}) {
    EXPECT_EQ(ok("verify_pin", "{\"pin\":" + q(wrong) + "}"), "false") << wrong;
    EXPECT_FALSE(state_.is_unlocked());
  }
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_EQ(ok("list_documents"), "[]");
}

// A second set-up would write a new salt and leave every stored document unreadable.
TEST_F(SessionTest, SetupRefusesWhenAVaultExists) {
  ASSERT_EQ(ok("setup_pin", R"({"pin":"12345"})"), "null");
  create_note("keep me");
  std::string header = read_text(data_dir() / "header.json");
  std::string vault = read_text(vault_file());
  EXPECT_EQ(error("setup_pin", R"({"pin":"99999"})"), "Vault already exists");
  EXPECT_EQ(read_text(data_dir() / "header.json"), header);
  EXPECT_EQ(read_text(vault_file()), vault);
  ok("lock_vault");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_EQ(ok_json("list_documents").size(), 1u);
}

// Without its header a vault cannot be unlocked, yet the page offers a set-up: that set-up must
// not write an empty vault over the documents (or lose the ledger and attachments beside it).
// It refuses, says what is wrong and how to mend it, writes nothing and stays locked.
TEST_F(SessionTest, SetupRefusesAVaultWhoseHeaderIsMissing) {
  const struct {
    const char* what;
    fs::path file;
  } leftovers[] = {
      {"vault file", fs::path("vault") / "vault.enc"},
      {"legacy vault file", "vault.enc"},
      {"ledger", fs::path("finance") / "finance.db.enc"},
      {"attachment",
       fs::path("vault") / "attachments" / "0f8fad5b-d9cb-469f-a165-70867728950e.enc"},
      {"legacy attachment", fs::path("attachments") / "0f8fad5b-d9cb-469f-a165-70867728950e.enc"},
  };
  for (const auto& leftover : leftovers) {
    fs::remove_all(data_dir());
    const fs::path file = data_dir() / leftover.file;
    fs::create_directories(file.parent_path());
    write_text(file, "693 bytes of documents, sealed");
    EXPECT_EQ(ok("check_vault_exists"), "false") << leftover.what;
    EXPECT_EQ(error("setup_pin", R"({"pin":"12345"})"),
              "The data folder " + data_dir().string() +
                  " holds a vault whose header.json is missing, so it cannot be unlocked, and a "
                  "new set-up would overwrite it. Nothing was changed. To unlock it, put "
                  "header.json back into that folder from a backup; to start a new vault instead, "
                  "first move the data folder somewhere else.")
        << leftover.what;
    EXPECT_FALSE(state_.is_unlocked()) << leftover.what;
    EXPECT_EQ(read_text(file), "693 bytes of documents, sealed") << leftover.what;
    EXPECT_FALSE(fs::exists(data_dir() / "header.json")) << leftover.what;
  }
  // Put back, the header opens the vault again; moved away, the folder starts afresh.
  fs::remove_all(data_dir());
  write_known_vault(vault_testing::kOneNoteEnvelope);
  fs::rename(data_dir() / "header.json", base() / "header.json.bak");
  EXPECT_FALSE(call("setup_pin", R"({"pin":"12345"})").ok);
  fs::rename(base() / "header.json.bak", data_dir() / "header.json");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_EQ(ok_json("list_documents").size(), 1u);
  ok("lock_vault");
  fs::rename(data_dir(), base() / "moved-away");
  EXPECT_EQ(ok("setup_pin", R"({"pin":"12345"})"), "null");
}

// The vault file is written before the header: a failed vault write must not leave a header
// that no unlock could ever get past.
TEST_F(SessionTest, FailedVaultWriteLeavesNoHeaderAndSetupCanBeRetried) {
  fs::create_directories(data_dir());
  write_text(data_dir() / "vault", "a file where the vault folder belongs");
  std::string text = error("setup_pin", R"({"pin":"12345"})");
  EXPECT_EQ(text.rfind("IO error: ", 0), 0u) << text;
  EXPECT_FALSE(state_.is_unlocked());
  EXPECT_EQ(ok("check_vault_exists"), "false");
  fs::remove(data_dir() / "vault");
  EXPECT_EQ(ok("setup_pin", R"({"pin":"12345"})"), "null");
}

// Whatever file operation of a set-up fails, the folder is left either without a header (a new
// set-up is offered) or with a vault that the PIN unlocks; never with a header alone.
TEST_F(SessionTest, SetupInterruptedAtAnyFileOperationLeavesNoDeadEnd) {
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100) << "set-up never succeeded";
    fs::remove_all(data_dir());
    storage::fault::fail_nth(n, EIO);
    auto reply = call("setup_pin", R"({"pin":"12345"})");
    storage::fault::clear();
    if (reply.ok) break;
    EXPECT_FALSE(state_.is_unlocked()) << n;
    if (ok("check_vault_exists") == "true") {
      EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true") << "failed operation " << n;
    } else {
      // Nothing of the failed set-up is left that the next one would refuse to write over.
      EXPECT_EQ(ok("setup_pin", R"({"pin":"12345"})"), "null") << "failed operation " << n;
    }
    ok("lock_vault");
  }
}

TEST_F(SessionTest, KnownVectorsUnlockAndReadTheStoredVault) {
  write_known_vault(vault_testing::kOneNoteEnvelope);
  EXPECT_EQ(ok("check_vault_exists"), "true");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12346"})"), "false");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  Json doc = ok_json("get_document", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
  EXPECT_EQ(doc.dump(),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T","document_type":)"
            R"({"type":"TextNote","content":"hi"},"tags":[],"created_at":"2024-03-01T08:00:00Z",)"
            R"("updated_at":"2024-03-01T08:00:00.500Z"})");
  EXPECT_EQ(ok("get_settings"), R"({"auto_tagging_enabled":true})");
}

TEST_F(SessionTest, VerifyWithoutHeaderIsAnIoError) {
  EXPECT_EQ(error("verify_pin", R"({"pin":"12345"})").rfind("IO error: ", 0), 0u);
}

TEST_F(SessionTest, BrokenHeaderIsASerializationError) {
  fs::create_directories(data_dir());
  write_text(data_dir() / "header.json", R"({"version":1,"salt":"AAAA","pin_verifier":"AAAA"})");
  EXPECT_EQ(error("verify_pin", R"({"pin":"12345"})").rfind("Serialization error: ", 0), 0u);
  write_text(data_dir() / "header.json", "\xff\xfe");
  EXPECT_EQ(error("verify_pin", R"({"pin":"12345"})").rfind("IO error: ", 0), 0u);
}

TEST_F(SessionTest, DamagedVaultFileFailsDecryptionAndStaysLocked) {
  auto good = vault_testing::from_base64(vault_testing::kEmptyVaultEnvelope);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  auto flipped = good;
  flipped[40] ^= 1;
  auto changed_tag = good;
  changed_tag.back() ^= 1;
  for (const auto& c :
       {Case{"11 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 11)},
        Case{"12 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 12)},
        Case{"a changed byte", flipped}, Case{"a changed tag", changed_tag}}) {
    write_known_vault(vault_testing::kEmptyVaultEnvelope);
    vault_testing::write_bytes(vault_file(), c.bytes);
    EXPECT_EQ(error("verify_pin", R"({"pin":"12345"})"), "Crypto error: Decryption failed")
        << c.what;
    EXPECT_FALSE(state_.is_unlocked()) << c.what;
  }
}

// The vault file is authenticated whole before any of its text is parsed. A changed byte,
// whether it breaks the JSON or only changes a note, answers as the whole-file reader does
// without the second pass ever starting; a file changed in place between the passes is
// refused, while one renamed over it is read as it was when the unlock opened it.
TEST_F(SessionTest, VaultTextIsParsedOnlyAfterItsTagVerified) {
  std::function<void()> between;
  int authenticated = 0;
  storage::testing::on_authenticated([&](const fs::path&) {
    ++authenticated;
    if (between) between();
  });
  struct ClearHook {
    ~ClearHook() { storage::testing::on_authenticated({}); }
  } clear_hook;

  // A vault of one note as this program writes it, the form the quick way reads.
  const auto key = crypto::DerivedKey::from_bytes(vault_testing::kKey12345);
  write_known_vault(vault_testing::kEmptyVaultEnvelope);
  models::Vault one_note = models::Vault::new_vault();
  one_note.add_document(models::Document::new_text_note("T", "a note", {}));
  ASSERT_TRUE(state_.storage().save_vault(one_note, key).has_value());
  const auto bytes = testing_support::read_text(vault_file());
  const std::vector<std::uint8_t> good(bytes.begin(), bytes.end());
  auto flipped = [&](std::size_t at) {
    auto bytes = good;
    bytes[at] ^= 1;
    return bytes;
  };
  // Flipping a bit of the ciphertext flips the same bit of the text: its first byte '{'
  // becomes 'z', which no JSON reader would take.
  auto text = crypto::open_envelope(key, good);
  ASSERT_TRUE(text.has_value());
  ASSERT_EQ(text->front(), '{');
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    std::function<void()> between;
    int authenticated;
    std::string answer;  // empty: it unlocks with the note
  } cases[] = {
      {"the opening brace changed", flipped(12), nullptr, 0, "Crypto error: Decryption failed"},
      {"a byte in the middle changed", flipped(good.size() / 2), nullptr, 0,
       "Crypto error: Decryption failed"},
      {"changed in place between the passes", good,
       [&] {
         std::fstream io(vault_file(), std::ios::binary | std::ios::in | std::ios::out);
         io.seekp(40);
         io.put(static_cast<char>(good[40] ^ 1));
       },
       1, "Crypto error: Decryption failed"},
      {"the empty vault renamed over it between the passes", good,
       [&] {
         vault_testing::write_bytes(data_dir() / "other.enc",
                                    vault_testing::from_base64(vault_testing::kEmptyVaultEnvelope));
         fs::rename(data_dir() / "other.enc", vault_file());
       },
       1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_known_vault(vault_testing::kEmptyVaultEnvelope);
    vault_testing::write_bytes(vault_file(), c.file);
    authenticated = 0;
    between = c.between;
    if (c.answer.empty()) {
      EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
      EXPECT_EQ(ok_json("list_documents").size(), 1u);
      ok("lock_vault");
    } else {
      EXPECT_EQ(error("verify_pin", R"({"pin":"12345"})"), c.answer);
      EXPECT_FALSE(state_.is_unlocked());
    }
    EXPECT_EQ(authenticated, c.authenticated);
  }
}

// Whatever keeps the quick read of the vault from reading it, the unlock answers as the full
// reader has it: invalid UTF-8 in the plaintext is a decryption failure, a JSON problem a
// serialization error with its position, and a form only the full reader takes unlocks.
TEST_F(SessionTest, VaultPlaintextProblemsKeepTheirAnswers) {
  const auto key = crypto::DerivedKey::from_bytes(vault_testing::kKey12345);
  struct Case {
    std::string plaintext;
    std::string answer;  // empty: it unlocks
  };
  const Case cases[] = {
      {R"({"documents":[],"x":")"
       "\xff"
       R"("})",
       "Crypto error: Decryption failed"},
      {R"({"documents":[]})"
       "\xc3",
       "Crypto error: Decryption failed"},
      {R"({"documents":[{}]})", "Serialization error: missing field `id` at line 1 column 16"},
      {"{\"documents\":[],\n\"settings\":null}",
       "Serialization error: invalid type: null, expected struct Settings at line 2 column 15"},
      {R"({"documents":[],})", "Serialization error: trailing comma at line 1 column 17"},
      {R"([[],{"auto_tagging_enabled":false}])", ""},
  };
  for (const Case& c : cases) {
    write_known_vault(vault_testing::kEmptyVaultEnvelope);
    auto sealed = crypto::seal_envelope(
        key, {reinterpret_cast<const std::uint8_t*>(c.plaintext.data()), c.plaintext.size()});
    ASSERT_TRUE(sealed.has_value());
    vault_testing::write_bytes(vault_file(), *sealed);
    if (c.answer.empty()) {
      EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true") << c.plaintext;
      EXPECT_EQ(ok("get_settings"), R"({"auto_tagging_enabled":false})");
      ok("lock_vault");
    } else {
      EXPECT_EQ(error("verify_pin", R"({"pin":"12345"})"), c.answer) << c.plaintext;
      EXPECT_FALSE(state_.is_unlocked());
    }
  }
}

TEST_F(SessionTest, HeaderWithoutVaultFileIsAnIoError) {
  write_known_vault(vault_testing::kEmptyVaultEnvelope);
  fs::remove(vault_file());
  EXPECT_EQ(error("verify_pin", R"({"pin":"12345"})").rfind("IO error: ", 0), 0u);
  EXPECT_FALSE(state_.is_unlocked());
}

TEST_F(SessionTest, LegacyLayoutIsMovedOnTheFirstRightPin) {
  write_known_vault(vault_testing::kEmptyVaultEnvelope, /*legacy=*/true);
  fs::create_directories(data_dir() / "attachments");
  write_text(data_dir() / "attachments" / "x.enc", "x");

  EXPECT_EQ(ok("verify_pin", R"({"pin":"11111"})"), "false");
  EXPECT_TRUE(fs::exists(data_dir() / "vault.enc")) << "a wrong PIN moves nothing";
  EXPECT_FALSE(fs::exists(data_dir() / "vault"));

  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_TRUE(fs::exists(vault_file()));
  EXPECT_TRUE(fs::exists(data_dir() / "vault" / "attachments" / "x.enc"));
  EXPECT_TRUE(fs::is_directory(data_dir() / "finance"));
  EXPECT_FALSE(fs::exists(data_dir() / "vault.enc"));
  EXPECT_FALSE(fs::exists(data_dir() / "attachments"));
}

TEST_F(SessionTest, LegacyMoveLeavesAttachmentsWhenBothFoldersExist) {
  write_known_vault(vault_testing::kEmptyVaultEnvelope, /*legacy=*/true);
  fs::create_directories(data_dir() / "attachments");
  fs::create_directories(data_dir() / "vault" / "attachments");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_TRUE(fs::exists(vault_file()));
  EXPECT_TRUE(fs::exists(data_dir() / "attachments"));
}

TEST_F(SessionTest, CurrentVaultWinsOverALegacyFile) {
  write_known_vault(vault_testing::kOneNoteEnvelope);
  vault_testing::write_bytes(data_dir() / "vault.enc",
                             vault_testing::from_base64(vault_testing::kEmptyVaultEnvelope));
  std::string legacy = read_text(data_dir() / "vault.enc");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_EQ(ok_json("list_documents").size(), 1u);
  EXPECT_EQ(read_text(data_dir() / "vault.enc"), legacy);
}

TEST_F(SessionTest, VerifyWhileUnlockedReloadsFromDisk) {
  write_known_vault(vault_testing::kEmptyVaultEnvelope);
  ASSERT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  state_.lock_vault()->add_document(models::Document::new_text_note("unsaved", "", {}));
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_EQ(ok("list_documents"), "[]");
}

TEST_F(SessionTest, LockEmptiesEverySlotAndIsIdempotent) {
  unlock();
  EXPECT_EQ(ok("lock_vault"), "null");
  EXPECT_EQ(ok("lock_vault"), "null");
  EXPECT_FALSE(state_.is_unlocked());
  EXPECT_FALSE(state_.lock_vault().has_value());
  EXPECT_FALSE(state_.lock_finance_db().has_value());
  auto saved = app::save_vault(state_);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Key not available");
  EXPECT_EQ(error("list_documents"), "Vault is locked");
}

TEST_F(SessionTest, SaveVaultNeedsBothSlots) {
  unlock();
  state_.lock_vault().value().reset();
  auto saved = app::save_vault(state_);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Vault not loaded");
}

// A change whose save failed lives only in memory. The lock saves it once more; when that
// fails too, the lock answers the save's error and the vault stays open with the change, until
// a lock succeeds or the page asks to lose it.
TEST_F(SessionTest, LockSavesAnUnsavedChangeOrRefusesUnlessToldToDiscardIt) {
  const struct {
    const char* what;
    bool ledger;
    bool discard;
  } cases[] = {
      {"vault change, lock refused", false, false},
      {"vault change, discarded", false, true},
      {"ledger change, lock refused", true, false},
      {"ledger change, discarded", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_dir());
    unlock_with_ledger();
    const std::string change_error = change_whose_save_fails(c.ledger);
    ASSERT_EQ(change_error.rfind("IO error: ", 0), 0u) << change_error;
    ASSERT_TRUE(holds_kept(c.ledger));

    testing_support::StderrCapture capture;
    storage::fault::fail_nth(1, ENOSPC);  // the lock's save of the change fails as well
    auto reply = call("lock_vault", c.discard ? R"({"discardUnsaved":true})" : "{}");
    storage::fault::clear();
    const std::string said = capture.text();
    if (c.discard) {
      EXPECT_TRUE(reply.ok) << reply.payload;
      EXPECT_EQ(said, "[STORE] The latest changes could not be saved (" + change_error +
                          "); they are lost\n");
      EXPECT_FALSE(state_.is_unlocked());
      reopen_from_disk();
      EXPECT_FALSE(holds_kept(c.ledger)) << "a discarded change reached the disk";
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.payload, change_error);
      EXPECT_EQ(said, "");
      ASSERT_TRUE(state_.is_unlocked());
      EXPECT_TRUE(holds_kept(c.ledger)) << "the refused lock dropped the change";
      // Once the disk takes it, the lock saves the change and locks.
      EXPECT_EQ(ok("lock_vault"), "null");
      EXPECT_FALSE(state_.is_unlocked());
      reopen_from_disk();
      EXPECT_TRUE(holds_kept(c.ledger)) << "the change never reached the disk";
    }
    ok("lock_vault");
  }
}

// With nothing unsaved the lock always locks, also when its own save of the ledger fails (a
// read-only or full folder): the files already hold everything. A failed save that a later
// successful save made good counts as saved.
TEST_F(SessionTest, LockWithNothingUnsavedLocksWhateverItsSaveMeets) {
  for (int code : {EROFS, ENOSPC, EIO}) {
    SCOPED_TRACE(code);
    for (bool made_good : {false, true}) {
      fs::remove_all(data_dir());
      unlock_with_ledger();
      if (made_good) {
        change_whose_save_fails(false);
        change_whose_save_fails(true);
        ok("create_text_note", R"({"title":"later","content":"","tags":[]})");
        ok("upsert_custom_category",
           R"({"name":"later","color":null,"sortOrder":2,"parentName":null})");
      }
      storage::fault::fail_nth(1, code);
      EXPECT_EQ(ok("lock_vault"), "null");
      storage::fault::clear();
      EXPECT_FALSE(state_.is_unlocked());
      EXPECT_FALSE(state_.lock_vault().has_value());
      EXPECT_FALSE(state_.lock_finance_db().has_value());
      if (made_good) {
        reopen_from_disk();
        EXPECT_TRUE(holds_kept(false));
        EXPECT_TRUE(holds_kept(true));
        ok("lock_vault");
      }
    }
  }
}

// At the end of the run a change that no save reached is saved once more; when that fails
// too, a line on standard error says so. Nothing is written, and nothing said, when nothing
// is unsaved.
TEST_F(SessionTest, ExitSavesAnUnsavedChangeOrSaysItIsLost) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    fs::remove_all(data_dir());
    unlock_with_ledger();
    change_whose_save_fails(false);
    change_whose_save_fails(true);
    std::string said;
    {
      testing_support::StderrCapture capture;
      if (fails) storage::fault::fail_nth(1, EIO);
      app::save_before_exit(state_);
      storage::fault::clear();
      said = capture.text();
    }
    if (fails) {
      EXPECT_EQ(said,
                "[STORE] The latest changes could not be saved (IO error: Input/output error); "
                "they are lost\n");
    } else {
      EXPECT_EQ(said, "");
    }
    // A failed try leaves the change for the next; after a good one nothing is left to write.
    {
      testing_support::StderrCapture capture;
      storage::fault::clear();
      app::save_before_exit(state_);
      if (fails) {
        EXPECT_GT(storage::fault::operations(), 0);
      } else {
        EXPECT_EQ(storage::fault::operations(), 0) << "nothing unsaved, yet something written";
      }
      EXPECT_EQ(capture.text(), "");
    }
    ok("lock_vault");
    reopen_from_disk();
    EXPECT_TRUE(holds_kept(false));
    EXPECT_TRUE(holds_kept(true));
    ok("lock_vault");
  }
}

// A set-up stopped before its header was written leaves no vault file: only its staged vault,
// which no header can open, and the next set-up writes over it. One stopped after the header
// leaves a complete staged vault, which the unlock moves into place.
TEST_F(SessionTest, StoppedSetUpIsEitherNotThereOrFinishedByTheUnlock) {
  const fs::path staged = data_dir() / "vault" / "vault.enc.setup";
  fs::create_directories(staged.parent_path());
  write_text(staged, "half of a vault");
  EXPECT_EQ(ok("check_vault_exists"), "false");
  EXPECT_EQ(ok("setup_pin", R"({"pin":"12345"})"), "null");
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(vault_file()));
  ok("lock_vault");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  ok("lock_vault");

  fs::remove_all(data_dir());
  write_known_vault(vault_testing::kOneNoteEnvelope);
  fs::rename(vault_file(), staged);
  EXPECT_EQ(ok("check_vault_exists"), "true");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"00000"})"), "false");
  EXPECT_TRUE(fs::exists(staged)) << "a wrong PIN changes nothing";
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_EQ(ok_json("list_documents").size(), 1u);
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(vault_file()));
}

}  // namespace
