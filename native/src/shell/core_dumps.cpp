/*
 * Lowers the soft and hard core limits to zero, then clears the dumpable flag; the first refused
 * call ends the sequence with its errno text.
 */
#include "shell/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace shell {

std::expected<void, std::string> forbid_core_dumps() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    return std::unexpected(std::string("core file limit: ") + std::strerror(errno));
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return std::unexpected(std::string("non-dumpable: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace shell
