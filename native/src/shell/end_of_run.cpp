#include "shell/end_of_run.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "app/vault_common.hpp"

namespace shell {

void EndOfRun::now() noexcept {
  if (begun_.exchange(true)) {
    for (;;) ::pause();  // the first end runs on another thread and ends the process
  }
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
