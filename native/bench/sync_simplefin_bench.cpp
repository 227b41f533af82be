// A synchronisation of 20 accounts x 300 transactions from the fake bank-data server on
// loopback into a ledger that already holds 200,000 transactions, against one ledger save at
// the same size measured in the same run. The fetch alone (network and parse) is measured too,
// so that the figure can leave the loopback network out.
//
// The Google Benchmark table goes to stderr; the figures, one line each, to stdout.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "app/finance_state.hpp"
#include "fake_bank_server.hpp"
#include "finance_db/categorize.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "simplefin/client.hpp"
#include "simplefin/client_testing.hpp"

namespace {

// Fixes the ledger at ten thousand stored rows for each of the 20 accounts; one fetch brings 20 x
// 300 = 6,000 more.
constexpr int kLedgerTransactions = 200'000;
constexpr int kAccounts = 20;
constexpr int kPerAccount = 300;
constexpr int kLearnedPatterns = 500;

using Clock = std::chrono::steady_clock;

// Keep quotes and backslashes out of these names: account_set() pastes descriptions into JSON
// without escaping.
const char* const kMerchants[] = {"STARBUCKS", "WHOLE FOODS MARKET", "SHELL OIL",    "AMAZON MKTP",
                                  "UBER TRIP", "NETFLIX.COM",        "TRADER JOE S", "CVS PHARMACY",
                                  "COMCAST",   "DELTA AIR",          "LOCAL DINER",  "ZZQX STORE"};
const char* const kCities[] = {"SAN FRANCISCO CA", "NEW YORK NY", "AUSTIN TX", "SEATTLE WA"};

// Also used inside the timed work, so a failed command ends the program instead of leaving a
// misleading short time.
void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::exit(1);
  }
}

// Gives text such as "SQ *STARBUCKS #42 AUSTIN TX"; about one in three has the "SQ *" prefix.
std::string description(std::mt19937& rng) {
  return std::string(rng() % 3 == 0 ? "SQ *" : "") + kMerchants[rng() % std::size(kMerchants)] +
         " #" + std::to_string(rng() % 10000) + " " + kCities[rng() % std::size(kCities)];
}

// A negative amount from -0.01 to -500.00, never zero. The two decimals are written digit by digit
// to keep leading zeros: 1205 cents gives "-12", then 5 / 10 = 0 and 1205 % 10 = 5, so "-12.05".
std::string amount(std::mt19937& rng) {
  const int cents = static_cast<int>(rng() % 50000) + 1;
  std::string a = "-" + std::to_string(cents / 100) + ".";
  a += static_cast<char>('0' + cents % 100 / 10);
  a += static_cast<char>('0' + cents % 10);
  return a;
}

