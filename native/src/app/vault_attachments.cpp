// Attachment contents, statistics and checksums: the commands that read rather than change.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "app/vault_common.hpp"
#include "app/vault_files.hpp"
#include "crypto/crypto.hpp"
#include "storage/file_io.hpp"
#include "storage/folder_walk.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/wipe.hpp"

namespace app {

namespace {

constexpr std::string_view kChecksumMismatch = "Attachment does not match its checksum";

// What the vault records for an id: whether a document has it, and the attachment's checksum.
struct Recorded {
  bool found = false;
  std::optional<std::string> checksum;
};

bool same_hex(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The decrypted bytes of the attachment file of a document. The file is tied to its document
// by the checksum the document records: another document's file, or the vault or ledger file
// put in its place, is refused while its bytes are decrypted and never handed out. A document
// without a checksum is served as its file decrypts; an id no document has is a missing file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> attachment_bytes(
    AppState& state, const std::string& id_text) {
  if (!state.is_unlocked()) return std::unexpected(std::string(kVaultLocked));
  auto id = parse_document_id(id_text);
  if (!id) return std::unexpected(std::move(id.error()));
  Recorded recorded;
  {
    auto vault = state.vault();
    if (!vault) return std::unexpected(std::move(vault.error()));
    if (const auto* doc = find_document(**vault, *id)) {
      recorded.found = true;
      if (const auto* file = std::get_if<models::FileAttachment>(&doc->document_type)) {
        recorded.checksum = file->checksum;
      }
    }
  }
  auto key = state.key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!recorded.found) {
    return std::unexpected(storage::StorageError::io(storage::IoError{ENOENT}).to_string());
  }
  const auto& storage = state.storage();
  const auto current = storage.attachment_path(*id);
  auto bytes =
      storage::read_file(path_exists(current) ? current : storage.attachment_path_legacy(*id));
  if (!bytes) return std::unexpected(storage::StorageError::io(bytes.error()).to_string());
  std::optional<crypto::Sha256> digest;
  if (recorded.checksum) digest.emplace();
  if (!crypto::open_envelope_in_place(**key, *bytes, digest ? &*digest : nullptr)) {
    return std::unexpected(
        storage::StorageError::crypto(crypto::CryptoError::decryption()).to_string());
  }
  if (digest && !same_hex(digest->finish_hex(), *recorded.checksum)) {
    support::wipe(*bytes);
    return std::unexpected(std::string(kChecksumMismatch));
  }
  return std::move(*bytes);
}

[[nodiscard]] CommandResult get_attachment_data(std::string id, AppState& state) {
  auto bytes = attachment_bytes(state, id);
  if (!bytes) return fail(std::move(bytes.error()));
  return Answer{Bytes{std::move(*bytes)}};
}

constexpr std::string_view kExportIntoStore =
    "Failed to write file: the destination is inside the data folder or the inbox, where it "
    "could replace a stored file; choose a place outside them";

// Where a path leads once its links are followed: the final name through every link (at most
// 40, as the system allows), then the folders through theirs. A name that does not exist yet
// stays as it is under its resolved folder.
std::filesystem::path resolved(std::filesystem::path path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  path = fs::absolute(path, ec);
  for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : canonical;
}

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A trailing separator gives an empty last component; it does not make a folder shorter.
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

// A folder known by device and inode.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

// The store's own folders, by device and inode: the data folder and the inbox, and every
// folder below them down to a few levels (the store's layout is two deep; an inbox may hold
// a dropped folder). A second mount of any of them (a bind mount, a volume or subvolume
// mounted twice) reaches what it holds under another name, which no comparison of names sees.
std::vector<FolderId> store_folders(const storage::Storage& storage) {
  std::vector<FolderId> ids;
  for (const auto& root : {storage.data_dir(), storage.inbox_dir()}) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    ids.push_back({st.st_dev, st.st_ino});
    (void)storage::walk_folder(root, {.enter_once = true, .max_levels = 4},
                               [&ids](const storage::WalkEntry& entry) {
                                 if (entry.kind == storage::WalkKind::Folder) {
                                   ids.push_back({entry.st.st_dev, entry.st.st_ino});
                                 }
                                 return storage::WalkStep::Continue;
                               });
  }
  return ids;
}

// Whether a folder that holds `target` is one of the store's folders, by device and inode.
bool held_by_store(const std::filesystem::path& target, const std::vector<FolderId>& folders) {
  for (auto p = target.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && std::find(folders.begin(), folders.end(),
                                                 FolderId{st.st_dev, st.st_ino}) != folders.end()) {
      return true;
    }
    if (p == p.root_path()) break;
  }
  return false;
}

// Whether a write to `destination` could land on the store's own files: a path inside the data
// folder or the inbox, reached directly, through links or through another mount of them or of
// a folder inside them.
bool inside_store(const storage::Storage& storage, const std::string& destination) {
  const auto target = resolved(destination);
  for (const auto& folder : {storage.data_dir(), storage.inbox_dir()}) {
    if (lies_within(target, resolved(folder))) return true;
  }
  return held_by_store(target, store_folders(storage));
}

