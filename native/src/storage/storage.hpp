#pragma once
// Where everything lives under the data folder, and the vault's encrypted writes and reads.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "crypto/crypto.hpp"
#include "storage/file_io.hpp"
#include "support/uuid.hpp"

namespace models {
struct Vault;
}

namespace storage {

// Display texts: "IO error: {system text}", "Serialization error: {writer text}",
// "Crypto error: {crypto text}", "Data directory not found".
struct StorageError {
  enum class Kind { Io, Serialization, Crypto, DataDirNotFound };
  Kind kind;
  std::string detail;

  static StorageError io(const IoError& e);
  static StorageError serialization(std::string detail);
  static StorageError crypto(const crypto::CryptoError& e);
  static StorageError data_dir_not_found();
  std::string to_string() const;
};

class Storage {
 public:
  explicit Storage(std::filesystem::path data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }

  [[nodiscard]] std::expected<void, StorageError> ensure_data_dir() const;
  [[nodiscard]] std::expected<std::filesystem::path, StorageError> ensure_vault_dir() const;

  // Pure path helpers; they create nothing.
  std::filesystem::path header_path() const;             // data/header.json
  std::filesystem::path tos_marker_path() const;         // data/.tos_accepted
  std::filesystem::path vault_dir() const;               // data/vault
  std::filesystem::path vault_path_new() const;          // data/vault/vault.enc
  std::filesystem::path vault_path_legacy() const;       // data/vault.enc
  // data/vault/vault.enc.setup: the new vault of a set-up until its header is written.
  std::filesystem::path vault_path_setup() const;
  std::filesystem::path attachments_dir() const;         // data/vault/attachments
  std::filesystem::path attachments_dir_legacy() const;  // data/attachments
  std::filesystem::path attachment_path(const support::Uuid& id) const;
  std::filesystem::path attachment_path_legacy(const support::Uuid& id) const;
  // data/vault/attachments.in-flight: the ids of attachment files written or about to go
  // before the vault save that names or forgets them.
  std::filesystem::path attachments_in_flight_path() const;
  std::filesystem::path finance_dir() const;      // data/finance
  std::filesystem::path finance_db_path() const;  // data/finance/finance.db.enc

  // The inbox: the sibling of the data folder (inside it when the data folder has no parent).
  std::filesystem::path inbox_dir() const;

  // Writes data/vault/vault.enc: the vault's compact JSON sealed in an envelope.
  [[nodiscard]] std::expected<void, StorageError> save_vault(const models::Vault& vault,
                                                             const crypto::DerivedKey& key) const;
  // The same, written to `path` in the vault folder.
  [[nodiscard]] std::expected<void, StorageError> save_vault_as(
      const std::filesystem::path& path, const models::Vault& vault,
      const crypto::DerivedKey& key) const;
  // Reads the vault file at `path` the quick way: authenticated whole first, then decrypted
  // and parsed piece by piece straight into the records, so that neither the whole plaintext
  // nor a parse tree is held and the parser sees only bytes the tag vouched for. Errors: Io,
  // Crypto "Decryption failed" (the file, its tag, a change between the passes). Nothing when
  // the authentic text is not a vault or takes a form the direct reader leaves alone; reading
  // the file whole then names the problem or reads it.
  [[nodiscard]] std::expected<std::optional<models::Vault>, StorageError> read_vault_direct(
      const std::filesystem::path& path, const crypto::DerivedKey& key) const;
  // Writes data/vault/attachments/ID.enc, replacing an existing file of that name.
  [[nodiscard]] std::expected<void, StorageError> save_attachment(
      const support::Uuid& id, std::span<const std::uint8_t> bytes,
      const crypto::DerivedKey& key) const;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace storage
