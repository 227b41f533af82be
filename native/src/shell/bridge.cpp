#include "shell/bridge.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <exception>
#include <nlohmann/json.hpp>

namespace shell {

Bridge::Bridge(app::Dispatcher& dispatcher, const AppContext& context, ShellPlatform& platform,
               std::string token)
    : dispatcher_(dispatcher), context_(context), platform_(platform), token_(std::move(token)) {}

std::string Bridge::new_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void Bridge::handle(std::string_view message, const BridgeCaller& caller,
                    app::Responder responder) {
  try {
    if (!caller.from_app_page) return responder.reject(std::string(kForeignCaller));
    if (message.size() > kMaxMessageBytes) return responder.reject(std::string(kMessageTooLarge));
    auto doc = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_array() || doc.size() != 4 || !doc[0].is_string() ||
        !doc[1].is_string() || !doc[2].is_string() || !(doc[3].is_string() || doc[3].is_null())) {
      return responder.reject(std::string(kMalformedMessage));
    }
    // Only the script the shell injected into its own page knows this run's token; a frame
    // of any other origin can reach the message handler but not the token.
    const auto& token = doc[0].get_ref<const std::string&>();
    if (token.size() != token_.size() ||
        CRYPTO_memcmp(token.data(), token_.data(), token_.size()) != 0) {
      return responder.reject(std::string(kForeignCaller));
    }
    const auto& kind = doc[1].get_ref<const std::string&>();
    std::string name = doc[2].get<std::string>();
    if (kind == "shell") {
      std::string args = doc[3].is_string() ? doc[3].get<std::string>() : std::string("{}");
      return run_shell_operation(name, args, caller, responder);
    }
    if (kind != "invoke") return responder.reject(std::string(kMalformedMessage));

    if (!dispatcher_.is_registered(name)) {
      return responder.reject(app::Dispatcher::not_found_text(name));
    }
    app::Payload payload = std::vector<std::uint8_t>{};
    if (doc[3].is_string()) {
      auto parsed = app::payload_from_json_text(doc[3].get_ref<const std::string&>());
      if (!parsed) return responder.reject(std::string(kMalformedMessage));
      payload = std::move(*parsed);
    }
    doc = nullptr;  // the parsed message may be large; the payload holds what is needed
    dispatcher_.dispatch(
        app::Invocation{std::move(name), std::move(payload), std::move(responder)});
  } catch (const std::exception& e) {
    // The responder may already have moved into the invocation, which answers by itself.
    if (!responder.answered()) responder.reject(e.what());
  } catch (...) {
    if (!responder.answered()) responder.reject("Internal error");
  }
}

void Bridge::run_shell_operation(std::string_view operation, std::string_view args_text,
                                 const BridgeCaller& caller, app::Responder& responder) {
  const auto& authority = context_.authority;
  if (operation == "opener.open_url") {
    auto args = nlohmann::json::parse(args_text, nullptr, false);
    if (args.is_discarded() || !args.is_object() || !args.contains("url") ||
        !args["url"].is_string()) {
      return responder.reject("The URL to open is missing");
    }
    std::string url = args["url"].get<std::string>();
    auto allowed =
        authority.authorize_url(operation, caller.window_label, caller.from_app_page, url);
    if (!allowed) return responder.reject(allowed.error());
    auto opened = platform_.open_url(url);
    if (!opened) return responder.reject(opened.error());
    return responder.resolve("null");
  }
  auto allowed = authority.authorize(operation, caller.window_label, caller.from_app_page);
  if (!allowed) return responder.reject(allowed.error());
  if (operation == "app.version") {
    return responder.resolve(nlohmann::json(context_.package.version.to_string()).dump());
  }
  if (operation == "app.name")
    return responder.resolve(nlohmann::json(context_.package.name).dump());
  if (operation == "process.restart") {
    auto done = platform_.relaunch();
    if (!done) return responder.reject(done.error());
    return responder.resolve("null");
  }
  responder.reject("The shell operation " + std::string(operation) + " is not available");
}

}  // namespace shell
