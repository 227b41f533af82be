// The running copy's hand-off socket is served on the main loop without ever holding it up: a
// program of the same user that connects and says nothing, or keeps connecting, costs the
// window no frame, and a second start is still answered at once.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <stdexcept>
#include <vector>

#include "shell/presence_service.hpp"
#include "shell/running_copy.hpp"
#include "test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::PresenceService;
using testing_support::TempDir;

// A peer that connects and sends nothing.
int silent_peer(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the running copy has closed this peer's connection.
bool dropped(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ =
        shell::PresenceListener::listen(dir_ / "copy.sock", shell::PresenceListener::Replace::Any);
    ASSERT_TRUE(listener_);
    context_ = g_main_context_new();
    service_.emplace(
        listener_->fd(), [this] { ++presented_; }, context_);
    // The window's frames: a tick every 5 ms, counted.
    tick_ = g_timeout_source_new(5);
    g_source_set_callback(
        tick_,
        [](gpointer ticks) -> gboolean {
          ++*static_cast<int*>(ticks);
          return G_SOURCE_CONTINUE;
        },
        &ticks_, nullptr);
    g_source_attach(tick_, context_);
  }

  void TearDown() override {
    service_.reset();
    g_source_destroy(tick_);
    g_source_unref(tick_);
    g_main_context_unref(context_);
    for (int fd : peers_) ::close(fd);
  }

  // Runs the main loop until `done` holds, one event at a time.
  template <typename Done>
  void run_until(Done done) {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }

  // Connects them one after the other, each once the copy has taken the one before (past the
  // limit, once it has dropped the oldest to make room).
  void connect_silent_peers(int count) {
    const std::size_t limit = PresenceService::kMaxConnections;
    for (int i = 0; i < count; ++i) {
      const int fd = silent_peer(dir_ / "copy.sock");
      ASSERT_GE(fd, 0);
      peers_.push_back(fd);
      const std::size_t n = peers_.size();
      if (n <= limit) {
        run_until([&] { return service_->open_connections() == n; });
      } else {
        run_until([&] { return dropped(peers_[n - limit - 1]); });
      }
    }
  }

  TempDir dir_;
  std::optional<shell::PresenceListener> listener_;
  GMainContext* context_ = nullptr;
  std::optional<PresenceService> service_;
  GSource* tick_ = nullptr;
  int ticks_ = 0;
  std::atomic<int> presented_{0};
  std::vector<int> peers_;
};

// Silent peers are each given their own time limit while the loop goes on: a second start that
// asks meanwhile is answered while every one of them is still connected, the frames keep coming
// while their limits run, and then each is dropped without having presented anything.
TEST_F(Service, SilentPeersHoldNothingUpAndAreDroppedAtTheirTimeLimit) {
  connect_silent_peers(5);
  auto asked = std::async(std::launch::async,
                          [this] { return shell::ask_to_present(dir_ / "copy.sock", 5000ms); });
  run_until([&] { return asked.wait_for(0s) == std::future_status::ready; });
  EXPECT_EQ(asked.get(), shell::Asked::Presented);
  EXPECT_EQ(presented_, 1);
  for (int fd : peers_) EXPECT_FALSE(dropped(fd)) << "a silent peer was dropped before the answer";
  EXPECT_EQ(service_->open_connections(), 5u);

  const int ticks_before = ticks_;
  run_until([&] { return service_->open_connections() == 0; });
  // A second's limit at a tick every 5 ms: the loop went round many times meanwhile.
  EXPECT_GT(ticks_ - ticks_before, 20);
  for (int fd : peers_) EXPECT_TRUE(dropped(fd));
  EXPECT_EQ(presented_, 1);
}

// A program that keeps connecting keeps at most the limit of connections open: the oldest
// make room, and a second start still gets through.
TEST_F(Service, AFloodOfPeersKeepsTheLimitAndAStartStillGetsThrough) {
  connect_silent_peers(static_cast<int>(PresenceService::kMaxConnections) + 8);
  EXPECT_EQ(service_->open_connections(), PresenceService::kMaxConnections);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(dropped(peers_[i])) << "the oldest, " << i;
  for (std::size_t i = 8; i < peers_.size(); ++i) EXPECT_FALSE(dropped(peers_[i])) << i;
  auto asked = std::async(std::launch::async,
                          [this] { return shell::ask_to_present(dir_ / "copy.sock", 5000ms); });
  run_until([&] { return asked.wait_for(0s) == std::future_status::ready; });
  EXPECT_EQ(asked.get(), shell::Asked::Presented);
}

// Anything but the request is dropped without a presentation; a request in several pieces is
// whole all the same.
TEST_F(Service, OnlyTheWholeRequestPresents) {
  struct Case {
    std::vector<std::string_view> pieces;
    bool presents;
  };
  const Case cases[] = {
      {{"present\n"}, true},      {{"pre", "sent\n"}, true},
      {{"present"}, false},  // then the peer hangs up
      {{"presents\n"}, false},    {{"hello\n"}, false},
      {{"present\nmore"}, false},
  };
  for (const auto& c : cases) {
    const int before = presented_;
    const int fd = silent_peer(dir_ / "copy.sock");
    ASSERT_GE(fd, 0);
    run_until([&] { return service_->open_connections() == 1; });
    for (auto piece : c.pieces) {
      ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(piece.size()));
      for (int i = 0; i < 3; ++i) g_main_context_iteration(context_, FALSE);
    }
    ::shutdown(fd, SHUT_WR);
    run_until([&] { return service_->open_connections() == 0; });
    EXPECT_EQ(presented_ - before, c.presents ? 1 : 0) << c.pieces.front();
    ::close(fd);
  }
}

// A presentation that fails (the window cannot be shown) throws into the main loop's
// callback, which C code called: the request is dropped unanswered, so that the start waits
// for the folder as for a copy that is quitting, and the copy goes on serving the next ones.
TEST_F(Service, APresentationThatFailsDropsTheRequestAndTheServiceGoesOn) {
  bool fails = true;
  service_.emplace(
      listener_->fd(),
      [&] {
        if (fails) throw std::runtime_error("no window to present");
        ++presented_;
      },
      context_);
  for (const auto expected : {shell::Asked::Unreachable, shell::Asked::Presented}) {
    auto asked = std::async(std::launch::async,
                            [this] { return shell::ask_to_present(dir_ / "copy.sock", 5000ms); });
    run_until([&] { return asked.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(asked.get(), expected);
    EXPECT_EQ(service_->open_connections(), 0u);
    fails = false;
  }
  EXPECT_EQ(presented_, 1);
}

// The sockets a process holds, as /proc names them ("socket:[1234]").
std::vector<std::string> sockets_of(pid_t pid) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:")) found.push_back(target);
  }
  return found;
}

// A program that the running copy starts while it serves its socket (a browser for a link, a
// relaunched copy) gets none of the socket's descriptors: one that kept the listening socket
// would hold back the connections waiting in it once the copy has closed it, and a start
// made at that moment would wait for an answer that never comes.
TEST_F(Service, AProgramStartedMeanwhileHoldsNoneOfItsSockets) {
  connect_silent_peers(1);
  pid_t child = 0;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  const auto held = sockets_of(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(held.empty()) << "the started program holds " << held.front();
}

}  // namespace
