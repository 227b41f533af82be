// Known-answer and failure tests of key derivation, verifier, envelope and hashing. The known
// answers were computed independently (libargon2, a stand-alone SipHash, Python's AES-GCM), so
// they pin the byte formats that existing header and vault files depend on.
#include "crypto/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "crypto/crypto_testing.hpp"
#include "crypto/keyed_digest.hpp"

namespace {

using crypto::CryptoError;
using crypto::DerivedKey;
using Bytes = std::vector<std::uint8_t>;
using Nonce = std::array<std::uint8_t, crypto::kNonceBytes>;

// Reads two digits per byte. The bound i + 1 < size keeps substr on whole pairs, so an odd last
// digit is dropped: "0a1" gives the single byte 0x0a. std::stoi throws on a pair that does not
// start with a hex digit.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes the high half of each byte first and uses lowercase digits, which the comparisons with
// the lowercase literals below depend on: 0x4b becomes "4b".
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The cast wraps at 256, so the pattern repeats every 256 bytes. With start 9, index 246 holds 255
// and index 247 holds 0.
Bytes counting(std::size_t n, std::uint8_t start = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

// The span has a fixed length of 32 over raw, so the hex must decode to at least 32 bytes. A
// shorter string would let the span reach past the end of the vector.
DerivedKey key_of(std::string_view hex) {
  const Bytes raw = from_hex(hex);
  return DerivedKey::from_bytes(std::span<const std::uint8_t, crypto::kKeyBytes>(raw.data(), 32));
}

// copy_n takes its length from the salt array, not from the vector, so raw must hold at least
// kSaltBytes bytes.
std::array<std::uint8_t, crypto::kSaltBytes> salt_of(const Bytes& raw) {
  std::array<std::uint8_t, crypto::kSaltBytes> salt{};
  std::copy_n(raw.begin(), salt.size(), salt.begin());
  return salt;
}

// An empty span counts as all zero, so a check through this function says something only when the
// span has bytes.
bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// These twelve bytes are also the start of each envelope in kEnvelopes, so sealing with this nonce
// must reproduce those vectors exactly.
const Nonce kFixedNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The key of PIN "12345" under the salt 00 to 0f, as the first derivation case checks. Other tests
// load it directly and so skip the derivation.
constexpr std::string_view kK1 = "87028d90bdc50ec4cbb59d1ad1ac637d2e26d8192c2faeb4db98944419088a2c";
// The key of PIN "00000" under the same salt. It also serves as the wrong key in the refusal
// tests.
constexpr std::string_view kKey00000 =
    "ba0f255d4b11e1aaa81204f245db64c96ab395ec80ee1b9bcb331bf760400814";

// Caps the module's cipher pieces for one scope.
struct PieceLimit {
  explicit PieceLimit(std::size_t bytes) { crypto::testing::set_piece_limit(bytes); }
  // Runs on an early return from a failed ASSERT too, so a small cap does not carry over into the
  // next test. The limit is one shared setting: an inner PieceLimit would clear an outer one's cap
  // instead of bringing it back.
  ~PieceLimit() { crypto::testing::set_piece_limit(0); }
};

// Independent reference: one AES-256-GCM sealing straight through EVP.
Bytes reference_seal(const DerivedKey& key, const Nonce& nonce, const Bytes& plaintext) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  // Nonce, ciphertext and tag lie end to end: 100 bytes of plaintext make 12 + 100 + 16 = 128
  // bytes.
  Bytes out(crypto::kNonceBytes + plaintext.size() + crypto::kTagBytes);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int len = 0;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
  // returns one. GCM in EVP takes a 12-byte nonce by default, so no call to set its length is
  // needed.
  EXPECT_EQ(
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()),
      1);
  // GCM writes as many bytes as it reads, which is why the later offsets come from the plaintext's
  // size and not from len. The size must fit an int here.
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data() + 12, &len, plaintext.data(),
                              static_cast<int>(plaintext.size())),
            1);
  // Final adds no bytes in GCM but completes the tag, so it must come before the tag is fetched.
  // The pointer it gets is where the tag goes next.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + 12 + plaintext.size(), &len), 1);
  EXPECT_EQ(
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plaintext.size()),
      1);
  return out;
}

// ---- Errors ---------------------------------------------------------------------------------

TEST(CryptoError, DisplayTexts) {
  EXPECT_EQ(CryptoError::key_derivation("out of memory").to_string(),
            "Key derivation failed: out of memory");
  EXPECT_EQ(CryptoError::encryption("bad key").to_string(), "Encryption failed: bad key");
  EXPECT_EQ(CryptoError::decryption().to_string(), "Decryption failed");
  // A decryption error has no detail, so a wrong key, a changed byte and a truncated envelope all
  // read the same to the caller.
  EXPECT_TRUE(CryptoError::decryption().detail.empty());
}

// ---- Key derivation and verifier ------------------------------------------------------------

struct DerivationCase {
  std::string pin;
  Bytes salt;
  std::string_view key;
  std::string_view verifier;  // empty: not pinned
};

