#pragma once
// A fast strict UTF-8 scanner: finds the valid prefix and describes what stops it. Shared by
// the script reader, the script writer and the row readers, which all sit on hot paths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace finance_db::detail {

struct Utf8Scan {
  std::size_t valid_up_to = 0;  // length of the valid prefix
  std::size_t error_len = 0;    // maximal invalid subpart (1..3); 0 when valid or incomplete
  bool incomplete = false;      // the input ends inside a sequence that is valid so far
  bool ok() const { return error_len == 0 && !incomplete; }
};

inline Utf8Scan scan_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: the common case for ledger text.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return {i, 1, false};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= n) return {i, 0, true};
      const unsigned char b = s[i + k];
      const unsigned char l = k == 1 ? lo : 0x80;
      const unsigned char h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) return {i, k, false};
    }
    i += need + 1;
  }
  return {n, 0, false};
}

inline bool is_utf8(std::string_view text) { return scan_utf8(text).ok(); }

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

}  // namespace finance_db::detail
