/*
 * Stages an update in a hidden file beside the executable and finally renames it into place. Bytes
 * are appended with write(), then inspected, unpacked or mapped through the same descriptor, and
 * install_as makes the result permanent. A StagedFile owns its descriptor and its path, and its
 * destructor deletes the file unless it was installed. A list shared by the whole process, guarded
 * by a mutex, also records the unfinished paths so that remove_unfinished can delete them without
 * the objects. Files left by earlier runs are recognised by name in remove_leftovers.
 */
#include "shell/update/staged_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace shell::update {

namespace {

std::string system_text(int code) { return std::strerror(code); }

std::string folder_error(const std::filesystem::path& folder, int code) {
  return "Cannot write to " + folder.string() + ": " + system_text(code);
}

std::string install_error(int code) { return "Cannot install the update: " + system_text(code); }

// Repeats until all bytes are out, since write() may accept only some of them. On failure errno is
// left for the caller to report.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
ssize_t read_at(int fd, void* data, std::size_t size, off_t offset) {
  for (;;) {
    // pread leaves the descriptor's position alone, so inspecting the file does not disturb where
    // the next write() lands.
    ssize_t n = ::pread(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// The file must sit in the executable's own folder, because rename() cannot cross file systems.
// For "/opt/x/tool" and role "update" this gives "/opt/x/.tool.update-XXXXXX". staged_name must be
// changed along with this pattern.
std::filesystem::path temp_template(const std::filesystem::path& executable,
                                    std::string_view role) {
  return executable.parent_path() /
         ("." + executable.filename().string() + "." + std::string(role) + "-XXXXXX");
}

// A new private file from a template; the fd and its path.
std::expected<std::pair<int, std::filesystem::path>, int> make_temp(std::filesystem::path tmpl) {
  std::string text = tmpl.string();
  // mkostemp writes the chosen characters into `text`, hence the mutable copy, and creates the
  // file readable and writable by its owner only. The caller takes over both the descriptor and
  // the file.
  int fd = ::mkostemp(text.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return std::pair{fd, std::filesystem::path(text)};
}

// Copies `from` into a new file beside `to` and renames it over `to` (file systems without
// hard links).
std::expected<void, int> copy_over(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno);
  auto temp = make_temp(temp_template(to, "copy"));
  if (!temp) {
    ::close(in);
    return std::unexpected(temp.error());
  }
  auto [out, path] = *temp;
  std::vector<char> buffer(1 << 20);
  int failure = 0;
  for (off_t offset = 0;;) {
    ssize_t n = read_at(in, buffer.data(), buffer.size(), offset);
    if (n < 0) failure = errno;
    if (n <= 0) break;
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(n))) {
      failure = errno;
      break;
    }
    offset += n;
  }
  // The temporary file starts without execute permission, so the mode is set here. Flushing before
  // the rename keeps the final name from pointing at content that has not reached the disk.
  if (failure == 0 && (::fchmod(out, 0755) != 0 || !fsync_retry(out))) failure = errno;
  ::close(in);
  // Close can report a late write error, so it counts as a failure, but it does not replace an
  // earlier one.
  if (::close(out) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(path.c_str(), to.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(path.c_str());
    return std::unexpected(failure);
  }
  return {};
}

// Keeps the running executable as `<exe>.previous`: a second name for the same file where
// the file system allows it, a copy elsewhere.
std::expected<void, int> keep_previous(const std::filesystem::path& executable) {
  std::filesystem::path previous = executable;
  previous += ".previous";
  // link() refuses an existing target, so the older copy has to go first. ENOENT just means there
  // was none.
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  // Both names now share one inode. The later rename replaces only the executable's directory
  // entry, so the old content stays reachable under ".previous".
  if (::link(executable.c_str(), previous.c_str()) == 0) return {};
  const int code = errno;
  // These codes mean that a hard link is not possible here, and a copy may still work. Other
  // errors, such as a full disk, are returned as they are.
  if (code != EPERM && code != EXDEV && code != ENOTSUP && code != EMLINK) {
    return std::unexpected(code);
  }
  return copy_over(executable, previous);
}

// The paths of this process's staged files that are neither installed nor removed yet.
std::mutex& unfinished_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Hold unfinished_mutex() while using the returned list.
std::vector<std::filesystem::path>& unfinished() {
  static std::vector<std::filesystem::path> paths;
  return paths;
}
// Takes the lock itself, and the mutex is not recursive, so callers must not already hold it. A
// path that is not listed is ignored.
void forget_unfinished(const std::filesystem::path& path) {
  std::lock_guard lock(unfinished_mutex());
  std::erase(unfinished(), path);
}

// Whether `name` is one a staged file of `executable` gets: ".<exe>.update-XXXXXX", the same
// with ".unpacked-XXXXXX" after it, or ".<exe>.copy-XXXXXX" (mkostemp's six characters).
bool staged_name(std::string_view name, std::string_view executable) {
  const auto six = [](std::string_view rest) {
    return rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) {
             return std::isalnum(static_cast<unsigned char>(c));
           });
  };
  const std::string stem = "." + std::string(executable) + ".";
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  if (name.starts_with("copy-")) return six(name.substr(5));
  if (!name.starts_with("update-")) return false;
  name.remove_prefix(7);
  if (name.size() == 6) return six(name);
  // The 22 characters are six random ones, ".unpacked-" with ten, and six more, as in
  // "Ab12Cd.unpacked-Ef34Gh"; the last group therefore starts at 16.
  return name.size() == 6 + 10 + 6 && six(name.substr(0, 6)) &&
         name.substr(6, 10) == ".unpacked-" && six(name.substr(16));
}

}  // namespace

