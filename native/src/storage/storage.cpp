#include "storage/storage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "models/vault.hpp"

namespace storage {

namespace fs = std::filesystem;

namespace {

// Large inputs are sealed and written piece by piece, so a save needs one piece of extra
// memory rather than a second copy of the whole input.
constexpr std::size_t kSealChunk = std::size_t{4} << 20;

// A folder is created only when its metadata cannot be read (links followed); anything that
// is there, even a regular file, is left alone and the write inside it reports the problem.
std::expected<void, StorageError> ensure_folder(const fs::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (auto made = create_dirs(dir); !made) return std::unexpected(StorageError::io(made.error()));
  return {};
}

// Writes the envelope (nonce, ciphertext, tag) of `plain` to `target` atomically. With
// `in_place` (the same memory as `plain`, owned by the caller) the plaintext is overwritten by
// its ciphertext; otherwise one chunk-sized buffer is used.
std::expected<void, StorageError> seal_to_file(const fs::path& target,
                                               const crypto::DerivedKey& key,
                                               std::span<const std::uint8_t> plain,
                                               std::uint8_t* in_place) {
  auto stream = crypto::SealStream::begin(key);
  if (!stream) return std::unexpected(StorageError::crypto(stream.error()));
  auto file = AtomicFile::create(target);
  if (!file) return std::unexpected(StorageError::io(file.error()));
  if (auto w = file->write(stream->nonce()); !w) {
    return std::unexpected(StorageError::io(w.error()));
  }

  std::unique_ptr<std::uint8_t[]> buffer;
  if (in_place == nullptr && !plain.empty()) {
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(plain.size(), kSealChunk));
  }
  for (std::size_t offset = 0; offset < plain.size(); offset += kSealChunk) {
    const std::size_t n = std::min(kSealChunk, plain.size() - offset);
    std::uint8_t* out = in_place != nullptr ? in_place + offset : buffer.get();
    if (auto u = stream->update(plain.subspan(offset, n), out); !u) {
      return std::unexpected(StorageError::crypto(u.error()));
    }
    if (auto w = file->write({out, n}); !w) return std::unexpected(StorageError::io(w.error()));
  }

  auto tag = stream->finish();
  if (!tag) return std::unexpected(StorageError::crypto(tag.error()));
  if (auto w = file->write(*tag); !w) return std::unexpected(StorageError::io(w.error()));
  if (auto c = file->commit(); !c) return std::unexpected(StorageError::io(c.error()));
  return {};
}

}  // namespace

StorageError StorageError::io(const IoError& e) { return StorageError{Kind::Io, e.message()}; }

StorageError StorageError::serialization(std::string detail) {
  return StorageError{Kind::Serialization, std::move(detail)};
}

StorageError StorageError::crypto(const crypto::CryptoError& e) {
  return StorageError{Kind::Crypto, e.to_string()};
}

StorageError StorageError::data_dir_not_found() { return StorageError{Kind::DataDirNotFound, {}}; }

std::string StorageError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + detail;
    case Kind::Serialization:
      return "Serialization error: " + detail;
    case Kind::Crypto:
      return "Crypto error: " + detail;
    case Kind::DataDirNotFound:
      return "Data directory not found";
  }
  return detail;
}

Storage::Storage(fs::path data_dir) : data_dir_(std::move(data_dir)) {}

fs::path Storage::header_path() const { return data_dir_ / "header.json"; }
fs::path Storage::tos_marker_path() const { return data_dir_ / ".tos_accepted"; }
fs::path Storage::vault_dir() const { return data_dir_ / "vault"; }
fs::path Storage::vault_path_new() const { return vault_dir() / "vault.enc"; }
fs::path Storage::vault_path_legacy() const { return data_dir_ / "vault.enc"; }
fs::path Storage::attachments_dir() const { return vault_dir() / "attachments"; }
fs::path Storage::attachments_dir_legacy() const { return data_dir_ / "attachments"; }

fs::path Storage::attachment_path(const support::Uuid& id) const {
  return attachments_dir() / (id.to_string() + ".enc");
}

fs::path Storage::attachment_path_legacy(const support::Uuid& id) const {
  return attachments_dir_legacy() / (id.to_string() + ".enc");
}

fs::path Storage::finance_dir() const { return data_dir_ / "finance"; }
fs::path Storage::finance_db_path() const { return finance_dir() / "finance.db.enc"; }

fs::path Storage::inbox_dir() const {
  std::string data = data_dir_.native();
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  fs::path dir(data);
  fs::path parent = dir.parent_path();
  if (!dir.has_relative_path() || parent == dir) return dir / "inbox";
  return parent / "inbox";
}

std::expected<void, StorageError> Storage::ensure_data_dir() const {
  struct stat st;
  if (::stat(data_dir_.c_str(), &st) == 0) return {};
  if (auto made = create_store_root(data_dir_); !made) {
    return std::unexpected(StorageError::io(made.error()));
  }
  return {};
}

std::expected<fs::path, StorageError> Storage::ensure_vault_dir() const {
  fs::path dir = vault_dir();
  if (auto ok = ensure_folder(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

std::expected<void, StorageError> Storage::save_vault(const models::Vault& vault,
                                                      const crypto::DerivedKey& key) const {
  auto dir = ensure_vault_dir();
  if (!dir) return std::unexpected(dir.error());
  auto json = models::to_json(vault);
  if (!json) return std::unexpected(StorageError::serialization(std::move(json.error())));

  // Sealed in place: the JSON text becomes the ciphertext, so no second copy of a large vault
  // is made. Whatever plaintext a failure leaves in the buffer is wiped.
  std::string& text = *json;
  auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
  auto result = seal_to_file(vault_path_new(), key, {bytes, text.size()}, bytes);
  if (!result) ::explicit_bzero(text.data(), text.size());
  return result;
}

std::expected<void, StorageError> Storage::save_attachment(const support::Uuid& id,
                                                           std::span<const std::uint8_t> bytes,
                                                           const crypto::DerivedKey& key) const {
  if (auto ok = ensure_folder(attachments_dir()); !ok) return ok;
  return seal_to_file(attachment_path(id), key, bytes, nullptr);
}

}  // namespace storage
