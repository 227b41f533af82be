#include "support/base64.hpp"

#include <array>

namespace support {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Written in place: the text of an attachment can be a hundred megabytes.
  out.resize_and_overwrite((bytes.size() + 2) / 3 * 4, [&](char* begin, std::size_t) {
    char* p = begin;
    const std::uint8_t* in = bytes.data();
    const std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3) {
      const std::uint32_t n =
          (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
      p[0] = kAlphabet[(n >> 18) & 63];
      p[1] = kAlphabet[(n >> 12) & 63];
      p[2] = kAlphabet[(n >> 6) & 63];
      p[3] = kAlphabet[n & 63];
      p += 4;
    }
    const std::size_t rest = bytes.size() - whole;
    if (rest > 0) {
      std::uint32_t n = std::uint32_t{in[whole]} << 16;
      if (rest == 2) n |= std::uint32_t{in[whole + 1]} << 8;
      p[0] = kAlphabet[(n >> 18) & 63];
      p[1] = kAlphabet[(n >> 12) & 63];
      p[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
      p[3] = kPad;
      p += 4;
    }
    return static_cast<std::size_t>(p - begin);
  });
  return out;
}

// The checks run in a fixed order so that a given bad text always yields the same message:
// a stray last byte of a text whose length leaves one symbol over, then every symbol before
// the final group of four, then the final group (misplaced "=", bad symbols, too few symbols,
// padding that does not complete the group, stray bits in its last symbol).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(
    std::string_view text) {
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

  // A lone symbol over is usually a trailing line break: naming it helps more than the length.
  if (rem == 1) {
    const unsigned char last = at(len - 1);
    if (last != kPad && kDecode[last] == kInvalid)
      return std::unexpected(invalid_symbol(len - 1, last));
  }

  // The final group may carry padding, so it is left to the end even when complete.
  std::size_t body = len - rem;
  if (rem == 0) body = len >= 4 ? len - 4 : 0;

  std::vector<std::uint8_t> out;
  out.reserve(body / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = kDecode[at(i + k)];
      if (v == kInvalid) return std::unexpected(invalid_symbol(i + k, at(i + k)));
      n = (n << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  std::array<std::uint8_t, 4> symbols{};
  std::size_t count = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = body; i < len; ++i) {
    const unsigned char b = at(i);
    if (b == kPad) {
      // "=" may only stand in the third or fourth place of the group.
      if (i - body < 2) return std::unexpected(invalid_symbol(i, b));
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return std::unexpected(invalid_symbol(first_pad, kPad));
    const std::uint8_t v = kDecode[b];
    if (v == kInvalid) return std::unexpected(invalid_symbol(i, b));
    symbols[count++] = v;
    last_symbol = b;
  }
  if (len > 0 && count < 2) return std::unexpected("Invalid input length: " + std::to_string(len));
  if ((count + pads) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  const std::uint32_t n = (std::uint32_t{symbols[0]} << 18) | (std::uint32_t{symbols[1]} << 12) |
                          (std::uint32_t{symbols[2]} << 6) | symbols[3];
  const std::size_t tail_bytes = count * 6 / 8;
  // Bits below the last whole byte must be zero, or the text is not the canonical encoding.
  const std::uint32_t unused = tail_bytes == 0 ? 0 : (0xFFFFFFu >> (tail_bytes * 8));
  if ((n & unused) != 0) {
    return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                           std::to_string(body + count - 1) + ".");
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) {
    out.push_back(static_cast<std::uint8_t>(n >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace support
