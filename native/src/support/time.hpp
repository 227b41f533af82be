#pragma once
// UTC date and time with nanosecond resolution, and its RFC 3339 text forms.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace support {

struct UtcTime {
  std::int64_t seconds = 0;      // since the Unix epoch
  std::uint32_t nanos = 0;       // 0 .. 999'999'999

  static UtcTime now();          // the system clock at its full resolution
  auto operator<=>(const UtcTime&) const = default;

  // "YYYY-MM-DDTHH:MM:SS", a fraction of 0, 3, 6 or 9 digits (the fewest that are exact),
  // then "Z".
  std::string to_rfc3339_z() const;
  // The same digits ending in "+00:00".
  std::string to_rfc3339_offset() const;
  // The proleptic Gregorian year in UTC.
  std::int32_t year() const;
};

// Parses an RFC 3339 date-time with "Z" or a numeric offset and converts it to UTC. The
// error text says what is wrong with the input.
[[nodiscard]] std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// The current time as whole Unix seconds (for the ledger).
std::int64_t unix_seconds_now();

}  // namespace support
