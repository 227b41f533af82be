#include "support/json_pull.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "support/json.hpp"
#include "support/json_scan.hpp"
#include "support/utf8.hpp"

namespace support {

namespace {

constexpr std::size_t kMinWindow = 4096;
// What a refill keeps of the window: at most the start of an escape or of a character.
constexpr std::size_t kMaxKept = 16;
// Longer numbers are left to parse_json; nothing this system writes comes close.
constexpr std::size_t kMaxNumberLength = 1024;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex4(const char* p, std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return false;
    out = out * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `s` is one JSON number that parse_json accepts (the same grammar and the same range
// rule: a value too large for a double is refused, one too small reads as zero).
// `integer` tells whether it has neither fraction nor exponent.
bool valid_number(std::string_view s, bool& integer) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i == n) return false;
  if (s[i] == '0') {
    ++i;
    if (i < n && is_digit(s[i])) return false;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && is_digit(s[i])) ++i;
  } else {
    return false;
  }
  integer = true;
  if (i < n && s[i] == '.') {
    integer = false;
    ++i;
    if (i == n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    integer = false;
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i != n) return false;

  const char* const first = s.data();
  const char* const last = first + n;
  if (integer) {
    const bool negative = s[0] == '-';
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(negative ? first + 1 : first, last, magnitude);
    if (ec == std::errc() && ptr == last) {
      if (!negative) return true;
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return true;
      }
    }
    // Beyond 64 bits: read as a floating-point number, as parse_json does.
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ptr != last || ec == std::errc::invalid_argument) return false;
  if (ec == std::errc::result_out_of_range) {
    const auto e = s.find_first_of("eE");
    return e != std::string_view::npos && e + 1 < n && s[e + 1] == '-';
  }
  return true;
}

}  // namespace

JsonPull::JsonPull(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

JsonPull::JsonPull(JsonSource& source, std::size_t window_bytes)
    : source_(&source), window_bytes_(std::max(window_bytes, kMinWindow)) {
  window_ = std::make_unique_for_overwrite<char[]>(window_bytes_);
  p_ = end_ = window_.get();
}

JsonPull::~JsonPull() {
  if (window_) ::explicit_bzero(window_.get(), window_bytes_);
}

bool JsonPull::fail() {
  failed_ = true;
  at_source_end_ = true;
  p_ = end_;
  return false;
}

// Keeps the bytes not yet read at the start of the window and fills the rest from the source.
// False at the end of the text (or after a problem).
bool JsonPull::refill() {
  if (source_ == nullptr || at_source_end_) return false;
  char* const base = window_.get();
  const auto kept = static_cast<std::size_t>(end_ - p_);
  if (kept > kMaxKept) return fail();
  if (kept > 0 && p_ != base) std::memmove(base, p_, kept);
  p_ = base;
  end_ = base + kept;
  const std::size_t room = window_bytes_ - kept;
  const auto got = source_->read({base + kept, room});
  if (!got || *got > room) return fail();
  if (*got == 0) {
    at_source_end_ = true;
    return false;
  }
  end_ += *got;
  return true;
}

bool JsonPull::ensure(std::size_t n) {
  while (static_cast<std::size_t>(end_ - p_) < n) {
    if (!refill()) return false;
  }
  return true;
}

// False only when the source failed; at the end of the text p_ == end_.
bool JsonPull::skip_ws() {
  for (;;) {
    while (p_ < end_) {
      const char c = *p_;
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
      ++p_;
    }
    if (!refill()) return !failed_;
  }
}

char JsonPull::peek() {
  if (failed_ || !skip_ws() || p_ == end_) return 0;
  return *p_;
}

bool JsonPull::open(char bracket) {
  if (peek() != bracket || depth_ >= kJsonMaxDepth) return fail();
  ++depth_;
  ++p_;
  fresh_ = true;
  return true;
}

bool JsonPull::begin_object() { return open('{'); }
bool JsonPull::begin_array() { return open('['); }

// Steps to the next element of the innermost open container: true at its first byte, false at
// the closing bracket (consumed) or on a problem.
bool JsonPull::next(char close) {
  if (failed_ || !skip_ws()) return false;
  if (p_ == end_) return fail();
  if (*p_ == close) {
    ++p_;
    --depth_;
    fresh_ = false;
    return false;
  }
  if (fresh_) {
    fresh_ = false;
    return true;
  }
  if (*p_ != ',') return fail();
  ++p_;
  if (!skip_ws()) return false;
  if (p_ == end_ || *p_ == close) return fail();  // a trailing comma
  return true;
}

bool JsonPull::next_key(std::string& key) {
  if (!next('}')) return false;
  if (*p_ != '"' || !read_string(&key) || !skip_ws()) return fail();
  if (p_ == end_ || *p_ != ':') return fail();
  ++p_;
  return true;
}

bool JsonPull::next_item() { return next(']'); }

bool JsonPull::string(std::string& out) {
  if (peek() != '"') return fail();
  return read_string(&out);
}

// Reads the string at p_ (its opening quote) into `out`, or only checks it when `out` is null.
bool JsonPull::read_string(std::string* out) {
  ++p_;
  if (out != nullptr) {
    out->clear();
    // The text up to the next quote in the window is at least as long as the string, so a
    // string that ends in the window is decoded into one allocation of about its size.
    if (const void* quote = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_))) {
      out->reserve(static_cast<std::size_t>(static_cast<const char*>(quote) - p_));
    }
  }
  for (;;) {
    const char* run = p_;
    for (;;) {
      p_ += json_scan::plain_run(p_, end_);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x80) break;
      if (end_ - p_ < 4 && source_ != nullptr && !at_source_end_) {
        // The character may go on in the next piece: keep what came before, then look again.
        if (out != nullptr) out->append(run, static_cast<std::size_t>(p_ - run));
        ensure(4);
        if (failed_) return false;
        run = p_;
      }
      const std::size_t n = utf8_char_length(p_, end_);
      if (n == 0) return fail();
      p_ += n;
    }
    if (out != nullptr) out->append(run, static_cast<std::size_t>(p_ - run));
    if (p_ == end_) {
      if (!refill()) return fail();
      continue;
    }
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    if (*p_ != '\\') return fail();  // a control character
    if (!read_escape(out)) return false;
  }
}

