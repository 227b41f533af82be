// The command dispatcher: name matching, argument decoding and its error texts, the shared
// state, task commands, and the guarantee that every call is answered exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "test_support.hpp"

namespace {

using app::AppState;
using app::Answer;
using app::CommandResult;
using nlohmann::ordered_json;
using testing_support::call;
using testing_support::TempDir;

// Sends calls by name through a dispatcher whose bodies mostly echo their decoded arguments, so a
// reply shows what the decoding produced. A call passes from name lookup to decoding in row order,
// then to the body, and ends in one Reply. The fixture's bodies record their runs, the state they
// were given and the task thread in shared fields, which the tests read after the reply. Further
// tests take Responder, Reply and the command table on their own, and the last one binds the real
// bodies.
support::JsonValue JsonValueForTest() { return *support::parse_json("{}"); }

// An answer holding the JSON text of `value`.
CommandResult json_answer(const ordered_json& value) { return Answer{app::RawJson{value.dump()}}; }

// A dispatcher whose bodies echo their decoded arguments, bound to real rows of the table.
class DispatcherTest : public ::testing::Test {
 protected:
  // The names must be rows of the command table and the template types must match those rows,
  // because bind throws std::logic_error otherwise. Changing a row's arguments therefore breaks
  // this constructor, and with it every test of the fixture.
  DispatcherTest() : state_(storage::Storage(dir_.path() / "data")), dispatcher_(state_) {
    dispatcher_.bind<std::string>("get_document", [this](std::string id, AppState& s) -> CommandResult {
      ++body_runs_;
      state_seen_ = &s;
      return json_answer(ordered_json(id));
    });
    // The types stand in the row's order: name, color, sortOrder, parentName. The keys come from
    // the table, not from here. Absent optional texts are echoed as null, so name "Food" with
    // sortOrder 3 gives ["Food",null,3,null].
    dispatcher_.bind<std::string, std::optional<std::string>, std::int32_t, std::optional<std::string>>(
        "upsert_custom_category",
        [this](std::string name, std::optional<std::string> color, std::int32_t order,
               std::optional<std::string> parent, AppState&) -> CommandResult {
          ++body_runs_;
          ordered_json j = ordered_json::array();
          j.push_back(name);
          j.push_back(color ? ordered_json(*color) : ordered_json(nullptr));
          j.push_back(order);
          j.push_back(parent ? ordered_json(*parent) : ordered_json(nullptr));
          return json_answer(j);
        });
    // Echoing both numbers shows that the whole 64-bit range survives. A detour through double
    // would already round 9223372036854775807.
    dispatcher_.bind<std::int64_t, std::int64_t>(
        "get_spending_summary", [](std::int64_t a, std::int64_t b, AppState&) -> CommandResult {
          return json_answer(ordered_json::array({a, b}));
        });
    dispatcher_.bind<std::string, std::vector<std::string>>(
        "update_document_tags",
        [](std::string, std::vector<std::string> tags, AppState&) -> CommandResult {
          return json_answer(ordered_json(tags));
        });
    dispatcher_.bind<std::string, std::string, bool>(
        "set_transaction_reviewed",
        [](std::string, std::string, bool b, AppState&) -> CommandResult {
          return json_answer(ordered_json(b));
        });
    // Echoes the one field, which makes the default visible: an empty settings object answers
    // true. The array form [false] fills the field by position.
    dispatcher_.bind<models::Settings>("update_settings",
                                       [](models::Settings s, AppState&) -> CommandResult {
                                         return json_answer(ordered_json(s.auto_tagging_enabled));
                                       });
    dispatcher_.bind<>("get_data_path", [this](AppState&) -> CommandResult {
      ++body_runs_;
      return app::null_answer();
    });
    // An exception must not escape the dispatcher. Its what() text becomes the error payload, here
    // "disk on fire".
    dispatcher_.bind<>("get_all_tags", [](AppState&) -> CommandResult {
      throw std::runtime_error("disk on fire");
    });
    // Here dump() throws inside the body on the invalid byte, so the failure takes the same path
    // as any other exception and carries the JSON library's message.
    dispatcher_.bind<>("get_settings", [](AppState&) -> CommandResult {
      return json_answer(ordered_json(std::string("\xff")));  // cannot be written as JSON
    });
    // The same bad byte, but through text_answer instead of dump(), which leads to a different,
    // fixed error text.
    dispatcher_.bind<>("check_tos_accepted",
                       [](AppState&) -> CommandResult { return app::text_answer("\xff"); });
    dispatcher_.bind<>("list_documents", [](AppState&) -> CommandResult {
      return std::unexpected(std::string("Vault is locked"));
    });
    // This row runs as a task and takes no state, so the body has no AppState parameter. It notes
    // its thread before it returns, and so before the answer built from its result.
    dispatcher_.bind<std::string>("pick_save_path", [this](std::string name) -> CommandResult {
      ++body_runs_;
      task_thread_ = std::this_thread::get_id();
      return json_answer(ordered_json(name));
    });
  }

