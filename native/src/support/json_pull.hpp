#pragma once
// A strict JSON reader that walks the text front to back without building a tree, so that a
// record reader can fill its records straight from the text (the vault, read as it is
// decrypted). It accepts exactly the texts parse_json accepts, but only tells whether all went
// well: at the first problem of any kind it stops, and the caller reads the same text through
// parse_json, whose message names the problem and its position.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace support {

// Text handed over piece by piece.
class JsonSource {
 public:
  virtual ~JsonSource() = default;
  // Fills the start of `out` (at least 64 bytes long) and answers how many bytes it filled: 0
  // at the end of the text, nothing when the text cannot be had.
  virtual std::optional<std::size_t> read(std::span<char> out) = 0;
};

class JsonPull {
 public:
  // The whole text at once.
  explicit JsonPull(std::string_view text);
  // Text read from `source` into a window of `window_bytes`; the window is wiped at the end,
  // as what passes through it is often secret.
  JsonPull(JsonSource& source, std::size_t window_bytes);
  JsonPull(const JsonPull&) = delete;
  JsonPull& operator=(const JsonPull&) = delete;
  ~JsonPull();

  // False from the first problem on; every call after it fails too.
  bool ok() const { return !failed_; }

  // The first byte of the next value after white space ('{', '[', '"', 't', 'f', 'n', '-' or
  // a digit, anything else is refused later), or 0 at the end or after a problem.
  char peek();

  // Opens an object; then next_key gives each member's key until it answers false, at the
  // closing brace or on a problem (tell them apart with ok()). After a key, read its value.
  bool begin_object();
  bool next_key(std::string& key);
  // Opens an array; next_item answers true while an item follows (read it), false at the
  // closing bracket or on a problem.
  bool begin_array();
  bool next_item();

  bool string(std::string& out);
  bool boolean(bool& out);
  bool null();
  // A non-negative integer that fits in 64 bits (as JSON integers are read as u64).
  bool unsigned_integer(std::uint64_t& out);
  // Any value, checked as strictly as parse_json checks it.
  bool skip();
  // Only white space is left, up to the end of the source.
  bool end();

 private:
  bool fail();
  bool refill();
  bool ensure(std::size_t n);
  bool skip_ws();
  bool open(char bracket);
  bool next(char close);
  bool read_string(std::string* out);
  bool read_escape(std::string* out);
  bool literal(std::string_view word);
  bool number(std::string& text);

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  JsonSource* source_ = nullptr;
  std::unique_ptr<char[]> window_;
  std::size_t window_bytes_ = 0;
  bool at_source_end_ = false;
  bool failed_ = false;
  bool fresh_ = false;  // a container was just opened: no comma before its first element
  int depth_ = 0;
  std::string scratch_;
};

}  // namespace support
