#pragma once
// The scan shared by the JSON writer and the direct reader: most text in stored documents is
// printable ASCII that a JSON string carries unchanged, so it is stepped over 16 bytes at a
// time and only the other bytes (quote, backslash, control characters, non-ASCII) are looked
// at one by one.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace support::json_scan {

// Whether any of the eight bytes in `word` is special: below 0x20, 0x80 and above, '"' or
// '\\'. (A borrow may mark a byte after a special one too; only the answer for the whole word
// counts.)
inline bool special_in_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (word - 0x2020202020202020ULL) & ~word & kHighs;
  return ((word & kHighs) | below_space | zero_byte(word ^ 0x2222222222222222ULL) |
          zero_byte(word ^ 0x5C5C5C5C5C5C5C5CULL)) != 0;
}

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at `q` that is special. A signed comparison below 0x20
// catches both the control characters and every byte of 0x80 and above (negative as signed
// bytes).
inline int special_mask(const char* q) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return _mm_movemask_epi8(special);
}
#endif

// The length of the run at `p` of printable ASCII bytes other than '"' and '\\'.
inline std::size_t plain_run(const char* p, const char* end) {
  const char* q = p;
#if defined(__SSE2__)
  for (; end - q >= 16; q += 16) {
    if (const int mask = special_mask(q); mask != 0) {
      return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
#endif
  while (end - q >= 8) {
    std::uint64_t word;
    std::memcpy(&word, q, 8);
    if (special_in_word(word)) break;  // the byte loop finds which one
    q += 8;
  }
  while (q < end) {
    const auto c = static_cast<unsigned char>(*q);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++q;
  }
  return static_cast<std::size_t>(q - p);
}

// plain_run, copying the run to `d` on the way. `d` must have room for max(16, run + 1) bytes:
// it may be written a little past the run, as whole sixteen-byte steps are stored.
inline std::size_t copy_plain_run(const char* p, const char* end, char* d) {
  const char* q = p;
#if defined(__SSE2__)
  for (; end - q >= 16; q += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (q - p)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    if (const int mask = special_mask(q); mask != 0) {
      return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
#endif
  const std::size_t rest = plain_run(q, end);
  std::memcpy(d + (q - p), q, rest);
  return static_cast<std::size_t>(q - p) + rest;
}

}  // namespace support::json_scan