TEST(DeriveFromPin, KnownAnswers) {
  const Bytes s = counting(16);
  Bytes s_last = s;
  // Raises the last salt byte from 0x0f to 0x10. The last case then shows that the final byte of
  // the salt takes part in the derivation.
  s_last[15] = 0x10;
  // Beside the two fully pinned PINs, the cases change one digit of the PIN, use an empty PIN,
  // which is accepted, and change only the salt.
  const DerivationCase cases[] = {
      {"12345", s, kK1, "38476f60fbd575b9476f60fbd575b9386f60fbd575b9384760fbd575b938476f"},
      {"00000", s, kKey00000, "f9a55f8b5fdaf95fa55f8b5fdaf95ff95f8b5fdaf95ff9a58b5fdaf95ff9a55f"},
      {"12346", s, "916946121f9e24fd2339d8f1a9b1b8772dc29fc51071c7814b0bd5349faeec90", ""},
      {"", s, "6f509816fdca0ac112471a758f20ae81097222ed23102ec76d6b9e77caaedbee", ""},
      {"12345", s_last, "a73f6f11a8e9f1e4f9f73ea9a2fd3dec62bdee5757abed87881b632cbdbc1fff", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pin \"" + c.pin + "\"");
    auto key = DerivedKey::derive_from_pin(c.pin, salt_of(c.salt));
    // Stops the test here on failure, since the next lines dereference key.
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    EXPECT_EQ(to_hex(key->bytes()), c.key);
    if (!c.verifier.empty()) {
      EXPECT_EQ(to_hex(key->create_verifier()), c.verifier);
    }
  }
}

TEST(DeriveFromPin, PasswordIsEveryByteOfThePin) {
  // A terminator-based length would stop at the 0 byte and give the key of "12".
  const auto salt = salt_of(counting(16));
  // Built from a list of characters because a string constructed from a literal ends at its first
  // 0 byte. In a literal, \03 would also be read as one octal escape instead of a 0 byte followed
  // by the digit 3.
  const std::string pin_with_nul{'1', '2', '\0', '3'};
  auto with_nul = DerivedKey::derive_from_pin(pin_with_nul, salt);
  auto short_pin = DerivedKey::derive_from_pin("12", salt);
  ASSERT_TRUE(with_nul && short_pin);
  EXPECT_NE(to_hex(with_nul->bytes()), to_hex(short_pin->bytes()));
}

TEST(CreateVerifier, KnownAnswers) {
  const struct {
    std::string key;
    std::string_view verifier;
  } cases[] = {
      {std::string(kK1), "38476f60fbd575b9476f60fbd575b9386f60fbd575b9384760fbd575b938476f"},
      {std::string(kKey00000), "f9a55f8b5fdaf95fa55f8b5fdaf95ff95f8b5fdaf95ff9a58b5fdaf95ff9a55f"},
      {to_hex(counting(32)), "984b0f1aef149d6a4b0f1aef149d6a980f1aef149d6a984b1aef149d6a984b0f"},
      {std::string(64, '0'), "54be353ad62219dbbe353ad62219db54353ad62219db54be3ad62219db54be35"},
  };
  // The verifier depends on the key alone, so these cases load keys directly and need neither PIN
  // nor salt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(to_hex(key_of(c.key).create_verifier()), c.verifier);
  }
}

TEST(CreateVerifier, HeaderVerifierOfPin12345) {
  // The raw bytes behind "OEdvYPvVdblHb2D71XW5OG9g+9V1uThHYPvVdbk4R28=".
  const Bytes expected = {0x38, 0x47, 0x6f, 0x60, 0xfb, 0xd5, 0x75, 0xb9, 0x47, 0x6f, 0x60,
                          0xfb, 0xd5, 0x75, 0xb9, 0x38, 0x6f, 0x60, 0xfb, 0xd5, 0x75, 0xb9,
                          0x38, 0x47, 0x60, 0xfb, 0xd5, 0x75, 0xb9, 0x38, 0x47, 0x6f};
  // The same key and verifier as the first hex case above, but compared as raw bytes, so the
  // result does not pass through to_hex.
  const auto verifier = key_of(kK1).create_verifier();
  EXPECT_EQ(Bytes(verifier.begin(), verifier.end()), expected);
}

TEST(CreateVerifier, LaterGroupsAreByteRotationsOfTheFirst) {
  Bytes raw(32);
  for (int round = 0; round < 16; ++round) {
    crypto::random_bytes(raw);
    const auto v = key_of(to_hex(raw)).create_verifier();
    // Group 0 is the reference, so k starts at 1. Group k is group 0 rotated left by k bytes: with
    // kK1 the verifier starts 38 47 6f, byte 8 equals byte 1 (0x47), and byte 15 wraps round to
    // byte 0 (0x38).
    for (std::size_t k = 1; k < 4; ++k) {
      for (std::size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(v[8 * k + j], v[(j + k) % 8]) << "group " << k << " byte " << j;
      }
    }
  }
}

