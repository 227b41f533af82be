// Attachment contents, export, statistics and checksums through the dispatcher.
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/vault_files.hpp"
#include "app_vault_fixture.hpp"
#include "storage/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_text;
using vault_testing::Json;

std::set<std::string> listing_of(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class AttachmentsTest : public vault_testing::VaultFixture {
 protected:
  std::string import(std::string_view name, std::string_view content) {
    write_text(base() / name, content);
    return add_file(base() / name, name)["id"];
  }
  std::string id_arg(const std::string& id) { return "{\"id\":" + q(id) + "}"; }
  std::string export_args(const std::string& id, const fs::path& destination) {
    return "{\"id\":" + q(id) + ",\"destination\":" + q(destination.string()) + "}";
  }
  // The document's record as a vault written before checksums were recorded holds it.
  void forget_checksum(const std::string& id) {
    auto vault = state_.lock_vault();
    for (auto& doc : vault.value()->documents) {
      if (doc.id.to_string() == id) {
        std::get<models::FileAttachment>(doc.document_type).checksum.reset();
      }
    }
  }
};

// An attachment file is tied to its document by the checksum the document records: another
// document's file, or the vault file, put in its place is never shown or written out.
TEST_F(AttachmentsTest, AFileThatIsNotTheDocumentsOwnIsRefused) {
  unlock();
  const std::string first = import("first.bin", "first bytes");
  const std::string second = import("second.bin", "second bytes");
  const std::string third = import("third.bin", "third bytes");
  const std::string first_file = read_text(attachment_file(first));
  write_text(attachment_file(first), read_text(attachment_file(second)));
  write_text(attachment_file(second), first_file);
  // vault.enc is sealed under the same key: it decrypts, and is still not this attachment.
  write_text(attachment_file(third), read_text(vault_file()));
  const fs::path out = base() / "out.bin";
  for (const auto& id : {first, second, third}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error("get_attachment_data", id_arg(id)), "Attachment does not match its checksum");
    EXPECT_EQ(error("export_attachment", export_args(id, out)),
              "Attachment does not match its checksum");
    EXPECT_FALSE(fs::exists(out));
  }
  // Its own file back in place is served again.
  write_text(attachment_file(first), first_file);
  EXPECT_EQ(ok("export_attachment", export_args(first, out)), "null");
  EXPECT_EQ(read_text(out), "first bytes");
}

TEST_F(AttachmentsTest, ARecordWithoutChecksumIsServedAndAnIdWithoutDocumentIsNot) {
  unlock();
  const std::string first = import("first.bin", "first bytes");
  const std::string second = import("second.bin", "second bytes");
  forget_checksum(first);
  write_text(attachment_file(first), read_text(attachment_file(second)));
  EXPECT_EQ(ok_json("get_attachment_data", id_arg(first)), Json::parse("[115,101,99,111,110,100,"
                                                                       "32,98,121,116,101,115]"));
  // A file left behind without a document (its id is in no record) is refused as a missing
  // one.
  {
    auto vault = state_.lock_vault();
    std::erase_if(vault.value()->documents,
                  [&](const models::Document& d) { return d.id.to_string() == second; });
  }
  ASSERT_TRUE(fs::exists(attachment_file(second)));
  EXPECT_EQ(error("get_attachment_data", id_arg(second)), "IO error: No such file or directory");
  EXPECT_EQ(error("export_attachment", export_args(second, base() / "out.bin")),
            "IO error: No such file or directory");
  EXPECT_FALSE(fs::exists(base() / "out.bin"));
}

TEST_F(AttachmentsTest, GuardsComeInOrder) {
  EXPECT_EQ(error("get_attachment_data", R"({"id":"nope"})"), "Vault is locked");
  EXPECT_EQ(error("export_attachment", R"({"id":"nope","destination":"/tmp/x"})"),
            "Vault is locked");
  EXPECT_EQ(error("get_vault_stats"), "Vault is locked");
  EXPECT_EQ(error("get_vault_checksums"), "Vault is locked");
  unlock();
  EXPECT_EQ(error("get_attachment_data", R"({"id":"nope"})"), "Invalid document ID");
  state_.lock_vault().value().reset();
  EXPECT_EQ(error("get_vault_stats"), "Vault not loaded");
  EXPECT_EQ(error("get_vault_checksums"), "Vault not loaded");
}

