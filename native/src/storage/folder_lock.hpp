#pragma once
// One running copy per data folder: an exclusive advisory lock (flock) on a lock file inside
// the data folder, held for the whole run. The kernel releases it when the holder ends, also
// on a crash or a kill, so a lock is never left behind. Two copies on one folder would
// overwrite each other's saves and remove each other's temporaries.
#include <expected>
#include <filesystem>
#include <string>

#include "storage/file_io.hpp"

namespace storage {

// The lock file's name inside the data folder. It holds no data; the start-up tidy leaves it.
inline constexpr const char* kLockFileName = ".lock";

class FolderLock {
 public:
  enum class Refusal {
    HeldElsewhere,  // another process holds the lock
  };

  // Takes the lock of `data_dir` without waiting. A folder that does not let the lock file be
  // created (a read-only store) answers an empty lock that holds nothing, since nothing can
  // write there; so does a file system without flock, with `unlocked_reason` saying why.
  [[nodiscard]] static std::expected<FolderLock, Refusal> take(
      const std::filesystem::path& data_dir);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();  // releases the lock

  bool held() const { return fd_ >= 0; }
  // Why the lock holds nothing, or empty when it is held.
  const std::string& unlocked_reason() const { return unlocked_reason_; }
  // Gives the lock up before the end of the run (a relaunch hands the folder on).
  void release() noexcept;

 private:
  FolderLock() = default;
  int fd_ = -1;
  std::string unlocked_reason_;
};

}  // namespace storage
