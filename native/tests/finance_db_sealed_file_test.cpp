// Reading the encrypted ledger file in two passes: every length around the piece size comes
// back whole, damage is found before anything is handed on, a file changed between the passes
// hands on nothing that was not authenticated, and UTF-8 errors are found across piece cuts.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "finance_db/error.hpp"
#include "finance_db/sealed_file.hpp"
#include "support/utf8.hpp"
#include "test_support.hpp"

namespace {

using finance_db::detail::SealedFile;
using testing_support::TempDir;
constexpr std::size_t kPiece = SealedFile::kPiece;

crypto::DerivedKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return crypto::DerivedKey::from_bytes(bytes);
}

std::string sealed(const crypto::DerivedKey& key, const std::string& plain) {
  auto bytes = crypto::seal_envelope(
      key, {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
  EXPECT_TRUE(bytes.has_value());
  return std::string(bytes->begin(), bytes->end());
}

std::string text_of_length(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, ' ');
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

// The second pass's output, or the error text.
std::string replay_all(SealedFile& file, const crypto::DerivedKey& key) {
  std::string out;
  auto ok = file.replay(
      key, [&](std::string_view piece) -> std::expected<void, finance_db::FinanceDbError> {
        out.append(piece);
        return {};
      });
  if (!ok) return "error: " + ok.error().to_string();
  return out;
}

class SealedFileTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_ / "ledger.enc"; }
  TempDir dir_;
  crypto::DerivedKey key_ = key_of(7);
};

TEST_F(SealedFileTest, EveryLengthAroundThePieceSizeComesBackWhole) {
  // The file's pieces start after the nonce, so these lengths put the tag at, across and after
  // every piece boundary.
  const std::size_t lengths[] = {
      0,           1,           15,          16,     17,         kPiece - 29,     kPiece - 28,
      kPiece - 20, kPiece - 16, kPiece - 12, kPiece, kPiece + 1, 2 * kPiece - 28, 2 * kPiece + 5};
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    const std::string plain = text_of_length(n, static_cast<std::uint32_t>(n));
    testing_support::write_text(path(), sealed(key_, plain));
    auto file = SealedFile::authenticate(path(), key_);
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    EXPECT_EQ(file->plaintext_size(), n);
    EXPECT_FALSE(file->holds_nul());
    EXPECT_EQ(replay_all(*file, key_), plain);
  }
}

TEST_F(SealedFileTest, DamageIsFoundBeforeAnythingIsHandedOn) {
  const std::string plain = text_of_length(kPiece + 100, 1);
  const std::string good = sealed(key_, plain);
  struct Case {
    const char* name;
    std::string bytes;
  };
  auto flip = [&](std::size_t at) {
    std::string s = good;
    s[at] ^= 0x20;
    return s;
  };
  const Case cases[] = {
      {"empty", ""},
      {"11 bytes", good.substr(0, 11)},
      {"12 bytes", good.substr(0, 12)},
      {"27 bytes", good.substr(0, 27)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"longer", good + "x"},
      {"changed nonce", flip(3)},
      {"changed first piece", flip(20)},
      {"changed last piece", flip(kPiece + 40)},
      {"changed tag", flip(good.size() - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_text(path(), c.bytes);
    auto file = SealedFile::authenticate(path(), key_);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().to_string(), "Crypto error: Decryption failed");
  }
  testing_support::write_text(path(), good);
  auto wrong = SealedFile::authenticate(path(), key_of(8));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(), "Crypto error: Decryption failed");
}

