#include "shell/gtk/main_loop_probe.hpp"

#ifdef COFFERNOOK_WEBDRIVER
#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#endif

namespace shell::gtk {

#ifdef COFFERNOOK_WEBDRIVER
namespace {

// Short enough to see a stall of a few milliseconds, long enough to cost next to nothing.
constexpr guint kTickMs = 2;
constexpr gint64 kReportedGapUs = 5'000;

struct Stall {
  gint64 end_real_us;
  gint64 gap_us;
};

// The tick only records; a thread of its own writes, because a write can itself wait (dirty
// page throttling while a command writes a large file) and the probe must not stall the loop
// it measures.
struct Probe {
  std::FILE* out = nullptr;
  gint64 last_tick_us = 0;
  std::mutex mutex;
  std::condition_variable recorded;
  std::vector<Stall> pending;

  void write_forever() {
    std::vector<Stall> batch;
    while (true) {
      {
        std::unique_lock lock(mutex);
        recorded.wait(lock, [this] { return !pending.empty(); });
        batch.swap(pending);
      }
      for (const auto& s : batch) {
        std::fprintf(out, "%.3f %.3f\n", static_cast<double>(s.end_real_us) / 1000.0,
                     static_cast<double>(s.gap_us) / 1000.0);
      }
      std::fflush(out);
      batch.clear();
    }
  }
};

gboolean tick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const gint64 now = g_get_monotonic_time();
  const gint64 gap = now - probe->last_tick_us;
  probe->last_tick_us = now;
  if (gap >= kReportedGapUs) {
    {
      std::lock_guard lock(probe->mutex);
      probe->pending.push_back({g_get_real_time(), gap});
    }
    probe->recorded.notify_one();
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
  auto* probe = new Probe;
  probe->out = out;
  probe->last_tick_us = g_get_monotonic_time();
  std::thread([probe] { probe->write_forever(); }).detach();
  // The default priority is that of input events: a gap is time in which a key press or a
  // click would have waited.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kTickMs, tick, probe, nullptr);
}
#else
void start_main_loop_probe_from_environment() {}
#endif

}  // namespace shell::gtk
