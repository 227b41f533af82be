/*
 * Changes the case of UTF-8 text, decodes it to code points and splits it at white space, using
 * ICU for what lies beyond ASCII. Ill-formed bytes do not stop any of these: decoding puts a
 * replacement character in their place, and splitting treats them as part of a word.
 */
#include "finance_db/unicode_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace finance_db::detail {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* case_map() {
  // Each thread opens its own map on first use and closes it when the thread ends, so no lock is
  // needed.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "internal fault: cannot open the root case map\n");
      std::abort();
    }
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

template <bool kUpper>
std::string map_case(std::string_view text) {
  if (text.empty()) return {};
  // ASCII-only text maps byte by byte; most descriptions are plain ASCII.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!kUpper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  auto fn = kUpper ? &ucasemap_utf8ToUpper : &ucasemap_utf8ToLower;
  // Case mapping can change the length in bytes: "ΐ" takes 2 bytes and its upper case 6. The 16
  // spare bytes cover small growth without a second try.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = fn(case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                         static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the full length needed, so the second try has room enough.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    // Text that cannot be mapped comes back unchanged.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace

bool is_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // The mask tests the top bit of eight bytes at once; the copy into `w` allows any alignment.
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; n > 0; ++p, --n) {
    if (*p & 0x80) return false;
  }
  return true;
}

std::string to_upper(std::string_view text) { return map_case<true>(text); }
std::string to_lower(std::string_view text) { return map_case<false>(text); }

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  append_utf32(text, out);
  return out;
}

void append_utf32(std::string_view text, std::u32string& out) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
}

// The results are views into `text`, which must outlive them.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  // -1 means that no word is open. For " a  b" a word opens at 1 and closes at 2, the second space
  // adds nothing, and "b" is added after the loop.
  int32_t start = -1;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space) {
      if (start >= 0) out.push_back(text.substr(start, at - start));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(text.substr(start));
  return out;
}

}  // namespace finance_db::detail