bool JsonPull::read_escape(std::string* out) {
  if (!ensure(2)) return fail();
  char simple;
  switch (p_[1]) {
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      simple = 0;
      break;
    default:
      return fail();
  }
  if (simple != 0) {
    if (out != nullptr) out->push_back(simple);
    p_ += 2;
    return true;
  }
  std::uint32_t cp = 0;
  if (!ensure(6) || !hex4(p_ + 2, cp)) return fail();
  p_ += 6;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    std::uint32_t low = 0;
    if (!ensure(6) || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, low)) return fail();
    if (low < 0xDC00 || low > 0xDFFF) return fail();
    p_ += 6;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  if (out != nullptr) append_utf8(*out, static_cast<char32_t>(cp));
  return true;
}

bool JsonPull::literal(std::string_view word) {
  if (!ensure(word.size()) || std::memcmp(p_, word.data(), word.size()) != 0) return fail();
  p_ += word.size();
  return true;
}

bool JsonPull::boolean(bool& out) {
  switch (peek()) {
    case 't':
      out = true;
      return literal("true");
    case 'f':
      out = false;
      return literal("false");
    default:
      return fail();
  }
}

bool JsonPull::null() {
  if (peek() != 'n') return fail();
  return literal("null");
}

// Collects the number at p_ into `text`: the longest run of bytes a number can hold. After a
// number that parse_json accepts only white space, ',', ']' or '}' may follow, none of them
// such a byte, so the run is exactly the number whenever the text is valid.
bool JsonPull::number(std::string& text) {
  text.clear();
  for (;;) {
    while (p_ < end_ && is_number_char(*p_)) {
      if (text.size() == kMaxNumberLength) return fail();
      text.push_back(*p_++);
    }
    if (p_ < end_ || !refill()) break;
  }
  return !failed_;
}

bool JsonPull::unsigned_integer(std::uint64_t& out) {
  const char c = peek();
  if (c != '-' && !is_digit(c)) return fail();
  bool integer = false;
  if (!number(scratch_) || !valid_number(scratch_, integer) || !integer) return fail();
  if (scratch_[0] == '-') {
    if (scratch_ != "-0") return fail();  // zero is the one negative form of a u64
    out = 0;
    return true;
  }
  auto [ptr, ec] = std::from_chars(scratch_.data(), scratch_.data() + scratch_.size(), out);
  if (ec != std::errc() || ptr != scratch_.data() + scratch_.size()) return fail();
  return true;
}

bool JsonPull::skip() {
  const char c = peek();
  switch (c) {
    case '{':
      if (!begin_object()) return false;
      while (next_key(scratch_)) {
        if (!skip()) return false;
      }
      return ok();
    case '[':
      if (!begin_array()) return false;
      while (next_item()) {
        if (!skip()) return false;
      }
      return ok();
    case '"':
      return read_string(nullptr);
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default: {
      if (c != '-' && !is_digit(c)) return fail();
      bool integer = false;
      if (!number(scratch_) || !valid_number(scratch_, integer)) return fail();
      return true;
    }
  }
}

bool JsonPull::end() {
  if (failed_ || !skip_ws()) return false;
  if (p_ != end_) return fail();
  return true;
}

}  // namespace support
