#pragma once
// Strict JSON reading and exact JSON writing, for answers, stored records and configuration
// files alike (the writer's code lies in json_writer.cpp).
//
// The reader builds a small tree that keeps every member of an object in order, duplicates
// included, and the position of each value, so that record readers can report "duplicate
// field", defaults for missing keys and the position of a problem. Strings must be valid
// UTF-8. The writer escapes only what JSON requires (lower-case \u00xx for other control
// characters; "/" and non-ASCII as they are) and refuses text that is not valid UTF-8.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// Deeper nesting of arrays and objects than this is refused rather than risking the stack on
// hostile input.
inline constexpr int kJsonMaxDepth = 128;

struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;     // Kind::Int: every integer that fits in 64 signed bits
  std::uint64_t uint_value = 0;   // Kind::UInt: integers above INT64_MAX up to UINT64_MAX
  double float_value = 0;         // Kind::Float: fractions, exponents, larger integers
  std::string string;             // Kind::String
  std::vector<JsonValue> items;   // Kind::Array
  std::vector<std::pair<std::string, JsonValue>> members;  // Kind::Object, in input order
  std::uint32_t line = 0;         // position just after the value (1-based), 0 when built
  std::uint32_t column = 0;

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  bool is_integer() const { return kind == Kind::Int || kind == Kind::UInt; }

  // The last member with this key, or null.
  const JsonValue* find(std::string_view key) const;

  // What the value is, for error texts: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"abc\"", "sequence", "map".
  std::string describe() const;
  // " at line L column C", or "" for a value that was not read from text.
  std::string position() const;

  static JsonValue make_string(std::string s);
};

// Parses one JSON text (surrounding white space allowed, nothing after it). Errors read like
// "expected value at line 1 column 3". Without `with_positions` the values carry no position,
// so that messages about them name none (command arguments).
[[nodiscard]] std::expected<JsonValue, std::string> parse_json(std::string_view text,
                                                               bool with_positions = true);

// The text the writer gives a finite double: the shortest that reads back as the same value,
// with ".0" after a whole number and no "+" in an exponent ("1.0", "0.5", "1e20", "5e-324").
std::string json_double_text(double v);

// "invalid type: {found}, expected {wanted}" with the value's position.
std::string invalid_type(const JsonValue& found, std::string_view wanted);
// "invalid value: {found}, expected {wanted}" with the value's position.
std::string invalid_value(const JsonValue& found, std::string_view wanted);
// "invalid length {n}, expected {wanted}" with the value's position.
std::string invalid_length(const JsonValue& found, std::size_t n, std::string_view wanted);

// Receives the text of a streaming JsonWriter piece by piece.
class JsonSink {
 public:
  virtual ~JsonSink() = default;
  // Takes the text in `piece`, which it may change in place (sealing encrypts it where it
  // lies). Returning false stops the writer: it hands nothing more on.
  virtual bool consume(std::string& piece) = 0;
};

// How a JsonWriter lays out its text: compact, or with each element of a non-empty container
// on a line of its own, indented by two spaces a level, and ": " after a key (the stored
// header's form).
enum class JsonLayout : std::uint8_t { Compact, Pretty };

// Writes JSON, either into a string of its own or, streaming, into a sink in pieces of about
// `chunk_bytes`, so that a large text (the vault) is never held whole.
class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(std::size_t reserve, JsonLayout layout = JsonLayout::Compact)
      : pretty_(layout == JsonLayout::Pretty) {
    out_.reserve(reserve);
  }
  // Continues after `text`, which stays at the front of what is written.
  explicit JsonWriter(std::string&& text) : out_(std::move(text)) {}
  // Streaming: call flush() after the last value. What was not handed on is wiped when the
  // writer is destroyed.
  JsonWriter(JsonSink& sink, std::size_t chunk_bytes);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;
  ~JsonWriter();

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);  // a non-finite value is written as null, as JSON has no such number
  void string(std::string_view v);  // marks the writer failed on invalid UTF-8
  // An absent value is written as null.
  void optional_string(const std::optional<std::string>& v);
  void optional_integer(const std::optional<std::int64_t>& v);
  void optional_unsigned(const std::optional<std::uint64_t>& v);
  void string_list(const std::vector<std::string>& list);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  // Inserts already serialised JSON as the next value.
  void raw(std::string_view json);

  // Hands what is buffered to the sink (nothing to do without one). False once the sink has
  // refused a piece.
  bool flush();

  // A text was not valid UTF-8 (its place holds ""); error() says which kind.
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // The sink refused a piece; the reason is the sink's to tell.
  bool refused() const { return refused_; }
  // The text written, or with a sink what has not been handed on yet.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separator();
  void close(char bracket);
  void string_value(std::string_view v, std::string_view what);
  void fail_utf8(std::string_view what);
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
  bool pretty_ = false;
  bool failed_ = false;
  std::string error_;
  JsonSink* sink_ = nullptr;
  std::size_t chunk_ = 0;
  bool refused_ = false;
};

// Appends `v` as a JSON string (quotes included). Returns false, writing nothing, when `v` is
// not valid UTF-8.
bool append_json_string(std::string& out, std::string_view v);

// The most bytes write_json_string writes for a text of `n` bytes.
constexpr std::size_t json_string_room(std::size_t n) { return 6 * n + 2; }
// Writes `v` as a JSON string (quotes included, the escapes of append_json_string) at `out`,
// which has room for json_string_room(v.size()) bytes, for writers that fill a buffer sized
// beforehand. Answers the end of what it wrote, or nullptr when `v` is not valid UTF-8.
char* write_json_string(char* out, std::string_view v);

}  // namespace support
