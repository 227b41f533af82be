// The data-folder layout, folder creation, and the encrypted vault and attachment writes.
#include "storage/storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/crypto.hpp"
#include "models/vault.hpp"
#include "storage/storage_testing.hpp"

namespace fs = std::filesystem;
using storage::Storage;
using storage::StorageError;

namespace {

// Reads the whole file as raw bytes. One that cannot be opened gives an empty string and no error,
// so a missing file and an empty one look the same to the caller.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// Gives the bare names directly in `dir`, dot files included, so a leftover temporary shows up in
// an exact comparison. The iterator throws if the folder does not exist.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The factor 167 is odd, so the product alone would repeat every 256 bytes. Adding i / 511 shifts
// that cycle as it goes on, so that pieces swapped or written twice would not pass unnoticed. With
// seed 7 the first bytes are 7, 174 and 85 (341 - 256).
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 167 + seed + i / 511);
  return v;
}

crypto::DerivedKey test_key() {
  std::array<std::uint8_t, crypto::kKeyBytes> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0xA0 + i);
  return crypto::DerivedKey::from_bytes(raw);
}

// Only the last byte varies. The default gives the id whose text form the path tests spell out,
// deadbeef-1234-4abc-8def-0123456789ef.
support::Uuid test_id(std::uint8_t last = 0xef) {
  return support::Uuid{{0xde, 0xad, 0xbe, 0xef, 0x12, 0x34, 0x4a, 0xbc, 0x8d, 0xef, 0x01, 0x23,
                        0x45, 0x67, 0x89, last}};
}

// The times are fixed and not taken from the clock, so two calls with the same arguments build
// equal documents and their JSON can be compared byte for byte.
models::Document note(std::string title, std::string content, std::uint8_t id_last) {
  models::Document d;
  d.id = test_id(id_last);
  d.title = std::move(title);
  d.document_type = models::TextNote{std::move(content)};
  d.tags = {"tag"};
  d.created_at = support::UtcTime{1700000000, 0};
  d.updated_at = support::UtcTime{1700000001, 500000000};
  return d;
}

// The index is cut to one byte for the id, so ids repeat from the 257th note on (note 256 gets the
// id of note 0). Titles and bodies stay distinct at any count.
models::Vault vault_with(std::size_t notes) {
  models::Vault v;
  for (std::size_t i = 0; i < notes; ++i) {
    v.add_document(note("Note " + std::to_string(i), "body " + std::to_string(i),
                        static_cast<std::uint8_t>(i)));
  }
  return v;
}

