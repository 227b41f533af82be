#pragma once
// The end of the run, the same whichever way it comes: the window closed, Quit, a relaunch,
// SIGTERM (a shutdown, a log-out), SIGHUP (the terminal or the session went away), SIGINT, or
// the end of the display. A change that no save has reached yet is saved once more (a failure
// says so on standard error), the key is wiped, and the process leaves without tearing down
// the state, the serial worker or the task threads, which may still be at work. The
// synchronous commands already queued (a save the page asked for behind a long import) are
// let finish first, as they would have before a window close that waited for them, for a
// bounded time: a task (the network, a dialog) does not hold up the end.
#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"

namespace shell {

// How long the end waits for the synchronous commands queued before it: long enough for the
// import of a few large files, well within the time a shutdown gives a program before it is
// killed, and short enough that a start made meanwhile, which waits a bounded time for this
// copy's lock (kLockWait), still finds the folder free once the last save is done.
inline constexpr std::chrono::seconds kQueuedCommandsWait{10};

// Lets every synchronous command dispatched so far run and answer, for at most `limit`.
// False when the limit cut the wait (a line on stderr says so); the commands then still
// running are left to the end.
bool finish_queued_commands(app::Dispatcher& dispatcher, std::chrono::milliseconds limit);

// Whether the end of the run has begun: work that waits for the main thread (which the end
// holds until the process leaves) gives up instead.
bool run_is_ending() noexcept;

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
