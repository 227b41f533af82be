#pragma once
// The one way to overwrite memory that held a secret or plaintext before it is released or
// reused: OPENSSL_cleanse, which the compiler may not leave out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

// Overwrites `n` bytes at `p` (none when `n` is 0).
void wipe(void* p, std::size_t n) noexcept;
// Overwrites the container's whole storage (past its size too), then empties it (the storage
// is kept).
void wipe(std::string& s) noexcept;
void wipe(std::vector<std::uint8_t>& buffer) noexcept;

}  // namespace support
