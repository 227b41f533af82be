// The two-pass reader of envelope files: it hands on exactly the sealed plaintext whatever the
// piece boundaries and the room of each read, nothing at all of a file whose tag does not
// verify, and nothing changed of a file that is changed between its passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "storage/file_io.hpp"
#include "storage/sealed_reader.hpp"
#include "storage/storage_testing.hpp"

namespace {

namespace fs = std::filesystem;
using storage::SealedReader;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPiece = SealedReader::kPiece;
constexpr std::string_view kDecryptionFailed = "Crypto error: Decryption failed";

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + seed + i / 997);
  return v;
}

crypto::DerivedKey key_of(std::uint8_t first) {
  std::array<std::uint8_t, crypto::kKeyBytes> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
  return crypto::DerivedKey::from_bytes(raw);
}

Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Writes `bytes` over the file from `at` on, in the same file (no new one, no truncation).
void overwrite(const fs::path& p, std::size_t at, const Bytes& bytes) {
  std::fstream io(p, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(at));
  io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool is_prefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// What a second pass handed on, and the error that ended it early, if one did.
struct Read {
  Bytes plain;
  std::optional<std::string> error;
};

// Runs the second pass to its end with reads of `room` bytes (a bounded number of them).
Read read_all(SealedReader& reader, std::size_t room) {
  Read r;
  Bytes buffer(room);
  const std::size_t max_calls = reader.plaintext_size() + 3;
  for (std::size_t call = 0; call < max_calls; ++call) {
    auto n = reader.read(buffer);
    if (!n) {
      r.error = n.error().to_string();
      return r;
    }
    if (*n == 0) return r;
    EXPECT_LE(*n, room);
    r.plain.insert(r.plain.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
  }
  ADD_FAILURE() << "the second pass never ended";
  return r;
}

class SealedReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "coffernook-sealed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    storage::testing::on_authenticated([this](const fs::path&) { ++authenticated_; });
  }
  void TearDown() override {
    storage::testing::on_authenticated({});
    storage::fault::clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Seals `plain` under the test key into a file and answers its path.
  fs::path sealed(const Bytes& plain, std::string_view name = "file.enc") {
    auto envelope = crypto::seal_envelope(key_, plain);
    EXPECT_TRUE(envelope.has_value());
    const fs::path path = dir_ / name;
    spit(path, envelope.value_or(Bytes{}));
    return path;
  }

  fs::path dir_;
  crypto::DerivedKey key_ = key_of(0x40);
  int authenticated_ = 0;
};

TEST_F(SealedReaderTest, HandsOnThePlaintextWhateverThePieceBoundaries) {
  // The ciphertext and tag after the nonce fill pieces of kPiece bytes; these sizes put the
  // tag before, across and exactly on the boundaries, or alone in the last piece.
  const std::size_t sizes[] = {0,          1,          kPiece - 17, kPiece - 16, kPiece - 15,
                               kPiece - 8, kPiece - 1, kPiece,      kPiece + 1,  3 * kPiece + 1234};
  const std::size_t rooms[] = {kPiece, kPiece + 40, 4096, 777, 1};
  for (std::size_t size : sizes) {
    const Bytes plain = pattern(size, static_cast<unsigned>(size));
    const fs::path file = sealed(plain);
    for (std::size_t room : rooms) {
      SCOPED_TRACE("size " + std::to_string(size) + ", room " + std::to_string(room));
      auto reader = SealedReader::authenticate(file, key_);
      ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
      EXPECT_EQ(reader->plaintext_size(), size);
      const Read r = read_all(*reader, room);
      EXPECT_FALSE(r.error.has_value()) << *r.error;
      EXPECT_TRUE(r.plain == plain);
      Bytes more(room);
      EXPECT_EQ(reader->read(more).value_or(99), 0u) << "the end stays the end";
    }
  }
  EXPECT_EQ(authenticated_, static_cast<int>(std::size(sizes) * std::size(rooms)));
}

TEST_F(SealedReaderTest, RefusesAnyDamageBeforeHandingOnAByte) {
  const Bytes good = slurp(sealed(pattern(2 * kPiece + 300, 9)));
  auto flipped = [&](std::size_t at) {
    Bytes bytes = good;
    bytes[at] ^= 0x01;
    return bytes;
  };
  auto first = [&](std::size_t n) {
    return Bytes(good.begin(), good.begin() + static_cast<long>(n));
  };
  Bytes longer = good;
  longer.push_back('x');
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"nonce", flipped(0)},
      {"first byte of the text", flipped(12)},
      {"a byte in the second piece", flipped(12 + kPiece + 5)},
      {"last byte of the text", flipped(good.size() - 17)},
      {"tag", flipped(good.size() - 1)},
      {"one byte short", first(good.size() - 1)},
      {"one byte more", longer},
      {"tag only", first(28)},
      {"27 bytes", first(27)},
      {"nonce only", first(12)},
      {"11 bytes", first(11)},
      {"empty", {}},
  };
  const fs::path file = dir_ / "damaged.enc";
  for (const auto& c : cases) {
    spit(file, c.bytes);
    auto reader = SealedReader::authenticate(file, key_);
    ASSERT_FALSE(reader.has_value()) << c.what;
    EXPECT_EQ(reader.error().to_string(), kDecryptionFailed) << c.what;
  }
  spit(file, good);
  auto other_key = SealedReader::authenticate(file, key_of(0x41));
  ASSERT_FALSE(other_key.has_value());
  EXPECT_EQ(other_key.error().to_string(), kDecryptionFailed);
  EXPECT_EQ(authenticated_, 0) << "no damaged file gets to its second pass";

  auto missing = SealedReader::authenticate(dir_ / "missing.enc", key_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "IO error: No such file or directory");
  auto folder = SealedReader::authenticate(dir_, key_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().to_string(), "IO error: Is a directory");
}

