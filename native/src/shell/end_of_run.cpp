#include "shell/end_of_run.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "app/vault_common.hpp"
#include "support/diagnostics.hpp"

namespace shell {

namespace {
std::atomic<bool> ending{false};
}  // namespace

bool run_is_ending() noexcept { return ending.load(); }

bool finish_queued_commands(app::Dispatcher& dispatcher, std::chrono::milliseconds limit) {
  auto finished = std::make_shared<std::promise<void>>();
  auto future = finished->get_future();
  dispatcher.drain([finished](app::AppState&) { finished->set_value(); });
  if (future.wait_for(limit) == std::future_status::ready) return true;
  support::diagnostic_line("[STORE] A command was still at work after " +
                           std::to_string(limit.count() / 1000) +
                           " s when the run ended; it was left unfinished");
  return false;
}

void EndOfRun::now() noexcept {
  if (begun_.exchange(true)) {
    for (;;) ::pause();  // the first end runs on another thread and ends the process
  }
  ending.store(true);
  try {
    for (const auto& step : before_) step();
    app::save_before_exit(state_);
    for (const auto& step : after_) step();
    auto key = state_.lock_key();
    key.value().reset();
  } catch (...) {
    // Nothing is left to answer; the process ends all the same.
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

void EndOfRun::on_signals() {
  // GLib turns each signal into an event of the main loop, where the end runs as a window
  // close's does; a second signal while it runs is caught and changes nothing.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(
        signal, [](gpointer self) -> gboolean { static_cast<EndOfRun*>(self)->now(); }, this);
  }
}

}  // namespace shell
