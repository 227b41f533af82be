// The vault records: constructors, exact writer output, strict readers and their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/vault.hpp"
#include "support/json.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace {

using models::Document;
using models::DocumentSummary;
using models::FileAttachment;
using models::Settings;
using models::TextNote;
using models::Vault;
using models::VaultHeader;

// Lower-case text in the form the writer gives an id. The tests compare whole output strings, some
// of which repeat this literal, so a change here must be made in those strings too.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kTime = "2024-03-01T08:00:00Z";
// Must stay the same instant as kTime: fixed_note() is built from the number, while the JSON
// inputs and expected texts use the string.
constexpr std::int64_t kSeconds = 1709280000;  // kTime
constexpr std::string_view kChecksum =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A std::string copy is needed wherever these constants are joined with + to other strings.
std::string str(std::string_view s) { return std::string(s); }

// Written exactly as the writer emits it, with the type first and no spaces, so it serves both as
// reader input and as expected output.
const std::string kNoteType = R"({"type":"TextNote","content":"hi"})";
// The absent checksum is spelled out as null because the writer emits the key even when there is
// no value.
const std::string kFileType =
    R"({"type":"FileAttachment","original_filename":"a.pdf","mime_type":"application/pdf",)"
    R"("file_size":5,"checksum":null})";

using Members = std::vector<std::pair<std::string, std::string>>;

// Joins the members in the given order. Values are inserted as raw JSON, so a string value must
// bring its own quotes; this lets the failure cases plant a value of any type. Keys are quoted but
// not escaped.
std::string object(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // The text starts as "{", so a size above 1 means a member has already been written and a
    // comma is due.
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + value;
  }
  return out + "}";
}

// `members` with `key` set to `value` (appended when absent), or left out for nullopt.
Members with(Members members, std::string_view key, std::optional<std::string_view> value) {
  // Stops at the first match, so a list holding the same key twice has just the earlier entry
  // replaced or removed.
  auto it = std::find_if(members.begin(), members.end(), [&](auto& m) { return m.first == key; });
  if (!value) {
    if (it != members.end()) members.erase(it);
  } else if (it != members.end()) {
    // Replacing in place keeps the member order, which matters because several results are
    // compared with the writer's fixed field order.
    it->second = str(*value);
  } else {
    members.emplace_back(str(key), str(*value));
  }
  return members;
}

// The order id, title, document_type, tags, created_at, updated_at is the one the writer uses.
// With a canonical document type, object(note_members()) therefore equals the written form byte
// for byte.
Members note_members() {
  const std::string time = '"' + str(kTime) + '"';
  return {{"id", '"' + str(kId) + '"'}, {"title", R"("T")"},
          {"document_type", kNoteType}, {"tags", "[]"},
          {"created_at", time},         {"updated_at", time}};
}

// The smallest attachment that loads: checksum is left out because it is optional.
// file_with("checksum", "5") therefore appends that member, while file_with("file_size", "-1")
// replaces one.
const Members kFileMembers = {{"type", R"("FileAttachment")"},
                              {"original_filename", R"("a")"},
                              {"mime_type", R"("b")"},
                              {"file_size", "5"}};

// The canonical note with one member set or left out.
std::string note_with(std::string_view key, std::optional<std::string_view> value) {
  // note_members() builds a fresh list on each call, so a change made for one case does not reach
  // the next.
  return object(with(note_members(), key, value));
}
// The note's members between two unknown members of the same key.
Members with_unknown_keys() {
  Members members = note_members();
  // One unknown key comes before any known one and its twin after all of them, so the reader has
  // to skip unknown members at both ends and must not report the repeat as a duplicate.
  members.insert(members.begin(), {"extra", "null"});
  members.emplace_back("extra", R"([1,{"a":2}])");
  return members;
}

// `type` is raw JSON for the whole document_type value, so it may be an object, an array, or
// something of the wrong type such as null.
std::string with_type(std::string_view type) { return note_with("document_type", type); }
// Edits the attachment first and then wraps it in an otherwise valid note, so a failure can come
// only from the attachment member that was changed.
std::string file_with(std::string_view key, std::optional<std::string_view> value) {
  return with_type(object(with(kFileMembers, key, value)));
}

