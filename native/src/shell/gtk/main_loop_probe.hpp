#pragma once
// Benchmark and end-to-end builds only (COFFERNOOK_WEBDRIVER): a timer on the GTK main loop
// that measures how long the loop is kept from running. Every gap between two of its ticks of
// at least 5 ms is appended to a file as one line "<end> <gap>", the end in wall-clock
// milliseconds since the epoch and the gap in milliseconds, so that a benchmark can find the
// longest stall inside a span of time it measured itself.
namespace shell::gtk {

// Starts the probe when COFFERNOOK_MAIN_LOOP_PROBE names a file (created or appended to);
// otherwise, and in every other build, does nothing. Call on the main thread.
void start_main_loop_probe_from_environment();

}  // namespace shell::gtk
