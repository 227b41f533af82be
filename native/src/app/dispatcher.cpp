/*
 * Takes calls from name to answer. A call is looked up in the entries, its body runs under a
 * catch-all that turns exceptions into error results, and its responder gets the result. Task
 * commands go to a pool made on first use; synchronous ones go through one queue to a single
 * worker thread, or run on the caller when there is no worker. Ledger changes on the worker are
 * held back until a shared save has decided their answers. A count of started jobs lets the
 * destructor wait until nothing still uses the dispatcher.
 */
#include "app/dispatcher.hpp"

#include <algorithm>
#include <exception>

#include "app/finance_state.hpp"

namespace app {

[[nodiscard]] std::expected<Payload, std::string> payload_from_json_text(std::string_view text) {
  auto value = support::parse_json(text, /*with_positions=*/false);
  if (!value) return std::unexpected(std::move(value.error()));
  return Payload(std::move(*value));
}

namespace detail {

std::string argument_error(const CommandRow& row, std::size_t index, const std::string& detail) {
  return "invalid args `" + std::string(row.args[index].key) + "` for command `" +
         std::string(row.name) + "`: " + detail;
}

std::string bytes_payload_detail(const CommandRow& row, std::size_t index) {
  return "command " + std::string(row.name) + " expected a value for key " +
         std::string(row.args[index].key) + " but the IPC call used a bytes payload";
}

// Passed through argument_error, so for key k of command c the page reads: invalid args k for
// command c: command c missing required key k.
std::string missing_key_detail(const CommandRow& row, std::size_t index) {
  return "command " + std::string(row.name) + " missing required key " +
         std::string(row.args[index].key);
}

}  // namespace detail

Dispatcher::Dispatcher(AppState& state, std::size_t task_threads, SyncThread sync_thread)
    : state_(state), task_threads_(task_threads) {
  // Made here and kept until the destructor, so dispatch and drain can test serial_ without a
  // lock, unlike the lazily made pool_.
  if (sync_thread == SyncThread::SerialWorker)
    serial_ = std::make_unique<TaskPool>(1, "nook-serial");
}

Dispatcher::~Dispatcher() {
  // Queued jobs use this object, its entries and the state, so they must finish before the pools
  // go.
  wait_for_tasks();
  serial_.reset();
  std::lock_guard lock(pool_mutex_);
  pool_.reset();
}

std::string Dispatcher::not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

const CommandRow& Dispatcher::row_for(std::string_view name) {
  const CommandRow* row = find_command(name);
  if (row == nullptr) throw std::logic_error("no such command in the table: " + std::string(name));
  return *row;
}

void Dispatcher::register_entry(const CommandRow& row, Handler handler) {
  if (entries_.contains(row.name)) {
    throw std::logic_error("command registered twice: " + std::string(row.name));
  }
  // The map's key is a view of the row's own name, not of the caller's string, so it stays valid
  // as long as the table does.
  entries_.emplace(row.name, Entry{&row, std::move(handler)});
}

bool Dispatcher::is_registered(std::string_view name) const { return entries_.contains(name); }

CommandResult Dispatcher::result_of(const Entry& entry, Invocation& invocation) {
  try {
    // The scope covers the handler call alone; it has ended by the time answer() runs.
    ItemStreamScope stream(invocation.responder.item_stream());
    return entry.handler(invocation.payload, state_);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("Internal error"));
  }
}

void Dispatcher::answer(Invocation& invocation, CommandResult result) {
  try {
    invocation.responder.answer(std::move(result));
  } catch (const std::exception& e) {
    // The throw may come after the answer went out, and a second one must not follow.
    if (!invocation.responder.answered()) invocation.responder.reject(e.what());
  } catch (...) {
    if (!invocation.responder.answered()) invocation.responder.reject("Internal error");
  }
}

void Dispatcher::run(const Entry& entry, Invocation& invocation) {
  answer(invocation, result_of(entry, invocation));
}

TaskPool& Dispatcher::pool() {
  // Tasks may be dispatched from several threads, and two first calls must not both make a pool.
  std::lock_guard lock(pool_mutex_);
  // A task that waits on a dialog or the network holds its thread meanwhile: one that finds
  // every thread so held gets one of its own, so the page's other tasks are still served.
  if (!pool_) {
    pool_ = std::make_unique<TaskPool>(task_threads_, "nook-task", PoolGrowth::PerWaitingJob);
  }
  return *pool_;
}

void Dispatcher::job_started() {
  std::lock_guard lock(jobs_mutex_);
  ++jobs_running_;
}

void Dispatcher::job_ended() {
  std::lock_guard lock(jobs_mutex_);
  --jobs_running_;
  // Notified under the lock, so a waiter cannot return, and the destructor go on, before
  // notify_all is done.
  jobs_done_.notify_all();
}

