// The four file-dialog commands, called by name as the page does, over a scripted dialog.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "shell_fakes.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using shell::DialogKind;
using testing_support::TempDir;

class Pickers : public testing_support::CommandFixture {
 protected:
  // The commands work on this very object, so an outcome set later in a test is what they answer
  // with.
  Pickers() { shell::register_picker_commands(dispatcher_, dialogs_); }
  testing_support::FakeDialogs dialogs_;
};

TEST_F(Pickers, AskForTheDialogOfTheirKind) {
  struct Case {
    const char* command;
    const char* args;
    DialogKind kind;
    const char* title;
    // No preset and an empty one differ: the open dialogs carry none, while a default name of ""
    // arrives as "".
    std::optional<std::string> preset;
  };
  const Case cases[] = {
      {"pick_file", "{}", DialogKind::OpenFile, "Select a file to add", std::nullopt},
      {"pick_files", "{}", DialogKind::OpenFiles, "Select files to add", std::nullopt},
      {"pick_folder", "{}", DialogKind::SelectFolder, "Select a folder to add", std::nullopt},
      {"pick_save_path", R"({"defaultName":"tax 2024.pdf"})", DialogKind::Save, "Export file",
       "tax 2024.pdf"},
      {"pick_save_path", R"({"defaultName":""})", DialogKind::Save, "Export file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Cleared for each case, so that the size check below counts this command's dialog alone.
    dialogs_.requests.clear();
    ok(c.command, c.args);
    ASSERT_EQ(dialogs_.requests.size(), 1u);
    EXPECT_EQ(dialogs_.requests[0].kind, c.kind);
    EXPECT_EQ(dialogs_.requests[0].title, c.title);
    EXPECT_EQ(dialogs_.requests[0].preset_name, c.preset);
  }
}

TEST_F(Pickers, AnswerPathsAsTextOrTheCancelValue) {
  // The dialog gives two paths, and the commands for a single path answer with the first. The
  // second holds the byte 0xFF, which is not valid UTF-8.
  dialogs_.outcome = std::vector<std::string>{"/home/u/a.txt", "/home/u/b\xff.txt"};
  EXPECT_EQ(ok("pick_file"), "\"/home/u/a.txt\"");
  EXPECT_EQ(ok("pick_folder"), "\"/home/u/a.txt\"");
  EXPECT_EQ(ok("pick_save_path", R"({"defaultName":"x"})"), "\"/home/u/a.txt\"");
  // Dialog order kept; an invalid byte becomes U+FFFD.
  EXPECT_EQ(ok("pick_files"), "[\"/home/u/a.txt\",\"/home/u/b\xEF\xBF\xBD.txt\"]");

  // With no outcome the single-path commands answer null, but pick_files answers an empty list.
  dialogs_.outcome.reset();  // cancelled
  EXPECT_EQ(ok("pick_file"), "null");
  EXPECT_EQ(ok("pick_folder"), "null");
  EXPECT_EQ(ok("pick_save_path", R"({"defaultName":"x"})"), "null");
  EXPECT_EQ(ok("pick_files"), "[]");
}

TEST_F(Pickers, ABadDefaultNameShowsNoDialog) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"{}",
       "invalid args `defaultName` for command `pick_save_path`: command pick_save_path missing "
       "required key defaultName"},
      {R"({"defaultName":null})",
       "invalid args `defaultName` for command `pick_save_path`: invalid type: null, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("pick_save_path", c.args), c.error);
  }
  // Nothing clears the requests between the cases, so this one check covers both: the argument is
  // refused before a dialog is asked for.
  EXPECT_TRUE(dialogs_.requests.empty());
}

TEST_F(Pickers, ExtraArgumentsAreIgnored) {
  dialogs_.outcome = std::vector<std::string>{"/x"};
  EXPECT_EQ(ok("pick_file", R"({"state":1,"title":"other"})"), "\"/x\"");
  // The page's "title" does not replace the command's own.
  EXPECT_EQ(dialogs_.requests.at(0).title, "Select a file to add");
}

