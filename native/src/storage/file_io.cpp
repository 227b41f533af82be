#include "storage/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "storage/file_seam.hpp"
#include "support/hex.hpp"

namespace storage {

namespace fs = std::filesystem;

namespace {

// Fault injection state. Counting is always on (one relaxed increment per system call, noise
// next to the call itself) so that tests can learn how many operations a write takes.
std::atomic<int> g_fault_at{0};  // 0: no fault armed
std::atomic<int> g_fault_code{0};
std::atomic<int> g_operations{0};

constexpr int kKillFault = -1;  // the armed operation ends the process instead

// Counts one operation; answers the errno to fake for it, or 0.
int take_fault() noexcept {
  const int n = g_operations.fetch_add(1, std::memory_order_relaxed) + 1;
  const int at = g_fault_at.load(std::memory_order_acquire);
  if (at != 0 && n == at) {
    const int code = g_fault_code.load(std::memory_order_relaxed);
    if (code == kKillFault) ::kill(::getpid(), SIGKILL);
    return code;
  }
  return 0;
}

// Thin wrappers over the counted system calls: a faked failure looks exactly like the real one
// (-1 and errno), so every caller's error handling, EINTR retries included, is exercised.
int sys_open(const char* path, int flags, mode_t mode = 0) {
  if (int e = take_fault()) {
    errno = e;
    return -1;
  }
  return ::open(path, flags, mode);
}

ssize_t sys_write(int fd, const void* buf, std::size_t n) {
  if (int e = take_fault()) {
    errno = e;
    return -1;
  }
  return ::write(fd, buf, n);
}

ssize_t sys_pread(int fd, void* buf, std::size_t n, off_t offset) {
  if (int e = take_fault()) {
    errno = e;
    return -1;
  }
  return ::pread(fd, buf, n, offset);
}

int sys_fsync(int fd) {
  if (int e = take_fault()) {
    errno = e;
    return -1;
  }
  return ::fsync(fd);
}

// The descriptor is released even when a failure is faked, as Linux does for a real one.
int sys_close(int fd) {
  const int e = take_fault();
  const int rc = ::close(fd);
  if (e != 0) {
    errno = e;
    return -1;
  }
  return rc;
}

int sys_rename(const char* from, const char* to) {
  if (int e = take_fault()) {
    errno = e;
    return -1;
  }
  return ::rename(from, to);
}

int sys_ftruncate(int fd, off_t size) {
  if (int e = take_fault()) {
    errno = e;
    return -1;
  }
  return ::ftruncate(fd, size);
}

int sys_mkdir(const char* path, mode_t mode) {
  if (int e = take_fault()) {
    errno = e;
    return -1;
  }
  return ::mkdir(path, mode);
}

int sys_flock(int fd, int operation) {
  if (int e = take_fault()) {
    errno = e;
    return -1;
  }
  return ::flock(fd, operation);
}

IoError last_error() { return IoError{errno}; }

using seam::kMaxIoChunk;

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = sys_open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int fsync_retrying(int fd) {
  int rc;
  do {
    rc = sys_fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Linux releases the descriptor even when close reports EINTR, so that is no failure.
int close_once(int fd) {
  const int rc = sys_close(fd);
  if (rc != 0 && errno == EINTR) return 0;
  return rc;
}

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;

mode_t file_mode(Access access) { return access == Access::Private ? kPrivateFile : 0666; }
mode_t folder_mode(Access access) { return access == Access::Private ? kPrivateFolder : 0777; }

fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string IoError::message() const {
  if (code == kNotRegularFile) return "Not a regular file";
  return std::system_category().message(code);
}

namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempTagLength = 12;

bool is_tag(std::string_view text) {
  return text.size() == kTempTagLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Twelve hex digits from the kernel's random source; a clock and a counter where it fails,
// since O_EXCL decides uniqueness in the end.
std::string temporary_tag() {
  std::uint8_t bytes[kTempTagLength / 2] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t mix =
        static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ULL ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        counter.fetch_add(1) * 0xbf58476d1ce4e5b9ULL;
    std::memcpy(bytes, &mix, sizeof bytes);
  }
  std::string tag;
  support::append_hex(tag, std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  return tag;
}

// A temporary of this write's own beside `target`: ".NAME.<tag>.tmp".
fs::path unique_temporary_for(const fs::path& target) {
  fs::path temp = target;
  temp.replace_filename("." + target.filename().string() + "." + temporary_tag() +
                        std::string(kTempSuffix));
  return temp;
}

}  // namespace

std::optional<std::string_view> target_of_temporary(std::string_view name) {
  if (name.size() <= 1 + kTempSuffix.size() || name.front() != '.' ||
      !name.ends_with(kTempSuffix)) {
    return std::nullopt;
  }
  std::string_view inner = name.substr(1, name.size() - 1 - kTempSuffix.size());
  if (inner.size() > kTempTagLength + 1 && inner[inner.size() - kTempTagLength - 1] == '.' &&
      is_tag(inner.substr(inner.size() - kTempTagLength))) {
    return inner.substr(0, inner.size() - kTempTagLength - 1);
  }
  return inner;
}

bool is_temporary_name_for(std::string_view name, std::string_view target_name) {
  if (target_name.empty()) return false;
  const std::string fixed = "." + std::string(target_name) + std::string(kTempSuffix);
  if (name == fixed) return true;
  // Past the fixed name, only a tagged name reads back to the same target.
  const auto target = target_of_temporary(name);
  return target && *target == target_name;
}

[[nodiscard]] std::expected<AtomicFile, IoError> AtomicFile::create(const fs::path& target,
                                                                    Access access) {
  AtomicFile file;
  file.target_ = target;
  if (access == Access::Ordinary) {
    // No name until the content is whole and flushed; a file system without unnamed files
    // (FAT, some network ones) takes the named temporary below.
    file.fd_ = open_retrying(folder_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                             file_mode(access));
    if (file.fd_ >= 0) return file;
    // Only a file system that has no unnamed files goes on to the named temporary; any other
    // failure (no such folder, no space, no permission) is the write's answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return std::unexpected(last_error());
  }
  // A name of this write's own: a second writer (or a stale temporary) is never shared, and a
  // collision, which O_EXCL reports, only draws another name.
  for (int attempt = 0;; ++attempt) {
    file.temp_ = unique_temporary_for(target);
    file.fd_ =
        open_retrying(file.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      file_mode(access));
    if (file.fd_ >= 0 || errno != EEXIST || attempt >= 8) break;
  }
  if (file.fd_ < 0) {
    IoError error = last_error();
    file.temp_.clear();  // nothing of ours to remove
    return std::unexpected(error);
  }
  // An unusual umask may take the owner's own bits: the private mode is set outright. Best
  // effort, since some file systems (FAT on a removable disk) keep no modes at all.
  if (access == Access::Private) (void)::fchmod(file.fd_, kPrivateFile);
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)) {
  other.temp_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    abandon();
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.temp_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() noexcept {
  // An unnamed file vanishes with its descriptor.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

[[nodiscard]] std::expected<void, IoError> AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(IoError{EBADF});
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = sys_write(fd_, p, std::min(left, kMaxIoChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError error = last_error();
      abandon();
      return std::unexpected(error);
    }
    if (n == 0) {  // no progress and no reason given: do not spin
      abandon();
      return std::unexpected(IoError{EIO});
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

[[nodiscard]] std::expected<void, IoError> AtomicFile::commit() {
  if (fd_ < 0) return std::unexpected(IoError{EBADF});
  auto fail = [this]() -> std::expected<void, IoError> {
    IoError error = last_error();
    abandon();
    return std::unexpected(error);
  };
  if (fsync_retrying(fd_) != 0) return fail();
  // An open file without a temporary name is an unnamed one.
  if (temp_.empty()) {
    const fs::path folder = folder_of(target_);
    const int dir_fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_fd < 0) return fail();
    if (auto linked = link_unnamed(); !linked) {
      ::close(dir_fd);
      abandon();
      return linked;
    }
    // The content is in place under the target's name; the descriptor is only released now.
    // Flushed and linked: what the close could still report was already answered by fsync.
    ::close(std::exchange(fd_, -1));
    const int rc = fsync_retrying(dir_fd);
    const IoError error = last_error();
    ::close(dir_fd);
    if (rc != 0) return std::unexpected(error);
    return {};
  }
  const int fd = std::exchange(fd_, -1);
  if (close_once(fd) != 0) return fail();

  // The folder is opened before the rename so that only its flush can fail once the new
  // content has replaced the old.
  const fs::path folder = folder_of(target_);
  const int dir_fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) return fail();
  if (sys_rename(temp_.c_str(), target_.c_str()) != 0) {
    IoError error = last_error();
    ::close(dir_fd);
    abandon();
    return std::unexpected(error);
  }
  temp_.clear();  // it is the target now
  const int rc = fsync_retrying(dir_fd);
  const IoError error = last_error();
  ::close(dir_fd);
  // The new content is in place but not known to be durable: report it, since the caller
  // must not take the write as safely done.
  if (rc != 0) return std::unexpected(error);
  return {};
}

namespace {

// linkat of an open unnamed file: through /proc/self/fd, which needs no privilege.
int link_descriptor(int fd, const fs::path& at) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (int e = take_fault()) {
    errno = e;
    return -1;
  }
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, at.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace

[[nodiscard]] std::expected<void, IoError> AtomicFile::link_unnamed() {
  if (link_descriptor(fd_, target_) == 0) return {};
  if (errno != EEXIST) return std::unexpected(last_error());
  // The target exists and is replaced: the whole, flushed file gets a temporary name of its
  // own only for as long as the rename over the target takes.
  for (int attempt = 0;; ++attempt) {
    temp_ = unique_temporary_for(target_);
    if (link_descriptor(fd_, temp_) == 0) break;
    const int e = errno;
    temp_.clear();
    if (e != EEXIST || attempt >= 8) return std::unexpected(IoError{e});
  }
  if (sys_rename(temp_.c_str(), target_.c_str()) != 0) {
    IoError error = last_error();
    ::unlink(temp_.c_str());
    temp_.clear();
    return std::unexpected(error);
  }
  temp_.clear();
  return {};
}

[[nodiscard]] std::expected<void, IoError> write_file_atomic(const fs::path& target,
                                                             std::span<const std::uint8_t> bytes,
                                                             Access access) {
  auto file = AtomicFile::create(target, access);
  if (!file) return std::unexpected(file.error());
  if (auto w = file->write(bytes); !w) return w;
  return file->commit();
}

namespace {

// The in-place branch of an export: false when the target is not a file to write in place
// (missing, a link, a named pipe or device, a file with other names), so that the caller keeps
// the folder's refusal; true once it is written. The open does not follow a link, and the file
// is known by its descriptor to be the regular file of one name that was looked at before a
// byte of it is truncated.
std::expected<bool, IoError> write_in_place(const fs::path& target,
                                            std::span<const std::uint8_t> bytes) {
  struct stat named;
  if (::lstat(target.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_nlink != 1) {
    return false;
  }
  const int fd =
      open_retrying(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOENT || errno == ENXIO) return false;  // replaced
    return std::unexpected(last_error());
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return std::unexpected(last_error());
  if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    return false;
  }
  auto failed = []() -> std::expected<bool, IoError> { return std::unexpected(last_error()); };
  int rc;
  do {
    rc = sys_ftruncate(fd, 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return failed();
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = sys_write(fd, bytes.data() + at, std::min(bytes.size() - at, kMaxIoChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed();
    if (n == 0) return std::unexpected(IoError{EIO});  // no progress and no reason given
    at += static_cast<std::size_t>(n);
  }
  if (fsync_retrying(fd) != 0) return failed();
  if (close_once(std::exchange(closer.fd, -1)) != 0) return failed();
  return true;
}

}  // namespace

[[nodiscard]] std::expected<void, IoError> write_chosen_file(const fs::path& target,
                                                             std::span<const std::uint8_t> bytes) {
  auto file = AtomicFile::create(target, Access::Ordinary);
  if (!file) {
    const IoError refused = file.error();
    if (refused.code != EACCES && refused.code != EPERM) return std::unexpected(refused);
    auto written = write_in_place(target, bytes);
    if (!written) return std::unexpected(written.error());
    if (!*written) return std::unexpected(refused);
    return {};
  }
  if (auto w = file->write(bytes); !w) return w;
  return file->commit();
}

namespace {

// mkdir with the modes of `access`; a private folder gets its mode outright, whatever the
// umask took away (best effort, as for files).
int make_folder(const fs::path& dir, Access access) {
  if (sys_mkdir(dir.c_str(), folder_mode(access)) != 0) return -1;
  if (access == Access::Private) (void)::chmod(dir.c_str(), kPrivateFolder);
  return 0;
}

}  // namespace

[[nodiscard]] std::expected<void, IoError> create_dirs(const fs::path& dir, Access access) {
  if (dir.empty()) return std::unexpected(IoError{ENOENT});
  if (make_folder(dir, access) == 0) return {};
  int e = errno;
  if (e == EEXIST) {
    // Something is there: fine if it is a folder (or a link to one), otherwise it is in the
    // way (a regular file, a dangling link).
    if (is_folder(dir)) return {};
    return std::unexpected(IoError{EEXIST});
  }
  if (e != ENOENT) return std::unexpected(IoError{e});

  const fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return std::unexpected(IoError{e});
  if (auto made = create_dirs(parent, access); !made) return made;
  if (make_folder(dir, access) == 0) return {};
  e = errno;
  if (e == EEXIST && is_folder(dir)) return {};
  return std::unexpected(IoError{e});
}

[[nodiscard]] std::expected<void, IoError> create_store_root(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  struct stat st;
  if (!parent.empty() && parent != dir && ::stat(parent.c_str(), &st) != 0 && errno == ENOENT) {
    if (auto made = create_dirs(parent, Access::Ordinary); !made) return made;
  }
  return create_dirs(dir, Access::Private);
}

[[nodiscard]] std::expected<void, IoError> rename_in_folder(const fs::path& from,
                                                            const fs::path& to) {
  const fs::path folder = folder_of(to);
  const int dir_fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) return std::unexpected(last_error());
  if (sys_rename(from.c_str(), to.c_str()) != 0) {
    const IoError error = last_error();
    ::close(dir_fd);
    return std::unexpected(error);
  }
  const int rc = fsync_retrying(dir_fd);
  const IoError error = last_error();
  ::close(dir_fd);
  if (rc != 0) return std::unexpected(error);
  return {};
}

namespace seam {

int open_retrying(const char* path, int flags, mode_t mode) {
  return storage::open_retrying(path, flags, mode);
}

ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) {
  return sys_pread(fd, buf, n, offset);
}

}  // namespace seam

[[nodiscard]] std::expected<int, IoError> open_descriptor(const fs::path& path, int flags,
                                                          mode_t mode) {
  const int fd = open_retrying(path.c_str(), flags, mode);
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

[[nodiscard]] std::expected<void, IoError> lock_descriptor(int fd, int operation) {
  int rc;
  do {
    rc = sys_flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return {};
}

namespace fault {

void kill_nth(int n) { fail_nth(n, kKillFault); }

void fail_nth(int n, int code) {
  g_fault_at.store(0, std::memory_order_release);
  g_fault_code.store(code, std::memory_order_relaxed);
  g_operations.store(0, std::memory_order_relaxed);
  g_fault_at.store(n, std::memory_order_release);
}

void clear() {
  g_fault_at.store(0, std::memory_order_release);
  g_operations.store(0, std::memory_order_relaxed);
}

int operations() { return g_operations.load(std::memory_order_relaxed); }

}  // namespace fault

}  // namespace storage