template <class GetPool>
void Dispatcher::start(GetPool&& pool, const Entry& entry, Invocation&& invocation) {
  // Counted before posting, so wait_for_tasks cannot see zero while the job is still queued.
  job_started();
  // The whole invocation moves into the job; its arguments are decoded there.
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  try {
    // The pool is fetched inside the try, so failing to make it also rejects the call. This frame
    // still shares the invocation then.
    pool().post([this, &entry, shared] {
      run(entry, *shared);
      job_ended();
    });
  } catch (const std::exception& e) {
    shared->responder.reject(e.what());
    job_ended();
  }
}

void Dispatcher::queue_serial(SerialItem item) {
  job_started();
  try {
    {
      std::lock_guard lock(serial_mutex_);
      serial_items_.push_back(std::move(item));
    }
    // Wakes a worker that is waiting in run_next_serial for another ledger change.
    serial_queued_.notify_one();
    // One job per item: each takes the first item waiting, so the items run in queue order.
    serial_->post([this] {
      try {
        run_next_serial();
      } catch (...) {
        // Out of memory on the way: a responder left without an answer rejects its call.
      }
      job_ended();
    });
  } catch (...) {
    job_ended();
    throw;
  }
}

void Dispatcher::run_next_serial() {
  SerialItem item;
  {
    std::lock_guard lock(serial_mutex_);
    // There is an item to take, because an item is pushed before its job is posted.
    item = std::move(serial_items_.front());
    serial_items_.pop_front();
  }
  if (item.step) return item.step();
  // A run stays open only when the next item is a ledger change, so a step or any other command
  // starts after the held answers have gone out.
  if (!item.entry->shares_ledger_save) return run(*item.entry, *item.invocation);
  {
    LedgerSaveShare share;
    CommandResult result = result_of(*item.entry, *item.invocation);
    held_.push_back({std::move(item.invocation), std::move(result), share.changed()});
  }
  {
    std::unique_lock lock(serial_mutex_);
    const bool waits_for_save =
        std::any_of(held_.begin(), held_.end(), [](const HeldAnswer& h) { return h.changed; });
    if (serial_items_.empty() && waits_for_save) {
      // The wait releases serial_mutex_, so queue_serial can add an item meanwhile. With changes
      // A, B and C queued, A and B return below at once, C waits up to the grace of 10 ms by
      // default, and then one save answers all three.
      serial_queued_.wait_for(lock, ledger_run_grace_, [this] { return !serial_items_.empty(); });
    }
    // A drain step has a null entry and so ends the run.
    if (!serial_items_.empty() && serial_items_.front().entry != nullptr &&
        serial_items_.front().entry->shares_ledger_save) {
      return;  // the next ledger change joins this run
    }
  }
  end_ledger_run();
}

void Dispatcher::end_ledger_run() {
  // Starts out as success, so a run that changed nothing is answered without a save.
  std::expected<void, std::string> saved;
  for (const HeldAnswer& held : held_) {
    if (!held.changed) continue;
    try {
      saved = save_finance_db(state_);
    } catch (const std::exception& e) {
      saved = std::unexpected(std::string(e.what()));
    } catch (...) {
      saved = std::unexpected(std::string("Internal error"));
    }
    break;
  }
  // Emptied before answering, so the next run starts with no held answers.
  std::vector<HeldAnswer> run = std::move(held_);
  held_.clear();
  for (HeldAnswer& held : run) {
    if (held.changed && !saved) {
      answer(*held.invocation, std::unexpected(saved.error()));
    } else {
      answer(*held.invocation, std::move(held.result));
    }
  }
}

bool Dispatcher::dispatch(Invocation&& invocation) {
  auto it = entries_.find(invocation.name);
  if (it == entries_.end()) return false;
  // References to elements of an unordered_map survive rehashing, so queued jobs may keep this
  // one.
  const Entry& entry = it->second;
  if (entry.row->mode == RunMode::Task) {
    start([this]() -> TaskPool& { return pool(); }, entry, std::move(invocation));
  } else if (serial_) {
    try {
      queue_serial({&entry, std::make_shared<Invocation>(std::move(invocation)), nullptr});
    } catch (...) {
      // The invocation moved into the item, whose responder rejects the call as it goes.
    }
  } else {
    Invocation local = std::move(invocation);
    run(entry, local);
  }
  return true;
}

void Dispatcher::drain(std::function<void(AppState&)> final_step) {
  auto step = [this, final_step = std::move(final_step)] {
    try {
      final_step(state_);
    } catch (...) {
      // The step reports its own failures; the worker must outlive them.
    }
  };
  if (!serial_) return step();
  // Going through the same queue keeps the step behind earlier commands, including the save and
  // answers of a ledger run.
  queue_serial({nullptr, nullptr, std::move(step)});
}

void Dispatcher::wait_for_tasks() {
  std::unique_lock lock(jobs_mutex_);
  jobs_done_.wait(lock, [this] { return jobs_running_ == 0; });
}

}  // namespace app
