#pragma once
// The one seam through which the back end touches files it writes. Every whole-file write is
// atomic: a temporary file in the same folder is written, flushed to stable storage and
// renamed over the target, and the folder is flushed too; any failure removes the temporary
// file and leaves the previous file intact. Tests can make the k-th operation fail.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

// An operating-system error: errno and the system's description of it.
struct IoError {
  int code = 0;
  // No errno: a read of the store found something that is not a regular file (a named pipe,
  // a device, a socket), which it never reads.
  static constexpr int kNotRegularFile = -1;
  // The system's description, e.g. "No space left on device"; "Not a regular file" for
  // kNotRegularFile.
  std::string message() const;
};

// Who may read what is created. Everything the store keeps (the data folder, the inbox) is
// private: files 0600 and folders 0700 whatever the umask, since header.json alone lets anyone
// who can read it try every PIN offline. A place the person chose (an export) gets the
// ordinary modes, 0666 for files and 0777 for folders before the umask; since no start-up
// tidies such a place, an atomic write there goes through an unnamed file (O_TMPFILE) where
// the file system allows it, so that an interrupted export leaves nothing behind.
enum class Access { Private, Ordinary };

// Whether `name` is a temporary that an atomic write of a file named `target_name` makes
// beside it: ".NAME.XXXXXXXXXXXX.tmp" with twelve lower-case hex digits of its own (so that
// no two writers ever share one), or the fixed ".NAME.tmp" that earlier versions used, which
// an interrupted write of theirs may have left.
bool is_temporary_name_for(std::string_view name, std::string_view target_name);
// The target name that a temporary named `name` would replace, if it is one by its form.
std::optional<std::string_view> target_of_temporary(std::string_view name);

// A file being written atomically: a hidden temporary of its own beside the target, created
// with the modes of `access`. A failed write or commit removes it. Once the rename has replaced the
// target, only the folder flush can still fail: the new content is then in place, and the
// error is reported all the same.
class AtomicFile {
 public:
  [[nodiscard]] static std::expected<AtomicFile, IoError> create(
      const std::filesystem::path& target, Access access = Access::Private);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // a file never committed is removed

  [[nodiscard]] std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
  // Flushes, renames over the target and flushes the folder.
  [[nodiscard]] std::expected<void, IoError> commit();

 private:
  AtomicFile() = default;
  void abandon() noexcept;
  // Links the unnamed file in at the target (or, when the target exists, under a temporary
  // name that is then renamed over it).
  [[nodiscard]] std::expected<void, IoError> link_unnamed();
  int fd_ = -1;
  std::filesystem::path target_;
  // The named temporary that fd_ writes; empty while fd_ is an unnamed file (O_TMPFILE).
  std::filesystem::path temp_;
};

[[nodiscard]] std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                                             std::span<const std::uint8_t> bytes,
                                                             Access access = Access::Private);

// Writes a file where the person chose (an export), with the ordinary modes: atomically, as
// write_file_atomic does. Where the folder refuses a new name (EACCES, EPERM) but the file
// itself may be written, as any program that saves over a file needs no more, an existing
// regular file with no other name is truncated and written in place; a link, a file with other
// names (one of them may be a stored file) or anything else keeps the folder's refusal.
[[nodiscard]] std::expected<void, IoError> write_chosen_file(const std::filesystem::path& target,
                                                             std::span<const std::uint8_t> bytes);

// Reads and FileReader open without blocking and read regular files only: a folder answers
// EISDIR, anything else that is not a regular file (a named pipe, a device such as /dev/zero
// reached through a link) kNotRegularFile. Neither reads past the size the file had when it
// was opened, so a file that keeps growing cannot hold a read forever.

// Reads a whole file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> read_file(
    const std::filesystem::path& path);

// A file read in pieces, front to back or at any offset, up to the size it had when it was
// opened; closed when destroyed. The descriptor stays open, so a reader that goes over a large
// file twice reads the same file even if the name is replaced meanwhile.
class FileReader {
 public:
  [[nodiscard]] static std::expected<FileReader, IoError> open(const std::filesystem::path& path);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Fills the start of `out`; 0 at the end of the file. Interrupted reads are repeated.
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out);
  // Fills `out` from `offset` on (the position of `read` stays); answers how many bytes were
  // read, fewer only at the end of the file.
  [[nodiscard]] std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                            std::span<std::uint8_t> out);
  // Bytes of the file when it was opened: all that is ever read of it.
  std::uint64_t size() const { return size_; }

 private:
  FileReader() = default;
  int fd_ = -1;
  std::uint64_t size_ = 0;      // as it was when opened
  std::uint64_t position_ = 0;  // of `read`
};

// Creates a folder and its missing parents, each with the modes of `access` (an existing
// folder is no error and keeps its mode).
[[nodiscard]] std::expected<void, IoError> create_dirs(const std::filesystem::path& dir,
                                                       Access access = Access::Private);
// Creates a root of the store (the data folder, the inbox) private; the missing folders above
// it are not the store's and get the ordinary modes.
[[nodiscard]] std::expected<void, IoError> create_store_root(const std::filesystem::path& dir);

// Renames `from` over `to` (both in the folder of `to`) and flushes that folder. Once the
// rename has happened only the flush can still fail; that is reported all the same.
[[nodiscard]] std::expected<void, IoError> rename_in_folder(const std::filesystem::path& from,
                                                            const std::filesystem::path& to);

// A descriptor of `path` opened with `flags` (interrupted opens repeated), for a caller that
// keeps it itself: the data folder's lock file.
[[nodiscard]] std::expected<int, IoError> open_descriptor(const std::filesystem::path& path,
                                                          int flags, mode_t mode = 0);
// flock(2) on `fd` with `operation` (interrupted calls repeated).
[[nodiscard]] std::expected<void, IoError> lock_descriptor(int fd, int operation);

// Fault injection for tests: the n-th file operation from now (1-based) fails with `code`.
// Operations counted: open, each write or read call (positional reads too), truncate, fsync,
// close of the written file, rename, link of an unnamed file, folder open, folder fsync, mkdir,
// flock. A faked failure behaves like the real call failing with that errno (so EINTR is
// retried). Not meant for production use.
namespace fault {
void fail_nth(int n, int code);
// The n-th file operation from now ends the process with SIGKILL before it runs, as a crash
// at that moment would.
void kill_nth(int n);
void clear();
// Operations counted since the last fail_nth or clear.
int operations();
}  // namespace fault

}  // namespace storage
