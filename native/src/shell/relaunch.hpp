#pragma once
// How this process was started, recorded once at start-up (before an update can replace the
// executable, after which /proc/self/exe names a deleted file), and the start of a new
// instance with the same path and arguments.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct Launch {
  std::filesystem::path executable;  // absolute, links resolved
  std::vector<std::string> args;     // argv as given, argv[0] included
};

// Records how this run was started: its executable and arguments (start-up calls it once).
void record_launch(Launch launch);
std::optional<Launch> recorded_launch();

// Starts the recorded executable with the recorded arguments, detached, with no descriptor
// but the standard three inherited. Fails with "Failed to relaunch: ..." when nothing was
// recorded or the start fails.
std::expected<void, std::string> start_recorded_launch();

// What this instance hands to the new one: `give_up` runs right before the new instance is
// started (the data folder's lock is released there, so that the new one can take it while
// this one is still quitting), `take_back` when that start failed.
void set_relaunch_hand_over(std::function<void()> give_up, std::function<void()> take_back);

namespace testing {
// End-to-end builds only: instead of starting a process, append the executable and arguments as one
// JSON line
// {"executable":...,"args":[...]} to `file` (the test's process waits for its driver and
// cannot take a second instance).
void record_launches_to(std::filesystem::path file);
}  // namespace testing

}  // namespace shell