// A vault of many pieces (about 1.2 MB of text): its save seals and writes on a thread of its
// own while the text is still being written.
models::Vault vault_of_pieces() {
  models::Vault v = vault_with(40);
  for (auto& d : v.documents) {
    std::get<models::TextNote>(d.document_type).content += std::string(30'000, 'x') + "\n";
  }
  return v;
}

// Gives each test a temporary folder of its own, with the store in a `data` folder below it that
// does not exist yet. Tests that need the folder beforehand create it themselves; the others rely
// on the store to do so.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in this very buffer, so it has to be a writable string, and `base_`
    // can be taken from it only after the call.
    std::string tmpl = (fs::temp_directory_path() / "coffernook-storage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    storage_ = Storage(base_ / "data");
    // With this mask a folder made with the usual 0777 would come out as 0755 and a file made with
    // 0666 as 0644. The 0700 and 0600 that the tests expect must therefore come from the store and
    // not from a strict mask of whoever runs them.
    saved_umask_ = ::umask(022);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave a fault armed, which would then strike the
    // next test in this process.
    storage::fault::clear();
    ::umask(saved_umask_);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // The plaintext of an envelope file, or "<undecryptable>".
  std::string opened(const fs::path& p) const {
    // Opens the file whole with the one-shot envelope function, not with the store's own reader,
    // so what a save wrote is checked independently of `read_vault_direct`.
    const std::string raw = slurp(p);
    auto plain = crypto::open_envelope(
        key_, {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    if (!plain) return "<undecryptable>";
    return {plain->begin(), plain->end()};
  }

  fs::path base_;
  fs::path data() const { return base_ / "data"; }
  // A placeholder until SetUp knows the temporary folder and assigns the real store.
  Storage storage_{fs::path()};
  crypto::DerivedKey key_ = test_key();
  mode_t saved_umask_ = 0;
};

// The other tests compare whole error strings, so the prefix of each kind and the system's text
// for an errno are pinned here.
TEST(StorageErrorTest, DisplayTexts) {
  EXPECT_EQ(StorageError::io(storage::IoError{ENOSPC}).to_string(),
            "IO error: No space left on device");
  EXPECT_EQ(StorageError::serialization("bad text").to_string(), "Serialization error: bad text");
  EXPECT_EQ(StorageError::crypto(crypto::CryptoError::decryption()).to_string(),
            "Crypto error: Decryption failed");
  EXPECT_EQ(StorageError::data_dir_not_found().to_string(), "Data directory not found");
}

// The vault and the attachments each have two places: under vault/, where the saves tested below
// write, and the legacy one directly in the data folder.
TEST_F(StorageTest, PathHelpersNameTheLayoutAndCreateNothing) {
  const fs::path d = data();
  const std::string id = "deadbeef-1234-4abc-8def-0123456789ef";
  const std::pair<fs::path, fs::path> cases[] = {
      {storage_.data_dir(), d},
      {storage_.header_path(), d / "header.json"},
      {storage_.tos_marker_path(), d / ".tos_accepted"},
      {storage_.vault_dir(), d / "vault"},
      {storage_.vault_path_new(), d / "vault" / "vault.enc"},
      {storage_.vault_path_legacy(), d / "vault.enc"},
      {storage_.attachments_dir(), d / "vault" / "attachments"},
      {storage_.attachments_dir_legacy(), d / "attachments"},
      {storage_.attachment_path(test_id()), d / "vault" / "attachments" / (id + ".enc")},
      {storage_.attachment_path_legacy(test_id()), d / "attachments" / (id + ".enc")},
      {storage_.finance_dir(), d / "finance"},
      {storage_.finance_db_path(), d / "finance" / "finance.db.enc"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // 36 characters of the id and 4 of ".enc".
  EXPECT_EQ(storage_.attachment_path(test_id()).filename().string().size(), 40u);
  EXPECT_FALSE(fs::exists(d));
}

TEST_F(StorageTest, EnsureDirsCreateWhatIsMissing) {
  // Two levels are missing here, so the parent has to be created along with the data folder.
  Storage nested(base_ / "deeper" / "data");
  ASSERT_TRUE(nested.ensure_data_dir());
  EXPECT_TRUE(fs::is_directory(base_ / "deeper" / "data"));
  ASSERT_TRUE(nested.ensure_data_dir());  // existing: fine

  // The data folder of `storage_` does not exist yet either; asking for the vault folder must
  // create both.
  auto vault_dir = storage_.ensure_vault_dir();
  ASSERT_TRUE(vault_dir);
  EXPECT_EQ(*vault_dir, data() / "vault");
  EXPECT_TRUE(fs::is_directory(data() / "vault"));
  struct stat st {};
  ASSERT_EQ(::stat((data() / "vault").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the store is private";
  EXPECT_TRUE(storage_.ensure_vault_dir());
}

// Whatever can be examined is left alone, even a regular file; only something whose metadata
// cannot be read (here a dangling link) is created, and that creation fails.
TEST_F(StorageTest, EnsureDirsAndObstacles) {
  spit(data(), "not a folder");
  EXPECT_TRUE(storage_.ensure_data_dir());
  EXPECT_EQ(slurp(data()), "not a folder");
  fs::remove(data());

  // Examining the link follows it to a target that is not there and fails, yet the name itself is
  // taken, so creating the folder gives EEXIST.
  fs::create_symlink(base_ / "nowhere", data());
  auto dangling = storage_.ensure_data_dir();
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind, StorageError::Kind::Io);
  EXPECT_EQ(dangling.error().to_string(), "IO error: File exists");
  fs::remove(data());

  fs::create_directory(data());
  spit(data() / "vault", "not a folder");
  // The file passes for an existing folder here, so the obstacle only comes to light when a save
  // tries to write beneath it.
  EXPECT_TRUE(storage_.ensure_vault_dir());
  auto saved = storage_.save_vault(vault_with(1), key_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "IO error: Not a directory");
  auto attached = storage_.save_attachment(test_id(), pattern(10, 1), key_);
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().to_string(), "IO error: Not a directory");
  EXPECT_EQ(slurp(data() / "vault"), "not a folder");
}

TEST_F(StorageTest, SaveVaultWritesTheSealedJson) {
  fs::create_directory(data());  // the vault folder is missing
  const models::Vault vault = vault_with(3);
  auto json = models::to_json(vault);
  ASSERT_TRUE(json);

  ASSERT_TRUE(storage_.save_vault(vault, key_));
  const fs::path file = data() / "vault" / "vault.enc";
  const std::string first = slurp(file);
  // Sealing adds a fixed number of bytes and no padding, so the file size follows exactly from the
  // JSON.
  EXPECT_EQ(first.size(), json->size() + crypto::kEnvelopeOverhead);
  EXPECT_EQ(opened(file), *json);

  ASSERT_TRUE(storage_.save_vault(vault, key_));
  const std::string second = slurp(file);
  EXPECT_NE(first, second);  // a fresh nonce each time
  // The nonce leads the file. Comparing those bytes alone shows that it changed itself, and not
  // just what comes after it.
  EXPECT_NE(first.substr(0, crypto::kNonceBytes), second.substr(0, crypto::kNonceBytes));
  EXPECT_EQ(opened(file), *json);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the store is private";
  EXPECT_EQ(listing(data() / "vault"), std::set<std::string>{"vault.enc"});
}

// Also when the text that cannot be written comes after pieces already sealed and written.
TEST_F(StorageTest, SaveVaultOfAnUnwritableVaultKeepsTheOldFile) {
  ASSERT_TRUE(storage_.save_vault(vault_with(1), key_));
  const std::string before = slurp(storage_.vault_path_new());
  const std::set<std::string> names = listing(data() / "vault");
  // Document 0 of a one-note vault fails near the start of the text. Document 39 is the last of
  // forty, so more than a megabyte of valid text comes before the failure.
  for (std::size_t at : {std::size_t{0}, std::size_t{39}}) {
    models::Vault bad = at == 0 ? vault_with(1) : vault_of_pieces();
    // The byte 0xff never occurs in valid UTF-8, so this title cannot be written as JSON.
    bad.documents[at].title = "broken \xff text";
    auto saved = storage_.save_vault(bad, key_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, StorageError::Kind::Serialization);
    EXPECT_EQ(saved.error().to_string().rfind("Serialization error: ", 0), 0u);
    EXPECT_EQ(slurp(storage_.vault_path_new()), before);
    EXPECT_EQ(listing(data() / "vault"), names) << "no temporary left";
  }
}

// The quick read of the vault file gives what save_vault wrote, also across many pieces of
// writing and reading; the file holds exactly the plain writer's JSON.
TEST_F(StorageTest, ReadVaultDirectReadsWhatSaveVaultWrote) {
  fs::create_directory(data());
  for (std::size_t notes : {0u, 3u, 3000u}) {
    models::Vault vault = vault_with(notes);
    for (auto& d : vault.documents) {
      // The newline and the quote must be escaped and the last two bytes form a single character.
      // Spread over thousands of notes, they fall at many different offsets in the text.
      std::get<models::TextNote>(d.document_type).content += std::string(700, 'x') + "\n\"\xc3\xa9";
    }
    ASSERT_TRUE(storage_.save_vault(vault, key_));
    const fs::path file = storage_.vault_path_new();
    EXPECT_EQ(opened(file), models::to_json(vault).value());
    auto read = storage_.read_vault_direct(file, key_);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    // The result has two layers: the outer one says that the file was read and authenticated, the
    // inner one that its text was taken as a vault.
    ASSERT_TRUE(read->has_value()) << notes;
    EXPECT_EQ(**read, vault);
  }
}

// A damaged file is refused before any of its text reaches the parser; an authentic text that
// is not a vault the direct reader takes gives nothing, for the whole-file reader to name.
TEST_F(StorageTest, ReadVaultDirectRefusesAnyDamageBeforeParsing) {
  int authenticated = 0;
  storage::testing::on_authenticated([&](const fs::path&) { ++authenticated; });
  // The hook refers to the local counter, so it must be gone before the counter is, even when an
  // ASSERT leaves the test early. Declared after the counter, this object is destroyed first.
  struct ClearHook {
    ~ClearHook() { storage::testing::on_authenticated({}); }
  } clear_hook;

  fs::create_directory(data());
  ASSERT_TRUE(storage_.save_vault(vault_with(2000), key_));
  const fs::path file = storage_.vault_path_new();
  const std::string good = slurp(file);
  // An error is turned into an empty optional, so this one check covers both layers of the result.
  ASSERT_TRUE(storage_.read_vault_direct(file, key_).value_or(std::nullopt).has_value());
  ASSERT_EQ(authenticated, 1);
  auto flipped = [&](std::size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  // The offsets follow the layout of nonce (12 bytes), text and tag (16 bytes): 12 is the first
  // byte of the text and size - 17 the last one before the tag. 28 bytes hold a nonce and a tag
  // with no text between them, and 27 are too few even for that.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nonce", flipped(0)},
      {"first byte of the text", flipped(12)},
      {"middle", flipped(good.size() / 2)},
      {"last byte of the text", flipped(good.size() - 17)},
      {"tag", flipped(good.size() - 1)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"tag only", good.substr(0, 28)},
      {"27 bytes", good.substr(0, 27)},
      {"nonce only", good.substr(0, 12)},
      {"11 bytes", good.substr(0, 11)},
      {"empty", ""},
      {"one byte more", good + "x"},
  };
  // Gives the error text, or "read" for any success, with or without a vault in it, so an accepted
  // file can never match an expected error.
  auto refusal = [&](const fs::path& path, const crypto::DerivedKey& key) {
    auto read = storage_.read_vault_direct(path, key);
    return read.has_value() ? std::string("read") : read.error().to_string();
  };
  for (const auto& [what, bytes] : cases) {
    spit(file, bytes);
    EXPECT_EQ(refusal(file, key_), "Crypto error: Decryption failed") << what;
  }
  spit(file, good);
  const crypto::DerivedKey other = crypto::DerivedKey::from_bytes(std::array<std::uint8_t, 32>{});
  EXPECT_EQ(refusal(file, other), "Crypto error: Decryption failed") << "another key";
  // The count still stands at the one good read made before the damage.
  EXPECT_EQ(authenticated, 1) << "no damaged file got past its first pass";
  EXPECT_EQ(refusal(data() / "missing.enc", key_), "IO error: No such file or directory");

  // A document without its fields, an array in place of the object, and a string with invalid
  // UTF-8. Each is sealed properly under the right key, so authentication passes and only the
  // parser can turn it down.
  for (std::string_view text : {R"({"documents":[{}]})", R"([[],{"auto_tagging_enabled":true}])",
                                "{\"documents\":[],\"x\":\"\xff\"}"}) {
    auto sealed = crypto::seal_envelope(
        key_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(sealed.has_value());
    spit(file, std::string(sealed->begin(), sealed->end()));
    auto read = storage_.read_vault_direct(file, key_);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_FALSE(read->has_value()) << text;
  }
}

TEST_F(StorageTest, SaveAttachmentCases) {
  // The first save creates vault/ and vault/attachments/.
  ASSERT_TRUE(storage_.save_attachment(test_id(), {}, key_));
  const fs::path file = storage_.attachment_path(test_id());
  EXPECT_EQ(listing(data() / "vault" / "attachments"),
            std::set<std::string>{"deadbeef-1234-4abc-8def-0123456789ef.enc"});
  // An empty attachment is still a full envelope, with a nonce and a tag around no text.
  EXPECT_EQ(fs::file_size(file), crypto::kEnvelopeOverhead);
  EXPECT_EQ(opened(file), "");

  // Replaced, across several sealing pieces, and equal to the one-shot envelope's form.
  const auto big = pattern((std::size_t{4} << 20) * 2 + 123, 7);
  // Two times 4 MiB and 123 bytes, 8,388,731 in all, so the last piece is a partial one.
  ASSERT_TRUE(storage_.save_attachment(test_id(), big, key_));
  EXPECT_EQ(fs::file_size(file), big.size() + crypto::kEnvelopeOverhead);
  const std::string raw = slurp(file);
  auto parsed = crypto::EncryptedData::from_bytes(
      {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
  ASSERT_TRUE(parsed);
  auto plain = crypto::decrypt(key_, *parsed);
  ASSERT_TRUE(plain);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(*plain == big);
  EXPECT_EQ(listing(data() / "vault" / "attachments").size(), 1u);

  // Another id: another file beside it.
  ASSERT_TRUE(storage_.save_attachment(test_id(0x01), pattern(5, 2), key_));
  EXPECT_EQ(listing(data() / "vault" / "attachments").size(), 2u);
}

TEST_F(StorageTest, AttachmentFolderAsFileFails) {
  // Here vault/ is a proper folder and the obstacle lies one level deeper than in
  // EnsureDirsAndObstacles.
  fs::create_directories(data() / "vault");
  spit(data() / "vault" / "attachments", "x");
  auto saved = storage_.save_attachment(test_id(), pattern(3, 0), key_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "IO error: Not a directory");
}

// `code` is the errno to inject and `text` the system's message for it, expected after "IO error:
// ".
struct SaveFaultCase {
  const char* name;
  int code;
  const char* text;
};
// Without this GoogleTest would print the parameter as raw bytes, pointers included. It is found
// by argument-dependent lookup, so it must stay in the namespace of the struct.
void PrintTo(const SaveFaultCase& c, std::ostream* os) { *os << c.name; }

class SaveFaults : public StorageTest, public ::testing::WithParamInterface<SaveFaultCase> {
 protected:
  // Makes every counted operation of `save(new)` fail in turn: before the rename the file still
  // opens to the old plaintext, after it (only the folder flush) to the new; never anything else,
  // never a temporary left, and the error is "IO error: " with the injected errno's text.
  void check(const std::function<std::expected<void, StorageError>(int)>& save,
             const std::function<std::string(int)>& plaintext, const fs::path& file) {
    const SaveFaultCase& c = GetParam();
    // This first save also creates any missing folders, so the save counted next performs only the
    // operations of replacing an existing file, as each round of the loop does.
    ASSERT_TRUE(save(0));
    storage::fault::clear();
    ASSERT_TRUE(save(1));
    const int clean_ops = storage::fault::operations();
    const std::set<std::string> names = listing(file.parent_path());

    bool succeeded = false;
    // The extra round arms a fault past the last operation. If a clean save took 6, rounds 1 to 5
    // would leave the old text, round 6 the new one, and round 7 would succeed and end the loop.
    for (int k = 1; k <= clean_ops + 1 && !succeeded; ++k) {
      SCOPED_TRACE("failing operation " + std::to_string(k));
      storage::fault::clear();
      // Puts the old content back, since the round before may have left the new one in place.
      ASSERT_TRUE(save(0));
      storage::fault::fail_nth(k, c.code);
      auto result = save(1);
      const int ops = storage::fault::operations();
      storage::fault::clear();
      if (result) {
        EXPECT_EQ(k, clean_ops + 1);
        // Fewer operations than k ran, so the save succeeded because the fault was never reached,
        // not because an error was swallowed.
        EXPECT_LT(ops, k);
        succeeded = true;
        continue;
      }
      EXPECT_EQ(result.error().to_string(), std::string("IO error: ") + c.text);
      EXPECT_EQ(opened(file), plaintext(k < clean_ops ? 0 : 1));
      EXPECT_EQ(listing(file.parent_path()), names);
    }
    EXPECT_TRUE(succeeded);
    // After all the failures an ordinary save must still go through, with nothing left behind that
    // blocks it.
    ASSERT_TRUE(save(1));
    EXPECT_EQ(opened(file), plaintext(1));
  }
};

TEST_P(SaveFaults, SaveVault) {
  // The two vaults differ, so the plaintext found after a failure tells which save is on disk.
  const models::Vault vaults[] = {vault_with(1), vault_with(40)};
  check([&](int i) { return storage_.save_vault(vaults[i], key_); },
        [&](int i) { return *models::to_json(vaults[i]); }, storage_.vault_path_new());
}

TEST_P(SaveFaults, SaveVaultOfManyPieces) {
  // The second save does its sealing and writing on another thread, so a failure there must still
  // come back to the caller as the same error.
  const models::Vault vaults[] = {vault_with(1), vault_of_pieces()};
  check([&](int i) { return storage_.save_vault(vaults[i], key_); },
        [&](int i) { return *models::to_json(vaults[i]); }, storage_.vault_path_new());
}

TEST_P(SaveFaults, SaveAttachment) {
  // The new content is 99 bytes longer than 4 MiB, so faults also strike while a large attachment
  // is partly written.
  const std::vector<std::uint8_t> contents[] = {pattern(100, 3),
                                                pattern((std::size_t{4} << 20) + 99, 4)};
  check([&](int i) { return storage_.save_attachment(test_id(), contents[i], key_); },
        [&](int i) { return std::string(contents[i].begin(), contents[i].end()); },
        storage_.attachment_path(test_id()));
}

// Runs each of the three tests once per errno; the name from the case ends the test's name, as in
// Codes/SaveFaults.SaveVault/Eio.
INSTANTIATE_TEST_SUITE_P(Codes, SaveFaults,
                         ::testing::Values(SaveFaultCase{"Eio", EIO, "Input/output error"},
                                           SaveFaultCase{"Enospc", ENOSPC,
                                                         "No space left on device"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
