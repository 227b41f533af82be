// Ledger save and open against the sqlite3 shell's .dump and .read of the same ledger,
// measured in the same run; the save after one edit also against sealing and atomically
// writing the same number of bytes; the whole transaction list as JSON against the shell's
// -json output of the same query on the same rows; categorisation throughput; and the growth
// of peak resident memory while a ledger is opened (and then saved once, which keeps the text
// of its rows), measured in a fresh process.
//
// The ledger: 200,000 transactions over 20 accounts with card-style descriptions, 30%
// categorised by hand, 500 learned patterns. Needs the `sqlite3` shell on the PATH.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "finance_db/categorize.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "storage/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using finance_db::FinanceDb;
using Clock = std::chrono::steady_clock;

constexpr int kTransactions = 200'000;
constexpr int kAccounts = 20;
constexpr int kLearnedPatterns = 500;

const char* const kMerchants[] = {
    "STARBUCKS",
    "BLUE BOTTLE COFFEE",
    "WHOLE FOODS MKT",
    "TRADER JOE'S",
    "SAFEWAY",
    "KROGER",
    "SHELL OIL",
    "CHEVRON",
    "UBER TRIP",
    "LYFT RIDE",
    "NETFLIX.COM",
    "SPOTIFY USA",
    "AMAZON MKTPLACE",
    "AMZN MKTP US",
    "TARGET",
    "WALMART SUPERCENTER",
    "COSTCO WHSE",
    "HOME DEPOT",
    "LOWE'S",
    "CVS PHARMACY",
    "WALGREENS",
    "CHIPOTLE",
    "MCDONALD'S",
    "PANERA BREAD",
    "DOORDASH",
    "GRUBHUB",
    "COMCAST CABLE",
    "VERIZON WIRELESS",
    "PG&E UTILITY",
    "GEICO AUTO",
    "PLANET FITNESS",
    "DELTA AIR",
    "MARRIOTT HOTEL",
    "AIRBNB",
    "HERTZ RENT",
    "EXPEDIA",
    "PATREON",
    "UDEMY",
    "SEPHORA",
    "PETCO",
    "GUSTO PAYROLL",
    "VENMO",
    "ZELLE TRANSFER",
    "JOE'S DINER",
    "MAPLE TREE BISTRO",
    "CORNER HARDWARE",
    "RIVERSIDE CLINIC",
    "CITY PARKING",
    "METRO TRANSIT",
    "LOCAL BOOKSHOP",
    "SUNRISE BAKERY",
    "GREEN LEAF MARKET",
    "ACME CORP",
    "GLOBEX INC",
    "INITECH LLC",
    "HOOLI",
    "PIED PIPER",
    "VANDELAY INDUSTRIES",
    "KWIK-E-MART",
    "BOB'S BURGERS",
};
const char* const kCities[] = {"SAN FRANCISCO", "SEATTLE", "NEW YORK", "AUSTIN", "DENVER",
                               "CHICAGO",       "BOSTON",  "PORTLAND", "MIAMI",  "OAKLAND"};
const char* const kStates[] = {"CA", "WA", "NY", "TX", "CO", "IL", "MA", "OR", "FL"};
const char* const kPrefixes[] = {"",      "",           "POS ",      "DEBIT ", "SQ *",
                                 "TST* ", "CHECKCARD ", "PURCHASE ", "ACH "};
const char* const kCategories[] = {"Food & Dining - Coffee",
                                   "Shopping - Groceries",
                                   "Transportation - Gas",
                                   "Entertainment - Streaming",
                                   "Bills & Utilities - Phone",
                                   "Travel - Hotels",
                                   "Income"};

