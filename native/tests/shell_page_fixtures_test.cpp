// The answers of the page tests' fake back end, recorded from the real one. Each story runs
// its calls through the real bridge and dispatcher on a fresh data folder, sent exactly as
// the page's bridge script sends them; the answer of every call that names a case is kept,
// as the envelope the page receives, in tests/page/fixtures/<file>.json (one object of cases
// per command or shell operation). Random ids, the moments of the run and the temporary
// folder are replaced by stable stand-ins.
//
// The test fails when a committed fixture differs from what the back end answers now, or
// when a committed fixture file is no longer produced. COFFERNOOK_WRITE_PAGE_FIXTURES=1
// rewrites the folder instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fake_bank_server.hpp"
#include "shell/bridge.hpp"
#include "shell/pickers.hpp"
#include "shell_fakes.hpp"
#include "support/time.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// One message of the page. Calls without a case only bring the back end into the state the
// next ones need. In the arguments, @SETUP_TOKEN@ and @ACCESS_URL@ stand for the setup token and
// the access URL of the run's fake bank-data server.
struct Call {
  std::string name;
  std::string record;                      // the fixture case its answer becomes
  std::optional<std::string> args = "{}";  // the arguments' JSON text; nothing: bytes
  std::string kind = "invoke";             // or "shell"
  std::string token = kToken;              // another token: a caller that is not the page
  std::string file;                        // the fixture file, when not the call's name
  bool damage_ledger = false;              // first overwrite the ledger file with garbage
  // Files written under the run's base folder before the call, as {relative path, content}
  // (a path ending in "/": an empty folder);
  // "@BASE@" in the arguments stands for that folder, "@ID@" for the id of the last document
  // an earlier call answered.
  std::vector<std::pair<std::string, std::string>> writes = {};
  // Fields of the answer that differ from one machine or run to the next, given fixed values.
  std::vector<std::pair<std::string, std::int64_t>> vary = {};
};

// The drive's figures and the encrypted file's size.
const std::vector<std::pair<std::string, std::int64_t>> kDriveFigures = {
    {"vault_size_on_disk", 4096},
    {"drive_free_space", 600000000000},
    {"drive_total_space", 1000000000000}};

struct Story {
  const char* name;
  std::vector<Call> calls;
};