[[nodiscard]] CommandResult export_attachment(std::string id, std::string destination,
                                              AppState& state) {
  auto bytes = attachment_bytes(state, id);
  if (!bytes) return fail(std::move(bytes.error()));
  if (inside_store(state.storage(), destination)) return fail(kExportIntoStore);
  // The person chose the place: the file gets the modes any program would give it there, and a
  // file they may write is written also where its folder takes no new name.
  if (auto ok = storage::write_chosen_file(destination, *bytes); !ok) {
    return fail("Failed to write file: " + ok.error().message());
  }
  return null_answer();
}

[[nodiscard]] CommandResult get_vault_stats(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto vault = state.vault();
  if (!vault) return fail(std::move(vault.error()));
  const auto& documents = (*vault)->documents;
  std::uint32_t notes = 0;
  std::uint32_t files = 0;
  std::uint64_t total_file_size = 0;
  const models::FileAttachment* largest = nullptr;
  std::optional<support::UtcTime> latest;
  for (const auto& doc : documents) {
    if (!latest || doc.updated_at > *latest) latest = doc.updated_at;
    if (const auto* file = std::get_if<models::FileAttachment>(&doc.document_type)) {
      ++files;
      total_file_size += file->file_size;
      if (largest == nullptr || file->file_size > largest->file_size) largest = file;
    } else {
      ++notes;
    }
  }

  const auto& data_dir = state.storage().data_dir();
  // Through links, each folder once and within the folder listing's bounds.
  const std::uint64_t on_disk = calculate_dir_size(data_dir);

  std::uint64_t free_space = 0;
  std::uint64_t total_space = 0;
  std::optional<std::filesystem::path> queried;
  if (path_exists(data_dir)) {
    queried = data_dir;
  } else if (data_dir.has_parent_path() && data_dir.parent_path() != data_dir) {
    queried = data_dir.parent_path();
  }
  struct statvfs vfs {};
  if (queried && ::statvfs(queried->c_str(), &vfs) == 0) {
    free_space = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    total_space = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  }

  support::JsonWriter out(512);
  out.begin_object();
  const auto count = [&](std::string_view key, std::uint64_t value) {
    out.key(key);
    out.unsigned_integer(value);
  };
  count("document_count", static_cast<std::uint32_t>(documents.size()));
  count("notes_count", notes);
  count("files_count", files);
  count("total_file_size", total_file_size);
  count("vault_size_on_disk", on_disk);
  count("drive_free_space", free_space);
  count("drive_total_space", total_space);
  out.key("largest_file_name");
  out.optional_string(largest ? std::optional(largest->original_filename) : std::nullopt);
  out.key("largest_file_size");
  out.optional_unsigned(largest ? std::optional(largest->file_size) : std::nullopt);
  out.key("last_modified");
  out.optional_string(latest ? std::optional(latest->to_rfc3339_offset()) : std::nullopt);
  out.end_object();
  return written_answer(out);
}

[[nodiscard]] CommandResult get_vault_checksums(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto vault = state.vault();
  if (!vault) return fail(std::move(vault.error()));
  support::JsonWriter out;
  out.begin_array();
  for (const auto& doc : (*vault)->documents) {
    const auto* file = std::get_if<models::FileAttachment>(&doc.document_type);
    if (file == nullptr || !file->checksum) continue;
    out.begin_object();
    out.key("document_id");
    out.string(doc.id.to_string());
    out.key("title");
    out.string(doc.title);
    out.key("checksum");
    out.string(*file->checksum);
    out.end_object();
  }
  out.end_array();
  return written_answer(out);
}

// SHA-256 of a regular file, read in pieces so that a large file needs no copy in memory.
std::optional<std::string> file_checksum(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  crypto::Sha256 sha;
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    sha.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return sha.finish_hex();
}

[[nodiscard]] CommandResult compute_file_checksums(std::vector<std::string> paths) {
  support::JsonWriter out;
  out.begin_array();
  for (const auto& path : paths) {
    if (!is_regular_path(path)) continue;
    auto name = last_component(path);
    if (!name) continue;
    auto checksum = file_checksum(path);
    if (!checksum) continue;
    out.begin_object();
    out.key("path");
    out.string(path);
    out.key("filename");
    out.string(*name);
    out.key("checksum");
    out.string(*checksum);
    out.end_object();
  }
  out.end_array();
  return written_answer(out);
}

}  // namespace

void register_vault_attachment_commands(Dispatcher& dispatcher) {
  dispatcher.bind<std::string>("get_attachment_data", get_attachment_data);
  dispatcher.bind<std::string, std::string>("export_attachment", export_attachment);
  dispatcher.bind<>("get_vault_stats", get_vault_stats);
  dispatcher.bind<>("get_vault_checksums", get_vault_checksums);
  dispatcher.bind<std::vector<std::string>>("compute_file_checksums", compute_file_checksums);
}

}  // namespace app