// ---- DerivedKey ownership -------------------------------------------------------------------

static_assert(!std::is_copy_constructible_v<DerivedKey>);
// A copy would be a second set of key bytes that neither zeroize() nor a move from the first
// object reaches.
static_assert(!std::is_copy_assignable_v<DerivedKey>);
static_assert(std::is_nothrow_move_constructible_v<DerivedKey>);
static_assert(std::is_nothrow_move_assignable_v<DerivedKey>);

TEST(DerivedKeyLifetime, ZeroizeClearsEveryByte) {
  // The bytes run from 1 to 32, so none is zero beforehand, and a byte that zeroize() skipped
  // would show.
  DerivedKey key = key_of(to_hex(counting(32, 1)));
  key.zeroize();
  EXPECT_TRUE(all_zero(key.bytes()));
}

TEST(DerivedKeyLifetime, MovesWipeTheSource) {
  const std::string hex = to_hex(counting(32, 1));
  DerivedKey a = key_of(hex);
  DerivedKey b = std::move(a);
  EXPECT_TRUE(all_zero(a.bytes()));  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(to_hex(b.bytes()), hex);

  DerivedKey c = key_of(kK1);
  // Move assignment differs from the construction above in that c already holds another key, which
  // must be replaced completely. b, the target of the first move, is now the source to be wiped.
  c = std::move(b);
  EXPECT_TRUE(all_zero(b.bytes()));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(to_hex(c.bytes()), hex);
}

// ---- Envelope: known answers ----------------------------------------------------------------

struct EnvelopeVector {
  const char* name;
  std::string plaintext;
  std::string_view envelope;
};

// Each envelope is the fixed nonce, the ciphertext and the tag under kK1. The empty plaintext
// gives just 12 + 16 = 28 bytes, and the 57 bytes of E1 give 85.
const EnvelopeVector kEnvelopes[] = {
    {"empty", "", "000102030405060708090a0b332cc395af24cdda7753cfd63033ec30"},
    {"E1", R"({"documents":[],"settings":{"auto_tagging_enabled":true}})",
     "000102030405060708090a0b1c1164929c68f0339c36694bf2a42e2c7f961531250bbe0b38c18d555b4dab951a"
     "285555284a0d42ea09c02460636dc2a0f7ca48be0b3cefc31600cffaac66ad8ed8b8ea85e489f446"},
    {"E2",
     R"({"settings":{},"documents":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
     R"("document_type":{"content":"hi","type":"TextNote"},"created_at":"2024-03-01T10:00:00+02)"
     R"(:00","updated_at":"2024-03-01T08:00:00.5Z","extra":[1,2]}]})",
     "000102030405060708090a0b1c1173988b69f43895313853b3825f22398a13303c07be1838c18d75020eb785"
     "574d03042915024de963c767653862c5e9e1c605aa5338a388762ac6ff0792f9c186bd4b3ca7d3179b6c7de9"
     "43be84f71fea7b4f98b1cf800f8c9a90a1caa32435edbfc390c3325dc353811e1a36e5eec7cda313ceacb537"
     "f2bf7c9a90eb133c7c577fe5aa20893c625f5d903ab4172f64b5556fd519b0df8d9c59a90a031d8fef3678aa"
     "4c4fe3670c35d3ba7947ba3f282cbbd45e9ef1065f0a0422224a07d6e428bf8e36051752783fc449ea634cbc"
     "55343036b0aa7b71528b2cff0acecbeda9b91609ca2ae100205a386f18129e5e22a67b2c7f30a4"},
};

TEST(Envelope, KnownAnswersSealAndOpen) {
  const DerivedKey key = key_of(kK1);
  for (const auto& v : kEnvelopes) {
    SCOPED_TRACE(v.name);
    const Bytes plaintext = bytes_of(v.plaintext);
    const Bytes envelope = from_hex(v.envelope);
    // Checks the table itself first: 28 is the 12-byte nonce plus the 16-byte tag, so a vector
    // with lost digits fails here and not as a cipher error.
    ASSERT_EQ(envelope.size(), plaintext.size() + 28);

    // seal_envelope draws its own nonce, so its output cannot be compared with a stored answer.
    // This entry point takes the nonce from the caller.
    auto sealed = crypto::testing::seal_with_nonce(key, plaintext, kFixedNonce);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(to_hex(*sealed), v.envelope);

    auto opened = crypto::open_envelope(key, envelope);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plaintext);

    // The second route splits the envelope into nonce and ciphertext with its tag, must join them
    // again without change, and then decrypts from the split form.
    auto data = crypto::EncryptedData::from_bytes(envelope);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->nonce, kFixedNonce);
    EXPECT_EQ(data->to_bytes(), envelope);
    auto decrypted = crypto::decrypt(key, *data);
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(*decrypted, plaintext);

    // The third route overwrites its argument and shrinks it to the plaintext, so it works on a
    // copy.
    Bytes buffer = envelope;
    ASSERT_TRUE(crypto::open_envelope_in_place(key, buffer).has_value());
    EXPECT_EQ(buffer, plaintext);
  }
}

