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
  struct Refusal {
    enum class Kind {
      HeldElsewhere,  // another process holds the lock
      Failed,         // the lock could not be taken, and the folder may still be written
    };
    Kind kind = Kind::HeldElsewhere;
    // Failed: what failed on which path ("cannot open /x/data/.lock (No space left on
    // device)", "/x/data/.lock is not a regular file").
    std::string what;
  };

  // Takes the lock of `data_dir` without waiting. Only where nothing can lock the folder
  // does it answer an empty lock that holds nothing, with `unlocked_reason` saying why: a
  // folder that cannot be written (read-only, or no permission to create the lock file), or
  // a file system without flock. Any other failure is a refusal: a lock that switched itself
  // off would let a second copy write beside the first.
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