TEST_F(AttachmentsTest, DataIsAnsweredAsByteValues) {
  unlock();
  std::string id = import("b.bin", std::string("\x00\x01\x7f\x80\xff", 5));
  EXPECT_EQ(ok("get_attachment_data", id_arg(id)), "[0,1,127,128,255]");
  std::string empty = import("empty.bin", "");
  EXPECT_EQ(ok("get_attachment_data", id_arg(empty)), "[]");
  // A deleted document and a note have no file.
  ok("delete_document", id_arg(id));
  EXPECT_EQ(error("get_attachment_data", id_arg(id)), "IO error: No such file or directory");
  std::string note = create_note("n")["id"];
  EXPECT_EQ(error("get_attachment_data", id_arg(note)), "IO error: No such file or directory");
}

TEST_F(AttachmentsTest, LegacyLocationIsTheFallback) {
  unlock();
  std::string id = import("a.bin", "current");
  // Without a recorded checksum, so that a file of other bytes is served.
  forget_checksum(id);
  fs::create_directories(data_dir() / "attachments");
  std::string other = import("o.bin", "legacy");
  fs::rename(attachment_file(other), data_dir() / "attachments" / (id + ".enc"));
  EXPECT_EQ(ok("get_attachment_data", id_arg(id)), "[99,117,114,114,101,110,116]");
  fs::remove(attachment_file(id));
  EXPECT_EQ(ok("get_attachment_data", id_arg(id)), "[108,101,103,97,99,121]");
}

TEST_F(AttachmentsTest, DamagedFilesFailDecryption) {
  unlock();
  std::string id = import("a.bin", "some bytes");
  std::string sealed = read_text(attachment_file(id));
  std::string flipped = sealed;
  flipped[20] ^= 1;
  for (const std::string& damaged : {sealed.substr(0, 11), sealed.substr(0, 12), flipped}) {
    write_text(attachment_file(id), damaged);
    EXPECT_EQ(error("get_attachment_data", id_arg(id)), "Crypto error: Decryption failed");
    EXPECT_EQ(error("export_attachment",
                    "{\"id\":" + q(id) + ",\"destination\":" + q((base() / "out").string()) + "}"),
              "Crypto error: Decryption failed");
  }
  EXPECT_FALSE(fs::exists(base() / "out"));
}

TEST_F(AttachmentsTest, ExportWritesOrReplacesTheDestination) {
  unlock();
  std::string id = import("a.bin", "payload");
  auto dest = base() / "out.bin";
  write_text(dest, "older and longer content");
  EXPECT_EQ(
      ok("export_attachment", "{\"id\":" + q(id) + ",\"destination\":" + q(dest.string()) + "}"),
      "null");
  EXPECT_EQ(read_text(dest), "payload");
  EXPECT_EQ(error("export_attachment", "{\"id\":" + q(id) + ",\"destination\":" +
                                           q((base() / "no" / "such" / "x").string()) + "}"),
            "Failed to write file: No such file or directory");
}

