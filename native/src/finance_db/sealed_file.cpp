/*
 * Decrypts in two passes over one open file handle. authenticate streams the file through the
 * cipher, keeps none of the plaintext, and leaves in the SealedFile what the second pass depends
 * on: the nonce, the size and one fingerprint per piece. replay walks the same offsets in the same
 * kPiece steps, compares each piece with its recorded fingerprint and only then decrypts it for
 * the sink. Both must therefore cut the file at identical places, and replay needs the key that
 * authenticate accepted.
 */
#include "finance_db/sealed_file.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "support/utf8.hpp"

namespace finance_db::detail {

namespace {

FinanceDbError decryption_failed() {
  return FinanceDbError::crypto(crypto::CryptoError::decryption());
}

// A buffer for one piece that is wiped whenever it is given back.
struct PieceBuffer {
  std::vector<std::uint8_t> bytes;
  explicit PieceBuffer(std::size_t n) : bytes(n) {}
  ~PieceBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

[[nodiscard]] std::expected<SealedFile, FinanceDbError> SealedFile::authenticate(
    const std::filesystem::path& path, const crypto::DerivedKey& key) {
  auto opened = storage::FileReader::open(path);
  if (!opened) return std::unexpected(FinanceDbError::io(opened.error()));
  auto fingerprints = crypto::PieceFingerprints::create();
  if (!fingerprints) return std::unexpected(FinanceDbError::crypto(fingerprints.error()));
  SealedFile file(std::move(*opened), std::move(*fingerprints));

  auto got = file.file_.read_at(0, file.nonce_);
  if (!got) return std::unexpected(FinanceDbError::io(got.error()));
  if (*got < crypto::kNonceBytes) return std::unexpected(decryption_failed());
  auto stream = crypto::OpenStream::begin(key, file.nonce_);
  if (!stream) return std::unexpected(FinanceDbError::crypto(stream.error()));

  // The last 16 bytes read so far may be the tag, so they are held back from the cipher until
  // more follows.
  PieceBuffer piece(kPiece), plain(kPiece + crypto::kTagBytes);
  // Ciphertext tail not yet given to the cipher; held_n counts its valid bytes and never exceeds
  // 16.
  std::array<std::uint8_t, crypto::kTagBytes> held{};
  std::size_t held_n = 0;
  support::Utf8Stream utf8;
  bool nul = false;
  // Each call overwrites `plain`, so no more than one piece of plaintext exists at a time. The
  // single Utf8Stream spans all calls because a cut can fall inside a multi-byte character.
  auto open_and_look = [&](const std::uint8_t* in, std::size_t n) -> bool {
    if (n == 0) return true;
    if (!stream->update({in, n}, plain.bytes.data())) return false;
    const std::string_view text(reinterpret_cast<const char*>(plain.bytes.data()), n);
    utf8.feed(text);
    nul = nul || std::memchr(text.data(), '\0', n) != nullptr;
    return true;
  };
  std::uint64_t offset = crypto::kNonceBytes;
  for (;;) {
    auto n = file.file_.read_at(offset, piece.bytes);
    if (!n) return std::unexpected(FinanceDbError::io(n.error()));
    if (*n == 0) break;
    // The index is taken before the push, giving 0, 1, 2 and so on; replay must pass the same
    // index for the same piece.
    auto print = file.fingerprints_.of(file.pieces_.size(), {piece.bytes.data(), *n});
    if (!print) return std::unexpected(FinanceDbError::crypto(print.error()));
    file.pieces_.push_back(*print);
    offset += *n;

    const std::size_t total = held_n + *n;
    if (total <= crypto::kTagBytes) {
      std::memcpy(held.data() + held_n, piece.bytes.data(), *n);
      held_n = total;
    } else {
      // With 16 bytes held and 5 read, total is 21 and go is 5: five held bytes are decrypted,
      // none of the piece, and the 11 left plus the 5 new ones refill `held`. With a full piece
      // read, all 16 held bytes go, then all but the piece's last 16.
      const std::size_t go = total - crypto::kTagBytes;
      const std::size_t from_held = std::min(held_n, go);
      const std::size_t from_piece = go - from_held;
      if (!open_and_look(held.data(), from_held) ||
          !open_and_look(piece.bytes.data(), from_piece)) {
        return std::unexpected(decryption_failed());
      }
      std::array<std::uint8_t, crypto::kTagBytes> next{};
      const std::size_t kept = held_n - from_held;
      std::memcpy(next.data(), held.data() + from_held, kept);
      std::memcpy(next.data() + kept, piece.bytes.data() + from_piece, *n - from_piece);
      held = next;
      held_n = crypto::kTagBytes;
    }
    // A short read is taken as the end. A body that is an exact multiple of kPiece ends at the
    // zero read above instead.
    if (*n < kPiece) break;
  }
  file.size_ = offset;
  // Refusing a file too short for a tag also keeps the subtraction of kTagBytes in replay from
  // wrapping.
  if (held_n < crypto::kTagBytes) return std::unexpected(decryption_failed());
  // The tag is checked before the UTF-8 result is looked at, so a wrong key is reported as a
  // decryption failure and not as bad text.
  if (auto ok = stream->finish(held); !ok) return std::unexpected(decryption_failed());

  const support::Utf8Scan scan = utf8.result();
  if (!scan.ok()) {
    return std::unexpected(
        FinanceDbError::serialization(support::utf8_error_text(scan.valid_up_to, scan.error_len)));
  }
  file.holds_nul_ = nul;
  return file;
}

[[nodiscard]] std::expected<void, FinanceDbError> SealedFile::replay(const crypto::DerivedKey& key,
                                                                     const Sink& sink) {
  auto stream = crypto::OpenStream::begin(key, nonce_);
  if (!stream) return std::unexpected(FinanceDbError::crypto(stream.error()));
  // File offset of the tag's first byte.
  const std::uint64_t body_end = size_ - crypto::kTagBytes;
  PieceBuffer piece(kPiece);
  std::array<std::uint8_t, crypto::kTagBytes> tag{};
  std::uint64_t offset = crypto::kNonceBytes;
  for (std::size_t index = 0; index < pieces_.size(); ++index) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - offset));
    auto n = file_.read_at(offset, {piece.bytes.data(), want});
    if (!n) return std::unexpected(FinanceDbError::io(n.error()));
    // The piece must be exactly the one the first pass authenticated.
    if (*n != want) return std::unexpected(decryption_failed());
    auto print = fingerprints_.of(index, {piece.bytes.data(), want});
    if (!print) return std::unexpected(FinanceDbError::crypto(print.error()));
    if (*print != pieces_[index]) return std::unexpected(decryption_failed());

    // The tag can straddle two pieces. If kPiece + 5 bytes follow the nonce, the first piece has
    // kPiece - 11 body bytes and fills tag[0..10]; the second has no body and fills tag[11..15].
    const std::size_t body =
        offset < body_end
            ? static_cast<std::size_t>(std::min<std::uint64_t>(want, body_end - offset))
            : 0;
    for (std::size_t i = body; i < want; ++i) {
      tag[static_cast<std::size_t>(offset + i - body_end)] = piece.bytes[i];
    }
    // Decryption is in place, so the view given to the sink is valid only during the call.
    if (body > 0) {
      if (!stream->update({piece.bytes.data(), body}, piece.bytes.data())) {
        return std::unexpected(decryption_failed());
      }
      auto ok = sink(std::string_view(reinterpret_cast<const char*>(piece.bytes.data()), body));
      OPENSSL_cleanse(piece.bytes.data(), body);
      if (!ok) return ok;
    }
    offset += want;
  }
  if (offset != size_) return std::unexpected(decryption_failed());
  if (auto ok = stream->finish(tag); !ok) return std::unexpected(decryption_failed());
  return {};
}

}  // namespace finance_db::detail
