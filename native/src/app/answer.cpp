#include "app/answer.hpp"

#include <exception>

#include "support/json.hpp"

namespace app {

std::string Reply::envelope() const {
  std::string out;
  if (ok) {
    out.reserve(payload.size() + 22);
    out += "{\"ok\":true,\"value\":";
    out += payload;
    out += '}';
  } else {
    out += "{\"ok\":false,\"error\":";
    if (!support::append_json_string(out, payload)) {
      // Error texts are built from valid UTF-8; this keeps the envelope well-formed regardless.
      out += "\"error text is not valid UTF-8\"";
    }
    out += '}';
  }
  return out;
}

Responder::~Responder() {
  if (sink_) send(Reply{false, "The command ended without an answer"});
}

void Responder::send(Reply reply) {
  auto sink = std::exchange(sink_, nullptr);
  if (!sink) return;
  try {
    sink(std::move(reply));
  } catch (...) {
    // The channel itself failed; there is nobody left to tell.
  }
}

void Responder::resolve(std::string value_json) { send(Reply{true, std::move(value_json)}); }

void Responder::reject(std::string error_text) { send(Reply{false, std::move(error_text)}); }

void Responder::answer(CommandResult result) {
  if (!result) {
    reject(std::move(result.error()));
    return;
  }
  if (auto* raw = std::get_if<RawJson>(&*result)) {
    resolve(std::move(raw->text));
    return;
  }
  try {
    resolve(std::get<nlohmann::ordered_json>(*result).dump());
  } catch (const std::exception& e) {
    reject(e.what());
  }
}

}  // namespace app