  app::Reply run(std::string_view name, std::string_view args) {
    return call(dispatcher_, name, args);
  }

  // The order of these three members matters. The state is built from the folder's path and the
  // dispatcher from the state, and destruction runs the other way, so the dispatcher goes first
  // and the folder last.
  TempDir dir_;
  AppState state_;
  app::Dispatcher dispatcher_;
  // Atomic because bodies run on the test's thread as well as on task threads.
  std::atomic<int> body_runs_{0};
  AppState* state_seen_ = nullptr;
  std::thread::id task_thread_;
};

struct Case {
  const char* command;
  const char* args;
  bool ok;
  const char* answer;  // JSON text of the value, or the exact error text
};

TEST_F(DispatcherTest, DecodesArgumentsAndReportsExactErrorTexts) {
  // An integer out of range is an invalid value, while a number of another kind is an invalid
  // type: 2147483648 is one above the i32 maximum and gives the former, 1.5 the latter. Notation
  // decides too, so 1e3 is a floating point number and is reported as `1000.0`.
  // 100000000000000000000 does not fit 64 bits, is parsed as floating point and appears as `1e20`.
  // With several bad arguments the first in row order is named: sortOrder "x" and color 5 without
  // a name report only the name.
  const Case cases[] = {
      // Names match exactly, byte for byte.
      {"get_document", R"({"id":"x"})", true, R"("x")"},
      {"Get_document", R"({"id":"x"})", false, "Command Get_document not found"},
      {"get_document ", R"({"id":"x"})", false, "Command get_document  not found"},
      {"no_such_command", "{}", false, "Command no_such_command not found"},
      // Required keys: missing versus null versus wrong type.
      {"get_document", "{}", false,
       "invalid args `id` for command `get_document`: command get_document missing required key id"},
      {"get_document", R"({"id":null})", false,
       "invalid args `id` for command `get_document`: invalid type: null, expected a string"},
      {"get_document", R"({"id":5})", false,
       "invalid args `id` for command `get_document`: invalid type: integer `5`, expected a string"},
      {"get_document", R"({"Id":"x"})", false,
       "invalid args `id` for command `get_document`: command get_document missing required key id"},
      {"get_document", R"(["x"])", false,
       "invalid args `id` for command `get_document`: command get_document missing required key id"},
      {"get_document", R"("x")", false,
       "invalid args `id` for command `get_document`: command get_document missing required key id"},
      {"get_document", R"({"id":"a","id":"b"})", true, R"("b")"},
      {"get_document", R"({"id":"x","state":{"anything":1},"extra":[1]})", true, R"("x")"},
      // 32-bit integers, optional texts.
      {"upsert_custom_category", R"({"name":"Food","sortOrder":3})", true, R"(["Food",null,3,null])"},
      {"upsert_custom_category", R"({"name":"Food","color":null,"sortOrder":-2147483648,"parentName":"P"})",
       true, R"(["Food",null,-2147483648,"P"])"},
      {"upsert_custom_category", R"({"name":"Food","sortOrder":2147483648})", false,
       "invalid args `sortOrder` for command `upsert_custom_category`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"upsert_custom_category", R"({"name":"Food","sortOrder":-2147483649})", false,
       "invalid args `sortOrder` for command `upsert_custom_category`: invalid value: integer "
       "`-2147483649`, expected i32"},
      {"upsert_custom_category", R"({"name":"Food","sortOrder":18446744073709551615})", false,
       "invalid args `sortOrder` for command `upsert_custom_category`: invalid value: integer "
       "`18446744073709551615`, expected i32"},
      {"upsert_custom_category", R"({"name":"Food","sortOrder":1.5})", false,
       "invalid args `sortOrder` for command `upsert_custom_category`: invalid type: floating "
       "point `1.5`, expected i32"},
      {"upsert_custom_category", R"({"name":"Food"})", false,
       "invalid args `sortOrder` for command `upsert_custom_category`: command "
       "upsert_custom_category missing required key sortOrder"},
      {"upsert_custom_category", R"({"sortOrder":1})", false,
       "invalid args `name` for command `upsert_custom_category`: command upsert_custom_category "
       "missing required key name"},
      {"upsert_custom_category", R"({"sortOrder":"x","color":5})", false,
       "invalid args `name` for command `upsert_custom_category`: command upsert_custom_category "
       "missing required key name"},
      {"upsert_custom_category", R"({"name":"Food","color":7,"sortOrder":1})", false,
       "invalid args `color` for command `upsert_custom_category`: invalid type: integer `7`, "
       "expected a string"},
      // 64-bit integers.
      {"get_spending_summary", R"({"start":-9223372036854775808,"end":9223372036854775807})", true,
       "[-9223372036854775808,9223372036854775807]"},
      {"get_spending_summary", R"({"start":9223372036854775808,"end":0})", false,
       "invalid args `start` for command `get_spending_summary`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"get_spending_summary", R"({"start":"1","end":0})", false,
       "invalid args `start` for command `get_spending_summary`: invalid type: string \"1\", "
       "expected i64"},
      {"get_spending_summary", R"({"start":1e3,"end":0})", false,
       "invalid args `start` for command `get_spending_summary`: invalid type: floating point "
       "`1000.0`, expected i64"},
      {"get_spending_summary", R"({"start":100000000000000000000,"end":0})", false,
       "invalid args `start` for command `get_spending_summary`: invalid type: floating point "
       "`1e20`, expected i64"},
      {"get_spending_summary", R"({"start":true,"end":0})", false,
       "invalid args `start` for command `get_spending_summary`: invalid type: boolean `true`, "
       "expected i64"},
      {"get_spending_summary", R"({"start":1,"end":1.25})", false,
       "invalid args `end` for command `get_spending_summary`: invalid type: floating point "
       "`1.25`, expected i64"},
      // Lists of texts and booleans.
      {"update_document_tags", R"({"id":"x","tags":[]})", true, "[]"},
      {"update_document_tags", R"({"id":"x","tags":["b","a","b"]})", true, R"(["b","a","b"])"},
      {"update_document_tags", R"({"id":"x","tags":"a"})", false,
       "invalid args `tags` for command `update_document_tags`: invalid type: string \"a\", "
       "expected a sequence"},
      {"update_document_tags", R"({"id":"x","tags":["a",1]})", false,
       "invalid args `tags` for command `update_document_tags`: invalid type: integer `1`, "
       "expected a string"},
      {"update_document_tags", R"({"id":"x","tags":{}})", false,
       "invalid args `tags` for command `update_document_tags`: invalid type: map, expected a "
       "sequence"},
      {"set_transaction_reviewed", R"({"accountId":"a","transactionId":"t","reviewed":false})",
       true, "false"},
      {"set_transaction_reviewed", R"({"accountId":"a","transactionId":"t","reviewed":1})", false,
       "invalid args `reviewed` for command `set_transaction_reviewed`: invalid type: integer "
       "`1`, expected a boolean"},
      {"set_transaction_reviewed", R"({"accountId":"a","reviewed":"true"})", false,
       "invalid args `transactionId` for command `set_transaction_reviewed`: command "
       "set_transaction_reviewed missing required key transactionId"},
      // Records.
      {"update_settings", R"({"settings":{}})", true, "true"},
      {"update_settings", R"({"settings":{"auto_tagging_enabled":false,"other":1}})", true, "false"},
      {"update_settings", R"({"settings":[false]})", true, "false"},
      {"update_settings", "{}", false,
       "invalid args `settings` for command `update_settings`: command update_settings missing "
       "required key settings"},
      // Bodies: their error text passes unchanged, exceptions become answers, and a value
      // that cannot be written as JSON answers the writer's message.
      {"list_documents", "{}", false, "Vault is locked"},
      {"get_all_tags", "{}", false, "disk on fire"},
      // Commands without arguments run whatever the payload is.
      {"get_data_path", R"([1,2])", true, "null"},
      {"get_data_path", "null", true, "null"},
  };
  for (const auto& c : cases) {
    // The rows share the two checks below, so the trace is what tells which call failed. Both
    // checks are EXPECT, so one bad row does not hide the rest.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto reply = run(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok);
    // The payload is the bare JSON value or the bare error text. The ok/value wrapper is added
    // only by envelope().
    EXPECT_EQ(reply.payload, c.answer);
  }
}

TEST_F(DispatcherTest, RecordArgumentErrorsNameTheRecord) {
  auto reply = run("update_settings", R"({"settings":null})");
  ASSERT_FALSE(reply.ok);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // end of the message open.
  EXPECT_EQ(reply.payload.rfind("invalid args `settings` for command `update_settings`: invalid type: null", 0), 0u)
      << reply.payload;
  reply = run("update_settings", R"({"settings":{"auto_tagging_enabled":null}})");
  EXPECT_FALSE(reply.ok);
  // A repeated field inside a record is an error, unlike a repeated argument key, where the last
  // one wins: id "a" then "b" decodes to "b".
  reply = run("update_settings", R"({"settings":{"auto_tagging_enabled":true,"auto_tagging_enabled":false}})");
  ASSERT_FALSE(reply.ok);
  EXPECT_NE(reply.payload.find("duplicate field `auto_tagging_enabled`"), std::string::npos) << reply.payload;
}

TEST_F(DispatcherTest, FailedArgumentsNeverRunTheBody) {
  run("get_document", "{}");
  run("get_document", R"({"id":null})");
  // The name decodes well and only the later sortOrder fails, so this call shows that all
  // arguments are decoded before the body starts.
  run("upsert_custom_category", R"({"name":"x","sortOrder":1.5})");
  EXPECT_EQ(body_runs_, 0);
}

TEST_F(DispatcherTest, BytesPayloadFailsOnTheFirstKeyOnly) {
  // Bytes have no keys to look up, so decoding stops at the row's first argument and the error
  // names it alone.
  auto reply = call(dispatcher_, "upsert_custom_category", app::Payload(std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.payload,
            "invalid args `name` for command `upsert_custom_category`: command "
            "upsert_custom_category expected a value for key name but the IPC call used a bytes "
            "payload");
  // A command without arguments looks up no key, so the same bytes do no harm.
  reply = call(dispatcher_, "get_data_path", app::Payload(std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(reply.ok);
}

TEST_F(DispatcherTest, StateComesFromTheShellNotThePayload) {
  // A "state" key in the payload is an unknown key like any other and is ignored. The body must
  // get the very object the dispatcher was built with, hence the comparison of addresses.
  run("get_document", R"({"id":"x","state":null})");
  EXPECT_EQ(state_seen_, &state_);
}

TEST_F(DispatcherTest, UnencodableAnswerBecomesTheWritersMessage) {
  auto reply = run("get_settings", "{}");
  EXPECT_FALSE(reply.ok);
  // Only a fragment is compared because the rest of the message is worded by the JSON library. The
  // second message below is the program's own and is compared whole.
  EXPECT_NE(reply.payload.find("invalid UTF-8"), std::string::npos) << reply.payload;
  reply = run("check_tos_accepted", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.payload, "text is not valid UTF-8 and cannot be written as JSON");
}

TEST_F(DispatcherTest, TaskCommandsDecodeInsideTheTaskAndAnswerOnce) {
  // A decoding failure of a task command must still produce an answer, with the same wording as
  // for a direct command, and must leave the body unrun.
  auto reply = run("pick_save_path", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.payload,
            "invalid args `defaultName` for command `pick_save_path`: command pick_save_path "
            "missing required key defaultName");
  EXPECT_EQ(body_runs_, 0);

  // An empty text is a present value, not a missing key, so it reaches the body.
  reply = run("pick_save_path", R"({"defaultName":""})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.payload, R"("")");
  // The body ran on another thread than the caller's, which is what keeps a slow task from
  // blocking the caller.
  EXPECT_NE(task_thread_, std::this_thread::get_id());
}

TEST_F(DispatcherTest, ManyTasksEachAnswerExactlyOnce) {
  // The responders hold references to this local counter and may run at the same time, so it is
  // atomic.
  std::atomic<int> answers{0};
  for (int i = 0; i < 200; ++i) {
    auto payload = app::payload_from_json_text(R"({"defaultName":"n"})");
    app::Invocation inv{"pick_save_path", *payload, app::Responder([&](app::Reply r) {
                          EXPECT_TRUE(r.ok);
                          ++answers;
                        })};
    EXPECT_TRUE(dispatcher_.dispatch(std::move(inv)));
  }
  // Must come before the count is read and before the function returns: a task still running would
  // make the count too low, or write to a counter that is gone.
  dispatcher_.wait_for_tasks();
  EXPECT_EQ(answers, 200);
}

TEST_F(DispatcherTest, UnknownNameLeavesTheInvocationToTheCaller) {
  std::vector<app::Reply> replies;
  app::Invocation inv{"Get_document", app::Payload(JsonValueForTest()),
                      app::Responder([&](app::Reply r) { replies.push_back(std::move(r)); })};
  // std::move is only a cast here. When dispatch returns false it must have left the invocation
  // untouched, because the lines below still use its name and responder.
  EXPECT_FALSE(dispatcher_.dispatch(std::move(inv)));
  EXPECT_TRUE(replies.empty()) << "dispatch must not answer a name it does not handle";
  EXPECT_FALSE(inv.responder.answered());
  // The caller owes the answer for a declined name. The single reply then proves that dispatch had
  // not given one too.
  inv.responder.reject(app::Dispatcher::not_found_text(inv.name));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].payload, "Command Get_document not found");
}

TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<app::Reply> replies;
  {
    // The first answer wins and later ones are dropped without an error. A responder destroyed
    // unanswered, as in the next block, rejects by itself, so a caller is not left waiting. That
    // gives two replies in all, one from each responder.
    app::Responder r([&](app::Reply reply) { replies.push_back(std::move(reply)); });
    r.resolve("1");
    r.reject("ignored: already answered");
  }
  { app::Responder r([&](app::Reply reply) { replies.push_back(std::move(reply)); }); }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0].ok);
  // The payload goes in as it stands, so 1 stays a number. Error text, by contrast, is plain text
  // and gets quoted and escaped.
  EXPECT_EQ(replies[0].envelope(), R"({"ok":true,"value":1})");
  EXPECT_FALSE(replies[1].ok);
  app::Reply rejected{false, "say \"no\"\n"};
  EXPECT_EQ(rejected.envelope(), R"({"ok":false,"error":"say \"no\"\n"})");
}