// Takes ownership of the descriptor and lists the path. The list copies path_, because the
// parameter has already been moved from.
StagedFile::StagedFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
  std::lock_guard lock(unfinished_mutex());
  unfinished().push_back(path_);
}

// Deletes the files by path and leaves descriptors open; the objects that own them still close
// them.
void StagedFile::remove_unfinished() noexcept {
  std::lock_guard lock(unfinished_mutex());
  for (const auto& path : unfinished()) ::unlink(path.c_str());
  unfinished().clear();
}

// Matches by name alone and cannot tell an abandoned file from one in use, so it belongs before
// create() for the same executable. A folder that cannot be opened counts as nothing removed.
std::size_t StagedFile::remove_leftovers(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  const std::string name = executable.filename().string();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!staged_name(entry->d_name, name)) continue;
    struct stat st {};
    // Not following symbolic links means that only regular files are deleted; a link or folder
    // with a matching name stays.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
      ++removed;
    }
  }
  ::closedir(dir);
  return removed;
}

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& executable) {
  auto temp = make_temp(temp_template(executable, "update"));
  if (!temp) return std::unexpected(folder_error(executable.parent_path(), temp.error()));
  return StagedFile(temp->first, std::move(temp->second));
}

// The source is left with no descriptor and marked as installed, so its destructor neither closes
// nor deletes anything. The path stays listed once, now on behalf of the new object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_),
      installed_(std::exchange(other.installed_, true)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  // After an installation path_ no longer names this file, so there is nothing to delete.
  if (!installed_ && !path_.empty()) {
    ::unlink(path_.c_str());
    forget_unfinished(path_);
  }
}

std::expected<void, std::string> StagedFile::write(std::string_view bytes) {
  if (!write_all(fd_, bytes.data(), bytes.size())) {
    return std::unexpected("Cannot write the update: " + system_text(errno));
  }
  // Counted only after the whole piece is written; a failed write may leave extra bytes in the
  // file that size_ does not include.
  size_ += bytes.size();
  return {};
}

