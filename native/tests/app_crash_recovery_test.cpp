// Kills a writer at random moments during saves, as a crash would (SIGKILL: no clean-up, no
// flush), and checks after every kill that each store reopens in its last acknowledged state
// or in the one that was being written: the vault, the ledger, every attachment, the terms
// marker. A kill must never cost a store, nor leave one that does not open.
//
// The writer is a forked copy of the unlocked back end that saves in a loop and acknowledges
// each save on a pipe. The parent kills it after a random delay, runs the start-up tidy, unlocks
// a fresh state from disk with the PIN and compares. The next writer is forked from that state.
//
// COFFERNOOK_CRASH_KILLS sets the number of kills (default 24; `scripts/test --long-probes`
// runs 1000) and COFFERNOOK_CRASH_SEED the seed of the kill moments.
//
// A first set-up is killed as well, at each of its file operations in turn: the folder must
// then be one that a new set-up accepts, or hold the new vault whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "finance_db/finance_db_testing.hpp"
#include "storage/file_io.hpp"
#include "storage/tidy.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing_support::call;
using testing_support::TempDir;

constexpr const char* kPin = R"({"pin":"12345"})";

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

std::string json_text(const std::string& text) { return Json(text).dump(); }

// One back end over the base folder, as one run of the application would have it. Its
// commands run on the calling thread: the forked writer has no thread but the one that forked.
struct Backend {
  explicit Backend(const fs::path& base)
      : state(storage::Storage(base / "data")),
        dispatcher(state, app::Dispatcher::kDefaultTaskThreads, app::SyncThread::Caller) {
    app::register_commands(dispatcher);
  }
  app::Reply run(std::string_view name, const std::string& args = "{}") {
    return call(dispatcher, name, args);
  }
  Json value(std::string_view name, const std::string& args = "{}") {
    auto reply = run(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.payload;
    return reply.ok ? Json::parse(reply.payload) : Json();
  }
  app::AppState state;
  app::Dispatcher dispatcher;
};

// What the writer had acknowledged before it died; the values it was writing come next.
struct Acknowledged {
  long title = 0;     // the counter note is titled "rev <title>"
  long category = 0;  // the counter category has sort order <category>
  bool terms = false;
  std::set<std::string> attachments;  // document ids
  std::set<std::string> unread;       // acknowledged since the last check
};

// An imported file names itself, so that its content can be checked without the writer.
std::string attachment_name(long n) { return "a" + std::to_string(n) + ".bin"; }
std::string attachment_content(const std::string& name) {
  const long n = std::stol(name.substr(1, name.size() - 5));
  return name + std::string(40000 + (n * 7919) % 60000, 'z');
}

// The writer, in the forked child: saves in a loop and acknowledges each save with one line.
// It never returns; it ends when it is killed (or, bounded, after many rounds).
[[noreturn]] void write_until_killed(Backend& backend, int ack_fd, const fs::path& sources,
                                     const std::string& note_id, const Acknowledged& from) {
  const auto ack = [ack_fd](const std::string& line) {
    const std::string out = line + "\n";
    if (::write(ack_fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
  };
  const auto must = [&](const app::Reply& reply) {
    if (!reply.ok) {
      ack("E " + reply.payload);
      _exit(3);
    }
    return reply;
  };
  for (long round = 1; round <= 100000; ++round) {
    const long title = from.title + round;
    must(backend.run(
        "update_document_title",
        "{\"id\":" + json_text(note_id) + ",\"title\":\"rev " + std::to_string(title) + "\"}"));
    ack("V " + std::to_string(title));
    const long category = from.category + round;
    must(backend.run("upsert_custom_category", R"({"name":"counter","color":null,"sortOrder":)" +
                                                   std::to_string(category) +
                                                   R"(,"parentName":null})"));
    ack("L " + std::to_string(category));
    if (!from.terms && round == 1) {
      must(backend.run("accept_tos"));
      ack("T");
    }
    if (round % 3 == 1) {
      const std::string name = attachment_name(title);
      testing_support::write_text(sources / name, attachment_content(name));
      auto reply = must(backend.run("add_file_attachment",
                                    "{\"title\":" + json_text(name) + ",\"filePath\":" +
                                        json_text((sources / name).string()) + ",\"tags\":[]}"));
      ack("A " + Json::parse(reply.payload)["id"].get<std::string>());
    }
  }
  _exit(0);
}

// Reads what the dead writer acknowledged (the pipe's write end is closed by then).
std::vector<std::string> read_lines(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_temporaries(const fs::path& data) {
  std::size_t n = 0;
  if (!fs::exists(data)) return n;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) ++n;
  }
  return n;
}

class CrashRecovery : public ::testing::Test {
 protected:
  fs::path sources() const { return base_ / "sources"; }

  // A store worth saving: a large note, so that a vault save takes a while, a counter note,
  // and a ledger of a few thousand rows. Answers the counter note's id.
  std::string seed_store(Backend& backend) {
    EXPECT_TRUE(backend.run("setup_pin", kPin).ok);
    std::string big(256 << 10, 'n');
    for (std::size_t i = 0; i < big.size(); i += 61) big[i] = '\n';
    backend.value("create_text_note",
                  R"({"title":"big","content":)" + json_text(big) + R"(,"tags":[]})");
    Json note = backend.value("create_text_note", R"({"title":"rev 0","content":"c","tags":[]})");
    {
      auto db = backend.state.lock_finance_db();
      EXPECT_EQ(sqlite3_exec(finance_db::testing::connection(*db),
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 1000) INSERT INTO custom_categories (name, sort_order) "
                             "SELECT 'category ' || i, i FROM n",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    EXPECT_TRUE(backend
                    .run("upsert_custom_category",
                         R"({"name":"counter","color":null,"sortOrder":0,"parentName":null})")
                    .ok);
    return note["id"];
  }

  // The store as the next run of the application finds it, checked against what was
  // acknowledged: each store holds the last acknowledged value or the next one, nothing
  // acknowledged is missing, and at most the one import in flight is new. Answers what the
  // store holds now.
  Acknowledged check_reopened(Backend& backend, const Acknowledged& acked,
                              const std::string& note_id, int kill) {
    Acknowledged now = acked;
    EXPECT_EQ(backend.value("verify_pin", kPin), Json(true)) << "kill " << kill;
    std::size_t unacknowledged = 0;
    std::set<std::string> seen;
    for (const auto& d : backend.value("list_documents")) {
      const std::string id = d["id"];
      const std::string title = d["title"];
      if (id == note_id) {
        now.title = std::stol(title.substr(4));
        EXPECT_TRUE(now.title == acked.title || now.title == acked.title + 1)
            << "kill " << kill << ": vault at " << title << ", acknowledged " << acked.title;
      }
      if (d["document_type"] != "file_attachment") continue;
      seen.insert(id);
      const bool known = acked.attachments.contains(id);
      if (!known) ++unacknowledged;
      // An attachment file is written once: each is read back when it first appears.
      if (known && !acked.unread.contains(id)) continue;
      const Json bytes = backend.value("get_attachment_data", "{\"id\":" + json_text(id) + "}");
      std::string content;
      for (const auto& b : bytes) content.push_back(static_cast<char>(b.get<int>()));
      EXPECT_TRUE(content == attachment_content(title)) << "kill " << kill << ": " << title;
    }
    EXPECT_LE(unacknowledged, 1u) << "kill " << kill;
    for (const auto& id : acked.attachments) {
      EXPECT_TRUE(seen.contains(id)) << "kill " << kill << ": lost attachment " << id;
    }
    now.attachments = seen;

    const Json categories = backend.value("get_custom_categories");
    EXPECT_EQ(categories.size(), 1001u) << "kill " << kill;
    for (const auto& c : categories) {
      if (c["name"] != "counter") continue;
      now.category = c["sort_order"];
      EXPECT_TRUE(now.category == acked.category || now.category == acked.category + 1)
          << "kill " << kill << ": ledger at " << now.category << ", acknowledged "
          << acked.category;
    }
    now.terms = backend.value("check_tos_accepted") == Json(true);
    if (acked.terms) {
      EXPECT_TRUE(now.terms) << "kill " << kill;
    }
    now.unread.clear();
    return now;
  }

  TempDir base_;
};

TEST_F(CrashRecovery, EveryStoreReopensAfterAKillAtARandomMomentOfASave) {
  const long kills = env_number("COFFERNOOK_CRASH_KILLS", 24);
  const auto seed = static_cast<std::uint32_t>(env_number("COFFERNOOK_CRASH_SEED", 13));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  fs::create_directories(sources());

  auto backend = std::make_unique<Backend>(base_.path());
  const std::string note_id = seed_store(*backend);
  Acknowledged acked;
  std::size_t mid_write = 0;
  std::size_t in_flight = 0;
  // A time box besides the count: on a machine that is busy (or slow under the sanitizers)
  // the probe ends early with what it did instead of holding up the suite.
  const auto started = std::chrono::steady_clock::now();
  const auto time_box = std::chrono::seconds(60 + kills / 2);
  long done = 0;

  for (long kill = 1; kill <= kills && !HasFailure(); ++kill) {
    if (std::chrono::steady_clock::now() - started > time_box) break;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      write_until_killed(*backend, fds[1], sources(), note_id, acked);
    }
    ::close(fds[1]);
    // The writer is at work once its first save is acknowledged; it dies at a random moment
    // of the saves that follow.
    pollfd ready{fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the writer never acknowledged a save";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::vector<std::string> lines = read_lines(fds[0]);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    for (const auto& line : lines) {
      ASSERT_FALSE(line.starts_with("E ")) << "a save failed in the writer: " << line;
      if (line.starts_with("V ")) acked.title = std::stol(line.substr(2));
      if (line.starts_with("L ")) acked.category = std::stol(line.substr(2));
      if (line == "T") acked.terms = true;
      if (line.starts_with("A ")) {
        acked.attachments.insert(line.substr(2));
        acked.unread.insert(line.substr(2));
      }
    }

    // As the next start-up would: the tidy before anything is written, then an unlock.
    if (count_temporaries(base_ / "data") > 0) ++mid_write;
    backend.reset();
    storage::tidy_store(storage::Storage(base_ / "data"));
    EXPECT_EQ(count_temporaries(base_ / "data"), 0u) << "kill " << kill;
    backend = std::make_unique<Backend>(base_.path());
    const Acknowledged now = check_reopened(*backend, acked, note_id, kill);
    if (now.title != acked.title || now.category != acked.category ||
        now.attachments.size() != acked.attachments.size()) {
      ++in_flight;
    }
    acked = now;
    done = kill;
  }
  std::cout << "[ probe    ] " << done << " of " << kills << " kills (seed " << seed
            << "): " << mid_write << " left a temporary file behind, " << in_flight
            << " reopened in the state being written\n";
}

// A kill at any moment of the first set-up leaves no dead end: either no vault (no header, no
// vault file that a new set-up would refuse to write over), or the new, empty vault whole,
// which the PIN opens.
TEST_F(CrashRecovery, ASetUpKilledAtAnyFileOperationLeavesNoDeadEnd) {
  const fs::path data = base_ / "data";
  int operations = 0;
  {
    Backend backend(base_.path());
    storage::fault::clear();
    ASSERT_TRUE(backend.run("setup_pin", kPin).ok);
    operations = storage::fault::operations();
  }
  ASSERT_GT(operations, 0);
  int no_vault = 0;
  int whole_vault = 0;
  for (int n = 1; n <= operations && !HasFailure(); ++n) {
    fs::remove_all(data);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Backend backend(base_.path());
      storage::fault::kill_nth(n);
      const bool ok = backend.run("setup_pin", kPin).ok;
      _exit(ok ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "operation " << n << ": the set-up ended by itself: " << status;

    storage::tidy_store(storage::Storage(data));
    EXPECT_EQ(count_temporaries(data), 0u) << "operation " << n;
    Backend backend(base_.path());
    if (backend.value("check_vault_exists") == Json(true)) {
      ++whole_vault;
      EXPECT_EQ(backend.value("verify_pin", kPin), Json(true)) << "operation " << n;
      EXPECT_EQ(backend.value("list_documents"), Json::array()) << "operation " << n;
    } else {
      ++no_vault;
      EXPECT_FALSE(fs::exists(data / "vault" / "vault.enc")) << "operation " << n;
      auto reply = backend.run("setup_pin", kPin);
      EXPECT_TRUE(reply.ok) << "operation " << n << ": " << reply.payload;
    }
  }
  std::cout << "[ probe    ] set-up killed at each of its " << operations
            << " file operations: " << no_vault << " left no vault, " << whole_vault
            << " the whole new vault\n";
}

// The attachment files as the next unlock leaves them, after a kill at each file operation of
// an import, a bulk import and a delete in turn: exactly the files the vault names, each
// whole, and a file no operation had in flight (one a vault kept elsewhere names) kept.
TEST_F(CrashRecovery, AnImportOrADeleteKilledAtAnyFileOperationLeavesNoUnnamedAttachment) {
  const fs::path model = base_ / "model";
  const fs::path work = base_ / "work";
  fs::create_directories(sources());
  for (const char* name : {"keep.bin", "gone.bin", "new.bin", "b1.bin", "b2.bin"}) {
    testing_support::write_text(sources() / name, attachment_content(std::string("a1") + name));
  }
  const auto import_one = [&](Backend& backend, const char* name) {
    return backend
        .value("add_file_attachment", "{\"title\":" + json_text(name) + ",\"filePath\":" +
                                          json_text((sources() / name).string()) +
                                          ",\"tags\":[]}")["id"]
        .get<std::string>();
  };
  std::string gone;
  {
    Backend backend(model);
    ASSERT_TRUE(backend.run("setup_pin", kPin).ok);
    import_one(backend, "keep.bin");
    gone = import_one(backend, "gone.bin");
  }
  const std::string stranger = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.enc";
  testing_support::write_text(model / "data" / "vault" / "attachments" / stranger, "kept");

  struct Case {
    const char* name;
    std::function<void(Backend&)> run;
  };
  const Case cases[] = {
      {"an import", [&](Backend& b) { import_one(b, "new.bin"); }},
      {"a bulk import",
       [&](Backend& b) {
         b.value("add_file_attachments_bulk",
                 "{\"filePaths\":[" + json_text((sources() / "b1.bin").string()) + "," +
                     json_text((sources() / "b2.bin").string()) + "]}");
       }},
      {"a delete",
       [&](Backend& b) { b.value("delete_document", "{\"id\":" + json_text(gone) + "}"); }},
  };
  const auto restore = [&] {
    fs::remove_all(work);
    fs::copy(model, work, fs::copy_options::recursive);
  };
  for (const auto& c : cases) {
    restore();
    int operations = 0;
    {
      Backend backend(work);
      ASSERT_EQ(backend.value("verify_pin", kPin), Json(true));
      storage::fault::clear();
      c.run(backend);
      operations = storage::fault::operations();
    }
    ASSERT_GT(operations, 0) << c.name;
    // Each writer is forked from one unlock of the folder as it is restored before each kill.
    restore();
    Backend unlocked(work);
    ASSERT_EQ(unlocked.value("verify_pin", kPin), Json(true));
    for (int n = 1; n <= operations && !HasFailure(); ++n) {
      restore();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        storage::fault::kill_nth(n);
        c.run(unlocked);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << c.name << ", operation " << n << ": ended by itself: " << status;

      storage::tidy_store(storage::Storage(work / "data"));
      Backend backend(work);
      ASSERT_EQ(backend.value("verify_pin", kPin), Json(true)) << c.name << ", operation " << n;
      std::set<std::string> named{stranger};
      for (const auto& d : backend.value("list_documents")) {
        if (d["document_type"] != "file_attachment") continue;
        const std::string id = d["id"];
        named.insert(id + ".enc");
        EXPECT_TRUE(backend.run("get_attachment_data", "{\"id\":" + json_text(id) + "}").ok)
            << c.name << ", operation " << n << ": " << d["title"];
      }
      std::set<std::string> files;
      for (const auto& e : fs::directory_iterator(work / "data" / "vault" / "attachments")) {
        files.insert(e.path().filename().string());
      }
      EXPECT_EQ(files, named) << c.name << ", killed at file operation " << n << " of "
                              << operations;
    }
  }
}

}  // namespace
