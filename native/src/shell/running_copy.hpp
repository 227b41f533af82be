#pragma once
// The running copy of a data folder, as a second start sees it: the data folder's lock, and a
// unix socket through which a second start of the same folder in the same desktop session asks
// the running copy to bring its window to the front. The socket lies in the session's runtime
// folder ($XDG_RUNTIME_DIR, private to the user) under a name derived from the data folder's
// real path and the display, so copies with other data folders never meet.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "storage/folder_lock.hpp"

namespace shell {

// The socket's path for `data_dir` in this session, or none without a runtime folder (or
// when the path would be too long for a unix socket).
std::optional<std::filesystem::path> presence_socket_path(const std::filesystem::path& data_dir);

// The listening end, bound by the copy that holds the data folder's lock. A socket file left
// by a killed holder is replaced. Closed (and its file removed) when destroyed.
class PresenceListener {
 public:
  [[nodiscard]] static std::optional<PresenceListener> listen(const std::filesystem::path& path);
  PresenceListener(PresenceListener&& other) noexcept;
  PresenceListener& operator=(PresenceListener&& other) noexcept;
  PresenceListener(const PresenceListener&) = delete;
  PresenceListener& operator=(const PresenceListener&) = delete;
  ~PresenceListener();

  int fd() const { return fd_; }
  // Answers one waiting request: calls `present` for a request to come to the front from a
  // process of the same user, then acknowledges it. Never blocks for long (a silent peer is
  // dropped after a short wait).
  void answer_one(const std::function<void()>& present) const;
  void close() noexcept;

 private:
  PresenceListener() = default;
  int fd_ = -1;
  std::filesystem::path path_;
};

// Asks the copy listening at `path` to bring its window to the front; true once it has
// acknowledged. False when nothing listens there or no answer comes within `wait`.
bool ask_to_present(const std::filesystem::path& path, std::chrono::milliseconds wait);

// The line a second start prints before it stops with the start-up failure.
std::string folder_in_use_message(const std::filesystem::path& data_dir);

// What the start-up holds for the run: the lock and, where the session allows it, the
// listener. A relaunch hands both on before the new copy starts.
struct RunningCopy {
  storage::FolderLock lock;
  std::optional<PresenceListener> listener;

  // Hands the folder on: the listener's socket goes before the lock, since the next copy that
  // takes the lock makes its own socket at the same path, which this one must not remove.
  void give_up() noexcept {
    listener.reset();
    lock.release();
  }
};

// Takes the data folder for this run. When another process holds it: asks that copy to come
// to the front and answers Presented, or answers InUse when it cannot be reached.
enum class SecondStart { Presented, InUse };
[[nodiscard]] std::expected<RunningCopy, SecondStart> take_data_folder(
    const std::filesystem::path& data_dir);

}  // namespace shell