// ---- Envelope: sizes and nonces -------------------------------------------------------------

TEST(Envelope, SizesAndLayout) {
  const DerivedKey key = key_of(kK1);
  // The sizes lie on both sides of the 16-byte AES block, with no input at all and some larger
  // bodies that do not end on a round boundary.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 65536u + 3u, 200000u}) {
    SCOPED_TRACE(n);
    const Bytes plaintext = counting(n, 7);
    auto envelope = crypto::seal_envelope(key, plaintext);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->size(), n + crypto::kEnvelopeOverhead);

    auto data = crypto::encrypt(key, plaintext);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->ciphertext.size(), n + crypto::kTagBytes);
    const Bytes bytes = data->to_bytes();
    EXPECT_TRUE(std::equal(data->nonce.begin(), data->nonce.end(), bytes.begin()));
    EXPECT_TRUE(std::equal(data->ciphertext.begin(), data->ciphertext.end(), bytes.begin() + 12));
    // The layout is exactly that of the reference sealing under the nonce it carries.
    EXPECT_EQ(bytes, reference_seal(key, data->nonce, plaintext));
    // The nonce was drawn at random, so it is read back from the first 12 bytes and handed to the
    // reference, which must then give the same envelope.
    Nonce nonce;
    std::copy_n(envelope->begin(), 12, nonce.begin());
    EXPECT_EQ(*envelope, reference_seal(key, nonce, plaintext));
  }
}

// Using a nonce twice under one key breaks both the secrecy and the tag of GCM, so even equal
// plaintexts must be sealed under different nonces.
TEST(Envelope, EverySealingDrawsAFreshNonce) {
  const DerivedKey key = key_of(kK1);
  const Bytes plaintext = bytes_of("same plaintext");
  auto a = crypto::seal_envelope(key, plaintext);
  auto b = crypto::seal_envelope(key, plaintext);
  auto c = crypto::encrypt(key, plaintext);
  auto d = crypto::encrypt(key, plaintext);
  ASSERT_TRUE(a && b && c && d);
  // Compares only the two nonces. The whole envelopes are compared two lines further down, where
  // equal plaintexts must still give different bytes.
  EXPECT_FALSE(std::equal(a->begin(), a->begin() + 12, b->begin()));
  EXPECT_NE(c->nonce, d->nonce);
  EXPECT_NE(*a, *b);
  for (const Bytes& envelope : {*a, *b, c->to_bytes(), d->to_bytes()}) {
    auto opened = crypto::open_envelope(key, envelope);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plaintext);
  }
}

// ---- Envelope: every failure is "Decryption failed" ----------------------------------------

// Opens through all three routes and expects the one Decryption error from each.
void expect_refused(const DerivedKey& key, const Bytes& envelope) {
  auto opened = crypto::open_envelope(key, envelope);
  // A failed ASSERT leaves only this helper, not the test that called it, so the loops of the
  // callers go on with their next input.
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, CryptoError::Kind::Decryption);
  EXPECT_EQ(opened.error().to_string(), "Decryption failed");

  auto data = crypto::EncryptedData::from_bytes(envelope);
  // from_bytes refuses fewer than 12 bytes, the length of a nonce. From 12 bytes on it splits the
  // input, and decrypt must refuse what is too short for a tag, so either step may be the one that
  // fails.
  if (data) {
    auto decrypted = crypto::decrypt(key, *data);
    ASSERT_FALSE(decrypted.has_value());
    EXPECT_EQ(decrypted.error().to_string(), "Decryption failed");
  } else {
    EXPECT_EQ(data.error().to_string(), "Decryption failed");
  }

  Bytes buffer = envelope;
  auto in_place = crypto::open_envelope_in_place(key, buffer);
  ASSERT_FALSE(in_place.has_value());
  EXPECT_EQ(in_place.error().to_string(), "Decryption failed");
  // A failed opening must leave nothing in the buffer that a caller could take for plaintext.
  EXPECT_TRUE(buffer.empty());
}

TEST(EnvelopeRefused, EverySingleByteChange) {
  const DerivedKey key = key_of(kK1);
  const Bytes envelope = from_hex(kEnvelopes[1].envelope);
  // Of the 85 bytes, 0 to 11 are the nonce, 12 to 68 the ciphertext and 69 to 84 the tag. A change
  // in any of these parts must be refused.
  for (std::size_t i = 0; i < envelope.size(); ++i) {
    // Flips the lowest and then the highest bit of the byte, so a comparison that ignored either
    // end of a byte would show.
    for (std::uint8_t flip : {0x01, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(i) + " flip " + std::to_string(flip));
      Bytes changed = envelope;
      changed[i] ^= flip;
      expect_refused(key, changed);
    }
  }
}

