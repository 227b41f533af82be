#pragma once
// The one table of lower-case hexadecimal digits, for every hex form the program writes
// (escapes, digests, ids, script blobs).
#include <string>
#include <string_view>

namespace support {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Appends the two lower-case hex digits of each byte.
inline void append_hex(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 0x0F];
  }
}

}  // namespace support