// Add a story, or calls to one, for every answer a page test needs. A case name says what the
// answer shows ("wrong pin"), so that the fake back end reads like the page's own logic.
const Story kStories[] = {
    {"first start, set-up, lock and unlock",
     {
         {.name = "app.version", .record = "version", .kind = "shell"},
         {.name = "check_vault_exists", .record = "no vault"},
         {.name = "verify_pin", .record = "no vault", .args = R"({"pin":"12345"})"},
         {.name = "setup_pin", .record = "not five digits", .args = R"({"pin":"1234"})"},
         {.name = "setup_pin", .record = "created", .args = R"({"pin":"12345"})"},
         {.name = "setup_pin", .record = "vault exists", .args = R"({"pin":"12345"})"},
         {.name = "check_vault_exists", .record = "vault present"},
         {.name = "process_inbox", .record = "empty inbox"},
         {.name = "lock_vault", .record = "locked"},
         {.name = "verify_pin", .record = "wrong pin", .args = R"({"pin":"54321"})"},
         {.name = "verify_pin", .record = "right pin", .args = R"({"pin":"12345"})"},
     }},
    {"a vault of notes and files",
     {
         {.name = "setup_pin", .args = R"({"pin":"12345"})"},
         {.name = "list_documents", .record = "empty vault"},
         {.name = "get_all_tags", .record = "no tags"},
         {.name = "get_settings", .record = "defaults"},
         {.name = "get_vault_stats", .record = "empty vault", .vary = kDriveFigures},
         // Off, so that no tag of the current year enters the recorded answers.
         {.name = "update_settings",
          .record = "saved",
          .args = R"({"settings":{"auto_tagging_enabled":false}})"},
         {.name = "create_text_note",
          .record = "created",
          .args = R"({"title":"Tax <b>notes</b>","content":"line one\nline two","tags":["Work"]})"},
         {.name = "get_document", .record = "note", .args = R"({"id":"@ID@"})"},
         {.name = "update_text_note",
          .record = "saved",
          .args = R"({"id":"@ID@","title":"Tax notes","content":"","tags":["Work","tax"]})"},
         {.name = "update_document_title",
          .record = "saved",
          .args = R"({"id":"@ID@","title":"Taxes"})"},
         {.name = "update_document_tags",
          .record = "saved",
          .args = R"({"id":"@ID@","tags":["Work"]})"},
         {.name = "add_file_attachments_bulk",
          .record = "two files",
          .args = R"({"filePaths":["@BASE@/in/scan.png","@BASE@/in/report.pdf"]})",
          .writes = {{"in/scan.png", std::string("\x89PNG\r\n\x1a\n", 8)},
                     {"in/report.pdf", "%PDF-1.4\n%\xe2\xe3\n"}}},
         {.name = "get_attachment_data", .record = "bytes", .args = R"({"id":"@ID@"})"},
         {.name = "export_attachment",
          .record = "exported",
          .args = R"({"id":"@ID@","destination":"@BASE@/scan-copy.png"})"},
         {.name = "get_document", .record = "file", .args = R"({"id":"@ID@"})"},
         {.name = "list_documents", .record = "a note and two files"},
         {.name = "get_all_tags", .record = "tags in use"},
         {.name = "get_vault_stats", .record = "a note and two files", .vary = kDriveFigures},
         {.name = "delete_document", .record = "deleted", .args = R"({"id":"@ID@"})"},
         {.name = "add_file_attachments_bulk",
          .record = "missing file",
          .args = R"({"filePaths":["@BASE@/in/gone.txt"]})"},
         {.name = "get_files_from_folder",
          .record = "empty folder",
          .args = R"({"folderPath":"@BASE@/empty"})",
          .writes = {{"empty/", ""}}},
         {.name = "get_document",
          .record = "unknown id",
          .args = R"({"id":"7d0c1e0a-0000-4000-8000-000000000000"})"},
         {.name = "get_attachment_data",
          .record = "unknown id",
          .args = R"({"id":"7d0c1e0a-0000-4000-8000-000000000000"})"},
         {.name = "update_text_note",
          .record = "unknown id",
          .args =
              R"({"id":"7d0c1e0a-0000-4000-8000-000000000000","title":"a","content":"","tags":[]})"},
         {.name = "update_document_tags",
          .record = "unknown id",
          .args = R"({"id":"7d0c1e0a-0000-4000-8000-000000000000","tags":["a"]})"},
         {.name = "update_document_title",
          .record = "unknown id",
          .args = R"({"id":"7d0c1e0a-0000-4000-8000-000000000000","title":"a"})"},
         {.name = "delete_document",
          .record = "unknown id",
          .args = R"({"id":"7d0c1e0a-0000-4000-8000-000000000000"})"},
         {.name = "pick_files", .record = "cancelled"},
         {.name = "pick_folder", .record = "cancelled"},
         {.name = "pick_save_path", .record = "cancelled", .args = R"({"defaultName":"scan.png"})"},
     }},
    {"the information dialogs' links",
     {
         {.name = "opener.open_url",
          .record = "opened",
          .args = R"({"url":"https://coffernook.app"})",
          .kind = "shell"},
     }},
    {"what the bridge refuses",
     {
         {.name = "check_vault_exists",
          .record = "foreign caller",
          .token = "00000000000000000000000000000000",
          .file = "bridge"},
         // The fake puts the called name in place of this one.
         {.name = "no_such_command", .record = "unknown command", .file = "bridge"},
     }},
    {"a bank connected, synchronised and its transactions edited",
     {
         {.name = "get_finance_transactions", .record = "locked", .args = R"({"filters":{}})"},
         {.name = "setup_pin", .args = R"({"pin":"12345"})"},
         {.name = "is_simplefin_connected", .record = "not connected"},
         {.name = "get_custom_categories", .record = "none"},
         {.name = "get_hidden_categories", .record = "none"},
         {.name = "get_all_transaction_tags", .record = "none"},
         {.name = "get_all_accounts_including_hidden", .record = "empty ledger"},
         {.name = "get_finance_transactions",
          .record = "empty ledger",
          .args = R"({"filters":{}})"},
         {.name = "sync_simplefin_data", .record = "not connected"},
         // https://127.0.0.1:1/claim/x: nothing listens there.
         {.name = "simplefin_claim_token",
          .record = "unreachable",
          .args = R"({"setupToken":"aHR0cHM6Ly8xMjcuMC4wLjE6MS9jbGFpbS94"})"},
         {.name = "simplefin_claim_token",
          .record = "claimed",
          .args = R"({"setupToken":"@SETUP_TOKEN@"})"},
         {.name = "simplefin_fetch_accounts",
          .record = "account set",
          .args = R"({"accessUrl":"@ACCESS_URL@"})"},
         {.name = "save_simplefin_token",
          .record = "saved",
          .args = R"({"accessUrl":"@ACCESS_URL@"})"},
         {.name = "is_simplefin_connected", .record = "connected"},
         {.name = "sync_simplefin_data", .record = "synced"},
         {.name = "get_all_accounts_including_hidden", .record = "synced"},
         {.name = "get_finance_transactions", .record = "synced", .args = R"({"filters":{}})"},
         {.name = "set_transaction_category",
          .record = "set",
          .args =
              R"({"accountId":"CHK","transactionId":"t1","category":"Food & Dining - Coffee"})"},
         {.name = "set_transaction_tags",
          .record = "set",
          .args = R"({"accountId":"CHK","transactionId":"t1","tags":["trip","work"]})"},
         {.name = "set_transaction_notes",
          .record = "set",
          .args = R"({"accountId":"CHK","transactionId":"t1","notes":"with Sam"})"},
         {.name = "set_transaction_reviewed",
          .record = "set",
          .args = R"({"accountId":"CHK","transactionId":"t1","reviewed":true})"},
         {.name = "set_transaction_excluded",
          .record = "set",
          .args = R"({"accountId":"CRD","transactionId":"t1","excluded":true})"},
         {.name = "upsert_custom_category",
          .record = "added",
          .args = R"({"name":"Pets","color":null,"sortOrder":0,"parentName":null})"},
         {.name = "upsert_custom_category",
          .args = R"({"name":"Vet","color":null,"sortOrder":1,"parentName":"Pets"})"},
         {.name = "hide_category", .record = "hidden", .args = R"({"name":"Travel - Hotels"})"},
         {.name = "get_custom_categories", .record = "some"},
         {.name = "get_hidden_categories", .record = "some"},
         {.name = "unhide_category", .record = "shown", .args = R"({"name":"Travel - Hotels"})"},
         {.name = "get_all_transaction_tags", .record = "some"},
         {.name = "get_finance_transactions", .record = "edited", .args = R"({"filters":{}})"},
         {.name = "rename_category",
          .record = "renamed",
          .args = R"({"oldName":"Pets","newName":"Animals"})"},
         {.name = "delete_custom_category", .record = "deleted", .args = R"({"name":"Animals"})"},
         {.name = "set_account_hidden",
          .record = "set",
          .args = R"({"accountId":"SAV","hidden":true})"},
         {.name = "get_all_accounts_including_hidden", .record = "one hidden"},
         {.name = "clear_all_transactions", .record = "cleared"},
         {.name = "lock_vault"},
         {.name = "sync_simplefin_data", .record = "locked"},
         // A ledger file that cannot be opened: the vault opens, the finance commands refuse.
         {.name = "verify_pin", .args = R"({"pin":"12345"})", .damage_ledger = true},
         {.name = "get_finance_transactions",
          .record = "ledger not loaded",
          .args = R"({"filters":{}})"},
     }},
};

