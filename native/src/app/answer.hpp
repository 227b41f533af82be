#pragma once
// What a command body gives back, and the one-shot channel that carries it to the page.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.hpp"

namespace app {

// JSON text that a body has serialised, with support::JsonWriter, so that every answer has the
// writer's exact bytes.
struct RawJson {
  std::string text;
};

// Raw bytes (an attachment's contents). Their JSON form is an array of the byte values, about
// four bytes of text per byte; a responder that takes bytes receives them as they are.
struct Bytes {
  std::vector<std::uint8_t> data;
};

using Answer = std::variant<RawJson, Bytes>;
// A body's outcome: a JSON value, or the error text the page receives as the rejection.
using CommandResult = std::expected<Answer, std::string>;

// What `json` wrote, as the answer; the writer's error text when a text in it was not valid
// UTF-8.
[[nodiscard]] CommandResult written_answer(support::JsonWriter& json);

// Answers of one plain value.
[[nodiscard]] inline CommandResult null_answer() { return Answer{RawJson{"null"}}; }
[[nodiscard]] inline CommandResult bool_answer(bool value) {
  return Answer{RawJson{value ? "true" : "false"}};
}
[[nodiscard]] CommandResult text_answer(std::string_view text);
[[nodiscard]] CommandResult text_list_answer(const std::vector<std::string>& texts);

// The answer as it travels back: either the JSON text of the value or the error text.
struct Reply {
  bool ok = false;
  // ok: the JSON text of the value (the pieces' ticket, when `pieces`; the text itself, when
  // `raw`); not ok: the error text itself.
  std::string payload;
  // A bytes answer to a responder that takes bytes: the bytes as they are, payload empty.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  // The value waits in pieces; payload is the JSON object that names them.
  bool pieces = false;
  // The payload goes to the page as it stands, without an envelope: one of those pieces, or
  // when not ok the text the call is rejected with.
  bool raw = false;

  // {"ok":true,"value":...}, {"ok":true,"pieces":{...}} or {"ok":false,"error":"..."}, the
  // forms the bridge unwraps (bytes as their JSON array), or a raw payload as it is.
  std::string envelope() const;
};

// The JSON array of the byte values: "[0,1,255]".
std::string byte_array_json(std::span<const std::uint8_t> bytes);

// A caller that takes the items of a large JSON array while the body is still writing them,
// so that the first reach the page before the last are written. A body that offers its
// items so calls `items` with the text of whole items (no brackets, no comma before the first
// or after the last), in order, and then answers with the rest of the array as usual.
class ItemStream {
 public:
  virtual ~ItemStream() = default;
  // How much text a piece should hold at least (the last one excepted).
  virtual std::size_t piece_bytes() const = 0;
  // The same for a piece of columns, which its reader may want smaller.
  virtual std::size_t column_piece_bytes() const { return piece_bytes(); }
  virtual void items(std::string text) = 0;
  // Whether this caller reads the ledger's transaction list in columns (the page's bridge):
  // its body then hands each piece of columns (finance_db::detail::ColumnPiece) to `items`,
  // and answers an empty array.
  virtual bool takes_columns() const { return false; }
};

// The item stream of the call this thread's body runs for; null when its caller takes none.
ItemStream* current_item_stream();

// Makes `stream` the current item stream of this thread while it lives.
class ItemStreamScope {
 public:
  explicit ItemStreamScope(ItemStream* stream);
  ~ItemStreamScope();
  ItemStreamScope(const ItemStreamScope&) = delete;
  ItemStreamScope& operator=(const ItemStreamScope&) = delete;

 private:
  ItemStream* previous_;
};

// Answers a call exactly once. A responder destroyed without an answer rejects the call, so
// no call of the page is ever left hanging or silently resolved.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  // `takes_bytes`: a Bytes answer reaches the sink as bytes rather than as its JSON array.
  explicit Responder(Sink sink, bool takes_bytes = false)
      : sink_(std::move(sink)), takes_bytes_(takes_bytes) {}
  Responder(Responder&& other) noexcept
      : sink_(std::exchange(other.sink_, nullptr)),
        takes_bytes_(other.takes_bytes_),
        stream_(std::move(other.stream_)) {}
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  ~Responder();

  void resolve(std::string value_json);
  void reject(std::string error_text);
  // Passes the result on: its JSON text, its bytes, or its error text as the rejection.
  void answer(CommandResult result);
  // Passes on a reply as it stands (a responder that stands in for another).
  void send(Reply reply);
  bool answered() const { return !sink_; }
  bool takes_bytes() const { return takes_bytes_; }
  // The caller takes a large array's items as they are written, through `stream`.
  void take_items_through(std::shared_ptr<ItemStream> stream) { stream_ = std::move(stream); }
  ItemStream* item_stream() const { return stream_.get(); }

 private:
  Sink sink_;
  bool takes_bytes_ = false;
  std::shared_ptr<ItemStream> stream_;
};

}  // namespace app
