#pragma once
// The thread the application context is built on: 8 MiB of stack, a name that says what it
// does, joined before the shell starts.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "shell/app_context.hpp"

namespace shell {

inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;
inline constexpr const char* kContextThreadName = "gen-app-context";  // at most 15 bytes

// Runs `job` on a new thread with kContextThreadStack bytes of stack and waits for it. An
// error is the debugging description of the system's error when the thread cannot start.
std::expected<void, std::string> run_on_context_thread(const std::function<void()>& job);

struct ContextFailure {
  // The complete lines for standard error; the start-up ends with status 101 after them.
  std::string report;
};

// Builds the context with `make` on the context thread. A failure or an exception there
// becomes the thread's own report followed by the line that the context creation failed.
std::expected<AppContext, ContextFailure> build_app_context(
    const std::function<std::expected<AppContext, std::string>()>& make = generate_app_context);

}  // namespace shell
