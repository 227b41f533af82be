#pragma once
// The one seam through which the back end touches files it writes. Every whole-file write is
// atomic: a temporary file in the same folder is written, flushed to stable storage and
// renamed over the target, and the folder is flushed too; any failure removes the temporary
// file and leaves the previous file intact. Tests can make the k-th operation fail.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace storage {

// An operating-system error: errno and the system's description of it.
struct IoError {
  int code = 0;
  std::string message() const;  // the system's description, e.g. "No space left on device"
};

// A file being written atomically: the hidden temporary ".NAME.tmp" beside the target, created
// with mode 0o666 before the umask. A failed write or commit removes it. Once the rename has
// replaced the target, only the folder flush can still fail: the new content is then in
// place, and the error is reported all the same.
class AtomicFile {
 public:
  static std::expected<AtomicFile, IoError> create(const std::filesystem::path& target);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // a file never committed is removed

  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
  // Flushes, renames over the target and flushes the folder.
  std::expected<void, IoError> commit();

 private:
  AtomicFile() = default;
  void abandon() noexcept;
  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path temp_;
};

// A file opened for reading at any offset, for readers that go over a large file more than once
// without holding it whole. The descriptor stays open, so a second pass reads the same file
// even if the name is replaced meanwhile.
class ReadOnlyFile {
 public:
  static std::expected<ReadOnlyFile, IoError> open(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Fills `into` from `offset` on; answers how many bytes were read, fewer only at the end of
  // the file.
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> into);

 private:
  ReadOnlyFile() = default;
  int fd_ = -1;
};

std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes);
// Reads a whole file.
std::expected<std::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path);
// Creates a folder and its missing parents with mode 0o777 before the umask (an existing
// folder is no error).
std::expected<void, IoError> create_dirs(const std::filesystem::path& dir);

// Fault injection for tests: the n-th file operation from now (1-based) fails with `code`.
// Operations counted: open, each write or read call (positional reads too), fsync, close of the
// written file, rename, folder open, folder fsync, mkdir. A faked failure behaves like the real
// call failing with that errno (so EINTR is retried). Not meant for production use.
namespace fault {
void fail_nth(int n, int code);
void clear();
// Operations counted since the last fail_nth or clear.
int operations();
}  // namespace fault

}  // namespace storage
