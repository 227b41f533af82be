// Hostile input for the command interface: a seeded stream of random calls (table names and
// others, arguments of the right and of every wrong type, missing and extra keys, random and
// malformed JSON, byte payloads, hostile texts and paths) against a real back end. Run under
// AddressSanitizer and UndefinedBehaviorSanitizer by the suite, it finds memory and undefined
// behaviour faults; here it checks that every call is answered exactly once, that a success
// answer is JSON, that no failure unlocks a locked back end, and that the store still opens
// with its PIN afterwards.
//
// Everything stays in a sandbox folder (the working folder during the run); bank requests
// can only reach a closed loopback port. COFFERNOOK_FUZZ_INPUTS sets the number of calls
// (default 5000; `scripts/test --long-probes` runs 200000), COFFERNOOK_FUZZ_SEED the seed.
// The default count runs within a time box; a count that was set runs whole, under a ctest
// time-out raised to fit it (tests/CMakeLists.txt). A call that is not answered within
// COFFERNOOK_FUZZ_CALL_SECONDS (default 60) fails the probe at once.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app_vault_fixture.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "hang_guard.hpp"
#include "simplefin/client_testing.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

// A port nothing listens on: bank requests and proxies end there at once.
constexpr const char* kClosed = "127.0.0.1:9";

class Fuzzer {
 public:
  Fuzzer(std::uint32_t seed, const fs::path& sandbox) : random_(seed), sandbox_(sandbox) {}

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  // Texts that have broken parsers, escapers, SQL and paths before.
  std::string text() {
    static const std::vector<std::string> pieces = {"",
                                                    "a",
                                                    "Coffee",
                                                    "caf\xC3\xA9",
                                                    "\xF0\x9F\x98\x80",
                                                    "\xEF\xBF\xBD",
                                                    "\xE2\x80\xA8",
                                                    "\x7F",
                                                    "'",
                                                    "''",
                                                    "\"",
                                                    "\\",
                                                    "%s%n%x",
                                                    "' OR 1=1 --",
                                                    "); DROP TABLE transactions; --",
                                                    "A - B",
                                                    " - ",
                                                    ",",
                                                    ",,",
                                                    "\n",
                                                    "\r\n",
                                                    "\t",
                                                    "\x1B[2J",
                                                    std::string(1, '\0'),
                                                    "..",
                                                    "../../..",
                                                    "/",
                                                    ".",
                                                    "~",
                                                    "inbox",
                                                    "12345",
                                                    "00000",
                                                    "1234",
                                                    "123456",
                                                    "\xD9\xA1\xD9\xA2",
                                                    "0f8fad5b-d9cb-469f-a165-70867728950e",
                                                    "{0F8FAD5B-D9CB-469F-A165-70867728950E}",
                                                    "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                                                    "0f8fad5bd9cb469fa16570867728950e",
                                                    "9223372036854775807",
                                                    "-9223372036854775808",
                                                    "1e308",
                                                    "NaN",
                                                    "null",
                                                    "true",
                                                    "[]",
                                                    "{}",
                                                    "SQ *BLUE BOTTLE COFFEE 12345 SAN FRANCISCO CA",
                                                    "AMZN Mktp US*2K3",
                                                    "Food",
                                                    "Food - Groceries",
                                                    "inbox.txt",
                                                    ".DS_Store",
                                                    "Makefile",
                                                    "a.pdf",
                                                    "b.md",
                                                    "acc1",
                                                    "t1",
                                                    "t2",
                                                    "bank1"};
    if (!known_ids_.empty() && chance(0.25)) return pick(known_ids_);
    std::string out;
    const std::size_t parts = below(4);
    for (std::size_t i = 0; i < parts; ++i) out += pick(pieces);
    if (chance(0.1)) {
      for (std::size_t i = below(40); i > 0; --i) out.push_back(static_cast<char>(1 + below(126)));
    }
    if (chance(0.01)) out += std::string(below(200000), 'x');
    return out;
  }

