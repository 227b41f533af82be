#pragma once
// Hooks for tests only; the product never sets them.
#include <filesystem>
#include <functional>

namespace storage::testing {

// Called by every two-pass read of an envelope file once its first pass has verified the tag,
// before the second pass reads anything (empty: nothing is called), so that tests can see
// which reads got that far and change the file between the passes. Process-wide; set it only
// while no file is being read.
void on_authenticated(std::function<void(const std::filesystem::path&)> hook);

}  // namespace storage::testing
