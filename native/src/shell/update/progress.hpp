#pragma once
// Coalesces the download's many small pieces into about twenty progress reports a second.
// The page only adds the reported lengths up, so together they always equal the bytes
// received: nothing is dropped, only merged.
#include <chrono>
#include <cstdint>
#include <optional>

namespace shell::update {

class ProgressCoalescer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressCoalescer(std::chrono::milliseconds interval = std::chrono::milliseconds(50))
      : interval_(interval) {}

  // Adds a received piece; answers the length to report now when the interval since the
  // last report has passed (the first piece is reported at once).
  std::optional<std::uint64_t> add(std::uint64_t bytes, Clock::time_point now) {
    pending_ += bytes;
    if (pending_ == 0) return std::nullopt;
    if (reported_ && now - last_ < interval_) return std::nullopt;
    return take(now);
  }

  // While the transfer waits for bytes: what is still unreported, once the interval since the
  // last report has passed, so that a stall does not hide what already arrived.
  std::optional<std::uint64_t> tick(Clock::time_point now) {
    if (pending_ == 0 || (reported_ && now - last_ < interval_)) return std::nullopt;
    return take(now);
  }

  // What is still unreported, before the finish report.
  std::optional<std::uint64_t> flush() {
    if (pending_ == 0) return std::nullopt;
    std::uint64_t out = pending_;
    pending_ = 0;
    return out;
  }

 private:
  std::uint64_t take(Clock::time_point now) {
    reported_ = true;
    last_ = now;
    std::uint64_t out = pending_;
    pending_ = 0;
    return out;
  }
  std::chrono::milliseconds interval_;
  bool reported_ = false;  // a report has been made, at last_
  Clock::time_point last_{};
  std::uint64_t pending_ = 0;
};

}  // namespace shell::update
