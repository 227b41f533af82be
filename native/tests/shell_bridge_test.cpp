// The native end of the host bridge: who may call, what a message must look like, and that
// every message gets exactly one answer, over the real dispatcher and back end.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "finance_db/finance_db_testing.hpp"
#include "shell/bridge.hpp"
#include "shell_fakes.hpp"
#include "storage/file_io.hpp"
#include "test_support.hpp"

namespace {

// Has the form that new_token gives, 32 lowercase hex digits. The wrong token tried below differs
// from it in the last digit only.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Runs a real bridge over the fixture's dispatcher, with fakes for the platform and the dialogs.
// Tests change the fakes' fields between messages and see the effect in the next answer.
class BridgeTest : public testing_support::CommandFixture {
 protected:
  // Members are built in the order of their declaration, so platform_ exists before bridge_
  // receives it, and dialogs_ before the picker commands are registered with it in the body.
  BridgeTest()
      : context_(*shell::generate_app_context()),
        bridge_(dispatcher_, context_, platform_, kToken) {
    shell::register_picker_commands(dispatcher_, dialogs_);
  }

  // Sends one message and waits for its answer; counts every answer the sink receives.
  app::Reply send(std::string_view message, bool from_app_page = true, std::string label = "main") {
    // The promise and the counter are shared with the responder, so that an answer given after
    // this call has returned still finds them alive.
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto future = promise->get_future();
    auto answers = answers_;
    app::Responder responder([promise, answers](app::Reply r) {
      // Only the first answer may fill the promise, as a second set_value would throw. Later
      // answers are still counted, and the check on the count reports them.
      if (answers->fetch_add(1) == 0) promise->set_value(std::move(r));
    });
    bridge_.handle(message, shell::BridgeCaller{from_app_page, std::move(label)},
                   std::move(responder));
    // Blocks until the first answer. The local promise stays alive meanwhile, so if no answer ever
    // came the test would hang here and not fail with a broken promise.
    auto reply = future.get();
    // A task could still give a second answer from its own thread, so the tasks must end before
    // the count is read. The exchange also sets the count back to zero for the next message.
    dispatcher_.wait_for_tasks();
    EXPECT_EQ(answers_->exchange(0), 1) << "answers to " << message;
    return reply;
  }

  static std::string message(std::string_view kind, std::string_view name, std::string args_json,
                             std::string_view token = kToken) {
    // "<raw>" is a marker of this helper and is not sent. It leaves the arguments out, which the
    // command then sees as a bytes payload and not as JSON.
    if (args_json == "<raw>") return testing_support::bridge_message(token, kind, name, {});
    return testing_support::bridge_message(token, kind, name, args_json);
  }

  std::string invoke_error(std::string_view name, std::string args = "{}") {
    auto r = send(message("invoke", name, std::move(args)));
    EXPECT_FALSE(r.ok) << r.payload;
    return r.payload;
  }

  shell::AppContext context_;
  testing_support::FakePlatform platform_;
  testing_support::FakeDialogs dialogs_;
  // Declared after context_, platform_ and dialogs_, so it is built after them and destroyed
  // before them. Keep this order when adding members.
  shell::Bridge bridge_;
  std::shared_ptr<std::atomic<int>> answers_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(BridgeTest, CommandsAnswerTheirJson) {
  auto r = send(message("invoke", "get_data_path", "{}"));
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "\"" + data_dir().string() + "\"");
  // Tasks answer from their own thread, still exactly once.
  dialogs_.outcome = std::vector<std::string>{"/picked"};
  r = send(message("invoke", "pick_file", "{}"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.payload, "\"/picked\"");
  // The payload is JSON already and goes into the envelope as it is, without being quoted a second
  // time.
  EXPECT_EQ(r.envelope(), "{\"ok\":true,\"value\":\"/picked\"}");
}

TEST_F(BridgeTest, CallersOtherThanTheAppPageAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool from_app_page;
  };
  // The first and last cases carry the right token, so the origin alone is enough to refuse them;
  // the middle two come from the page, so there the token decides. All four get the same text.
  const Case cases[] = {
      {"another origin in the window", message("invoke", "get_data_path", "{}"), false},
      {"a frame without the token", message("invoke", "get_data_path", "{}", ""), true},
      {"a wrong token",
       message("invoke", "get_data_path", "{}", "0123456789abcdef0123456789abcdee"), true},
      {"a shell operation from another origin", message("shell", "app.version", "{}"), false},
  };
  for (const auto& c : cases) {
    auto r = send(c.text, c.from_app_page);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.payload, shell::kForeignCaller) << c.name;
  }
}

TEST_F(BridgeTest, MalformedMessagesGetOneClearRejection) {
  // The cases made with message() have the right token and a readable header, so what is refused
  // is their kind or their arguments. The header with a line break between its items is valid JSON
  // and is refused all the same.
  const std::string cases[] = {
      "not json",
      "{}",
      "[]",
      "[1,2,3]",
      "\n{}",
      // The header as an older bridge wrote it, arguments inside.
      R"(["0123456789abcdef0123456789abcdef","invoke","get_data_path","{}"])",
      R"(["0123456789abcdef0123456789abcdef","invoke",5])",
      "[\"0123456789abcdef0123456789abcdef\",\n\"invoke\",\"get_data_path\"]",
      message("teleport", "get_data_path", "{}"),
      // What JSON.stringify makes of a lone surrogate in an argument.
      message("invoke", "get_data_path", R"({"a":"\ud800"})"),
      message("invoke", "get_data_path", "{\"a\":1,"),
  };
  for (const auto& text : cases) {
    auto r = send(text);
    EXPECT_FALSE(r.ok) << text;
    EXPECT_EQ(r.payload, shell::kMalformedMessage) << text;
  }
  // The application keeps serving.
  EXPECT_TRUE(send(message("invoke", "check_tos_accepted", "{}")).ok);
}

