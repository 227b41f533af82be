#pragma once
// UTF-8 checks and the lossy conversion used for every path or name that reaches the page.
#include <string>
#include <string_view>

namespace support {

// Strict validation: rejects overlong forms, surrogates and code points above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Reads the bytes as UTF-8 and replaces each maximal invalid subpart with U+FFFD (the
// Unicode "substitution of maximal subparts" practice), so valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace support