// Takes its choices from the caller's generator, so a fixed seed gives the same texts on every
// run. One more draw in here would shift every later row of the ledger. City and state are drawn
// apart and need not match.
std::string description(std::mt19937& rng) {
  std::string d = kPrefixes[rng() % std::size(kPrefixes)];
  d += kMerchants[rng() % std::size(kMerchants)];
  // Four equally likely endings: a number after "#", a bare number from 10000 to 909999, a number
  // after "*", or none.
  switch (rng() % 4) {
    case 0:
      d += " #" + std::to_string(rng() % 10000);
      break;
    case 1:
      d += " " + std::to_string(10000 + rng() % 900000);
      break;
    case 2:
      d += " *" + std::to_string(rng() % 1000000);
      break;
    default:
      break;
  }
  d += std::string(" ") + kCities[rng() % std::size(kCities)] + " " +
       kStates[rng() % std::size(kStates)];
  return d;
}

// Between 0.01 and 500.00 and never zero, because of the + 1. About one amount in ten is positive,
// the rest carry a minus sign.
std::string amount(std::mt19937& rng) {
  const int cents = static_cast<int>(rng() % 50000) + 1;
  std::string a = (rng() % 10 == 0 ? "" : "-") + std::to_string(cents / 100) + ".";
  // The two digits are added one by one to keep a leading zero: 1205 cents give "12.", then 05 /
  // 10 = 0 and 1205 % 10 = 5, so "12.05".
  a += static_cast<char>('0' + cents % 100 / 10);
  a += static_cast<char>('0' + cents % 10);
  return a;
}

// Ends the whole process with status 1. The figures are printed after all benchmarks have run, so
// a failed step leaves no figures at all rather than wrong ones.
void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::exit(1);
  }
}

