#include "shell/data_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "storage/folder_walk.hpp"
#include "support/paths.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The parent of a path, or nothing at the root (std::filesystem gives "/" for the parent of
// "/", which would let a missing ancestor pass unnoticed).
std::optional<fs::path> parent_of(const fs::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<fs::path> ancestor(const fs::path& path, int levels) {
  fs::path current = path;
  for (int i = 0; i < levels; ++i) {
    auto parent = parent_of(current);
    if (!parent) return std::nullopt;
    current = *parent;
  }
  return current;
}

// The volume that carries the bundle (one with a data folder wins), or nothing.
std::optional<fs::path> scan_volumes(const fs::path& root) {
  std::optional<fs::path> found;
  std::optional<fs::path> fallback;
  // Only the names count; whether a volume carries the bundle is asked through links.
  (void)storage::walk_folder(root, {.max_levels = 1}, [&](const storage::WalkEntry& entry) {
    if (!exists_following_links(entry.path / kVolumeBundleName)) return storage::WalkStep::Continue;
    if (exists_following_links(entry.path / "data")) {
      found = entry.path;
      return storage::WalkStep::Stop;
    }
    if (!fallback) fallback = entry.path;
    return storage::WalkStep::Continue;
  });
  return found ? found : fallback;
}

// Creates the folder (and its parents) unless its metadata can be read.
std::expected<void, storage::StorageError> ensure_folder(const fs::path& dir) {
  if (exists_following_links(dir)) return {};
  if (auto ok = storage::create_store_root(dir); !ok) {
    return std::unexpected(storage::StorageError::io(ok.error()));
  }
  return {};
}

}  // namespace

std::expected<fs::path, storage::StorageError> executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::unexpected(storage::StorageError::data_dir_not_found());
    if (static_cast<std::size_t>(n) < buf.size()) {
      return fs::path(std::string(buf.data(), static_cast<std::size_t>(n)));
    }
    buf.resize(buf.size() * 2);
  }
}

std::expected<fs::path, storage::StorageError> choose_data_folder(const fs::path& executable,
                                                                  const fs::path& volumes_root) {
  const std::string text = support::path_text(executable);
  if (text.find(kTranslocationMarker) != std::string::npos) {
    if (auto volume = scan_volumes(volumes_root)) return *volume / "data";
  }
  std::optional<fs::path> base = text.find(kBundleMarker) != std::string::npos
                                     ? ancestor(executable, 4)
                                     : ancestor(executable, 1);
  if (!base) return std::unexpected(storage::StorageError::data_dir_not_found());
  fs::path data = *base / "data";
  if (auto ok = ensure_folder(data); !ok) return std::unexpected(ok.error());
  fs::path inbox = *parent_of(data) / "inbox";
  if (auto ok = ensure_folder(inbox); !ok) return std::unexpected(ok.error());
  return data;
}

std::string init_failure_message(const storage::StorageError& error) {
  std::string quoted = "\"";
  for (char c : error.to_string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return "Failed to initialize app state: " + quoted;
}

}  // namespace shell
