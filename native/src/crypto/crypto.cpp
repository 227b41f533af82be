/*
 * Derives a key from a PIN with Argon2id and seals data with AES-256-GCM, as one envelope or as a
 * stream. An envelope is nonce, ciphertext and tag in that order, and both forms run through the
 * same piecewise update and tag steps on an OpenSSL context. Plaintext counts as genuine only once
 * the tag check has passed. A stream owns its context until finish takes it, so a null context
 * marks a finished or moved-from object. Cipher failures come back as CryptoError, while the
 * SHA-256, SipHash and random_bytes helpers throw.
 */
#include "crypto/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "crypto/crypto_testing.hpp"
#include "support/hex.hpp"
#include "support/wipe.hpp"

namespace crypto {
namespace {

// Argon2id cost: 3 passes over 32 MiB (libsodium always runs one lane).
constexpr unsigned long long kArgonPasses = 3;
// Both cost figures feed into the derived key: changing either one gives a different key for the
// same PIN and salt, and data sealed under the old key no longer opens.
constexpr std::size_t kArgonMemoryBytes = 32768 * 1024;

// EVP takes int lengths, so long inputs go to the cipher in pieces well below INT_MAX.
constexpr std::size_t kMaxUpdateBytes = std::size_t{256} << 20;
static_assert(kMaxUpdateBytes <= INT_MAX);
// Opening in place moves each piece 12 bytes down right after decrypting it, while it is
// still in cache.
constexpr std::size_t kStageBytes = std::size_t{64} << 10;

// Zero means no cap. The value is shared by the whole process and set through
// testing::set_piece_limit.
std::atomic<std::size_t> g_piece_limit{0};

std::size_t capped(std::size_t bytes) {
  // Relaxed order is enough because only this number is read; no other data is published through
  // it.
  const std::size_t limit = g_piece_limit.load(std::memory_order_relaxed);
  return limit == 0 ? bytes : std::min(bytes, limit);
}

// The reason OpenSSL gives for its last failure, after `step`; the thread's error queue is
// emptied so that it cannot be mistaken later for a failure of somebody else.
std::string openssl_detail(std::string_view step) {
  std::string text(step);
  // Peeking leaves the queue untouched, so the clear below is needed whether or not a reason text
  // was found. Call this straight after the failing step, since a later OpenSSL call could put its
  // own error on top.
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    if (const char* reason = ERR_reason_error_string(code); reason != nullptr) {
      text += ": ";
      text += reason;
    }
  }
  ERR_clear_error();
  return text;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Fetched once: the implicit fetch behind EVP_aes_256_gcm() would run on every call.
const EVP_CIPHER* aes_256_gcm() {
  // A failed fetch is remembered as null, and later calls then fall back to the implicit one.
  static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return fetched != nullptr ? fetched : EVP_aes_256_gcm();
}

using Nonce = std::array<std::uint8_t, kNonceBytes>;
using Tag = std::array<std::uint8_t, kTagBytes>;

// GCM loses its protection when a nonce repeats under one key, so callers turn a failed draw into
// an error instead of going on with whatever the array holds.
bool draw_nonce(Nonce& nonce) { return RAND_bytes(nonce.data(), kNonceBytes) == 1; }

// Runs `n` bytes through the cipher; `in` and `out` may be the same memory.
bool cipher_update(EVP_CIPHER_CTX* ctx, bool encrypting, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t n) {
  // With no cap set, 600 MiB goes through as pieces of 256, 256 and 88 MiB. The context carries
  // the cipher state from one piece to the next, so the split does not change the result.
  const std::size_t piece = capped(kMaxUpdateBytes);
  while (n > 0) {
    const int len = static_cast<int>(std::min(n, piece));
    int written = 0;
    const int ok = encrypting ? EVP_EncryptUpdate(ctx, out, &written, in, len)
                              : EVP_DecryptUpdate(ctx, out, &written, in, len);
    // GCM gives out exactly as many bytes as it takes in, so a different count is a failure too.
    // Earlier pieces have already been written to `out` by then; clearing them is left to the
    // caller.
    if (ok != 1 || written != len) return false;
    in += len;
    out += len;
    n -= static_cast<std::size_t>(len);
  }
  return true;
}

// Appends the transformation of `in` to `out`. Growing a std::vector writes every new byte
// once before the cipher can; a plain fill costs less than copying the input in and working
// in place (measured), so the vector is grown once and the cipher writes out of place.
bool append_through_cipher(EVP_CIPHER_CTX* ctx, bool encrypting, std::span<const std::uint8_t> in,
                           std::vector<std::uint8_t>& out) {
  // The resize may move the vector's storage, so `in` must not point into `out`. On failure the
  // added bytes stay where they are, and seal_into and open_body wipe them.
  const std::size_t at = out.size();
  out.resize(at + in.size());
  return cipher_update(ctx, encrypting, in.data(), out.data() + at, in.size());
}

using support::wipe;

[[nodiscard]] std::expected<CipherCtx, CryptoError> start_encryption(const DerivedKey& key,
                                                                     const Nonce& nonce) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(CryptoError::encryption(openssl_detail("no cipher context")));
  // No nonce length is passed, so GCM's default of 12 bytes applies. The context keeps its own key
  // schedule and nonce, and neither argument is needed after this call.
  if (EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm(), key.bytes().data(), nonce.data(), nullptr) !=
      1) {
    return std::unexpected(CryptoError::encryption(openssl_detail("AES-256-GCM set-up refused")));
  }
  return ctx;
}

