// The native end of the host bridge: who may call, what a message must look like, and that
// every message gets exactly one answer, over the real dispatcher and back end.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "shell_fakes.hpp"
#include "test_support.hpp"

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class BridgeTest : public testing_support::CommandFixture {
 protected:
  BridgeTest()
      : context_(*shell::generate_app_context()),
        bridge_(dispatcher_, context_, platform_, kToken) {
    shell::register_picker_commands(dispatcher_, dialogs_);
  }

  // Sends one message and waits for its answer; counts every answer the sink receives.
  app::Reply send(std::string_view message, bool from_app_page = true, std::string label = "main") {
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto future = promise->get_future();
    auto answers = answers_;
    app::Responder responder([promise, answers](app::Reply r) {
      if (answers->fetch_add(1) == 0) promise->set_value(std::move(r));
    });
    bridge_.handle(message, shell::BridgeCaller{from_app_page, std::move(label)},
                   std::move(responder));
    auto reply = future.get();
    dispatcher_.wait_for_tasks();
    EXPECT_EQ(answers_->exchange(0), 1) << "answers to " << message;
    return reply;
  }

  static std::string message(std::string_view kind, std::string_view name, std::string args_json,
                             std::string_view token = kToken) {
    nlohmann::json m = nlohmann::json::array({token, kind, name, args_json});
    if (args_json == "<raw>") m[3] = nullptr;
    return m.dump();
  }

  std::string invoke_error(std::string_view name, std::string args = "{}") {
    auto r = send(message("invoke", name, std::move(args)));
    EXPECT_FALSE(r.ok) << r.payload;
    return r.payload;
  }

  shell::AppContext context_;
  testing_support::FakePlatform platform_;
  testing_support::FakeDialogs dialogs_;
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
  EXPECT_EQ(r.envelope(), "{\"ok\":true,\"value\":\"/picked\"}");
}

TEST_F(BridgeTest, CallersOtherThanTheAppPageAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool from_app_page;
  };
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
  const std::string cases[] = {
      "not json",
      "{}",
      "[]",
      "[1,2,3,4]",
      R"(["0123456789abcdef0123456789abcdef","invoke","get_data_path"])",
      R"(["0123456789abcdef0123456789abcdef","invoke","get_data_path",5])",
      R"(["0123456789abcdef0123456789abcdef","teleport","get_data_path","{}"])",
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
  EXPECT_EQ(invoke_error("pick_save_path", "[]"),
            "invalid args `defaultName` for command `pick_save_path`: command pick_save_path "
            "missing required key defaultName");
  EXPECT_TRUE(dialogs_.requests.empty());
  // A command without arguments takes any payload.
  EXPECT_TRUE(send(message("invoke", "get_data_path", "<raw>")).ok);
  EXPECT_TRUE(send(message("invoke", "get_data_path", "\"text\"")).ok);
}

TEST_F(BridgeTest, HugeMessagesAreRefusedUnread) {
  std::string big(shell::kMaxMessageBytes + 1, ' ');
  auto r = send(big);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, shell::kMessageTooLarge);
}

TEST_F(BridgeTest, AFailureInsideACommandIsItsAnswer) {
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
  EXPECT_EQ(platform_.opened,
            (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com"}));
  EXPECT_FALSE(send(message("shell", "opener.open_url", "{}")).ok);
  platform_.fail = true;
  auto failed = send(message("shell", "opener.open_url", R"({"url":"https://example.com"})"));
  EXPECT_EQ(failed.payload, "Failed to open the URL: no handler");

  EXPECT_TRUE(send(message("shell", "process.restart", "{}")).ok);
  EXPECT_EQ(platform_.relaunches, 1);
  // Ending the process is not granted; a window of another label gets nothing.
  EXPECT_FALSE(send(message("shell", "process.exit", "{}")).ok);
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

// An attachment's bytes wait behind a one-time address instead of travelling as a JSON array
// of numbers: the address gives them once, and a lock drops whatever still waits.
TEST_F(BridgeTest, AttachmentBytesAreServedOnceFromAnAddressUntilTheLock) {
  ASSERT_TRUE(send(message("invoke", "setup_pin", R"({"pin":"12345"})")).ok);
  auto file = base() / "a.bin";
  testing_support::write_text(file, std::string("\x00\x01\xff", 3));
  auto added = send(message(
      "invoke", "add_file_attachment",
      nlohmann::json{{"title", "a"}, {"filePath", file.string()}, {"tags", nlohmann::json::array()}}
          .dump()));
  ASSERT_TRUE(added.ok) << added.payload;
  const std::string id = nlohmann::json::parse(added.payload)["id"];
  const std::string ask =
      message("invoke", "get_attachment_data", nlohmann::json{{"id", id}}.dump());

  // Without the window's address service the answer keeps its JSON form.
  EXPECT_EQ(send(ask).envelope(), R"({"ok":true,"value":[0,1,255]})");

  bridge_.serve_bytes_by_address();
  auto envelope = nlohmann::json::parse(send(ask).envelope());
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump();
  const std::string address = envelope["fetch"];
  EXPECT_TRUE(address.starts_with(shell::kOnceServedPrefix)) << address;
  EXPECT_EQ(address.size(), shell::kOnceServedPrefix.size() + 32);
  auto bytes = bridge_.take_once_served(address);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(bridge_.take_once_served(address), nullptr) << "served twice";
  EXPECT_EQ(bridge_.take_once_served(std::string(shell::kOnceServedPrefix) + std::string(32, '0')),
            nullptr);

  // Failures still reject with their text.
  EXPECT_EQ(invoke_error("get_attachment_data", R"({"id":"nope"})").empty(), false);

  const std::string waiting = nlohmann::json::parse(send(ask).envelope())["fetch"];
  ASSERT_TRUE(send(message("invoke", "lock_vault", "{}")).ok);
  EXPECT_EQ(bridge_.take_once_served(waiting), nullptr) << "left waiting after the lock";
}

TEST(OnceServed, AnAddressExpires) {
  shell::OnceServed store;
  auto now = shell::OnceServed::Clock::now();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{7});
  auto late = store.put(bytes, now);
  auto early = store.put(bytes, now);
  EXPECT_NE(late, early);
  EXPECT_NE(store.take(early, now + shell::kOnceServedLifetime / 2), nullptr);
  EXPECT_EQ(store.take(late, now + shell::kOnceServedLifetime), nullptr);
  EXPECT_EQ(store.waiting(), 0u);
}

}  // namespace
