// The inbox import through the dispatcher, including the runs that must not lose or repeat.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "app/vault_files.hpp"
#include "app_vault_fixture.hpp"
#include "storage/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_text;
using vault_testing::Json;
using vault_testing::this_year;

constexpr std::string_view kEmpty = R"({"imported_count":0,"imported_files":[],"errors":[]})";

class InboxTest : public vault_testing::VaultFixture {
 protected:
  fs::path inbox() const { return base() / "inbox"; }
  void put(const fs::path& relative, std::string_view content = "x") {
    fs::create_directories((inbox() / relative).parent_path());
    write_text(inbox() / relative, content);
  }
  Json run() { return ok_json("process_inbox"); }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& d : ok_json("list_documents")) out.push_back(d["title"]);
    return out;
  }
};

TEST_F(InboxTest, LockedRunAnswersEmptyAndCreatesNothing) {
  EXPECT_EQ(ok("process_inbox"), kEmpty);
  EXPECT_FALSE(fs::exists(inbox()));
  EXPECT_EQ(ok("get_inbox_path"), q(inbox().string()));
}

TEST_F(InboxTest, MissingInboxIsCreatedAndAnEmptyRunWritesNothing) {
  unlock();
  fs::remove(vault_file());
  EXPECT_EQ(ok("process_inbox"), kEmpty);
  EXPECT_TRUE(fs::is_directory(inbox()));
  EXPECT_FALSE(fs::exists(vault_file()));
}

TEST_F(InboxTest, FilesAreImportedTaggedAndDeleted) {
  unlock();
  put("report.pdf", "%PDF");
  put("notes.md", "# notes");
  Json result = run();
  EXPECT_EQ(result["imported_count"], 2);
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_FALSE(fs::exists(inbox() / "report.pdf"));
  EXPECT_FALSE(fs::exists(inbox() / "notes.md"));
  for (const auto& d : ok_json("list_documents")) {
    if (d["title"] == "report.pdf") {
      EXPECT_EQ(d["tags"], Json::array({this_year(), "document", "inbox"}));
      EXPECT_EQ(d["document_type"], "file_attachment");
    } else {
      EXPECT_EQ(d["title"], "notes.md");
      EXPECT_EQ(d["tags"], Json::array({this_year(), "inbox", "note"}));
    }
  }
  set_auto_tagging(false);
  put("b.pdf", "%PDF");
  run();
  EXPECT_EQ(ok_json("list_documents")[2]["tags"], Json::array({"inbox"}));
}

// Receipts dropped into the inbox land in the byte order of their names, each folder's
// entries in turn, whatever order the file system lists them in.
TEST_F(InboxTest, ABatchIsImportedInByteOrderOfItsNames) {
  unlock();
  for (const auto& name : vault_testing::kNamesAsCreated) put(name, name);
  std::vector<std::string> want;
  for (const auto& name : vault_testing::kNamesInByteOrder) {
    want.push_back(fs::path(name).filename().string());
  }
  Json result = run();
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_EQ(result["imported_files"].get<std::vector<std::string>>(), want);
  EXPECT_EQ(titles(), want);
}

TEST_F(InboxTest, HiddenFilesAndFoldersFollowTheCleanUpRules) {
  unlock();
  put(".DS_Store");
  put("sub/x.txt", "x");
  put("sub/.DS_Store");
  put("sub/deep/y.bin", "\x01");
  put(".cache/a.txt", "a");
  Json result = run();
  EXPECT_EQ(result["imported_count"], 3);
  EXPECT_TRUE(fs::exists(inbox() / ".DS_Store")) << "hidden files at the top stay";
  EXPECT_FALSE(fs::exists(inbox() / "sub"));
  EXPECT_FALSE(fs::exists(inbox() / ".cache"));
  EXPECT_EQ(run()["imported_count"], 0);
  EXPECT_TRUE(fs::exists(inbox() / ".DS_Store"));
}

TEST_F(InboxTest, SameNameInTwoFoldersGivesTwoDocuments) {
  unlock();
  put("a/same.txt", "1");
  put("b/same.txt", "2");
  Json result = run();
  EXPECT_EQ(result["imported_files"], Json::array({"same.txt", "same.txt"}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"same.txt", "same.txt"}));
}

TEST_F(InboxTest, NonUtf8NameIsImportedWithReplacementCharacters) {
  unlock();
  put("caf\xe9.bin", "\x01");
  Json result = run();
  EXPECT_EQ(result["imported_files"], Json::array({"caf\xef\xbf\xbd.bin"}));
  EXPECT_EQ(ok_json("list_documents")[0]["original_filename"], "caf\xef\xbf\xbd.bin");
}