TEST(EnvelopeRefused, ShortInputs) {
  const DerivedKey key = key_of(kK1);
  // The envelope of an empty plaintext is the shortest valid one, so each prefix below is too
  // short, the longest by a single byte.
  const Bytes full = from_hex(kEnvelopes[0].envelope);  // 28 bytes
  for (std::size_t n : {0u, 1u, 11u, 12u, 13u, 27u}) {
    SCOPED_TRACE(n);
    expect_refused(key, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  EXPECT_FALSE(crypto::EncryptedData::from_bytes(Bytes(11)).has_value());
  // Twelve bytes are a bare nonce, which from_bytes still accepts with an empty ciphertext. The
  // length of the tag is not its concern.
  auto twelve = crypto::EncryptedData::from_bytes(Bytes(12, 0xaa));
  ASSERT_TRUE(twelve.has_value());
  EXPECT_TRUE(twelve->ciphertext.empty());
  Nonce all_aa;
  all_aa.fill(0xaa);
  EXPECT_EQ(twelve->nonce, all_aa);
  // 27 - 12 = 15 bytes remain, one fewer than a tag.
  EXPECT_EQ(crypto::EncryptedData::from_bytes(Bytes(27))->ciphertext.size(), 15u);
}

TEST(EnvelopeRefused, WrongKey) {
  const Bytes envelope = from_hex(kEnvelopes[2].envelope);
  Bytes one_bit = from_hex(kK1);
  // Changes a single key bit, in the last byte, so a key that was used only in part would still
  // open the envelope.
  one_bit[31] ^= 1;
  expect_refused(key_of(kKey00000), envelope);
  expect_refused(key_of(to_hex(one_bit)), envelope);
}

TEST(EnvelopeRefused, InPlaceFailureWipesThePlaintextItWrote) {
  // A changed tag is only noticed after the whole body was decrypted into the buffer.
  const DerivedKey key = key_of(kK1);
  // The letter is not zero, so any plaintext left in the buffer is told apart from wiped bytes.
  const Bytes secret(5000, 's');
  auto envelope = crypto::seal_envelope(key, secret);
  ASSERT_TRUE(envelope.has_value());
  envelope->back() ^= 1;
  Bytes buffer = *envelope;
  // Kept from before the call, because the emptied vector no longer says how many bytes it held or
  // whether it still uses this block.
  const std::uint8_t* storage = buffer.data();
  ASSERT_FALSE(crypto::open_envelope_in_place(key, buffer).has_value());
  EXPECT_TRUE(buffer.empty());
  ASSERT_EQ(buffer.data(), storage);  // still our allocation, so we may look at what is left
  // Looks at the full 5028 bytes of the former envelope, so the places of the nonce and the tag
  // must be zero as well as the body.
  EXPECT_TRUE(all_zero({storage, envelope->size()}));
}

// ---- Piecewise processing -------------------------------------------------------------------

TEST(Pieces, EveryPieceSizeGivesTheSameBytes) {
  const DerivedKey key = key_of(kK1);
  // The caps include pieces smaller than a cipher block, exactly one block, and sizes around the
  // 12-byte nonce. With a cap of 12 and 13 bytes of plaintext, the work must be split and leave a
  // short last piece.
  for (std::size_t limit : {1u, 7u, 12u, 13u, 16u, 4096u}) {
    for (std::size_t n : {0u, 1u, 12u, 13u, 100u, 5000u}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + " size " + std::to_string(n));
      const Bytes plaintext = counting(n, 3);
      // The reference calls EVP directly, so the cap does not affect it.
      const Bytes expected = reference_seal(key, kFixedNonce, plaintext);
      const PieceLimit cap(limit);

      auto sealed = crypto::testing::seal_with_nonce(key, plaintext, kFixedNonce);
      ASSERT_TRUE(sealed.has_value());
      EXPECT_EQ(*sealed, expected);

      auto opened = crypto::open_envelope(key, expected);
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(*opened, plaintext);

      auto data = crypto::EncryptedData::from_bytes(expected);
      ASSERT_TRUE(data.has_value());
      auto decrypted = crypto::decrypt(key, *data);
      ASSERT_TRUE(decrypted.has_value());
      EXPECT_EQ(*decrypted, plaintext);

      Bytes buffer = expected;
      ASSERT_TRUE(crypto::open_envelope_in_place(key, buffer).has_value());
      EXPECT_EQ(buffer, plaintext);

      auto stream = crypto::SealStream::begin(key);
      ASSERT_TRUE(stream.has_value());
      // With n at 0 the vector may return a null data pointer, so update is also tried with an
      // empty input and possibly no output buffer.
      Bytes body(n);
      ASSERT_TRUE(stream->update(plaintext, body.data()).has_value());
      auto tag = stream->finish();
      ASSERT_TRUE(tag.has_value());
      body.insert(body.end(), tag->begin(), tag->end());
      // The nonce can still be read after finish(). The stream gives only ciphertext and tag, so
      // the reference is compared from byte 12 on.
      const Bytes reference = reference_seal(key, stream->nonce(), plaintext);
      EXPECT_EQ(body, Bytes(reference.begin() + 12, reference.end()));
    }
  }
}

// The plaintext of the large test: the index of every 4 KiB block at its start, else zeros, so
// that a piece landing at the wrong offset shows.
void fill_pattern(std::uint8_t* out, std::size_t offset, std::size_t len) {
  std::memset(out, 0, len);
  // Rounds the offset up to the next block start: offset 4097 gives block 2, at 8192. An index is
  // written only if its 8 bytes fit in the range, so a body filled in pieces matches one filled at
  // once only when the pieces start on multiples of 4096.
  for (std::size_t block = (offset + 4095) / 4096; block * 4096 + 8 <= offset + len; ++block) {
    // Copied with memcpy because the target need not be aligned: the body of the large test starts
    // 12 bytes into its buffer.
    std::memcpy(out + (block * 4096 - offset), &block, sizeof block);
  }
}

// 2 MiB pages: first touching gigabytes in 4 KiB pages takes seconds on some virtual machines.
void prefer_huge_pages(const Bytes& buffer) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  // The start is rounded up and the end down, so the advice covers only whole 2 MiB pages inside
  // the buffer. The capacity counts and not the size, as the caller has only reserved the memory
  // so far.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
  // In a small buffer, first can lie past last, and the unsigned difference would wrap to a huge
  // length. The advice is only a hint, so its result is ignored: without it the test is slower but
  // checks the same.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Beyond INT_MAX bytes, where one EVP call cannot take the input: one SealStream update of the
// whole body in place, checked against EVP fed in 1 MiB pieces, then opened in place.
TEST(Pieces, InputsBeyondTwoGibibytes) {
  // 2147483647 + 29 = 2^31 + 28, so the body ends in a partial block and in a partial 1 MiB piece.
  const std::size_t n = std::size_t{INT_MAX} + 29;
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it cannot tell, and the test is then skipped as well. The product is
  // formed in double so that it cannot overflow a long.
  if (pages <= 0 || page_size <= 0 ||
      static_cast<double>(pages) * static_cast<double>(page_size) < 4.0 * (1ull << 30)) {
    GTEST_SKIP() << "needs 4 GiB of free memory";
  }
  const DerivedKey key = key_of(kK1);
  Bytes buffer;
  // Reserving first gives the address without touching the pages. resize then writes zeros to all
  // of them, so the advice for huge pages has to come between the two.
  buffer.reserve(n + crypto::kEnvelopeOverhead);
  prefer_huge_pages(buffer);
  buffer.resize(n + crypto::kEnvelopeOverhead);
  std::uint8_t* const body = buffer.data() + crypto::kNonceBytes;
  fill_pattern(body, 0, n);

  auto stream = crypto::SealStream::begin(key);
  ASSERT_TRUE(stream.has_value());
  std::copy(stream->nonce().begin(), stream->nonce().end(), buffer.begin());
  ASSERT_TRUE(stream->update({body, n}, body).has_value());
  auto tag = stream->finish();
  ASSERT_TRUE(tag.has_value());
  std::copy(tag->begin(), tag->end(), body + n);

  // A second context seals the same plaintext under the stream's nonce. Each length passed to it
  // fits an int, so it can check the bytes on both sides of INT_MAX.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(),
                               stream->nonce().data()),
            1);
  Bytes piece(1 << 20);
  // Runs 2048 full pieces and one last piece of 28 bytes.
  for (std::size_t done = 0; done < n;) {
    const int len = static_cast<int>(std::min(piece.size(), n - done));
    // The plaintext in the buffer was overwritten by its ciphertext, so it is made again piece by
    // piece. The pieces start on multiples of 1 MiB, so no block index is cut in two.
    fill_pattern(piece.data(), done, static_cast<std::size_t>(len));
    int written = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), piece.data(), &written, piece.data(), len), 1);
    ASSERT_EQ(std::memcmp(piece.data(), body + done, static_cast<std::size_t>(len)), 0)
        << "at " << done;
    done += static_cast<std::size_t>(len);
  }
  int written = 0;
  std::uint8_t expected_tag[16];
  // Final writes nothing in GCM, and expected_tag only gives it a valid pointer. The next call
  // fills in the tag.
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx.get(), expected_tag, &written), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, expected_tag), 1);
  ASSERT_EQ(std::memcmp(expected_tag, tag->data(), 16), 0);

  ASSERT_TRUE(crypto::open_envelope_in_place(key, buffer).has_value());
  ASSERT_EQ(buffer.size(), n);
  // After opening, the plaintext starts at the front of the buffer and no longer 12 bytes in, so a
  // wrong shift over the place of the nonce would show in the block indexes.
  for (std::size_t done = 0; done < n; done += piece.size()) {
    const std::size_t len = std::min(piece.size(), n - done);
    fill_pattern(piece.data(), done, len);
    ASSERT_EQ(std::memcmp(piece.data(), buffer.data() + done, len), 0) << "at " << done;
  }
}

