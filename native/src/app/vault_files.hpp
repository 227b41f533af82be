#pragma once
// The rules every import path shares: which files become text notes, the MIME type by
// extension, checksums, file names as the vault records them, the folder listing, and a file
// reader that can neither block on a special file nor mistake a half-copied file for a whole.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The last component of a path (trailing slashes ignored); none for "", "/" and "..".
std::optional<std::string_view> last_component(std::string_view path);
// The text after the last "." of a file name when the part before it is not empty
// (".gitignore" has none; "foo." has the empty one).
std::optional<std::string_view> file_extension(std::string_view file_name);
// Lower-cases for the fixed tables: ASCII letters, and U+212A KELVIN SIGN, the one code point
// outside ASCII whose Unicode lower case is an ASCII letter.
std::string lower_for_match(std::string_view text);

// The first type the compiled-in table gives for an already lower-cased extension.
std::optional<std::string_view> mime_table_lookup(std::string_view lower_ext);
// The MIME type of a file name: by its extension, "application/octet-stream" when it has none,
// an empty one, one that is not UTF-8 or one the table does not know.
std::string mime_type_for_name(std::string_view file_name);

// Whether the lower-cased extension, or else the whole lower-cased file name, is a text name.
bool is_text_file_extension(std::string_view path);
// The content as text when no 0 byte is in its first 8192 bytes and all of it is UTF-8.
std::optional<std::string> try_read_as_text(std::span<const std::uint8_t> content);
// SHA-256 as 64 lower-case hex digits.
std::string compute_checksum(std::span<const std::uint8_t> content);

// Bounds of every walk through links below a folder the person picked or the data folder:
// far beyond any real folder of documents, and reached at once by a link into a system tree.
inline constexpr std::size_t kMaxFolderEntries = 100000;
inline constexpr int kMaxFolderLevels = 64;
// The answer of a listing past those bounds.
std::string folder_too_large_text();

// Every regular file below a folder (through links), depth-first, each folder's entries in
// byte order of their names (a sub-folder's files where the sub-folder stands), as text
// with invalid UTF-8 replaced. A folder already entered by this listing (by device and inode)
// is not entered again, so link loops and many links to one tree end. Past kMaxFolderEntries
// entries or kMaxFolderLevels levels the listing stops with folder_too_large_text().
[[nodiscard]] std::expected<std::vector<std::string>, std::string> collect_files_from_dir(
    const std::filesystem::path& dir);

// Bytes of every regular file below a folder (through links), each folder counted once; past
// the listing's bounds the count ends with what it has. Never fails: an unreadable folder is 0.
std::uint64_t calculate_dir_size(const std::filesystem::path& dir);

// Why a file could not be read whole.
struct ReadError {
  enum class Kind {
    Io,          // the system refused (code holds errno)
    NotRegular,  // not a regular file once links are followed
    Changed,     // size or modification time changed while it was read
  };
  Kind kind = Kind::Io;
  int code = 0;
  // The system's text for Io; a plain description for the other kinds.
  std::string message() const;
};

// Reads a whole regular file. The file is opened without blocking, so a named pipe or a
// device is refused instead of hanging the caller. With `follow_links` false a link as the
// last component is refused (ELOOP) instead of read through. `read_as`, when given, receives
// the file's status as it was read (its device, inode, size and modification time name the
// version that the bytes are).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ReadError> read_regular_file(
    const std::filesystem::path& path, bool follow_links = true, struct stat* read_as = nullptr);

// stat(2) through links; false when the path cannot be inspected.
bool stat_path(const std::filesystem::path& path, struct stat& st);
bool is_regular_path(const std::filesystem::path& path);
bool is_directory_path(const std::filesystem::path& path);
bool path_exists(const std::filesystem::path& path);

}  // namespace app
