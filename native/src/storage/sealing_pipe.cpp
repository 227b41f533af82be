/*
 * Encrypts pieces of text in place and appends them to a file on a worker thread, which
 * `hand_over` starts on first use. A piece travels through the single slot `pending_`, and emptied
 * buffers return through `spares_`. The mutex guards the slot, the spares, the stop flag and the
 * failure, but is not held during sealing and writing.
 */
#include "storage/sealing_pipe.hpp"

#include <utility>

#include "support/wipe.hpp"

namespace storage {

SealingPipe::~SealingPipe() {
  (void)finish();
  for (auto& buffer : spares_) support::wipe(buffer);
  if (pending_) support::wipe(*pending_);
}

bool SealingPipe::hand_over_last(std::string& piece) {
  if (!worker_.joinable()) return seal_and_write(piece);
  return hand_over(piece);
}

bool SealingPipe::hand_over(std::string& piece) {
  std::unique_lock lock(mutex_);
  if (!worker_.joinable() && !start()) {
    // `seal_and_write` may call `fail`, which locks the same mutex, so holding it here would
    // deadlock.
    lock.unlock();
    return seal_and_write(piece);  // no second thread: the save goes on in this one
  }
  // One piece waits at most: the caller goes on once the thread has taken the one before.
  freed_.wait(lock, [&] { return !pending_ || failure_; });
  if (failure_) return false;
  pending_ = std::move(piece);
  ready_.notify_one();
  if (!spares_.empty()) {
    piece = std::move(spares_.back());
    spares_.pop_back();
  } else {
    piece = std::string();
    piece.reserve(pending_->capacity());
  }
  piece.clear();
  return true;
}

const std::optional<SealingPipe::Failure>& SealingPipe::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_.notify_one();
  }
  if (worker_.joinable()) worker_.join();
  return failure_;
}

bool SealingPipe::start() {
  try {
    worker_ = std::thread([this] { work(); });
    return true;
  } catch (...) {
    return false;
  }
}

void SealingPipe::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return pending_.has_value() || stopping_; });
    // A waiting piece comes before `stopping_`, so `finish` does not lose the last one handed
    // over.
    if (!pending_) return;
    std::string piece = std::move(*pending_);
    pending_.reset();
    freed_.notify_one();
    lock.unlock();
    const bool ok = seal_and_write(piece);
    if (!ok) support::wipe(piece);  // a piece the cipher refused may still be plaintext
    piece.clear();
    lock.lock();
    spares_.push_back(std::move(piece));
    if (!ok) {
      freed_.notify_one();
      return;
    }
  }
}

bool SealingPipe::seal_and_write(std::string& piece) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(piece.data());
  if (auto sealed = stream_.update({bytes, piece.size()}, bytes); !sealed) {
    return fail(sealed.error());
  }
  if (auto written = file_.write({bytes, piece.size()}); !written) return fail(written.error());
  piece.clear();
  return true;
}

bool SealingPipe::fail(Failure failure) {
  std::lock_guard lock(mutex_);
  // The first failure is kept, since that is what `finish` reports.
  if (!failure_) failure_ = std::move(failure);
  return false;
}

}  // namespace storage
