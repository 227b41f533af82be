#pragma once
// Reads an encrypted ledger file (nonce, ciphertext, tag) without ever holding it whole and
// without handing on a byte that has not been authenticated. The first pass runs the whole
// file through AES-GCM and checks the tag, looking at each piece of plaintext (for invalid
// UTF-8 and 0 bytes) and dropping it; it also takes a keyed fingerprint of every piece of the
// file as read. The second pass reads the same pieces again from the still open file, and
// decrypts and hands on each one only after its fingerprint matched: a file changed between the
// passes is a decryption failure, never unauthenticated plaintext.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.hpp"
#include "finance_db/error.hpp"
#include "storage/file_io.hpp"

namespace finance_db::detail {

class SealedFile {
 public:
  // Opens and authenticates the file. Errors: Io (open, read), Crypto "Decryption failed"
  // (shorter than an envelope, wrong key, any changed byte), then Serialization when the
  // authenticated plaintext is not UTF-8.
  [[nodiscard]] static std::expected<SealedFile, FinanceDbError> authenticate(
      const std::filesystem::path& path, const crypto::DerivedKey& key);

  std::uint64_t plaintext_size() const { return size_ - crypto::kEnvelopeOverhead; }
  bool holds_nul() const { return holds_nul_; }

  // The second pass: hands the plaintext on in order, a piece at a time; the piece is wiped
  // once `sink` returns. The first failure of `sink` ends the pass with its error.
  using Sink = std::function<std::expected<void, FinanceDbError>(std::string_view)>;
  [[nodiscard]] std::expected<void, FinanceDbError> replay(const crypto::DerivedKey& key,
                                                           const Sink& sink);

  // Bytes read and decrypted per piece.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

 private:
  SealedFile(storage::FileReader file, crypto::PieceFingerprints fingerprints)
      : file_(std::move(file)), fingerprints_(std::move(fingerprints)) {}
  storage::FileReader file_;
  crypto::PieceFingerprints fingerprints_;
  std::uint64_t size_ = 0;  // of the whole file, as the first pass read it
  std::array<std::uint8_t, crypto::kNonceBytes> nonce_{};
  std::vector<crypto::PieceFingerprints::Fingerprint> pieces_;  // of the file after the nonce
  bool holds_nul_ = false;
};

}  // namespace finance_db::detail
