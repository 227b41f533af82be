// The writing half of support/json.hpp: escapes, strings and the streaming writer.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "support/hex.hpp"
#include "support/json.hpp"
#include "support/json_scan.hpp"
#include "support/utf8.hpp"

namespace support {

namespace {

// Writes the escape of `c` (a control character, '"' or '\\') at `d`: the two-character forms
// where JSON has them, \u00xx with lower-case digits for the other control characters.
// Answers the end of what it wrote.
constexpr char* write_escape(char* d, unsigned char c) {
  *d++ = '\\';
  switch (c) {
    case '"':
      *d++ = '"';
      break;
    case '\\':
      *d++ = '\\';
      break;
    case '\b':
      *d++ = 'b';
      break;
    case '\t':
      *d++ = 't';
      break;
    case '\n':
      *d++ = 'n';
      break;
    case '\f':
      *d++ = 'f';
      break;
    case '\r':
      *d++ = 'r';
      break;
    default:
      *d++ = 'u';
      *d++ = '0';
      *d++ = '0';
      *d++ = kHexDigits[c >> 4];
      *d++ = kHexDigits[c & 0xF];
  }
  return d;
}

// The escape of each byte below 0x60 that needs one (its length first, zero for a byte that
// does not), written eight bytes at a time by the appending writer into room it keeps spare.
struct Escape {
  char bytes[8] = {};
  unsigned char length = 0;
};

constexpr std::array<Escape, 0x60> kEscapes = [] {
  std::array<Escape, 0x60> table{};
  for (unsigned c = 0; c < table.size(); ++c) {
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    char* end = write_escape(table[c].bytes, static_cast<unsigned char>(c));
    table[c].length = static_cast<unsigned char>(end - table[c].bytes);
  }
  return table;
}();

char* write_escape_wide(char* d, unsigned char c) {
  std::memcpy(d, kEscapes[c].bytes, 8);
  return d + kEscapes[c].length;
}

// Appends the escaped form of `v` (no quotes), checking its UTF-8 on the way. Returns false at
// the first byte that is not part of a well-formed character; `out` then holds a prefix.
//
// The text is written straight into `out`, a block at a time into room for the block's worst
// case (every byte a six-byte escape) and a little spare, and the room left over is given back:
// a note's text breaks its plain runs at every line end, and an append per run and per escape
// cost more than the scan itself. For the same reason every quote, backslash and control
// character of a sixteen-byte step is escaped within the step, not found again by a new scan
// from the byte after it.
bool append_escaped(std::string& out, std::string_view v) {
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kWorst = 6;
  // Whole sixteen-byte stores and eight-byte escapes may reach this far past what is kept.
  constexpr std::size_t kSpare = 16;
  const char* p = v.data();
  const char* const end = p + v.size();
  bool ok = true;
  while (ok && p < end) {
    const char* block_end = end - p > static_cast<std::ptrdiff_t>(kBlock) ? p + kBlock : end;
    // A block ends after a whole character: the continuation bytes at its cut come with it.
    while (block_end < end && (static_cast<unsigned char>(*block_end) & 0xC0) == 0x80) ++block_end;
    const std::size_t old = out.size();
    const auto room = static_cast<std::size_t>(block_end - p) * kWorst + kSpare;
    out.resize_and_overwrite(old + room, [&](char* buffer, std::size_t) {
      char* d = buffer + old;
      while (p < block_end) {
#if defined(__SSE2__)
        // A step whose sixteen bytes hold only plain bytes and ASCII escapes is done here. The
        // plain bytes between two escapes are copied sixteen at a time from where they start,
        // which reads at most thirty-one bytes from the step's start: the step is only taken
        // with that many left in the block.
        if (block_end - p >= 32) {
          const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
          int mask = json_scan::special_mask(p);
          if (mask == 0) {
            d += 16;
            p += 16;
            continue;
          }
          unsigned from = 0;  // the step's first byte not yet written
          bool wide = false;
          do {
            const auto at = static_cast<unsigned>(__builtin_ctz(mask));
            const auto c = static_cast<unsigned char>(p[at]);
            d += at - from;  // the plain bytes before it, stored already
            if (c >= 0x80) {
              from = at;
              wide = true;
              break;
            }
            d = write_escape_wide(d, c);
            from = at + 1;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
            mask &= mask - 1;
          } while (mask != 0);
          if (!wide) {
            d += 16 - from;
            p += 16;
            continue;
          }
          p += from;  // a character of several bytes, checked below
        }
#endif
        const std::size_t run = json_scan::copy_plain_run(p, block_end, d);
        d += run;
        p += run;
        if (p == block_end) break;
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
          const std::size_t n = utf8_char_length(p, block_end);
          if (n == 0) {
            ok = false;
            break;
          }
          std::memcpy(d, p, n);
          d += n;
          p += n;
          continue;
        }
        d = write_escape(d, c);
        ++p;
      }
      return static_cast<std::size_t>(d - buffer);
    });
  }
  return ok;
}

}  // namespace

bool append_json_string(std::string& out, std::string_view v) {
  const std::size_t start = out.size();
  out.push_back('"');
  if (!append_escaped(out, v)) {
    out.resize(start);
    return false;
  }
  out.push_back('"');
  return true;
}

