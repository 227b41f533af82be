#pragma once
// What a command body gives back, and the one-shot channel that carries it to the page.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

// JSON text that a body has already serialised (large answers, records with exact forms).
struct RawJson {
  std::string text;
};

using Answer = std::variant<nlohmann::ordered_json, RawJson>;
// A body's outcome: a JSON value, or the error text the page receives as the rejection.
using CommandResult = std::expected<Answer, std::string>;

inline CommandResult null_answer() { return Answer{nlohmann::ordered_json(nullptr)}; }

// The answer as it travels back: either the JSON text of the value or the error text.
struct Reply {
  bool ok = false;
  std::string payload;  // ok: JSON text of the value; not ok: the error text itself

  // {"ok":true,"value":...} or {"ok":false,"error":"..."}, the form the bridge unwraps.
  std::string envelope() const;
};

// Answers a call exactly once. A responder destroyed without an answer rejects the call, so
// no call of the page is ever left hanging or silently resolved.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  ~Responder();

  void resolve(std::string value_json);
  void reject(std::string error_text);
  // Encodes the result; a value that cannot be written as JSON rejects with the writer's text.
  void answer(CommandResult result);
  bool answered() const { return !sink_; }

 private:
  void send(Reply reply);
  Sink sink_;
};

}  // namespace app
