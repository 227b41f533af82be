/*
 * Reserves a string's room and advises the kernel to back its unused part with huge pages.
 */
#include "support/large_text.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace support {

void reserve_large(std::string& text, std::size_t bytes) {
  text.reserve(bytes);
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data() + text.size());
  const auto end = reinterpret_cast<std::uintptr_t>(text.data() + text.capacity());
  // Start rounds up and end down, so only whole 2 MiB blocks inside the buffer are advised; a
  // small room may hold none.
  const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1), to = end & ~(kHuge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace support
