/*
 * Holds the launch details and hand-over callbacks in globals under one mutex, and starts a new
 * process from them with posix_spawn. start_recorded_launch copies that state, then either appends
 * it to a record file or runs give_up, spawn and, if that failed, take_back. A launch has to be
 * recorded beforehand, or the start fails before any callback runs.
 */
#include "shell/relaunch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>

#include "support/json.hpp"

extern char** environ;

namespace shell {

namespace {

// Guards the four globals below; held only while they are copied or replaced.
std::mutex g_mutex;
std::optional<Launch> g_launch;
std::optional<std::filesystem::path> g_record_file;
std::function<void()> g_give_up;
std::function<void()> g_take_back;

std::string failed(std::string_view why) { return "Failed to relaunch: " + std::string(why); }

std::expected<void, std::string> record(const Launch& launch, const std::filesystem::path& file) {
  support::JsonWriter w;
  w.begin_object();
  w.key("executable");
  w.string(launch.executable.string());
  w.key("args");
  w.string_list(launch.args);
  w.end_object();
  std::string line = w.take() + "\n";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failed(std::strerror(errno)));
  // A short write counts as a failure, just as -1 does.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok) return std::unexpected(failed("the record could not be written"));
  return {};
}

std::expected<void, std::string> spawn(const Launch& launch) {
  std::vector<std::string> args = launch.args;
  // Must come before the pointers are collected, because growing `args` could move its strings.
  // With no arguments recorded, argv becomes the executable path and the closing null.
  if (args.empty()) args.push_back(launch.executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Nothing of this instance (the web view's sockets, open files) reaches the next one.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // This process ignores SIGPIPE; the new one starts with the default and sets its own.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A spawned process inherits the caller's signal mask; the empty set keeps signals blocked on
  // this thread from staying blocked there.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags both signal sets above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, launch.executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so `rc` is read here and not errno.
  if (rc != 0) return std::unexpected(failed(std::strerror(rc)));
  return {};
}

}  // namespace

void record_launch(Launch launch) {
  std::lock_guard lock(g_mutex);
  g_launch = std::move(launch);
}

std::optional<Launch> recorded_launch() {
  std::lock_guard lock(g_mutex);
  return g_launch;
}

std::expected<void, std::string> start_recorded_launch() {
  std::optional<Launch> launch;
  std::optional<std::filesystem::path> record_file;
  std::function<void()> give_up;
  std::function<void()> take_back;
  {
    // Copied out so that the callbacks run unlocked: one that called set_relaunch_hand_over would
    // otherwise deadlock on this mutex.
    std::lock_guard lock(g_mutex);
    launch = g_launch;
    record_file = g_record_file;
    give_up = g_give_up;
    take_back = g_take_back;
  }
  if (!launch) return std::unexpected(failed("the executable cannot be found"));
  // Returns before give_up, so this instance keeps what it would have handed on.
  if (record_file) return record(*launch, *record_file);
  if (give_up) give_up();
  auto started = spawn(*launch);
  if (!started && take_back) take_back();
  return started;
}

void set_relaunch_hand_over(std::function<void()> give_up, std::function<void()> take_back) {
  // Both are replaced under one lock, so a start never pairs a new give_up with an old take_back.
  std::lock_guard lock(g_mutex);
  g_give_up = std::move(give_up);
  g_take_back = std::move(take_back);
}

namespace testing {
void record_launches_to(std::filesystem::path file) {
  std::lock_guard lock(g_mutex);
  g_record_file = std::move(file);
}
}  // namespace testing

}  // namespace shell