// The fake bank's account set: a checking account with four transactions, savings without
// any, a card whose one transaction uses an id the checking account also uses.
constexpr const char* kBankSet = R"({"errors":[],"accounts":[
  {"org":{"domain":"first.example","name":"First Bank","id":"ORG1"},
   "id":"CHK","name":"Everyday Checking","currency":"USD","balance":"2450.10",
   "available-balance":"2400.00","balance-date":1735689600,
   "transactions":[
     {"id":"t1","posted":1735603200,"amount":"-4.50","description":"BLUE BOTTLE COFFEE"},
     {"id":"t2","posted":1735516800,"amount":"3200.00","description":"ACME PAYROLL","extra":{"category":"Income - Salary"}},
     {"id":"t3","posted":1735430400,"amount":"-86.12","description":"WHOLE FOODS MARKET"},
     {"id":"t4","posted":1735344000,"amount":"-500.00","description":"TRANSFER TO SAVINGS","extra":{"category":"Transfer"}}]},
  {"org":{"name":"First Bank"},"id":"SAV","name":"Savings","currency":"USD","balance":"10500.00","transactions":[]},
  {"org":{"id":"ORG2","name":"Card Co"},"id":"CRD","name":"Rewards Card","currency":"USD","balance":"-312.40",
   "transactions":[{"id":"t1","posted":1735560000,"amount":"-45.99","description":"NETFLIX.COM"}]}]})";