// A failed write is recorded as a test failure and gives an empty string, so the caller's
// comparison still runs and fails too. The streamed error() is evaluated only when the expectation
// fails, which matters because there is no error to read after a success.
std::string write(const Document& d) {
  auto text = models::to_json(d);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

std::string write(const Vault& v) {
  auto text = models::to_json(v);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// A summary goes through a JsonWriter directly, and take() yields the finished text. Unlike the
// two overloads above, nothing here checks for a writing error, so use it with valid UTF-8.
std::string write(const DocumentSummary& s) {
  support::JsonWriter w;
  models::write_json(w, s);
  return w.take();
}

// `nanos` is the fraction within the second: utc(kSeconds, 500'000'000) is half a second after
// kTime.
support::UtcTime utc(std::int64_t seconds, std::uint32_t nanos = 0) {
  return support::UtcTime{seconds, nanos};
}

// Fixed id and times make the output predictable, which the new_ functions cannot offer because
// they draw a new id and read the clock. The parse result is dereferenced unchecked, so kId has to
// remain a valid UUID.
Document fixed_note() {
  return Document{
      *support::Uuid::parse(kId), "T", TextNote{"hi"}, {"a"}, utc(kSeconds), utc(kSeconds)};
}

// Constructors and summaries.

TEST(DocumentConstructors, TextNoteTakesFieldsUnchangedWithOneClockReading) {
  // The two readings around the call bracket the creation time, so the test needs no known clock
  // value. It does rely on the clock not being set back in between.
  const support::UtcTime before = support::UtcTime::now();
  // The outer spaces, the trailing newline and the unsorted, repeated tags would show any
  // trimming, sorting or removal of duplicates.
  Document d = Document::new_text_note("  Trip ", "line\n", {"b", "a", "b"});
  const support::UtcTime after = support::UtcTime::now();
  EXPECT_EQ(d.title, "  Trip ");
  EXPECT_EQ(d.tags, (std::vector<std::string>{"b", "a", "b"}));
  // An ASSERT rather than an EXPECT, because std::get on the next line throws when the variant
  // holds the other type.
  ASSERT_TRUE(d.is_text_note());
  EXPECT_EQ(std::get<TextNote>(d.document_type).content, "line\n");
  // Two separate clock readings would normally differ by some nanoseconds, so equality points to
  // one reading used for both fields.
  EXPECT_EQ(d.created_at, d.updated_at);
  EXPECT_LE(before, d.created_at);
  EXPECT_LE(d.created_at, after);
  const std::string id = d.id.to_string();
  EXPECT_EQ(id.size(), 36u);
  // The text is grouped 8-4-4-4-12, so the third group starts at index 8 + 1 + 4 + 1 = 14, and its
  // first digit is the version.
  EXPECT_EQ(id[14], '4');  // version 4
}

TEST(DocumentConstructors, EveryCallGetsANewId) {
  std::set<std::string> ids;
  // The set drops repeats, so a single repeated id would leave 99 entries or fewer.
  for (int i = 0; i < 100; ++i) ids.insert(Document::new_text_note("t", "", {}).id.to_string());
  EXPECT_EQ(ids.size(), 100u);
}

TEST(DocumentConstructors, FileAttachment) {
  Document d =
      Document::new_file_attachment("a", "a.pdf", "application/pdf", 123, {"x"}, str(kChecksum));
  EXPECT_FALSE(d.is_text_note());
  EXPECT_EQ(d.created_at, d.updated_at);
  EXPECT_EQ(std::get<FileAttachment>(d.document_type),
            (FileAttachment{"a.pdf", "application/pdf", 123, str(kChecksum)}));
  // A size of 0 and an empty tag list are accepted, and std::nullopt stays "no checksum" rather
  // than becoming an empty string.
  Document without = Document::new_file_attachment("a", "a", "b", 0, {}, std::nullopt);
  EXPECT_FALSE(std::get<FileAttachment>(without.document_type).checksum.has_value());
  EXPECT_NE(without.id, d.id);
}

TEST(DocumentSummary, NoteHasNullFileFieldsAndOffsetTimes) {
  Document d = fixed_note();
  // Only created_at gets a fraction, so the expected text shows both forms: three digits for half
  // a second, and no fraction at all for a whole second.
  d.created_at = utc(kSeconds, 500'000'000);
  // A note has no file fields, yet the summary keeps their keys with null, so both kinds of
  // document have the same set of keys. The type is the plain word text_note here, not the tagged
  // object of the full document.
  EXPECT_EQ(write(DocumentSummary::from(d)),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
            R"("document_type":"text_note","original_filename":null,"mime_type":null,)"
            R"("file_size":null,"tags":["a"],"created_at":"2024-03-01T08:00:00.500+00:00",)"
            R"("updated_at":"2024-03-01T08:00:00+00:00"})");
  // The full document carries the same times in the "Z" form.
  EXPECT_NE(write(d).find(R"("created_at":"2024-03-01T08:00:00.500Z")"), std::string::npos);
}

TEST(DocumentSummary, AttachmentHasItsFileFieldsButNoChecksum) {
  Document d = fixed_note();
  // 18446744073709551615 is 2^64 - 1, the largest file size. A double cannot hold it and would
  // round to ...616, so the expected digits prove that it is written as an integer.
  d.document_type =
      FileAttachment{"a.pdf", "application/pdf", 18446744073709551615u, str(kChecksum)};
  EXPECT_EQ(
      write(DocumentSummary::from(d)),
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
      R"("document_type":"file_attachment","original_filename":"a.pdf",)"
      R"("mime_type":"application/pdf","file_size":18446744073709551615,"tags":["a"],)"
      R"("created_at":"2024-03-01T08:00:00+00:00","updated_at":"2024-03-01T08:00:00+00:00"})");
}

// Writers.

TEST(VaultWriter, EmptyVault) {
  // Pins the defaults of a new vault: an empty document list that is still written, and automatic
  // tagging switched on.
  EXPECT_EQ(write(Vault::new_vault()),
            R"({"documents":[],"settings":{"auto_tagging_enabled":true}})");
}

TEST(VaultWriter, EveryFieldInOrderTypeFirstAbsentChecksumAsNull) {
  Vault v;
  v.settings.auto_tagging_enabled = false;
  Document note = fixed_note();
  std::get<TextNote>(note.document_type).content = "q\"b\\/\n\x01\xc3\xa9";
  v.add_document(note);
  Document file = fixed_note();
  // An empty tag list must be written as [] and not be left out.
  file.tags.clear();
  // One nanosecond needs all nine fraction digits, while the same second without a fraction has
  // none.
  file.updated_at = utc(kSeconds, 1);
  file.document_type = FileAttachment{"a.pdf", "application/pdf", 5, std::nullopt};
  // This document has the same id as the note before it. add_document accepts that, and both
  // appear in the output in the order they were added.
  v.add_document(file);
  EXPECT_EQ(write(v),
            R"({"documents":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
            R"("document_type":{"type":"TextNote","content":"q\"b\\/\n\u0001)"
            "\xc3\xa9"
            R"("},"tags":["a"],"created_at":"2024-03-01T08:00:00Z",)"
            R"("updated_at":"2024-03-01T08:00:00Z"},{"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("title":"T","document_type":)" +
                kFileType +
                R"(,"tags":[],"created_at":"2024-03-01T08:00:00Z",)"
                R"("updated_at":"2024-03-01T08:00:00.000000001Z"}],)"
                R"("settings":{"auto_tagging_enabled":false}})");
}

