#pragma once
// The one command handler: matches a name against the command table, decodes the arguments
// by key in table order, hands the shared state to the bodies that take it, runs the body on
// the serial worker (synchronous commands) or on the task pool (tasks) and answers exactly
// once, from that thread.
//
// Ledger changes queued behind one another on the serial worker share one save: each runs in
// turn, and once the next command waiting is no ledger change (or none is waiting), the ledger
// is saved once and every command of the run answers, in order, its own result, or the
// save's error when it changed the ledger and the save failed (the changes then stay marked
// unsaved). Any other command, a lock among them, ends a run. Calls the page sends together
// (the fields of one dialog) reach the worker one after another, a few microseconds apart: so
// when nothing waits behind a change, the worker gives the next one a short moment to come
// (kLedgerRunGrace) before it saves, rather than saving the first alone.
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/answer.hpp"
#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/command_table.hpp"
#include "app/task_pool.hpp"
#include "support/json.hpp"

namespace app {

// The argument payload of a call: normally a JSON value, or raw bytes.
using Payload = std::variant<support::JsonValue, std::vector<std::uint8_t>>;

struct Invocation {
  std::string name;
  Payload payload;
  Responder responder;
};

// Parses the page's argument text into a payload (values without positions, as argument
// errors name none). Unparseable text is an error text for the caller to answer.
[[nodiscard]] std::expected<Payload, std::string> payload_from_json_text(std::string_view text);

// Where the synchronous commands run.
enum class SyncThread {
  // One thread of the dispatcher's own: one command at a time, in the order of dispatch, so
  // that the caller (the window's main loop) never waits for a command.
  SerialWorker,
  // The thread that calls dispatch(), before it returns. Only for measuring what a blocked
  // caller costs; nothing else should ask for it.
  Caller,
};

class Dispatcher {
 public:
  // The threads kept for tasks; a task that finds each of them held by a waiting task (an
  // open dialog, a slow bank) gets one of its own for as long as it runs.
  static constexpr std::size_t kDefaultTaskThreads = 4;
  // How long a run of ledger changes waits for another change before its save, when none is
  // queued: far longer than the main loop takes to hand over a burst of calls, far shorter
  // than the save itself.
  static constexpr std::chrono::milliseconds kLedgerRunGrace{10};

  explicit Dispatcher(AppState& state, std::size_t task_threads = kDefaultTaskThreads,
                      SyncThread sync_thread = SyncThread::SerialWorker);
  // Lets every command already dispatched run and answer, then ends the threads.
  ~Dispatcher();

  // Answers through the invocation's responder and returns true for a registered command
  // (the invocation is then moved from); returns false for any other name and leaves the
  // invocation untouched, so that the caller answers not_found_text(name) through it.
  // Safe to call from several threads. With the serial worker a synchronous command is only
  // queued here, so this returns at once.
  bool dispatch(Invocation&& invocation);
  static std::string not_found_text(std::string_view name);

  // Runs `final_step` on the serial worker once every synchronous command dispatched before
  // this call has answered, and returns at once; synchronous commands dispatched later wait
  // until the step has returned. Tasks are not waited for (they hold a slot of the state only
  // while they work on it, so a step that takes the slots waits for them there). An exception
  // from the step is swallowed so that the worker lives on. (SyncThread::Caller: the step runs
  // at once, on the calling thread.)
  void drain(std::function<void(AppState&)> final_step);

  // The wait of kLedgerRunGrace, for tests that must tell a joined change from a late one.
  void set_ledger_run_grace(std::chrono::milliseconds grace) { ledger_run_grace_ = grace; }

  // As bind, for a command that changes the ledger and then saves it through
  // save_ledger_change: on the serial worker it joins the run of ledger changes around it.
  template <class... Args, class Body>
  void bind_ledger_change(std::string_view name, Body body) {
    bind<Args...>(name, std::move(body));
    entries_.at(name).shares_ledger_save = true;
  }

  // Registers the body of a row of the command table. The body takes the decoded arguments
  // in table order, then `AppState&` when the row says it receives the state, and returns a
  // CommandResult. A body that does not match its row is a programming fault (logic_error).
  template <class... Args, class Body>
  void bind(std::string_view name, Body body);

  bool is_registered(std::string_view name) const;
  // Waits until every command dispatched so far, synchronous or task, has answered and every
  // drain step has returned (tests, orderly exit).
  void wait_for_tasks();

 private:
  using Handler = std::function<CommandResult(const Payload&, AppState&)>;
  struct Entry {
    const CommandRow* row;
    Handler handler;
    bool shares_ledger_save = false;
  };
  // A synchronous command or a drain step, in the serial worker's order.
  struct SerialItem {
    const Entry* entry = nullptr;
    std::shared_ptr<Invocation> invocation;
    std::function<void()> step;
  };
  // A command of the current run of ledger changes, waiting for the run's save to answer.
  struct HeldAnswer {
    std::shared_ptr<Invocation> invocation;
    CommandResult result;
    bool changed;
  };