finance_db::FinanceDb build_ledger() {
  auto db = finance_db::FinanceDb::create_empty();
  must(db.has_value(), "create");
  sqlite3* h = finance_db::testing::connection(*db);
  // One transaction spans all the inserts; otherwise SQLite would commit each of the 200,000 rows
  // by itself.
  must(sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
  must(sqlite3_exec(h, "INSERT INTO institutions (id, name) VALUES ('ORG', 'Bench Bank')", nullptr,
                    nullptr, nullptr) == SQLITE_OK,
       "institution");
  for (int a = 0; a < kAccounts; ++a) {
    // The ids ACT-0 to ACT-19 must match those in account_set(), so that fetched transactions
    // belong to accounts the ledger already has.
    const std::string sql =
        "INSERT INTO accounts (id, institution_id, name, currency, balance, last_sync_at) VALUES "
        "('ACT-" +
        std::to_string(a) + "', 'ORG', 'Account " + std::to_string(a) +
        "', 'USD', '1234.56', 1700000000)";
    must(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "account");
  }
  // The fixed seed repeats the same random sequence on each run.
  std::mt19937 rng(7);
  for (int i = 0; i < kLedgerTransactions; ++i) {
    finance_db::StoredTransaction t;
    // The OLD- prefix keeps these rows out of reach of forget_fetched(), which deletes by NEW-.
    t.id = "OLD-" + std::to_string(i);
    t.account_id = "ACT-" + std::to_string(i % kAccounts);
    // Steps of 157 seconds spread the rows over about 363 days, from 1500000000 to 1531399843,
    // well before the recent dates that account_set() gives.
    t.posted = 1500000000 + static_cast<std::int64_t>(i) * 157;
    t.amount = amount(rng);
    t.description = description(rng);
    if (rng() % 10 < 3) t.category = "Food & Dining";
    if (rng() % 20 == 0) t.tags = {"work"};
    t.created_at = t.posted + 60;
    must(db->upsert_transaction(t).has_value(), "transaction");
  }
  for (int i = 0; i < kLearnedPatterns; ++i) {
    // The number appended after the cleaned name keeps the patterns distinct, whatever the
    // cleaning does to the number inside it. Hit counts cycle from 1 to 17.
    const std::string sql =
        "INSERT OR IGNORE INTO learned_patterns (pattern, category, hit_count, created_at, "
        "updated_at) VALUES ('" +
        finance_db::clean_merchant_name(std::string(kMerchants[i % std::size(kMerchants)]) + " " +
                                        std::to_string(i)) +
        " " + std::to_string(i) + "', 'Shopping', " + std::to_string(1 + i % 17) +
        ", 1700000000, 1700000000)";
    must(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "pattern");
  }
  must(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
  return std::move(*db);
}

// The account set the fake server answers: 20 accounts of 300 recent transactions, a tenth of
// them with the service's own category.
std::string account_set() {
  // A seed other than the ledger's, so the fetched rows do not replay its random sequence.
  std::mt19937 rng(99);
  const std::int64_t now = support::unix_seconds_now();
  std::string out = R"({"errors":[],"accounts":[)";
  for (int a = 0; a < kAccounts; ++a) {
    if (a) out += ",";
    out += R"({"org":{"id":"ORG","name":"Bench Bank","domain":"bank.example"},"id":"ACT-)" +
           std::to_string(a) + R"(","name":"Account )" + std::to_string(a) +
           R"(","currency":"USD","balance":"1000.00","balance-date":)" + std::to_string(now) +
           R"(,"transactions":[)";
    for (int i = 0; i < kPerAccount; ++i) {
      if (i) out += ",";
      // Goes back i % 30 days and a further i seconds, so no two rows of an account share a time:
      // i = 0 is now, i = 30 is 30 seconds ago, i = 31 is one day and 31 seconds ago.
      out += R"({"id":"NEW-)" + std::to_string(a) + "-" + std::to_string(i) + R"(","posted":)" +
             std::to_string(now - 86'400 * (i % 30) - i) + R"(,"amount":")" + amount(rng) +
             R"(","description":")" + description(rng) + "\"" +
             (i % 10 == 0 ? R"(,"extra":{"category":"Travel"})" : "") + "}";
    }
    out += "]}";
  }
  return out + "]}";
}

// The application state, its dispatcher and the fake server, shared by all benchmarks. Member
// order matters: state is built from base, and dispatcher refers to state, so it must be built
// after it and destroyed before it.
struct Bench {
  testing_support::FakeBankServer bridge;
  std::filesystem::path base;
  app::AppState state;
  app::Dispatcher dispatcher;

  Bench()
      : base(std::filesystem::temp_directory_path() / "coffernook-sync-bench"),
        state(storage::Storage(base / "data")),
        dispatcher(state) {
    // The folder name is fixed, so whatever an interrupted run left there is cleared first.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "data");
    app::register_commands(dispatcher);
    std::array<std::uint8_t, 32> raw{};
    raw.fill(0x5a);
    // Filling the key, vault and ledger slots directly puts the state in its unlocked form without
    // deriving a key from a PIN. Each lock is a temporary that ends with its statement, before the
    // command below runs.
    state.lock_key().value().emplace(crypto::DerivedKey::from_bytes(raw));
    state.lock_vault().value().emplace(models::Vault::new_vault());
    state.lock_finance_db().value().emplace(build_ledger());
    bridge.queue_accounts(account_set());
    simplefin::ClientOptions options;
    simplefin::testing::set_client_options(options);
    must(call("save_simplefin_token", "{\"accessUrl\":\"" + bridge.access_url() + "\"}").ok,
         "save token");
  }
  ~Bench() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }

  // Sends one command through the dispatcher and blocks until its reply arrives. The caller must
  // not hold a state lock that the command needs, or the wait would never end.
  app::Reply call(std::string_view name, std::string_view args = "{}") {
    // Shared with the responder, so the promise stays alive until set_value has returned, even if
    // this function has already woken and left.
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto future = promise->get_future();
    auto payload = app::payload_from_json_text(args);
    must(payload.has_value(), "arguments");
    app::Invocation inv{
        std::string(name), std::move(*payload),
        app::Responder([promise](app::Reply r) { promise->set_value(std::move(r)); })};
    must(dispatcher.dispatch(std::move(inv)), "dispatch");
    return future.get();
  }

  // Makes the fetched transactions new again (untimed), so each run inserts and categorises.
  void forget_fetched() {
    // The lock ends with this function, so the sync that follows can take it.
    auto db = state.lock_finance_db();
    must(sqlite3_exec(finance_db::testing::connection(*db),
                      "DELETE FROM transactions WHERE id LIKE 'NEW-%'", nullptr, nullptr,
                      nullptr) == SQLITE_OK,
         "forget");
  }
};

// Built on first use. Every benchmark calls this before its loop, which keeps the building of the
// ledger out of the timings. They all work on the same ledger, so what one leaves behind the next
// one sees.
Bench& bench() {
  static Bench b;
  return b;
}

