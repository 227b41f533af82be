// The document commands through the dispatcher: guards, changes, saves and settings.
#include <cerrno>
#include <filesystem>

#include "app/vault_common.hpp"
#include "app_vault_fixture.hpp"
#include "stderr_capture.hpp"
#include "storage/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_text;
using vault_testing::Json;

// Drives the document and settings commands as JSON calls through the dispatcher and compares
// three views of the outcome: the reply, what later commands answer from memory, and the vault
// file decrypted from disk. Apart from the test of the locked state, a test begins with unlock(),
// which saves an empty vault and puts the key and vault straight into state_. Steps within a test
// build on the notes, files and settings of earlier steps, so their order matters. Failed saves
// are produced either by a folder standing at the vault file's path or by storage::fault, which
// makes the nth file operation fail.
class DocumentsTest : public vault_testing::VaultFixture {};

// A well-formed UUID, so it gets past the id check and reaches the lookup; a malformed one would
// be refused earlier with a different text.
constexpr const char* kNoSuchId = "00000000-0000-4000-8000-000000000000";

// Every command while locked answers the lock text, also before it would look at an id.
TEST_F(DocumentsTest, EveryCommandWhileLockedSaysLocked) {
  // The malformed ids are deliberate: on an unlocked vault they would answer "Invalid document
  // ID", so getting the lock text proves which check runs first. Fields and types are right
  // throughout, which leaves no other reason for a refusal.
  const std::pair<const char*, const char*> calls[] = {
      {"list_documents", "{}"},
      {"get_document", R"({"id":"not a uuid"})"},
      {"delete_document", R"({"id":"not a uuid"})"},
      {"get_all_tags", "{}"},
      {"update_document_tags", R"({"id":"x","tags":[]})"},
      {"update_document_title", R"({"id":"x","title":""})"},
      {"create_text_note", R"({"title":"a","content":"b","tags":[]})"},
      {"update_text_note", R"({"id":"x","title":"a","content":"b","tags":[]})"},
      {"get_settings", "{}"},
      {"update_settings", R"({"settings":{}})"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "Vault is locked") << name;
}

TEST_F(DocumentsTest, IdIsCheckedBeforeTheVaultSlotAndMatchedAsAUuid) {
  unlock();
  Json note = create_note("n");
  std::string id = note["id"];
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string simple = id;
  std::erase(simple, '-');
  // Four spellings of one UUID: upper case, without hyphens, in braces and as a URN. The reply
  // must carry the id as first issued, not the spelling that was sent.
  for (const std::string& form : {upper, simple, "{" + id + "}", "urn:uuid:" + id}) {
    EXPECT_EQ(ok_json("get_document", "{\"id\":" + q(form) + "}")["id"], id) << form;
  }
  // Ids also name the attachment files, so text shaped like a path has to fail as an id and not
  // merely be looked up and missed.
  EXPECT_EQ(error("get_document", R"({"id":"../etc/passwd"})"), "Invalid document ID");
  EXPECT_EQ(error("get_document", std::string("{\"id\":\"") + kNoSuchId + "\"}"),
            "Document not found");

  // Empties the vault slot but leaves the key in place, a state that answers neither the lock text
  // nor a document. A malformed id is still refused first here, and only a valid one gets as far
  // as "Vault not loaded". The temporary from lock_vault() ends with this statement, so it is not
  // held during the calls below.
  state_.lock_vault().value().reset();
  EXPECT_EQ(error("get_document", R"({"id":"nope"})"), "Invalid document ID");
  EXPECT_EQ(error("get_document", "{\"id\":" + q(id) + "}"), "Vault not loaded");
  EXPECT_EQ(error("list_documents"), "Vault not loaded");
}

TEST_F(DocumentsTest, ArgumentsOfTheWrongTypeAreRefusedBeforeTheBody) {
  unlock();
  EXPECT_EQ(error("get_document", R"({"id":5})"),
            "invalid args `id` for command `get_document`: invalid type: integer `5`, expected a "
            "string");
  // Only the part that names the argument and the command is pinned; the wording after it is left
  // open.
  EXPECT_NE(error("update_settings", R"({"settings":{"auto_tagging_enabled":"yes"}})")
                .find("invalid args `settings` for command `update_settings`"),
            std::string::npos);
}

TEST_F(DocumentsTest, CreatedNotesAreAppendedTaggedAndSaved) {
  unlock();
  Json first = create_note("first");
  Json note = create_note("second", "text", R"(["work"])");
  // Json is an ordered type, so comparing the dump also fixes the order of the keys: "type" comes
  // before "content".
  EXPECT_EQ(note["document_type"].dump(), R"({"type":"TextNote","content":"text"})");
  // The given "work" is merged with the automatic year and "note" in byte order, where digits come
  // before letters.
  EXPECT_EQ(note["tags"], Json::array({vault_testing::this_year(), "note", "work"}));
  EXPECT_EQ(note["created_at"], note["updated_at"]);

  set_auto_tagging(false);
  Json plain = create_note("third", "", R"(["work","work"])");
  // With automatic tags off there is no merge at all, so the repeated "work" stays twice, as
  // given.
  EXPECT_EQ(plain["tags"], Json::array({"work", "work"}));

  Json list = ok_json("list_documents");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["id"], plain["id"]);
  // A list entry is a summary: the kind is a plain string here, "text_note", where the full
  // document has an object whose type is "TextNote".
  EXPECT_EQ(list[1]["document_type"], "text_note");
  EXPECT_TRUE(list[1]["original_filename"].is_null());
  EXPECT_TRUE(list[1]["file_size"].is_null());
  std::string summary_time = list[1]["created_at"];
  // UTC is written as a numeric offset, not as "Z".
  EXPECT_TRUE(summary_time.ends_with("+00:00")) << summary_time;

  // Reading the file back shows that the notes and the changed setting were all saved, not just
  // held in memory.
  auto disk = vault_on_disk();
  ASSERT_EQ(disk.documents.size(), 3u);
  EXPECT_FALSE(disk.settings.auto_tagging_enabled);
  EXPECT_EQ(disk.documents[1].title, "second");
}

