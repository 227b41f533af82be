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

// How the pool meets a job that finds every worker busy.
enum class PoolGrowth {
  // It waits for a worker: the order of the jobs is the order they were posted in.
  Fixed,
  // A thread of its own takes it, and ends once no job is left: a job that waits (on a
  // dialog, on the network) never keeps the later ones waiting.
  PerWaitingJob,
};

class TaskPool {
 public:
  // `name` names the threads (at most 15 bytes on Linux).
  TaskPool(std::size_t threads, const char* name, PoolGrowth growth = PoolGrowth::Fixed);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Runs the jobs already queued, then joins the workers and waits for the added threads.
  ~TaskPool();

  void post(std::function<void()> job);

 private:
  void work();
  void work_until_empty();
  // Takes the next job; none when the queue is empty and the pool is stopping, or at once
  // with `wait` false.
  std::function<void()> next_job(std::unique_lock<std::mutex>& lock, bool wait);
  const char* name_;
  PoolGrowth growth_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable added_ended_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::size_t idle_ = 0;   // workers waiting for a job
  std::size_t added_ = 0;  // added threads still running
  std::vector<std::thread> workers_;
};

}  // namespace app