char* write_json_string(char* d, std::string_view v) {
  const char* p = v.data();
  const char* const end = p + v.size();
  bool checked = false;
  *d++ = '"';
  while (p < end) {
    // The texts written this way are mostly short: eight bytes at a time, copied whole.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (!json_scan::special_in_word(word)) {
        std::memcpy(d, p, 8);
        d += 8;
        p += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // The rest of the text is checked once, at its first byte of a multi-byte character.
      if (!checked && !is_valid_utf8(std::string_view(p, static_cast<std::size_t>(end - p)))) {
        return nullptr;
      }
      checked = true;
      *d++ = *p++;
    } else if (c >= 0x20 && c != '"' && c != '\\') {
      *d++ = *p++;
    } else {
      d = write_escape(d, c);
      ++p;
    }
  }
  *d++ = '"';
  return d;
}

JsonWriter::JsonWriter(JsonSink& sink, std::size_t chunk_bytes)
    : sink_(&sink), chunk_(chunk_bytes == 0 ? 1 : chunk_bytes) {
  out_.reserve(chunk_ + 256);
}

JsonWriter::~JsonWriter() {
  // What a streaming writer still holds was never handed on; it may be a vault's plaintext.
  if (sink_ != nullptr && !out_.empty()) ::explicit_bzero(out_.data(), out_.size());
}

bool JsonWriter::flush() {
  if (sink_ == nullptr) return true;
  if (!refused_ && !out_.empty() && !sink_->consume(out_)) refused_ = true;
  // Once the sink has refused, the rest of the text is dropped as it comes.
  if (refused_ && !out_.empty()) ::explicit_bzero(out_.data(), out_.size());
  out_.clear();
  return !refused_;
}

void JsonWriter::string_value(std::string_view v, std::string_view what) {
  if (refused_) return;
  // A text longer than a piece goes out in pieces, so that one large note does not make the
  // buffer as large as itself; its UTF-8 is then checked first, as a piece once handed on
  // cannot be taken back.
  if (sink_ != nullptr && v.size() > chunk_) {
    if (!is_valid_utf8(v)) {
      fail_utf8(what);
      return;
    }
    out_.push_back('"');
    for (std::size_t at = 0; at < v.size();) {
      std::size_t to = std::min(v.size(), at + chunk_);
      while (to < v.size() && (static_cast<unsigned char>(v[to]) & 0xC0) == 0x80) ++to;
      append_escaped(out_, v.substr(at, to - at));  // whole characters, checked above
      at = to;
      if (!flush()) return;
    }
    out_.push_back('"');
    return;
  }
  if (!append_json_string(out_, v)) fail_utf8(what);
}

void JsonWriter::fail_utf8(std::string_view what) {
  out_ += "\"\"";
  if (!failed_) {
    failed_ = true;
    error_ = std::string(what) + " is not valid UTF-8 and cannot be written as JSON";
  }
}

void JsonWriter::separator() {
  if (sink_ != nullptr && out_.size() >= chunk_) flush();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
    if (pretty_) {
      out_.push_back('\n');
      out_.append(2 * first_.size(), ' ');
    }
  }
}

void JsonWriter::close(char bracket) {
  if (pretty_ && !first_.back()) {
    out_.push_back('\n');
    out_.append(2 * (first_.size() - 1), ' ');
  }
  out_.push_back(bracket);
  first_.pop_back();
}

void JsonWriter::null() {
  separator();
  out_ += "null";
}

void JsonWriter::boolean(bool v) {
  separator();
  out_ += v ? "true" : "false";
}

void JsonWriter::integer(std::int64_t v) {
  separator();
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t v) {
  separator();
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, ptr);
}

void JsonWriter::number(double v) {
  separator();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  out_ += json_double_text(v);
}

void JsonWriter::string(std::string_view v) {
  separator();
  string_value(v, "text");
}

void JsonWriter::optional_string(const std::optional<std::string>& v) {
  if (v) {
    string(*v);
  } else {
    null();
  }
}

void JsonWriter::optional_integer(const std::optional<std::int64_t>& v) {
  if (v) {
    integer(*v);
  } else {
    null();
  }
}

void JsonWriter::optional_unsigned(const std::optional<std::uint64_t>& v) {
  if (v) {
    unsigned_integer(*v);
  } else {
    null();
  }
}

void JsonWriter::string_list(const std::vector<std::string>& list) {
  begin_array();
  for (const auto& item : list) string(item);
  end_array();
}

void JsonWriter::begin_object() {
  separator();
  out_.push_back('{');
  first_.push_back(true);
}

void JsonWriter::key(std::string_view k) {
  separator();
  string_value(k, "key");
  if (pretty_) {
    out_ += ": ";
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void JsonWriter::end_object() { close('}'); }

void JsonWriter::begin_array() {
  separator();
  out_.push_back('[');
  first_.push_back(true);
}

void JsonWriter::end_array() { close(']'); }

void JsonWriter::raw(std::string_view json) {
  separator();
  out_.append(json);
}

}  // namespace support
