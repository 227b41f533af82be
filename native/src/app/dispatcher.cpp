#include "app/dispatcher.hpp"

#include <exception>

namespace app {

std::expected<Payload, std::string> payload_from_json_text(std::string_view text) {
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

std::string missing_key_detail(const CommandRow& row, std::size_t index) {
  return "command " + std::string(row.name) + " missing required key " +
         std::string(row.args[index].key);
}

}  // namespace detail

Dispatcher::Dispatcher(AppState& state, std::size_t task_threads)
    : state_(state), task_threads_(task_threads) {}

Dispatcher::~Dispatcher() {
  wait_for_tasks();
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
  entries_.emplace(row.name, Entry{&row, std::move(handler)});
}

bool Dispatcher::is_registered(std::string_view name) const { return entries_.contains(name); }

void Dispatcher::run(const Entry& entry, Invocation& invocation) {
  try {
    invocation.responder.answer(entry.handler(invocation.payload, state_));
  } catch (const std::exception& e) {
    invocation.responder.reject(e.what());
  } catch (...) {
    invocation.responder.reject("Internal error");
  }
}

TaskPool& Dispatcher::pool() {
  std::lock_guard lock(pool_mutex_);
  if (!pool_) pool_ = std::make_unique<TaskPool>(task_threads_);
  return *pool_;
}

bool Dispatcher::dispatch(Invocation&& invocation) {
  auto it = entries_.find(invocation.name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.row->mode == RunMode::Sync) {
    Invocation local = std::move(invocation);
    run(entry, local);
    return true;
  }
  {
    std::lock_guard lock(tasks_mutex_);
    ++tasks_running_;
  }
  // The whole invocation moves into the task; its arguments are decoded there.
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  try {
    pool().post([this, &entry, shared] {
      run(entry, *shared);
      std::lock_guard lock(tasks_mutex_);
      --tasks_running_;
      tasks_done_.notify_all();
    });
  } catch (const std::exception& e) {
    shared->responder.reject(e.what());
    std::lock_guard lock(tasks_mutex_);
    --tasks_running_;
    tasks_done_.notify_all();
  }
  return true;
}

void Dispatcher::wait_for_tasks() {
  std::unique_lock lock(tasks_mutex_);
  tasks_done_.wait(lock, [this] { return tasks_running_ == 0; });
}

}  // namespace app
