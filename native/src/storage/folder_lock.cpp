#include "storage/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace storage {

namespace fs = std::filesystem;

namespace {

using Refusal = FolderLock::Refusal;

// Never follows a link, and never waits for a writer should a FIFO stand at the name.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

Refusal failed(std::string what) { return Refusal{Refusal::Kind::Failed, std::move(what)}; }

std::string not_regular(const fs::path& path) { return path.string() + " is not a regular file"; }

// The refusal for an open that failed: a name taken by something else (a folder, a link, a
// device) says so; anything else names the system's error.
Refusal open_failure(const fs::path& path, const IoError& error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return failed(not_regular(path));
  return failed("cannot open " + path.string() + " (" + error.message() + ")");
}

bool cannot_write(int code) { return code == EROFS || code == EACCES || code == EPERM; }

}  // namespace

std::expected<FolderLock, Refusal> FolderLock::take(const fs::path& data_dir) {
  FolderLock lock;
  const fs::path path = data_dir / kLockFileName;
  auto fd = open_descriptor(path, O_RDWR | O_CREAT | kOpenFlags, 0600);
  if (!fd && cannot_write(fd.error().code)) {
    // A folder that takes no new file may still hold the lock file of an earlier run, which
    // locks as well when opened for reading.
    const IoError first = fd.error();
    fd = open_descriptor(path, O_RDONLY | kOpenFlags);
    if (!fd && fd.error().code == ENOENT) {
      lock.unlocked_reason_ = first.message();  // nothing can write there: nothing to guard
      return lock;
    }
  }
  if (!fd) return std::unexpected(open_failure(path, fd.error()));
  struct stat st;
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(*fd);
    return std::unexpected(failed(not_regular(path)));
  }
  if (auto locked = lock_descriptor(*fd, LOCK_EX | LOCK_NB); !locked) {
    ::close(*fd);
    const int code = locked.error().code;
    if (code == EWOULDBLOCK) return std::unexpected(Refusal{Refusal::Kind::HeldElsewhere, {}});
    if (code == ENOLCK || code == EOPNOTSUPP) {
      lock.unlocked_reason_ = locked.error().message();  // the file system has no locks
      return lock;
    }
    return std::unexpected(
        failed("cannot lock " + path.string() + " (" + locked.error().message() + ")"));
  }
  lock.fd_ = *fd;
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
