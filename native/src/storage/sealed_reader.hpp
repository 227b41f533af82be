#pragma once
// An envelope file (nonce, ciphertext, tag) read in two passes over one open descriptor, so
// that whoever reads its plaintext never sees a byte that the tag has not vouched for, while no
// more than a piece of the file is in memory at a time. The first pass runs the whole file
// through AES-GCM into a scratch piece that is wiped after each use, checks the tag and keeps a
// keyed digest of each piece of the file as read. The second pass reads the pieces again and
// hands each on decrypted only after its digest matched, and reports the end only once the tag
// has verified a second time. A file changed between the passes is a decryption failure, and
// none of its changed bytes is ever handed on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "crypto/crypto.hpp"
#include "crypto/keyed_digest.hpp"
#include "storage/file_io.hpp"
#include "storage/storage.hpp"

namespace storage {

class SealedReader {
 public:
  // The first pass. Errors: Io (open, read), Crypto "Decryption failed" (shorter than an
  // envelope, another key, any changed byte).
  [[nodiscard]] static std::expected<SealedReader, StorageError> authenticate(
      const std::filesystem::path& path, const crypto::DerivedKey& key);
  SealedReader(SealedReader&&) noexcept;
  SealedReader& operator=(SealedReader&&) noexcept;
  SealedReader(const SealedReader&) = delete;
  SealedReader& operator=(const SealedReader&) = delete;
  ~SealedReader();

  std::uint64_t plaintext_size() const { return size_ - crypto::kEnvelopeOverhead; }

  // The second pass: fills the start of `out` with the plaintext that follows and answers how
  // much, 0 at the end. Errors: Io, Crypto "Decryption failed" (the file changed since the
  // first pass); after an error every call fails again.
  [[nodiscard]] std::expected<std::size_t, StorageError> read(std::span<std::uint8_t> out);

  // Bytes of the file read, digested and decrypted at a time. A second-pass `read` into at
  // least this much room decrypts straight into it.
  static constexpr std::size_t kPiece = std::size_t{128} << 10;

 private:
  SealedReader(FileReader file, crypto::OpenStream stream, crypto::KeyedDigest digest);
  // Reads piece `next_` into `into` (room for kPiece), checks it and decrypts its part before
  // the tag in place; answers the length of that part.
  [[nodiscard]] std::expected<std::size_t, StorageError> open_next(std::uint8_t* into);
  [[nodiscard]] std::expected<std::size_t, StorageError> fail(StorageError error);
  void wipe_held();

  FileReader file_;
  crypto::OpenStream stream_;  // the second pass's, begun with the nonce the first pass read
  crypto::KeyedDigest digest_;
  std::vector<crypto::KeyedDigest::Value> digests_;  // of each piece after the nonce
  std::uint64_t size_ = 0;                           // of the whole file, at the first pass
  std::size_t next_ = 0;                             // the next piece of the second pass
  std::array<std::uint8_t, crypto::kTagBytes> tag_{};
  // Decrypted bytes not yet handed on, for a `read` with less room than a piece.
  std::unique_ptr<std::uint8_t[]> held_;
  std::size_t held_at_ = 0;
  std::size_t held_end_ = 0;
  std::optional<StorageError> error_;
  bool ended_ = false;
};

}  // namespace storage
