#pragma once
// Guards against a test that hangs (a read that waits for a writer, a call that never
// answers): a watcher thread ends the whole test program with a failure line that names the
// step once it has run past the limit. The limit is far above what the step takes on a loaded
// machine; it only turns a hang into a failure, and measures nothing. The line goes to the
// standard error the watch was made with, also while a step captures it.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

// Watches one step at a time, from begin() to end().
class HangWatch {
 public:
  explicit HangWatch(std::chrono::seconds limit)
      : limit_(limit), err_(::dup(STDERR_FILENO)), thread_([this] { watch(); }) {}
  ~HangWatch() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (err_ >= 0) ::close(err_);
  }
  HangWatch(const HangWatch&) = delete;
  HangWatch& operator=(const HangWatch&) = delete;

  void begin(std::string step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
    started_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  void end() {
    std::lock_guard lock(mutex_);
    running_ = false;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!finished_) {
      wake_.wait_for(lock, std::chrono::milliseconds(250));
      if (running_ && std::chrono::steady_clock::now() - started_ > limit_) {
        const std::string line = "[  FAILED  ] " + step_ + " did not end within " +
                                 std::to_string(limit_.count()) + " s\n";
        (void)!::write(err_ >= 0 ? err_ : STDERR_FILENO, line.data(), line.size());
        std::_Exit(1);
      }
    }
  }

  const std::chrono::seconds limit_;
  const int err_;  // the standard error of the watch's making
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string step_;
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
  bool finished_ = false;
  std::thread thread_;  // last: it starts once the members it reads are made
};

// One step watched for as long as the guard lives.
class HangGuard {
 public:
  explicit HangGuard(std::string step, std::chrono::seconds limit = std::chrono::seconds(60))
      : watch_(limit) {
    watch_.begin(std::move(step));
  }

 private:
  HangWatch watch_;
};

}  // namespace testing_support