// ---- SealStream -----------------------------------------------------------------------------

TEST(SealStream, PiecesGiveTheOneShotEnvelope) {
  const DerivedKey key = key_of(kK1);
  const Bytes plaintext = counting(1000, 9);
  auto stream = crypto::SealStream::begin(key);
  ASSERT_TRUE(stream.has_value());
  // The stream is moved after it drew its nonce and before its first update, so nonce and cipher
  // state must both come along.
  crypto::SealStream moved = std::move(*stream);

  Bytes envelope(moved.nonce().begin(), moved.nonce().end());
  std::size_t done = 0;
  // The pieces add up to 349 bytes and start at offsets 0, 0, 1, 16, 32 and 49. Some begin in the
  // middle of a cipher block, and the empty one must change nothing.
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 300u}) {
    Bytes out(len);
    ASSERT_TRUE(moved.update({plaintext.data() + done, len}, out.data()).has_value());
    envelope.insert(envelope.end(), out.begin(), out.end());
    done += len;
  }
  // Holds the remaining 651 bytes as its own copy, since sealing in place overwrites them and
  // plaintext is still needed for the comparisons.
  Bytes rest(plaintext.begin() + static_cast<std::ptrdiff_t>(done), plaintext.end());
  ASSERT_TRUE(moved.update(rest, rest.data()).has_value());  // in place
  envelope.insert(envelope.end(), rest.begin(), rest.end());
  auto tag = moved.finish();
  ASSERT_TRUE(tag.has_value());
  envelope.insert(envelope.end(), tag->begin(), tag->end());

  auto one_shot = crypto::testing::seal_with_nonce(key, plaintext, moved.nonce());
  ASSERT_TRUE(one_shot.has_value());
  EXPECT_EQ(envelope, *one_shot);
  auto opened = crypto::open_envelope(key, envelope);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plaintext);
}

