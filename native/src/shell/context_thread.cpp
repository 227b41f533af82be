/*
 * Runs a callable to its end on a fresh pthread and brings the result back through the caller's
 * stack. build_app_context wraps the factory in a lambda that fills either a context or a failure
 * text; run_on_context_thread joins before it returns, so both are read without a lock. A thread
 * that could not start is reported apart from a factory that failed.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace shell {

namespace {

struct ThreadJob {
  const std::function<void()>* job;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  (*job->job)();
  return nullptr;
}

std::string os_error_debug(int code) {
  return "Os { code: " + std::to_string(code) + ", message: \"" + std::strerror(code) + "\" }";
}

}  // namespace

std::expected<void, std::string> run_on_context_thread(const std::function<void()>& job) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(os_error_debug(rc));
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  ThreadJob data{&job};
  // The thread borrows `data` from this frame, so no return may come between a successful create
  // and the join.
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_main, &data);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_debug(rc));
  pthread_join(thread, nullptr);
  return {};
}

std::expected<AppContext, ContextFailure> build_app_context(
    const std::function<std::expected<AppContext, std::string>()>& make) {
  std::optional<AppContext> context;
  std::string failure;
  auto started = run_on_context_thread([&] {
    // Nothing may escape the thread: an exception here would end the process at once.
    try {
      auto made = make();
      if (made) {
        context.emplace(std::move(*made));
      } else {
        failure = made.error();
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
  });
  if (!started) {
    return std::unexpected(
        ContextFailure{"unable to create thread with 8MiB stack: " + started.error() + "\n"});
  }
  // Empty when `make` returned an error or threw; `failure` then holds the text of whichever
  // happened.
  if (!context) {
    return std::unexpected(
        ContextFailure{std::string("thread '") + kContextThreadName + "' failed: " + failure +
                       "\n" + "the generated application context failed during its creation\n"});
  }
  return std::move(*context);
}

}  // namespace shell
