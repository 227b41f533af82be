#pragma once
// The page assets compiled into the executable, and how a request of the window finds one.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded.hpp"

namespace shell {

struct ScriptHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string text;  // "'sha256-<Base64>'"
};

// Decodes one complete Brotli stream; nothing for a stream that does not decode.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// The static, read-only asset map. Safe to read from any thread; every lookup decodes into
// a fresh buffer, nothing is cached.
class AssetRecord {
 public:
  AssetRecord(std::span<const embedded::StoredAsset> assets, std::vector<ScriptHash> global);
  // The record of the executable's own page.
  static AssetRecord embedded();

  // The decoded bytes of exactly this key ("/" + path), or nothing.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;
  // The global list followed by the page's own entries (there are none).
  std::vector<ScriptHash> script_hashes(std::string_view html_key) const;
  std::span<const embedded::StoredAsset> entries() const { return assets_; }

 private:
  std::span<const embedded::StoredAsset> assets_;
  std::vector<ScriptHash> global_;
};

// The asset key for the path of a request: "" and "/" stand for "/index.html"; percent
// escapes are decoded. Nothing for a path that cannot name an asset.
std::optional<std::string> asset_key_for_path(std::string_view request_path);

// The content type of an asset by the extension of its key. Module scripts need a JavaScript
// type, or the web view refuses to run them.
std::string_view content_type_for(std::string_view key);

}  // namespace shell