TEST(VaultWriter, InvalidUtf8FailsWithTheWritersText) {
  // Three ways to break UTF-8: a byte that can occur nowhere, a lead byte without its
  // continuation, and an encoded surrogate (U+D800), which is well formed bit by bit but
  // forbidden.
  for (std::string bad : {"\xff", "a\xc3", "\xed\xa0\x80"}) {
    Document d = fixed_note();
    d.tags.push_back(bad);
    auto text = models::to_json(d);
    ASSERT_FALSE(text.has_value()) << "tag " << testing::PrintToString(bad);
    EXPECT_FALSE(text.error().empty());
    Vault v;
    v.add_document(d);
    // One bad string in one document makes the whole vault fail to write, so a caller gets an
    // error and no partial text.
    EXPECT_FALSE(models::to_json(v).has_value());
  }
}

// Unlike the vault, the header is written over several lines with an indent of two spaces and a
// space after each colon. There is no newline after the closing brace, and the tests compare the
// text exactly.
constexpr std::string_view kH1 =
    "{\n"
    "  \"version\": 1,\n"
    "  \"salt\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
    "  \"pin_verifier\": \"OEdvYPvVdblHb2D71XW5OG9g+9V1uThHYPvVdbk4R28=\"\n"
    "}";

// Bytes 0 to 15 in order, the salt that both kH1 and kSalt carry, so a shifted or swapped byte
// after decoding would show.
std::array<std::uint8_t, 16> salt_s() {
  std::array<std::uint8_t, 16> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  return s;
}

