#pragma once
// Paths as the page sees them.
#include <filesystem>
#include <string>

#include "support/utf8.hpp"

namespace support {

// The path's bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace support
