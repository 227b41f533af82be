// The end of the run in a real process: ended by SIGTERM (a shutdown, a log-out), SIGHUP (the
// session went away) or SIGINT, the application takes the window close's way out. A change
// whose own save had failed (a full disk) is saved once more and reaches the disk, or, when
// that save fails too, the end says so on standard error; the process ends normally either way.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/end_of_run.hpp"
#include "storage/file_io.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr const char* kPin = R"({"pin":"13579"})";
constexpr const char* kLostLine = "[STORE] The latest changes could not be saved (";

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The child: a vault with one note, renamed while the disk was full (the rename's save failed,
// so it exists only in memory), then the end of the run hooked to the signals as the
// application hooks it, and the main loop. Tells `ready` once it waits there.
[[noreturn]] void run_child(const fs::path& data, bool last_save_fails, int ready, int err) {
  ::dup2(err, STDERR_FILENO);
  auto* state = new app::AppState(storage::Storage(data));
  auto* dispatcher = new app::Dispatcher(*state);
  app::register_commands(*dispatcher);
  const auto call = [&](std::string_view name, const std::string& args) {
    return testing_support::call(*dispatcher, name, args);
  };
  if (!call("setup_pin", kPin).ok) ::_exit(10);
  auto note = call("create_text_note", R"({"title":"kept","content":"x","tags":[]})");
  if (!note.ok) ::_exit(11);
  const std::string id = nlohmann::json::parse(note.payload).at("id");
  storage::fault::fail_nth(1, ENOSPC);
  if (call("update_document_title", R"({"id":")" + id + R"(","title":"renamed"})").ok) {
    ::_exit(12);
  }
  if (last_save_fails) {
    storage::fault::fail_nth(1, ENOSPC);
  } else {
    storage::fault::clear();  // the disk has room again
  }
  auto* end = new shell::EndOfRun(*state);
  end->on_signals();
  (void)!::write(ready, "y", 1);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  ::_exit(13);  // the loop only ends with the process
}

TEST(EndOfRun, ASignalSavesTheChangeWhoseSaveHadFailedOrSaysItIsLost) {
  struct Case {
    int signal;
    bool last_save_fails;
  };
  const Case cases[] = {
      {SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}, {SIGTERM, true}, {SIGHUP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) +
                 (c.last_save_fails ? ", the last save fails" : ", the last save succeeds"));
    TempDir base;
    const fs::path data = base / "data";
    int ready[2];
    int err[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(err[0]);
      run_child(data, c.last_save_fails, ready[1], err[1]);
    }
    ::close(ready[1]);
    ::close(err[1]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1) << "the child never got to its main loop";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, c.signal), 0);
    const std::string stderr_text = read_all(err[0]);
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    app::AppState state{storage::Storage(data)};
    app::Dispatcher dispatcher(state);
    app::register_commands(dispatcher);
    ASSERT_EQ(testing_support::call(dispatcher, "verify_pin", kPin).payload, "true");
    const auto listed =
        nlohmann::json::parse(testing_support::call(dispatcher, "list_documents").payload);
    ASSERT_EQ(listed.size(), 1u);
    if (c.last_save_fails) {
      EXPECT_EQ(listed[0].at("title"), "kept");
      EXPECT_NE(stderr_text.find(std::string(kLostLine) +
                                 "IO error: No space left on device); they are lost\n"),
                std::string::npos)
          << stderr_text;
    } else {
      EXPECT_EQ(listed[0].at("title"), "renamed");
      EXPECT_EQ(stderr_text.find(kLostLine), std::string::npos) << stderr_text;
    }
  }
}

// The end lets the synchronous commands queued before it finish (the page's save behind a long
// import), and stops waiting after its limit when one of them does not.
TEST(EndOfRun, LetsTheQueuedCommandsFinishFirstForABoundedTime) {
  TempDir base;
  app::AppState state{storage::Storage(base / "data")};
  app::Dispatcher dispatcher(state);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> ran;
  dispatcher.bind<std::string>("get_document",
                               [&](std::string id, app::AppState&) -> app::CommandResult {
                                 if (id == "long") released.wait_for(std::chrono::seconds(20));
                                 std::lock_guard lock(mutex);
                                 ran.push_back(id);
                                 return app::Answer{app::RawJson{"null"}};
                               });
  for (const char* id : {"long", "after"}) {
    auto payload = app::payload_from_json_text(nlohmann::json{{"id", id}}.dump());
    ASSERT_TRUE(payload.has_value());
    ASSERT_TRUE(dispatcher.dispatch(
        app::Invocation{"get_document", std::move(*payload), app::Responder([](app::Reply) {})}));
  }

  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell::finish_queued_commands(dispatcher, std::chrono::milliseconds(50)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[STORE] A command was still at work after 0 s when the run ended; it was left "
            "unfinished\n");
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ran.empty());
  }

  std::thread opener([&release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  EXPECT_TRUE(shell::finish_queued_commands(dispatcher, std::chrono::seconds(20)));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"long", "after"}));
  }
  opener.join();
}

}  // namespace