[[nodiscard]] std::expected<Tag, CryptoError> finish_encryption(EVP_CIPHER_CTX* ctx) {
  std::uint8_t none[16];
  int written = 0;
  Tag tag{};
  // The tag can be read only after the final step. GCM has no padding, so that step yields no
  // bytes and `none` merely gives it a valid place to point at.
  if (EVP_EncryptFinal_ex(ctx, none, &written) != 1 || written != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag.data()) !=
          1) {
    return std::unexpected(CryptoError::encryption(openssl_detail("AES-256-GCM sealing failed")));
  }
  return tag;
}

// Appends ciphertext || tag of `plaintext` to `out` (capacity reserved by the caller, so that
// the envelope is one allocation of its exact size). On failure `out` is wiped.
[[nodiscard]] std::expected<void, CryptoError> seal_into(const DerivedKey& key, const Nonce& nonce,
                                                         std::span<const std::uint8_t> plaintext,
                                                         std::vector<std::uint8_t>& out) {
  auto ctx = start_encryption(key, nonce);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  if (!append_through_cipher(ctx->get(), true, plaintext, out)) {
    wipe(out);
    return std::unexpected(CryptoError::encryption(openssl_detail("AES-256-GCM sealing failed")));
  }
  auto tag = finish_encryption(ctx->get());
  if (!tag) {
    wipe(out);
    return std::unexpected(std::move(tag.error()));
  }
  out.insert(out.end(), tag->begin(), tag->end());
  return {};
}

[[nodiscard]] std::expected<CipherCtx, CryptoError> start_decryption(const DerivedKey& key,
                                                                     const Nonce& nonce, Tag tag) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Every cause of failure gives the same bare error, and OpenSSL's reason is dropped. The tag is
  // taken by value because the control call wants a writable pointer.
  if (!ctx ||
      EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm(), key.bytes().data(), nonce.data(), nullptr) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          tag.data()) != 1) {
    ERR_clear_error();
    return std::unexpected(CryptoError::decryption());
  }
  return ctx;
}

// Checks the tag once every byte has passed through the cipher.
bool tag_matches(EVP_CIPHER_CTX* ctx) {
  std::uint8_t none[16];
  int written = 0;
  // The final step compares the tag computed over the ciphertext with the one stored in the
  // context, so the expected tag must have been set before this runs.
  const bool ok = EVP_DecryptFinal_ex(ctx, none, &written) == 1 && written == 0;
  if (!ok) ERR_clear_error();
  return ok;
}

// Opens `body` (ciphertext || tag) into a new vector; never hands out unauthenticated bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> open_body(
    const DerivedKey& key, const Nonce& nonce, std::span<const std::uint8_t> body) {
  // Keeps the subtraction below from wrapping around. A body of exactly the tag's length is
  // accepted: n is 0, the plaintext is empty and the tag is still checked.
  if (body.size() < kTagBytes) return std::unexpected(CryptoError::decryption());
  const std::size_t n = body.size() - kTagBytes;
  Tag tag;
  std::copy_n(body.data() + n, kTagBytes, tag.begin());
  auto ctx = start_decryption(key, nonce, tag);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  std::vector<std::uint8_t> plaintext;
  plaintext.reserve(n);
  // The bytes written here are unproven until tag_matches returns true. The tag check runs only if
  // the whole body went through the cipher.
  if (!append_through_cipher(ctx->get(), false, body.first(n), plaintext) ||
      !tag_matches(ctx->get())) {
    wipe(plaintext);
    ERR_clear_error();
    return std::unexpected(CryptoError::decryption());
  }
  return plaintext;
}

