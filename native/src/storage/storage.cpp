#include "storage/storage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "models/vault.hpp"
#include "storage/sealed_reader.hpp"
#include "storage/sealing_pipe.hpp"
#include "support/json.hpp"
#include "support/json_pull.hpp"

namespace storage {

namespace fs = std::filesystem;

namespace {

// Large inputs are sealed and written piece by piece, so a save needs one piece of extra
// memory rather than a second copy of the whole input.
constexpr std::size_t kSealChunk = std::size_t{4} << 20;
// The vault's JSON goes to the cipher in pieces small enough to stay in the processor's cache
// between being written and being sealed.
constexpr std::size_t kJsonPiece = std::size_t{256} << 10;

// A folder is created only when its metadata cannot be read (links followed); anything that
// is there, even a regular file, is left alone and the write inside it reports the problem.
[[nodiscard]] std::expected<void, StorageError> ensure_folder(const fs::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (auto made = create_dirs(dir); !made) return std::unexpected(StorageError::io(made.error()));
  return {};
}

// Starts the atomic write of an envelope: the file with the nonce of `stream` in it.
[[nodiscard]] std::expected<AtomicFile, StorageError> start_envelope(
    const fs::path& target, const crypto::SealStream& stream) {
  auto file = AtomicFile::create(target);
  if (!file) return std::unexpected(StorageError::io(file.error()));
  if (auto w = file->write(stream.nonce()); !w) return std::unexpected(StorageError::io(w.error()));
  return std::move(*file);
}

// Ends it: the tag, then the rename over the target.
[[nodiscard]] std::expected<void, StorageError> finish_envelope(AtomicFile& file,
                                                                crypto::SealStream& stream) {
  auto tag = stream.finish();
  if (!tag) return std::unexpected(StorageError::crypto(tag.error()));
  if (auto w = file.write(*tag); !w) return std::unexpected(StorageError::io(w.error()));
  if (auto c = file.commit(); !c) return std::unexpected(StorageError::io(c.error()));
  return {};
}

// Writes the envelope (nonce, ciphertext, tag) of `plain` to `target` atomically, through one
// chunk-sized buffer.
[[nodiscard]] std::expected<void, StorageError> seal_to_file(const fs::path& target,
                                                             const crypto::DerivedKey& key,
                                                             std::span<const std::uint8_t> plain) {
  auto stream = crypto::SealStream::begin(key);
  if (!stream) return std::unexpected(StorageError::crypto(stream.error()));
  auto file = start_envelope(target, *stream);
  if (!file) return std::unexpected(file.error());

  std::unique_ptr<std::uint8_t[]> buffer;
  if (!plain.empty()) {
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(plain.size(), kSealChunk));
  }
  for (std::size_t offset = 0; offset < plain.size(); offset += kSealChunk) {
    const std::size_t n = std::min(kSealChunk, plain.size() - offset);
    if (auto u = stream->update(plain.subspan(offset, n), buffer.get()); !u) {
      return std::unexpected(StorageError::crypto(u.error()));
    }
    if (auto w = file->write({buffer.get(), n}); !w) {
      return std::unexpected(StorageError::io(w.error()));
    }
  }
  return finish_envelope(*file, *stream);
}

// Hands each piece of JSON to the sealing pipe, which seals it where it lies and appends it to
// the file while the writer goes on with the next.
class SealingSink final : public support::JsonSink {
 public:
  SealingSink(crypto::SealStream& stream, AtomicFile& file) : pipe_(stream, file) {}

  // The writer's last piece comes next.
  void last_piece_next() { last_ = true; }

  bool consume(std::string& piece) override {
    return last_ ? pipe_.hand_over_last(piece) : pipe_.hand_over(piece);  // else the writer wipes it
  }

  // Every piece sealed and written, or the first failure.
  [[nodiscard]] std::optional<StorageError> finish() {
    const auto& failed = pipe_.finish();
    if (!failed) return std::nullopt;
    if (const auto* crypto = std::get_if<crypto::CryptoError>(&*failed)) return StorageError::crypto(*crypto);
    return StorageError::io(std::get<IoError>(*failed));
  }

