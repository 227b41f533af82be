#include "shell/bridge.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <charconv>
#include <exception>
#include <optional>

#include "shell/data_folder.hpp"
#include "shell/relaunch.hpp"
#include "shell/update/update_service.hpp"
#include "support/hex.hpp"
#include "support/json.hpp"
#include "support/wipe.hpp"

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
  std::string out;
  support::append_hex(out, std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  return out;
}

namespace {

// A message of the page: the header `[token, kind, name]` as JSON on the first line, then the
// call's argument text (absent for a bytes payload). The arguments are read once, by the
// command's own reader, and never as a string inside another JSON text.
struct Message {
  std::string token;
  std::string kind;
  std::string name;
  std::optional<std::string_view> args;
};

std::optional<Message> read_message(std::string_view text) {
  const auto newline = text.find('\n');
  auto header = support::parse_json(text.substr(0, newline), /*with_positions=*/false);
  if (!header || !header->is_array() || header->items.size() != 3) return std::nullopt;
  for (const auto& item : header->items) {
    if (!item.is_string()) return std::nullopt;
  }
  Message message{std::move(header->items[0].string), std::move(header->items[1].string),
                  std::move(header->items[2].string), std::nullopt};
  if (newline != std::string_view::npos) message.args = text.substr(newline + 1);
  return message;
}

// The value of a shell operation's argument text, an object (an empty one when unreadable).
support::JsonValue shell_args(std::string_view text) {
  auto args = support::parse_json(text, /*with_positions=*/false);
  if (!args || !args->is_object()) {
    support::JsonValue empty;
    empty.kind = support::JsonValue::Kind::Object;
    return empty;
  }
  return std::move(*args);
}

std::string json_string(std::string_view text) {
  std::string out;
  if (!support::append_json_string(out, text)) out = "\"\"";
  return out;
}

}  // namespace

// The items of an array that a command writes while its first pieces are on their way: the
// ticket goes to the page with the first piece, and the command's answer (the rest of the
// array, or its error text) ends the stream. Called only on the thread that runs the command.
// The ticket's form is "stream" for pieces of items, "columns" for pieces of the transaction
// list in columns.
class Bridge::StreamedItems final : public app::ItemStream {
 public:
  StreamedItems(std::shared_ptr<AnswerPieces> store, std::shared_ptr<app::Responder> page)
      : store_(std::move(store)), page_(std::move(page)) {}

  std::size_t piece_bytes() const override { return kPieceBytes; }
  // The page reads each piece of columns in one task (see kColumnPieceBytes).
  std::size_t column_piece_bytes() const override { return kColumnPieceBytes; }

  // The page's bridge reads the transaction list in columns; a body that asks sends them.
  bool takes_columns() const override {
    columns_ = true;
    return true;
  }

  void items(std::string text) override {
    if (!id_) {
      auto ticket = store_->open_stream();
      id_ = ticket.id;
      app::Reply reply{true, ticket_json(ticket, columns_ ? "columns" : "stream")};
      reply.pieces = true;
      page_->send(std::move(reply));
    }
    store_->append(*id_, std::move(text));
  }

  // Ends the stream with the command's answer; false when no stream was begun, the answer
  // then going to the page as any other.
  bool end(app::Reply& reply) {
    if (!id_) return false;
    if (!reply.ok) {
      store_->finish(*id_, std::move(reply.payload));
      return true;
    }
    // What is left of the array: the comma after the last piece and the last items, or
    // nothing; then the closing bracket. A body that sent every piece itself (columns)
    // answers the empty array.
    std::string_view rest = reply.payload;
    if (!rest.empty() && (rest.front() == ',' || rest.front() == '[')) rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
    if (!rest.empty()) store_->append(*id_, std::string(rest));
    support::wipe(reply.payload);
    store_->finish(*id_);
    return true;
  }

 private:
  std::shared_ptr<AnswerPieces> store_;
  std::shared_ptr<app::Responder> page_;
  std::optional<std::string> id_;
  mutable bool columns_ = false;
};