TEST_F(SealedFileTest, AFileChangedBetweenThePassesHandsOnOnlyAuthenticatedBytes) {
  const std::string plain = text_of_length(3 * kPiece, 2);
  const std::string good = sealed(key_, plain);
  struct Case {
    const char* name;
    std::size_t offset;  // where a byte of the file is changed in place
    std::size_t pieces_before;  // complete pieces handed on before the change is found
  };
  const Case cases[] = {
      {"a byte of the second piece", 12 + kPiece + 5, 1},
      {"a byte of the last piece", good.size() - 20, 2},
      {"the tag", good.size() - 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_text(path(), good);
    auto file = SealedFile::authenticate(path(), key_);
    ASSERT_TRUE(file.has_value());
    {
      std::fstream f(path(), std::ios::binary | std::ios::in | std::ios::out);
      // Another byte than the one there (a fixed byte is the one there once in 256 envelopes).
      const char changed = static_cast<char>(good[c.offset] ^ 4);
      f.seekp(static_cast<std::streamoff>(c.offset));
      f.write(&changed, 1);
    }
    std::string seen;
    auto ok = file->replay(
        key_, [&](std::string_view piece) -> std::expected<void, finance_db::FinanceDbError> {
          seen.append(piece);
          return {};
        });
    ASSERT_FALSE(ok.has_value());
    EXPECT_EQ(ok.error().to_string(), "Crypto error: Decryption failed");
    EXPECT_EQ(seen, plain.substr(0, std::min(plain.size(), c.pieces_before * kPiece)));
  }

  // Shortened meanwhile: the same.
  testing_support::write_text(path(), good);
  auto file = SealedFile::authenticate(path(), key_);
  ASSERT_TRUE(file.has_value());
  std::filesystem::resize_file(path(), good.size() - kPiece);
  EXPECT_EQ(replay_all(*file, key_), "error: Crypto error: Decryption failed");

  // Another file renamed over the name meanwhile: the open file is still the one read.
  testing_support::write_text(path(), good);
  auto kept = SealedFile::authenticate(path(), key_);
  ASSERT_TRUE(kept.has_value());
  testing_support::write_text(dir_ / "other", sealed(key_, "other"));
  std::filesystem::rename(dir_ / "other", path());
  EXPECT_EQ(replay_all(*kept, key_), plain);
}

TEST_F(SealedFileTest, ZeroBytesAndInvalidUtf8AreFoundAcrossPieces) {
  struct Case {
    std::string name;
    std::string plain;
    std::string error;  // "" when the file opens
    bool nul;
  };
  // Cuts where the file's pieces end and where the first pass's plaintext pieces end (the tag
  // is held back from each piece until more follows).
  std::vector<Case> cases;
  for (std::size_t cut : {kPiece - 16, kPiece}) {
    const std::string at = std::to_string(cut - 1), before = std::to_string(cut - 2);
    cases.push_back({"a character across the cut",
                     text_of_length(cut - 1, 3) + "\xE2\x82\xAC" + "end", "", false});
    cases.push_back({"an error across the cut", text_of_length(cut - 2, 4) + "\xE2\x82\x41" + "end",
                     "Serialization error: invalid utf-8 sequence of 2 bytes from index " + before,
                     false});
    cases.push_back({"ends inside a character", text_of_length(cut - 1, 6) + "\xF0\x9F",
                     "Serialization error: incomplete utf-8 byte sequence from index " + at,
                     false});
    cases.push_back(
        {"a zero byte after the cut", text_of_length(cut + 7, 5) + std::string(1, '\0'), "", true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_text(path(), sealed(key_, c.plain));
    auto file = SealedFile::authenticate(path(), key_);
    if (!c.error.empty()) {
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(file.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    EXPECT_EQ(file->holds_nul(), c.nul);
    EXPECT_EQ(replay_all(*file, key_), c.plain);
  }
}

TEST_F(SealedFileTest, ReadFailuresAreIoErrors) {
  testing_support::write_text(path(), sealed(key_, text_of_length(kPiece + 10, 9)));
  // Operations: the open, then one read for the nonce and one per piece.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    storage::fault::fail_nth(n, EIO);
    auto file = SealedFile::authenticate(path(), key_);
    storage::fault::clear();
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().to_string(), "IO error: Input/output error");
  }
}

TEST(Utf8Stream, FindsWhatOneScanOfTheWholeFinds) {
  const std::string texts[] = {
      "plain ascii text",   "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 done",
      "ab\xC0\xAF tail",    "\xE2\x82\x41 tail",
      "x \xF0\x9F\x98\x41", "ok \xED\xA0\x80 surrogate",
      "ends \xF0\x9F\x98",  "ends \xC3",
      "\xF4\x90\x80\x80",   "\xE2\x82",
  };
  std::mt19937 rng(5);
  for (const auto& text : texts) {
    const std::string whole = support::utf8_error(text);
    for (int round = 0; round < 50; ++round) {
      support::Utf8Stream stream;
      std::size_t at = 0;
      while (at < text.size()) {
        const std::size_t n = std::min<std::size_t>(rng() % 4, text.size() - at);
        stream.feed(std::string_view(text).substr(at, n));
        at += n;
      }
      const auto r = stream.result();
      EXPECT_EQ(r.ok() ? "" : support::utf8_error_text(r.valid_up_to, r.error_len), whole) << text;
    }
  }
}

}  // namespace
