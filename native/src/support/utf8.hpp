#pragma once
// UTF-8 checks and the lossy conversion used for every path or name that reaches the page.
#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// Strict validation: rejects overlong forms, surrogates and code points above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The length (1 to 4) of the well-formed character that starts at `p`, or 0 when the bytes
// there are not one (including a character cut short by `end`). `p` must be before `end`.
std::size_t utf8_char_length(const char* p, const char* end);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t cp);

// Reads the bytes as UTF-8 and replaces each maximal invalid subpart with U+FFFD (the
// Unicode "substitution of maximal subparts" practice), so valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace support
