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
#include <string_view>
#include <thread>
#include <utility>

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRequest = "present\n";
constexpr std::string_view kAcknowledged = "ok\n";

// How long a second start keeps trying while the holder is between taking the lock and
// listening, and how long it waits for the holder's answer.
constexpr auto kReachFor = std::chrono::milliseconds(1000);
constexpr auto kRetryEvery = std::chrono::milliseconds(50);
constexpr auto kAnswerWait = std::chrono::milliseconds(5000);
// How long the holder waits for a connected peer to send its request.
constexpr int kRequestWaitMs = 500;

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

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// Waits up to `ms` for `fd` to become readable.
bool readable_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & POLLIN) != 0;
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

std::optional<PresenceListener> PresenceListener::listen(const fs::path& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) return std::nullopt;
  PresenceListener listener;
  listener.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener.fd_ < 0) return std::nullopt;
  // Only the lock's holder gets here: a socket file still there is a killed holder's.
  ::unlink(path.c_str());
  if (::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  listener.path_ = path;
  if (::listen(listener.fd_, 4) != 0) return std::nullopt;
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

void PresenceListener::answer_one(const std::function<void()>& present) const {
  if (fd_ < 0) return;
  const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (peer < 0) return;
  char request[16];
  ssize_t n = -1;
  if (same_user(peer) && readable_within(peer, kRequestWaitMs)) {
    do {
      n = ::recv(peer, request, sizeof request, 0);
    } while (n < 0 && errno == EINTR);
  }
  if (n >= 0 && std::string_view(request, static_cast<std::size_t>(n)) == kRequest) {
    present();
    (void)send_all(peer, kAcknowledged);
  }
  ::close(peer);
}

bool ask_to_present(const fs::path& path, std::chrono::milliseconds wait) {
  sockaddr_un address;
  if (!fill_address(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || !same_user(fd) || !send_all(fd, kRequest)) return false;
  if (!readable_within(fd, static_cast<int>(wait.count()))) return false;
  char answer[8];
  ssize_t n;
  do {
    n = ::recv(fd, answer, sizeof answer, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && std::string_view(answer, static_cast<std::size_t>(n)) == kAcknowledged;
}

std::string folder_in_use_message(const fs::path& data_dir) {
  return "Another CofferNook is using the data folder " + data_dir.string() +
         "; this copy stops without touching it";
}

std::expected<RunningCopy, SecondStart> take_data_folder(const fs::path& data_dir) {
  const auto socket_path = presence_socket_path(data_dir);
  const auto give_up_at = std::chrono::steady_clock::now() + kReachFor;
  for (;;) {
    auto lock = storage::FolderLock::take(data_dir);
    if (lock) {
      RunningCopy copy{std::move(*lock), std::nullopt};
      if (socket_path) copy.listener = PresenceListener::listen(*socket_path);
      return copy;
    }
    if (socket_path && ask_to_present(*socket_path, kAnswerWait)) {
      return std::unexpected(SecondStart::Presented);
    }
    // The holder may be between taking the lock and listening, or handing the folder on.
    if (std::chrono::steady_clock::now() >= give_up_at) {
      return std::unexpected(SecondStart::InUse);
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace shell
