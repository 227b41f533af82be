#pragma once
// Random (version 4) UUIDs: 128 bits, written as 36 lower-case characters with hyphens.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace support {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid new_v4();  // from the cryptographically secure random source
  // Accepts the hyphenated form, the 32-digit simple form, "{...}" and "urn:uuid:..." in any
  // letter case. The error text names the problem.
  [[nodiscard]] static std::expected<Uuid, std::string> parse(std::string_view text);

  std::string to_string() const;  // lower-case, hyphenated 8-4-4-4-12
  auto operator<=>(const Uuid&) const = default;
};

}  // namespace support
