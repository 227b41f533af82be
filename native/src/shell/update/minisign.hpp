#pragma once
// Minisign public keys and signatures, checked with libsodium. A signature file has four
// lines: an untrusted comment, the signature (algorithm, key id, Ed25519 signature), the
// trusted comment, and the global signature over the signature and the trusted comment.
// The algorithm "ED" signs the BLAKE2b-512 digest of the file (minisign's default), "Ed" the
// file itself (the legacy form).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell::update {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

enum class SignatureForm { Prehashed, Legacy };

struct MinisignSignature {
  SignatureForm form = SignatureForm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: ", without the line end
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file: an optional "untrusted comment:" line, then the key line.
std::expected<MinisignKey, std::string> parse_public_key(std::string_view file_text);
// A signature file as minisign writes it; a truncated or altered layout is refused.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text);

// Everything that can be checked without the signed file: the key id, the global signature
// over the trusted comment, and that the comment reads exactly `expected_comment`.
std::expected<void, std::string> check_envelope(const MinisignKey& key,
                                                const MinisignSignature& signature,
                                                std::string_view expected_comment);

// The digest the prehashed form signs, fed piece by piece as the file arrives.
class PrehashDigest {
 public:
  PrehashDigest();
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  std::array<std::uint8_t, 64> finish();

 private:
  crypto_generichash_state state_;
};

// The signature over the file: the prehashed form takes the file's digest, the legacy form
// the whole file. Each refuses a signature of the other form.
std::expected<void, std::string> verify_prehashed(const MinisignKey& key,
                                                  const MinisignSignature& signature,
                                                  const std::array<std::uint8_t, 64>& digest);
std::expected<void, std::string> verify_legacy(const MinisignKey& key,
                                               const MinisignSignature& signature,
                                               std::span<const std::uint8_t> file);

inline constexpr std::string_view kBadKey = "The update's public key is malformed";
inline constexpr std::string_view kOtherKey =
    "The update is signed with a key this application does not trust";
inline constexpr std::string_view kBadFileSignature = "The update's signature does not verify";
inline constexpr std::string_view kBadGlobalSignature =
    "The update's trusted comment does not verify";
inline constexpr std::string_view kOtherRelease =
    "The update's signature was made for another release";

}  // namespace shell::update
