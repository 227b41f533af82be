/*
 * Keeps byte buffers in a map under random paths, guarded by one mutex; put() and take() first
 * drop what has expired, so no timer is needed.
 */
#include "shell/once_served.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace shell {

std::string OnceServed::put(Bytes bytes, Clock::time_point now) {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random bytes");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path(kOnceServedPrefix);
  for (unsigned char b : random) {
    // High half first: byte 0xa7 becomes "a7", and 16 bytes give 32 digits.
    path += kHex[b >> 4];
    path += kHex[b & 15];
  }
  std::lock_guard lock(mutex_);
  prune(now);
  entries_[path] = Entry{std::move(bytes), now + kOnceServedLifetime};
  return path;
}

OnceServed::Bytes OnceServed::take(std::string_view path, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  prune(now);
  auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  // Moved out first, because erasing destroys the entry.
  Bytes bytes = std::move(it->second.bytes);
  entries_.erase(it);
  return bytes;
}

void OnceServed::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t OnceServed::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void OnceServed::prune(Clock::time_point now) {
  // The end is exclusive: an entry is gone at exactly 30 seconds.
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace shell