// Whatever happens to the file after the first pass, the second hands on only bytes the first
// authenticated: a change in place ends it with a decryption failure at the first changed
// piece, while a file renamed over it or bytes added after its end do not concern the open
// descriptor.
TEST_F(SealedReaderTest, AFileChangedBetweenThePassesHandsOnNothingChanged) {
  const Bytes plain = pattern(3 * kPiece + 100, 4);
  const fs::path file = dir_ / "file.enc";
  const fs::path other = sealed(pattern(plain.size(), 5), "other.enc");
  const Bytes good = slurp(sealed(plain));
  const std::size_t size = good.size();
  const struct {
    const char* what;
    std::function<void()> change;
    bool refused;
  } cases[] = {
      {"a byte of the first piece",
       [&] { overwrite(file, 20, {static_cast<std::uint8_t>(good[20] ^ 4)}); }, true},
      {"a byte of the last piece",
       [&] { overwrite(file, size - 40, {static_cast<std::uint8_t>(good[size - 40] ^ 4)}); }, true},
      {"a byte of the tag",
       [&] { overwrite(file, size - 3, {static_cast<std::uint8_t>(good[size - 3] ^ 4)}); }, true},
      {"one byte cut off", [&] { fs::resize_file(file, size - 1); }, true},
      {"cut to half", [&] { fs::resize_file(file, size / 2); }, true},
      {"another envelope of the same length written in place",
       [&] { overwrite(file, 0, slurp(other)); }, true},
      {"another envelope renamed over it",
       [&] {
         fs::copy_file(other, dir_ / "tmp");
         fs::rename(dir_ / "tmp", file);
       },
       false},
      {"bytes added at the end",
       [&] {
         overwrite(file, size, {1, 2, 3});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit(file, good);
    auto reader = SealedReader::authenticate(file, key_);
    ASSERT_TRUE(reader.has_value());
    c.change();
    const Read r = read_all(*reader, kPiece);
    if (c.refused) {
      EXPECT_EQ(r.error.value_or("no error"), kDecryptionFailed);
      EXPECT_TRUE(is_prefix(r.plain, plain))
          << "what came before the failure is what was authenticated";
      Bytes more(kPiece);
      auto again = reader->read(more);
      ASSERT_FALSE(again.has_value()) << "a failed pass stays failed";
      EXPECT_EQ(again.error().to_string(), kDecryptionFailed);
    } else {
      EXPECT_FALSE(r.error.has_value()) << *r.error;
      EXPECT_TRUE(r.plain == plain);
    }
  }
}

// Each file operation of both passes failing in turn gives its IO error (an interrupted call
// is repeated), and never plaintext that is not the file's.
TEST_F(SealedReaderTest, EveryFailingFileOperationIsAnIoError) {
  const Bytes plain = pattern(2 * kPiece + 7, 6);
  const fs::path file = sealed(plain);
  auto run = [&]() -> Read {
    auto reader = SealedReader::authenticate(file, key_);
    if (!reader) return {{}, reader.error().to_string()};
    return read_all(*reader, kPiece);
  };
  storage::fault::clear();
  ASSERT_FALSE(run().error.has_value());
  const int clean_ops = storage::fault::operations();
  ASSERT_GE(clean_ops, 8);  // open, nonce, three pieces twice
  for (int k = 1; k <= clean_ops; ++k) {
    SCOPED_TRACE("failing operation " + std::to_string(k));
    storage::fault::fail_nth(k, EIO);
    const Read failed = run();
    EXPECT_EQ(failed.error.value_or("no error"), "IO error: Input/output error");
    EXPECT_TRUE(is_prefix(failed.plain, plain));
    storage::fault::fail_nth(k, EINTR);
    const Read repeated = run();
    EXPECT_FALSE(repeated.error.has_value());
    EXPECT_TRUE(repeated.plain == plain);
  }
}

}  // namespace
