/*
 * Turns version text into a SemVer, prints one back and ranks two of them. parse_semver peels the
 * text from its end: build metadata after the first plus sign, then the pre-release part after the
 * first dash, then exactly three numbers. Small helpers check the single pieces, and a failure
 * comes back as text that quotes the input. compare_precedence relies on a form the parser
 * enforces, numeric identifiers without leading zeros.
 */
#include "shell/semver.hpp"

#include <cctype>
#include <charconv>

namespace shell {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// The digit check comes first, so from_chars is left to fail only on a value above
// 18446744073709551615.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, const char* what) {
  if (!is_digits(s)) return std::unexpected(std::string("invalid ") + what + " number");
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected(std::string("leading zero in the ") + what + " number");
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::unexpected(std::string(what) + " number out of range");
  }
  return value;
}

// Empty pieces are kept so that callers can refuse them: "1..2" gives "1", "" and "2", and an
// empty string gives one empty piece.
std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.emplace_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::string join_dots(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The plus sign must be cut first because build metadata may hold dashes: in "1.2.3+a-b",
  // looking for the dash first would split inside the metadata.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = split_dots(core.substr(plus + 1));
    for (const auto& id : v.build) {
      if (!is_identifier(id))
        return std::unexpected("invalid build metadata in \"" + std::string(text) + "\"");
    }
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = split_dots(core.substr(dash + 1));
    for (const auto& id : v.pre) {
      // A numeric identifier with a leading zero is refused: "01" fails, while "0" and "0a" pass.
      // Build identifiers have no such rule.
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
        return std::unexpected("invalid pre-release identifier in \"" + std::string(text) + "\"");
      }
    }
    core = core.substr(0, dash);
  }
  auto numbers = split_dots(core);
  if (numbers.size() != 3) {
    return std::unexpected("expected major.minor.patch in \"" + std::string(text) + "\"");
  }
  const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(numbers[i], names[i]);
    if (!n) return std::unexpected(n.error() + " in \"" + std::string(text) + "\"");
    *fields[i] = *n;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join_dots(pre);
  if (!build.empty()) out += "+" + join_dots(build);
  return out;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger one, and equal lengths compare as
      // text, so numbers beyond 64 bits still rank correctly: "9" is below "10" by length.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return cmp(a.pre.size(), b.pre.size());
}

}  // namespace shell