// Needs 64 digits, two for each of the 32 bytes: "38" becomes 0x38. A text that runs out before
// the last pair makes substr or stoi throw, and digits after the 64th are ignored.
std::array<std::uint8_t, 32> from_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(str(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

// All three arguments are raw JSON, so a test can pass 1, -1 or "1" with quotes as the version.
// The result is compact, unlike what header_to_json writes, so it serves only as reader input.
std::string header(std::string_view version, std::string_view salt, std::string_view verifier) {
  return R"({"version":)" + str(version) + R"(,"salt":)" + str(salt) + R"(,"pin_verifier":)" +
         str(verifier) + "}";
}
// The quotes are part of the value, since it is placed directly into JSON text.
constexpr std::string_view kSalt = R"("AAECAwQFBgcICQoLDA0ODw==")";
constexpr std::string_view kVerifier = R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")";

TEST(HeaderJson, WritesTheExactFiveLines) {
  VaultHeader h{1, salt_s(),
                from_hex("38476f60fbd575b9476f60fbd575b9386f60fbd575b9384760fbd575b938476f")};
  EXPECT_EQ(models::header_to_json(h), kH1);
  // Slashes of the Base64 text stay as they are.
  h.pin_verifier = from_hex("f9a55f8b5fdaf95fa55f8b5fdaf95ff95f8b5fdaf95ff9a58b5fdaf95ff9a55f");
  // The searched text runs from the line break before the key to the closing brace, so it also
  // pins the indent and that the verifier is the last member.
  EXPECT_NE(models::header_to_json(h).find(
                "\n  \"pin_verifier\": \"+aVfi1/a+V+lX4tf2vlf+V+LX9r5X/mli1/a+V/5pV8=\"\n}"),
            std::string::npos);
}

TEST(HeaderJson, ReadsBackWhatItWrites) {
  auto h = models::header_from_json(kH1);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->version, 1u);
  EXPECT_EQ(h->salt, salt_s());
  // Writing the loaded header again must give the same bytes, which also covers the verifier that
  // is not compared on its own.
  EXPECT_EQ(models::header_to_json(*h), kH1);
}

// The reader does not restrict the version to 1: 0 and 4294967295 (2^32 - 1) load as well. In the
// array form the position decides the field, in the order version, salt, verifier.
TEST(HeaderJson, AcceptsAnyU32VersionKeyOrderAndTheArrayForm) {
  const std::string salt = str(kSalt), verifier = str(kVerifier);
  for (const auto& [text, version] : std::vector<std::pair<std::string, std::uint32_t>>{
           {header("7", kSalt, kVerifier), 7},
           {header("4294967295", kSalt, kVerifier), 4294967295u},
           {R"({"pin_verifier":)" + verifier + R"(,"x":1,"salt":)" + salt + R"(,"version":0})", 0},
           {"[2," + salt + "," + verifier + "]", 2}}) {
    auto h = models::header_from_json(text);
    ASSERT_TRUE(h.has_value()) << text << ": " << h.error();
    EXPECT_EQ(h->version, version);
    EXPECT_EQ(h->salt, salt_s());
    // kVerifier decodes to bytes 0 to 31, so the last byte being 31 shows that the full length
    // arrived in order.
    EXPECT_EQ(h->pin_verifier[31], 31);
  }
}

// Readers: inputs that load, checked through what they are written back as.

struct LoadCase {
  // Printed when a row fails, since the JSON alone does not tell which rule it was meant to show.
  const char* name;
  std::string input;
  // The exact text the loaded record must be written as. Where it differs from the input, the
  // difference is the normalization under test.
  std::string written;
};

// Every row is loaded and written again, so forms that mean the same must end in the same
// canonical text. Missing tags come back as [], a missing checksum as null, and an array as an
// object with keys.
TEST(DocumentReader, LoadsTheAcceptedForms) {
  const std::string canonical_note = with_type(kNoteType);
  const std::string canonical_file = with_type(kFileType);
  const std::string with_checksum = with_type(
      R"({"type":"FileAttachment","original_filename":"a.pdf","mime_type":"application/pdf",)"
      R"("file_size":5,"checksum":")" +
      str(kChecksum) + R"("})");
  // Arrays list the fields in writing order, with the type name first for a document type; an
  // attachment may stop before the checksum. In the upper-case row, substr from the first comma
  // keeps everything after the id member. In the unknown-key row, file_size -1 is harmless because
  // a text note has no such field, so its value is not checked.
  const std::vector<LoadCase> cases = {
      {"canonical note", canonical_note, canonical_note},
      {"canonical attachment", canonical_file, canonical_file},
      {"keys in any order",
       R"({"updated_at":"2024-03-01T08:00:00Z","tags":[],"document_type":{"content":"hi",)"
       R"("type":"TextNote"},"created_at":"2024-03-01T08:00:00Z","title":"T","id":")" +
           str(kId) + R"("})",
       canonical_note},
      {"missing tags are empty", note_with("tags", std::nullopt), canonical_note},
      {"missing checksum is none",
       with_type(R"({"type":"FileAttachment","original_filename":"a.pdf",)"
                 R"("mime_type":"application/pdf","file_size":5})"),
       canonical_file},
      {"type among the attachment fields",
       with_type(R"({"original_filename":"a.pdf","mime_type":"application/pdf","type":)"
                 R"("FileAttachment","checksum":null,"file_size":5})"),
       canonical_file},
      {"checksum kept", with_checksum, with_checksum},
      {"unknown keys skipped, even twice",
       object(with(with_unknown_keys(), "document_type",
                   R"({"zz":{"type":1},"type":"TextNote","content":"hi","file_size":-1})")),
       canonical_note},
      {"upper-case id written in lower case",
       R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E")" +
           canonical_note.substr(canonical_note.find(',')),
       canonical_note},
      {"document type as array", with_type(R"(["TextNote","hi"])"), canonical_note},
      {"attachment array without checksum",
       with_type(R"(["FileAttachment","a.pdf","application/pdf",5])"), canonical_file},
      {"attachment array with null checksum",
       with_type(R"(["FileAttachment","a.pdf","application/pdf",5,null])"), canonical_file},
      {"document as array",
       R"([")" + str(kId) + R"(","T",["TextNote","hi"],[],")" + str(kTime) + R"(",")" + str(kTime) +
           R"("])",
       canonical_note},
      {"largest file size", with_type(R"(["FileAttachment","a","b",18446744073709551615])"),
       with_type(R"({"type":"FileAttachment","original_filename":"a","mime_type":"b",)"
                 R"("file_size":18446744073709551615,"checksum":null})")},
  };
  for (const LoadCase& c : cases) {
    auto d = models::document_from_json(c.input);
    // The row must have loaded before *d is read on the next line, so a failure ends the test here
    // and prints the reader's message.
    ASSERT_TRUE(d.has_value()) << c.name << ": " << d.error();
    EXPECT_EQ(write(*d), c.written) << c.name;
  }
}

