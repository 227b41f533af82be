#include "support/wipe.hpp"

#include <openssl/crypto.h>

namespace support {

void wipe(void* p, std::size_t n) {
  if (n > 0) OPENSSL_cleanse(p, n);
}

void wipe(std::string& s) {
  wipe(s.data(), s.size());
  s.clear();
}

void wipe(std::vector<std::uint8_t>& buffer) {
  wipe(buffer.data(), buffer.size());
  buffer.clear();
}

}  // namespace support
