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
    if (last_ && now - *last_ < interval_) return std::nullopt;
    last_ = now;
    return take();
  }

  // What is still unreported, before the finish report.
  std::optional<std::uint64_t> flush() {
    if (pending_ == 0) return std::nullopt;
    return take();
  }

 private:
  std::uint64_t take() {
    std::uint64_t out = pending_;
    pending_ = 0;
    return out;
  }
  std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> last_;
  std::uint64_t pending_ = 0;
};

}  // namespace shell::update