// A person may write a file in a folder that takes no new names (a folder made read-only,
// another user's shared folder): the export saves over that file, as any program does, and a
// failure on the way says so. A link there, or a file with another name (here one of
// vault.enc), is never written through: the answer is the folder's refusal.
TEST_F(AttachmentsTest, ExportSavesOverAFileWhoseFolderTakesNoNewNames) {
  unlock();
  const std::string id = import("a.bin", "payload");
  const fs::path shut = base() / "shut";
  fs::create_directory(shut);
  write_text(shut / "over.bin", "older and longer content");
  write_text(base() / "victim.bin", "keep");
  fs::create_symlink(base() / "victim.bin", shut / "link.bin");
  fs::create_hard_link(vault_file(), shut / "vault-copy.enc");
  const std::string vault_before = read_text(vault_file());
  {
    vault_testing::Unprivileged as_user(base());
    ASSERT_TRUE(as_user.effective());
    ASSERT_EQ(::chmod(shut.c_str(), 0500), 0);
    EXPECT_EQ(ok("export_attachment", export_args(id, shut / "over.bin")), "null");
    EXPECT_EQ(read_text(shut / "over.bin"), "payload");
    for (const char* name : {"link.bin", "vault-copy.enc", "new.bin"}) {
      EXPECT_EQ(error("export_attachment", export_args(id, shut / name)),
                "Failed to write file: Permission denied")
          << name;
    }
    EXPECT_EQ(read_text(base() / "victim.bin"), "keep");
    EXPECT_EQ(read_text(vault_file()), vault_before);
    EXPECT_FALSE(fs::exists(shut / "new.bin"));

    // Each file operation of the export fails in turn: the attachment's read, or the write.
    std::string last_failure;
    for (int k = 1;; ++k) {
      ASSERT_LT(k, 100) << "the export never succeeded";
      storage::fault::fail_nth(k, EIO);
      auto reply = call("export_attachment", export_args(id, shut / "over.bin"));
      const bool failed_one = storage::fault::operations() >= k;
      storage::fault::clear();
      if (!failed_one) {
        EXPECT_TRUE(reply.ok) << reply.payload;
        break;
      }
      ASSERT_FALSE(reply.ok) << "failed operation " << k;
      EXPECT_TRUE(reply.payload == "IO error: Input/output error" ||
                  reply.payload == "Failed to write file: Input/output error")
          << reply.payload;
      last_failure = reply.payload;
    }
    EXPECT_EQ(last_failure, "Failed to write file: Input/output error");
    EXPECT_EQ(read_text(shut / "over.bin"), "payload");
    EXPECT_EQ(listing_of(shut), (std::set<std::string>{"link.bin", "over.bin", "vault-copy.enc"}));
    ::chmod(shut.c_str(), 0700);
  }
}

// An export written over header.json (or any stored file) would end the next unlock; the
// destination is judged where it leads once links are followed, and exports elsewhere keep
// the ordinary modes of a file the person placed.
TEST_F(AttachmentsTest, ExportRefusesTheDataFolderAndTheInboxHoweverReached) {
  unlock();
  std::string id = import("a.bin", "payload");
  write_text(data_dir() / "header.json", vault_testing::kHeader12345);
  fs::create_directories(base() / "inbox");
  testing_support::TempDir outside;
  fs::create_directory_symlink(data_dir() / "vault", outside / "into-vault");
  fs::create_symlink(data_dir() / "header.json", outside / "header-link.json");
  fs::create_symlink(base() / "inbox" / "new.bin", outside / "dangling-into-inbox");
  const std::string text =
      "Failed to write file: the destination is inside the data folder or the inbox, where it "
      "could replace a stored file; choose a place outside them";
  const std::string refused[] = {
      (data_dir() / "header.json").string(),
      (data_dir() / "vault" / "vault.enc").string(),
      (data_dir() / "new.bin").string(),
      data_dir().string(),
      data_dir().string() + "/",
      (base() / "inbox" / "x.bin").string(),
      (base() / "elsewhere" / ".." / "data" / "header.json").string(),
      (outside / "into-vault" / "vault.enc").string(),
      (outside / "header-link.json").string(),
      (outside / "dangling-into-inbox").string(),
  };
  const std::string vault_before = read_text(vault_file());
  for (const auto& dest : refused) {
    EXPECT_EQ(error("export_attachment", "{\"id\":" + q(id) + ",\"destination\":" + q(dest) + "}"),
              text)
        << dest;
  }
  EXPECT_EQ(read_text(data_dir() / "header.json"), vault_testing::kHeader12345);
  EXPECT_EQ(read_text(vault_file()), vault_before);
  EXPECT_FALSE(fs::exists(base() / "inbox" / "x.bin"));
  EXPECT_FALSE(fs::exists(base() / "inbox" / "new.bin"));

  // Beside the data folder, and under a name that only begins like it, is fine.
  const mode_t saved = ::umask(022);
  for (const fs::path& dest : {base() / "out.bin", base() / "data-export.bin"}) {
    EXPECT_EQ(
        ok("export_attachment", "{\"id\":" + q(id) + ",\"destination\":" + q(dest.string()) + "}"),
        "null");
    EXPECT_EQ(read_text(dest), "payload");
    EXPECT_EQ(fs::status(dest).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read)
        << dest;
  }
  ::umask(saved);
}