// Stable stand-ins for what differs between runs: every id of the UUID form (the same id
// gets the same stand-in throughout a story), every moment within the run (in their order,
// one second apart from a fixed start, in the form they came in: text, or whole seconds as a
// number), the data folder's path and the fake bank server's address.
class Normaliser {
 public:
  Normaliser(std::string base_path, support::UtcTime from, support::UtcTime to,
             std::string bank_host = {})
      : base_path_(std::move(base_path)), from_(from), to_(to), bank_host_(std::move(bank_host)) {}

  // Run over every answer of the story before any is rewritten, so that moments are
  // numbered in their order across the whole story.
  void collect(const Json& value) {
    visit_seconds(value, [&](std::int64_t s) { moments_.insert(support::UtcTime{s, 0}); });
    visit_strings(value, [&](const std::string& text) {
      for (auto it = std::sregex_iterator(text.begin(), text.end(), time_re());
           it != std::sregex_iterator(); ++it) {
        if (auto t = run_moment(it->str())) moments_.insert(*t);
      }
    });
  }

  Json rewrite(const Json& value) {
    if (value.is_string()) return rewrite_text(value.get<std::string>());
    if (value.is_number_integer() && in_run(value.get<std::int64_t>())) {
      auto rank = std::distance(moments_.begin(),
                                moments_.find(support::UtcTime{value.get<std::int64_t>(), 0}));
      return kFirstMoment + rank;
    }
    if (value.is_array()) {
      Json out = Json::array();
      for (const auto& item : value) out.push_back(rewrite(item));
      return out;
    }
    if (value.is_object()) {
      Json out = Json::object();
      for (const auto& [key, item] : value.items()) out[rewrite_text(key)] = rewrite(item);
      return out;
    }
    return value;
  }

 private:
  static const std::regex& uuid_re() {
    static const std::regex re(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    return re;
  }
  static const std::regex& time_re() {
    static const std::regex re(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2}))");
    return re;
  }

  bool in_run(std::int64_t seconds) const {
    return seconds >= from_.seconds && seconds <= to_.seconds;
  }

  template <class F>
  void visit_seconds(const Json& value, F&& f) const {
    if (value.is_number_integer() && in_run(value.get<std::int64_t>()))
      f(value.get<std::int64_t>());
    if (value.is_object() || value.is_array()) {
      for (const auto& item : value) visit_seconds(item, f);
    }
  }

  template <class F>
  static void visit_strings(const Json& value, F&& f) {
    if (value.is_string()) f(value.get_ref<const std::string&>());
    if (value.is_object()) {
      for (const auto& [key, item] : value.items()) {
        f(key);
        visit_strings(item, f);
      }
    }
    if (value.is_array()) {
      for (const auto& item : value) visit_strings(item, f);
    }
  }

  std::optional<support::UtcTime> run_moment(const std::string& text) const {
    auto t = support::parse_rfc3339(text);
    if (!t || *t < from_ || to_ < *t) return std::nullopt;
    return *t;
  }

  static std::string replace_all(const std::string& text, const std::regex& re,
                                 const std::function<std::string(const std::string&)>& with) {
    std::string out;
    auto last = text.begin();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
      out.append(last, text.begin() + it->position());
      out += with(it->str());
      last = text.begin() + it->position() + it->length();
    }
    out.append(last, text.end());
    return out;
  }

  std::string rewrite_text(std::string text) {
    for (std::size_t at;
         !base_path_.empty() && (at = text.find(base_path_)) != std::string::npos;) {
      text.replace(at, base_path_.size(), "/home/person/CofferNook");
    }
    for (std::size_t at;
         !bank_host_.empty() && (at = text.find(bank_host_)) != std::string::npos;) {
      text.replace(at, bank_host_.size(), "bank.example");
    }
    text = replace_all(text, uuid_re(), [&](const std::string& id) {
      auto [it, added] = ids_.try_emplace(id, "");
      if (added) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012zu", ids_.size());
        it->second = buf;
      }
      return it->second;
    });
    return replace_all(text, time_re(), [&](const std::string& moment) {
      auto t = run_moment(moment);
      if (!t) return moment;
      auto rank = std::distance(moments_.begin(), moments_.find(*t));
      support::UtcTime stand_in{kFirstMoment + rank, 0};
      return moment.back() == 'Z' ? stand_in.to_rfc3339_z() : stand_in.to_rfc3339_offset();
    });
  }

  static constexpr std::int64_t kFirstMoment = 1735725600;  // 2025-01-01T10:00:00Z

  std::string base_path_;
  support::UtcTime from_;
  support::UtcTime to_;
  std::string bank_host_;
  std::set<support::UtcTime> moments_;
  std::map<std::string, std::string> ids_;
};