Nonce nonce_of(std::span<const std::uint8_t> envelope) {
  // Needs at least kNonceBytes of input and does not check it; each caller tests the length first.
  Nonce nonce;
  std::copy_n(envelope.data(), kNonceBytes, nonce.begin());
  return nonce;
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> seal_with(
    const DerivedKey& key, std::span<const std::uint8_t> plaintext, const Nonce& nonce) {
  // The nonce travels in clear at the front because opening needs the same value again. It must be
  // fresh for each message under a key: seal_envelope draws it at random, while
  // testing::seal_with_nonce leaves the choice to its caller.
  std::vector<std::uint8_t> envelope;
  envelope.reserve(kEnvelopeOverhead + plaintext.size());
  envelope.insert(envelope.end(), nonce.begin(), nonce.end());
  if (auto sealed = seal_into(key, nonce, plaintext, envelope); !sealed) {
    return std::unexpected(std::move(sealed.error()));
  }
  return envelope;
}

// SipHash-1-3 with the all-zero key, little-endian 64-bit result.
std::array<std::uint8_t, 8> siphash13_zero_key(std::span<const std::uint8_t> message) {
  // The fetched algorithm is kept for the life of the process. So is a failed fetch, after which
  // each later call throws as well.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  if (mac == nullptr) throw std::runtime_error(openssl_detail("SipHash is not available"));
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac),
                                                                &EVP_MAC_CTX_free);
  std::size_t size = 8;
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  // The rounds have to be given, because OpenSSL's own default is SipHash-2-4, which yields a
  // different result for the same message.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  const std::uint8_t zero_key[16] = {};
  std::array<std::uint8_t, 8> out{};
  std::size_t written = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), zero_key, sizeof zero_key, params) != 1 ||
      EVP_MAC_update(ctx.get(), message.data(), message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
    throw std::runtime_error(openssl_detail("SipHash-1-3 failed"));
  }
  // The context is freed without being cleared; keying it afresh leaves only constants there
  // instead of a state computed from the vault key.
  EVP_MAC_init(ctx.get(), zero_key, sizeof zero_key, nullptr);
  return out;
}

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  std::string hex(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0x35 becomes the digits 3 and 5.
    hex[2 * i] = support::kHexDigits[bytes[i] >> 4];
    hex[2 * i + 1] = support::kHexDigits[bytes[i] & 0x0f];
  }
  return hex;
}

}  // namespace

// ---- CryptoError --------------------------------------------------------------------------

CryptoError CryptoError::key_derivation(std::string detail) {
  return {Kind::KeyDerivation, std::move(detail)};
}
CryptoError CryptoError::encryption(std::string detail) {
  return {Kind::Encryption, std::move(detail)};
}
// Carries no detail on purpose of its signature: a wrong key, damaged data and truncated input all
// produce this one error and the same text from to_string.
CryptoError CryptoError::decryption() { return {Kind::Decryption, {}}; }

std::string CryptoError::to_string() const {
  switch (kind) {
    case Kind::KeyDerivation:
      return "Key derivation failed: " + detail;
    case Kind::Encryption:
      return "Encryption failed: " + detail;
    case Kind::Decryption:
      break;
  }
  return "Decryption failed";
}

// ---- DerivedKey ---------------------------------------------------------------------------