TEST(SealStream, RefusesUseAfterFinishOrMove) {
  const DerivedKey key = key_of(kK1);
  auto stream = crypto::SealStream::begin(key);
  ASSERT_TRUE(stream.has_value());
  crypto::SealStream other = std::move(*stream);
  std::uint8_t in[4] = {1, 2, 3, 4}, out[4];
  // A generic lambda, because update and finish return different result types. Both must report an
  // encryption error instead of touching a cipher state that is gone or has ended.
  const auto refused = [](const auto& result) {
    return !result.has_value() && result.error().kind == CryptoError::Kind::Encryption;
  };
  EXPECT_TRUE(refused(stream->update(in, out)));  // NOLINT(bugprone-use-after-move)
  // Finishing without any update is valid and seals an empty body. From here on the stream has
  // ended, so both calls below must fail.
  ASSERT_TRUE(other.finish().has_value());
  EXPECT_TRUE(refused(other.update(in, out)));
  EXPECT_TRUE(refused(other.finish()));
}

TEST(SealStream, FreshNonceForEveryStream) {
  const DerivedKey key = key_of(kK1);
  auto a = crypto::SealStream::begin(key);
  auto b = crypto::SealStream::begin(key);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce(), b->nonce());
}

// ---- OpenStream -----------------------------------------------------------------------------

TEST(OpenStream, PiecesGiveThePlaintextAndOnlyTheRightTagEndsIt) {
  const DerivedKey key = key_of(kK1);
  const DerivedKey other = key_of(kKey00000);
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    SCOPED_TRACE("size " + std::to_string(n));
    const Bytes plaintext = counting(n, 5);
    auto envelope = crypto::seal_envelope(key, plaintext);
    ASSERT_TRUE(envelope.has_value());
    Nonce nonce;
    std::copy_n(envelope->begin(), nonce.size(), nonce.begin());
    // Cuts off the 12-byte nonce and the 16-byte tag, because an OpenStream takes the nonce at
    // begin and the tag at finish.
    const Bytes body(envelope->begin() + 12, envelope->end() - 16);
    std::array<std::uint8_t, crypto::kTagBytes> tag;
    std::copy_n(envelope->end() - 16, tag.size(), tag.begin());

    // Opens `cipher` in pieces of `piece` bytes (in place) and ends with `with_tag`.
    auto open = [&](const DerivedKey& k, Bytes cipher, std::size_t piece,
                    const std::array<std::uint8_t, crypto::kTagBytes>& with_tag) {
      auto stream = crypto::OpenStream::begin(k, nonce);
      EXPECT_TRUE(stream.has_value());
      // With an empty body the loop makes no update at all, and finish must still accept the right
      // tag.
      for (std::size_t at = 0; at < cipher.size(); at += piece) {
        const std::size_t len = std::min(piece, cipher.size() - at);
        // Updates succeed under a wrong key or with changed bytes too, and hand out unverified
        // output. Only finish tells whether those bytes may be used.
        EXPECT_TRUE(stream->update({cipher.data() + at, len}, cipher.data() + at).has_value());
      }
      const bool ended = stream->finish(with_tag).has_value();
      // Must fail after a successful end as well as after a refused tag, so a caller cannot try a
      // second tag on the same stream.
      EXPECT_FALSE(stream->finish(with_tag).has_value()) << "a stream ends once";
      // cipher was taken by value and decrypted in place, so it now holds the output while the
      // caller's body stays as it was.
      return std::make_pair(cipher, ended);
    };
    for (std::size_t piece : {1u, 7u, 16u, 1000u}) {
      auto [opened, ended] = open(key, body, piece, tag);
      EXPECT_EQ(opened, plaintext);
      EXPECT_TRUE(ended);
    }
    auto wrong_tag = tag;
    // Changes a tag byte that depends on the size: index 0 for 16 bytes, 1 for 17 and 8 for 1000.
    wrong_tag[n % 16] ^= 0x40;
    EXPECT_FALSE(open(key, body, 7, wrong_tag).second);
    EXPECT_FALSE(open(other, body, 7, tag).second);
    if (n > 0) {
      Bytes changed = body;
      changed[n / 2] ^= 1;
      EXPECT_FALSE(open(key, changed, 7, tag).second);
    }
  }
}

