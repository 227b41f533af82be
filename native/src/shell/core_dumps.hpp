#pragma once
// A crash must not write decrypted texts to disk: the process keeps no core file and cannot be
// dumped or attached to by another process of the same user. The limit is inherited by every
// program this process starts (the web view's processes, which hold every text the page
// showed). Builds for profiling keep dumps (COFFERNOOK_KEEP_CORE_DUMPS).
#include <expected>
#include <string>

namespace shell {

// Sets RLIMIT_CORE to 0 and the process non-dumpable; the error text names the step that
// failed.
[[nodiscard]] std::expected<void, std::string> forbid_core_dumps();

}  // namespace shell
