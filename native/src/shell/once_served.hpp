#pragma once
// Answers too large for the bridge's JSON text (an attachment's bytes): each is kept behind a
// random one-time address of the application's origin, which the page's bridge fetches at
// once. An address serves its bytes once and only for a short while; locking the vault drops
// every one still waiting, so that nothing decrypted outlives the session.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Every address is this path prefix followed by 32 hex digits.
inline constexpr std::string_view kOnceServedPrefix = "/.once/";
inline constexpr std::chrono::seconds kOnceServedLifetime{30};

class OnceServed {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  using Clock = std::chrono::steady_clock;

  // Keeps `bytes` and answers their address (a path of the application's origin).
  std::string put(Bytes bytes, Clock::time_point now = Clock::now());
  // The bytes of `path` once: the first request takes them, any later one finds nothing, as
  // does a request after the lifetime.
  Bytes take(std::string_view path, Clock::time_point now = Clock::now());
  // Drops everything still waiting.
  void clear();
  std::size_t waiting() const;

 private:
  struct Entry {
    Bytes bytes;
    Clock::time_point expires;
  };
  void prune(Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace shell