bool StagedFile::is_gzip() const {
  unsigned char magic[2] = {};
  return read_at(fd_, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

std::expected<StagedFile, std::string> StagedFile::gunzip(std::uint64_t cap) const {
  auto out = make_temp(path_.parent_path() / (path_.filename().string() + ".unpacked-XXXXXX"));
  if (!out) return std::unexpected(folder_error(path_.parent_path(), out.error()));
  // Owning the output from here on means that each error return below also deletes the partly
  // unpacked file.
  StagedFile unpacked(out->first, std::move(out->second));

  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    return std::unexpected("Cannot unpack the update: zlib cannot start");
  }
  // Releases zlib's state on each way out. It is declared after inflateInit2 has succeeded, so
  // there is something to release.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::vector<unsigned char> in(1 << 18), buffer(1 << 18);
  off_t offset = 0;
  int status = Z_OK;
  // Z_STREAM_END comes only after zlib has matched the trailer's checksum and length, so running
  // out of input earlier is reported as a package cut short.
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0) {
      ssize_t n = read_at(fd_, in.data(), in.size(), offset);
      if (n < 0) return std::unexpected("Cannot read the update: " + system_text(errno));
      if (n == 0) return std::unexpected("Cannot unpack the update: the package is cut short");
      offset += n;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      return std::unexpected("Cannot unpack the update: the package is not valid gzip");
    }
    const std::size_t produced = buffer.size() - z.avail_out;
    // Tested before writing, so the output on disk does not grow past the cap, while exactly `cap`
    // bytes are allowed. The message uses MiB for whole multiples: 209715200 reads as "200 MiB".
    if (unpacked.size() + produced > cap) {
      return std::unexpected("The update package unpacks to more than " +
                             (cap % (1u << 20) == 0 ? std::to_string(cap >> 20) + " MiB"
                                                    : std::to_string(cap) + " bytes"));
    }
    auto written =
        unpacked.write(std::string_view(reinterpret_cast<const char*>(buffer.data()), produced));
    if (!written) return std::unexpected(written.error());
  }
  return unpacked;
}

std::expected<void, std::string> StagedFile::check_executable() const {
  // Twenty bytes reach just past the ELF machine field at offsets 18 and 19. A shorter file is
  // refused, and nothing beyond this header is examined.
  std::array<unsigned char, 20> head{};
  if (read_at(fd_, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
    return std::unexpected(std::string(kNotAnExecutable));
  }
  const bool elf = head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  const bool is64_le = head[4] == 2 && head[5] == 1;
  // The field is little-endian, as the test above requires: bytes 0x3e and 0x00 give 62.
  const unsigned machine = head[18] | (head[19] << 8);
  if (!elf || !is64_le || machine != 62 /* EM_X86_64 */) {
    return std::unexpected(std::string(kNotAnExecutable));
  }
  return {};
}

StagedFile::Mapping::~Mapping() {
  if (!bytes_.empty()) {
    ::munmap(const_cast<std::uint8_t*>(bytes_.data()), bytes_.size());
  }
}

std::expected<StagedFile::Mapping, std::string> StagedFile::map() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    return std::unexpected("Cannot read the update: " + system_text(errno));
  // mmap refuses a length of zero, so an empty file gets an empty mapping, which the destructor
  // knows not to unmap.
  if (st.st_size == 0) return Mapping({});
  void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
  if (p == MAP_FAILED) return std::unexpected("Cannot read the update: " + system_text(errno));
  return Mapping({static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(st.st_size)});
}

std::expected<void, std::string> StagedFile::install_as(const std::filesystem::path& executable) {
  // Mode and content are settled before the file gets its final name, so the executable's name
  // does not refer to an unfinished file.
  if (::fchmod(fd_, 0755) != 0 || !fsync_retry(fd_)) return std::unexpected(install_error(errno));
  // Must come before the rename, while `executable` still names the old program. If it fails, the
  // running version stays in place and the destructor removes the staged file.
  if (auto kept = keep_previous(executable); !kept) {
    return std::unexpected(install_error(kept.error()));
  }
  if (::rename(path_.c_str(), executable.c_str()) != 0) {
    return std::unexpected(install_error(errno));
  }
  // Set before the folder is flushed: the file now lives under the executable's name, and an error
  // below must not make the destructor treat it as unfinished.
  installed_ = true;
  forget_unfinished(path_);
  // The rename is durable only once the folder is flushed.
  int dir = ::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(install_error(errno));
  const bool synced = fsync_retry(dir);
  // Saved at once because close() may overwrite errno.
  const int code = errno;
  ::close(dir);
  if (!synced) return std::unexpected(install_error(code));
  return {};
}

}  // namespace shell::update