// The application as the window runs it, minus the window: the real context, dispatcher and
// bridge over a temporary base folder.
class StoryRun {
 public:
  StoryRun()
      : state_(storage::Storage(base_.path() / "data")),
        dispatcher_(state_),
        context_(*shell::generate_app_context()),
        bridge_(dispatcher_, context_, platform_, kToken) {
    app::register_commands(dispatcher_);
    shell::register_picker_commands(dispatcher_, dialogs_);
    bank_.queue_accounts(kBankSet);
  }

  Json send(const Call& call) {
    if (call.damage_ledger) {
      testing_support::write_text(base_.path() / "data" / "finance" / "finance.db.enc",
                                  "not a ledger");
    }
    for (const auto& [relative, content] : call.writes) {
      auto where = base_.path() / relative;
      fs::create_directories(where.parent_path());
      if (!relative.ends_with('/')) testing_support::write_text(where, content);
    }
    std::optional<std::string> args_text;
    if (call.args) {
      std::string args = *call.args;
      const std::pair<std::string, std::string> stand_ins[] = {
          {"@SETUP_TOKEN@", bank_.setup_token()},
          {"@ACCESS_URL@", bank_.access_url()},
          {"@BASE@", base_.path().string()},
          {"@ID@", last_id_}};
      for (const auto& [mark, value] : stand_ins) {
        for (std::size_t at; (at = args.find(mark)) != std::string::npos;)
          args.replace(at, mark.size(), value);
      }
      args_text = std::move(args);
    }
    const std::string message =
        testing_support::bridge_message(call.token, call.kind, call.name, args_text);
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto future = promise->get_future();
    bridge_.handle(message, shell::BridgeCaller{true, "main"},
                   app::Responder([promise](app::Reply r) { promise->set_value(std::move(r)); }));
    auto envelope = Json::parse(future.get().envelope());
    dispatcher_.wait_for_tasks();
    // "@ID@" in a later call's arguments: the id of the last document answered.
    const Json& value = envelope.contains("value") ? envelope["value"] : Json();
    const Json& first = value.is_array() && !value.empty() ? value[0] : value;
    if (first.is_object() && first.contains("id") && first["id"].is_string())
      last_id_ = first["id"];
    return envelope;
  }

  std::string base_path() const { return base_.path().string(); }
  std::string bank_host() const { return "127.0.0.1:" + std::to_string(bank_.port()); }

 private:
  testing_support::TempDir base_;
  app::AppState state_;
  app::Dispatcher dispatcher_;
  testing_support::FakeDialogs dialogs_;
  testing_support::FakePlatform platform_;
  shell::AppContext context_;
  shell::Bridge bridge_;
  testing_support::FakeBankServer bank_;
  std::string last_id_;
};