// A link in the inbox may lead to any file of the person's (or of someone else) or to a folder
// elsewhere: nothing is imported or deleted through it, it stays where it is, and each link is
// named once in this run of the application rather than on every pass of the page's polling.
TEST_F(InboxTest, LinksAreNeitherFollowedNorDeletedAndNamedOnce) {
  unlock();
  testing_support::TempDir outside;
  write_text(outside / "target.txt", "target");
  write_text(outside / ".hidden-target", "h");
  fs::create_directories(outside / "folder");
  write_text(outside / "folder" / "keep.txt", "keep");
  put("sub/real.txt", "r");
  fs::create_symlink(outside / "target.txt", inbox() / "link.txt");
  fs::create_directory_symlink(outside / "folder", inbox() / "dirlink");
  fs::create_symlink(outside / "gone.txt", inbox() / "sub" / "broken.txt");
  fs::create_symlink(outside / ".hidden-target", inbox() / "sub" / ".hidden-link");
  const std::string note =
      ": Symbolic link not imported (only regular files are); it stays in the inbox";

  Json result = run();
  EXPECT_EQ(result["imported_files"], Json::array({"real.txt"}));
  EXPECT_EQ(std::set<std::string>(result["errors"].begin(), result["errors"].end()),
            (std::set<std::string>{"link.txt" + note, "dirlink" + note, "broken.txt" + note}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"real.txt"}));
  for (const char* link : {"link.txt", "dirlink", "sub/broken.txt", "sub/.hidden-link"}) {
    EXPECT_TRUE(fs::is_symlink(inbox() / link)) << link;
  }
  EXPECT_EQ(read_text(outside / "target.txt"), "target");
  EXPECT_EQ(read_text(outside / ".hidden-target"), "h");
  EXPECT_TRUE(fs::exists(outside / "folder" / "keep.txt"));

  EXPECT_EQ(run(), Json::parse(kEmpty)) << "each link is named once";
  // A new link in place of an old one is news.
  fs::remove(inbox() / "link.txt");
  fs::create_symlink(outside / "folder" / "keep.txt", inbox() / "link.txt");
  EXPECT_EQ(run()["errors"], Json::array({"link.txt" + note}));
}

// A named pipe (or a device) would block a plain read forever; it is skipped and kept.
TEST_F(InboxTest, NamedPipeNeitherBlocksNorIsDeleted) {
  unlock();
  fs::create_directories(inbox() / "sub");
  ASSERT_EQ(::mkfifo((inbox() / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((inbox() / "sub" / "pipe.txt").c_str(), 0600), 0);
  put("real.txt", "r");
  Json result = run();
  EXPECT_EQ(result["imported_files"], Json::array({"real.txt"}));
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_TRUE(fs::is_fifo(inbox() / "pipe"));
  EXPECT_TRUE(fs::is_fifo(inbox() / "sub" / "pipe.txt"));
}

// A failed save must neither delete the sources nor keep documents that would be imported
// again by the next run.
TEST_F(InboxTest, FailedSaveRollsBackAndKeepsTheSources) {
  unlock();
  create_note("earlier");
  put("a.txt", "a");
  put("b.bin", "\x01\x02");
  fs::remove(vault_file());
  fs::create_directory(vault_file());  // the vault file cannot be written
  Json result = run();
  EXPECT_EQ(result["imported_count"], 0);
  EXPECT_EQ(result["imported_files"], Json::array());
  ASSERT_EQ(result["errors"].size(), 1u);
  std::string err = result["errors"][0];
  EXPECT_EQ(err.rfind("Failed to save vault: IO error: ", 0), 0u) << err;
  EXPECT_TRUE(fs::exists(inbox() / "a.txt"));
  EXPECT_TRUE(fs::exists(inbox() / "b.bin"));
  EXPECT_EQ(titles(), (std::vector<std::string>{"earlier"}));
  EXPECT_TRUE(fs::is_empty(data_dir() / "vault" / "attachments")) << "no orphan attachment";

  fs::remove(vault_file());
  result = run();
  EXPECT_EQ(result["imported_count"], 2);
  auto now = titles();
  std::sort(now.begin() + 1, now.end());  // the listing order of the folder
  EXPECT_EQ(now, (std::vector<std::string>{"earlier", "a.txt", "b.bin"}));
  EXPECT_FALSE(fs::exists(inbox() / "a.txt"));
}

// Whichever file operation of a run fails, also the flush of the data folder after the vault
// file was replaced, every attachment the vault on disk names keeps its file, and the next run
// leaves each source imported exactly once.
TEST_F(InboxTest, AFailedOperationAnywhereInARunNeitherLosesNorRepeatsAnImport) {
  const auto titles_of = [](const std::vector<models::Document>& docs) {
    std::multiset<std::string> out;
    for (const auto& d : docs) out.insert(d.title);
    return out;
  };
  const std::multiset<std::string> want = {"a.pdf", "b.md"};
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100) << "the run never succeeded";
    SCOPED_TRACE("failed operation " + std::to_string(n));
    fs::remove_all(data_dir());
    fs::remove_all(inbox());
    unlock();
    put("a.pdf", "%PDF-1.4 a");
    put("b.md", "# b");
    storage::fault::fail_nth(n, EIO);
    run();
    const bool failed_one = storage::fault::operations() >= n;
    storage::fault::clear();
    expect_named_attachments_readable();
    const Json next = run();
    EXPECT_EQ(next["errors"], Json::array());
    EXPECT_FALSE(fs::exists(inbox() / "a.pdf"));
    EXPECT_FALSE(fs::exists(inbox() / "b.md"));
    EXPECT_EQ(titles_of(state_.lock_vault().value()->documents), want);
    EXPECT_EQ(titles_of(vault_on_disk().documents), want);
    expect_named_attachments_readable();
    if (!failed_one) break;
  }
}

