// The page compiled into the executable and how requests find it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(EmbeddedAssets, EveryStreamHasA22BitWindowAndDecodes) {
  auto record = shell::AssetRecord::embedded();
  ASSERT_FALSE(record.entries().empty());
  bool has_index = false;
  // The empty string sorts before anything that begins with a slash, so the first round's order
  // check passes without a special case.
  std::string previous;
  for (const auto& asset : record.entries()) {
    SCOPED_TRACE(std::string(asset.key));
    EXPECT_EQ(asset.key.front(), '/');
    EXPECT_LT(previous, std::string(asset.key));  // sorted, no duplicates
    previous = std::string(asset.key);
    ASSERT_FALSE(asset.brotli.empty());
    // The first byte of a Brotli stream carries the window size: a low bit of 1 says that the next
    // three bits are added to 17. 0x0B is 1011 in binary, so 17 + 5 = 22 bits.
    EXPECT_EQ(asset.brotli[0] & 0x0F, 0x0B);
    auto decoded = record.lookup(asset.key);
    ASSERT_TRUE(decoded.has_value());
    if (asset.key == "/index.html") {
      has_index = true;
      EXPECT_NE(text_of(*decoded).find("<title>CofferNook</title>"), std::string::npos);
    }
  }
  EXPECT_TRUE(has_index);
}

TEST(EmbeddedAssets, ScriptHashesMatchTheDecodedScripts) {
  auto record = shell::AssetRecord::embedded();
  std::vector<std::string> expected;
  int nested = 0;  // the page's modules in folders under the page folder
  for (const auto& asset : record.entries()) {
    std::string_view key = asset.key;
    if (!key.ends_with(".js") && !key.ends_with(".mjs")) continue;
    // The search starts at 1 to pass over the leading slash: "/main.js" has no second one,
    // "/core/host.js" has it at 5 and counts as nested.
    if (key.find('/', 1) != std::string_view::npos) ++nested;
    auto bytes = record.lookup(key);
    ASSERT_TRUE(bytes);
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes->data(), bytes->size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64] = {};
    // Returns the 44 characters that 32 bytes encode to, without counting the NUL it also writes,
    // so 45 of the 64 bytes are used.
    int n = EVP_EncodeBlock(b64, digest, 32);
    expected.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
  }
  auto hashes = record.script_hashes("/index.html");
  // Equal counts and the membership check below compare the two lists without relying on the order
  // in which the hashes come.
  ASSERT_EQ(hashes.size(), expected.size());
  for (const auto& h : hashes) {
    EXPECT_EQ(h.kind, shell::ScriptHash::Kind::Script);
    // Opening quote and "sha256-" are 8 characters, the Base64 is 44 and the closing quote 1: 53
    // in all. The single padding character is the last of the Base64, at 8 + 43 = 51.
    EXPECT_EQ(h.text.size(), 53u);
    EXPECT_EQ(h.text[51], '=');
    EXPECT_NE(std::find(expected.begin(), expected.end(), h.text), expected.end()) << h.text;
  }
  EXPECT_GT(nested, 0);
  EXPECT_TRUE(record.lookup("/core/host.js"));
}

TEST(AssetLookup, AbsentKeysAndBrokenStreamsGiveNothing) {
  static const std::uint8_t kHello[] = {0x0b, 0x02, 0x80, 'h', 'e', 'l', 'l', 'o', 0x03};
  // The first five bytes of kHello, so the stream stops before its end. kTrailing is the whole of
  // kHello with one byte too many, and is refused as well.
  static const std::uint8_t kCut[] = {0x0b, 0x02, 0x80, 'h', 'e'};
  static const std::uint8_t kTrailing[] = {0x0b, 0x02, 0x80, 'h', 'e', 'l', 'l', 'o', 0x03, 0x00};
  const shell::embedded::StoredAsset assets[] = {
      {"/hello.txt", kHello}, {"/cut.txt", kCut}, {"/trailing.txt", kTrailing}};
  shell::AssetRecord record(assets, {});
  auto hello = record.lookup("/hello.txt");
  ASSERT_TRUE(hello);
  EXPECT_EQ(text_of(*hello), "hello");
  EXPECT_FALSE(record.lookup("/cut.txt"));
  EXPECT_FALSE(record.lookup("/trailing.txt"));
  EXPECT_FALSE(record.lookup("/Hello.txt"));  // keys are case-sensitive
  EXPECT_FALSE(record.lookup("hello.txt"));
  EXPECT_TRUE(record.script_hashes("/index.html").empty());
}

TEST(AssetLookup, RequestPathsMapToKeys) {
  struct Case {
    std::string_view path;
    std::optional<std::string> key;
  };
  // An empty optional means that the path is refused: a percent sign without two hex digits after
  // it, or one that decodes to NUL. A missing leading slash is added, and hex digits count in
  // either case.
  const Case cases[] = {
      {"", "/index.html"},           {"/", "/index.html"},
      {"/main.js", "/main.js"},      {"/ui/pin-input.js", "/ui/pin-input.js"},
      {"styles.css", "/styles.css"}, {"/a%20b.txt", "/a b.txt"},
      {"/%2e%2E/x", "/../x"},  // names no asset: the map is static, nothing reaches the disk
      {"/bad%2", std::nullopt},      {"/bad%zz", std::nullopt},
      {"/nul%00", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::asset_key_for_path(c.path), c.key) << c.path;
  }
}

TEST(AssetLookup, ContentTypesFollowTheExtension) {
  struct Case {
    std::string_view key;
    std::string_view type;
  };
  // Only a dot inside the last path segment, and not at its start, begins an extension; so "/.env"
  // and "/a.b/c" fall back to the general type. Letter case in the extension does not matter.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/main.js", "text/javascript"},
      {"/core/host.js", "text/javascript"},
      {"/lib/x.MJS", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/icon.png", "image/png"},
      {"/ICON.PNG", "image/png"},
      {"/.env", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/a.b/c", "application/octet-stream"},
      {"/data.json", "application/json"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::content_type_for(c.key), c.type) << c.key;
}

}  // namespace