FinanceDb build_ledger() {
  auto db = FinanceDb::create_empty();
  must(db.has_value(), "create");
  sqlite3* h = finance_db::testing::connection(*db);
  // One transaction spans all the inserts up to the COMMIT below; otherwise SQLite would commit
  // each of the 200,000 rows by itself.
  must(sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
  // A fixed seed, so that every run measures the same rows.
  std::mt19937 rng(12345);
  for (int i = 0; i < 3; ++i) {
    const std::string sql =
        "INSERT INTO institutions (id, name, domain, url, sfin_url) VALUES "
        "('inst" +
        std::to_string(i) + "', 'Bank " + std::to_string(i) +
        "', 'bank.example', 'https://bank.example', NULL)";
    must(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "institution");
  }
  for (int a = 0; a < kAccounts; ++a) {
    const std::string sql =
        "INSERT INTO accounts (id, institution_id, name, currency, balance, available_balance, "
        "balance_date, last_sync_at) VALUES ('ACT-" +
        std::to_string(a) + "', 'inst" + std::to_string(a % 3) + "', 'Account " +
        std::to_string(a) +
        "', 'USD', '1234.56', "
        "'1200.00', 1700000000, 1700000000)";
    must(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "account");
  }
  for (int i = 0; i < kTransactions; ++i) {
    finance_db::StoredTransaction t;
    // The running number makes the id unique; the random tail only lengthens it.
    t.id = "TRN-" + std::to_string(i) + "-" + std::to_string(rng());
    t.account_id = "ACT-" + std::to_string(i % kAccounts);
    // Rows lie 157 seconds apart, so no two share a time. The last one is 1600000000 + 199999 *
    // 157 = 1631399843, which still fits an int; a much larger ledger or step would need a wider
    // type in this sum.
    t.posted = 1600000000 + i * 157;
    t.amount = amount(rng);
    t.description = description(rng);
    t.transacted_at = t.posted - 3600;
    t.pending = rng() % 50 == 0;
    if (rng() % 10 < 3) t.category = kCategories[rng() % std::size(kCategories)];
    if (rng() % 20 == 0) t.tags = {"work", "trip-" + std::to_string(rng() % 10)};
    // The apostrophe gives the SQL text a quote to escape, in the ledger's script as well as in
    // the shell's dump.
    if (rng() % 50 == 0) t.notes = "Split with Sam, it's half";
    t.created_at = t.posted + 60;
    must(db->upsert_transaction(t).has_value(), "transaction");
  }
  for (int i = 0; i < kLearnedPatterns; ++i) {
    const std::string pattern =
        finance_db::clean_merchant_name(std::string(kMerchants[i % std::size(kMerchants)]) + " " +
                                        kCities[i % std::size(kCities)] + " " + std::to_string(i));
    sqlite3_stmt* stmt = nullptr;
    must(sqlite3_prepare_v2(h,
                            "INSERT OR IGNORE INTO learned_patterns (pattern, category, hit_count, "
                            "created_at, updated_at) VALUES (?1, ?2, ?3, 1700000000, 1700000000)",
                            -1, &stmt, nullptr) == SQLITE_OK,
         "prepare pattern");
    // The number goes on again after the cleaning, so that the patterns differ whatever the
    // cleaning took away. Merchant and city repeat every 60 rounds, and OR IGNORE would pass over
    // a duplicate without an error, leaving fewer patterns than the report names.
    const std::string p = pattern + " " + std::to_string(i);
    sqlite3_bind_text(stmt, 1, p.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, kCategories[i % std::size(kCategories)], -1, SQLITE_STATIC);
    sqlite3_bind_int(stmt, 3, 1 + i % 17);
    must(sqlite3_step(stmt) == SQLITE_DONE, "pattern");
    sqlite3_finalize(stmt);
  }
  must(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
  return std::move(*db);
}

// The key has to be the same in every process: the child that measures memory calls this function
// too and opens the file that the parent sealed. A random key would lock it out.
crypto::DerivedKey bench_key() {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(0x5A);
  return crypto::DerivedKey::from_bytes(bytes);
}

// Everything the benchmarks share, built once.
struct World {
  fs::path dir;
  // Members are initialised before the constructor's body runs, so the ledger is complete, and its
  // transaction committed, when the body saves it. VACUUM INTO would fail inside an open
  // transaction.
  FinanceDb db = build_ledger();
  crypto::DerivedKey key = bench_key();
  fs::path ledger_file, sqlite_file, script_file, dump_file;

  World() {
    // mkdtemp writes the final name over the XXXXXX, so it needs a writable string, and the
    // folder's path is read back from the same string.
    std::string tmpl = (fs::temp_directory_path() / "coffernook-bench-XXXXXX").string();
    must(::mkdtemp(tmpl.data()) != nullptr, "temp folder");
    dir = tmpl;
    ledger_file = dir / "finance" / "finance.db.enc";
    sqlite_file = dir / "ledger.sqlite";
    script_file = dir / "ledger.sql";
    dump_file = dir / "dump.sql";
    must(db.save(ledger_file, key).has_value(), "save");
    // The shell's side gets the same rows as a plain SQLite file. VACUUM INTO refuses a target
    // that already has content, which a fresh folder rules out.
    const std::string vacuum = "VACUUM INTO '" + sqlite_file.string() + "'";
    must(sqlite3_exec(finance_db::testing::connection(db), vacuum.c_str(), nullptr, nullptr,
                      nullptr) == SQLITE_OK,
         "vacuum into");
    // The script serves three purposes: the shell reads it back in BM_SqliteShellRead, its size
    // sets how much BM_SealAndWrite writes, and the memory figures are given as a ratio to it.
    auto script = db.build_script();
    must(script.has_value(), "script");
    FILE* f = std::fopen(script_file.c_str(), "wb");
    must(f != nullptr, "script file");
    std::fwrite(script->data(), 1, script->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "ledger: %d transactions, script %.1f MB\n", kTransactions,
                 static_cast<double>(script->size()) / 1e6);
  }
  ~World() {
    // KEEP_BENCH_LEDGER=1 keeps the generated files for a closer look.
    if (std::getenv("KEEP_BENCH_LEDGER") != nullptr) {
      std::fprintf(stderr, "kept %s\n", dir.c_str());
      return;
    }
    // The overload with an error code reports a failed removal without throwing, as an exception
    // out of a destructor would end the process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built by the first caller. The benchmarks call it ahead of their loops, so the building is in no
// sample. The memory child does not call it, so its figures hold no second ledger.
World& world() {
  static World w;
  return w;
}

// One entry per measured pass, under the name that report() looks up. The values are seconds,
// except for the two memory names, which hold bytes.
std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

// Takes a copy, so the caller's samples keep their order. Of five values it picks index 2, the
// third smallest; of an even count, the upper of the two middle ones.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a shell command (no user input reaches it: only our own temp paths).
void run_shell(const std::string& command) {
  // The command passes through the system's shell, which handles the redirections. Starting that
  // shell and sqlite3 is part of the measured time.
  const int rc = std::system(command.c_str());
  must(rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0, command.c_str());
}

// Each pass adds one sample and hands the same seconds to the library, which is why the benchmarks
// are registered with UseManualTime. Objects local to fn are destroyed before the clock is read
// again, so their clean-up counts.
template <class Fn>
void timed(benchmark::State& state, const char* name, Fn fn) {
  for (auto _ : state) {
    const auto start = Clock::now();
    fn();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples()[name].push_back(seconds);
  }
}

void BM_SqliteShellDump(benchmark::State& state) {
  World& w = world();
  timed(state, "dump", [&] {
    run_shell("sqlite3 '" + w.sqlite_file.string() + "' .dump > '" + w.dump_file.string() + "'");
  });
}

// The save after one edit, as every change of a transaction makes it (the edit itself, a few
// microseconds, is left out of the time): the ledger was saved before, so the text of every
// other row is kept.
void BM_LedgerSave(benchmark::State& state) {
  // The edits stay in the shared ledger and in its sealed file for the benchmarks that follow; the
  // script and the plain SQLite file keep the rows as first built.
  World& w = world();
  std::mt19937 rng(77);
  sqlite3* h = finance_db::testing::connection(w.db);
  for (auto _ : state) {
    // The row number lies between 1 and 200,000. An UPDATE that matches no row also answers
    // SQLITE_OK, so a range beyond the ledger would go unnoticed and a save without a change would
    // be measured.
    const std::string edit = "UPDATE transactions SET notes = 'edit " + std::to_string(rng()) +
                             "' WHERE rowid = " + std::to_string(1 + rng() % kTransactions);
    must(sqlite3_exec(h, edit.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "edit");
    const auto start = Clock::now();
    must(w.db.save(w.ledger_file, w.key).has_value(), "save");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples()["save"].push_back(seconds);
  }
}

// The first save of a ledger just opened renders every row (and keeps their text).
void BM_LedgerFirstSave(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    // The reported time comes from SetIterationTime alone; the pause keeps the opening out of the
    // library's CPU time as well. A ledger is opened anew for each pass, since a second save of
    // the same one would find the text kept.
    state.PauseTiming();
    auto db = FinanceDb::open(w.ledger_file, w.key);
    must(db.has_value(), "open");
    state.ResumeTiming();
    const auto start = Clock::now();
    must(db->save(w.ledger_file, w.key).has_value(), "save");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples()["first_save"].push_back(seconds);
  }
}

// The baseline of the save: sealing and atomically writing as many bytes as its script holds,
// through one held piece of the save's own chunk size, so that neither side pays for touching
// a fresh buffer of the script's size.
void BM_SealAndWrite(benchmark::State& state) {
  World& w = world();
  const std::size_t bytes = fs::file_size(w.script_file);
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<std::uint8_t> piece(kPiece, 'x');
  const fs::path target = w.dir / "baseline.enc";
  timed(state, "seal_write", [&] {
    auto stream = crypto::SealStream::begin(w.key);
    auto file = storage::AtomicFile::create(target);
    must(stream && file && file->write(stream->nonce()), "baseline start");
    for (std::size_t done = 0; done < bytes; done += kPiece) {
      // The last piece is what remains: 2,500,000 bytes go out as two pieces of 1,048,576 and one
      // of 402,848.
      const std::size_t n = std::min(kPiece, bytes - done);
      // Seals in place, so the next round seals the ciphertext of this one. That does no harm, as
      // only the number of bytes matters here.
      must(stream->update({piece.data(), n}, piece.data()) && file->write({piece.data(), n}),
           "baseline write");
    }
    // The tag covers all pieces, so it can be had only after the last update. It is written before
    // the commit, which completes the file.
    auto tag = stream->finish();
    must(tag && file->write(*tag) && file->commit(), "baseline commit");
  });
}

// Reads into an in-memory database, so the time covers parsing and inserting but no writing of a
// database file.
void BM_SqliteShellRead(benchmark::State& state) {
  World& w = world();
  timed(state, "read",
        [&] { run_shell("sqlite3 :memory: \".read '" + w.script_file.string() + "'\""); });
}

void BM_LedgerOpen(benchmark::State& state) {
  World& w = world();
  // The time takes in the duplicate check and also the closing of the ledger, which is local to
  // the lambda.
  timed(state, "open", [&] {
    auto db = FinanceDb::open(w.ledger_file, w.key);
    must(db.has_value(), "open");
    (void)db->remove_duplicates();
    benchmark::DoNotOptimize(db);
  });
}

// The list's own query, as the command builds it for no filters.
constexpr const char* kListQuery =
    "SELECT id, account_id, posted, amount, description, transacted_at, pending, category, tags, "
    "notes, created_at, reviewed, excluded_from_reports FROM transactions WHERE 1=1 ORDER BY "
    "posted DESC";

void BM_SqliteShellJson(benchmark::State& state) {
  World& w = world();
  timed(state, "json", [&] {
    run_shell("sqlite3 -json '" + w.sqlite_file.string() + "' \"" + kListQuery + "\" > /dev/null");
  });
}

void BM_TransactionListJson(benchmark::State& state) {
  World& w = world();
  static std::once_flag installed;
  static app::AppState app_state(storage::Storage(w.dir / "data"));
  static app::Dispatcher dispatcher(app_state);
  // The library may call a benchmark function more than once; the commands are registered and the
  // ledger is loaded only the first time.
  std::call_once(installed, [&] {
    app::register_commands(dispatcher);
    app_state.lock_key().value().emplace(bench_key());
    // A copy made through the script, because the state takes ownership of its ledger while the
    // other benchmarks go on using the shared one.
    auto db = FinanceDb::from_script(*w.db.build_script());
    must(db.has_value(), "copy");
    app_state.lock_finance_db().value().emplace(std::move(*db));
  });
  auto payload = app::payload_from_json_text(R"({"filters":{}})");
  // The command's one diagnostic line per call would otherwise flood the table.
  std::fflush(stderr);
  // Keeps the real stderr under a second descriptor, so that it can be put back after the loop.
  const int saved_stderr = ::dup(2);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 2);
  timed(state, "list", [&] {
    // A promise can be fulfilled only once, so each pass has its own. The wait in get() makes the
    // sample run from the dispatch until the reply has arrived, on whichever thread it is given.
    std::promise<app::Reply> done;
    auto answer = done.get_future();
    dispatcher.dispatch(
        app::Invocation{"get_finance_transactions", *payload,
                        app::Responder([&](app::Reply r) { done.set_value(std::move(r)); })});
    app::Reply reply = answer.get();
    // Without this check a quick error reply would count as a very fast list.
    must(reply.ok, "list");
    benchmark::DoNotOptimize(reply.payload.data());
  });
  std::fflush(stderr);
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  ::close(null_fd);
}

// The seed differs from the ledger's, so the texts follow another sequence than the stored rows.
// It is fixed, so both categorising benchmarks work on the same 10,000 texts.
std::vector<std::string> new_descriptions() {
  std::mt19937 rng(999);
  std::vector<std::string> out;
  for (int i = 0; i < 10'000; ++i) out.push_back(description(rng));
  return out;
}

void BM_CategorizeEach(benchmark::State& state) {
  World& w = world();
  const auto descriptions = new_descriptions();
  timed(state, "categorize_each", [&] {
    for (const auto& d : descriptions) {
      benchmark::DoNotOptimize(
          finance_db::auto_categorize_transaction(d, finance_db::testing::connection(w.db)));
    }
  });
}

void BM_CategorizeBatch(benchmark::State& state) {
  World& w = world();
  const auto descriptions = new_descriptions();
  timed(state, "categorize_batch", [&] {
    // Built inside the timed part, so whatever it prepares is paid for once per 10,000 texts and
    // counts in the batch figure.
    finance_db::Categorizer categorizer(finance_db::testing::connection(w.db));
    for (const auto& d : descriptions) benchmark::DoNotOptimize(categorizer.categorize(d));
  });
}

// Peak resident memory: a fresh copy of this program opens the ledger file and reports how far
// its peak grew (VmHWM after the open less VmRSS before it, with the peak reset just before).
std::int64_t status_kib(const char* key) {
  // The key includes its colon. For "VmHWM:" a line "VmHWM:   5120 kB" gives 5120: strtoll skips
  // the blanks and stops before the unit. The answer is -1 if the file cannot be opened or has no
  // such line.
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  std::int64_t value = -1;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, n) == 0) value = std::strtoll(line + n, nullptr, 10);
  }
  std::fclose(f);
  return value;
}

int measure_open_memory(const char* path) {
  const crypto::DerivedKey key = bench_key();
  // Read ahead of the reset and the opening, so that what the process already holds is taken off
  // both figures.
  const std::int64_t before = status_kib("VmRSS:");
  FILE* reset = std::fopen("/proc/self/clear_refs", "w");
  must(reset != nullptr && std::fputs("5", reset) >= 0, "reset the peak");
  // The "5" sits in the stream's buffer until the close writes it out, and only then does Linux
  // set the peak back to the present size. The close must therefore come before the opening.
  std::fclose(reset);
  {
    auto db = FinanceDb::open(path, key);
    must(db.has_value(), "open");
    (void)db->remove_duplicates();
    std::printf("%lld\n", static_cast<long long>(status_kib("VmHWM:") - before));
    // The first save keeps the text of every row until the ledger is dropped.
    must(db->save(path, key).has_value(), "save");
    // The peak is not reset in between, so this second figure includes the opening and cannot be
    // below the first. The parent reads the two numbers in this order.
    std::printf("%lld\n", static_cast<long long>(status_kib("VmHWM:") - before));
  }
  return 0;
}

void BM_OpenPeakMemory(benchmark::State& state) {
  World& w = world();
  // The process number is spelled out because popen starts a shell, in which /proc/self would mean
  // the shell and not this program.
  const std::string command = "/proc/" + std::to_string(::getpid()) +
                              "/exe --measure-open-memory '" + w.ledger_file.string() + "'";
  for (auto _ : state) {
    FILE* child = ::popen(command.c_str(), "r");
    must(child != nullptr, "memory child");
    long long kib = -1, with_save = -1;
    must(std::fscanf(child, "%lld %lld", &kib, &with_save) == 2, "memory figures");
    // The status is 0 only if the child got through the save as well; a failed must() there ends
    // it with 1.
    must(::pclose(child) == 0, "memory child exit");
    // The child reports KiB; bytes are kept, to match the script's size in report().
    samples()["open_memory"].push_back(static_cast<double>(kib) * 1024.0);
    samples()["open_save_memory"].push_back(static_cast<double>(with_save) * 1024.0);
    // A placeholder, as manual timing expects a value for each pass. The time in the table means
    // nothing for this benchmark.
    state.SetIterationTime(1);
  }
}

// The fixed number of iterations is also the number of samples behind each median. It is odd
// throughout, so the median is the true middle value.
BENCHMARK(BM_SqliteShellDump)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerSave)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealAndWrite)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerFirstSave)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteShellRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerOpen)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteShellJson)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransactionListJson)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CategorizeEach)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CategorizeBatch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPeakMemory)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double minimum(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// One figure: the ratio of two medians (and of the two minima beside it); a figure without a
// target (0) is printed for its size alone.
void ratio_line(const char* what, const char* ours, const char* base, const char* base_name,
                double target) {
  // A lookup adds an empty entry for a benchmark that was filtered out, and the line is then
  // skipped. Adding the second entry leaves the first reference valid, as std::map does not move
  // its elements.
  const auto& a = samples()[ours];
  const auto& b = samples()[base];
  if (a.empty() || b.empty()) return;
  // Below 1 means that the ledger's side is faster: 0.60 s against 0.50 s is 1.20. The target is
  // only printed; missing it does not change the exit status.
  std::printf("%-44s %.3f s vs %s %.3f s: ratio %.2f (min %.2f", what, median(a), base_name,
              median(b), median(a) / median(b), minimum(a) / minimum(b));
  if (target > 0) std::printf("; target <= %.2f", target);
  std::printf(")\n");
}

void report() {
  World& w = world();
  std::printf("ledger of %d transactions, script %.1f MiB, medians:\n", kTransactions,
              static_cast<double>(fs::file_size(w.script_file)) / (1 << 20));
  ratio_line("save", "save", "dump", "sqlite3 .dump", 1.2);
  ratio_line("save after one edit", "save", "seal_write", "seal + atomic write", 1.5);
  ratio_line("first save after an open (every row)", "first_save", "seal_write",
             "seal + atomic write", 0);
  ratio_line("open (with the duplicate check)", "open", "read", "sqlite3 .read", 0.4);
  ratio_line("get_finance_transactions {}, serialised", "list", "json", "sqlite3 -json", 0.5);
  if (const auto& list = samples()["list"]; !list.empty()) {
    // The baseline of the page benchmark's figure for the same command through the bridge.
    std::printf("get_finance_transactions {} in process: %.0f ms (min %.0f ms)\n",
                median(list) * 1e3, minimum(list) * 1e3);
  }
  const double each = median(samples()["categorize_each"]);
  const double batch = median(samples()["categorize_batch"]);
  if (batch > 0) {
    // The 10,000 must match the count in new_descriptions(). A median of 0.05 s gives 200,000 per
    // second, and the target allows 0.1 s at most.
    std::printf(
        "categorise 10,000 new, 500 learned patterns, batch form:   %.0f per s (min "
        "time %.0f per s; target >= 100,000)\n",
        10'000 / batch, 10'000 / minimum(samples()["categorize_batch"]));
  }
  if (each > 0) {
    std::printf("categorise 10,000 new, 500 learned patterns, one by one:   %.0f per s\n",
                10'000 / each);
  }
  // Peak memory as a ratio to the script's size.
  const double script = static_cast<double>(fs::file_size(w.script_file));
  // Peaks and script are both in bytes, so 60 MiB of growth against a script of 50 MiB gives a
  // ratio of 1.20.
  const auto memory_line = [&](const char* what, const std::vector<double>& peaks) {
    if (peaks.empty()) return;
    std::printf(
        "peak resident memory growth at %s: %.1f MiB vs the script %.1f MiB: ratio %.2f "
        "(min %.2f; target <= 1.20)\n",
        what, median(peaks) / (1 << 20), script / (1 << 20), median(peaks) / script,
        minimum(peaks) / script);
  };
  memory_line("open", samples()["open_memory"]);
  memory_line("open and first save (the kept row text included)", samples()["open_save_memory"]);
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the library reads the arguments, which would reject this one as unknown. The
  // child returns from here with nothing but its two numbers on stdout.
  if (argc == 3 && std::string_view(argv[1]) == "--measure-open-memory") {
    return measure_open_memory(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The table goes to stderr; the figures below are the program's output.
  benchmark::ConsoleReporter table;
  table.SetOutputStream(&std::cerr);
  table.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&table);
  report();
  benchmark::Shutdown();
  return 0;
}