  // Paths inside the sandbox only: files of every kind, the store itself, missing ones.
  std::string path() {
    static const std::vector<std::string> names = {"files/a.txt",
                                                   "files/b.pdf",
                                                   "files/empty",
                                                   "files/sub",
                                                   "files/sub/c.md",
                                                   "files/pipe",
                                                   "files/loop",
                                                   "files/dangling",
                                                   "files/nowhere/x",
                                                   "files",
                                                   "data",
                                                   "data/header.json",
                                                   "data/vault/vault.enc",
                                                   "data/finance/finance.db.enc",
                                                   "inbox",
                                                   "inbox/x.txt",
                                                   "out/export.bin",
                                                   "out",
                                                   "files/../data/header.json",
                                                   ""};
    std::string p = pick(names);
    if (chance(0.05)) p += pick(std::vector<std::string>{"/", "/.", "\xFF", "\n"});
    // Relative paths resolve in the sandbox (the working folder); absolute ones are built
    // under it, never from the root.
    if (p.starts_with("/") || chance(0.3)) p = sandbox_.string() + "/" + p;
    return p;
  }

  // Bank texts: junk without a scheme, malformed URLs, and loopback URLs of a closed port.
  std::string bank_text() {
    const std::string closed = std::string("http://u:p@") + kClosed + "/simplefin";
    const std::vector<std::string> urls = {closed,
                                           std::string("https://") + kClosed + "/s",
                                           "http://",
                                           "https://[::1",
                                           "ftp://127.0.0.1/x",
                                           "http://127.0.0.1:99999/",
                                           "aHR0cDovLzEyNy4wLjAuMTo5L2NsYWlt",
                                           "aHR0cDovLzEyNy4wLjAuMTo5L2NsYWlt\n",
                                           "!!!",
                                           "=",
                                           "Zg="};
    if (chance(0.6)) return pick(urls);
    std::string junk = text();
    for (char& c : junk) {
      if (c == ':') c = '_';  // no scheme, so never a URL
    }
    return junk;
  }

  Json number() {
    switch (below(8)) {
      case 0:
        return Json(std::int64_t(below(100)) - 50);
      case 1:
        return Json(std::numeric_limits<std::int32_t>::max());
      case 2:
        return Json(std::numeric_limits<std::int32_t>::min());
      case 3:
        return Json(std::numeric_limits<std::int64_t>::max());
      case 4:
        return Json(std::numeric_limits<std::int64_t>::min());
      case 5:
        return Json(std::numeric_limits<std::uint64_t>::max());
      case 6:
        return Json(1.5);
      default:
        return Json(-1e300);
    }
  }