// Seconds of each iteration under a short name, kept here because report() needs medians and
// minimums of the single runs.
std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

// Takes a copy because sorting reorders it. Five samples give the third smallest; an even count
// gives the upper of the middle two. No samples give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times work() alone and hands the result to the library, so a benchmark using this must be
// registered with UseManualTime().
template <class Work>
void timed(benchmark::State& state, const char* name, Work work) {
  for (auto _ : state) {
    const auto start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples()[name].push_back(seconds);
  }
}

// The yardstick: report() divides the sync times by this one.
void BM_LedgerSave(benchmark::State& state) {
  Bench& b = bench();
  timed(state, "save", [&] { must(app::save_finance_db(b.state).has_value(), "save"); });
}

void BM_FetchOnly(benchmark::State& state) {
  Bench& b = bench();
  timed(state, "fetch", [&] {
    must(simplefin::fetch_accounts(b.bridge.access_url(), simplefin::client_options()).has_value(),
         "fetch");
  });
}

// Does not use timed(), since the deletion before each sync must stay outside the measured span.
void BM_SyncNewTransactions(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    b.forget_fetched();
    const auto start = Clock::now();
    must(b.call("sync_simplefin_data").ok, "sync");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples()["sync_new"].push_back(seconds);
  }
}

void BM_SyncKnownTransactions(benchmark::State& state) {
  Bench& b = bench();
  // Puts the fetched rows into the ledger first, so the timed syncs meet known ids even when a
  // filter runs this benchmark alone.
  must(b.call("sync_simplefin_data").ok, "warm-up sync");
  timed(state, "sync_known", [&] { must(b.call("sync_simplefin_data").ok, "sync"); });
}

void BM_RemoveDuplicates(benchmark::State& state) {
  Bench& b = bench();
  timed(state, "dedupe", [&] {
    auto db = b.state.lock_finance_db();
    must(db->remove_duplicates().has_value(), "dedupe");
  });
}

void BM_CategorizeFetched(benchmark::State& state) {
  Bench& b = bench();
  // Fetched once, outside the timing, so only categorising is measured.
  auto set = simplefin::fetch_accounts(b.bridge.access_url(), simplefin::client_options());
  must(set.has_value(), "fetch");
  timed(state, "categorize", [&] {
    auto db = b.state.lock_finance_db();
    // Created inside the timed work, so its construction counts. The ledger's lock is held as long
    // as the categorizer uses the connection.
    const finance_db::Categorizer categorizer(finance_db::testing::connection(*db));
    for (const auto& a : set->accounts) {
      for (const auto& t : *a.transactions)
        benchmark::DoNotOptimize(categorizer.categorize(t.description));
    }
  });
}

// Benchmarks run in the order registered here unless interleaving is asked for, so the save is
// measured before the syncs add their rows. The fixed iteration counts also set how many samples
// each median has.
BENCHMARK(BM_RemoveDuplicates)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CategorizeFetched)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerSave)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchOnly)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncNewTransactions)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncKnownTransactions)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double minimum(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void report() {
  const double save = median(samples()["save"]), fetch = median(samples()["fetch"]);
  std::printf(
      "sync of %d x %d transactions into a ledger of %d, medians (save %.3f s, fetch "
      "%.3f s):\n",
      kAccounts, kPerAccount, kLedgerTransactions, save, fetch);
  // Without a save time, as when a filter leaves that benchmark out, there is nothing to divide
  // by.
  if (save <= 0) return;
  const double min_save = minimum(samples()["save"]), min_fetch = minimum(samples()["fetch"]);
  auto line = [&](const char* what, const char* name) {
    // Looking up an absent name creates an empty list, so a benchmark that did not run prints no
    // line.
    const auto& runs = samples()[name];
    if (runs.empty()) return;
    // With a save of 0.200 s, a fetch of 0.050 s and a sync of 0.300 s, the sync without the fetch
    // is 0.250 s and the ratio 1.25. The second ratio does the same with the fastest run of each,
    // which need not have run next to each other.
    const double sync = median(runs);
    std::printf(
        "sync, %s %.3f s, without the fetch %.3f s: ratio to one save %.2f (min %.2f; "
        "target <= 1.50)\n",
        what, sync, sync - fetch, (sync - fetch) / save, (minimum(runs) - min_fetch) / min_save);
  };
  line("every transaction new:  ", "sync_new");
  line("every transaction known:", "sync_known");
  if (const auto& d = samples()["dedupe"]; !d.empty()) {
    std::printf("duplicate removal after the sync: %.3f s\n", median(d));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter table;
  table.SetOutputStream(&std::cerr);
  table.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&table);
  // Must follow the benchmarks, which fill the samples it reads.
  report();
  benchmark::Shutdown();
  return 0;
}
