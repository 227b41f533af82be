#include "shell/running_copy.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "support/diagnostics.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

// How often a start looks again at a lock held by a copy that does not listen.
constexpr auto kRetryEvery = std::chrono::milliseconds(50);
// How long a start waits for the answer of a copy that listens.
constexpr auto kAnswerWait = std::chrono::milliseconds(5000);

// FNV-1a: a stable digest across builds, so that an updated copy finds an older one.
std::uint64_t digest(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool fill_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.empty() || p.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, p.data(), p.size());
  return true;
}

// Waits up to `ms` for `fd` to become readable (or hung up).
bool readable_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A connection to the copy listening at `address`, or -1 with errno set. A copy that takes
// no connections (stopped, or stuck) lets its queue fill; a blocking connect would then wait
// until it takes one, possibly for ever, so the connect does not wait: a full queue is EAGAIN.
int connect_to(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // Connected, the request and its answer are read with waits of their own (poll).
  if (rc != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Whether a process listens at `address` (a socket file that no one listens at refuses; one
// whose queue is full has a listener all the same).
bool someone_listens(const sockaddr_un& address) {
  Fd probe{connect_to(address)};
  return probe.fd >= 0 || errno == EAGAIN;
}

}  // namespace

std::optional<fs::path> presence_socket_path(const fs::path& data_dir) {
  const std::string runtime = env_or_empty("XDG_RUNTIME_DIR");
  if (runtime.empty() || runtime.front() != '/') return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(data_dir, ec);
  const std::string key = (ec ? data_dir : real).string() + '\n' + env_or_empty("DISPLAY") + '\n' +
                          env_or_empty("WAYLAND_DISPLAY");
  char name[64];
  std::snprintf(name, sizeof name, "coffernook-%016llx.sock",
                static_cast<unsigned long long>(digest(key)));
  fs::path path = fs::path(runtime) / name;
  sockaddr_un probe;
  if (!fill_address(path, probe)) return std::nullopt;
  return path;
}

bool peer_is_same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

std::optional<PresenceListener> PresenceListener::listen(const fs::path& path, Replace replace) {
  sockaddr_un address;
  if (!fill_address(path, address)) return std::nullopt;
  PresenceListener listener;
  listener.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener.fd_ < 0) return std::nullopt;
  const auto bind_here = [&] {
    return ::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  };
  if (replace == Replace::Any) ::unlink(path.c_str());
  if (!bind_here()) {
    // A socket file of a copy that still answers stays; one no one listens at is left over.
    if (errno != EADDRINUSE || someone_listens(address)) return std::nullopt;
    ::unlink(path.c_str());
    if (!bind_here()) return std::nullopt;
  }
  listener.path_ = path;
  if (::listen(listener.fd_, 16) != 0) return std::nullopt;
  return listener;
}

PresenceListener::PresenceListener(PresenceListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

PresenceListener& PresenceListener::operator=(PresenceListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

PresenceListener::~PresenceListener() { close(); }

void PresenceListener::close() noexcept {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Asked ask_to_present(const fs::path& path, std::chrono::milliseconds wait) {
  sockaddr_un address;
  if (!fill_address(path, address)) return Asked::Unreachable;
  // A copy whose queue is full lets no one in for now: asked again until the wait is over
  // (a copy that takes no connections at all is in use and not answering).
  const auto give_up_at = std::chrono::steady_clock::now() + wait;
  int fd = connect_to(address);
  while (fd < 0 && errno == EAGAIN) {
    if (std::chrono::steady_clock::now() >= give_up_at) return Asked::Silent;
    std::this_thread::sleep_for(kRetryEvery);
    fd = connect_to(address);
  }
  Fd conn{fd};
  if (conn.fd < 0 || !peer_is_same_user(conn.fd) || !send_all(conn.fd, kPresentRequest)) {
    return Asked::Unreachable;
  }
  if (!readable_within(conn.fd, static_cast<int>(wait.count()))) return Asked::Silent;
  char answer[8];
  ssize_t n;
  do {
    n = ::recv(conn.fd, answer, sizeof answer, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0 && std::string_view(answer, static_cast<std::size_t>(n)) == kPresentAcknowledged) {
    return Asked::Presented;
  }
  // Closed without an answer: the copy closed its socket (it began to quit) while this
  // request waited in it.
  return n <= 0 ? Asked::Unreachable : Asked::Silent;
}

std::string folder_in_use_message(const fs::path& data_dir) {
  return "Another CofferNook is using the data folder " + data_dir.string() +
         "; this copy stops without touching it";
}

std::string folder_lock_failure_message(std::string_view what) {
  return "The data folder cannot be locked: " + support::escape_controls(what) +
         "; this copy stops without touching it";
}

std::expected<RunningCopy, NotTaken> take_data_folder(const fs::path& data_dir,
                                                      std::chrono::milliseconds lock_wait) {
  using Kind = NotTaken::Kind;
  const auto socket_path = presence_socket_path(data_dir);
  const auto give_up_at = std::chrono::steady_clock::now() + lock_wait;
  for (;;) {
    auto lock = storage::FolderLock::take(data_dir);
    if (lock && lock->held()) {
      RunningCopy copy{std::move(*lock), std::nullopt};
      if (socket_path) {
        copy.listener = PresenceListener::listen(*socket_path, PresenceListener::Replace::Any);
      }
      return copy;
    }
    if (lock) {
      // Nothing locks this folder: only a copy's answer tells that another one uses it.
      if (socket_path && ask_to_present(*socket_path, kAnswerWait) == Asked::Presented) {
        return std::unexpected(NotTaken{Kind::Presented, {}});
      }
      RunningCopy copy{std::move(*lock), std::nullopt};
      if (socket_path) {
        copy.listener =
            PresenceListener::listen(*socket_path, PresenceListener::Replace::OnlyUnanswered);
      }
      return copy;
    }
    if (lock.error().kind == storage::FolderLock::Refusal::Kind::Failed) {
      return std::unexpected(
          NotTaken{Kind::Failed, folder_lock_failure_message(lock.error().what)});
    }
    if (socket_path) {
      switch (ask_to_present(*socket_path, kAnswerWait)) {
        case Asked::Presented:
          return std::unexpected(NotTaken{Kind::Presented, {}});
        case Asked::Silent:
          return std::unexpected(NotTaken{Kind::InUse, folder_in_use_message(data_dir)});
        case Asked::Unreachable:
          break;  // starting, quitting, or in another desktop session: wait for the lock
      }
    }
    if (std::chrono::steady_clock::now() >= give_up_at) {
      return std::unexpected(NotTaken{Kind::InUse, folder_in_use_message(data_dir)});
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace shell
