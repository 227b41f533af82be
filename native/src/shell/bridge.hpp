#pragma once
// The native end of the host bridge: checks who is calling, then hands application commands
// to the dispatcher and shell operations to the permission check and the platform. Every
// message is answered exactly once, whatever it holds.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "shell/answer_pieces.hpp"
#include "shell/app_context.hpp"

namespace shell {

namespace update {
class UpdateService;
}

// A message above this size is refused without being parsed.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;

inline constexpr std::string_view kForeignCaller =
    "Refused: the caller is not the application's page";
inline constexpr std::string_view kMalformedMessage = "Malformed message from the page";
inline constexpr std::string_view kMessageTooLarge = "The call's arguments are too large";
inline constexpr std::string_view kPieceGone = "The answer is no longer available";

// Who sent a message, as the shell knows it (never taken from the message itself).
struct BridgeCaller {
  bool from_app_page = false;  // the view shows the application's own origin
  std::string window_label;
};

// What the shell operations need of the desktop.
class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;
  // Opens an already allowed URL in the user's default handler.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Starts a new instance of the application and ends this one in order. The bridge has
  // locked the vault (saved the ledger, wiped the key) before it asks.
  virtual std::expected<void, std::string> relaunch() = 0;
  // The page's lock succeeded and its answer is on the way to the page, which empties itself
  // on it: what the page let go of may be collected. Called on any thread.
  virtual void vault_locked() {}
};

class Bridge {
 public:
  // `updates`: the update service behind the update operations; when null, the one the
  // context's configuration describes (none when it names no update feed).
  Bridge(app::Dispatcher& dispatcher, const AppContext& context, ShellPlatform& platform,
         std::string token, std::shared_ptr<update::UpdateService> updates = nullptr);
  ~Bridge();

  // A fresh secret for one run: 128 random bits as hex.
  static std::string new_token();
  const std::string& token() const { return token_; }

  // Handles one message of the page. Shell operations answer before this returns; commands
  // answer later from the dispatcher's threads (the serial worker or a task's).
  void handle(std::string_view message, const BridgeCaller& caller, app::Responder responder);

  // From now on a command's answer larger than kPieceBytes, and every bytes answer (an
  // attachment's contents, as Base64 text), waits in pieces: the page receives
  // {"ok":true,"pieces":{"id":"<hex>","count":N,"form":"json"|"items"|"base64"}} (Base64 also
  // with "size", the bytes in all, and "perPiece", the bytes of each piece but the last) and
  // asks for each piece with a message of kind "piece" (name: the id; arguments: the index),
  // answered with the piece's text as it is ("items": whole items of an array, no brackets).
  // A command that writes a large array item by item sends its ticket with the first piece,
  // before the last is written: form "stream", count 0. The ledger's transaction list goes so
  // in columns, form "columns" (each piece a finance_db::detail::ColumnPiece text), which the
  // page's bridge reads back into the records the list's JSON holds.
  // Its pieces are asked for by number, a piece not yet written is answered once it is, and
  // a number past the last is answered with an empty text, the end, once the array is whole
  // (or rejected with the command's error text when the writing failed).
  // Without this call (tests, other callers) every answer is whole and bytes take their JSON form.
  void serve_large_answers_in_pieces();

  // The page's web process ended and a new page is to be loaded, which knows nothing of what
  // the old one unlocked: the vault is locked as the page's own lock does (after the commands
  // the old page sent, never dropping a change its save still cannot write), the pieces the
  // old page waited for are dropped, and `done` is called with whether the vault is now
  // locked, on the thread that answers the lock.
  void lock_for_a_new_page(std::function<void(bool locked)> done);

 private:
  class StreamedItems;
  void run_shell_operation(std::string_view operation, std::string_view args_text,
                           const BridgeCaller& caller, app::Responder& responder);
  void run_update_operation(std::string_view operation, std::string_view args_text,
                            app::Responder& responder);
  void relaunch(app::Responder& responder);
  // The lock's responder, which tells the platform once a successful lock has been answered.
  app::Responder tell_after_lock(app::Responder page);
  void give_piece(std::string_view id, std::string_view index_text, app::Responder& responder);
  static std::string ticket_json(const AnswerPieces::Ticket& ticket, std::string_view form,
                                 std::optional<std::size_t> bytes = std::nullopt);

  app::Dispatcher& dispatcher_;
  const AppContext& context_;
  ShellPlatform& platform_;
  std::string token_;
  std::shared_ptr<update::UpdateService> updates_;
  std::shared_ptr<AnswerPieces> pieces_;  // null: every answer whole, bytes in their JSON form
};

}  // namespace shell