TEST(Reply, EnvelopesInEveryForm) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 9});
  // The initialisers are positional. The third member is the shared bytes, written as an array of
  // numbers, so 0 and 9 become [0,9]. The fourth, when true, puts the payload under "pieces"
  // instead of "value". The fifth sends the payload with no wrapper at all, for success and
  // failure alike. In error texts a control byte is escaped, and a cut-off sequence such as a lone
  // C3 replaces the whole text by a fixed message, so the envelope stays valid JSON.
  struct Case {
    app::Reply reply;
    const char* envelope;
  } cases[] = {
      {{true, R"({"a":[1,"/"]})"}, R"({"ok":true,"value":{"a":[1,"/"]}})"},
      {{true, {}, bytes}, R"({"ok":true,"value":[0,9]})"},
      {{true, R"({"id":"a1","count":2,"form":"items"})", nullptr, true},
       R"({"ok":true,"pieces":{"id":"a1","count":2,"form":"items"}})"},
      {{true, "\"a piece\",", nullptr, false, true}, "\"a piece\","},
      {{false, "gone", nullptr, false, true}, "gone"},
      {{false, "tab\there \x01"}, R"({"ok":false,"error":"tab\there \u0001"})"},
      {{false, "bad \xC3"}, R"({"ok":false,"error":"error text is not valid UTF-8"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.envelope(), c.envelope) << c.envelope;
}

TEST(CommandTable, HoldsEveryCommandOnceWithItsRunMode) {
  auto table = app::command_table();
  // Adding or removing a command means changing this number, and the two counts below if the row
  // is a task or takes no state.
  EXPECT_EQ(table.size(), 59u);
  std::set<std::string_view> names;
  int tasks = 0, stateless = 0;
  for (const auto& row : table) {
    // insert reports false in second when the name is already in the set, which catches a
    // duplicate row.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    if (row.mode == app::RunMode::Task) ++tasks;
    if (!row.takes_state) ++stateless;
  }
  EXPECT_EQ(tasks, 7);
  EXPECT_EQ(stateless, 8);
  // Seven names for the seven tasks counted above, so together the checks prove that no other row
  // runs as a task.
  for (auto name : {"pick_file", "pick_files", "pick_folder", "pick_save_path",
                    "simplefin_claim_token", "simplefin_fetch_accounts", "sync_simplefin_data"}) {
    // ASSERT, because the next line dereferences the pointer and find_command returns null for an
    // unknown name.
    ASSERT_NE(app::find_command(name), nullptr) << name;
    EXPECT_EQ(app::find_command(name)->mode, app::RunMode::Task) << name;
  }
  EXPECT_EQ(app::find_command("PICK_FILE"), nullptr);
}

TEST(CommandTable, BodiesMustMatchTheirRows) {
  TempDir dir;
  AppState state(storage::Storage(dir.path()));
  app::Dispatcher d(state);
  auto body = [](std::int64_t, AppState&) -> CommandResult { return app::null_answer(); };
  // The row's id is a text, so a body taking an integer is refused when it is bound, not at its
  // first call.
  EXPECT_THROW(d.bind<std::int64_t>("get_document", body), std::logic_error);  // wrong type
  EXPECT_THROW((d.bind<>("no_such_row", [](AppState&) -> CommandResult { return app::null_answer(); })),
               std::logic_error);
  // pick_file does not receive the state.
  EXPECT_THROW((d.bind<>("pick_file", [](AppState&) -> CommandResult { return app::null_answer(); })),
               std::logic_error);
  d.bind<>("check_vault_exists", [](AppState&) -> CommandResult { return app::null_answer(); });
  // The first binding of a row stands. A second one throws instead of quietly replacing the body.
  EXPECT_THROW((d.bind<>("check_vault_exists", [](AppState&) -> CommandResult { return app::null_answer(); })),
               std::logic_error);
}

TEST(CommandTable, RegisteredBodiesAreRowsAndOthersAreNotFound) {
  TempDir dir;
  AppState state(storage::Storage(dir.path() / "data"));
  app::Dispatcher d(state);
  app::register_commands(d);  // throws on any mismatch
  for (const auto& row : app::command_table()) {
    // Only rows without a body are called. Calling the bound ones would run the real commands,
    // file pickers and bank requests among them.
    if (!d.is_registered(row.name)) {
      auto reply = call(d, row.name, "{}");
      EXPECT_EQ(reply.payload, "Command " + std::string(row.name) + " not found");
    }
  }
}

}  // namespace