// ---- Keyed digests --------------------------------------------------------------------------

// One object gives one digest for the same piece number and bytes, and another digest for any
// other byte, length, number, or for the same piece under another object's key.
TEST(KeyedDigest, SameOnlyForTheSameBytesNumberAndKey) {
  using crypto::KeyedDigest;
  auto a = KeyedDigest::begin();
  auto b = KeyedDigest::begin();
  ASSERT_TRUE(a.has_value() && b.has_value());
  auto of = [](KeyedDigest& d, std::uint64_t number, const Bytes& bytes) {
    auto value = d.of(number, bytes);
    EXPECT_TRUE(value.has_value());
    // If digesting fails, the EXPECT records it and an empty value lets the other comparisons go
    // on.
    return value.value_or(KeyedDigest::Value{});
  };
  const Bytes piece = counting(5000, 3);
  Bytes changed = piece;
  changed[4321] ^= 0x80;
  const KeyedDigest::Value first = of(*a, 7, piece);
  EXPECT_TRUE(KeyedDigest::same(first, of(*a, 7, piece)));
  EXPECT_TRUE(KeyedDigest::same(of(*a, 0, {}), of(*a, 0, {})));

  // The number 7 + 2^40 has the same low 32 bits as 7, so a number cut to 32 bits would give the
  // first digest again. The fewer-bytes case is a pure prefix, which only the length tells apart.
  const struct {
    const char* what;
    KeyedDigest::Value value;
  } others[] = {
      {"a changed byte", of(*a, 7, changed)},
      {"one byte fewer", of(*a, 7, Bytes(piece.begin(), piece.end() - 1))},
      {"no bytes", of(*a, 7, {})},
      {"another number", of(*a, 8, piece)},
      {"a number 2^40 apart", of(*a, 7 + (std::uint64_t{1} << 40), piece)},
      {"another key", of(*b, 7, piece)},
  };
  for (const auto& other : others)
    EXPECT_FALSE(KeyedDigest::same(first, other.value)) << other.what;

  // The key goes along with the move, so digests taken before it still match those of the new
  // object.
  KeyedDigest moved = std::move(*a);
  EXPECT_TRUE(KeyedDigest::same(first, of(moved, 7, piece)));
  EXPECT_FALSE(a->of(7, piece).has_value()) << "a moved-from object digests nothing";
}

// ---- SHA-256 and random bytes ---------------------------------------------------------------

TEST(Sha256, KnownAnswersOneShotAndIncremental) {
  const struct {
    std::string input;
    std::string_view hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"hello\n", "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"},
  };
  // Lives across the cases, so its second digest would come out wrong if finish_hex() left
  // anything of the first behind.
  crypto::Sha256 reused;
  for (const auto& c : cases) {
    const Bytes input = bytes_of(c.input);
    EXPECT_EQ(crypto::sha256_hex(input), c.hex);
    // Fed one byte at a time. For the empty input there is no update at all, and finish_hex() must
    // still give the digest of nothing.
    crypto::Sha256 pieces;
    for (std::uint8_t b : input) pieces.update({&b, 1});
    EXPECT_EQ(pieces.finish_hex(), c.hex);
    reused.update(input);
    EXPECT_EQ(reused.finish_hex(), c.hex);  // each finish starts a new digest
  }
  const Bytes big = counting(100000);
  crypto::Sha256 split;
  // 33333 is 520 blocks of 64 bytes and 53 more, so the second update has to continue a block that
  // the first left partly filled.
  split.update({big.data(), 33333});
  split.update({big.data() + 33333, big.size() - 33333});
  EXPECT_EQ(split.finish_hex(), crypto::sha256_hex(big));
}

TEST(RandomBytes, FillsEveryRequestAnew) {
  // At 64 bytes, two equal fills or a fill of zeros are too unlikely by chance to make the test
  // fail now and then.
  Bytes a(64), b(64);
  crypto::random_bytes(a);
  crypto::random_bytes(b);
  EXPECT_NE(a, b);
  EXPECT_FALSE(all_zero(a));
  crypto::random_bytes({});  // nothing to fill is fine
}

}  // namespace
