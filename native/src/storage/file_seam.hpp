#pragma once
// The counted system calls of the file seam (file_io.cpp) that the other files of storage use:
// each is one operation of the fault injection declared in file_io.hpp, and fails as injected.
#include <sys/types.h>

#include <cstddef>

namespace storage::seam {

// Regular files accept any size in one call, but Linux moves at most about 2 GiB per call.
inline constexpr std::size_t kMaxIoChunk = std::size_t{1} << 30;

// open(2), repeated while interrupted.
int open_retrying(const char* path, int flags, mode_t mode);
// pread(2).
ssize_t pread(int fd, void* buf, std::size_t n, off_t offset);

}  // namespace storage::seam