[[nodiscard]] std::expected<DerivedKey, CryptoError> DerivedKey::derive_from_pin(
    std::string_view pin, std::span<const std::uint8_t, kSaltBytes> salt) {
  // sodium_init picks the fastest Argon2 code for this CPU; a function-local static makes the
  // first call thread-safe.
  static const int sodium_ready = sodium_init();
  // sodium_init returns 1 when the library was already set up, so only a negative value is a
  // failure. The static keeps that result, and later calls then fail in the same way.
  if (sodium_ready < 0) {
    return std::unexpected(CryptoError::key_derivation("libsodium could not be initialised"));
  }
  DerivedKey key;
  static const char kNoPin = '\0';  // an empty PIN still needs a valid pointer
  const char* password = pin.empty() ? &kNoPin : pin.data();
  // The cause of a failure is read from errno; clearing it first keeps an older value from being
  // reported as this one.
  errno = 0;
  if (crypto_pwhash(key.bytes_.data(), kKeyBytes, password, pin.size(), salt.data(), kArgonPasses,
                    kArgonMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    // Saved at once, since building the strings below may change errno.
    const int error = errno;
    std::string detail = "Argon2id refused to run";
    if (error == ENOMEM) {
      detail = "Argon2id could not allocate its 32 MiB of working memory";
    } else if (error != 0) {
      detail += " (" + std::generic_category().message(error) + ")";
    }
    return std::unexpected(CryptoError::key_derivation(std::move(detail)));
  }
  return key;
}

DerivedKey DerivedKey::from_bytes(std::span<const std::uint8_t, kKeyBytes> bytes) {
  DerivedKey key;
  // Copies the key; the caller's own bytes are left as they are and remain the caller's to clear.
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

// Moving a std::array of bytes only copies it, so the source has to be wiped explicitly or the
// secret would exist twice.
DerivedKey::DerivedKey(DerivedKey&& other) noexcept : bytes_(other.bytes_) { other.zeroize(); }

DerivedKey& DerivedKey::operator=(DerivedKey&& other) noexcept {
  // Without this check, moving a key onto itself would wipe it.
  if (this != &other) {
    bytes_ = other.bytes_;
    other.zeroize();
  }
  return *this;
}

DerivedKey::~DerivedKey() { zeroize(); }

// sodium_memzero is used because a compiler may drop an ordinary fill of memory that is about to
// die, as it is in the destructor.
void DerivedKey::zeroize() { sodium_memzero(bytes_.data(), bytes_.size()); }

std::array<std::uint8_t, 32> DerivedKey::create_verifier() const {
  // The key's length as an 8-byte little-endian prefix, then the key itself.
  std::array<std::uint8_t, 8 + kKeyBytes> message{};
  // An AES-256 key is 32 bytes long, which fits the lowest prefix byte; the other seven are
  // already zero from the initialiser.
  message[0] = static_cast<std::uint8_t>(kKeyBytes);
  std::copy(bytes_.begin(), bytes_.end(), message.begin() + 8);
  std::array<std::uint8_t, 8> h;
  // The message holds a copy of the key, so it is cleared on the throwing path as well as on the
  // normal one.
  try {
    h = siphash13_zero_key(message);
  } catch (...) {
    sodium_memzero(message.data(), message.size());
    throw;
  }
  sodium_memzero(message.data(), message.size());
  // Group k is h rotated right by 8k bits, little-endian: the same bytes, started k later.
  std::array<std::uint8_t, 32> verifier;
  // For i = 0 to 7 the index is i itself. At i = 8 it is (8 + 1) % 8 = 1, so the second group runs
  // h[1] to h[7] and then h[0]; at i = 16 it is 18 % 8 = 2.
  for (std::size_t i = 0; i < verifier.size(); ++i) verifier[i] = h[(i + i / 8) % 8];
  return verifier;
}

// ---- Envelope -----------------------------------------------------------------------------

std::vector<std::uint8_t> EncryptedData::to_bytes() const {
  // Because `ciphertext` already ends with the tag, the result has the same layout as an envelope
  // from seal_envelope, and open_envelope can read it.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kNonceBytes + ciphertext.size());
  bytes.insert(bytes.end(), nonce.begin(), nonce.end());
  bytes.insert(bytes.end(), ciphertext.begin(), ciphertext.end());
  return bytes;
}

[[nodiscard]] std::expected<EncryptedData, CryptoError> EncryptedData::from_bytes(
    std::span<const std::uint8_t> bytes) {
  // Only the nonce's length is checked here. A remainder too short to hold a tag is accepted and
  // then refused by decrypt, through open_body.
  if (bytes.size() < kNonceBytes) return std::unexpected(CryptoError::decryption());
  EncryptedData data;
  data.nonce = nonce_of(bytes);
  data.ciphertext.assign(bytes.begin() + kNonceBytes, bytes.end());
  return data;
}

[[nodiscard]] std::expected<EncryptedData, CryptoError> encrypt(
    const DerivedKey& key, std::span<const std::uint8_t> plaintext) {
  EncryptedData data;
  if (!draw_nonce(data.nonce)) {
    return std::unexpected(CryptoError::encryption(openssl_detail("no random nonce")));
  }
  // Room for the tag is reserved too, so that appending it in seal_into does not reallocate.
  data.ciphertext.reserve(plaintext.size() + kTagBytes);
  if (auto sealed = seal_into(key, data.nonce, plaintext, data.ciphertext); !sealed) {
    return std::unexpected(std::move(sealed.error()));
  }
  return data;
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> decrypt(
    const DerivedKey& key, const EncryptedData& data) {
  return open_body(key, data.nonce, data.ciphertext);
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> seal_envelope(
    const DerivedKey& key, std::span<const std::uint8_t> plaintext) {
  Nonce nonce;
  if (!draw_nonce(nonce)) {
    return std::unexpected(CryptoError::encryption(openssl_detail("no random nonce")));
  }
  return seal_with(key, plaintext, nonce);
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> open_envelope(
    const DerivedKey& key, std::span<const std::uint8_t> envelope) {
  // Both nonce_of and subspan need the nonce's bytes to be there, so the length check must come
  // before them.
  if (envelope.size() < kEnvelopeOverhead) return std::unexpected(CryptoError::decryption());
  return open_body(key, nonce_of(envelope), envelope.subspan(kNonceBytes));
}

[[nodiscard]] std::expected<void, CryptoError> open_envelope_in_place(
    const DerivedKey& key, std::vector<std::uint8_t>& buffer, Sha256* plaintext_digest) {
  // Failures reported from this function leave the caller without the envelope as well, since
  // ciphertext and plaintext share the one buffer. Keep another copy if a second attempt with a
  // different key may be needed.
  if (buffer.size() < kEnvelopeOverhead) {
    wipe(buffer);
    return std::unexpected(CryptoError::decryption());
  }
  const std::size_t n = buffer.size() - kEnvelopeOverhead;
  Tag tag;
  // Tag and nonce are taken out before the loop starts, because the first move writes over the
  // nonce at the front of the buffer.
  std::copy_n(buffer.data() + kNonceBytes + n, kTagBytes, tag.begin());
  auto ctx = start_decryption(key, nonce_of(buffer), tag);
  if (!ctx) {
    wipe(buffer);
    return std::unexpected(std::move(ctx.error()));
  }
  // EVP allows exactly in == out, not a shifted overlap: each piece is opened where it lies
  // and then moved 12 bytes down while it is still in cache.
  std::uint8_t* const base = buffer.data();
  const std::size_t stage = capped(kStageBytes);
  // With n = 100000 and no cap, the first piece is 65536 bytes, opened at offset 12 and moved to
  // 0; the second is 34464 bytes, opened at 65548 and moved to 65536. With n = 0 the loop is
  // skipped and only the tag is checked.
  for (std::size_t done = 0; done < n;) {
    const std::size_t len = std::min(stage, n - done);
    std::uint8_t* const piece = base + kNonceBytes + done;
    if (!cipher_update(ctx->get(), false, piece, piece, len)) {
      wipe(buffer);
      ERR_clear_error();
      return std::unexpected(CryptoError::decryption());
    }
    // Source and target overlap for pieces longer than 12 bytes, which memcpy does not allow. The
    // target ends 12 bytes before the next piece begins, so ciphertext still to be opened is not
    // overwritten.
    std::memmove(base + done, piece, len);
    // The digest takes in plaintext before the tag has been checked, which saves a second pass
    // over the data. If this function returns an error, the digest's state covers unproven bytes
    // and must be discarded.
    if (plaintext_digest != nullptr) plaintext_digest->update(std::span(base + done, len));
    done += len;
  }
  if (!tag_matches(ctx->get())) {
    wipe(buffer);
    return std::unexpected(CryptoError::decryption());
  }
  // Shrinking does not reallocate, so the plaintext stays in the memory the envelope came in.
  buffer.resize(n);
  return {};
}

// ---- SealStream ---------------------------------------------------------------------------

[[nodiscard]] std::expected<SealStream, CryptoError> SealStream::begin(const DerivedKey& key) {
  SealStream stream;
  // The nonce is kept in the stream because the same value is needed to open the data later.
  if (!draw_nonce(stream.nonce_)) {
    return std::unexpected(CryptoError::encryption(openssl_detail("no random nonce")));
  }
  auto ctx = start_encryption(key, stream.nonce_);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  // Ownership passes to the stream only once the context is fully keyed; until then the smart
  // pointer frees it on an early return.
  stream.ctx_ = ctx->release();
  return stream;
}

// The source is left with a null context, so its destructor frees nothing and its update and
// finish return errors.
SealStream::SealStream(SealStream&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), nonce_(other.nonce_) {}

SealStream& SealStream::operator=(SealStream&& other) noexcept {
  if (this != &other) {
    // The old context goes first or it would leak. Freeing null does nothing, so a finished or
    // moved-from stream can be assigned to as well.
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
    nonce_ = other.nonce_;
  }
  return *this;
}

SealStream::~SealStream() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

[[nodiscard]] std::expected<void, CryptoError> SealStream::update(std::span<const std::uint8_t> in,
                                                                  std::uint8_t* out) {
  if (ctx_ == nullptr) {
    return std::unexpected(CryptoError::encryption("the seal stream is already finished"));
  }
  // Empty input succeeds before `out` is looked at, so a null output is fine when there is nothing
  // to write.
  if (in.empty()) return {};
  if (out == nullptr) return std::unexpected(CryptoError::encryption("no output buffer"));
  if (!cipher_update(static_cast<EVP_CIPHER_CTX*>(ctx_), true, in.data(), out, in.size())) {
    return std::unexpected(CryptoError::encryption(openssl_detail("AES-256-GCM sealing failed")));
  }
  return {};
}

[[nodiscard]] std::expected<std::array<std::uint8_t, kTagBytes>, CryptoError> SealStream::finish() {
  if (ctx_ == nullptr) {
    return std::unexpected(CryptoError::encryption("the seal stream is already finished"));
  }
  // Taking the context out of the member makes finish a one-time step: it is freed here whether or
  // not the tag could be read, and a later update or finish finds null.
  CipherCtx ctx(static_cast<EVP_CIPHER_CTX*>(std::exchange(ctx_, nullptr)));
  return finish_encryption(ctx.get());
}

// ---- OpenStream ---------------------------------------------------------------------------

[[nodiscard]] std::expected<OpenStream, CryptoError> OpenStream::begin(
    const DerivedKey& key, std::span<const std::uint8_t, kNonceBytes> nonce) {
  // start_decryption is not used here because it wants the tag up front, while in a stream the tag
  // arrives last and is handed to finish.
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm(), key.bytes().data(), nonce.data(),
                                  nullptr) != 1) {
    ERR_clear_error();
    return std::unexpected(CryptoError::decryption());
  }
  OpenStream stream;
  stream.ctx_ = ctx.release();
  return stream;
}

OpenStream::OpenStream(OpenStream&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

OpenStream& OpenStream::operator=(OpenStream&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

OpenStream::~OpenStream() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

[[nodiscard]] std::expected<void, CryptoError> OpenStream::update(std::span<const std::uint8_t> in,
                                                                  std::uint8_t* out) {
  if (ctx_ == nullptr || (out == nullptr && !in.empty())) {
    return std::unexpected(CryptoError::decryption());
  }
  // Writes plaintext that nothing has vouched for yet: the tag is compared only in finish. The
  // caller must treat all output as provisional until finish succeeds, and discard it otherwise.
  if (!in.empty() &&
      !cipher_update(static_cast<EVP_CIPHER_CTX*>(ctx_), false, in.data(), out, in.size())) {
    ERR_clear_error();
    return std::unexpected(CryptoError::decryption());
  }
  return {};
}

[[nodiscard]] std::expected<void, CryptoError> OpenStream::finish(
    std::span<const std::uint8_t, kTagBytes> tag) {
  if (ctx_ == nullptr) return std::unexpected(CryptoError::decryption());
  // The context is used up even when the tag does not match, so a second try with another tag
  // fails at the check above.
  CipherCtx ctx(static_cast<EVP_CIPHER_CTX*>(std::exchange(ctx_, nullptr)));
  Tag expected;
  std::copy(tag.begin(), tag.end(), expected.begin());
  // GCM accepts the expected tag at any point before the final step, which tag_matches performs.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          expected.data()) != 1 ||
      !tag_matches(ctx.get())) {
    ERR_clear_error();
    return std::unexpected(CryptoError::decryption());
  }
  return {};
}

// ---- PieceFingerprints ----------------------------------------------------------------------

[[nodiscard]] std::expected<PieceFingerprints, CryptoError> PieceFingerprints::create() {
  // The key is random and belongs to this object alone, so fingerprints can be compared only with
  // others from the same object, not across objects or runs.
  std::array<std::uint8_t, kKeyBytes> key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected(CryptoError::encryption(openssl_detail("no random key")));
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Only the key is set now; `of` supplies a nonce for each piece.
  const bool keyed =
      ctx && EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm(), key.data(), nullptr, nullptr) == 1;
  // Runs before the result is tested, so the local copy of the key is cleared on failure too.
  OPENSSL_cleanse(key.data(), key.size());
  if (!keyed) return std::unexpected(CryptoError::encryption(openssl_detail("GMAC set-up failed")));
  PieceFingerprints fingerprints;
  fingerprints.ctx_ = ctx.release();
  return fingerprints;
}

PieceFingerprints::PieceFingerprints(PieceFingerprints&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)) {}

PieceFingerprints& PieceFingerprints::operator=(PieceFingerprints&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

// EVP_CIPHER_CTX_free clears the context, the key schedule with it.
PieceFingerprints::~PieceFingerprints() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

[[nodiscard]] std::expected<PieceFingerprints::Fingerprint, CryptoError> PieceFingerprints::of(
    std::uint64_t index, std::span<const std::uint8_t> piece) {
  // Each call restarts the one shared context, so calls on the same object must not overlap
  // between threads.
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  if (ctx == nullptr) return std::unexpected(CryptoError::encryption("no fingerprint key"));
  Nonce nonce{};
  // The index goes in little-endian and the remaining nonce bytes stay zero: index 258 gives 2, 1,
  // 0 and so on. Equal pieces at different indexes therefore get different nonces.
  for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(index >> (8 * i));
  // Null cipher and key keep the key schedule from create, so only the nonce changes and the state
  // of the previous piece is dropped.
  bool ok = EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1;
  for (std::size_t done = 0; ok && done < piece.size();) {
    const int len = static_cast<int>(std::min(piece.size() - done, kMaxUpdateBytes));
    int written = 0;
    // A null output makes the input additional authenticated data: it is covered by the tag but
    // not encrypted, which turns GCM into a plain MAC.
    ok = EVP_EncryptUpdate(ctx, nullptr, &written, piece.data() + done, len) == 1;
    done += static_cast<std::size_t>(len);
  }
  int written = 0;
  std::uint8_t none[16];
  Fingerprint tag;
  // Starting with `ok` carries an earlier failure through and skips the remaining OpenSSL calls.
  ok =
      ok && EVP_EncryptFinal_ex(ctx, none, &written) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
  if (!ok) return std::unexpected(CryptoError::encryption(openssl_detail("GMAC failed")));
  return tag;
}

// ---- SHA-256 and random bytes ---------------------------------------------------------------

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    // A constructor that throws never gets its destructor run, so the context has to be freed by
    // hand here.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw std::runtime_error(openssl_detail("SHA-256 is not available"));
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error(openssl_detail("SHA-256 failed"));
  }
}

std::string Sha256::finish_hex() {
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Starting a new digest straight away leaves the object ready for another message, with nothing
  // carried over from this one.
  if (EVP_DigestFinal_ex(ctx, digest, &len) != 1 ||
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error(openssl_detail("SHA-256 failed"));
  }
  return to_hex(digest, len);
}

void random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length, so a large request is filled in pieces. An empty span returns
  // at once without touching the random source.
  for (std::size_t done = 0; done < out.size();) {
    const int len = static_cast<int>(std::min(out.size() - done, kMaxUpdateBytes));
    if (RAND_bytes(out.data() + done, len) != 1) {
      // Handing back anything but random bytes would quietly weaken salts and nonces.
      throw std::runtime_error(openssl_detail("the random source failed"));
    }
    done += static_cast<std::size_t>(len);
  }
}

// ---- Test hooks ---------------------------------------------------------------------------

namespace testing {

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> seal_with_nonce(
    const DerivedKey& key, std::span<const std::uint8_t> plaintext,
    const std::array<std::uint8_t, kNonceBytes>& nonce) {
  // With the nonce fixed by the caller, the same key and plaintext give the same envelope byte for
  // byte.
  return seal_with(key, plaintext, nonce);
}

// Applies to calls that begin afterwards, and zero lifts the cap. Fingerprints and random_bytes
// use kMaxUpdateBytes directly and are not affected.
void set_piece_limit(std::size_t bytes) { g_piece_limit.store(bytes, std::memory_order_relaxed); }

}  // namespace testing
}  // namespace crypto
