#include "shell/gtk/main_loop_probe.hpp"

#ifdef COFFERNOOK_WEBDRIVER
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace shell::gtk {

#ifdef COFFERNOOK_WEBDRIVER
namespace {

// Short enough to see a stall of a few milliseconds, long enough to cost next to nothing.
constexpr guint kTickMs = 2;
constexpr gint64 kReportedGapUs = 5'000;

struct Probe {
  std::FILE* out = nullptr;
  gint64 last_tick_us = 0;
};

gboolean tick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const gint64 now = g_get_monotonic_time();
  const gint64 gap = now - probe->last_tick_us;
  probe->last_tick_us = now;
  if (gap >= kReportedGapUs) {
    std::fprintf(probe->out, "%.3f %.3f\n", static_cast<double>(g_get_real_time()) / 1000.0,
                 static_cast<double>(gap) / 1000.0);
    std::fflush(probe->out);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_main_loop_probe_from_environment() {
  const char* file = std::getenv("COFFERNOOK_MAIN_LOOP_PROBE");
  if (file == nullptr || *file == '\0') return;
  std::FILE* out = std::fopen(file, "a");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot open COFFERNOOK_MAIN_LOOP_PROBE %s\n", file);
    return;
  }
  // Lives as long as the process, like the loop it watches.
  auto* probe = new Probe{out, g_get_monotonic_time()};
  // The default priority is that of input events: a gap is time in which a key press or a
  // click would have waited.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kTickMs, tick, probe, nullptr);
}
#else
void start_main_loop_probe_from_environment() {}
#endif

}  // namespace shell::gtk