// Every dialog opens in the person's Documents folder, else in their home folder; never in
// the folder the process happened to be started from.
TEST(DialogStartFolder, IsDocumentsWhenItIsAFolderElseHome) {
  TempDir home;
  fs::create_directory(home / "Documents");
  testing_support::write_text(home / "a file", "x");
  struct Case {
    const char* what;
    std::optional<fs::path> documents;
    fs::path expected;
  };
  const Case cases[] = {
      {"Documents is a folder", home / "Documents", home / "Documents"},
      {"Documents is not set", std::nullopt, home.path()},
      {"Documents is missing", home / "Papers", home.path()},
      {"Documents is a file", home / "a file", home.path()},
      {"Documents is relative", fs::path("Documents"), home.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A relative path would depend on the working directory, so it falls back to home just as a
    // missing folder or a plain file does.
    EXPECT_EQ(shell::choose_start_folder(c.documents, home.path()), c.expected);
  }
}

// The session's own Documents folder, as the desktop names it in user-dirs.dirs, is looked up
// for each dialog: removed while the application runs, the dialogs open in the home folder.
TEST_F(Pickers, EveryDialogStartsInTheSessionsDocumentsFolder) {
  TempDir config;
  TempDir documents;
  testing_support::write_text(config / "user-dirs.dirs",
                              "XDG_DOCUMENTS_DIR=\"" + documents.path().string() + "\"\n");
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // Returns a copy of the requests, one for each of the four commands, so the next call may clear
  // the list.
  const auto ask_all = [this] {
    dialogs_.requests.clear();
    ok("pick_file");
    ok("pick_files");
    ok("pick_folder");
    ok("pick_save_path", R"({"defaultName":"tax 2024.pdf"})");
    return dialogs_.requests;
  };
  // GLib caches the special folders, so the new XDG_CONFIG_HOME shows only after a reload.
  g_reload_user_special_dirs_cache();
  for (const auto& request : ask_all()) EXPECT_EQ(request.start_folder, documents.path());
  // user-dirs.dirs still names the folder afterwards, so the fall back to home has to come from
  // noticing that it is gone.
  fs::remove(documents.path());
  g_reload_user_special_dirs_cache();
  for (const auto& request : ask_all()) EXPECT_EQ(request.start_folder, fs::path(g_get_home_dir()));
  ::unsetenv("XDG_CONFIG_HOME");
  // Reloaded once more so that later tests in this process don't see the temporary folder.
  g_reload_user_special_dirs_cache();
}

// Dialogs that stay open until the test closes them, as a person leaves them open.
class HeldDialogs : public shell::DialogFacility {
 public:
  // Counts itself as open, wakes wait_open, then blocks until close_all. The wait releases the
  // mutex, so further dialogs can open meanwhile. The answer is that of a cancelled dialog.
  std::optional<std::vector<std::string>> ask(const shell::DialogRequest&) override {
    std::unique_lock lock(mutex_);
    ++open_;
    changed_.notify_all();
    // The time limit lets a failing run end instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return closed_; });
    return std::nullopt;
  }
  // False means that fewer than n dialogs had opened within 20 seconds.
  bool wait_open(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_ >= n; });
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    // Stays set, so a dialog that is asked for only after this returns at once.
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Never counted down: it is the number of dialogs opened so far, not of those still showing.
  int open_ = 0;
  bool closed_ = false;
};

// However many dialogs the person leaves open, the page's other tasks are still answered
// meanwhile (a sync, the bank's claim, one more dialog): a dialog holds only its own thread.
TEST(PickersLeftOpen, HoldUpNoOtherTask) {
  TempDir base;
  app::AppState state(storage::Storage(base.path() / "data"));
  app::Dispatcher dispatcher(state);
  app::register_commands(dispatcher);
  HeldDialogs dialogs;
  shell::register_picker_commands(dispatcher, dialogs);

  // Two more than the default task threads: if dialogs ran on those, four threads would show four
  // of six dialogs and wait_open would time out.
  const int open = static_cast<int>(app::Dispatcher::kDefaultTaskThreads) + 2;
  // Declared after the dispatcher and the dialogs, so these futures are destroyed first, and each
  // waits for its call to finish before the objects it uses go away.
  std::vector<std::future<app::Reply>> pickers;
  for (int i = 0; i < open; ++i) {
    // Each call blocks until its reply, so each needs a thread of its own.
    pickers.push_back(std::async(std::launch::async, [&dispatcher] {
      return testing_support::call(dispatcher, "pick_save_path", R"({"defaultName":"a.pdf"})");
    }));
  }
  const bool all_open = dialogs.wait_open(open);
  // Not an ASSERT: the test has to go on and close the dialogs.
  EXPECT_TRUE(all_open) << "a dialog waited for another to close";
  // The access URL is not a URL, so the task is expected to end quickly with an error; what counts
  // is that it is answered at all.
  auto fetch = std::async(std::launch::async, [&dispatcher] {
    return testing_support::call(dispatcher, "simplefin_fetch_accounts",
                                 R"({"accessUrl":"not a url"})");
  });
  const bool answered = fetch.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Closed before the ASSERT, because leaving the test waits for the picker threads, which would
  // otherwise sit out their 20 seconds.
  dialogs.close_all();
  ASSERT_TRUE(answered) << "a task waited for the dialogs to close";
  auto reply = fetch.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.envelope().find("Invalid access URL") != std::string::npos) << reply.envelope();
  // Each held dialog ends as cancelled, which pick_save_path answers with null.
  for (auto& picker : pickers) EXPECT_EQ(picker.get().envelope(), R"({"ok":true,"value":null})");
}

}  // namespace
