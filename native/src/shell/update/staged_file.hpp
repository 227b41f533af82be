#pragma once
// The new executable on its way in: a private temporary file beside the running executable
// (same file system, so that the final rename is atomic), removed again unless installed.
// Nothing here runs, loads or interprets the package beyond reading its bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace shell::update {

class StagedFile {
 public:
  // mkstemp in the executable's folder; a folder that cannot be written is the system's text.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& executable);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();  // removes the file unless it was installed

  std::expected<void, std::string> write(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Whether the file starts with the gzip magic.
  bool is_gzip() const;
  // Unpacks this (gzip) file into a new staged file beside it, refusing more than `cap`
  // unpacked bytes. Call only after the signature verified.
  std::expected<StagedFile, std::string> gunzip(std::uint64_t cap) const;
  // Refuses anything but a 64-bit little-endian x86-64 ELF file.
  std::expected<void, std::string> check_executable() const;
  // The whole file mapped read-only (the legacy signature covers the whole file, and
  // libsodium takes it in one piece); unmapped when the mapping is dropped.
  class Mapping {
   public:
    Mapping(Mapping&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping();
    std::span<const std::uint8_t> bytes() const { return bytes_; }

   private:
    friend class StagedFile;
    explicit Mapping(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> bytes_;
  };
  std::expected<Mapping, std::string> map() const;

  // Makes it the executable: mode 0755, flushed, the current executable kept as
  // `<exe>.previous`, renamed over the executable, the folder flushed.
  std::expected<void, std::string> install_as(const std::filesystem::path& executable);

  // Removes the files of every staged file of this process not installed yet: the run is
  // ending, and no destructor runs then, so a download cut off by it leaves nothing behind.
  static void remove_unfinished() noexcept;
  // Removes what the staged files of an earlier run of `executable` left beside it (a run
  // killed during a download): the regular files that bear their names. Only with the data
  // folder's lock held, when no other copy of this executable runs. Answers how many went.
  static std::size_t remove_leftovers(const std::filesystem::path& executable);

 private:
  StagedFile(int fd, std::filesystem::path path);

  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  bool installed_ = false;
};

inline constexpr std::string_view kNotAnExecutable =
    "The update package is not a Linux x86-64 executable";

}  // namespace shell::update
