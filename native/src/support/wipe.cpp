#include "support/wipe.hpp"

#include <openssl/crypto.h>

namespace support {

void wipe(void* p, std::size_t n) noexcept {
  if (n > 0) OPENSSL_cleanse(p, n);
}

// The whole storage, past the size too: a text that was shortened or cleared, then filled
// again, still holds its earlier bytes there. Growing within the capacity allocates nothing,
// so nothing throws.
void wipe(std::string& s) noexcept {
  s.resize(s.capacity());
  wipe(s.data(), s.size());
  s.clear();
}

void wipe(std::vector<std::uint8_t>& buffer) noexcept {
  buffer.resize(buffer.capacity());
  wipe(buffer.data(), buffer.size());
  buffer.clear();
}

}  // namespace support
