#pragma once
// A small pool of worker threads: the task commands' pool, and with one thread the serial
// worker of the synchronous commands (one thread takes jobs in the order they were posted).
// Jobs must not throw; the dispatcher wraps every job so that it always answers.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

class TaskPool {
 public:
  // `name` names the threads (at most 15 bytes on Linux).
  TaskPool(std::size_t threads, const char* name);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Runs the jobs already queued, then joins the workers.
  ~TaskPool();

  void post(std::function<void()> job);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace app
