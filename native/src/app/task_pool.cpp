#include "app/task_pool.hpp"

#include <pthread.h>

#include <system_error>

namespace app {

TaskPool::TaskPool(std::size_t threads, const char* name, PoolGrowth growth)
    : name_(name), growth_(growth) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this] { work(); });
    pthread_setname_np(workers_.back().native_handle(), name);
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
  std::unique_lock lock(mutex_);
  added_ended_.wait(lock, [this] { return added_ == 0; });
}

void TaskPool::post(std::function<void()> job) {
  bool add = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Each waiting worker takes one of the queued jobs; a job beyond them gets a thread.
    if (growth_ == PoolGrowth::PerWaitingJob && jobs_.size() > idle_) {
      add = true;
      ++added_;
    }
  }
  if (!add) {
    ready_.notify_one();
    return;
  }
  try {
    std::thread added([this] { work_until_empty(); });
    pthread_setname_np(added.native_handle(), name_);
    added.detach();
  } catch (const std::system_error&) {
    // No thread to be had: the job stays queued for the next worker that comes free.
    std::lock_guard lock(mutex_);
    --added_;
    added_ended_.notify_all();
  }
}

std::function<void()> TaskPool::next_job(std::unique_lock<std::mutex>& lock, bool wait) {
  if (wait) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
  }
  if (jobs_.empty()) return {};
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void TaskPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      job = next_job(lock, true);
    }
    if (!job) return;
    job();
  }
}

void TaskPool::work_until_empty() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      job = next_job(lock, false);
      if (!job) {
        // The pool may be destroyed as soon as the lock is let go: nothing of it is touched
        // after that.
        --added_;
        added_ended_.notify_all();
        return;
      }
    }
    job();
  }
}

}  // namespace app