TEST_F(DocumentsTest, TagsListIsSortedBytewiseWithoutRepeats) {
  unlock();
  // Keeps the year and "note" out of the expected list below.
  set_auto_tagging(false);
  EXPECT_EQ(ok("get_all_tags"), "[]");
  create_note("a", "", R"(["b","a"])");
  create_note("b", "", R"(["a","C","alpha","Work","9"])");
  // Byte order puts digits before capitals and capitals before small letters: 9 (0x39), C (0x43),
  // W (0x57), a (0x61). "a" comes before "alpha" as its prefix, and is listed once though both
  // notes have it.
  EXPECT_EQ(ok("get_all_tags"), R"(["9","C","Work","a","alpha","b"])");
}

TEST_F(DocumentsTest, TitleAndTagChangesKeepTheGivenValuesAndSave) {
  unlock();
  Json note = create_note("old");
  std::string id_arg = "\"id\":" + q(note["id"].get<std::string>());

  // An empty title is a valid value and must be kept, not refused or replaced.
  Json retitled = ok_json("update_document_title", "{" + id_arg + ",\"title\":\"\"}");
  EXPECT_EQ(retitled["title"], "");
  EXPECT_EQ(retitled["created_at"], note["created_at"]);
  // Needs time stamps fine enough to differ between two calls made right after each other.
  EXPECT_NE(retitled["updated_at"], note["updated_at"]);

  Json retagged = ok_json("update_document_tags", "{" + id_arg + R"(,"tags":["z","z","a"]})");
  EXPECT_EQ(retagged["tags"], Json::array({"z", "z", "a"}));
  // The document keeps its repeated "z"; only this combined list drops repeats.
  EXPECT_EQ(ok("get_all_tags"), R"(["a","z"])");
  EXPECT_EQ(vault_on_disk().documents[0].tags, (std::vector<std::string>{"z", "z", "a"}));
}

TEST_F(DocumentsTest, UpdateTextNoteReplacesEverythingButOnlyForNotes) {
  unlock();
  Json note = create_note("t", "c", R"(["x"])");
  std::string id = note["id"];
  // The note was created with automatic tags on, so until now it also had the year and "note". The
  // edit must leave just "b" and "a", in the order given: neither merged nor sorted.
  Json updated = ok_json("update_text_note",
                         "{\"id\":" + q(id) + R"(,"title":"T2","content":"C2","tags":["b","a"]})");
  EXPECT_EQ(updated["title"], "T2");
  EXPECT_EQ(updated["document_type"]["content"], "C2");
  EXPECT_EQ(updated["tags"], Json::array({"b", "a"})) << "no automatic tags on an edit";

  auto file = base() / "a.bin";
  write_text(file, std::string("\x01\x02", 2));
  Json attachment = add_file(file);
  // The whole reply is kept as text, so the comparison after the refused edit would also notice a
  // moved updated_at.
  std::string before =
      ok("get_document", "{\"id\":" + q(attachment["id"].get<std::string>()) + "}");
  EXPECT_EQ(error("update_text_note", "{\"id\":" + q(attachment["id"].get<std::string>()) +
                                          R"(,"title":"x","content":"y","tags":[]})"),
            "Document is not a text note");
  EXPECT_EQ(ok("get_document", "{\"id\":" + q(attachment["id"].get<std::string>()) + "}"), before);
}

