#pragma once
// Keyed digests (GMAC, AES-256-GCM over associated data only) under a random key that is made
// with the object and never leaves it: for telling whether bytes read a second time are the
// bytes read the first time, against anybody who may change them in between. Nothing of it is
// ever stored or shown.
#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "crypto/crypto.hpp"

namespace crypto {

class KeyedDigest {
 public:
  using Value = std::array<std::uint8_t, kTagBytes>;

  // Errors: Encryption (no random key, the cipher refused).
  [[nodiscard]] static std::expected<KeyedDigest, CryptoError> begin();
  KeyedDigest(KeyedDigest&& other) noexcept;
  KeyedDigest& operator=(KeyedDigest&& other) noexcept;
  KeyedDigest(const KeyedDigest&) = delete;
  KeyedDigest& operator=(const KeyedDigest&) = delete;
  ~KeyedDigest();

  // The digest of `bytes` as piece number `number`: the same number and bytes always give the
  // same digest; other bytes give another one, but for a chance of about 2^-128.
  [[nodiscard]] std::expected<Value, CryptoError> of(std::uint64_t number,
                                                     std::span<const std::uint8_t> bytes);
  // Compares in constant time.
  static bool same(const Value& a, const Value& b);

 private:
  KeyedDigest() = default;
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX holding the key
};

}  // namespace crypto