// Names are matched exactly, with no trimming and no folding of case. The space sent at the end of
// a name therefore shows up as a double space in the answer, and so does an empty name.
TEST_F(BridgeTest, UnknownCommandsRepeatTheNameAsSent) {
  EXPECT_EQ(invoke_error("nope"), "Command nope not found");
  EXPECT_EQ(invoke_error("Get_data_path"), "Command Get_data_path not found");
  EXPECT_EQ(invoke_error("get_data_path "), "Command get_data_path  not found");
  EXPECT_EQ(invoke_error(""), "Command  not found");
}

TEST_F(BridgeTest, ArgumentErrorsAndBytesPayloadsPassThrough) {
  EXPECT_EQ(invoke_error("pick_save_path", "<raw>"),
            "invalid args `defaultName` for command `pick_save_path`: command pick_save_path "
            "expected a value for key defaultName but the IPC call used a bytes payload");
  // An array is JSON, so this fails for the missing key and not for the kind of payload as "<raw>"
  // does above.
  EXPECT_EQ(invoke_error("pick_save_path", "[]"),
            "invalid args `defaultName` for command `pick_save_path`: command pick_save_path "
            "missing required key defaultName");
  // Arguments are checked before the command runs, so neither bad call reached a dialog.
  EXPECT_TRUE(dialogs_.requests.empty());
  // A command without arguments takes any payload.
  EXPECT_TRUE(send(message("invoke", "get_data_path", "<raw>")).ok);
  EXPECT_TRUE(send(message("invoke", "get_data_path", "\"text\"")).ok);
}

TEST_F(BridgeTest, HugeMessagesAreRefusedUnread) {
  // One byte over the limit is the smallest message refused for its size. Spaces alone would be
  // malformed too, so the answer shows that the size is checked first.
  std::string big(shell::kMaxMessageBytes + 1, ' ');
  auto r = send(big);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, shell::kMessageTooLarge);
}

TEST_F(BridgeTest, AFailureInsideACommandIsItsAnswer) {
  // The fake spends this flag on one request, so the same command can succeed further down and
  // show that the failure left nothing behind.
  dialogs_.throw_next = true;
  EXPECT_EQ(invoke_error("pick_folder"), "the dialog facility failed");
  dialogs_.outcome = std::vector<std::string>{"/f"};
  EXPECT_TRUE(send(message("invoke", "pick_folder", "{}")).ok);
}

