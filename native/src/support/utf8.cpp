/*
 * Turns UTF-8 scan results into error texts, character lengths and repaired text, and encodes
 * single code points. The error text comes from one scan of the whole input, while the length
 * check and the repair go through utf8_prefix one character at a time. Nothing is kept between
 * calls.
 */
#include "support/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace support {

std::string utf8_error(std::string_view bytes) {
  const auto scan = scan_utf8(bytes);
  if (scan.ok()) return {};
  return utf8_error_text(scan.valid_up_to, scan.error_len);
}

std::string utf8_error_text(std::uint64_t valid_up_to, std::size_t error_len) {
  // Zero marks input that ends inside a character, so there is no count of bad bytes to report.
  if (error_len == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
         std::to_string(valid_up_to);
}

std::size_t utf8_char_length(const char* p, const char* end) {
  const Utf8Prefix prefix = utf8_prefix(reinterpret_cast<const unsigned char*>(p),
                                        reinterpret_cast<const unsigned char*>(end));
  // Zero is free to mean failure, as a complete character has at least one byte.
  return prefix.complete ? prefix.length : 0;
}

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC. The
// value is not checked, so callers must pass a valid code point.
void append_utf8(std::string& s, char32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  const auto* p = begin;
  std::string out;
  const auto* valid_from = p;  // start of the valid run not yet copied
  while (p < end) {
    p += ascii_run(p, end);
    if (p == end) break;
    const Utf8Prefix prefix = utf8_prefix(p, end);
    if (prefix.complete) {
      p += prefix.length;
      continue;
    }
    if (out.empty()) out.reserve(bytes.size() + 16);
    out.append(reinterpret_cast<const char*>(valid_from), static_cast<std::size_t>(p - valid_from));
    out.append(kReplacement, 3);
    // The whole bad prefix gets one replacement; its length must be above zero or the loop would
    // not advance.
    p += prefix.length;
    valid_from = p;
  }
  // valid_from moves only after a replacement, so here nothing was replaced and the input is
  // copied unchanged.
  if (valid_from == begin) return std::string(bytes);
  out.append(reinterpret_cast<const char*>(valid_from), static_cast<std::size_t>(end - valid_from));
  return out;
}

}  // namespace support
