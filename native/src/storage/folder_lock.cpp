#include "storage/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace storage {

namespace {

int open_lock_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  // A folder that takes no new file may still hold the lock file of an earlier run.
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    const int first = errno;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) errno = first;
  }
  return fd;
}

}  // namespace

std::expected<FolderLock, FolderLock::Refusal> FolderLock::take(
    const std::filesystem::path& data_dir) {
  FolderLock lock;
  const std::filesystem::path path = data_dir / kLockFileName;
  const int fd = open_lock_file(path);
  if (fd < 0) {
    lock.unlocked_reason_ = IoError{errno}.message();
    return lock;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unexpected(Refusal::HeldElsewhere);
    lock.unlocked_reason_ = IoError{e}.message();
    return lock;
  }
  lock.fd_ = fd;
  return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), unlocked_reason_(std::move(other.unlocked_reason_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    unlocked_reason_ = std::move(other.unlocked_reason_);
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() noexcept {
  // Closing the only descriptor of the open file releases the flock; no child holds a copy
  // (it is opened close-on-exec).
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace storage
