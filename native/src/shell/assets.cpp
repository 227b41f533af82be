/*
 * Finds and unpacks the page files compiled into the executable. A request path becomes a key in
 * asset_key_for_path, lookup compares that key with the stored ones and decodes the match through
 * brotli_decode, and content_type_for derives the type from the same key. AssetRecord holds only a
 * span over the stored assets, so they must outlive it.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace shell {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  // Owned through unique_ptr, so the decoder is destroyed on every way out of the loop.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    // The output window starts afresh each round, while available_in and next_in carry on where
    // the decoder stopped. A round yields at most 64 KiB, so 150,000 decoded bytes take at least
    // three.
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the last meta-block mean a broken stream.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or the stream ended early
  }
}

AssetRecord::AssetRecord(std::span<const embedded::StoredAsset> assets,
                         std::vector<ScriptHash> global)
    : assets_(assets), global_(std::move(global)) {}

AssetRecord AssetRecord::embedded() {
  std::vector<ScriptHash> hashes;
  for (std::string_view h : embedded::script_hashes()) {
    hashes.push_back(ScriptHash{ScriptHash::Kind::Script, std::string(h)});
  }
  return AssetRecord(embedded::assets(), std::move(hashes));
}

// Compares byte for byte, so case matters. The answer is also nothing when the key exists but its
// data does not decode.
std::optional<std::vector<std::uint8_t>> AssetRecord::lookup(std::string_view key) const {
  for (const auto& asset : assets_) {
    if (asset.key == key) return brotli_decode(asset.brotli);
  }
  return std::nullopt;
}

std::vector<ScriptHash> AssetRecord::script_hashes(std::string_view /*html_key*/) const {
  return global_;
}

namespace {

// A digit gives 0 to 15; -1 marks any other character, so callers test for a negative value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes in a single pass and puts a slash in front where it is missing: "a%20b" becomes "/a b",
// and "%2541" becomes "/%41", not "/A".
std::optional<std::string> asset_key_for_path(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return std::string("/index.html");
  std::string key;
  if (request_path.front() != '/') key += '/';
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      // A digit missing at the end of the path counts as invalid, so "/a%2" is refused without
      // reading past the end.
      int hi = i + 1 < request_path.size() ? hex_value(request_path[i + 1]) : -1;
      int lo = i + 2 < request_path.size() ? hex_value(request_path[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      // Each escape yields one byte, so a character of several UTF-8 bytes is rebuilt from
      // consecutive escapes: "%C3%A9" gives the two bytes of é.
      char decoded = static_cast<char>(hi * 16 + lo);
      // An escaped NUL can never name a file of the page.
      if (decoded == '\0') return std::nullopt;
      key += decoded;
      i += 2;
    } else {
      key += c;
    }
  }
  return key;
}

// Uses the last dot of the last path segment, in lower case: "/x/app.min.JS" is looked up as
// ".js", while "/a.b/c" has no extension and gets the general binary type.
std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  // Extensions must be entered in lower case with their dot, since the key's extension is lowered
  // before the comparison.
  static constexpr Type kTypes[] = {
      {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},          {".png", "image/png"},
      {".svg", "image/svg+xml"},   {".json", "application/json"}, {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},     {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".txt", "text/plain"},      {".wasm", "application/wasm"},
  };
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.mime;
  }
  return "application/octet-stream";
}

}  // namespace shell