  static const CommandRow& row_for(std::string_view name);
  void register_entry(const CommandRow& row, Handler handler);
  void run(const Entry& entry, Invocation& invocation);
  CommandResult result_of(const Entry& entry, Invocation& invocation);
  static void answer(Invocation& invocation, CommandResult result);
  // Queues an item for the serial worker, which takes the items in the order queued.
  void queue_serial(SerialItem item);
  void run_next_serial();
  // Saves the ledger once for the held answers (when one of them changed it) and answers them.
  void end_ledger_run();
  // Queues the invocation on `pool` (the serial worker or the task pool, made on first use).
  template <class GetPool>
  void start(GetPool&& pool, const Entry& entry, Invocation&& invocation);
  TaskPool& pool();
  void job_started();
  void job_ended();

  AppState& state_;
  std::size_t task_threads_;
  std::unordered_map<std::string_view, Entry> entries_;
  std::mutex pool_mutex_;
  std::unique_ptr<TaskPool> pool_;
  std::unique_ptr<TaskPool> serial_;  // null when synchronous commands run on the caller
  std::mutex serial_mutex_;
  std::deque<SerialItem> serial_items_;
  std::condition_variable serial_queued_;
  std::chrono::milliseconds ledger_run_grace_ = kLedgerRunGrace;
  std::vector<HeldAnswer> held_;  // the serial worker's alone
  std::mutex jobs_mutex_;
  std::condition_variable jobs_done_;
  std::size_t jobs_running_ = 0;
};

namespace detail {

std::string argument_error(const CommandRow& row, std::size_t index, const std::string& detail);
std::string bytes_payload_detail(const CommandRow& row, std::size_t index);
std::string missing_key_detail(const CommandRow& row, std::size_t index);

// Decodes argument `index` of `row` into `out`; on failure sets `error` and returns false.
template <class T>
bool decode_arg(const CommandRow& row, std::size_t index, const Payload& payload,
                std::optional<T>& out, std::string& error) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload)) {
    error = argument_error(row, index, bytes_payload_detail(row, index));
    return false;
  }
  const auto& json = std::get<support::JsonValue>(payload);
  const support::JsonValue* value = json.is_object() ? json.find(row.args[index].key) : nullptr;
  if (value == nullptr) {
    if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                  std::is_same_v<T, std::optional<bool>>) {
      out.emplace();
      return true;
    } else {
      error = argument_error(row, index, missing_key_detail(row, index));
      return false;
    }
  }
  auto decoded = ArgTraits<T>::decode(*value);
  if (!decoded) {
    error = argument_error(row, index, decoded.error());
    return false;
  }
  out.emplace(std::move(*decoded));
  return true;
}

template <class... Args, std::size_t... I>
[[nodiscard]] std::expected<std::tuple<Args...>, std::string> decode_args(
    const CommandRow& row, const Payload& payload, std::index_sequence<I...>) {
  std::tuple<std::optional<Args>...> slots;
  std::string error;
  // Left to right, stopping at the first argument that fails.
  bool ok = (decode_arg<Args>(row, I, payload, std::get<I>(slots), error) && ...);
  if (!ok) return std::unexpected(std::move(error));
  return std::tuple<Args...>(std::move(*std::get<I>(slots))...);
}

}  // namespace detail

template <class... Args, class Body>
void Dispatcher::bind(std::string_view name, Body body) {
  const CommandRow& row = row_for(name);
  constexpr bool with_state = std::is_invocable_r_v<CommandResult, Body, Args..., AppState&>;
  static_assert(with_state || std::is_invocable_r_v<CommandResult, Body, Args...>,
                "a command body takes its arguments (and AppState&) and returns CommandResult");
  const ArgType types[] = {ArgTraits<Args>::type..., ArgType::Text};
  if (row.args.size() != sizeof...(Args) || row.takes_state != with_state) {
    throw std::logic_error("command body does not match its table row: " + std::string(name));
  }
  for (std::size_t i = 0; i < sizeof...(Args); ++i) {
    if (row.args[i].type != types[i]) {
      throw std::logic_error("argument type does not match the table: " + std::string(name));
    }
  }
  register_entry(
      row,
      [body = std::move(body), &row](const Payload& payload, AppState& state) -> CommandResult {
        auto args = detail::decode_args<Args...>(row, payload, std::index_sequence_for<Args...>{});
        if (!args) return std::unexpected(std::move(args.error()));
        if constexpr (with_state) {
          return std::apply([&](auto&&... a) { return body(std::move(a)..., state); },
                            std::move(*args));
        } else {
          return std::apply([&](auto&&... a) { return body(std::move(a)...); }, std::move(*args));
        }
      });
}

}  // namespace app
