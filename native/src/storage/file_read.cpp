// The reads of the store: whole files and files in pieces, of regular files only and never
// past the size a file had when it was opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "storage/file_io.hpp"
#include "storage/file_seam.hpp"

namespace storage {

namespace fs = std::filesystem;

namespace {

IoError last_error() { return IoError{errno}; }

// How much of `want` lies before `size` from `offset` on.
std::size_t within(std::uint64_t size, std::uint64_t offset, std::size_t want) {
  if (offset >= size) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(want, size - offset));
}

}  // namespace

// O_NONBLOCK: a named pipe put in place of a stored file answers at once instead of waiting for
// a writer (regular files ignore the flag); O_NOCTTY: a terminal never becomes this process's
// own. What is not a regular file is never read.
[[nodiscard]] std::expected<FileReader, IoError> FileReader::open(const fs::path& path) {
  FileReader reader;
  reader.fd_ = seam::open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (reader.fd_ < 0) return std::unexpected(last_error());
  struct stat st;
  if (::fstat(reader.fd_, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError{EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{IoError::kNotRegularFile});
  reader.size_ = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  return reader;
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), position_(other.position_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    position_ = other.position_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

[[nodiscard]] std::expected<std::size_t, IoError> FileReader::read(std::span<std::uint8_t> out) {
  if (fd_ < 0) return std::unexpected(IoError{EBADF});
  const std::size_t want = within(size_, position_, out.size());
  if (want == 0) return 0;
  for (;;) {
    const ssize_t n = seam::pread(fd_, out.data(), std::min(want, seam::kMaxIoChunk),
                                  static_cast<off_t>(position_));
    if (n >= 0) {
      position_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

[[nodiscard]] std::expected<std::size_t, IoError> FileReader::read_at(std::uint64_t offset,
                                                                      std::span<std::uint8_t> out) {
  if (fd_ < 0) return std::unexpected(IoError{EBADF});
  out = out.first(within(size_, offset, out.size()));
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n =
        seam::pread(fd_, out.data() + filled, std::min(out.size() - filled, seam::kMaxIoChunk),
                    static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> read_file(const fs::path& path) {
  auto reader = FileReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::uint8_t> data;
  if (reader->size() > data.max_size()) return std::unexpected(IoError{EFBIG});
  try {
    data.resize(static_cast<std::size_t>(reader->size()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError{ENOMEM});
  }
  // A file that shrank meanwhile gives what it still holds; one that grew, its size at the open.
  auto got = reader->read_at(0, data);
  if (!got) return std::unexpected(got.error());
  data.resize(*got);
  return data;
}

}  // namespace storage