void Bridge::handle(std::string_view text, const BridgeCaller& caller, app::Responder responder) {
  try {
    if (!caller.from_app_page) return responder.reject(std::string(kForeignCaller));
    if (text.size() > kMaxMessageBytes) return responder.reject(std::string(kMessageTooLarge));
    auto message = read_message(text);
    if (!message) return responder.reject(std::string(kMalformedMessage));
    // Only the script the shell injected into its own page knows this run's token; a frame
    // of any other origin can reach the message handler but not the token.
    const auto& token = message->token;
    if (token.size() != token_.size() ||
        CRYPTO_memcmp(token.data(), token_.data(), token_.size()) != 0) {
      return responder.reject(std::string(kForeignCaller));
    }
    const auto& kind = message->kind;
    std::string name = std::move(message->name);
    if (kind == "shell") {
      return run_shell_operation(name, message->args.value_or("{}"), caller, responder);
    }
    if (kind == "piece") return give_piece(name, message->args.value_or(""), responder);
    if (kind != "invoke") return responder.reject(std::string(kMalformedMessage));

    if (!dispatcher_.is_registered(name)) {
      return responder.reject(app::Dispatcher::not_found_text(name));
    }
    app::Payload payload = std::vector<std::uint8_t>{};
    if (message->args) {
      auto parsed = app::payload_from_json_text(*message->args);
      if (!parsed) return responder.reject(std::string(kMalformedMessage));
      payload = std::move(*parsed);
    }
    if (pieces_) {
      // Nothing decrypted waits in pieces once the vault is locked: whatever the commands
      // sent before the lock left waiting is dropped as soon as it has locked. A refused lock
      // drops nothing: the vault stays open and the page goes on reading what it asked for.
      // The answer goes first, so that the page learns of the lock before any piece it still
      // asks for is refused as gone.
      const bool locks = name == "lock_vault";
      auto page = std::make_shared<app::Responder>(locks ? tell_after_lock(std::move(responder))
                                                         : std::move(responder));
      auto streamed = std::make_shared<StreamedItems>(pieces_, page);
      app::Responder in_pieces(
          [page, store = pieces_, locks, streamed](app::Reply reply) {
            if (locks) {
              const bool locked = reply.ok;
              page->send(std::move(reply));
              if (locked) store->clear();
              return;
            }
            if (streamed->end(reply)) return;
            if (reply.ok && reply.bytes) {
              const std::size_t size = reply.bytes->size();
              auto ticket = store->put_bytes(std::move(reply.bytes));
              reply.bytes = nullptr;
              reply.payload = ticket_json(ticket, "base64", size);
              reply.pieces = true;
            } else if (reply.ok && reply.payload.size() > kPieceBytes) {
              // An array travels as pieces of whole items, which the page reads while the
              // rest are still on their way.
              auto items = item_pieces(reply.payload);
              const bool whole_items = items.has_value();
              auto ticket = whole_items ? store->put(std::move(reply.payload), std::move(*items))
                                        : store->put(std::move(reply.payload));
              reply.payload = ticket_json(ticket, whole_items ? "items" : "json");
              reply.pieces = true;
            }
            page->send(std::move(reply));
          },
          /*takes_bytes=*/true);
      in_pieces.take_items_through(streamed);
      dispatcher_.dispatch(
          app::Invocation{std::move(name), std::move(payload), std::move(in_pieces)});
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

app::Responder Bridge::tell_after_lock(app::Responder page) {
  auto to_page = std::make_shared<app::Responder>(std::move(page));
  return app::Responder(
      [to_page, platform = &platform_](app::Reply reply) {
        const bool locked = reply.ok;
        to_page->send(std::move(reply));
        if (locked) platform->vault_locked();
      },
      to_page->takes_bytes());
}

std::string Bridge::ticket_json(const AnswerPieces::Ticket& ticket, std::string_view form,
                                std::optional<std::size_t> bytes) {
  support::JsonWriter out;
  out.begin_object();
  out.key("id");
  out.string(ticket.id);
  out.key("count");
  out.unsigned_integer(ticket.count);
  out.key("form");
  out.string(form);
  if (bytes) {
    // Where each piece's bytes go: piece i begins at i * perPiece.
    out.key("size");
    out.unsigned_integer(*bytes);
    out.key("perPiece");
    out.unsigned_integer(kBytesPerPiece);
  }
  out.end_object();
  return out.take();
}

void Bridge::serve_large_answers_in_pieces() {
  if (!pieces_) pieces_ = std::make_shared<AnswerPieces>();
}

void Bridge::give_piece(std::string_view id, std::string_view index_text,
                        app::Responder& responder) {
  std::size_t index = 0;
  auto [end, error] =
      std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
  auto page = std::make_shared<app::Responder>(std::move(responder));
  auto give = [page](AnswerPieces::Given given) {
    using Kind = AnswerPieces::Given::Kind;
    const bool ok = given.kind == Kind::Piece || given.kind == Kind::End;
    app::Reply reply{ok, given.kind == Kind::Gone ? std::string(kPieceGone) : std::move(given.text)};
    reply.raw = true;
    page->send(std::move(reply));
  };
  if (!pieces_ || error != std::errc{} || end != index_text.data() + index_text.size()) {
    return give(AnswerPieces::Given{});
  }
  pieces_->take(id, index, std::move(give));
}

void Bridge::run_shell_operation(std::string_view operation, std::string_view args_text,
                                 const BridgeCaller& caller, app::Responder& responder) {
  const auto& authority = context_.authority;
  if (operation == "opener.open_url") {
    const auto args = shell_args(args_text);
    const auto* given = args.find("url");
    if (given == nullptr || !given->is_string()) {
      return responder.reject("The URL to open is missing");
    }
    const std::string& url = given->string;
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
    return responder.resolve(json_string(context_.package.version.to_string()));
  }
  if (operation == "app.name") return responder.resolve(json_string(context_.package.name));
  if (operation == "process.restart") return relaunch(responder);
  if (operation.starts_with("updater."))
    return run_update_operation(operation, args_text, responder);
  responder.reject("The shell operation " + std::string(operation) + " is not available");
}

void Bridge::run_update_operation(std::string_view operation, std::string_view args_text,
                                  app::Responder& responder) {
  if (!updates_) return responder.reject(std::string(kNoUpdates));
  const auto args = shell_args(args_text);
  if (operation == "updater.check") return updates_->check(std::move(responder));
  if (operation == "updater.download_and_install") {
    const auto* version = args.find("version");
    if (version == nullptr || !version->is_string()) {
      return responder.reject("The update to install is missing");
    }
    return updates_->start_install(version->string, std::move(responder));
  }
  if (operation == "updater.events") {
    const auto* job = args.find("job");
    if (job == nullptr || !job->is_integer() ||
        (job->kind == support::JsonValue::Kind::Int && job->int_value < 0)) {
      return responder.reject(std::string(update::kNoSuchJob));
    }
    const std::uint64_t number = job->kind == support::JsonValue::Kind::Int
                                     ? static_cast<std::uint64_t>(job->int_value)
                                     : job->uint_value;
    return updates_->poll(number, std::move(responder));
  }
  responder.reject("The shell operation " + std::string(operation) + " is not available");
}

void Bridge::relaunch(app::Responder& responder) {
  // The lock runs as a command, after the commands sent before it; the new instance starts
  // only once the ledger is saved and the key wiped. A change that no save reached gets its
  // last try here: this instance writes nothing once the new one runs, so the lock goes ahead
  // even when that try fails (it says so on stderr).
  auto page = std::make_shared<app::Responder>(std::move(responder));
  ShellPlatform* platform = &platform_;
  auto lock_payload = app::payload_from_json_text(R"({"discardUnsaved":true})");
  app::Invocation lock{"lock_vault", std::move(*lock_payload),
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

void Bridge::lock_for_a_new_page(std::function<void(bool locked)> done) {
  auto payload = app::payload_from_json_text("{}");
  app::Invocation lock{"lock_vault", std::move(*payload),
                       app::Responder([store = pieces_, done](app::Reply reply) {
                         if (reply.ok && store) store->clear();
                         done(reply.ok);
                       })};
  if (!dispatcher_.dispatch(std::move(lock))) {
    // No vault commands in this dispatcher (some tests): nothing to lock.
    lock.responder.resolve("null");
  }
}

}  // namespace shell