TEST_F(DocumentsTest, DeleteRemovesTheDocumentAndItsFilesAndAlwaysSaves) {
  unlock();
  Json note = create_note("note");
  auto file = base() / "a.bin";
  write_text(file, "\x01");
  Json attachment = add_file(file);
  std::string aid = attachment["id"];
  ASSERT_TRUE(fs::exists(attachment_file(aid)));
  // A copy in the old location goes too.
  fs::create_directories(data_dir() / "attachments");
  write_text(data_dir() / "attachments" / (aid + ".enc"), "old");

  EXPECT_EQ(ok("delete_document", "{\"id\":" + q(aid) + "}"), "null");
  EXPECT_FALSE(fs::exists(attachment_file(aid)));
  EXPECT_FALSE(fs::exists(data_dir() / "attachments" / (aid + ".enc")));
  EXPECT_EQ(vault_on_disk().documents.size(), 1u);

  // An unknown id is no error, and the vault file is written again.
  fs::remove(vault_file());
  EXPECT_EQ(ok("delete_document", std::string("{\"id\":\"") + kNoSuchId + "\"}"), "null");
  // The document list is the same before and after an unknown id, so the vault file coming back is
  // the only sign that a save took place.
  EXPECT_TRUE(fs::exists(vault_file()));
  EXPECT_EQ(ok("delete_document", "{\"id\":" + q(note["id"].get<std::string>()) + "}"), "null");
  EXPECT_EQ(ok("list_documents"), "[]");
}

TEST_F(DocumentsTest, DeleteOfAnAttachmentWhoseFileIsGoneStillRemovesIt) {
  unlock();
  auto file = base() / "a.bin";
  write_text(file, "\x01");
  std::string id = add_file(file)["id"];
  // A missing file has to count as already deleted; otherwise such a document could never be
  // removed.
  fs::remove(attachment_file(id));
  EXPECT_EQ(ok("delete_document", "{\"id\":" + q(id) + "}"), "null");
  EXPECT_EQ(ok("list_documents"), "[]");
}

// A delete whose save fails changes nothing: the document stays in its place in the list and
// its file stays on disk, so that the retry deletes both and leaves no file behind.
TEST_F(DocumentsTest, DeleteWhoseSaveFailsKeepsTheDocumentAndItsFileForTheRetry) {
  unlock();
  create_note("first");
  auto file = base() / "a.bin";
  write_text(file, "\x01");
  // The attachment stands between two notes, so putting it back at the end instead of at its old
  // place would change the listing compared below.
  std::string id = add_file(file)["id"];
  create_note("last");
  const std::string listed = ok("list_documents");

  fs::remove(vault_file());
  fs::create_directory(vault_file());  // a folder where the file must go
  std::string text = error("delete_document", "{\"id\":" + q(id) + "}");
  // rfind with position 0 is a prefix test; the system's own error text after the prefix is not
  // pinned.
  EXPECT_EQ(text.rfind("IO error: ", 0), 0u) << text;
  EXPECT_EQ(ok("list_documents"), listed);
  EXPECT_TRUE(fs::exists(attachment_file(id)));

  fs::remove(vault_file());
  EXPECT_EQ(ok("delete_document", "{\"id\":" + q(id) + "}"), "null");
  EXPECT_FALSE(fs::exists(attachment_file(id)));
  auto saved = vault_on_disk();
  ASSERT_EQ(saved.documents.size(), 2u);
  EXPECT_EQ(saved.documents[0].title, "first");
  EXPECT_EQ(saved.documents[1].title, "last");
}

