#pragma once
// The whole cryptography of the system: the vault key from the PIN (Argon2id), the PIN
// verifier (SipHash-1-3), and the encrypted envelope (AES-256-GCM, fresh random nonce).
// Nothing else in the code base sets cipher parameters.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace crypto {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kEnvelopeOverhead = kNonceBytes + kTagBytes;  // 28

// The error of this module. Display texts: "Key derivation failed: {detail}",
// "Encryption failed: {detail}", "Decryption failed".
struct CryptoError {
  enum class Kind { KeyDerivation, Encryption, Decryption };
  Kind kind;
  std::string detail;  // empty for Decryption

  static CryptoError key_derivation(std::string detail);
  static CryptoError encryption(std::string detail);
  static CryptoError decryption();
  std::string to_string() const;
};

// The 32-byte AES-256 key. Not copyable; a move wipes the source; destruction wipes the bytes.
class DerivedKey {
 public:
  // Argon2id v0x13, 32768 KiB, 3 passes, 1 lane, 32-byte tag; the PIN's bytes as received.
  [[nodiscard]] static std::expected<DerivedKey, CryptoError> derive_from_pin(
      std::string_view pin, std::span<const std::uint8_t, kSaltBytes> salt);
  // Wraps raw key bytes (tests and benchmarks; the product only derives keys).
  static DerivedKey from_bytes(std::span<const std::uint8_t, kKeyBytes> bytes);

  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  DerivedKey(DerivedKey&& other) noexcept;
  DerivedKey& operator=(DerivedKey&& other) noexcept;
  ~DerivedKey();

  // The 32-byte verifier stored in header.json. Throws std::runtime_error only when OpenSSL
  // offers no SipHash at all (a broken installation), never for a key.
  std::array<std::uint8_t, 32> create_verifier() const;
  void zeroize();
  std::span<const std::uint8_t, kKeyBytes> bytes() const { return bytes_; }

 private:
  DerivedKey() = default;
  std::array<std::uint8_t, kKeyBytes> bytes_{};
};

// One sealed byte string: the ciphertext with its 16-byte tag appended, and the nonce.
struct EncryptedData {
  std::vector<std::uint8_t> ciphertext;
  std::array<std::uint8_t, kNonceBytes> nonce{};

  // The envelope: nonce, then ciphertext (one allocation of the exact size).
  std::vector<std::uint8_t> to_bytes() const;
  // Fewer than 12 bytes fail with Decryption.
  [[nodiscard]] static std::expected<EncryptedData, CryptoError> from_bytes(
      std::span<const std::uint8_t> bytes);
};

[[nodiscard]] std::expected<EncryptedData, CryptoError> encrypt(
    const DerivedKey& key, std::span<const std::uint8_t> plaintext);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> decrypt(
    const DerivedKey& key, const EncryptedData& data);

// Envelope helpers used by every reader and writer of encrypted files.
// Seals plaintext into a complete envelope (nonce || ciphertext || tag).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> seal_envelope(
    const DerivedKey& key, std::span<const std::uint8_t> plaintext);
// Opens a complete envelope; every failure is Decryption.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> open_envelope(
    const DerivedKey& key, std::span<const std::uint8_t> envelope);
class Sha256;
// Opens an envelope held in `buffer` in place: on success `buffer` holds the plaintext; on
// failure its contents are wiped and cleared. Avoids a second copy of large files. With
// `plaintext_digest`, each piece of plaintext is added to it as soon as it is opened, while it
// is still in cache, so that a checksum of the content costs no second pass over it.
[[nodiscard]] std::expected<void, CryptoError> open_envelope_in_place(
    const DerivedKey& key, std::vector<std::uint8_t>& buffer, Sha256* plaintext_digest = nullptr);

// Incremental sealing for large inputs written piece by piece: the envelope is the nonce
// (from `nonce()`), then every output of `update`, then the tag from `finish`.
class SealStream {
 public:
  [[nodiscard]] static std::expected<SealStream, CryptoError> begin(const DerivedKey& key);
  SealStream(SealStream&&) noexcept;
  SealStream& operator=(SealStream&&) noexcept;
  SealStream(const SealStream&) = delete;
  SealStream& operator=(const SealStream&) = delete;
  ~SealStream();

  const std::array<std::uint8_t, kNonceBytes>& nonce() const { return nonce_; }
  // Encrypts `in` into `out` (same length; may be the same memory, but not partly
  // overlapping). Any length works. After `finish`, or on a moved-from stream, every call
  // fails with Encryption.
  [[nodiscard]] std::expected<void, CryptoError> update(std::span<const std::uint8_t> in,
                                                        std::uint8_t* out);
  [[nodiscard]] std::expected<std::array<std::uint8_t, kTagBytes>, CryptoError> finish();

 private:
  SealStream() = default;
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX
  std::array<std::uint8_t, kNonceBytes> nonce_{};
};

// Incremental opening of an envelope read piece by piece: begin with its nonce, pass every
// piece of ciphertext through `update`, then `finish` with its tag. What `update` hands out is
// not authenticated until `finish` succeeds: the caller keeps it to itself and drops all it
// made of it when `finish` (or anything before) fails. Every failure is Decryption.
class OpenStream {
 public:
  [[nodiscard]] static std::expected<OpenStream, CryptoError> begin(
      const DerivedKey& key, std::span<const std::uint8_t, kNonceBytes> nonce);
  OpenStream(OpenStream&&) noexcept;
  OpenStream& operator=(OpenStream&&) noexcept;
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
  ~OpenStream();

  // Decrypts `in` into `out` (same length; may be the same memory).
  [[nodiscard]] std::expected<void, CryptoError> update(std::span<const std::uint8_t> in,
                                                        std::uint8_t* out);
  [[nodiscard]] std::expected<void, CryptoError> finish(
      std::span<const std::uint8_t, kTagBytes> tag);

 private:
  OpenStream() = default;
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX
};

// Fingerprints of pieces of a file that is read twice and could be changed in between: a GMAC
// of each piece (AES-256-GCM over the piece as associated data, the piece's number as nonce)
// under a random key drawn for this object alone, so that nobody outside the process can make
// other bytes with the same fingerprint. Much cheaper than a digest, which is not needed here.
class PieceFingerprints {
 public:
  using Fingerprint = std::array<std::uint8_t, kTagBytes>;
  [[nodiscard]] static std::expected<PieceFingerprints, CryptoError> create();
  PieceFingerprints(PieceFingerprints&&) noexcept;
  PieceFingerprints& operator=(PieceFingerprints&&) noexcept;
  PieceFingerprints(const PieceFingerprints&) = delete;
  PieceFingerprints& operator=(const PieceFingerprints&) = delete;
  ~PieceFingerprints();  // wipes the key

  // The fingerprint of piece number `index`; a failure is Encryption.
  [[nodiscard]] std::expected<Fingerprint, CryptoError> of(std::uint64_t index,
                                                           std::span<const std::uint8_t> piece);

 private:
  PieceFingerprints() = default;
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX, keyed
};

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
// Incremental SHA-256 for files read in pieces; `finish_hex` also starts a new digest.
// Throws only when OpenSSL offers no SHA-256 (a broken installation).
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  void update(std::span<const std::uint8_t> bytes);
  std::string finish_hex();

 private:
  void* ctx_ = nullptr;  // EVP_MD_CTX
};

// Fills `out` from the cryptographically secure random source (per thread, no lock). Throws
// std::runtime_error if the source fails rather than hand back bytes that are not random.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace crypto
