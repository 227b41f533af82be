// A second start of a data folder: it asks the running copy of the same folder in the same
// session to come to the front, or it is told that the folder is in use; copies of other
// folders and other sessions never meet.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "shell/running_copy.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using shell::SecondStart;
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

  // Answers requests on the running copy's listener until stopped, counting presentations.
  void answer(shell::RunningCopy& copy) {
    ASSERT_TRUE(copy.listener);
    answering_ = std::thread([this, fd = copy.listener->fd(), listener = &*copy.listener] {
      while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) listener->answer_one([this] { ++presented_; });
      }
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
  EXPECT_EQ(second.error(), SecondStart::Presented);
  EXPECT_EQ(presented_, 1);
  // The same folder by another path (a link to it) is the same folder.
  fs::create_directory_symlink(data_.path(), runtime_ / "linked");
  auto linked = shell::take_data_folder(runtime_ / "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), SecondStart::Presented);
  EXPECT_EQ(presented_, 2);
}

TEST_F(Session, AFolderInUseThatCannotBeReachedIsReported) {
  auto running = shell::take_data_folder(data_.path());
  ASSERT_TRUE(running);
  answer(*running);
  // Another display is another desktop session; without a runtime folder nothing is reached.
  ::setenv("DISPLAY", ":42", 1);
  auto other_session = shell::take_data_folder(data_.path());
  ASSERT_FALSE(other_session);
  EXPECT_EQ(other_session.error(), SecondStart::InUse);
  ::setenv("DISPLAY", ":41", 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto no_session = shell::take_data_folder(data_.path());
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error(), SecondStart::InUse);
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
  EXPECT_FALSE(shell::ask_to_present(*path, std::chrono::milliseconds(200)));
  auto running = shell::take_data_folder(data_.path());
  ASSERT_TRUE(running);
  answer(*running);
  EXPECT_TRUE(shell::ask_to_present(*path, std::chrono::milliseconds(2000)));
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

}  // namespace
