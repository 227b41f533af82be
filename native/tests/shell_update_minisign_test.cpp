// The update signature check against signatures made by the real minisign command with a
// throw-away key: the good package passes, every kind of tampering is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "shell/update/minisign.hpp"
#include "test_support.hpp"
#include "update_signing.hpp"

namespace {

using shell::update::MinisignKey;
using shell::update::MinisignSignature;

class MinisignTest : public testing::Test {
 protected:
  MinisignTest() : key_(dir_.path(), "release"), other_key_(dir_.path(), "other") {
    // Large enough to span many digest updates, with every byte value.
    std::mt19937 random(7);
    package_.resize(300'000);
    for (auto& c : package_) c = static_cast<char>(random());
    testing_support::write_text(package_file(), package_);
  }

  std::filesystem::path package_file() const { return dir_ / "coffernook.pkg"; }

  MinisignKey public_key(const testing_support::MinisignKeyPair& pair) const {
    auto key = shell::update::parse_public_key(pair.public_file_text());
    EXPECT_TRUE(key) << key.error();
    return *key;
  }

  MinisignSignature signature(std::string_view comment, bool legacy = false,
                              const testing_support::MinisignKeyPair* by = nullptr) const {
    auto text = (by ? by : &key_)->signature_text(package_file(), comment, legacy);
    auto parsed = shell::update::parse_signature(text);
    EXPECT_TRUE(parsed) << parsed.error();
    return *parsed;
  }

  // The whole check as the updater runs it: envelope first, then the file in pieces (the
  // prehashed form) or whole (the legacy form).
  std::expected<void, std::string> verify(const MinisignKey& key, const MinisignSignature& sig,
                                          std::string_view comment, std::string_view file) const {
    if (auto ok = shell::update::check_envelope(key, sig, comment); !ok) return ok;
    if (sig.form == shell::update::SignatureForm::Legacy) {
      return shell::update::verify_legacy(
          key, sig, std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    }
    shell::update::PrehashDigest digest;
    for (std::size_t at = 0; at < file.size(); at += 16'384) digest.update(file.substr(at, 16'384));
    return shell::update::verify_prehashed(key, sig, digest.finish());
  }

  testing_support::TempDir dir_;
  testing_support::MinisignKeyPair key_;
  testing_support::MinisignKeyPair other_key_;
  std::string package_;
  const std::string comment_ = "coffernook 1.18.0 linux-x86_64";
};

TEST_F(MinisignTest, AcceptsGoodPackagesInBothForms) {
  for (bool legacy : {false, true}) {
    auto sig = signature(comment_, legacy);
    EXPECT_EQ(sig.form, legacy ? shell::update::SignatureForm::Legacy
                               : shell::update::SignatureForm::Prehashed);
    EXPECT_EQ(sig.trusted_comment, comment_);
    auto ok = verify(public_key(key_), sig, comment_, package_);
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
  }
}

TEST_F(MinisignTest, RefusesEveryTampering) {
  std::string flipped = package_;
  flipped[flipped.size() / 2] ^= 0x01;
  auto other_version = [&](bool legacy) {
    return signature("coffernook 1.17.0 linux-x86_64", legacy);
  };
  auto altered_comment = [&](bool legacy) {
    auto sig = signature(comment_, legacy);
    sig.trusted_comment = "coffernook 9.9.9 linux-x86_64";  // the global signature no longer fits
    return sig;
  };
  auto altered_global = [&](bool legacy) {
    auto sig = signature(comment_, legacy);
    sig.global_signature[10] ^= 0x80;
    return sig;
  };
  struct Case {
    const char* name;
    std::function<MinisignSignature(bool)> make;
    std::string file;
    std::string_view error;
  };
  const Case cases[] = {
      {"one flipped byte", [&](bool l) { return signature(comment_, l); }, flipped,
       shell::update::kBadFileSignature},
      {"a package cut short", [&](bool l) { return signature(comment_, l); },
       package_.substr(0, package_.size() - 1), shell::update::kBadFileSignature},
      {"another key", [&](bool l) { return signature(comment_, l, &other_key_); }, package_,
       shell::update::kOtherKey},
      {"a trusted comment naming another version", other_version, package_,
       shell::update::kOtherRelease},
      {"a trusted comment changed after signing", altered_comment, package_,
       shell::update::kBadGlobalSignature},
      {"a damaged global signature", altered_global, package_, shell::update::kBadGlobalSignature},
  };
  for (bool legacy : {false, true}) {
    for (const auto& c : cases) {
      auto result = verify(public_key(key_), c.make(legacy), comment_, c.file);
      ASSERT_FALSE(result) << c.name << (legacy ? " (legacy)" : "");
      EXPECT_EQ(result.error(), c.error) << c.name << (legacy ? " (legacy)" : "");
    }
  }
}

TEST_F(MinisignTest, AKeyIdCopiedFromTheTrustedKeyDoesNotHelpAForgery) {
  // A signature by another key that claims the trusted key's id fails on the signature.
  auto sig = signature(comment_, false, &other_key_);
  sig.key_id = public_key(key_).key_id;
  auto result = verify(public_key(key_), sig, comment_, package_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), shell::update::kBadGlobalSignature);
}

TEST_F(MinisignTest, EachFormRefusesTheOther) {
  const auto key = public_key(key_);
  const auto* data = reinterpret_cast<const std::uint8_t*>(package_.data());
  auto legacy = signature(comment_, true);
  shell::update::PrehashDigest digest;
  digest.update(package_);
  EXPECT_FALSE(shell::update::verify_prehashed(key, legacy, digest.finish()));
  auto prehashed = signature(comment_, false);
  EXPECT_FALSE(shell::update::verify_legacy(key, prehashed, std::span(data, package_.size())));
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefusedWithAReason) {
  const std::string good = key_.signature_text(package_file(), comment_);
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream in(good);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
  };
  const std::string cases[] = {
      "",
      join({lines[0]}),
      join({lines[0], lines[1], lines[2]}),  // no global signature
      good.substr(0, good.size() / 2),       // cut in the middle
      join({lines[0], lines[1].substr(0, 40), lines[2], lines[3]}),
      join({lines[0], lines[1], "comment: x", lines[3]}),  // not a trusted comment
      join({"a comment", lines[1], lines[2], lines[3]}),
      join({lines[0], lines[1], lines[2], lines[3].substr(4)}),
      join({lines[0], lines[1], lines[2], lines[3], "extra"}),
  };
  for (const auto& text : cases) {
    auto parsed = shell::update::parse_signature(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("The update's signature is malformed: "))
        << parsed.error();
  }
  // Windows line ends and a missing final line end are still the same file.
  std::string crlf = join({lines[0] + "\r", lines[1] + "\r", lines[2] + "\r", lines[3] + "\r"});
  EXPECT_TRUE(shell::update::parse_signature(crlf));
  EXPECT_TRUE(shell::update::parse_signature(good.substr(0, good.size() - 1)));
}