TEST_F(InboxTest, FileChangedWhileReadIsLeftForTheNextRun) {
  unlock();
  // /proc files announce a size of 0 and then deliver bytes: the size seen before the read
  // differs from what was read, exactly as for a file still growing.
  fs::create_directories(inbox());
  fs::create_symlink("/proc/self/status", inbox() / "growing.txt");
  auto direct = app::read_regular_file(inbox() / "growing.txt");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind, app::ReadError::Kind::Changed);
  // In the inbox the link itself is what counts: it is named once and left, never read.
  Json result = run();
  EXPECT_EQ(result["imported_count"], 0);
  EXPECT_EQ(result["errors"].size(), 1u);
  EXPECT_EQ(run(), Json::parse(kEmpty));
  EXPECT_TRUE(fs::is_symlink(inbox() / "growing.txt"));
}

TEST_F(InboxTest, UnreadableAndUnremovableFilesAreReportedAndKept) {
  unlock();
  put("sub/secret.txt", "s");
  put("sub/.DS_Store");
  put("locked/inside.txt", "i");
  put("ok.txt", "o");
  ::chmod((inbox() / "sub" / "secret.txt").c_str(), 0);
  vault_testing::Unprivileged as_user(base());
  if (!as_user.effective()) GTEST_SKIP() << "permission bits do not bind this process";
  ::chmod((inbox() / "locked").c_str(), 0555);

  Json result = run();
  EXPECT_EQ(result["imported_files"], Json::array({"ok.txt"}));
  std::set<std::string> errors(result["errors"].begin(), result["errors"].end());
  EXPECT_EQ(errors, (std::set<std::string>{"secret.txt: Permission denied",
                                           "inside.txt: Permission denied"}));
  EXPECT_TRUE(fs::exists(inbox() / "sub" / "secret.txt"));
  EXPECT_FALSE(fs::exists(inbox() / "sub" / ".DS_Store")) << "hidden files go all the same";
  EXPECT_TRUE(fs::exists(inbox() / "locked" / "inside.txt"));

  // Not imported again and again while it cannot be removed.
  result = run();
  EXPECT_EQ(result["imported_count"], 0);
  EXPECT_EQ(titles(), (std::vector<std::string>{"ok.txt"}));
  ::chmod((inbox() / "locked").c_str(), 0755);
}

// A copy into the inbox that goes on after a run has read the file (a slow disk, a network
// share), or a new version saved under the same name: the source then holds what its document
// does not, and deleting it would lose that. The copy goes on at the first event of `mask` on
// `watch` whose name (empty: `watch` itself) `names` accepts: a thread then appends to the
// source.
class ChangedSourceTest : public InboxTest {
 protected:
  void append_at_first(const fs::path& watch, std::uint32_t mask,
                       std::function<bool(std::string_view)> names, const fs::path& source,
                       std::string_view more) {
    fd_ = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(fd_, 0);
    ASSERT_GE(::inotify_add_watch(fd_, watch.c_str(), mask), 0);
    copier_ = std::thread([this, names, source, more = std::string(more)] {
      alignas(struct inotify_event) char buf[4096];
      for (bool seen = false; !seen;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n && !seen;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
          seen = names(event->len == 0 ? std::string_view() : std::string_view(event->name));
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
      }
      const int out = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (out < 0) return;
      appended_ = ::write(out, more.data(), more.size()) == static_cast<ssize_t>(more.size());
      ::close(out);
    });
  }
  Json run_while_copying() {
    Json result = run();
    copier_.join();
    ::close(fd_);
    EXPECT_TRUE(appended_) << "the copy went on during the run";
    return result;
  }
  std::string content_of(const std::string& title) {
    std::string out;
    for (const auto& d : ok_json("list_documents")) {
      if (d["title"] != title) continue;
      for (auto b : ok_json("get_attachment_data", "{\"id\":" + q(d["id"].get<std::string>()) + "}")) {
        out.push_back(static_cast<char>(b.get<int>()));
      }
      out.push_back('|');
    }
    return out;
  }
  std::size_t attachment_files() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(data_dir() / "vault" / "attachments")) {
      n += entry.is_regular_file() ? 1 : 0;
    }
    return n;
  }

 private:
  int fd_ = -1;
  std::thread copier_;
  bool appended_ = false;
};

