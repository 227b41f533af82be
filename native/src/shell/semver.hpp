#pragma once
// Semantic versions (Semantic Versioning 2.0.0): strict parsing, printing and precedence.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers (no effect on precedence)

  std::string to_string() const;
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);
// Precedence: negative, zero or positive as a is lower, equal or higher than b.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace shell
