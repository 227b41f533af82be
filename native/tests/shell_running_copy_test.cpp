// A second start of a data folder: it asks the running copy of the same folder in the same
// session to come to the front, or it is told that the folder is in use; copies of other
// folders and other sessions never meet.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "hang_guard.hpp"
#include "shell/presence_service.hpp"
#include "shell/running_copy.hpp"
#include "storage/file_io.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Kind = shell::NotTaken::Kind;
using namespace std::chrono_literals;
using testing_support::TempDir;

// A session of its own: a private runtime folder and a display name.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(runtime_ / "run");
    fs::permissions(runtime_ / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (runtime_ / "run").c_str(), 1);
    ::setenv("DISPLAY", ":41", 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }

  // Answers requests on the running copy's listener until stopped, counting presentations: the
  // running copy's service on a main loop of its own.
  void answer(shell::RunningCopy& copy) {
    ASSERT_TRUE(copy.listener);
    answering_ = std::thread([this, fd = copy.listener->fd()] {
      GMainContext* context = g_main_context_new();
      {
        shell::PresenceService service(
            fd, [this] { ++presented_; }, context);
        GSource* tick = g_timeout_source_new(10);  // wakes the loop to see stop_
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, context);
        while (!stop_) g_main_context_iteration(context, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
      }
      g_main_context_unref(context);
    });
  }

  void TearDown() override {
    stop_ = true;
    if (answering_.joinable()) answering_.join();
  }

  TempDir runtime_;
  TempDir data_;
  std::thread answering_;
  std::atomic<bool> stop_{false};
  std::atomic<int> presented_{0};
};

TEST_F(Session, ASecondStartOfTheFolderBringsTheRunningCopyToTheFront) {
  auto running = shell::take_data_folder(data_.path());
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->lock.held());
  answer(*running);

  auto second = shell::take_data_folder(data_.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, Kind::Presented);
  EXPECT_EQ(presented_, 1);
  // The same folder by another path (a link to it) is the same folder.
  fs::create_directory_symlink(data_.path(), runtime_ / "linked");
  auto linked = shell::take_data_folder(runtime_ / "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, Kind::Presented);
  EXPECT_EQ(presented_, 2);
}

TEST_F(Session, AFolderInUseThatCannotBeReachedIsReported) {
  auto running = shell::take_data_folder(data_.path());
  ASSERT_TRUE(running);
  answer(*running);
  // Another display is another desktop session; without a runtime folder nothing is reached.
  // Each waits for the lock (up to its bound) before it says so.
  ::setenv("DISPLAY", ":42", 1);
  auto other_session = shell::take_data_folder(data_.path(), 300ms);
  ASSERT_FALSE(other_session);
  EXPECT_EQ(other_session.error().kind, Kind::InUse);
  EXPECT_EQ(other_session.error().message, shell::folder_in_use_message(data_.path()));
  ::setenv("DISPLAY", ":41", 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto no_session = shell::take_data_folder(data_.path(), 300ms);
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error().kind, Kind::InUse);
  EXPECT_EQ(presented_, 0);
  EXPECT_EQ(shell::folder_in_use_message("/opt/app/data"),
            "Another CofferNook is using the data folder /opt/app/data; this copy stops without "
            "touching it");
}

TEST_F(Session, CopiesOfOtherFoldersRunSideBySide) {
  TempDir other;
  auto first = shell::take_data_folder(data_.path());
  auto second = shell::take_data_folder(other.path());
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->lock.held() && second->lock.held());
  ASSERT_TRUE(first->listener && second->listener);
  EXPECT_NE(*shell::presence_socket_path(data_.path()), *shell::presence_socket_path(other.path()));
}

// A holder killed outright leaves its socket file behind; the next holder replaces it, and a
// socket of no holder is never taken for a running copy.
TEST_F(Session, AKilledHoldersSocketIsReplaced) {
  const auto path = shell::presence_socket_path(data_.path());
  ASSERT_TRUE(path);
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path->c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // bound, never listening: what a killed holder leaves
  }
  EXPECT_EQ(shell::ask_to_present(*path, 200ms), shell::Asked::Unreachable);
  auto running = shell::take_data_folder(data_.path());
  ASSERT_TRUE(running);
  answer(*running);
  EXPECT_EQ(shell::ask_to_present(*path, 2000ms), shell::Asked::Presented);
  EXPECT_EQ(presented_, 1);
}

// A relaunch hands the folder on: with the lock and the listener given up, the next start
// takes the folder instead of calling the quitting copy to the front.
TEST_F(Session, AGivenUpFolderIsTakenByTheNextStart) {
  auto running = shell::take_data_folder(data_.path());
  ASSERT_TRUE(running);
  running->give_up();
  EXPECT_FALSE(fs::exists(*shell::presence_socket_path(data_.path())));
  auto next = shell::take_data_folder(data_.path());
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->lock.held());
}

// A copy that holds the lock without listening is starting, or has begun to quit and runs its
// last save: a second start waits for the lock and opens on the folder once it is free,
// instead of giving up after a second; it says the folder is in use only past its bound.
TEST_F(Session, AStartWaitsForAHolderThatDoesNotListen) {
  auto holder = storage::FolderLock::take(data_.path());
  ASSERT_TRUE(holder && holder->held());
  std::thread quitting([&] {
    std::this_thread::sleep_for(1500ms);  // the last save
    holder->release();
  });
  auto next = shell::take_data_folder(data_.path(), 30s);
  quitting.join();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->lock.held());
  EXPECT_TRUE(next->listener);

  next->listener.reset();  // it begins to quit: from now on it only holds the lock
  auto late = shell::take_data_folder(data_.path(), 200ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Kind::InUse);
}

