#pragma once
// Diagnostic lines on standard error. Each line leaves in one write, so lines of concurrent
// tasks never interleave mid-line. Callers never pass credentials or URLs with user
// information.
#include <cstddef>
#include <string_view>

namespace simplefin {

void log_line(std::string_view line);

// The longest prefix of valid UTF-8 text `text` of at most `max_bytes` bytes that ends on a
// character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace simplefin