// Put back after its failed save, the document leaves the vault exactly as saved as it was
// before the delete: on a disk that still fails, the lock and the quit neither refuse nor say
// that changes are lost when the vault file holds everything. Something is unsaved only when a
// change was waiting already, or when the failed save replaced the vault file all the same (it
// lacks the document then). Each file operation of the delete's save fails in turn.
TEST_F(DocumentsTest, FailedDeleteLeavesTheVaultAsSavedAsBefore) {
  // Written once under base(), while each round below wipes only data_dir().
  write_text(base() / "a.bin", "\x01");
  for (const bool waiting_change : {false, true}) {
    // Each round fails a later operation. If a delete used five, rounds 1 to 5 would hit the fault
    // and round 6 would pass it, succeed and leave the loop.
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 100) << "the delete never succeeded";
      SCOPED_TRACE(std::string(waiting_change ? "a change waiting" : "all saved") +
                   ", failed operation " + std::to_string(n));
      // Starts every round from a fresh folder and state, so that a half-finished save from the
      // round before cannot affect the result.
      fs::remove_all(data_dir());
      unlock();
      const std::string id = add_file(base() / "a.bin")["id"];
      const std::string note_id = create_note("note")["id"];
      if (waiting_change) {
        // This failed save leaves the new title in memory only, which is the waiting change. It
        // has to come before the fault for the delete is set, as both use the same counter.
        storage::fault::fail_nth(1, ENOSPC);
        error("update_document_title", "{\"id\":" + q(note_id) + ",\"title\":\"kept\"}");
      }
      storage::fault::fail_nth(n, EIO);
      auto deleted = call("delete_document", "{\"id\":" + q(id) + "}");
      // Tells whether the chosen operation was reached at all. It is read before clear(), and a
      // delete that reports success must not have met the fault.
      const bool failed_one = storage::fault::operations() >= n;
      storage::fault::clear();
      if (deleted.ok) {
        EXPECT_FALSE(failed_one) << "a failed save was answered as a delete";
        break;
      }
      ASSERT_EQ(ok_json("list_documents").size(), 2u) << "the document was not put back";
      // The expectation is taken from the disk and not from n, since the test does not know at
      // which operation the save replaces the file.
      bool disk_lacks_it = true;
      for (const auto& doc : vault_on_disk().documents) {
        if (doc.id.to_string() == id) disk_lacks_it = false;
      }
      const bool unsaved = waiting_change || disk_lacks_it;
      EXPECT_EQ(state_.vault_unsaved(), unsaved);

      testing_support::StderrCapture capture;
      // Set again for each call with n = 1, so a call that really has to write cannot succeed,
      // while one with nothing to save should not notice.
      storage::fault::fail_nth(1, EIO);
      app::save_before_exit(state_);
      storage::fault::fail_nth(1, EIO);
      auto locked = call("lock_vault");
      storage::fault::clear();
      EXPECT_EQ(locked.ok, !unsaved) << locked.payload;
      if (!locked.ok) {
        // "Lock Anyway" on the same disk.
        storage::fault::fail_nth(1, EIO);
        locked = call("lock_vault", R"({"discardUnsaved":true})");
        storage::fault::clear();
        EXPECT_TRUE(locked.ok) << locked.payload;
      }
      const std::string said = capture.text();
      // Checked in both directions: the loss must be reported when something was unsaved, and must
      // not be reported when nothing was.
      EXPECT_EQ(said.find("they are lost") != std::string::npos, unsaved) << said;
      EXPECT_FALSE(state_.is_unlocked());
    }
  }
}

TEST_F(DocumentsTest, FailedSaveAnswersTheErrorAndKeepsTheChangeInMemory) {
  unlock();
  Json note = create_note("old");
  std::string id_arg = "{\"id\":" + q(note["id"].get<std::string>());
  std::string on_disk = read_text(vault_file());
  fs::remove(vault_file());
  fs::create_directory(vault_file());  // a folder where the file must go
  std::string text = error("update_document_title", id_arg + R"(,"title":"new"})");
  EXPECT_EQ(text.rfind("IO error: ", 0), 0u) << text;
  // Unlike a delete, which is put back after a failed save, an edit stays: the caller got an error
  // and yet reads the new title.
  EXPECT_EQ(ok_json("get_document", id_arg + "}")["title"], "new");
  fs::remove(vault_file());
  // The next successful save writes it.
  create_note("other");
  EXPECT_EQ(vault_on_disk().documents[0].title, "new");
}

TEST_F(DocumentsTest, SettingsAreReadAndReplacedWhole) {
  unlock();
  EXPECT_EQ(ok("get_settings"), R"({"auto_tagging_enabled":true})");
  // The unknown key "x" is accepted and dropped; it does not show up in the next reply.
  EXPECT_EQ(ok("update_settings", R"({"settings":{"auto_tagging_enabled":false,"x":1}})"), "null");
  EXPECT_EQ(ok("get_settings"), R"({"auto_tagging_enabled":false})");
  // The missing field falls back to its default, true, instead of keeping the false set just
  // before. That is what replacing the settings whole means.
  EXPECT_EQ(ok("update_settings", R"({"settings":{}})"), "null");
  EXPECT_EQ(ok("get_settings"), R"({"auto_tagging_enabled":true})");
  EXPECT_TRUE(vault_on_disk().settings.auto_tagging_enabled);
}

}  // namespace
