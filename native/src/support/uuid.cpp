#include "support/uuid.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include "support/hex.hpp"
#include "support/utf8.hpp"

namespace support {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Where each of the five groups of the hyphenated form starts.
constexpr std::size_t kGroupStart[5] = {0, 9, 14, 19, 24};
constexpr std::size_t kGroupLength[5] = {8, 4, 4, 4, 12};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_urn(std::string_view s) {
  if (s.size() < kUrnPrefix.size()) return false;
  for (std::size_t i = 0; i < kUrnPrefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUrnPrefix[i]) return false;
  }
  return true;
}

// Reads 32 hexadecimal digits, skipping the hyphens at the given positions (none for the
// simple form).
bool read_hex(std::string_view s, bool hyphenated, Uuid& out) {
  std::size_t digit = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return false;
      continue;
    }
    const int v = hex_value(s[i]);
    if (v < 0 || digit >= 32) return false;
    if (digit % 2 == 0) {
      out.bytes[digit / 2] = static_cast<std::uint8_t>(v << 4);
    } else {
      out.bytes[digit / 2] |= static_cast<std::uint8_t>(v);
    }
    ++digit;
  }
  return digit == 32;
}

// Length in bytes of the UTF-8 character that starts at s[i] (1 for a stray byte).
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - i);
}

// Explains why `text` is not a UUID, naming the first problem in the order: a character that
// does not belong, the length of a simple form, the number of groups, the length of a group.
// Positions count from 1 and include any prefix.
std::string diagnose(std::string_view text) {
  if (!is_valid_utf8(text)) return "non-UTF8 input";
  std::string_view body = text;
  std::size_t offset = 0;
  bool simple = true;
  if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
    offset = 1;
    simple = false;
  } else if (starts_with_urn(body)) {
    body = body.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    simple = false;
  }

  std::size_t hyphens = 0;
  std::size_t hyphen_at[4] = {};
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '-') {
      if (hyphens < 4) hyphen_at[hyphens] = i;
      ++hyphens;
    } else if (hex_value(body[i]) < 0) {
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
             "[0-9a-fA-F-], found `" +
             std::string(body.substr(i, char_length(body, i))) + "` at " +
             std::to_string(i + offset + 1);
    }
  }
  if (hyphens == 0 && simple) {
    return "invalid length: expected length 32 for simple format, found " +
           std::to_string(text.size());
  }
  if (hyphens != 4) {
    return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  }
  const auto group_error = [](std::size_t group, std::size_t found) {
    return "invalid group length in group " + std::to_string(group) + ": expected " +
           std::to_string(kGroupLength[group]) + ", found " + std::to_string(found);
  };
  for (std::size_t g = 0; g < 4; ++g) {
    if (hyphen_at[g] != kGroupStart[g + 1] - 1) {
      return group_error(g, hyphen_at[g] - kGroupStart[g]);
    }
  }
  return group_error(4, body.size() - kGroupStart[4]);
}

}  // namespace

Uuid Uuid::new_v4() {
  Uuid id;
  // RAND_bytes draws from the kernel's random source, which on Linux does not fail once the
  // system has booted; a failure would mean a broken installation, and handing out a
  // predictable identifier instead would be worse than stopping.
  if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) std::abort();
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

[[nodiscard]] std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  Uuid id;
  bool ok = false;
  if (text.size() == 32) {
    ok = read_hex(text, false, id);
  } else if (text.size() == 36) {
    ok = read_hex(text, true, id);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    ok = read_hex(text.substr(1, 36), true, id);
  } else if (text.size() == 45 && starts_with_urn(text)) {
    ok = read_hex(text.substr(kUrnPrefix.size()), true, id);
  }
  if (!ok) return std::unexpected(diagnose(text));
  return id;
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace support
