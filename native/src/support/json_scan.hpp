#pragma once
// The scan shared by the JSON writer and the direct reader: most text in stored documents is
// printable ASCII that a JSON string carries unchanged, so it is stepped over 16 bytes at a
// time and only the other bytes (quote, backslash, control characters, non-ASCII) are looked
// at one by one.
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace support::json_scan {

// The length of the run at `p` of printable ASCII bytes other than '"' and '\\'.
inline std::size_t plain_run(const char* p, const char* end) {
  const char* q = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // A signed comparison below 0x20 catches both the control characters and every byte of
    // 0x80 and above (negative as signed bytes).
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(special); mask != 0) {
      return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    q += 16;
  }
#endif
  while (q < end) {
    const auto c = static_cast<unsigned char>(*q);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++q;
  }
  return static_cast<std::size_t>(q - p);
}

}  // namespace support::json_scan