TEST_F(BridgeTest, ShellOperationsPassThePermissionCheck) {
  auto version = send(message("shell", "app.version", "{}"));
  ASSERT_TRUE(version.ok);
  EXPECT_EQ(version.payload, "\"1.17.11\"");

  EXPECT_TRUE(send(message("shell", "opener.open_url", R"({"url":"https://example.com/a"})")).ok);
  EXPECT_TRUE(send(message("shell", "opener.open_url", R"({"url":"mailto:a@example.com"})")).ok);
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "x"}) {
    auto r = send(message("shell", "opener.open_url", nlohmann::json({{"url", url}}).dump()));
    EXPECT_FALSE(r.ok) << url;
    EXPECT_EQ(r.payload, shell::kUrlRefused);
  }
  // The refused addresses are absent here: the scheme is checked before the platform is asked to
  // open anything.
  EXPECT_EQ(platform_.opened,
            (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com"}));
  EXPECT_FALSE(send(message("shell", "opener.open_url", "{}")).ok);
  platform_.fail = true;
  auto failed = send(message("shell", "opener.open_url", R"({"url":"https://example.com"})"));
  // A failure of the platform itself is passed on with its own reason behind a fixed prefix,
  // unlike a refused scheme, which gets kUrlRefused.
  EXPECT_EQ(failed.payload, "Failed to open the URL: no handler");

  EXPECT_TRUE(send(message("shell", "process.restart", "{}")).ok);
  EXPECT_EQ(platform_.relaunches, 1);
  // Ending the process is not granted; a window of another label gets nothing.
  EXPECT_FALSE(send(message("shell", "process.exit", "{}")).ok);
  // Token and origin are right and app.version worked above, so the label alone makes the
  // difference.
  EXPECT_FALSE(send(message("shell", "app.version", "{}"), true, "other").ok);
  // Granted, but not something this shell offers.
  auto tray = send(message("shell", "tray.new", "{}"));
  EXPECT_FALSE(tray.ok);
  EXPECT_EQ(tray.payload, "The shell operation tray.new is not available");
}

TEST(BridgeToken, IsFreshAndHex) {
  auto a = shell::Bridge::new_token();
  auto b = shell::Bridge::new_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Large answers and every bytes answer wait in pieces: each piece is given once, joined they
// are the answer, and a lock drops whatever still waits.
TEST_F(BridgeTest, LargeAnswersAndBytesWaitInPiecesUntilTheLock) {
  // Attachments and notes live in the vault, which has to be set up with a PIN before they can be
  // added.
  ASSERT_TRUE(send(message("invoke", "setup_pin", R"({"pin":"12345"})")).ok);
  auto file = base() / "a.bin";
  // The length is given because the first byte is NUL; without it the string would be empty.
  testing_support::write_text(file, std::string("\x00\x01\xff", 3));
  auto added = send(message(
      "invoke", "add_file_attachment",
      nlohmann::json{{"title", "a"}, {"filePath", file.string()}, {"tags", nlohmann::json::array()}}
          .dump()));
  ASSERT_TRUE(added.ok) << added.payload;
  const std::string id = nlohmann::json::parse(added.payload)["id"];
  const std::string ask =
      message("invoke", "get_attachment_data", nlohmann::json{{"id", id}}.dump());

  // Without the window's pieces every answer is whole, bytes in their JSON form.
  EXPECT_EQ(send(ask).envelope(), R"({"ok":true,"value":[0,1,255]})");

  // Stays on for the rest of the test. The same question, answered whole above, now gives a ticket
  // under "pieces" where the envelope had "value".
  bridge_.serve_large_answers_in_pieces();
  // A piece is fetched by a message of kind "piece" that has the ticket's id in place of a command
  // name and the index as its arguments.
  auto piece = [&](const nlohmann::json& ticket, std::size_t index) {
    return send(message("piece", ticket["id"].get<std::string>(), std::to_string(index)));
  };
  auto envelope = nlohmann::json::parse(send(ask).envelope());
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump();
  auto ticket = envelope["pieces"];
  EXPECT_EQ(ticket["form"], "base64");
  // Three bytes would fit in any answer, yet they come by ticket: for bytes the size does not
  // matter, while JSON is cut only when it is large.
  ASSERT_EQ(ticket["count"], 1);
  EXPECT_EQ(ticket["size"], 3);
  EXPECT_EQ(ticket["perPiece"], shell::kBytesPerPiece);
  EXPECT_EQ(ticket["id"].get<std::string>().size(), 32u);
  auto bytes = piece(ticket, 0);
  ASSERT_TRUE(bytes.ok) << bytes.payload;
  // The bytes 00 01 ff are the six-bit groups 0, 0, 7 and 63, hence A, A, H and a slash. No JSON
  // is put around them, not even quotes.
  EXPECT_EQ(bytes.envelope(), "AAH/") << "a piece travels as it is";
  // In turn: a piece already given, an index past the end, an id that no ticket has, and an index
  // that is not a number. The page cannot tell them apart by the answer.
  for (auto again :
       {piece(ticket, 0), piece(ticket, 1), send(message("piece", std::string(32, '0'), "0")),
        send(message("piece", ticket["id"].get<std::string>(), "x"))}) {
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.payload, shell::kPieceGone);
  }

  // Small JSON answers stay whole. A large value is cut, never inside a character; a large
  // array between its items, so that each piece reads as an array of its own.
  std::string title(shell::kPieceBytes / 3, 'a');
  title += "\xc3\xa9\xe2\x82\xac";  // é€ across the cuts of some piece
  title += std::string(shell::kPieceBytes, 'b');
  std::string note_id;
  for (int i = 0; i < 3; ++i) {
    auto note = send(message(
        "invoke", "create_text_note",
        nlohmann::json{{"title", title}, {"content", "x"}, {"tags", nlohmann::json::array()}}
            .dump()));
    ASSERT_TRUE(note.ok) << note.payload.substr(0, 200);
    // When this is set, the payload is the ticket and not the answer, so it must not be read as
    // the note itself.
    ASSERT_TRUE(note.pieces);
    if (note_id.empty()) {
      auto note_ticket = nlohmann::json::parse(note.payload);
      EXPECT_EQ(note_ticket["form"], "json");
      std::string joined;
      for (std::size_t p = 0; p < note_ticket["count"].get<std::size_t>(); ++p) {
        auto part = piece(note_ticket, p);
        ASSERT_TRUE(part.ok);
        EXPECT_LE(part.payload.size(), shell::kPieceBytes);
        joined += part.payload;
      }
      // The pieces of a "json" answer are cut at any character and mean nothing alone; they have
      // to be joined in order before they are parsed.
      note_id = nlohmann::json::parse(joined)["id"];
    }
  }
  EXPECT_FALSE(send(message("invoke", "get_data_path", "{}")).pieces);
  auto listed = send(message("invoke", "list_documents", "{}"));
  ASSERT_TRUE(listed.ok) << listed.payload.substr(0, 200);
  ASSERT_TRUE(listed.pieces);
  auto list_ticket = nlohmann::json::parse(listed.payload);
  EXPECT_EQ(list_ticket["form"], "items");
  std::vector<std::string> titles;
  for (std::size_t p = 0; p < list_ticket["count"].get<std::size_t>(); ++p) {
    auto part = piece(list_ticket, p);
    ASSERT_TRUE(part.ok);
    // The pieces of an "items" answer hold whole items with the commas between them but without
    // the outer brackets, which are added here. Each can thus be read before the next arrives.
    for (const auto& item : nlohmann::json::parse("[" + part.payload + "]")) {
      titles.push_back(item["title"]);
    }
  }
  // The order of the list is not under test. After sorting, "a", the attachment's title, comes
  // first because it is a prefix of the long ones.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"a", title, title, title}));

  // Failures still reject with their text.
  EXPECT_EQ(invoke_error("get_attachment_data", R"({"id":"nope"})").empty(), false);

  // Asks again, because the first ticket was used up above. Each question gets a ticket of its
  // own.
  auto waiting = nlohmann::json::parse(send(ask).envelope())["pieces"];
  ASSERT_TRUE(send(message("invoke", "lock_vault", "{}")).ok);
  EXPECT_FALSE(piece(waiting, 0).ok) << "left waiting after the lock";
}

// The lock drops the pieces still waiting only once the vault is locked. A lock refused for a
// change it could not save leaves the vault open, and the list the page was reading when the
// person pressed the lock arrives whole; the lock that then succeeds drops what waits.
TEST_F(BridgeTest, OnlyALockThatLockedDropsThePiecesStillWaiting) {
  ASSERT_TRUE(send(message("invoke", "setup_pin", R"({"pin":"12345"})")).ok);
  bridge_.serve_large_answers_in_pieces();
  // The title alone fills a piece, so a record that holds it is longer than the limit and cannot
  // share a piece with another one.
  const std::string title(shell::kPieceBytes, 't');
  std::string note_id;
  for (int i = 0; i < 2; ++i) {
    auto note = send(message(
        "invoke", "create_text_note",
        nlohmann::json{{"title", title}, {"content", "x"}, {"tags", nlohmann::json::array()}}
            .dump()));
    ASSERT_TRUE(note.ok);
    // Only the first note's id is needed. Its answer is itself too large to come whole, so it is
    // put together from its pieces first.
    if (note_id.empty()) {
      auto ticket = nlohmann::json::parse(note.payload);
      std::string joined;
      for (std::size_t p = 0; p < ticket["count"].get<std::size_t>(); ++p) {
        joined +=
            send(message("piece", ticket["id"].get<std::string>(), std::to_string(p))).payload;
      }
      note_id = nlohmann::json::parse(joined)["id"];
    }
  }
  // A retitle whose save fails: the change lives only in memory.
  storage::fault::fail_nth(1, ENOSPC);
  // Runs while the injected disk-full error is armed. The command fails but the new title stays in
  // memory, which is the unsaved change that both rounds below depend on.
  auto retitled = send(message("invoke", "update_document_title",
                               nlohmann::json{{"id", note_id}, {"title", "kept"}}.dump()));
  storage::fault::clear();
  ASSERT_FALSE(retitled.ok);

  const struct {
    const char* what;
    bool save_fails;
  } cases[] = {
      {"the lock's save fails as well: refused", true},
      {"the disk takes the change: locked", false},
  };
  // The order of the rounds matters: the refused lock must come first, as it leaves the vault open
  // and the change unsaved for the second round, whose lock succeeds and ends the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto listed = send(message("invoke", "list_documents", "{}"));
    ASSERT_TRUE(listed.ok && listed.pieces) << listed.payload.substr(0, 200);
    auto ticket = nlohmann::json::parse(listed.payload);
    const std::string id = ticket["id"];
    const std::size_t count = ticket["count"];
    // The list holds a short record, now titled "kept", and one longer than a piece. They cannot
    // be joined, so something is left to read after the first piece.
    ASSERT_GE(count, 2u);
    // The page has read the first piece when the lock is pressed.
    auto first = send(message("piece", id, "0"));
    ASSERT_TRUE(first.ok);

    if (c.save_fails) storage::fault::fail_nth(1, ENOSPC);
    auto lock = send(message("invoke", "lock_vault", "{}"));
    // Disarmed at once, so that the error can hit only the lock and not the piece requests or the
    // next round.
    storage::fault::clear();
    ASSERT_EQ(lock.ok, !c.save_fails) << lock.payload;

    // Begins with the piece read before the lock; the rest is added after it, so the final
    // comparison covers the list across the refused lock.
    std::vector<std::string> titles;
    for (const auto& item : nlohmann::json::parse("[" + first.payload + "]")) {
      titles.push_back(item["title"]);
    }
    for (std::size_t p = 1; p < count; ++p) {
      auto part = send(message("piece", id, std::to_string(p)));
      if (!c.save_fails) {
        EXPECT_FALSE(part.ok) << "piece " << p << " left waiting after the lock";
        EXPECT_EQ(part.payload, shell::kPieceGone);
        continue;
      }
      ASSERT_TRUE(part.ok) << "piece " << p << " dropped by a refused lock: " << part.payload;
      for (const auto& item : nlohmann::json::parse("[" + part.payload + "]")) {
        titles.push_back(item["title"]);
      }
    }
    if (c.save_fails) {
      std::sort(titles.begin(), titles.end());
      // "kept" in the list shows that the refused lock lost neither the pieces nor the change that
      // exists only in memory.
      EXPECT_EQ(titles, (std::vector<std::string>{"kept", title}));
    }
  }
}

// The page's web process ended: the lock made for the new page is the page's own lock. While a
// change cannot be saved it is refused and leaves the vault open with the change and the
// pieces of the old page; once the save goes through, the vault is locked and they are gone.
TEST_F(BridgeTest, TheLockForANewPageLocksAsThePageDoes) {
  ASSERT_TRUE(send(message("invoke", "setup_pin", R"({"pin":"12345"})")).ok);
  bridge_.serve_large_answers_in_pieces();
  auto note =
      send(message("invoke", "create_text_note", R"({"title":"before","content":"x","tags":[]})"));
  ASSERT_TRUE(note.ok);
  const std::string id = nlohmann::json::parse(note.payload)["id"];
  storage::fault::fail_nth(1, ENOSPC);
  // The new title fills a whole piece, so the list below comes with a ticket, and its id can be
  // tried before and after the lock. The failed save leaves the title in memory only.
  ASSERT_FALSE(
      send(message(
               "invoke", "update_document_title",
               nlohmann::json{{"id", id}, {"title", std::string(shell::kPieceBytes, 'k')}}.dump()))
          .ok);
  storage::fault::clear();
  auto listed = send(message("invoke", "list_documents", "{}"));
  ASSERT_TRUE(listed.ok && listed.pieces);
  const std::string waiting = nlohmann::json::parse(listed.payload)["id"];

  // The callback may run on another thread. Capturing the local promise by reference works because
  // the lambda does not return before the callback has set it.
  const auto lock = [this] {
    std::promise<bool> locked;
    bridge_.lock_for_a_new_page([&locked](bool ok) { locked.set_value(ok); });
    return locked.get_future().get();
  };
  storage::fault::fail_nth(1, ENOSPC);
  EXPECT_FALSE(lock()) << "a change that cannot be saved was dropped";
  storage::fault::clear();
  EXPECT_TRUE(send(message("piece", waiting, "0")).ok) << "pieces dropped by a refused lock";
  // The piece above could come from what was prepared earlier; a fresh list shows that the vault
  // itself is still open.
  auto open = send(message("invoke", "list_documents", "{}"));
  EXPECT_TRUE(open.ok) << open.payload;

  EXPECT_TRUE(lock());
  EXPECT_EQ(send(message("piece", waiting, "0")).payload, shell::kPieceGone);
  EXPECT_EQ(send(message("invoke", "list_documents", "{}")).payload, "Vault is locked");
  // Opening the vault again loads it from the disk, so the title read below was written by the
  // lock that succeeded and is not left over in memory.
  ASSERT_TRUE(send(message("invoke", "verify_pin", R"({"pin":"12345"})")).ok);
  auto after = send(message("invoke", "list_documents", "{}"));
  ASSERT_TRUE(after.ok);
  ASSERT_TRUE(after.pieces);
  auto ticket = nlohmann::json::parse(after.payload);
  auto first = send(message("piece", ticket["id"].get<std::string>(), "0"));
  EXPECT_EQ(nlohmann::json::parse("[" + first.payload + "]")[0]["title"],
            std::string(shell::kPieceBytes, 'k'))
      << "the change did not reach the disk";
}

// Random text of `n` characters: quotes, backslashes, control characters (NUL among them)
// and characters of every Unicode plane, as UTF-8.
std::string random_text(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::uint32_t c;
    // One draw in six gives a special character, one gives printable ASCII from 0x20 to 0x7e, and
    // the remaining four give any plane.
    switch (rng() % 6) {
      case 0: c = std::string_view("\"\\\0\x1f\x7f,/ a")[rng() % 10]; break;
      case 1: c = 0x20 + rng() % 0x5f; break;
      default: {
        const std::uint32_t plane = rng() % 17;
        // A plane number from 0 to 16 goes above 16 random bits: plane 1 with 0xf600 gives
        // 0x1f600.
        c = (plane << 16) | (rng() & 0xffff);
        // Surrogates have no UTF-8 form and would make the text invalid, so U+FFFD takes their
        // place.
        if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the bitwise operators here and below. For 0xe9 the upper bits
      // are 3 and the lower six 0x29, which gives c3 a9.
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      // Four bytes carry 3 + 6 + 6 + 6 bits. For 0x1f600 these are 0, 0x1f, 0x18 and 0, which
      // gives f0 9f 98 80.
      out += static_cast<char>(0xf0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The records of one piece of the list in columns, read back as the page's bridge reads
// them: texts cut by their lengths in UTF-16 code units.
nlohmann::ordered_json records_of_columns(const std::string& piece) {
  // A piece is one array: the number of records, the lengths of all texts, the texts joined into
  // one string, then the columns for posted, transacted_at and created_at, and the flags.
  const auto columns = nlohmann::json::parse(piece);
  const auto& lengths = columns[1];
  const std::string texts = columns[2];
  std::size_t k = 0;
  std::size_t at = 0;  // in bytes
  auto text = [&]() -> nlohmann::ordered_json {
    // A negative length stands for null and takes nothing from the joined texts, while 0 is an
    // empty string. Each call uses up one length, so the calls must follow the order in which the
    // texts were written.
    const std::int64_t units = lengths.at(k++);
    if (units < 0) return nullptr;
    const std::size_t from = at;
    // Lengths count UTF-16 units but the string here is UTF-8, so it is walked character by
    // character. A length of 2 covers one four-byte character, or a two-byte and a three-byte one,
    // which is 5 bytes.
    for (std::int64_t left = units; left > 0; --left) {
      const auto lead = static_cast<unsigned char>(texts.at(at));
      const std::size_t width = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
      if (width == 4) --left;  // two UTF-16 units
      at += width;
    }
    return texts.substr(from, at - from);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < columns[0].get<std::size_t>(); ++i) {
    // The lowest three bits are pending, reviewed and excluded_from_reports, and the bits above
    // them are the number of tags. 19 is 10011 in binary: pending, reviewed and 19 >> 3 = 2 tags.
    const unsigned flag = columns[6][i];
    nlohmann::ordered_json r;
    r["id"] = text();
    r["account_id"] = text();
    r["posted"] = columns[3][i];
    r["amount"] = text();
    r["description"] = text();
    // Category and notes are read before the tags because their texts come first in the piece.
    // They are stored later, so that the keys get the order they have in the whole answer, which
    // the comparison of the dumps needs.
    auto category = text();
    auto notes = text();
    r["transacted_at"] = columns[4][i];
    r["pending"] = (flag & 1) != 0;
    r["category"] = category;
    r["tags"] = nlohmann::ordered_json::array();
    for (unsigned t = flag >> 3; t > 0; --t) r["tags"].push_back(text());
    r["notes"] = notes;
    r["created_at"] = columns[5][i];
    r["reviewed"] = (flag & 2) != 0;
    r["excluded_from_reports"] = (flag & 4) != 0;
    out.push_back(std::move(r));
  }
  // Every length and every byte must be used up; a text read in the wrong order or one too few
  // would leave a remainder here.
  EXPECT_EQ(k, lengths.size());
  EXPECT_EQ(at, texts.size());
  return out;
}

TEST_F(BridgeTest, TheLedgersListTravelsInColumnsWhileItIsWrittenAndReadsBackAsTheWholeAnswer) {
  ASSERT_TRUE(send(message("invoke", "setup_pin", R"({"pin":"12345"})")).ok);
  {
    // About 4 MiB of random rows; some with nulls, some of the kinds only the strict reader
    // takes (tags null, flags of other types).
    auto db = state_.lock_finance_db();
    // The guard lives in this block, so the database is released before the first command below
    // needs it.
    ASSERT_TRUE(db.has_value());
    sqlite3* c = finance_db::testing::connection(*db);
    ASSERT_EQ(sqlite3_exec(c, "INSERT INTO accounts (id, name, balance, last_sync_at) "
                              "VALUES ('A', 'Main', '1.00', 1)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(c, R"(INSERT INTO transactions (id, account_id, posted, amount,
        description, transacted_at, pending, category, tags, notes, created_at, reviewed,
        excluded_from_reports) VALUES (?1, 'A', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12))",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    // A fixed seed gives the same rows in each run, so a failure can be repeated.
    std::mt19937 rng(25);
    auto bind_text = [&](int i, const std::string& t) {
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the callers pass
      // temporaries. The explicit length lets a NUL inside the text through.
      sqlite3_bind_text(insert, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    };
    for (int i = 0; i < 12000; ++i) {
      // The row number in front keeps the ids distinct whatever random text follows.
      bind_text(1, "t" + std::to_string(i) + "-" + random_text(rng, static_cast<int>(rng() % 4)));
      // The random step back of up to 999 mixes the dates of neighbouring rows, so date order
      // differs from the order of insertion.
      sqlite3_bind_int64(insert, 2, 1700000000 + i - static_cast<std::int64_t>(rng() % 1000));
      bind_text(3, (rng() % 2 ? "-" : "") + std::to_string(rng() % 100000) + ".25");
      bind_text(4, random_text(rng, 20 + static_cast<int>(rng() % 100)));
      if (rng() % 3 == 0) {
        sqlite3_bind_null(insert, 5);
      } else {
        // Above 2^53 a double cannot hold every integer, so a value that passed through one on its
        // way would come back changed for some rows.
        sqlite3_bind_int64(insert, 5, (std::int64_t{1} << 53) + i);
      }
      sqlite3_bind_int64(insert, 6, rng() % 2);
      if (rng() % 2) {
        sqlite3_bind_null(insert, 7);
      } else {
        bind_text(7, random_text(rng, static_cast<int>(rng() % 12)));
      }
      // Covers tags that are empty, random, with empty entries around a comma, plain, and now and
      // then null.
      switch (rng() % 4) {
        case 0: bind_text(8, ""); break;
        case 1: bind_text(8, random_text(rng, 8)); break;
        case 2: bind_text(8, ",a," + random_text(rng, 3)); break;
        default:
          if (i % 50 == 0) {
            sqlite3_bind_null(insert, 8);
          } else {
            bind_text(8, "x");
          }
      }
      if (rng() % 2) {
        sqlite3_bind_null(insert, 9);
      } else {
        bind_text(9, random_text(rng, static_cast<int>(rng() % 30)));
      }
      sqlite3_bind_int64(insert, 10, -static_cast<std::int64_t>(rng() % 1000));
      // Text and a fraction in columns that otherwise hold 0 or 1, in one row of 97.
      if (i % 97 == 0) {
        bind_text(11, "yes");
        sqlite3_bind_double(insert, 12, 2.5);
      } else {
        sqlite3_bind_int64(insert, 11, rng() % 2);
        sqlite3_bind_int64(insert, 12, rng() % 2);
      }
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(c);
      // A reset keeps the old bindings. Nothing leaks from row to row because each round binds all
      // twelve parameters, with null where there is no value.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  const std::string ask = message("invoke", "get_finance_transactions", R"({"filters":{}})");
  // Asked before pieces are switched on, this is the reference that the joined pieces are compared
  // with.
  const std::string whole = send(ask).payload;
  const auto records = nlohmann::ordered_json::parse(whole);
  ASSERT_EQ(records.size(), 12000u);

  bridge_.serve_large_answers_in_pieces();
  auto reply = send(ask);
  ASSERT_TRUE(reply.ok && reply.pieces) << reply.payload.substr(0, 200);
  auto ticket = nlohmann::json::parse(reply.payload);
  EXPECT_EQ(ticket["form"], "columns");
  EXPECT_EQ(ticket["count"], 0) << "unknown while the list is written";
  const std::string id = ticket["id"];
  auto piece = [&](std::size_t index) {
    return send(message("piece", id, std::to_string(index)));
  };
  auto joined = nlohmann::ordered_json::array();
  std::size_t count = 0;
  std::size_t bytes = 0;
  // The ticket cannot say how many pieces there are, so the pieces are read until one comes back
  // successful and empty, which marks the end.
  for (;; ++count) {
    auto part = piece(count);
    ASSERT_TRUE(part.ok) << part.payload;
    if (part.payload.empty()) break;
    bytes += part.payload.size();
    // Small enough that the page rebuilds a piece's records between two frames.
    EXPECT_LT(part.payload.size(), shell::kColumnPieceBytes + 64 * 1024);
    for (auto& r : records_of_columns(part.payload)) joined.push_back(std::move(r));
    // Ends the test if the end mark does not come, where the loop would otherwise run on.
    ASSERT_LT(count, 400u);
  }
  EXPECT_GE(count, 3u);
  EXPECT_EQ(joined.size(), records.size());
  // Comparing the dumps checks the order of the keys as well as the values, since both sides keep
  // their keys in order.
  EXPECT_EQ(joined.dump(), records.dump()) << "the pieces read back to the answer given whole";
  // The columns do not repeat the key names in each record, and must take less than three quarters
  // of the bytes of the whole answer.
  EXPECT_LT(bytes, whole.size() * 3 / 4);
  // An index that was not written answers with the end as often as it is asked, whereas one
  // already given, as below, is gone.
  auto end = piece(count + 5);
  EXPECT_TRUE(end.ok && end.payload.empty()) << "past the end, the end again";
  auto again = piece(0);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.payload, shell::kPieceGone);

  // An empty list is the empty array; a list of a few rows goes in columns too.
  auto none = send(message("invoke", "get_finance_transactions",
                           R"({"filters":{"account_id":"nobody"}})"));
  // With no records there is no ticket, and the payload is the answer itself.
  EXPECT_TRUE(none.ok && !none.pieces);
  EXPECT_EQ(none.payload, "[]");
  {
    auto db = state_.lock_finance_db();
    ASSERT_EQ(sqlite3_exec(finance_db::testing::connection(*db),
                           "DELETE FROM transactions WHERE rowid > 2", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  auto few = send(ask);
  ASSERT_TRUE(few.ok && few.pieces);
  const std::string few_id = nlohmann::json::parse(few.payload)["id"];
  auto first = send(message("piece", few_id, "0"));
  ASSERT_TRUE(first.ok);
  const auto two = records_of_columns(first.payload);
  ASSERT_EQ(two.size(), 2u);
  for (const auto& r : two) {
    // The two remaining rows must equal records of the first answer in full, not just by id.
    EXPECT_NE(std::find(records.begin(), records.end(), r), records.end()) << r.dump();
  }
  EXPECT_EQ(send(message("piece", few_id, "1")).payload, "");

  // A lock drops a stream whose pieces still wait.
  auto waiting = nlohmann::json::parse(send(ask).payload);
  ASSERT_TRUE(send(message("invoke", "lock_vault", "{}")).ok);
  auto dropped = send(message("piece", waiting["id"].get<std::string>(), "0"));
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.payload, shell::kPieceGone);
}

TEST(AnswerPieces, AStreamGivesEachPieceOnceWrittenAndItsEndOrFailureAfterTheLast) {
  using Given = shell::AnswerPieces::Given;
  using Kind = Given::Kind;
  // The time is passed into each call, so the test can move past the lifetime without sleeping.
  shell::AnswerPieces store;
  auto now = shell::AnswerPieces::Clock::now();
  std::vector<std::pair<std::size_t, Given>> got;
  // This form of take answers through a callback, either at once or later when the piece is
  // written, so the answers are collected in the order they come.
  auto ask = [&](const std::string& id, std::size_t index, shell::AnswerPieces::Clock::time_point at) {
    store.take(id, index, [&got, index](Given g) { got.emplace_back(index, std::move(g)); }, at);
  };
  // Also empties the list, so each check sees only what came since the last one. Anything that
  // looks at the texts has to do so before calling this.
  auto kinds = [&] {
    std::vector<std::pair<std::size_t, Kind>> out;
    for (const auto& [i, g] : got) out.emplace_back(i, g.kind);
    got.clear();
    return out;
  };
  using Seen = std::vector<std::pair<std::size_t, Kind>>;

  auto stream = store.open_stream(now);
  // The count is 0 while a stream is being written, where a finished answer has at least one
  // piece.
  EXPECT_EQ(stream.count, 0u);
  ask(stream.id, 0, now);
  ask(stream.id, 1, now);
  ask(stream.id, 2, now);
  EXPECT_TRUE(got.empty()) << "nothing written yet: they wait";
  store.append(stream.id, "1,2", now);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second.text, "1,2");
  EXPECT_EQ(kinds(), (Seen{{0, Kind::Piece}}));
  // The requests for 1 and 2 have waited since before the first append, so each append here
  // answers one of them on the spot.
  store.append(stream.id, "3", now);
  store.append(stream.id, "4", now);  // written before anyone asked
  EXPECT_EQ(kinds(), (Seen{{1, Kind::Piece}, {2, Kind::Piece}}));
  ask(stream.id, 2, now);
  ask(stream.id, 1, now);
  EXPECT_EQ(kinds(), (Seen{{2, Kind::Gone}, {1, Kind::Gone}})) << "each piece is given once";
  ask(stream.id, 3, now);
  ask(stream.id, 7, now);
  // Finishing without an error answers the two requests that wait beyond the last piece, and 5,
  // asked afterwards, gets the end at once.
  store.finish(stream.id, std::nullopt, now);
  ask(stream.id, 5, now);
  EXPECT_EQ(kinds(), (Seen{{3, Kind::End}, {7, Kind::End}, {5, Kind::End}}));

  auto failing = store.open_stream(now);
  store.append(failing.id, "1", now);
  ask(failing.id, 1, now);
  store.finish(failing.id, "Database error: disk I/O error", now);
  // Piece 0 was written and not yet given, but the failure replaces it, so a reader does not take
  // half an answer for a good one.
  ask(failing.id, 0, now);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].second.text, "Database error: disk I/O error");
  EXPECT_EQ(kinds(), (Seen{{1, Kind::Failed}, {0, Kind::Failed}}))
      << "after a failure every piece answers with it";

  // Dropped while waiting: by a lock, or when nothing was written for the lifetime.
  auto locked = store.open_stream(now);
  ask(locked.id, 0, now);
  // The waiting request is answered with Gone and not left open. The append that follows finds no
  // stream and has no effect.
  store.clear();
  store.append(locked.id, "late", now);
  EXPECT_EQ(kinds(), (Seen{{0, Kind::Gone}}));
  auto stalled = store.open_stream(now);
  ask(stalled.id, 0, now);
  store.append(stalled.id, "x", now + shell::kPiecesLifetime / 2);
  ask(stalled.id, 1, now + shell::kPiecesLifetime / 2);
  EXPECT_EQ(kinds(), (Seen{{0, Kind::Piece}})) << "a piece written keeps the stream alive";
  // The last append was at half a lifetime, so one and a half have passed. This request clears out
  // the expired stream, which first answers the older request still waiting for 1 and then this
  // one.
  ask(stalled.id, 2, now + shell::kPiecesLifetime * 2);
  EXPECT_EQ(kinds(), (Seen{{1, Kind::Gone}, {2, Kind::Gone}}));
  EXPECT_EQ(store.waiting(), 0u);

  // A cut answer's pieces through the same call.
  auto cut = store.put("abcdefgh", now, 4);
  ask(cut.id, 1, now);
  ask(cut.id, 1, now);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second.text, "efgh");
  EXPECT_EQ(kinds(), (Seen{{1, Kind::Piece}, {1, Kind::Gone}}));
}

TEST(AnswerPieces, CutsNeverSplitACharacterAndEachPieceIsGivenOnceInTime) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::vector<std::size_t> ends;
  };
  // The numbers are the byte offsets where the pieces end. For the two-byte character at 3 and 4,
  // a cut at 4 would split it and moves back to 3; the next falls at 3 + 4 = 7 and the rest ends
  // at 8. Text made only of continuation bytes has no better place, so it is cut at the limit.
  const Case cases[] = {
      {"empty", "", 4, {0}},
      {"exactly one piece", "abcd", 4, {4}},
      {"ASCII in whole pieces", "abcdefghij", 4, {4, 8, 10}},
      {"a two-byte character across the cut", "abc\xc3\xa9xyz", 4, {3, 7, 8}},
      {"a four-byte character across the cut", "a\xf0\x9f\x98\x80zzzz", 4, {1, 5, 9}},
      {"no UTF-8 at all", std::string(9, '\x80'), 4, {4, 8, 9}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::piece_ends(c.text, c.limit), c.ends) << c.name;

  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  struct ItemCase {
    const char* name;
    std::string text;
    std::optional<Ranges> pieces;
  };
  // Pairs are the start and the end of each piece, end excluded, and the commas between pieces
  // belong to none. With a limit of 4, "1,2" takes offsets 1 to 4, as adding ",3" would make 5
  // bytes. An empty optional means that the text cannot be cut between items: it is no complete
  // array, or an item is far over the limit.
  const ItemCase items[] = {
      {"not an array", R"({"a":[1,2]})", std::nullopt},
      {"unclosed string", R"(["ab,cd])", std::nullopt},
      {"empty array", "[]", Ranges{{1, 1}}},
      {"items grouped up to the limit", "[1,2,3,4,5]", Ranges{{1, 4}, {5, 8}, {9, 10}}},
      {"commas inside items and strings stay", R"([[1,2],"a,b",{"c":"\",\\"}])",
       Ranges{{1, 6}, {7, 12}, {13, 26}}},
      {"an item longer than the limit is a piece of its own", R"(["abcdef",1])",
       Ranges{{1, 9}, {10, 11}}},
      {"an item far longer than the limit", R"(["abcdefghijklmnopqrstuvwxyz"])", std::nullopt},
  };
  for (const auto& c : items) EXPECT_EQ(shell::item_pieces(c.text, 4), c.pieces) << c.name;

  shell::AnswerPieces store;
  auto now = shell::AnswerPieces::Clock::now();
  auto late = store.put("late", now);
  auto early = store.put("abcdefgh", now, 4);
  EXPECT_NE(late.id, early.id);
  ASSERT_EQ(early.count, 2u);
  // Pieces may be taken in any order; the answer is kept until both have been given.
  EXPECT_EQ(store.take(early.id, 1, now), "efgh");
  EXPECT_EQ(store.take(early.id, 1, now), std::nullopt);
  EXPECT_EQ(store.take(early.id, 0, now + shell::kPiecesLifetime / 2), "abcd");
  EXPECT_EQ(store.waiting(), 1u) << "an answer given whole is dropped";
  // Exactly one lifetime after it was stored, the answer is gone already.
  EXPECT_EQ(store.take(late.id, 0, now + shell::kPiecesLifetime), std::nullopt);
  EXPECT_EQ(store.waiting(), 0u);

  // Bytes: Base64 of a fixed number of bytes a piece, each written when asked for.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Ten bytes at three a piece make pieces of 3, 3, 3 and 1. Three bytes fill four Base64
  // characters, so only the last piece is padded and the joined pieces are the Base64 of the
  // whole.
  auto ticket = store.put_bytes(bytes, now, 3);
  ASSERT_EQ(ticket.count, 4u);
  std::vector<std::string> pieces;
  // A question mark is not a Base64 character, so a missing piece cannot pass for a real one.
  for (std::size_t i = 0; i < 4; ++i) pieces.push_back(store.take(ticket.id, i, now).value_or("?"));
  EXPECT_EQ(pieces, (std::vector<std::string>{"AAEC", "AwQF", "BgcI", "CQ=="}));
  auto none = store.put_bytes(std::make_shared<const std::vector<std::uint8_t>>(), now);
  // No bytes still make one piece, with empty text, so the page has something to fetch.
  ASSERT_EQ(none.count, 1u);
  EXPECT_EQ(store.take(none.id, 0, now), "");
}

// The platform hears of a lock that succeeded once its answer is on its way to the page, which
// empties itself on that answer (the window then has the page's garbage collected); a refused
// lock, after which the page keeps working, is not told.
TEST_F(BridgeTest, ALockThatSucceededIsToldAfterItsAnswer) {
  bridge_.serve_large_answers_in_pieces();
  // Answers and the platform's call can come from other threads than the test's, so the list is
  // guarded.
  std::mutex mutex;
  std::vector<std::string> events;
  const auto record = [&](std::string what) {
    std::lock_guard guard(mutex);
    events.push_back(std::move(what));
  };
  platform_.on_locked = [&] { record("told"); };
  // Calls the bridge directly and not through send, so that the answer is recorded inside the
  // responder, at the moment it is given. Recording it after a return could put it behind "told".
  const auto lock = [&] {
    auto answered = std::make_shared<std::promise<bool>>();
    bridge_.handle(message("invoke", "lock_vault", "{}"), shell::BridgeCaller{true, "main"},
                   app::Responder([&, answered](app::Reply r) {
                     record(r.ok ? "locked" : "refused");
                     answered->set_value(r.ok);
                   }));
    return answered->get_future().get();
  };
  ok("setup_pin", R"({"pin":"13579"})");
  const auto note =
      nlohmann::json::parse(ok("create_text_note", R"({"title":"a","content":"b","tags":[]})"));
  storage::fault::fail_nth(1, ENOSPC);  // the rename's save fails: the change is unsaved
  error("update_document_title",
        R"({"id":")" + note["id"].get<std::string>() + R"(","title":"c"})");
  storage::fault::fail_nth(1, ENOSPC);  // and so does the lock's
  EXPECT_FALSE(lock());
  storage::fault::clear();
  EXPECT_TRUE(lock());
  const auto seen = [&] {
    std::lock_guard guard(mutex);
    return events;
  };
  // Told from the thread that answered, right after the answer.
  for (int i = 0; i < 500 && seen().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above gives the platform's call up to 500 times 10 ms, five seconds, to arrive. The
  // refused lock has left only its own answer, with no "told" after it.
  EXPECT_EQ(seen(), (std::vector<std::string>{"refused", "locked", "told"}));
}

}  // namespace