  Json any(int depth = 0) {
    switch (below(depth > 3 ? 4 : 6)) {
      case 0:
        return Json(nullptr);
      case 1:
        return Json(chance(0.5));
      case 2:
        return number();
      case 3:
        return Json(text());
      case 4: {
        Json a = Json::array();
        for (std::size_t i = below(4); i > 0; --i) a.push_back(any(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (std::size_t i = below(4); i > 0; --i) o[text()] = any(depth + 1);
        return o;
      }
    }
  }

  // Every text of a value turned into a path of the sandbox: a random text in a place meant
  // for a path ("../../..", "/") would send the imports and exports outside it.
  Json inside_sandbox(Json value) {
    if (value.is_string()) return Json(path());
    if (value.is_structured()) {
      for (auto& item : value) item = inside_sandbox(item);
    }
    return value;
  }

  Json value_for(const app::ArgRule& arg) {
    const std::string key(arg.key);
    const bool path_key =
        key == "filePath" || key == "folderPath" || key == "destination" || key == "filePaths";
    if (chance(0.12)) {
      return path_key ? inside_sandbox(any()) : any();  // a wrong type as often as not
    }
    switch (arg.type) {
      case app::ArgType::Text:
        if (key == "accessUrl" || key == "setupToken") return Json(bank_text());
        if (key == "filePath" || key == "folderPath" || key == "destination") return Json(path());
        return Json(text());
      case app::ArgType::OptionalText:
        return chance(0.3) ? Json(nullptr) : Json(text());
      case app::ArgType::Boolean:
        return Json(chance(0.5));
      case app::ArgType::OptionalBoolean:
        return chance(0.3) ? Json(nullptr) : Json(chance(0.5));
      case app::ArgType::Int32:
      case app::ArgType::Int64:
        return number();
      case app::ArgType::TextList: {
        Json list = Json::array();
        for (std::size_t i = below(5); i > 0; --i) {
          list.push_back(key == "filePaths" ? path() : text());
        }
        return list;
      }
      case app::ArgType::Settings: {
        Json s = Json::object();
        if (chance(0.8)) s["auto_tagging_enabled"] = chance(0.5) ? Json(true) : any();
        if (chance(0.2)) s[text()] = any();
        return chance(0.1) ? Json::array({chance(0.5)}) : s;
      }
      case app::ArgType::TransactionFilters: {
        static const std::vector<std::string> fields = {"account_id", "category", "tag",
                                                        "start_date", "end_date", "limit",
                                                        "offset",     "reviewed"};
        Json f = Json::object();
        for (const auto& field : fields) {
          if (!chance(0.4)) continue;
          if (field == "reviewed")
            f[field] = chance(0.7) ? Json(chance(0.5)) : any();
          else if (field.ends_with("date") || field == "limit" || field == "offset")
            f[field] = number();
          else
            f[field] = Json(text());
        }
        return f;
      }
    }
    return any();
  }

  // One call's name and argument text (or bytes).
  struct Call {
    std::string name;
    std::optional<std::string> json;
    std::vector<std::uint8_t> bytes;
  };

  Call next() {
    const auto table = app::command_table();
    Call call;
    const app::CommandRow* row = nullptr;
    if (chance(0.03)) {
      call.name = pick(std::vector<std::string>{"", "VERIFY_PIN", "verify_pin ",
                                                std::string("list_documents\0", 15), "pick_file",
                                                "Command", text()});
    } else {
      row = &table[below(table.size())];
      // Each PIN derivation costs a tenth of a second: those two are called rarely.
      while ((row->name == "verify_pin" || row->name == "setup_pin") && !chance(0.05)) {
        row = &table[below(table.size())];
      }
      call.name = std::string(row->name);
    }
    if (chance(0.02)) {
      for (std::size_t i = below(64); i > 0; --i)
        call.bytes.push_back(static_cast<std::uint8_t>(below(256)));
      return call;
    }
    if (chance(0.03)) {
      static const std::vector<std::string> broken = {
          "",
          "{",
          "[",
          "{\"a\":}",
          "{\"a\":1,\"a\":2}",
          "nul",
          "\"\xFF\"",
          "{\"x\":\"\\ud800\"}",
          "1e99999",
          "-",
          "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
          std::string(100000, '[')};
      call.json = pick(broken);
      return call;
    }
    if (chance(0.04)) {
      call.json = any().dump();
      return call;
    }
    Json args = Json::object();
    if (row != nullptr) {
      for (const auto& arg : row->args) {
        if (chance(0.05)) continue;  // missing
        args[std::string(arg.key)] = value_for(arg);
      }
    }
    if (chance(0.05)) args[text()] = any();  // unknown key
    std::string text_form = args.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (chance(0.03) && row != nullptr && !row->args.empty()) {
      // The same key twice.
      text_form.insert(1, "\"" + std::string(row->args[0].key) + "\":null,");
    }
    call.json = text_form;
    return call;
  }

  // Remembers document ids from answers, so that later calls reach the bodies behind the id
  // checks.
  void learn(const std::string& answer) {
    if (answer.size() > 200000) return;
    Json j = Json::parse(answer, nullptr, false);
    collect(j);
  }

 private:
  void collect(const Json& j) {
    if (j.is_object()) {
      if (auto it = j.find("id"); it != j.end() && it->is_string() && known_ids_.size() < 64) {
        known_ids_.push_back(*it);
      }
      for (const auto& [k, v] : j.items()) collect(v);
    } else if (j.is_array()) {
      for (const auto& v : j) collect(v);
    }
  }

  std::mt19937 random_;
  fs::path sandbox_;
  std::vector<std::string> known_ids_;
};

// A sandbox in memory when the machine has one: the calls save the store thousands of times,
// and what is probed here is the handling of input, not the disk's flush.
fs::path sandbox_root() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

class Sandbox {
 public:
  Sandbox() {
    std::string tmpl = (sandbox_root() / "coffernook-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class DispatcherFuzz : public ::testing::Test {
 protected:
  DispatcherFuzz() : state_(storage::Storage(base() / "data")), dispatcher_(state_) {
    app::register_commands(dispatcher_);
  }

  const fs::path& base() const { return sandbox_.path(); }
  fs::path data_dir() const { return base() / "data"; }
  std::string ok(std::string_view name, std::string_view args = "{}") {
    auto r = testing_support::call(dispatcher_, name, args);
    EXPECT_TRUE(r.ok) << name << " rejected: " << r.payload;
    return r.payload;
  }

  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::setenv(name, (std::string("http://") + kClosed).c_str(), 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    simplefin::ClientOptions options;
    options.connect_timeout = 1000ms;
    options.stall_timeout = 1s;
    options.total_timeout = 3000ms;
    simplefin::testing::set_client_options(options);

    previous_cwd_ = fs::current_path();
    fs::current_path(base());
    fs::create_directories(base() / "files" / "sub");
    fs::create_directories(base() / "out");
    fs::create_directories(base() / "inbox" / "deep");
    write_text(base() / "files" / "a.txt", "text");
    write_text(base() / "files" / "b.pdf", "%PDF-1.4");
    write_text(base() / "files" / "empty", "");
    write_text(base() / "files" / "sub" / "c.md", "# c");
    write_text(base() / "inbox" / "deep" / "d.txt", "d");
    ::mkfifo((base() / "files" / "pipe").c_str(), 0600);
    fs::create_symlink("loop", base() / "files" / "loop");
    fs::create_symlink("nowhere", base() / "files" / "dangling");
    // The header of PIN 12345 and a vault sealed under its key.
    write_text(data_dir() / "header.json", vault_testing::kHeader12345);
    write_text(data_dir() / "vault" / "vault.enc", "");
    vault_testing::write_bytes(data_dir() / "vault" / "vault.enc",
                               vault_testing::from_base64(vault_testing::kOneNoteEnvelope));
  }
  void TearDown() override {
    fs::current_path(previous_cwd_);
    simplefin::testing::reset_client_options();
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
  }

  static void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    testing_support::write_text(p, text);
  }

  // Unlocked again without a key derivation, as after a lock the next calls would otherwise
  // all stop at the lock guard.
  void unlock_again() {
    state_.lock_key().value().emplace(crypto::DerivedKey::from_bytes(vault_testing::kKey12345));
    state_.lock_vault().value() = models::Vault::new_vault();
    auto ledger = finance_db::FinanceDb::create_empty();
    ASSERT_TRUE(ledger.has_value());
    // A few rows, so that the ledger commands find something to change.
    ASSERT_EQ(sqlite3_exec(finance_db::testing::connection(*ledger),
                           "INSERT INTO institutions (id, name) VALUES ('bank1', 'Bank');"
                           "INSERT INTO accounts (id, institution_id, name, balance, last_sync_at) "
                           "VALUES ('acc1', 'bank1', 'Checking', '10.00', 1700000000);"
                           "INSERT INTO transactions (id, account_id, posted, amount, description, "
                           "created_at) VALUES ('t1', 'acc1', 1700000000, '-4.50', "
                           "'SQ *BLUE BOTTLE COFFEE', 1700000000), ('t2', 'acc1', 1700000100, "
                           "'-1.00', 'ZZQX', 1700000100);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    state_.lock_finance_db().value() = std::move(*ledger);
  }

  Sandbox sandbox_;
  app::AppState state_;
  app::Dispatcher dispatcher_;
  fs::path previous_cwd_;
};

TEST_F(DispatcherFuzz, RandomCallsAreAnsweredOnceAndLeaveAStoreThatOpens) {
  const bool count_set = env_number("COFFERNOOK_FUZZ_INPUTS", 0) > 0;
  const long inputs = env_number("COFFERNOOK_FUZZ_INPUTS", 5000);
  const auto seed = static_cast<std::uint32_t>(env_number("COFFERNOOK_FUZZ_SEED", 13));
  Fuzzer fuzz(seed, base());
  unlock_again();
  // The default count has a time box besides: on a busy machine (or under the sanitizers) the
  // probe ends early with what it did instead of holding up the suite. A count that was asked
  // for is what the run is for, so it is never cut short.
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::seconds> time_box;
  if (!count_set) time_box = std::chrono::seconds(60 + inputs / 500);
  long answered = 0;
  long rejected = 0;
  long done = 0;
  // Far above any one call's time here, also under the sanitizers on a busy machine.
  testing_support::HangWatch watch(
      std::chrono::seconds(env_number("COFFERNOOK_FUZZ_CALL_SECONDS", 60)));

  for (long n = 1; n <= inputs; ++n) {
    if (time_box && std::chrono::steady_clock::now() - started > *time_box) break;
    done = n;
    const Fuzzer::Call c = fuzz.next();
    std::optional<app::Payload> payload;
    if (c.json) {
      auto parsed = app::payload_from_json_text(*c.json);
      if (!parsed) {
        EXPECT_FALSE(parsed.error().empty());
        continue;  // the bridge answers the parse error itself
      }
      payload = std::move(*parsed);
    } else {
      payload = app::Payload(c.bytes);
    }
    const bool was_unlocked = state_.is_unlocked();
    auto answers = std::make_shared<int>(0);
    auto reply = std::make_shared<app::Reply>();
    app::Invocation inv{c.name, std::move(*payload), app::Responder([answers, reply](app::Reply r) {
                          ++*answers;
                          *reply = std::move(r);
                        })};
    watch.begin("call " + std::to_string(n) + " (" + c.name + " " +
                c.json.value_or("(bytes)").substr(0, 300) + ")");
    if (!dispatcher_.dispatch(std::move(inv))) {
      EXPECT_FALSE(dispatcher_.is_registered(c.name)) << "a bound command was declined: " << c.name;
      inv.responder.reject(app::Dispatcher::not_found_text(c.name));
    }
    dispatcher_.wait_for_tasks();
    watch.end();
    ASSERT_EQ(*answers, 1) << "call " << n << " (" << c.name << ") answered " << *answers
                           << " times";
    if (reply->ok) {
      ++answered;
      EXPECT_TRUE(support::parse_json(reply->payload).has_value())
          << c.name << " answered text that is not JSON";
      fuzz.learn(reply->payload);
    } else {
      ++rejected;
      if ((c.name == "setup_pin" || c.name == "verify_pin") && !was_unlocked) {
        EXPECT_FALSE(state_.is_unlocked()) << c.name << " failed and left the back end unlocked";
      }
    }
    if (!state_.is_unlocked() && fuzz.chance(0.5)) unlock_again();
  }

  // Whatever the calls did, the store still opens with its PIN.
  ok("lock_vault");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_TRUE(fs::exists(data_dir() / "header.json"));
  std::cout << "[ probe    ] " << done << " of " << inputs << " calls (seed " << seed
            << "): " << answered << " answered, " << rejected << " rejected\n";
}

}  // namespace
