/*
 * Reads JSON text into a tree of values and words the errors that callers report about such a
 * tree. The parser is a recursive descent over one shared cursor: a value is chosen by its first
 * byte, and arrays and objects call back into the value reader for their contents. Each step
 * returns false on failure, with the message already stored, and its callers pass that straight
 * up, so the first problem ends the parse. Positions recorded on the values during the parse later
 * end the type, value and length messages.
 */
#include "support/json.hpp"

#include <charconv>
#include <limits>

#include "support/utf8.hpp"

namespace support {

namespace {

constexpr int kMaxDepth = kJsonMaxDepth;

std::string at(std::uint32_t line, std::uint32_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Serves one text only, since nothing resets the cursor, the line count or the error. It points
// into the caller's text, which must outlive it; the resulting values own their strings.
class Parser {
 public:
  Parser(std::string_view text, bool with_positions)
      : p_(text.data()), end_(text.data() + text.size()), line_start_(text.data()),
        with_positions_(with_positions) {}

  [[nodiscard]] std::expected<JsonValue, std::string> parse_document() {
    JsonValue root;
    skip_ws();
    if (!parse_value(root, 0)) return std::unexpected(error_);
    skip_ws();
    if (p_ != end_) {
      fail_here("trailing characters");
      return std::unexpected(error_);
    }
    return root;
  }

 private:
  // Bytes consumed on the current line, which is also the 1-based column of the last consumed
  // byte.
  std::uint32_t column() const {
    return static_cast<std::uint32_t>(p_ - line_start_);
  }

  bool fail_here(std::string_view message) {
    // Columns count the bytes of the line up to and including the offending one.
    std::uint32_t col = column() + (p_ < end_ ? 1 : 0);
    error_ = std::string(message) + at(line_, col);
    return false;
  }

  // Runs once the value has been consumed, so the position is that of its last byte, not its
  // first: in {"a": 12} the number gets column 8. An array or object gets the place of its closing
  // bracket.
  void mark(JsonValue& v) const {
    if (!with_positions_) return;
    v.line = line_;
    v.column = column();
  }

  void skip_ws() {
    while (p_ < end_) {
      char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        // This is the only place that counts lines. That is enough because a raw line feed inside
        // a string is rejected.
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  // Stops at the first differing byte, so the error column points there. What follows the word is
  // left to the caller: "nullx" passes here and fails at the "x".
  bool literal(std::string_view word) {
    for (char c : word) {
      if (p_ == end_) return fail_here("EOF while parsing a value");
      if (*p_ != c) return fail_here("expected ident");
      ++p_;
    }
    return true;
  }

  // Expects the cursor on the value's first byte, with white space already skipped, and leaves it
  // just past the last one. On failure the value may be half filled; the whole tree is then
  // discarded.
  bool parse_value(JsonValue& out, int depth) {
    if (p_ == end_) return fail_here("EOF while parsing a value");
    switch (*p_) {
      case 'n':
        if (!literal("null")) return false;
        out.kind = JsonValue::Kind::Null;
        break;
      case 't':
        if (!literal("true")) return false;
        out.kind = JsonValue::Kind::Bool;
        out.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        out.kind = JsonValue::Kind::Bool;
        out.boolean = false;
        break;
      case '"':
        out.kind = JsonValue::Kind::String;
        if (!parse_string(out.string)) return false;
        break;
      case '[':
        // The depth counts the containers already open, so kMaxDepth nested ones are accepted and
        // one more is refused. This bounds the recursion and with it the stack a text can use up.
        if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
        if (!parse_array(out, depth + 1)) return false;
        break;
      case '{':
        if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
        if (!parse_object(out, depth + 1)) return false;
        break;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          if (!parse_number(out)) return false;
        } else {
          return fail_here("expected value");
        }
    }
    mark(out);
    return true;
  }

  bool parse_array(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Array;
    ++p_;  // '['
    skip_ws();
    if (p_ == end_) return fail_here("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      out.items.emplace_back();
      // The reference stays valid during the nested parse, which adds only to the element's own
      // lists and never to this one.
      if (!parse_value(out.items.back(), depth)) return false;
      skip_ws();
      if (p_ == end_) return fail_here("EOF while parsing a list");
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        // Without this check the bracket would reach the value reader and be reported as "expected
        // value".
        if (p_ < end_ && *p_ == ']') return fail_here("trailing comma");
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      return fail_here("expected `,` or `]`");
    }
  }

  bool parse_object(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Object;
    ++p_;  // '{'
    skip_ws();
    if (p_ == end_) return fail_here("EOF while parsing an object");
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    while (true) {
      if (p_ == end_) return fail_here("EOF while parsing an object");
      if (*p_ != '"') return fail_here("key must be a string");
      // Duplicate keys are not refused: every member is kept in text order, and the lookup decides
      // which one counts.
      out.members.emplace_back();
      auto& member = out.members.back();
      if (!parse_string(member.first)) return false;
      skip_ws();
      if (p_ == end_) return fail_here("EOF while parsing an object");
      if (*p_ != ':') return fail_here("expected `:`");
      ++p_;
      skip_ws();
      if (!parse_value(member.second, depth)) return false;
      skip_ws();
      if (p_ == end_) return fail_here("EOF while parsing an object");
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == '}') return fail_here("trailing comma");
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      return fail_here("expected `,` or `}`");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads exactly four digits of either case, the most significant first, so 00e9 gives 0xE9. The
  // cursor ends just past the fourth.
  bool read_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_here("EOF while parsing a string");
      int d = hex_digit(*p_);
      if (d < 0) return fail_here("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(d);
      ++p_;
    }
    return true;
  }

  bool parse_string(std::string& out) {
    ++p_;  // opening quote
    while (true) {
      // Copy the longest run of bytes that need no attention in one go.
      const char* run = p_;
      // Stopping at these ASCII bytes cannot cut a valid multi-byte UTF-8 sequence in two, since
      // its bytes are all 0x80 or above. Each run can therefore be validated on its own.
      while (p_ < end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p_;
      }
      if (p_ != run) {
        std::string_view chunk(run, static_cast<std::size_t>(p_ - run));
        if (!is_valid_utf8(chunk)) {
          // Moves the cursor back, so the error names the start of the run rather than its end.
          p_ = run;
          return fail_here("invalid UTF-8 in string");
        }
        out.append(chunk);
      }
      if (p_ == end_) return fail_here("EOF while parsing a string");
      char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      ++p_;
      if (p_ == end_) return fail_here("EOF while parsing a string");
      char e = *p_++;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          // A low surrogate is valid only as the second half of a pair, which is read below.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
              return fail_here("unexpected end of hex escape");
            }
            p_ += 2;
            std::uint32_t low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          // The cursor has already passed the letter; stepping back makes the column name it.
          --p_;
          return fail_here("invalid escape");
      }
    }
  }

  // Checks the grammar by hand first, because from_chars also takes forms that JSON forbids, such
  // as "01" or "1.". The kind is then the first that fits: Int, UInt for larger positive whole
  // numbers, otherwise Float.
  bool parse_number(JsonValue& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return fail_here("invalid number");
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return fail_here("invalid number");
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail_here("invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail_here("invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (!is_float) {
      // The sign is skipped because from_chars takes no minus for an unsigned type.
      const char* digits = negative ? start + 1 : start;
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(digits, p_, magnitude);
      if (ec == std::errc() && ptr == p_) {
        if (!negative) {
          // 9223372036854775807 is still an Int; 9223372036854775808 becomes a UInt.
          if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out.kind = JsonValue::Kind::Int;
            out.int_value = static_cast<std::int64_t>(magnitude);
          } else {
            out.kind = JsonValue::Kind::UInt;
            out.uint_value = magnitude;
          }
          return true;
        }
        // The negative range reaches one further, to -9223372036854775808. Negating while unsigned
        // avoids signed overflow, and "-0" becomes the Int 0.
        if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out.kind = JsonValue::Kind::Int;
          out.int_value = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
          return true;
        }
      }
      // Too large for 64 bits: read as a floating-point number, as the JSON grammar allows.
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(start, p_, value);
    if (ptr != p_ || ec == std::errc::invalid_argument) return fail_here("invalid number");
    if (ec == std::errc::result_out_of_range) {
      // A value too small to represent reads as zero; one too large cannot be represented.
      std::string_view number(start, static_cast<std::size_t>(p_ - start));
      // The exponent's sign decides: 1e-400 reads as zero, with a minus sign kept, while 1e400 is
      // an error.
      auto e = number.find_first_of("eE");
      if (e == std::string_view::npos || e + 1 >= number.size() || number[e + 1] != '-') {
        return fail_here("number out of range");
      }
      value = negative ? -0.0 : 0.0;
    }
    out.kind = JsonValue::Kind::Float;
    out.float_value = value;
    return true;
  }

  const char* p_;
  const char* end_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  bool with_positions_;
  std::string error_;
};

}  // namespace

// Starts from the shortest text that reads back as the same double, then adapts it: "1e+21" loses
// its plus, and a bare "1" becomes "1.0" so that it still reads as a floating-point number.
std::string json_double_text(double v) {
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ptr);
  auto e = s.find("e+");
  if (e != std::string::npos) s.erase(e + 1, 1);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Searches from the back, so the last of several equal keys wins: {"a":1,"a":2} gives 2. The
// pointer leads into this value's own members and is null when the key is absent; changing the
// members can invalidate it.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

// Scalars are quoted with their value, arrays and objects named by kind alone, so a message does
// not grow with their contents.
std::string JsonValue::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return "integer `" + std::to_string(int_value) + "`";
    case Kind::UInt: return "integer `" + std::to_string(uint_value) + "`";
    case Kind::Float:
      return "floating point `" + json_double_text(float_value) + "`";
    case Kind::String: {
      std::string s = "string ";
      if (!append_json_string(s, string)) s += "\"\"";
      return s;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::string JsonValue::position() const {
  // The parser counts lines from 1, so 0 marks a value without a recorded position, and messages
  // then simply end earlier.
  if (line == 0) return {};
  return at(line, column);
}

JsonValue JsonValue::make_string(std::string s) {
  JsonValue v;
  v.kind = Kind::String;
  v.string = std::move(s);
  return v;
}

[[nodiscard]] std::expected<JsonValue, std::string> parse_json(std::string_view text,
                                                               bool with_positions) {
  return Parser(text, with_positions).parse_document();
}

std::string invalid_type(const JsonValue& found, std::string_view wanted) {
  return "invalid type: " + found.describe() + ", expected " + std::string(wanted) +
         found.position();
}

std::string invalid_value(const JsonValue& found, std::string_view wanted) {
  return "invalid value: " + found.describe() + ", expected " + std::string(wanted) +
         found.position();
}

// The count comes from the caller and is not checked against the value, which supplies only the
// position.
std::string invalid_length(const JsonValue& found, std::size_t n, std::string_view wanted) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(wanted) +
         found.position();
}

}  // namespace support