TEST(DocumentReader, TimesAreConvertedToUtcAndWrittenWithTheFewestExactDigits) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00Z"},
      {"2024-03-01T01:30:00+02:00", "2024-02-29T23:30:00Z"},
      {"2024-02-29T22:00:00-03:00", "2024-03-01T01:00:00Z"},
      {"2024-03-01T08:00:00.5Z", "2024-03-01T08:00:00.500Z"},
      {"2024-03-01T08:00:00.000001Z", "2024-03-01T08:00:00.000001Z"},
      {"2024-03-01T08:00:00.000000001Z", "2024-03-01T08:00:00.000000001Z"},
      {"2024-03-01T08:00:00.1234Z", "2024-03-01T08:00:00.123400Z"},
      {"2024-03-01T08:00:00.000Z", "2024-03-01T08:00:00Z"},
  };
  for (const auto& [input, written] : cases) {
    // The quoted text is a temporary seen through a string_view. That works because with() copies
    // it into the member list before the statement ends.
    auto d = models::document_from_json(note_with("created_at", '"' + input + '"'));
    ASSERT_TRUE(d.has_value()) << input << ": " << d.error();
    EXPECT_NE(write(*d).find(R"("created_at":")" + written + "\""), std::string::npos) << input;
  }
}

// Only the documents are required. Settings may be absent, empty or partly filled, and whatever is
// missing falls back to automatic tagging being on.
TEST(VaultReader, DefaultsAndArrayForms) {
  const std::string empty_true = R"({"documents":[],"settings":{"auto_tagging_enabled":true}})";
  const std::string empty_false = R"({"documents":[],"settings":{"auto_tagging_enabled":false}})";
  // As an array the vault is [documents, settings], so [[]] is a vault with no documents and
  // default settings, and [[],[false]] also turns tagging off. These two arrays may stop early
  // because the elements left out have defaults.
  const std::vector<LoadCase> cases = {
      {"no settings", R"({"documents":[]})", empty_true},
      {"empty settings", R"({"settings":{},"documents":[]})", empty_true},
      {"settings false", empty_false, empty_false},
      {"unknown keys, even twice", R"({"x":1,"documents":[],"x":{"y":[]}})", empty_true},
      {"vault as array", "[[]]", empty_true},
      {"vault and settings as arrays", "[[],[false]]", empty_false},
      {"settings as empty array", R"({"documents":[],"settings":[]})", empty_true},
      {"white space", " {\n \"documents\" : [ ]\n}\n", empty_true},
  };
  for (const LoadCase& c : cases) {
    auto v = models::vault_from_json(c.input);
    ASSERT_TRUE(v.has_value()) << c.name << ": " << v.error();
    EXPECT_EQ(write(*v), c.written) << c.name;
  }
}

TEST(VaultReader, ReadsTheStoredPlaintextE2) {
  const std::string e2 =
      R"({"settings":{},"documents":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
      R"("document_type":{"content":"hi","type":"TextNote"},)"
      R"("created_at":"2024-03-01T10:00:00+02:00","updated_at":"2024-03-01T08:00:00.5Z",)"
      R"("extra":[1,2]}]})";
  // Pins the input itself: if the literal is edited by accident, the test stops here instead of
  // failing later in a less obvious place.
  ASSERT_EQ(e2.size(), 231u);
  auto v = models::vault_from_json(e2);
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_EQ(v->documents.size(), 1u);
  const Document& d = v->documents[0];
  EXPECT_EQ(d.id.to_string(), kId);
  // Wrapping the note in DocumentType compares the whole variant, so both the kind and the content
  // must match.
  EXPECT_EQ(d.document_type, models::DocumentType(TextNote{"hi"}));
  EXPECT_TRUE(d.tags.empty());
  // The input says 10:00 at +02:00, which is 08:00 UTC and so equals kSeconds.
  EXPECT_EQ(d.created_at, utc(kSeconds));
  EXPECT_EQ(d.updated_at, utc(kSeconds, 500'000'000));
  EXPECT_TRUE(v->settings.auto_tagging_enabled);
  // Writing it back does not reproduce the input: keys move to the fixed order, the unknown
  // "extra" is dropped, and the defaulted tags and setting are now spelled out.
  EXPECT_EQ(write(*v),
            R"({"documents":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
            R"("document_type":{"type":"TextNote","content":"hi"},"tags":[],)"
            R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00.500Z"}],)"
            R"("settings":{"auto_tagging_enabled":true}})");
}

TEST(VaultReader, RoundTrip) {
  Vault v;
  v.settings.auto_tagging_enabled = false;
  // Mixes text that must be escaped (quotes, tab, backslash, newline, 0x1f) with two-byte and
  // four-byte UTF-8 that stays raw. The tag that looks like a number has to remain a string, and
  // the empty tag has to survive.
  v.add_document(Document::new_text_note("Caf\xc3\xa9 \"1\"", "a\tb\\c\n\x1f\xf0\x9f\x98\x80",
                                         {"2024", "note", ""}));
  v.add_document(
      Document::new_file_attachment("", "r.pdf", "application/pdf", 1u << 31, {}, std::nullopt));
  v.add_document(Document::new_file_attachment("x", "x", "y", 0, {"a"}, str(kChecksum)));
  Document odd = fixed_note();
  // The earliest second of year 1, as a negative count from 1970. The fraction stays an unsigned
  // part of the second even there.
  odd.created_at = utc(-62135596800, 999'999'999);  // 0001-01-01
  odd.updated_at = utc(253402300799, 1000);         // 9999-12-31
  v.add_document(odd);
  const std::string text = write(v);
  auto back = models::vault_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  // Equality covers every value, while the text comparison on the next line shows that a second
  // write changes nothing.
  EXPECT_EQ(*back, v);
  EXPECT_EQ(write(*back), text);
  auto value = support::parse_json(text);
  ASSERT_TRUE(value.has_value());
  // The second route starts from a value that is already parsed and must give the same vault. The
  // value is handed over with std::move, so it must not be used afterwards.
  auto moved = models::vault_from_value(std::move(*value));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(*moved, v);
}