TEST_F(MinisignTest, PublicKeysAreReadFromTheKeyFile) {
  const std::string file = key_.public_file_text();
  auto key = shell::update::parse_public_key(file);
  ASSERT_TRUE(key) << key.error();
  // The key line alone names the same key; anything else is refused.
  auto key_line = file.substr(file.find('\n') + 1);
  auto bare = shell::update::parse_public_key(key_line);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->public_key, key->public_key);
  EXPECT_EQ(bare->key_id, key->key_id);
  // The build setting's form: the Base64 of the whole file. minisign writes the key id into
  // the comment line without leading zeros, so the text is 152 characters for most keys and
  // shorter for an id whose first hex digits are 0 (about one key in 256): such a file is
  // still the same key.
  const std::string short_id = "untrusted comment: minisign public key C0FFEE\n" + key_line;
  for (const std::string& text : {file, short_id}) {
    const auto base64 = testing_support::MinisignKeyPair::base64(text);
    EXPECT_LE(base64.size(), 152u) << text;
    auto same = shell::update::parse_public_key(text);
    ASSERT_TRUE(same) << text;
    EXPECT_EQ(same->key_id, key->key_id);
    EXPECT_EQ(same->public_key, key->public_key);
  }
  for (const std::string& bad :
       {std::string(), std::string("untrusted comment: x\n"), file.substr(0, file.size() - 10),
        file + "more\n", key_.signature_text(package_file(), comment_)}) {
    auto parsed = shell::update::parse_public_key(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), shell::update::kBadKey);
  }
}

}  // namespace
