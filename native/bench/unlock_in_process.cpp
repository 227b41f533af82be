// The back end's own work of an unlock, the baseline of the window benchmarks' unlock: on a
// data folder that the application has written (and has quit), `verify_pin` (the key's
// derivation, the vault's and the ledger's opening) and then the whole transaction list as
// JSON, both through the dispatcher's serial worker as the window calls them, and the lock.
//   coffernook_bench_unlock <data folder> <pin> <runs>
// Prints one line a run: "verify_pin <ms> get_finance_transactions <ms>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands.hpp"
#include "app/dispatcher.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "coffernook_bench_unlock: %s\n", what.c_str());
  std::exit(1);
}

// Calls one command and answers its time in milliseconds; a failure ends the program.
double timed_call(app::Dispatcher& dispatcher, const std::string& command,
                  const nlohmann::json& args) {
  auto payload = app::payload_from_json_text(args.dump());
  if (!payload) die("arguments of " + command);
  std::promise<app::Reply> answered;
  auto reply = answered.get_future();
  const auto start = Clock::now();
  dispatcher.dispatch(
      app::Invocation{command, std::move(*payload),
                      app::Responder([&](app::Reply r) { answered.set_value(std::move(r)); })});
  const app::Reply r = reply.get();
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!r.ok) die(command + ": " + r.payload);
  if (command == "verify_pin" && r.payload != "true") die("verify_pin answered " + r.payload);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: coffernook_bench_unlock <data folder> <pin> <runs>");
  const std::filesystem::path data = argv[1];
  const std::string pin = argv[2];
  const int runs = std::atoi(argv[3]);
  app::AppState state{storage::Storage(data)};
  app::Dispatcher dispatcher(state);
  app::register_commands(dispatcher);
  for (int i = 0; i < runs; ++i) {
    const double unlock = timed_call(dispatcher, "verify_pin", {{"pin", pin}});
    const double list =
        timed_call(dispatcher, "get_finance_transactions", {{"filters", nlohmann::json::object()}});
    timed_call(dispatcher, "lock_vault", nlohmann::json::object());
    std::printf("verify_pin %.1f get_finance_transactions %.1f\n", unlock, list);
    std::fflush(stdout);
  }
  return 0;
}