// Each text is read directly and also through a parsed value, and the two results must agree. An
// empty object and an empty array both mean the default, true.
TEST(SettingsReader, FromTextAndFromParsedValue) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{}", true},
      {R"({"auto_tagging_enabled":false})", false},
      {"[]", true},
      {"[false]", false},
      {R"({"other":1,"auto_tagging_enabled":true})", true}};
  for (const auto& [text, enabled] : cases) {
    auto s = models::settings_from_json(text);
    ASSERT_TRUE(s.has_value()) << text << ": " << s.error();
    EXPECT_EQ(s->auto_tagging_enabled, enabled) << text;
    auto value = support::parse_json(text);
    ASSERT_TRUE(value.has_value());
    auto from_value = models::settings_from_value(*value);
    ASSERT_TRUE(from_value.has_value()) << text;
    EXPECT_EQ(*from_value, *s);
  }
  // A value built in code has no position to report.
  support::JsonValue built = support::JsonValue::make_string("x");
  // Compared in full rather than by its start, so an added " at line ..." would fail the test.
  EXPECT_EQ(models::settings_from_value(built).error(),
            "invalid type: string \"x\", expected struct Settings");
}

// Readers: inputs that fail, with the start of the message; a position always follows.

enum class Reader { Vault, Document, Header, Settings };

// Runs the chosen reader and keeps only success or the error text, so that one table can hold
// cases for readers with different result types.
std::expected<void, std::string> read(Reader reader, std::string_view text) {
  // A generic lambda because each reader returns its own expected<T, std::string>; the loaded
  // record is discarded.
  auto drop = [](auto result) -> std::expected<void, std::string> {
    if (result) return {};
    return std::unexpected(result.error());
  };
  switch (reader) {
    case Reader::Vault:
      return drop(models::vault_from_json(text));
    case Reader::Document:
      return drop(models::document_from_json(text));
    case Reader::Header:
      return drop(models::header_from_json(text));
    default:
      return drop(models::settings_from_json(text));
  }
}

struct FailCase {
  Reader reader;
  std::string input;
  // Only the start of the expected error. Some rows stop at "floating point" and so leave open how
  // the number is printed.
  std::string message;
};

