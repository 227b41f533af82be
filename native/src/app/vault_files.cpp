/*
 * Decides whether a file counts as text and which MIME type it gets, lists and measures folders,
 * and reads files whole for the imports. A path is first cut to its last component, then to its
 * extension, and lower-cased before either table is searched. The two folder functions run the
 * same bounded walk and differ in what they gather and in how they treat a cut. The reader checks
 * the opened descriptor rather than the path, and compares the file's status before and after
 * reading. Nothing here keeps state between calls.
 */
#include "app/vault_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "crypto/crypto.hpp"
#include "storage/folder_walk.hpp"
#include "support/paths.hpp"
#include "support/utf8.hpp"

namespace app {

namespace {

// Names that mark a file as text, as an extension or as a whole file name.
// clang-format off
constexpr std::array<std::string_view, 95> kTextExtensions = {
    "txt", "text", "md", "markdown", "mdown", "mkd", "json", "xml", "yaml", "yml", "toml", "csv",
    "tsv", "html", "htm", "css", "js", "ts", "jsx", "tsx", "mjs", "cjs", "py", "pyw", "rb", "go",
    "rs", "java", "kt", "kts", "c", "cpp", "cc", "cxx", "h", "hpp", "hxx", "cs", "fs", "vb",
    "swift", "m", "mm", "php", "pl", "pm", "lua", "r", "jl", "scala", "clj", "cljs", "elm", "ex",
    "exs", "hs", "ml", "mli", "erl", "hrl", "sh", "bash", "zsh", "fish", "ps1", "bat", "cmd", "ini",
    "cfg", "conf", "config", "env", "envrc", "gitignore", "gitattributes", "editorconfig", "rst",
    "adoc", "asciidoc", "org", "tex", "latex", "sql", "graphql", "gql", "log", "dockerfile",
    "makefile", "rakefile", "gemfile", "license", "readme", "changelog", "authors", "todo",
};
// clang-format on

constexpr std::size_t kZeroScanBytes = 8192;

// Matches exactly and by case, so callers pass the name through lower_for_match first.
bool is_text_name(std::string_view lowered) {
  return std::find(kTextExtensions.begin(), kTextExtensions.end(), lowered) !=
         kTextExtensions.end();
}

// Closes the descriptor on each way out of the reader, early error returns included. A copy would
// close the same descriptor twice, so keep it a single local.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The result points into the caller's text and must not outlive it. "/a/b//" is trimmed to "/a/b"
// and gives "b"; "/" keeps its one character, leaves an empty name after the slash and gives none.
std::optional<std::string_view> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == ".." || name == "/") return std::nullopt;
  return name;
}

// Only the last dot counts: "a.tar.gz" gives "gz". The result is a view into the argument.
std::optional<std::string_view> file_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x84' &&
               text[i + 2] == '\xAA') {
      out.push_back('k');  // KELVIN SIGN
      // Together with the loop's own step this passes the three bytes of the sign, E2 84 AA, which
      // become one "k".
      i += 2;
    } else {
      // Other bytes pass unchanged, so multi-byte characters stay whole.
      out.push_back(c);
    }
  }
  return out;
}

std::string mime_type_for_name(std::string_view file_name) {
  auto ext = file_extension(file_name);
  if (!ext || ext->empty() || !support::is_valid_utf8(*ext)) return std::string(kOctetStream);
  auto mime = mime_table_lookup(lower_for_match(*ext));
  return std::string(mime ? *mime : kOctetStream);
}

// The extension is tried first, then the whole name: "Makefile" has no extension and matches as
// "makefile", while "notes.TXT" matches by "txt".
bool is_text_file_extension(std::string_view path) {
  auto name = last_component(path);
  if (!name) return false;
  if (auto ext = file_extension(*name)) {
    if (is_text_name(lower_for_match(support::utf8_lossy(*ext)))) return true;
  }
  return is_text_name(lower_for_match(support::utf8_lossy(*name)));
}

