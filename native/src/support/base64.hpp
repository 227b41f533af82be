#pragma once
// Base64 with the standard alphabet and "=" padding. The decoder accepts canonical text only
// (padding present, no stray bits in the last symbol) and reports the first problem it meets.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Errors: "Invalid symbol {byte}, offset {index}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {index}.", "Invalid padding".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(
    std::string_view text);

}  // namespace support