 private:
  SealingPipe pipe_;
  bool last_ = false;
};

// The second pass of a sealed file as the JSON reader's source; the first error is kept.
class SealedSource final : public support::JsonSource {
 public:
  explicit SealedSource(SealedReader& reader) : reader_(reader) {}

  std::optional<std::size_t> read(std::span<char> out) override {
    auto n = reader_.read({reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
    if (!n) {
      error_ = n.error();
      return std::nullopt;
    }
    return *n;
  }

  const std::optional<StorageError>& error() const { return error_; }

 private:
  SealedReader& reader_;
  std::optional<StorageError> error_;
};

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
fs::path Storage::vault_path_setup() const { return vault_dir() / "vault.enc.setup"; }
fs::path Storage::vault_path_legacy() const { return data_dir_ / "vault.enc"; }
fs::path Storage::attachments_dir() const { return vault_dir() / "attachments"; }
fs::path Storage::attachments_dir_legacy() const { return data_dir_ / "attachments"; }

fs::path Storage::attachment_path(const support::Uuid& id) const {
  return attachments_dir() / (id.to_string() + ".enc");
}

fs::path Storage::attachment_path_legacy(const support::Uuid& id) const {
  return attachments_dir_legacy() / (id.to_string() + ".enc");
}

fs::path Storage::attachments_in_flight_path() const {
  return vault_dir() / "attachments.in-flight";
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

[[nodiscard]] std::expected<void, StorageError> Storage::ensure_data_dir() const {
  struct stat st;
  if (::stat(data_dir_.c_str(), &st) == 0) return {};
  if (auto made = create_store_root(data_dir_); !made) {
    return std::unexpected(StorageError::io(made.error()));
  }
  return {};
}

[[nodiscard]] std::expected<fs::path, StorageError> Storage::ensure_vault_dir() const {
  fs::path dir = vault_dir();
  if (auto ok = ensure_folder(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

[[nodiscard]] std::expected<void, StorageError> Storage::save_vault(
    const models::Vault& vault, const crypto::DerivedKey& key) const {
  return save_vault_as(vault_path_new(), vault, key);
}

[[nodiscard]] std::expected<void, StorageError> Storage::save_vault_as(
    const fs::path& path, const models::Vault& vault, const crypto::DerivedKey& key) const {
  auto dir = ensure_vault_dir();
  if (!dir) return std::unexpected(dir.error());
  // The JSON is sealed and written a piece at a time as it is produced, so a save holds
  // neither the whole text nor a second copy of it. A text that cannot be written stops the
  // save before the rename, leaving the previous file as it was.
  auto stream = crypto::SealStream::begin(key);
  if (!stream) return std::unexpected(StorageError::crypto(stream.error()));
  auto file = start_envelope(path, *stream);
  if (!file) return std::unexpected(file.error());
  SealingSink sink(*stream, *file);
  {
    support::JsonWriter writer(sink, kJsonPiece);
    models::write_json(writer, vault);
    sink.last_piece_next();
    writer.flush();
    if (auto failed = sink.finish()) return std::unexpected(*failed);
    if (writer.failed()) return std::unexpected(StorageError::serialization(writer.error()));
  }
  return finish_envelope(*file, *stream);
}

[[nodiscard]] std::expected<std::optional<models::Vault>, StorageError> Storage::read_vault_direct(
    const fs::path& path, const crypto::DerivedKey& key) const {
  auto reader = SealedReader::authenticate(path, key);
  if (!reader) return std::unexpected(reader.error());
  SealedSource source(*reader);
  auto vault = models::vault_from_pieces(source);
  if (source.error()) return std::unexpected(*source.error());
  return vault;
}

[[nodiscard]] std::expected<void, StorageError> Storage::save_attachment(
    const support::Uuid& id, std::span<const std::uint8_t> bytes,
    const crypto::DerivedKey& key) const {
  if (auto ok = ensure_folder(attachments_dir()); !ok) return ok;
  return seal_to_file(attachment_path(id), key, bytes);
}

}  // namespace storage