// Changed while the run went on to the next file: its document is taken back before the save
// and the source left for the next run, which imports it whole.
TEST_F(ChangedSourceTest, ASourceChangedBeforeTheSaveIsLeftForTheNextRun) {
  unlock();
  put("a.bin", "first piece;");
  // A large second file keeps the run busy after a.bin was read.
  put("b.bin", std::string(std::size_t{16} << 20, '\x01'));
  append_at_first(inbox() / "a.bin", IN_CLOSE_NOWRITE, [](std::string_view) { return true; },
                  inbox() / "a.bin", "second piece");
  Json result = run_while_copying();
  EXPECT_EQ(result["imported_files"], Json::array({"b.bin"}));
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_EQ(read_text(inbox() / "a.bin"), "first piece;second piece");
  EXPECT_EQ(titles(), (std::vector<std::string>{"b.bin"}));
  EXPECT_EQ(attachment_files(), 1u) << "the taken-back document's file is removed";

  result = run();
  EXPECT_EQ(result["imported_files"], Json::array({"a.bin"}));
  EXPECT_EQ(content_of("a.bin"), "first piece;second piece|");
  EXPECT_FALSE(fs::exists(inbox() / "a.bin"));
  // The vault file holds what memory does.
  std::vector<std::string> on_disk;
  for (const auto& doc : vault_on_disk().documents) on_disk.push_back(doc.title);
  EXPECT_EQ(on_disk, (std::vector<std::string>{"b.bin", "a.bin"}));
}

// Changed while the vault was being saved, which already holds its document: the source stays,
// named, and the next run imports the whole file.
TEST_F(ChangedSourceTest, ASourceChangedDuringTheSaveStaysAndIsNamed) {
  unlock();
  put("a.bin", "first piece;");
  // A large note makes the save long enough to be inside it when the copy goes on.
  put("big.txt", std::string(std::size_t{16} << 20, 'x'));
  // The save starts its new vault file in the vault's folder: unnamed (the folder itself is
  // opened) or, where the file system has no unnamed files, under a temporary name. Nothing
  // else of the run opens that folder once the attachments' folder (whose creation flushes it)
  // is there.
  fs::create_directories(data_dir() / "vault" / "attachments");
  append_at_first(data_dir() / "vault", IN_OPEN | IN_CREATE | IN_ONLYDIR,
                  [](std::string_view name) { return name.empty() || name.starts_with(".vault.enc."); },
                  inbox() / "a.bin", "second piece");
  Json result = run_while_copying();
  EXPECT_EQ(result["imported_files"], Json::array({"a.bin", "big.txt"}));
  EXPECT_EQ(result["errors"],
            Json::array({"Imported a.bin but failed to delete: it changed after it was read"}));
  EXPECT_EQ(read_text(inbox() / "a.bin"), "first piece;second piece");
  EXPECT_FALSE(fs::exists(inbox() / "big.txt"));

  result = run();
  EXPECT_EQ(result["imported_files"], Json::array({"a.bin"}));
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_EQ(content_of("a.bin"), "first piece;|first piece;second piece|");
  EXPECT_FALSE(fs::exists(inbox() / "a.bin"));
}

TEST(InboxErrors, InboxThatCannotBeCreatedIsTheOnlyErrorAnswer) {
  testing_support::TempDir base;
  write_text(base / "file", "a file where a folder belongs");
  app::AppState state(storage::Storage(base / "file" / "data"));
  app::Dispatcher dispatcher(state);
  app::register_commands(dispatcher);
  auto key = crypto::DerivedKey::from_bytes(vault_testing::kKey12345);
  state.lock_key().value().emplace(std::move(key));
  state.lock_vault().value() = models::Vault::new_vault();
  auto reply = testing_support::call(dispatcher, "process_inbox");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.payload, "IO error: Not a directory");
}

}  // namespace
