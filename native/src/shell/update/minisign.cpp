/*
 * Parses minisign key and signature files and verifies signatures with libsodium. Checking takes
 * two steps: check_envelope covers the key id, the global signature and the trusted comment, and
 * needs no file data; verify_prehashed or verify_legacy then covers the file's content. For the
 * prehashed form, PrehashDigest takes the content in pieces and yields the digest to verify. The
 * parsers fix the layout and lengths, so the checks work on arrays of known size.
 */
#include "shell/update/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/base64.hpp"

namespace shell::update {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Minisign bounds its comment lines; a longer line is not one of its files.
constexpr std::size_t kMaxLine = 8192;

// sodium_init returns 1 when the library is already initialised, so only a negative result is a
// failure and repeated calls are fine.
bool ensure_sodium() { return sodium_init() >= 0; }

// Lines split at "\n", a "\r" before it dropped; one final line end is allowed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Stops after nine lines, which is enough for the callers to see that there are too many. A
  // final line end leaves no text and adds no line, but a second one adds an empty line that
  // counts.
  while (!text.empty() && lines.size() <= 8) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The exact size check is what lets callers index and copy at fixed offsets without checking
// bounds again. `what` names the field in the message.
std::expected<std::vector<std::uint8_t>, std::string> decode_line(std::string_view line,
                                                                  std::size_t size,
                                                                  const char* what) {
  auto bytes = support::base64_decode(line);
  if (!bytes) return std::unexpected(std::string(what) + " is not Base64");
  if (bytes->size() != size) return std::unexpected(std::string(what) + " has the wrong length");
  return bytes;
}

std::string malformed(std::string_view why) {
  return "The update's signature is malformed: " + std::string(why);
}

}  // namespace

std::expected<MinisignKey, std::string> parse_public_key(std::string_view file_text) {
  auto lines = split_lines(file_text);
  std::size_t at = 0;
  if (!lines.empty() && lines[0].starts_with(kUntrustedPrefix)) at = 1;
  // Exactly one line must remain after the optional comment. With the comment, `at` is 1 and the
  // file needs two lines; without it, one.
  if (lines.size() <= at || lines.size() > at + 1) return std::unexpected(std::string(kBadKey));
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the public key. A decoding
  // failure is tested first, so the bytes are not read when there are none.
  auto bytes = decode_line(lines[at], 42, "the key");
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string(kBadKey));
  }
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 4) return std::unexpected(malformed("it does not have four lines"));
  for (auto line : lines) {
    if (line.size() > kMaxLine) return std::unexpected(malformed("a line is too long"));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(malformed("the untrusted comment is missing"));
  }
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which gives
  // the copy offsets 2 and 10 below.
  auto sig = decode_line(lines[1], 74, "the signature");
  if (!sig) return std::unexpected(malformed(sig.error()));
  MinisignSignature out;
  const char a = static_cast<char>((*sig)[0]), b = static_cast<char>((*sig)[1]);
  // The case of the second letter alone decides the form, and with it which of the two verify
  // functions will accept the signature.
  if (a == 'E' && b == 'D') {
    out.form = SignatureForm::Prehashed;
  } else if (a == 'E' && b == 'd') {
    out.form = SignatureForm::Legacy;
  } else {
    return std::unexpected(malformed("unknown signature algorithm"));
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(malformed("the trusted comment is missing"));
  }
  // The text is kept exactly as written, spaces included, because the global signature is computed
  // over these bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_line(lines[3], 64, "the global signature");
  if (!global) return std::unexpected(malformed(global.error()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::expected<void, std::string> check_envelope(const MinisignKey& key,
                                                const MinisignSignature& signature,
                                                std::string_view expected_comment) {
  if (!ensure_sodium()) return std::unexpected("libsodium cannot be initialised");
  // Comparing ids first gives a wrong key its own message. The id only selects the key; the proof
  // is the signature check that follows.
  if (key.key_id != signature.key_id) return std::unexpected(std::string(kOtherKey));
  // The global signature covers the file signature and the trusted comment, so a comment
  // cannot be moved to another file's signature.
  std::vector<std::uint8_t> message(signature.signature.begin(), signature.signature.end());
  // The signed message is the 64 raw signature bytes followed directly by the comment text,
  // without its prefix or line end.
  message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), message.data(), message.size(),
                                  key.public_key.data()) != 0) {
    return std::unexpected(std::string(kBadGlobalSignature));
  }
  // Compared only after the global signature has verified, so a mismatch here means a validly
  // signed comment for something else, not an altered one.
  if (signature.trusted_comment != expected_comment) {
    return std::unexpected(std::string(kOtherRelease));
  }
  return {};
}

PrehashDigest::PrehashDigest() {
  ensure_sodium();
  // No key and a 64-byte output give plain BLAKE2b-512. The length must match the one passed in
  // finish().
  crypto_generichash_init(&state_, nullptr, 0, 64);
}

void PrehashDigest::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

void PrehashDigest::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Ends the computation. Nothing resets the state, so one object serves one file.
std::array<std::uint8_t, 64> PrehashDigest::finish() {
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

namespace {

// Shared by both forms: `data` is the digest for the prehashed one and the whole file for the
// legacy one. The key id is checked again, so this does not depend on an earlier check_envelope.
std::expected<void, std::string> verify_message(const MinisignKey& key,
                                                const MinisignSignature& signature,
                                                const std::uint8_t* data, std::size_t size) {
  if (!ensure_sodium()) return std::unexpected("libsodium cannot be initialised");
  if (key.key_id != signature.key_id) return std::unexpected(std::string(kOtherKey));
  if (crypto_sign_verify_detached(signature.signature.data(), data, size, key.public_key.data()) !=
      0) {
    return std::unexpected(std::string(kBadFileSignature));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> verify_prehashed(const MinisignKey& key,
                                                  const MinisignSignature& signature,
                                                  const std::array<std::uint8_t, 64>& digest) {
  // The form comes from the signature's own algorithm bytes. Without this test, a legacy signature
  // made over 64 bytes of content could pass as one over a digest.
  if (signature.form != SignatureForm::Prehashed) {
    return std::unexpected(std::string(kBadFileSignature));
  }
  return verify_message(key, signature, digest.data(), digest.size());
}

std::expected<void, std::string> verify_legacy(const MinisignKey& key,
                                               const MinisignSignature& signature,
                                               std::span<const std::uint8_t> file) {
  if (signature.form != SignatureForm::Legacy) {
    return std::unexpected(std::string(kBadFileSignature));
  }
  return verify_message(key, signature, file.data(), file.size());
}

}  // namespace shell::update