// Every fixture file's text, by file name, in the order the stories recorded the cases.
std::map<std::string, std::string> record_fixtures() {
  std::map<std::string, Json> files;
  for (const auto& story : kStories) {
    SCOPED_TRACE(story.name);
    StoryRun run;
    struct Kept {
      std::string file;
      std::string name;
      Json envelope;
    };
    std::vector<Kept> kept;
    const auto from = support::UtcTime::now();
    for (const auto& call : story.calls) {
      Json envelope = run.send(call);
      for (const auto& [key, value] : call.vary) {
        if (envelope["value"].is_object() && envelope["value"].contains(key))
          envelope["value"][key] = value;
      }
      if (!call.record.empty()) {
        kept.push_back({call.file.empty() ? call.name : call.file, call.record, envelope});
      }
    }
    auto to = support::UtcTime::now();
    Normaliser normaliser(run.base_path(), from, to, run.bank_host());
    for (const auto& k : kept) normaliser.collect(k.envelope);
    for (const auto& k : kept) {
      auto& cases = files.try_emplace(k.file, Json::object()).first->second;
      EXPECT_FALSE(cases.contains(k.name)) << k.file << ": case \"" << k.name << "\" twice";
      cases[k.name] = normaliser.rewrite(k.envelope);
    }
  }
  std::map<std::string, std::string> texts;
  for (const auto& [file, cases] : files) texts[file + ".json"] = cases.dump(2) + "\n";
  return texts;
}

TEST(PageFixtures, AreWhatTheBackEndAnswers) {
  const fs::path dir = COFFERNOOK_PAGE_FIXTURES;
  const auto fixtures = record_fixtures();
  const char* write = std::getenv("COFFERNOOK_WRITE_PAGE_FIXTURES");
  const bool rewrite = write != nullptr && std::string_view(write) == "1";

  std::set<std::string> committed;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json") committed.insert(entry.path().filename().string());
  }
  if (rewrite) {
    fs::create_directories(dir);
    for (const auto& name : committed) {
      if (!fixtures.contains(name)) fs::remove(dir / name);
    }
    for (const auto& [name, text] : fixtures) testing_support::write_text(dir / name, text);
    return;
  }
  const std::string hint = " (COFFERNOOK_WRITE_PAGE_FIXTURES=1 rewrites " + dir.string() + ")";
  for (const auto& [name, text] : fixtures) {
    ASSERT_TRUE(committed.contains(name)) << name << " is missing" << hint;
    EXPECT_EQ(testing_support::read_text(dir / name), text) << name << " differs" << hint;
  }
  for (const auto& name : committed) {
    EXPECT_TRUE(fixtures.contains(name)) << name << " is no longer recorded" << hint;
  }
}

// The stand-ins keep what the page may rely on: the same id stays the same, moments keep their
// order and their form, and other text passes unchanged.
TEST(PageFixtures, StandInsKeepIdentityOrderAndForm) {
  const auto now = support::UtcTime::now();
  support::UtcTime earlier{now.seconds - 5, 0};
  support::UtcTime later{now.seconds + 5, 250'000'000};
  Normaliser normaliser("/tmp/coffernook-test-x", earlier, later);
  const std::string a = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
  const std::string b = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  Json answer = {
      {"ids", {a, b, a}},
      {a, "key"},
      {"times", {later.to_rfc3339_z(), earlier.to_rfc3339_offset(), "2019-03-04T05:06:07Z"}},
      {"path", "/tmp/coffernook-test-x/data/inbox"},
      {"plain", "no id here, 12345"},
  };
  normaliser.collect(answer);
  Json expected = {
      {"ids",
       {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
        "00000000-0000-4000-8000-000000000001"}},
      {"00000000-0000-4000-8000-000000000001", "key"},
      {"times", {"2025-01-01T10:00:01Z", "2025-01-01T10:00:00+00:00", "2019-03-04T05:06:07Z"}},
      {"path", "/home/person/CofferNook/data/inbox"},
      {"plain", "no id here, 12345"},
  };
  EXPECT_EQ(normaliser.rewrite(answer), expected);
}

}  // namespace
