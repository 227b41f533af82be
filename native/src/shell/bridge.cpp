#include "shell/bridge.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <exception>
#include <nlohmann/json.hpp>

#include "shell/data_folder.hpp"
#include "shell/relaunch.hpp"
#include "shell/update/update_service.hpp"

namespace shell {

namespace {

inline constexpr std::string_view kNoUpdates = "This build offers no application updates";

// The service for the configured feed, replacing the executable this run was started from.
std::shared_ptr<update::UpdateService> configured_updates(const AppContext& context) {
  const auto& config = context.config.updater;
  if (config.endpoints.empty()) return nullptr;
  std::filesystem::path exe;
  if (auto launch = recorded_launch()) {
    exe = launch->executable;
  } else if (auto found = executable_path()) {
    exe = *found;
  } else {
    return nullptr;
  }
  return std::make_shared<update::UpdateService>(update::UpdaterSettings{
      config.endpoints.front(), config.pubkey, context.package.version, std::move(exe), {}});
}

}  // namespace

Bridge::Bridge(app::Dispatcher& dispatcher, const AppContext& context, ShellPlatform& platform,
               std::string token, std::shared_ptr<update::UpdateService> updates)
    : dispatcher_(dispatcher),
      context_(context),
      platform_(platform),
      token_(std::move(token)),
      updates_(updates ? std::move(updates) : configured_updates(context)) {}

Bridge::~Bridge() = default;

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
    if (once_served_) {
      // Nothing decrypted waits behind an address once the vault is locked: neither what was
      // waiting when the lock was asked for nor what a command sent before it answered since.
      const bool locks = name == "lock_vault";
      if (locks) once_served_->clear();
      app::Responder by_address(
          [page = std::make_shared<app::Responder>(std::move(responder)), store = once_served_,
           locks](app::Reply reply) {
            if (locks) store->clear();
            if (reply.ok && reply.bytes) {
              reply.payload = store->put(std::move(reply.bytes));
              reply.bytes = nullptr;
              reply.fetch = true;
            }
            page->send(std::move(reply));
          },
          /*takes_bytes=*/true);
      dispatcher_.dispatch(
          app::Invocation{std::move(name), std::move(payload), std::move(by_address)});
      return;
    }
    dispatcher_.dispatch(
        app::Invocation{std::move(name), std::move(payload), std::move(responder)});
  } catch (const std::exception& e) {
    // The responder may already have moved into the invocation, which answers by itself.
    if (!responder.answered()) responder.reject(e.what());
  } catch (...) {
    if (!responder.answered()) responder.reject("Internal error");
  }
}

void Bridge::serve_bytes_by_address() {
  if (!once_served_) once_served_ = std::make_shared<OnceServed>();
}

OnceServed::Bytes Bridge::take_once_served(std::string_view path) {
  return once_served_ ? once_served_->take(path) : nullptr;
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
  // Asking for an install's progress is part of the download-and-install it belongs to.
  const std::string_view granted_as =
      operation == "updater.events" ? std::string_view("updater.download_and_install") : operation;
  auto allowed = authority.authorize(granted_as, caller.window_label, caller.from_app_page);
  if (!allowed) return responder.reject(allowed.error());
  if (operation == "app.version") {
    return responder.resolve(nlohmann::json(context_.package.version.to_string()).dump());
  }
  if (operation == "app.name")
    return responder.resolve(nlohmann::json(context_.package.name).dump());
  if (operation == "process.restart") return relaunch(responder);
  if (operation.starts_with("updater."))
    return run_update_operation(operation, args_text, responder);
  responder.reject("The shell operation " + std::string(operation) + " is not available");
}

void Bridge::run_update_operation(std::string_view operation, std::string_view args_text,
                                  app::Responder& responder) {
  if (!updates_) return responder.reject(std::string(kNoUpdates));
  auto args = nlohmann::json::parse(args_text, nullptr, false);
  if (args.is_discarded() || !args.is_object()) args = nlohmann::json::object();
  if (operation == "updater.check") return updates_->check(std::move(responder));
  if (operation == "updater.download_and_install") {
    if (!args.contains("version") || !args["version"].is_string()) {
      return responder.reject("The update to install is missing");
    }
    return updates_->start_install(args["version"].get<std::string>(), std::move(responder));
  }
  if (operation == "updater.events") {
    if (!args.contains("job") || !args["job"].is_number_unsigned()) {
      return responder.reject(std::string(update::kNoSuchJob));
    }
    return updates_->poll(args["job"].get<std::uint64_t>(), std::move(responder));
  }
  responder.reject("The shell operation " + std::string(operation) + " is not available");
}

void Bridge::relaunch(app::Responder& responder) {
  // The lock runs as a command, after the commands sent before it; the new instance starts
  // only once the ledger is saved and the key wiped.
  auto page = std::make_shared<app::Responder>(std::move(responder));
  ShellPlatform* platform = &platform_;
  app::Invocation lock{"lock_vault", app::Payload{support::JsonValue{}},
                       app::Responder([page, platform](app::Reply) {
                         auto started = platform->relaunch();
                         if (!started) return page->reject(started.error());
                         page->resolve("null");
                       })};
  if (!dispatcher_.dispatch(std::move(lock))) {
    // No vault commands in this dispatcher (some tests): nothing to lock.
    lock.responder.resolve("null");
  }
}

}  // namespace shell