// Runs `argv` with `extra` added to the environment; its exit status, or -1.
int run_child(std::vector<std::string> argv, const std::string& extra = {}) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  if (!extra.empty()) env_texts.push_back(extra);
  std::vector<char*> env;
  for (auto& text : env_texts) env.push_back(text.data());
  env.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The same folder reached through a second mount of it or of a folder inside it (a bind mount,
// a volume mounted twice) lies under a name nowhere near the store, yet a write there lands on
// the store's own files.
// The mount is made in a private mount namespace of a second run of this test alone, so that
// nothing of it outlives the test; where no such namespace may be made, the test is skipped.
TEST_F(AttachmentsTest, ExportRefusesTheDataFolderReachedThroughAnotherMount) {
  constexpr const char* kInside = "COFFERNOOK_TEST_IN_MOUNT_NAMESPACE";
  if (std::getenv(kInside) == nullptr) {
    std::vector<std::string> unshare = {"unshare", "--mount", "--propagation", "private"};
    if (::geteuid() != 0) unshare.insert(unshare.begin() + 1, {"--user", "--map-root-user"});
    auto probe = unshare;
    probe.push_back("true");
    if (run_child(probe) != 0) GTEST_SKIP() << "no private mount namespace here";
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    auto inside = unshare;
    inside.push_back(fs::read_symlink("/proc/self/exe").string());
    inside.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    EXPECT_EQ(run_child(inside, std::string(kInside) + "=1"), 0) << "the run inside failed";
    return;
  }
  unlock();
  std::string id = import("a.bin", "payload");
  std::string other = import("b.bin", "other");
  write_text(data_dir() / "header.json", vault_testing::kHeader12345);
  fs::create_directories(base() / "inbox");
  testing_support::TempDir outside;
  const fs::path view = outside / "view";
  fs::create_directory(view);
  ASSERT_EQ(::mount(base().c_str(), view.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  const std::string other_sealed = read_text(attachment_file(other));
  const std::string vault_before = read_text(vault_file());
  for (const fs::path& dest : {view / "data" / "vault" / "attachments" / (other + ".enc"),
                               view / "data" / "vault" / "vault.enc", view / "data" / "header.json",
                               view / "data" / "new.bin", view / "inbox" / "x.bin"}) {
    EXPECT_EQ(error("export_attachment", export_args(id, dest)),
              "Failed to write file: the destination is inside the data folder or the inbox, "
              "where it could replace a stored file; choose a place outside them")
        << dest;
  }
  // Beside the store in the second mount is fine.
  EXPECT_EQ(ok("export_attachment", export_args(id, view / "out.bin")), "null");
  ::umount2(view.c_str(), MNT_DETACH);
  EXPECT_EQ(read_text(attachment_file(other)), other_sealed);
  EXPECT_EQ(read_text(vault_file()), vault_before);
  EXPECT_EQ(read_text(data_dir() / "header.json"), vault_testing::kHeader12345);
  EXPECT_FALSE(fs::exists(base() / "inbox" / "x.bin"));
  EXPECT_EQ(read_text(base() / "out.bin"), "payload");
  ok("get_attachment_data", id_arg(other));

  // A folder inside the store mounted elsewhere too reaches its files as well.
  for (const fs::path& inner : {data_dir() / "vault", data_dir() / "vault" / "attachments"}) {
    SCOPED_TRACE(inner.string());
    ASSERT_EQ(::mount(inner.c_str(), view.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const fs::path dest = inner.filename() == "attachments"
                              ? view / (other + ".enc")
                              : view / "attachments" / (other + ".enc");
    EXPECT_EQ(error("export_attachment", export_args(id, dest)),
              "Failed to write file: the destination is inside the data folder or the inbox, "
              "where it could replace a stored file; choose a place outside them");
    ::umount2(view.c_str(), MNT_DETACH);
    EXPECT_EQ(read_text(attachment_file(other)), other_sealed);
  }
}

TEST_F(AttachmentsTest, StatsOfAnEmptyVault) {
  unlock();
  Json stats = ok_json("get_vault_stats");
  std::vector<std::string> keys;
  for (auto it = stats.begin(); it != stats.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "document_count", "notes_count", "files_count", "total_file_size",
                      "vault_size_on_disk", "drive_free_space", "drive_total_space",
                      "largest_file_name", "largest_file_size", "last_modified"}));
  EXPECT_EQ(stats["document_count"], 0);
  EXPECT_EQ(stats["total_file_size"], 0);
  EXPECT_TRUE(stats["largest_file_name"].is_null());
  EXPECT_TRUE(stats["largest_file_size"].is_null());
  EXPECT_TRUE(stats["last_modified"].is_null());
  EXPECT_EQ(stats["vault_size_on_disk"], fs::file_size(vault_file()));
  EXPECT_GT(stats["drive_total_space"].get<std::uint64_t>(), 0u);
}

TEST_F(AttachmentsTest, StatsCountSizesAndNameTheFirstLargest) {
  unlock();
  import("zero.bin", "");
  Json stats = ok_json("get_vault_stats");
  EXPECT_EQ(stats["largest_file_name"], "zero.bin");
  EXPECT_EQ(stats["largest_file_size"], 0);

  import("first.bin", "12345");
  import("second.bin", "abcde");
  create_note("n");
  stats = ok_json("get_vault_stats");
  EXPECT_EQ(stats["document_count"], 4);
  EXPECT_EQ(stats["notes_count"], 1);
  EXPECT_EQ(stats["files_count"], 3);
  EXPECT_EQ(stats["total_file_size"], 10);
  EXPECT_EQ(stats["largest_file_name"], "first.bin");
  EXPECT_EQ(stats["largest_file_size"], 5);

  // Every regular file below the data folder counts; a link loop does not make it endless.
  std::uint64_t before = stats["vault_size_on_disk"];
  write_text(data_dir() / ".tos_accepted", "1234");
  fs::create_directory_symlink(data_dir(), data_dir() / "vault" / "loop");
  EXPECT_EQ(ok_json("get_vault_stats")["vault_size_on_disk"], before + 4);
  // Two links to one folder elsewhere: the folder is walked once.
  fs::create_directories(base() / "elsewhere");
  write_text(base() / "elsewhere" / "x", "1234567");
  fs::create_directory_symlink(base() / "elsewhere", data_dir() / "one");
  fs::create_directory_symlink(base() / "elsewhere", data_dir() / "vault" / "two");
  EXPECT_EQ(ok_json("get_vault_stats")["vault_size_on_disk"], before + 4 + 7);
  fs::remove(data_dir() / "one");
  fs::remove(data_dir() / "vault" / "two");

  Json note = ok_json("list_documents")[3];
  Json changed = ok_json("update_document_title",
                         "{\"id\":" + q(note["id"].get<std::string>()) + ",\"title\":\"new\"}");
  std::string last = ok_json("get_vault_stats")["last_modified"];
  EXPECT_TRUE(last.ends_with("+00:00")) << last;
  std::string z = changed["updated_at"];
  EXPECT_EQ(last, z.substr(0, z.size() - 1) + "+00:00");
}

TEST_F(AttachmentsTest, ChecksumsOfStoredAttachmentsAndOfFiles) {
  unlock();
  std::string a = import("a.bin", "hello\n");
  create_note("note");
  // An attachment recorded without a checksum is left out.
  {
    auto vault = state_.lock_vault();
    vault->add_document(
        models::Document::new_file_attachment("old", "old.bin", "x/y", 1, {}, std::nullopt));
  }
  EXPECT_EQ(ok("get_vault_checksums"),
            "[{\"document_id\":" + q(a) +
                ",\"title\":\"a.bin\",\"checksum\":"
                "\"5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03\"}]");

  auto file = base() / "a.bin";
  std::string given = file.string();
  Json sums = ok_json("compute_file_checksums", "{\"filePaths\":[" + q(base().string()) + "," +
                                                    q((base() / "missing").string()) + "," +
                                                    q(given) + "]}");
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].dump(),
            "{\"path\":" + q(given) +
                ",\"filename\":\"a.bin\",\"checksum\":"
                "\"5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03\"}");
  EXPECT_EQ(ok("compute_file_checksums", R"({"filePaths":[]})"), "[]");
  ok("lock_vault");
  EXPECT_EQ(ok_json("compute_file_checksums", "{\"filePaths\":[" + q(given) + "]}").size(), 1u)
      << "works while locked";
}

}  // namespace