// The quitting copy closes its socket while a start's request still waits in it unanswered:
// the start is told so at once and waits for the lock, instead of taking the closed socket
// for a copy that uses the folder.
TEST_F(Session, ARequestLeftInAClosedSocketWaitsForTheLock) {
  auto running = shell::take_data_folder(data_.path());
  ASSERT_TRUE(running && running->listener);
  std::thread quitting([&] {
    std::this_thread::sleep_for(300ms);   // the request is waiting in the socket by now
    running->listener.reset();            // the copy begins to quit
    std::this_thread::sleep_for(1200ms);  // its last save
    running->lock.release();
  });
  auto next = shell::take_data_folder(data_.path(), 30s);
  quitting.join();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->lock.held());
}

// Where the file system has no locks, a start first asks the socket: a copy that answers is
// brought to the front; a socket that someone listens at is never replaced, even when no
// answer comes, and only a stale one is.
TEST_F(Session, AStartWithoutTheLockPresentsACopyThatAnswersAndKeepsItsSocket) {
  const auto without_locks = [this](std::chrono::milliseconds wait = 0ms) {
    storage::fault::fail_nth(2, ENOLCK);  // the lock file's open, then its flock
    auto copy = shell::take_data_folder(data_.path(), wait);
    storage::fault::clear();
    return copy;
  };
  const auto path = *shell::presence_socket_path(data_.path());
  {
    auto first = without_locks();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->lock.held());
    ASSERT_TRUE(first->listener);
    answer(*first);
    auto second = without_locks();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, Kind::Presented);
    EXPECT_EQ(presented_, 1);
    stop_ = true;
    answering_.join();
    stop_ = false;
  }
  // A program listening at the socket that never answers.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto beside = without_locks();
  ASSERT_TRUE(beside);
  EXPECT_FALSE(beside->listener) << "a socket that someone listens at was replaced";
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ::close(silent);  // now stale: the next start without locks replaces it
  auto next = without_locks();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->listener);
}

// A copy that holds the folder but takes no connections (stopped in a terminal with Ctrl+Z,
// or stuck) has its socket's queue filled by the starts that asked it in vain. A start made
// then asks for as long as it waits for an answer: it is let in once the copy takes
// connections again, and says that the folder is in use if it never does, instead of waiting
// for ever to be let in.
TEST_F(Session, AStartAskingACopyWhoseQueueIsFullWaitsOnlyAsLongAsForAnAnswer) {
  auto holder = storage::FolderLock::take(data_.path());
  ASSERT_TRUE(holder && holder->held());
  const auto path = *shell::presence_socket_path(data_.path());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  for (const bool comes_back : {false, true}) {
    SCOPED_TRACE(comes_back ? "the copy takes connections again" : "the copy stays stuck");
    const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stuck, 0), 0);
    std::vector<int> waiting;
    for (;;) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ASSERT_EQ(errno, EAGAIN);
        ::close(fd);
        break;
      }
      waiting.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread copy;
    if (comes_back) {
      copy = std::thread([&] {
        std::this_thread::sleep_for(300ms);
        GMainContext* context = g_main_context_new();
        {
          shell::PresenceService service(
              stuck, [this] { ++presented_; }, context);
          while (!done) {
            g_main_context_iteration(context, FALSE);
            std::this_thread::sleep_for(1ms);
          }
        }
        g_main_context_unref(context);
      });
    }
    {
      testing_support::HangGuard guard("a start asking a copy whose queue is full");
      if (comes_back) {
        EXPECT_EQ(shell::ask_to_present(path, 5000ms), shell::Asked::Presented);
        EXPECT_EQ(presented_, 1);
      } else {
        EXPECT_EQ(shell::ask_to_present(path, 200ms), shell::Asked::Silent);
        auto start = shell::take_data_folder(data_.path(), 200ms);
        ASSERT_FALSE(start);
        EXPECT_EQ(start.error().kind, Kind::InUse);
        EXPECT_EQ(start.error().message, shell::folder_in_use_message(data_.path()));
      }
    }
    done = true;
    if (copy.joinable()) copy.join();
    for (int fd : waiting) ::close(fd);
    ::close(stuck);
    ::unlink(path.c_str());
  }
}

// A lock that cannot be taken is the start-up failure, whose line names what failed on which
// path with every control character of it escaped (a folder name can hold a line break).
TEST_F(Session, ALockThatCannotBeTakenStopsTheStartWithItsReasonEscaped) {
  const fs::path data = data_ / "da\nta";
  fs::create_directories(data / storage::kLockFileName);  // a folder at the lock file's name
  auto start = shell::take_data_folder(data, 200ms);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().kind, Kind::Failed);
  EXPECT_EQ(start.error().message, "The data folder cannot be locked: " + data_.path().string() +
                                       "/da\\x0ata/.lock is not a regular file; this copy stops "
                                       "without touching it");
}

}  // namespace
