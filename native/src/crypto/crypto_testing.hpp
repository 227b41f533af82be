#pragma once
// Hooks for tests only. The product never calls these: a nonce chosen by the caller breaks
// AES-GCM the moment it repeats under one key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "crypto/crypto.hpp"

namespace crypto::testing {

// seal_envelope with a fixed nonce, so that known envelopes can be reproduced byte for byte.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> seal_with_nonce(
    const DerivedKey& key, std::span<const std::uint8_t> plaintext,
    const std::array<std::uint8_t, kNonceBytes>& nonce);

// Caps every piece the module hands to the cipher at `bytes` (0 restores the defaults), so that
// the piecewise paths built for inputs beyond the cipher's int lengths run on small inputs.
// Process-wide; set it only while no other thread seals or opens.
void set_piece_limit(std::size_t bytes);

}  // namespace crypto::testing