// The zero scan is a cheap early refusal of binary data. A 0 byte beyond the scanned head does not
// refuse the content, since it is valid UTF-8.
std::optional<std::string> try_read_as_text(std::span<const std::uint8_t> content) {
  auto head = content.first(std::min(content.size(), kZeroScanBytes));
  if (std::find(head.begin(), head.end(), std::uint8_t{0}) != head.end()) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  if (!support::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::string compute_checksum(std::span<const std::uint8_t> content) {
  return crypto::sha256_hex(content);
}

namespace {

// Shared by the listing and the size count, so that both follow links and stop at the same bounds.
constexpr storage::WalkOptions kBoundedFollow{.links = storage::WalkOptions::Links::Follow,
                                              .listing = storage::WalkOptions::Listing::Snapshot,
                                              .enter_once = true,
                                              .max_levels = kMaxFolderLevels,
                                              .max_entries = kMaxFolderEntries};

}  // namespace

std::string folder_too_large_text() {
  return "Folder too large to import: more than " + std::to_string(kMaxFolderEntries) +
         " files or " + std::to_string(kMaxFolderLevels) + " levels";
}

std::expected<std::vector<std::string>, std::string> collect_files_from_dir(
    const std::filesystem::path& dir) {
  std::vector<std::string> out;
  // Unreadable entries and folders are passed over: the listing names what can be imported.
  auto walked = storage::walk_folder(dir, kBoundedFollow, [&out](const storage::WalkEntry& entry) {
    if (entry.kind == storage::WalkKind::File) out.push_back(support::path_text(entry.path));
    return storage::WalkStep::Continue;
  });
  // A cut walk discards the partial list, so that a folder is not imported in part unnoticed. A
  // walk that fails outright is no error here: the answer is what was gathered until then,
  // possibly nothing.
  if (walked && (walked->entries_cut || walked->levels_cut > 0)) {
    return std::unexpected(folder_too_large_text());
  }
  return out;
}

std::uint64_t calculate_dir_size(const std::filesystem::path& dir) {
  std::uint64_t total = 0;
  (void)storage::walk_folder(dir, kBoundedFollow, [&total](const storage::WalkEntry& entry) {
    // Adds the file's length in bytes, not the disk blocks it occupies.
    if (entry.kind == storage::WalkKind::File)
      total += static_cast<std::uint64_t>(entry.st.st_size);
    return storage::WalkStep::Continue;
  });
  return total;
}

std::string ReadError::message() const {
  switch (kind) {
    case Kind::Io:
      return std::strerror(code);
    case Kind::NotRegular:
      return "Not a regular file";
    case Kind::Changed:
      return "File changed while it was read";
  }
  // Reached only by a value outside the enumeration; each named kind returns above.
  return {};
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, ReadError> read_regular_file(
    const std::filesystem::path& path, bool follow_links, struct stat* read_as) {
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(ReadError{ReadError::Kind::Io, errno});
  // Declared once the descriptor is known to be good. The error returns below copy errno into the
  // ReadError before this closes the file, so close cannot overwrite the code.
  FdCloser closer{fd};
  struct stat before {};
  if (::fstat(fd, &before) != 0) return std::unexpected(ReadError{ReadError::Kind::Io, errno});
  // A directory can be opened read-only, so it is caught here and reported with the system's own
  // text for EISDIR.
  if (S_ISDIR(before.st_mode)) return std::unexpected(ReadError{ReadError::Kind::Io, EISDIR});
  if (!S_ISREG(before.st_mode)) return std::unexpected(ReadError{ReadError::Kind::NotRegular});

  std::vector<std::uint8_t> bytes;
  try {
    const auto expected = static_cast<std::size_t>(before.st_size);
    // One byte more than announced, so that a file that grew shows without a reallocation.
    bytes.resize(expected + 1);
    std::size_t filled = 0;
    while (true) {
      // A full buffer must grow before the next read: asking for 0 bytes would return 0 and look
      // like the end of the file. With 100 bytes announced the buffer holds 101; if the file has
      // grown to 150, the first read can fill 101, the buffer doubles to 202 and the rest follows.
      if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
      ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0) {
        // A signal interrupted the read before it delivered data; nothing is lost by asking again.
        if (errno == EINTR) continue;
        return std::unexpected(ReadError{ReadError::Kind::Io, errno});
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // Cuts the spare room off, so that the size is the count of bytes really read, which the check
    // below relies on.
    bytes.resize(filled);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadError{ReadError::Kind::Io, ENOMEM});
  } catch (const std::length_error&) {
    // The announced size exceeds what a vector can ever hold, as opposed to memory running out.
    return std::unexpected(ReadError{ReadError::Kind::Io, EFBIG});
  }

  struct stat after {};
  if (::fstat(fd, &after) != 0) return std::unexpected(ReadError{ReadError::Kind::Io, errno});
  // The times catch a rewrite of equal length, and the byte count catches a read that ended early
  // or ran past the announced size. A file that reports size 0 yet yields bytes, as many under
  // /proc do, therefore ends as Changed.
  if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
      bytes.size() != static_cast<std::size_t>(before.st_size)) {
    return std::unexpected(ReadError{ReadError::Kind::Changed});
  }
  // Written on success only; after an error the caller's struct is untouched.
  if (read_as != nullptr) *read_as = after;
  return bytes;
}

bool stat_path(const std::filesystem::path& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0;
}

// Holds only for the moment of the call. The file can be replaced before it is opened, which is
// why read_regular_file checks the type again on its descriptor.
bool is_regular_path(const std::filesystem::path& path) {
  struct stat st {};
  return stat_path(path, st) && S_ISREG(st.st_mode);
}

bool is_directory_path(const std::filesystem::path& path) {
  struct stat st {};
  return stat_path(path, st) && S_ISDIR(st.st_mode);
}

// False also for a link whose target is gone and for a path below a folder that may not be
// searched.
bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return stat_path(path, st);
}

}  // namespace app
