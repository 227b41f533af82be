#pragma once
// The one strict UTF-8 scanner (well-formed byte sequences only: no overlong forms, surrogates
// or code points above U+10FFFF), the texts that describe what it finds, and the lossy
// conversion used for every path or name that reaches the page. The scan is inline because
// the ledger's script reader and writer and the row readers run it on hot paths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace support {

// The longest prefix of a well-formed sequence that starts at `p` (1 to 4 bytes, `p` before
// `end`): whether it is a whole character, or the input ends inside a sequence that is valid
// so far (`truncated`; the length is then the bytes up to `end`). A byte that can start no
// sequence is a prefix of length 1 that is neither. Ranges of the second byte follow the table
// of well-formed byte sequences: they exclude overlong forms (E0 80..9F, F0 80..8F),
// surrogates (ED A0..BF) and code points above U+10FFFF (F4 90..BF).
struct Utf8Prefix {
  std::size_t length;
  bool complete;
  bool truncated;
};

inline Utf8Prefix utf8_prefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead < 0x80) return {1, true, false};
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
    return {1, false, false};
  }
  const std::size_t avail = static_cast<std::size_t>(end - p);
  if (avail < 2) return {1, false, true};
  if (p[1] < lo || p[1] > hi) return {1, false, false};
  for (std::size_t i = 2; i < need; ++i) {
    if (i >= avail) return {i, false, true};
    if (p[i] < 0x80 || p[i] > 0xBF) return {i, false, false};
  }
  return {need, true, false};
}

// Length of the run of ASCII bytes at the start of [p, end): eight bytes at a time, since most
// of the text checked here is ASCII.
inline std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  while (end - q >= 8) {
    std::uint64_t word;
    std::memcpy(&word, q, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    q += 8;
  }
  while (q < end && *q < 0x80) ++q;
  return static_cast<std::size_t>(q - p);
}

// What a scan of a whole text finds: the valid prefix and what stops it.
struct Utf8Scan {
  std::size_t valid_up_to = 0;  // length of the valid prefix
  std::size_t error_len = 0;    // maximal invalid subpart (1..3); 0 when valid or incomplete
  bool incomplete = false;      // the input ends inside a sequence that is valid so far
  bool ok() const { return error_len == 0 && !incomplete; }
};

inline Utf8Scan scan_utf8(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto* p = begin;
  while (p < end) {
    p += ascii_run(p, end);
    if (p == end) break;
    const Utf8Prefix prefix = utf8_prefix(p, end);
    const auto at = static_cast<std::size_t>(p - begin);
    if (prefix.truncated) return {at, 0, true};
    if (!prefix.complete) return {at, prefix.length, false};
    p += prefix.length;
  }
  return {text.size(), 0, false};
}

inline bool is_valid_utf8(std::string_view bytes) { return scan_utf8(bytes).ok(); }

// Describes the first invalid UTF-8 sequence of `bytes` ("invalid utf-8 sequence of {n} bytes
// from index {i}" or "incomplete utf-8 byte sequence from index {i}"), or "" when the bytes are
// valid UTF-8. {n} is the length of the maximal invalid subpart.
std::string utf8_error(std::string_view bytes);
// The same text for what a scan found: the valid prefix's length, and the length of the invalid
// subpart or 0 when the text ended inside a sequence.
std::string utf8_error_text(std::uint64_t valid_up_to, std::size_t error_len);

// The length (1 to 4) of the well-formed character that starts at `p`, or 0 when the bytes
// there are not one (including a character cut short by `end`). `p` must be before `end`.
std::size_t utf8_char_length(const char* p, const char* end);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t cp);

// Reads the bytes as UTF-8 and replaces each maximal invalid subpart with U+FFFD (the
// Unicode "substitution of maximal subparts" practice), so valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// The same check over text that arrives in pieces: it finds what one scan of the whole text
// would find, whatever the cuts.
class Utf8Stream {
 public:
  void feed(std::string_view piece) {
    if (failed_) return;
    if (carried_ > 0) {
      // The sequence cut at the end of the last piece ends within this piece's first bytes.
      char joined[8];
      std::memcpy(joined, carry_, carried_);
      const std::size_t k = piece.size() < 4 ? piece.size() : 4;
      std::memcpy(joined + carried_, piece.data(), k);
      const Utf8Scan s = scan_utf8(std::string_view(joined, carried_ + k));
      if (!s.ok() && !s.incomplete) return fail(offset_ + s.valid_up_to, s.error_len);
      if (s.incomplete && k == piece.size()) {
        keep(std::string_view(joined, carried_ + k).substr(s.valid_up_to));
        offset_ += s.valid_up_to;
        return;
      }
      const std::size_t used = (s.ok() ? carried_ + k : s.valid_up_to) - carried_;
      offset_ += carried_ + used;
      carried_ = 0;
      piece.remove_prefix(used);
    }
    const Utf8Scan s = scan_utf8(piece);
    if (!s.ok() && !s.incomplete) return fail(offset_ + s.valid_up_to, s.error_len);
    offset_ += s.valid_up_to;
    if (s.incomplete) keep(piece.substr(s.valid_up_to));
  }

  // What stops the whole text from being UTF-8 (error_len 0 with incomplete), or ok().
  Utf8Scan result() const {
    if (failed_) return {static_cast<std::size_t>(error_at_), error_len_, false};
    if (carried_ > 0) return {static_cast<std::size_t>(offset_), 0, true};
    return {static_cast<std::size_t>(offset_), 0, false};
  }

 private:
  void fail(std::uint64_t at, std::size_t len) {
    failed_ = true;
    error_at_ = at;
    error_len_ = len;
  }
  void keep(std::string_view rest) {
    std::memcpy(carry_, rest.data(), rest.size());
    carried_ = rest.size();
  }

  std::uint64_t offset_ = 0;  // bytes checked before the carried ones
  char carry_[4] = {};
  std::size_t carried_ = 0;
  bool failed_ = false;
  std::uint64_t error_at_ = 0;
  std::size_t error_len_ = 0;
};

}  // namespace support
