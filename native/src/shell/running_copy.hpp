#pragma once
// The running copy of a data folder, as a second start sees it: the data folder's lock, and a
// unix socket through which a second start of the same folder in the same desktop session asks
// the running copy to bring its window to the front. The socket lies in the session's runtime
// folder ($XDG_RUNTIME_DIR, private to the user) under a name derived from the data folder's
// real path and the display, so copies with other data folders never meet.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/folder_lock.hpp"

namespace shell {

// What a second start sends and what the running copy acknowledges it with.
inline constexpr std::string_view kPresentRequest = "present\n";
inline constexpr std::string_view kPresentAcknowledged = "ok\n";

// How long a start waits for a copy that holds the folder's lock without listening: one that
// is still starting, or one that has begun to quit and runs its last save. The largest last
// save of the benchmarks' worlds (a vault of 20,200 documents and a ledger of 200,000
// transactions, both unsaved) took 0.18 s plus 0.26 s on the build machine, up to about 1 s
// while it was loaded; the bound leaves room for a far slower machine or disk. A start from
// another desktop session, which never reaches the running copy's socket, says that the
// folder is in use only once the bound has passed.
inline constexpr std::chrono::milliseconds kLockWait{15'000};

// The socket's path for `data_dir` in this session, or none without a runtime folder (or
// when the path would be too long for a unix socket).
std::optional<std::filesystem::path> presence_socket_path(const std::filesystem::path& data_dir);

// Whether the peer of a connected unix socket runs as this process's user.
bool peer_is_same_user(int fd);

// The listening end (the requests are served by PresenceService). Closed, and its file
// removed, when destroyed.
class PresenceListener {
 public:
  // Whom a socket file already at the path may belong to. The holder of the folder's lock is
  // the one copy that listens there, so any socket file it finds is a killed holder's (or an
  // unlocked copy's) and is replaced; a copy without the lock replaces only a socket that no
  // one answers, since another copy may be using the folder.
  enum class Replace { Any, OnlyUnanswered };
  [[nodiscard]] static std::optional<PresenceListener> listen(const std::filesystem::path& path,
                                                              Replace replace);
  PresenceListener(PresenceListener&& other) noexcept;
  PresenceListener& operator=(PresenceListener&& other) noexcept;
  PresenceListener(const PresenceListener&) = delete;
  PresenceListener& operator=(const PresenceListener&) = delete;
  ~PresenceListener();

  int fd() const { return fd_; }
  void close() noexcept;

 private:
  PresenceListener() = default;
  int fd_ = -1;
  std::filesystem::path path_;
};

// How a request to the copy listening at a path went.
enum class Asked {
  Presented,    // it brought its window to the front
  Unreachable,  // nothing listens there, or the copy closed the connection unanswered
  Silent,       // a copy listens but gave no answer in time
};
Asked ask_to_present(const std::filesystem::path& path, std::chrono::milliseconds wait);

// The line a second start prints before it stops with the start-up failure.
std::string folder_in_use_message(const std::filesystem::path& data_dir);
// The line of a start that cannot take the folder's lock; `what` names what failed on which
// path (control characters escaped).
std::string folder_lock_failure_message(std::string_view what);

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

// Why a start does not take the data folder.
struct NotTaken {
  enum class Kind {
    Presented,  // the copy that uses it brought its window to the front
    InUse,      // a copy uses it and cannot be reached
    Failed,     // its lock could not be taken (`message` says why)
  };
  Kind kind = Kind::InUse;
  std::string message;
};

// Takes the data folder for this run. While another process holds its lock, asks that copy to
// come to the front; a holder that does not listen (starting, or quitting with its last save)
// is waited for, up to `lock_wait`, and the folder taken once it lets go. A start that cannot
// lock the folder at all (read-only, no locks) first asks the socket too.
[[nodiscard]] std::expected<RunningCopy, NotTaken> take_data_folder(
    const std::filesystem::path& data_dir, std::chrono::milliseconds lock_wait = kLockWait);

}  // namespace shell
