#pragma once
// The end of the run, the same whichever way it comes: the window closed, Quit, a relaunch,
// SIGTERM (a shutdown, a log-out), SIGHUP (the terminal or the session went away), SIGINT, or
// the end of the display. A change that no save has reached yet is saved once more (a failure
// says so on standard error), the key is wiped, and the process leaves without tearing down
// the state, the serial worker or the task threads, which may still be at work: a command
// still running or queued does not hold up the end.
#include <atomic>
#include <functional>
#include <vector>

#include "app/app_state.hpp"

namespace shell {

class EndOfRun {
 public:
  explicit EndOfRun(app::AppState& state) : state_(state) {}
  EndOfRun(const EndOfRun&) = delete;
  EndOfRun& operator=(const EndOfRun&) = delete;

  // Steps before the last save, in the order added (closing the hand-off socket, so that a
  // start made meanwhile waits for this copy's lock instead of asking a copy that no longer
  // answers), and after it (removing what the run put elsewhere). Added before the run can end.
  void before_save(std::function<void()> step) { before_.push_back(std::move(step)); }
  void after_save(std::function<void()> step) { after_.push_back(std::move(step)); }

  // Ends the run, once: a second way the end comes meanwhile (a signal during the last save)
  // waits for the first to end the process.
  [[noreturn]] void now() noexcept;

  // SIGTERM, SIGHUP and SIGINT end the run this way, from the default main context's loop.
  void on_signals();

 private:
  app::AppState& state_;
  std::vector<std::function<void()>> before_;
  std::vector<std::function<void()>> after_;
  std::atomic<bool> begun_{false};
};

}  // namespace shell