// Rows about ids and times take their message from the support parsers, so the readers must pass
// it on unchanged. Integers fail in two ways: 4294967296 parses but exceeds u32, giving "invalid
// value", whereas 18446744073709551616 is 2^64, fits no 64-bit integer, and is reported as a
// floating point of "invalid type".
std::vector<FailCase> fail_cases() {
  using R = Reader;
  // Quoted here so that they can be placed directly as elements of the array forms below.
  const std::string id = '"' + str(kId) + '"', time = '"' + str(kTime) + '"';
  // Too few array elements names the record and its full count; too many says "expected fewer
  // elements". For a document type the count leaves out the type name, so ["TextNote"] has length
  // 0. Base64 offsets start at 0 and symbols are given as ASCII codes: '@' is 64, at offset 21.
  // 'x' (120) is refused in that place because 22 symbols carry 132 bits for 16 bytes, and the 4
  // spare bits must be zero.
  std::vector<FailCase> cases = {
      // Vault.
      {R::Vault, R"({"settings":{}})", "missing field `documents`"},
      {R::Vault, R"({"documents":[],"documents":[]})", "duplicate field `documents`"},
      {R::Vault, R"({"documents":[],"settings":null})",
       "invalid type: null, expected struct Settings"},
      {R::Vault, R"({"documents":[],"settings":{"auto_tagging_enabled":null}})",
       "invalid type: null, expected a boolean"},
      {R::Vault, R"({"documents":null})", "invalid type: null, expected a sequence"},
      {R::Vault, R"({"documents":{}})", "invalid type: map, expected a sequence"},
      {R::Vault, R"({"documents":[5]})", "invalid type: integer `5`, expected struct Document"},
      {R::Vault, R"({"documents":[{}]})", "missing field `id`"},
      {R::Vault, "[]", "invalid length 0, expected struct Vault with 2 elements"},
      {R::Vault, "[[],{},1]", "invalid length 3, expected fewer elements in array"},
      {R::Vault, R"("x")", "invalid type: string \"x\", expected struct Vault"},
      {R::Vault, "null", "invalid type: null, expected struct Vault"},
      // Settings.
      {R::Settings, R"({"auto_tagging_enabled":"x"})",
       "invalid type: string \"x\", expected a boolean"},
      {R::Settings, R"({"auto_tagging_enabled":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R::Settings, R"({"auto_tagging_enabled":true,"auto_tagging_enabled":true})",
       "duplicate field `auto_tagging_enabled`"},
      {R::Settings, "true", "invalid type: boolean `true`, expected struct Settings"},
      {R::Settings, "[true,false]", "invalid length 2, expected fewer elements in array"},
      {R::Settings, "[null]", "invalid type: null, expected a boolean"},
      // Document fields.
      {R::Document, "5", "invalid type: integer `5`, expected struct Document"},
      {R::Document, note_with("tags", "null"), "invalid type: null, expected a sequence"},
      {R::Document, note_with("tags", R"(["a",1])"),
       "invalid type: integer `1`, expected a string"},
      {R::Document, note_with("title", "null"), "invalid type: null, expected a string"},
      {R::Document, note_with("id", "5"), "invalid type: integer `5`, expected a UUID string"},
      {R::Document, note_with("id", R"("nope")"), support::Uuid::parse("nope").error()},
      {R::Document, note_with("id", R"("0f8fad5b-d9cb-469f-a165-70867728950")"),
       support::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950").error()},
      {R::Document, note_with("created_at", "5"),
       "invalid type: integer `5`, expected a formatted date and time string"},
      {R::Document, note_with("updated_at", R"("2024-03-01")"),
       support::parse_rfc3339("2024-03-01").error()},
      {R::Document, note_with("created_at", R"("2024-02-30T00:00:00Z")"),
       support::parse_rfc3339("2024-02-30T00:00:00Z").error()},
      {R::Document, "[" + id + R"(,"T",["TextNote","hi"]])",
       "invalid length 3, expected struct Document with 6 elements"},
      {R::Document, "[]", "invalid length 0, expected struct Document with 6 elements"},
      {R::Document, "[" + id + R"(,"T",["TextNote","hi"],[],)" + time + "," + time + ",1]",
       "invalid length 7, expected fewer elements in array"},
      // The document type.
      {R::Document, with_type("null"),
       "invalid type: null, expected internally tagged enum DocumentType"},
      {R::Document, with_type(R"("TextNote")"),
       "invalid type: string \"TextNote\", expected internally tagged enum DocumentType"},
      {R::Document, with_type(R"({"type":"textnote","content":"hi"})"),
       "unknown variant `textnote`, expected `TextNote` or `FileAttachment`"},
      {R::Document, with_type(R"({"content":"hi","type":"FILEATTACHMENT"})"),
       "unknown variant `FILEATTACHMENT`, expected `TextNote` or `FileAttachment`"},
      {R::Document, with_type(R"({"type":5,"content":"hi"})"),
       "invalid type: integer `5`, expected variant identifier"},
      {R::Document, with_type(R"({"type":null})"),
       "invalid type: null, expected variant identifier"},
      {R::Document, with_type(R"({"content":"hi"})"), "missing field `type`"},
      {R::Document, with_type(R"({"type":"TextNote","content":"hi","type":"TextNote"})"),
       "duplicate field `type`"},
      {R::Document, with_type(R"({"type":"TextNote"})"), "missing field `content`"},
      {R::Document, with_type(R"({"type":"TextNote","content":"a","content":"b"})"),
       "duplicate field `content`"},
      {R::Document, with_type(R"({"type":"TextNote","content":null})"),
       "invalid type: null, expected a string"},
      {R::Document, file_with("file_size", "-1"), "invalid value: integer `-1`, expected u64"},
      {R::Document, file_with("file_size", "1.5"),
       "invalid type: floating point `1.5`, expected u64"},
      {R::Document, file_with("file_size", R"("5")"), "invalid type: string \"5\", expected u64"},
      {R::Document, file_with("file_size", "18446744073709551616"), "invalid type: floating point"},
      {R::Document, file_with("checksum", "5"), "invalid type: integer `5`, expected a string"},
      {R::Document, file_with("mime_type", "[]"), "invalid type: sequence, expected a string"},
      {R::Document, with_type("[]"), "missing field `type`"},
      {R::Document, with_type("[5]"), "invalid type: integer `5`, expected variant identifier"},
      {R::Document, with_type(R"(["Note"])"),
       "unknown variant `Note`, expected `TextNote` or `FileAttachment`"},
      {R::Document, with_type(R"(["TextNote"])"),
       "invalid length 0, expected struct variant DocumentType::TextNote with 1 element"},
      {R::Document, with_type(R"(["TextNote","a","b"])"),
       "invalid length 2, expected fewer elements in array"},
      {R::Document, with_type(R"(["FileAttachment","a","b"])"),
       "invalid length 2, expected struct variant DocumentType::FileAttachment with 4 elements"},
      {R::Document, with_type(R"(["FileAttachment","a","b",1,null,1])"),
       "invalid length 5, expected fewer elements in array"},
      {R::Document, with_type(R"(["FileAttachment","a","b",-1])"),
       "invalid value: integer `-1`, expected u64"},
      // The header.
      {R::Header, header("1", R"("AAECAwQFBgcICQoLDA0O")", kVerifier), "Invalid salt length"},
      {R::Header, header("1", R"("AAECAwQFBgcICQoLDA0ODxA=")", kVerifier), "Invalid salt length"},
      {R::Header, header("1", R"("AAECAwQFBgcICQoLDA0ODw")", kVerifier), "Invalid padding"},
      {R::Header, header("1", R"("AAECAwQFBgcICQoLDA0OD@==")", kVerifier),
       "Invalid symbol 64, offset 21."},
      {R::Header, header("1", R"("AAECAwQFBgcICQoLDA0ODx==")", kVerifier),
       "Invalid last symbol 120, offset 21."},
      {R::Header, header("1", kSalt, R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==")"),
       "Invalid verifier length"},
      {R::Header, header("1", kSalt, kSalt), "Invalid verifier length"},
      {R::Header, header("-1", kSalt, kVerifier), "invalid value: integer `-1`, expected u32"},
      {R::Header, header("4294967296", kSalt, kVerifier),
       "invalid value: integer `4294967296`, expected u32"},
      {R::Header, header("1.0", kSalt, kVerifier), "invalid type: floating point"},
      {R::Header, header(R"("1")", kSalt, kVerifier), "invalid type: string \"1\", expected u32"},
      {R::Header, header("1", "5", kVerifier), "invalid type: integer `5`, expected a string"},
      {R::Header, R"({"version":1,"salt":)" + str(kSalt) + "}", "missing field `pin_verifier`"},
      {R::Header, R"({"salt":)" + str(kSalt) + R"(,"pin_verifier":)" + str(kVerifier) + "}",
       "missing field `version`"},
      {R::Header, R"({"version":1,"salt":)" + str(kSalt) + R"(,"salt":)" + str(kSalt) + "}",
       "duplicate field `salt`"},
      {R::Header, "[1," + str(kSalt) + "]",
       "invalid length 2, expected struct VaultHeader with 3 elements"},
      {R::Header, "[]", "invalid length 0, expected struct VaultHeader with 3 elements"},
      {R::Header, "7", "invalid type: integer `7`, expected struct VaultHeader"},
  };
  // The required keys of a document. `tags` is not among them because leaving it out loads as an
  // empty list.
  for (std::string_view key : {"id", "title", "document_type", "created_at", "updated_at"}) {
    cases.push_back(
        {R::Document, note_with(key, std::nullopt), "missing field `" + str(key) + "`"});
  }
  // `checksum` is missing from this list for the same reason: without it the attachment loads with
  // no checksum.
  for (std::string_view key : {"original_filename", "mime_type", "file_size"}) {
    cases.push_back(
        {R::Document, file_with(key, std::nullopt), "missing field `" + str(key) + "`"});
  }
  // Covers every document key, the optional tags included. The repeated member has the same value
  // as the first, so it is the repetition alone that is refused, not a conflict.
  for (const auto& [key, value] : note_members()) {
    Members twice = note_members();
    twice.emplace_back(key, value);
    cases.push_back({R::Document, object(twice), "duplicate field `" + key + "`"});
  }
  return cases;
}

TEST(RecordReaders, RejectWithTheMessageAndAPosition) {
  for (const FailCase& c : fail_cases()) {
    auto result = read(c.reader, c.input);
    // Stops at the first input that loads, because there is no error text to read after a success.
    ASSERT_FALSE(result.has_value()) << c.input;
    const std::string& error = result.error();
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.input;
    EXPECT_NE(error.find(" at line 1 column ", c.message.size() - 1), std::string::npos)
        << c.input << " -> " << error;
  }
}

TEST(RecordReaders, ThePositionIsThatOfTheValueConcerned) {
  const std::string note_head = R"({"documents":[{"id":")" + str(kId) +
                                R"(","title":"T","created_at":")" + str(kTime) +
                                R"(","updated_at":")" + str(kTime) + R"(","document_type":)";
  const std::vector<std::pair<Reader, std::string>> cases = {
      {Reader::Vault, "{\"documents\": [],\n\"settings\": {\"auto_tagging_enabled\": 1}\n}"},
      {Reader::Vault, "{\"settings\": {}\n,\"x\": 1}"},  // the record that lacks the key
      {Reader::Vault, "{\"documents\": [],\n\"documents\": []\n}"},
      {Reader::Vault, "{\"documents\":[],\"settings\":[true,\nfalse]\n}"},
      {Reader::Vault, note_head + "\n{\"type\": \"Note\"}\n}]}"},
      {Reader::Vault, note_head +
                          "{\"type\":\"FileAttachment\",\"original_filename\":\"a\",\"mime_type\":"
                          "\"b\",\n\"file_size\": -1\n}}]}"},
      {Reader::Header, "{\"version\": 1,\n\"salt\": \"AAECAwQFBgcICQoLDA0O\",\n\"pin_verifier\": " +
                           str(kVerifier) + "}"},
  };
  for (const auto& [reader, input] : cases) {
    auto result = read(reader, input);
    ASSERT_FALSE(result.has_value()) << input;
    // Only the line is pinned, not the column.
    EXPECT_NE(result.error().find(" at line 2 column "), std::string::npos) << result.error();
  }
}

TEST(RecordReaders, SyntaxErrorsAreTheParsersText) {
  // An object that is not closed, empty input, extra text after a complete value, and single
  // quotes: each fails in the parser before any field is looked at.
  for (std::string_view text : {R"({"documents":[])", "", R"({"documents":[]} x)", "{'a':1}"}) {
    auto parsed = support::parse_json(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    // The whole text must match, so the readers may not add their own wording or a second position
    // to a syntax error. Both give the same text because neither has reached its own fields yet.
    EXPECT_EQ(models::vault_from_json(text).error(), parsed.error());
    EXPECT_EQ(models::header_from_json(text).error(), parsed.error());
  }
}

}  // namespace
