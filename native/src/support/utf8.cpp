#include "support/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace support {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Length of the run of ASCII bytes at the start of [p, end): eight bytes at a time, since the
// texts checked here (whole vault plaintexts) are mostly ASCII.
std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  while (end - q >= 8) {
    std::uint64_t word;
    std::memcpy(&word, q, 8);
    if ((word & kHighBits) != 0) break;
    q += 8;
  }
  while (q < end && *q < 0x80) ++q;
  return static_cast<std::size_t>(q - p);
}

// The number of bytes at p that form the longest prefix of a well-formed sequence (1 to 4),
// and whether that prefix is a complete character. A lead byte that can start no sequence
// counts as a prefix of length 1 that is not complete. Ranges of the second byte follow the
// table of well-formed byte sequences: they exclude overlong forms (E0 80..9F, F0 80..8F),
// surrogates (ED A0..BF) and code points above U+10FFFF (F4 90..BF).
struct Prefix {
  std::size_t length;
  bool complete;
};

Prefix well_formed_prefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, lead < 0x80};
  }
  const std::size_t avail = static_cast<std::size_t>(end - p);
  if (avail < 2 || p[1] < lo || p[1] > hi) return {1, false};
  for (std::size_t i = 2; i < need; ++i) {
    if (i >= avail || p[i] < 0x80 || p[i] > 0xBF) return {i, false};
  }
  return {need, true};
}

}  // namespace

std::size_t utf8_char_length(const char* p, const char* end) {
  const Prefix prefix = well_formed_prefix(reinterpret_cast<const unsigned char*>(p),
                                           reinterpret_cast<const unsigned char*>(end));
  return prefix.complete ? prefix.length : 0;
}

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

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    p += ascii_run(p, end);
    if (p == end) break;
    const Prefix prefix = well_formed_prefix(p, end);
    if (!prefix.complete) return false;
    p += prefix.length;
  }
  return true;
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
    const Prefix prefix = well_formed_prefix(p, end);
    if (prefix.complete) {
      p += prefix.length;
      continue;
    }
    if (out.empty()) out.reserve(bytes.size() + 16);
    out.append(reinterpret_cast<const char*>(valid_from), static_cast<std::size_t>(p - valid_from));
    out.append(kReplacement, 3);
    p += prefix.length;
    valid_from = p;
  }
  if (valid_from == begin) return std::string(bytes);
  out.append(reinterpret_cast<const char*>(valid_from), static_cast<std::size_t>(end - valid_from));
  return out;
}

}  // namespace support
