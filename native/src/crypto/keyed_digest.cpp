/*
 * Computes a 16-byte authentication tag over a byte string without encrypting anything, under a
 * random key that stays inside an OpenSSL cipher context. The key is drawn once, when the object
 * is made; each digest keeps it and sets only a fresh nonce built from the piece number. Tags can
 * be compared only between digests of one object, since another object has another key. All
 * digests change the same context, so calls on one object must not overlap.
 */
#include "crypto/keyed_digest.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <utility>

namespace crypto {

namespace {

// EVP takes int lengths; pieces of the input go in well below INT_MAX.
constexpr std::size_t kMaxUpdateBytes = std::size_t{256} << 20;

EVP_CIPHER_CTX* ctx_of(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

// Empties OpenSSL's per-thread error queue, so that a later call does not find the entries of this
// failure.
CryptoError failed() {
  ERR_clear_error();
  return CryptoError::encryption("keyed digest failed");
}

}  // namespace

[[nodiscard]] std::expected<KeyedDigest, CryptoError> KeyedDigest::begin() {
  static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  const EVP_CIPHER* cipher = fetched != nullptr ? fetched : EVP_aes_256_gcm();
  KeyedDigest digest;
  digest.ctx_ = EVP_CIPHER_CTX_new();
  if (digest.ctx_ == nullptr) return std::unexpected(failed());
  std::array<std::uint8_t, kKeyBytes> key;
  const bool ok =
      RAND_bytes(key.data(), static_cast<int>(key.size())) == 1 &&
      EVP_EncryptInit_ex2(ctx_of(digest.ctx_), cipher, key.data(), nullptr, nullptr) == 1;
  // Runs before the result is looked at, so the stack copy is wiped on failure too.
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return std::unexpected(failed());
  return digest;
}

KeyedDigest::KeyedDigest(KeyedDigest&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

KeyedDigest& KeyedDigest::operator=(KeyedDigest&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(ctx_of(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

KeyedDigest::~KeyedDigest() { EVP_CIPHER_CTX_free(ctx_of(ctx_)); }

[[nodiscard]] std::expected<KeyedDigest::Value, CryptoError> KeyedDigest::of(
    std::uint64_t number, std::span<const std::uint8_t> bytes) {
  if (ctx_ == nullptr) return std::unexpected(failed());
  EVP_CIPHER_CTX* ctx = ctx_of(ctx_);
  // The piece number is the nonce: under one key, each number stands for one piece only.
  std::array<std::uint8_t, kNonceBytes> nonce{};
  // Big-endian in the last 8 bytes, the first 4 stay zero: number 258 gives nonce[10] = 1 and
  // nonce[11] = 2.
  for (int i = 0; i < 8; ++i) {
    nonce[kNonceBytes - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
  }
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) {
    return std::unexpected(failed());
  }
  int written = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(bytes.size() - at, kMaxUpdateBytes);
    // A null output makes GCM take the bytes as associated data: authenticated, with no ciphertext
    // produced.
    if (EVP_EncryptUpdate(ctx, nullptr, &written, bytes.data() + at, static_cast<int>(n)) != 1) {
      return std::unexpected(failed());
    }
    at += n;
  }
  std::uint8_t none[16];
  Value value{};
  if (EVP_EncryptFinal_ex(ctx, none, &written) != 1 || written != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(value.size()),
                          value.data()) != 1) {
    return std::unexpected(failed());
  }
  return value;
}

bool KeyedDigest::same(const Value& a, const Value& b) {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto
