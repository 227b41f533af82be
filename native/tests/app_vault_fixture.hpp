#pragma once
// Helpers for the vault command tests: an unlocked state without the cost of a key
// derivation, file makers, and the known test vectors (PIN 12345, salt 00..0f).
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.hpp"
#include "models/vault.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace vault_testing {

using Json = nlohmann::ordered_json;

// The Argon2id key of PIN "12345" with the salt 00 01 .. 0f.
inline constexpr std::array<std::uint8_t, 32> kKey12345 = {
    0x87, 0x02, 0x8d, 0x90, 0xbd, 0xc5, 0x0e, 0xc4, 0xcb, 0xb5, 0x9d, 0x1a, 0xd1, 0xac, 0x63, 0x7d,
    0x2e, 0x26, 0xd8, 0x19, 0x2c, 0x2f, 0xae, 0xb4, 0xdb, 0x98, 0x94, 0x44, 0x19, 0x08, 0x8a, 0x2c};

// header.json for PIN 12345 and that salt.
inline constexpr std::string_view kHeader12345 =
    "{\n"
    "  \"version\": 1,\n"
    "  \"salt\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
    "  \"pin_verifier\": \"OEdvYPvVdblHb2D71XW5OG9g+9V1uThHYPvVdbk4R28=\"\n"
    "}";

// The empty vault sealed under that key with the nonce 00 .. 0b.
inline constexpr std::string_view kEmptyVaultEnvelope =
    "AAECAwQFBgcICQoLHBFkkpxo8DOcNmlL8qQuLH+WFTElC74LOMGNVVtNq5UaKFVVKEoNQuoJwCRgY23CoPfKSL4LPO/"
    "DFgDP+qxmrY7YuOqF5In0Rg==";

// A vault with one note (keys out of order, an unknown key, offset times) under that key.
inline constexpr std::string_view kOneNoteEnvelope =
    "AAECAwQFBgcICQoLHBFzmItp9DiVMThTs4JfIjmKEzA8B74YOMGNdQIOt4VXTQMEKRUCTeljx2dlOGLF6eHGBapTOKOI"
    "dirG/weS+cGGvUs8p9MXm2x96UO+hPcf6ntPmLHPgA+MmpChyqMkNe2/"
    "w5DDMl3DU4EeGjbl7sfNoxPOrLU38r98mpDrEzx8V3/"
    "lqiCJPGJfXZA6tBcvZLVVb9UZsN+NnFmpCgMdj+82eKpMT+NnDDXTunlHuj8oLLvUXp7xBl8KBCIiSgfW5Ci/"
    "jjYFF1J4P8RJ6mNMvFU0MDawqntxUoss/wrOy+2puRYJyirhACBaOG8YEp5eIqZ7LH8wpA==";

// Files below a folder, created in this order, which is neither byte order nor its reverse (a
// file system may list in creation order, its reverse, or by a hash of the name)...
// clang-format off
inline const std::vector<std::string> kNamesAsCreated = {
    "0250.pdf", "doc2.txt", "m/2.txt", "\xC3\xA9t\xC3\xA9.txt", "0039.pdf", "a.md", "z.bin",
    "B.md", "0151.pdf", "m/10.txt", "doc10.txt", "~x.bin", "Doc3.txt"};
// ...and in byte order of the names within each folder, a sub-folder's files where it stands.
inline const std::vector<std::string> kNamesInByteOrder = {
    "0039.pdf", "0151.pdf", "0250.pdf", "B.md", "Doc3.txt", "a.md", "doc10.txt", "doc2.txt",
    "m/10.txt", "m/2.txt", "z.bin", "~x.bin", "\xC3\xA9t\xC3\xA9.txt"};
// clang-format on

inline std::vector<std::uint8_t> from_base64(std::string_view text) {
  auto bytes = support::base64_decode(text);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  testing_support::write_text(
      p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::string this_year() { return std::to_string(support::UtcTime::now().year()); }

class VaultFixture : public testing_support::CommandFixture {
 protected:
  // Unlocked with the key of PIN 12345 and an empty vault, saved to disk, with no derivation.
  void unlock() {
    std::filesystem::create_directories(data_dir());
    auto key = crypto::DerivedKey::from_bytes(kKey12345);
    ASSERT_TRUE(state_.storage().save_vault(models::Vault::new_vault(), key).has_value());
    state_.lock_key().value().emplace(std::move(key));
    state_.lock_vault().value() = models::Vault::new_vault();
  }

  Json ok_json(std::string_view name, std::string_view args = "{}") {
    std::string text = ok(name, args);
    return text.empty() ? Json() : Json::parse(text);
  }

  // A text argument as JSON (quotes and escapes).
  static std::string q(std::string_view text) { return Json(std::string(text)).dump(); }

  Json create_note(std::string_view title, std::string_view content = "body",
                   std::string_view tags = "[]") {
    return ok_json("create_text_note", "{\"title\":" + q(title) + ",\"content\":" + q(content) +
                                           ",\"tags\":" + std::string(tags) + "}");
  }

  void set_auto_tagging(bool on) {
    ok("update_settings",
       std::string("{\"settings\":{\"auto_tagging_enabled\":") + (on ? "true" : "false") + "}}");
  }

  // Imports one file through the single import and answers the new document.
  Json add_file(const std::filesystem::path& path, std::string_view title = "T",
                std::string_view tags = "[]") {
    return ok_json("add_file_attachment", "{\"title\":" + q(title) +
                                              ",\"filePath\":" + q(path.string()) +
                                              ",\"tags\":" + std::string(tags) + "}");
  }

  std::filesystem::path vault_file() const { return data_dir() / "vault" / "vault.enc"; }

  // The vault as it is on disk, read back with the test key.
  models::Vault vault_on_disk() {
    std::string sealed = testing_support::read_text(vault_file());
    auto key = crypto::DerivedKey::from_bytes(kKey12345);
    auto plain = crypto::open_envelope(
        key, std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
    EXPECT_TRUE(plain.has_value());
    if (!plain) return {};
    auto vault = models::vault_from_json(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    EXPECT_TRUE(vault.has_value());
    return vault.value_or(models::Vault{});
  }

  // Every attachment that the vault on disk names has its file, which opens under the key to
  // the bytes its checksum records.
  void expect_named_attachments_readable() {
    auto key = crypto::DerivedKey::from_bytes(kKey12345);
    for (const auto& doc : vault_on_disk().documents) {
      const auto* file = std::get_if<models::FileAttachment>(&doc.document_type);
      if (file == nullptr) continue;
      const auto path = attachment_file(doc.id.to_string());
      if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << doc.title << ": the vault on disk names a file that is gone";
        continue;
      }
      const std::string sealed = testing_support::read_text(path);
      auto plain = crypto::open_envelope(
          key, std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
      ASSERT_TRUE(plain.has_value()) << doc.title;
      EXPECT_EQ(crypto::sha256_hex(*plain), file->checksum.value_or("")) << doc.title;
    }
  }
  std::filesystem::path attachment_file(std::string_view id) const {
    return data_dir() / "vault" / "attachments" / (std::string(id) + ".enc");
  }
};

// Runs a block with the effective user "nobody" when the tests run as root, so that
// permission bits are honoured. The folder is handed to that user first.
class Unprivileged {
 public:
  explicit Unprivileged(const std::filesystem::path& tree) {
    if (::geteuid() != 0) return;
    for (auto& e : std::filesystem::recursive_directory_iterator(tree)) {
      (void)::lchown(e.path().c_str(), kNobody, kNobody);
    }
    (void)::chown(tree.c_str(), kNobody, kNobody);
    switched_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
  }
  ~Unprivileged() {
    if (switched_) {
      (void)::seteuid(0);
      (void)::setegid(0);
    }
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;
  // Whether permission bits now bind this process.
  bool effective() const { return ::geteuid() != 0; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool switched_ = false;
};

}  // namespace vault_testing
