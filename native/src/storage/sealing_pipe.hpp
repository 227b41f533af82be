#pragma once
// The body of a sealed file, sealed and written on a second thread while the caller produces
// the next piece of plaintext: a large save (the vault, the ledger) then costs about what
// sealing and writing its bytes cost, rather than that plus producing its text.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "crypto/crypto.hpp"
#include "storage/file_io.hpp"

namespace storage {

// Pieces are sealed in place and appended to the file in the order they come, by one thread;
// a file of a single piece is sealed on the calling thread. At most one piece waits while
// another is sealed, so a save holds three pieces of plaintext at the most. The stream and
// the file belong to the pipe from the first piece until `finish` has returned.
class SealingPipe {
 public:
  using Failure = std::variant<crypto::CryptoError, IoError>;

  SealingPipe(crypto::SealStream& stream, AtomicFile& file) : stream_(stream), file_(file) {}
  SealingPipe(const SealingPipe&) = delete;
  SealingPipe& operator=(const SealingPipe&) = delete;
  // Finishes, and wipes every buffer the pipe still holds.
  ~SealingPipe();

  // Takes the plaintext in `piece` and gives back an empty buffer of the same room in its
  // place. False once a piece has failed: nothing more is written, and `piece`, which may
  // still hold plaintext, is the caller's to wipe.
  bool hand_over(std::string& piece);
  // The same for the last piece, which is sealed on the calling thread when none came before.
  bool hand_over_last(std::string& piece);
  // Waits until every piece handed over is sealed and written; the first failure, if any.
  [[nodiscard]] const std::optional<Failure>& finish();

 private:
  bool start();
  void work();
  bool seal_and_write(std::string& piece);
  bool fail(Failure failure);

  crypto::SealStream& stream_;
  AtomicFile& file_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a piece is waiting, or the save ends
  std::condition_variable freed_;  // the thread took the waiting piece, or failed
  std::optional<std::string> pending_;
  std::vector<std::string> spares_;
  bool stopping_ = false;
  std::thread worker_;
  std::optional<Failure> failure_;
};

}  // namespace storage
