#pragma once
// The release manifest the update feed serves (documented in the README's release section):
//
//   {"version": "1.18.0", "notes": "...", "pub_date": "2025-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of .minisig>"}}}
//
// `version` is required (Semantic Versioning 2.0.0); `notes` and `pub_date` are optional;
// the platform entry is required only when the version is newer than the running one. Keys
// this reader does not know are ignored; a key it reads given twice is refused.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/semver.hpp"

namespace shell::update {

inline constexpr std::string_view kPlatform = "linux-x86_64";

// A newer release for this platform.
struct UpdateOffer {
  std::string version;  // as the manifest writes it
  std::string notes;    // may be empty
  std::optional<std::string> pub_date;
  std::string url;               // https only
  std::string signature_base64;  // Base64 of the whole .minisig file
};

// The trusted comment every signature of a release must carry: binding the version to the
// signed file keeps a feed that holds no key from serving an older signed package under a
// newer number.
std::string expected_trusted_comment(std::string_view version);

// Reads the manifest and judges it against the running version: an offer only for a
// strictly newer version (precedence, pre-releases included), otherwise none.
std::expected<std::optional<UpdateOffer>, std::string> evaluate_manifest(std::string_view text,
                                                                         const SemVer& current);

}  // namespace shell::update
