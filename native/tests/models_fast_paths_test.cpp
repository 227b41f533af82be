// The fast ways of writing and reading the vault against the plain ones, on random vaults: the
// streaming writer against the writer into one string, and the direct reader (from the whole
// text and from pieces of every size) against the tree reader. The direct reader may give up
// on any text; it must never give a vault the tree reader refuses, nor a different one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/vault.hpp"
#include "support/json.hpp"
#include "support/json_pull.hpp"

namespace {

using models::Document;
using models::FileAttachment;
using models::TextNote;
using models::Vault;
using Rng = std::mt19937_64;

// Gives 0 to n - 1; n must not be zero, which is why callers pass a length plus one where zero is
// possible. The engine's sequence for a seed is fixed by the standard, while
// std::uniform_int_distribution's results are not, so the plain remainder gives the same draws on
// each library.
std::size_t below(Rng& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }
// With percent 30 the draws 0 to 29 of 0 to 99 count as true; 0 is never true and 100 always is.
bool chance(Rng& rng, unsigned percent) { return below(rng, 100) < percent; }

// Characters that exercise the writer's escapes and the readers' decoding and UTF-8 checks.
const std::vector<std::string>& hostile_characters() {
  static const std::vector<std::string> chars = [] {
    // The last entries are plain text that looks like JSON: a backslash followed by u0041 or n,
    // the word null, a quoted key. If the writer left such a backslash unescaped, the text would
    // read back as another character instead of as itself.
    std::vector<std::string> v = {"\"",
                                  "\\",
                                  "/",
                                  "\x7f",
                                  " ",
                                  "\xc2\x80",
                                  "\xc3\xa9",
                                  "\xe2\x82\xac",
                                  "\xe2\x80\xa8",
                                  "\xef\xbf\xbf",
                                  "\xf0\x9f\x98\x80",
                                  "\xf4\x8f\xbf\xbf",
                                  "{",
                                  "}",
                                  "[",
                                  "]",
                                  ":",
                                  ",",
                                  "\\u0041",
                                  "\\n",
                                  "null",
                                  "\"type\":"};
    // The count-and-character constructor makes a one-character string even for zero, where a C
    // string literal would give an empty one.
    for (int c = 0; c < 0x20; ++c) v.emplace_back(1, static_cast<char>(c));
    return v;
  }();
  return chars;
}

// Builds text by appending whole characters or fragments until the drawn length is reached, so the
// result is valid UTF-8 but may run past max_length, which counts bytes. With a target of 3, "ab"
// followed by a seven-byte fragment ends at 9 bytes. A target of 0 gives the empty string.
std::string random_text(Rng& rng, std::size_t max_length) {
  std::string s;
  const std::size_t n = below(rng, max_length + 1);
  while (s.size() < n) {
    if (chance(rng, 60)) {
      s.push_back(static_cast<char>('a' + below(rng, 26)));  // plain runs, as in most notes
    } else {
      s += hostile_characters()[below(rng, hostile_characters().size())];
    }
  }
  return s;
}

support::UtcTime random_time(Rng& rng) {
  constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  // The span plus one makes the last second reachable. The bounds keep the year at four digits,
  // which the RFC 3339 form needs.
  const auto seconds = kFirst + static_cast<std::int64_t>(below(rng, kLast - kFirst + 1));
  const auto any = static_cast<std::uint32_t>(below(rng, 1'000'000'000));
  // Four precisions of one draw: 123456789 gives 0, 123000000, 123456000 and 123456789, so
  // fractions of none, three, six and nine significant digits are exercised.
  const std::uint32_t nanos[] = {0, any / 1'000'000 * 1'000'000, any / 1000 * 1000, any};
  return {seconds, nanos[below(rng, 4)]};
}

// max_text bounds the note's content alone; titles, names, tags and checksums have their own small
// limits.
Document random_document(Rng& rng, std::size_t max_text) {
  Document d;
  // The bytes are fully random, so the id carries no particular UUID version or variant bits, and
  // the readers must take it as it is.
  for (auto& b : d.id.bytes) b = static_cast<std::uint8_t>(rng());
  d.title = random_text(rng, 24);
  if (chance(rng, 50)) {
    d.document_type = TextNote{random_text(rng, max_text)};
  } else {
    // The largest value does not fit a signed 64-bit integer or a double exactly, so a reader that
    // went through either would change it.
    const std::uint64_t sizes[] = {0, 1, rng(), std::numeric_limits<std::uint64_t>::max()};
    // Members in braces are evaluated left to right, so the random draws happen in a fixed order.
    FileAttachment file{random_text(rng, 24), random_text(rng, 16), sizes[below(rng, 4)],
                        std::nullopt};
    // The drawn text may be empty, so a checksum that is present but empty occurs as well as one
    // that is absent; the two must stay distinct after a round trip.
    if (chance(rng, 60)) file.checksum = random_text(rng, 64);
    d.document_type = std::move(file);
  }
  // The count is drawn once, in the loop's initialiser; drawn in the condition it would change
  // with each pass.
  for (std::size_t n = below(rng, 5); n > 0; --n) d.tags.push_back(random_text(rng, 12));
  d.created_at = random_time(rng);
  d.updated_at = random_time(rng);
  return d;
}

// Zero documents is a possible draw, so the empty list is covered too.
Vault random_vault(Rng& rng, std::size_t max_documents, std::size_t max_text) {
  Vault v;
  for (std::size_t n = below(rng, max_documents + 1); n > 0; --n) {
    v.add_document(random_document(rng, max_text));
  }
  v.settings.auto_tagging_enabled = chance(rng, 50);
  return v;
}

// The reference text for the writer tests. A vault that cannot be written records a failure
// without stopping the test, and the caller goes on with an empty string.
std::string plain_text(const Vault& v) {
  auto text = models::to_json(v);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// ---- The streaming writer ---------------------------------------------------------------

class Collect final : public support::JsonSink {
 public:
  // Returning true asks for more. The size of the largest piece is kept because the joined text no
  // longer shows where the pieces were cut.
  bool consume(std::string& piece) override {
    text += piece;
    largest = std::max(largest, piece.size());
    return true;
  }
  std::string text;
  std::size_t largest = 0;
};

struct Streamed {
  std::expected<std::string, std::string> text;
  std::size_t largest_piece = 0;
};

// Writes the vault through a sink that joins the pieces again. The writer refers to the sink, so
// the sink is declared first and outlives it. The largest piece is reported also when writing
// fails.
Streamed stream_text(const Vault& v, std::size_t piece_bytes) {
  Collect sink;
  support::JsonWriter w(sink, piece_bytes);
  models::write_json(w, v);
  // What has not filled a piece is still in the writer's buffer at this point; without the flush
  // the end of the text would be lost. The error is looked at after it, so a failure found while
  // flushing counts too.
  w.flush();
  EXPECT_TRUE(w.text().empty()) << "flush hands on everything";
  if (w.failed()) return {std::unexpected(w.error()), sink.largest};
  return {std::move(sink.text), sink.largest};
}

TEST(StreamingWriter, GivesThePlainWritersBytesForEveryPieceSize) {
  Rng rng(1);
  for (int round = 0; round < 150; ++round) {
    // One round in ten allows notes of up to about 3000 bytes, which can span several pieces even
    // at the 1000-byte size; the others stay small to keep the test quick.
    const Vault v = random_vault(rng, 8, round % 10 == 0 ? 3000 : 60);
    const std::string plain = plain_text(v);
    // A piece size of 1 cuts as often as the writer can, while 1 << 20 is more than the largest
    // vault made here, so cutting and not cutting are both compared with the same plain text.
    for (std::size_t piece : {1u, 2u, 7u, 64u, 1000u, 1u << 20}) {
      auto streamed = stream_text(v, piece);
      ASSERT_TRUE(streamed.text.has_value()) << streamed.text.error();
      ASSERT_EQ(*streamed.text, plain) << "round " << round << ", pieces of " << piece;
    }
  }
}

TEST(StreamingWriter, ALargeNoteGoesOutInPieces) {
  Rng rng(2);
  Vault v = random_vault(rng, 3, 40);
  std::string content;
  while (content.size() < (1u << 20)) content += random_text(rng, 200);
  // The note comes after the random documents, so the writer already holds or has handed on some
  // text when the long content starts.
  v.add_document(Document{support::Uuid{}, "big", TextNote{content}, {}, {}, {}});
  auto streamed = stream_text(v, 4096);
  ASSERT_TRUE(streamed.text.has_value());
  EXPECT_EQ(*streamed.text, plain_text(v));
  // A piece of text escaped (at most six bytes each), plus what was buffered before it.
  EXPECT_LE(streamed.largest_piece, 7u * (4096 + 4));
}

TEST(StreamingWriter, InvalidUtf8FailsAsThePlainWriterDoes) {
  Rng rng(3);
  // The second entry ends inside a character, which shows only when the string ends; a check that
  // waits for more bytes must still report it.
  for (const std::string bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    for (std::size_t at_length : {1u, 5000u}) {  // within one piece, and cut into pieces
      Vault v = random_vault(rng, 2, 20);
      Document d = random_document(rng, 20);
      // The bad bytes stand at the end of the title, behind valid ones. The other fields are
      // valid, so the error can come from nowhere else, and its text must not depend on which
      // piece held the bytes.
      d.title = std::string(at_length, 'x') + bad;
      v.add_document(d);
      auto plain = models::to_json(v);
      ASSERT_FALSE(plain.has_value());
      auto streamed = stream_text(v, 64);
      ASSERT_FALSE(streamed.text.has_value());
      EXPECT_EQ(streamed.text.error(), plain.error());
    }
  }
}

// A sink that refuses the second piece: the writer hands nothing on after it.
TEST(StreamingWriter, StopsAtTheSinksRefusal) {
  class Refuse final : public support::JsonSink {
   public:
    // The first call makes calls 1 and accepts; the second makes it 2 and refuses, as would any
    // later one.
    bool consume(std::string&) override { return ++calls < 2; }
    int calls = 0;
  } sink;
  Rng rng(4);
  // The vault must fill more than one 64-byte piece, or the second call that refuses would never
  // come.
  const Vault v = random_vault(rng, 20, 500);
  support::JsonWriter w(sink, 64);
  models::write_json(w, v);
  EXPECT_FALSE(w.flush());
  EXPECT_TRUE(w.refused());
  // Exactly two calls show that neither the rest of write_json nor the final flush went back to
  // the sink after the refusal.
  EXPECT_EQ(sink.calls, 2);
}

// ---- The direct reader --------------------------------------------------------------------

// Hands the text out in pieces of random sizes.
class PieceSource final : public support::JsonSource {
 public:
  // Keeps a view of the text and a reference to the generator, so both must outlive the source.
  // The default fail_at lies beyond any text, so such a source never fails.
  PieceSource(std::string_view text, Rng& rng, std::size_t max_piece,
              std::size_t fail_at = std::string_view::npos)
      : text_(text), rng_(rng), max_piece_(max_piece), fail_at_(fail_at) {}

  // Zero bytes mean the end of the text and nullopt means a failed read; a reader must keep the
  // two apart.
  std::optional<std::size_t> read(std::span<char> out) override {
    // The check uses the position before the read, so one piece may run past fail_at and the
    // failure comes with the next call. With fail_at equal to the text's length the whole text is
    // delivered, and the failure stands where the end would have been reported.
    if (at_ >= fail_at_) return std::nullopt;
    // The drawn size starts at 1, so zero comes back only at the end of the text or for an empty
    // buffer. With 10 bytes left and max_piece 3, a call hands out 1 to 3 bytes.
    const std::size_t n = std::min({out.size(), text_.size() - at_, 1 + below(rng_, max_piece_)});
    std::memcpy(out.data(), text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view text_;
  Rng& rng_;
  std::size_t max_piece_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
};

// Nullopt means the direct reader gave up or refused; it does not say which.
std::optional<Vault> from_pieces(std::string_view text, Rng& rng, std::size_t max_piece) {
  PieceSource source(text, rng, max_piece);
  return models::vault_from_pieces(source);
}

// The yardstick for the direct reader: parse to a tree, then convert it. An error of either step
// is passed on unchanged, because expect_agreement compares the wording.
std::expected<Vault, std::string> tree_read(std::string_view text) {
  auto value = support::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return models::vault_from_value(std::move(*value));
}

// The direct reader gives the tree reader's vault or nothing, and vault_from_json gives the
// tree reader's answer, error texts included.
void expect_agreement(std::string_view text, Rng& rng, bool direct_must_read) {
  // The trace names the text in each failure below; it is cut to 300 bytes and printed with
  // unprintable bytes escaped, as damaged texts may hold anything.
  SCOPED_TRACE(testing::PrintToString(std::string(text.substr(0, 300))));
  const auto tree = tree_read(text);
  const auto direct = models::vault_from_json_direct(text);
  const auto pieces = from_pieces(text, rng, 1 + below(rng, 40));
  const auto full = models::vault_from_json(text);
  if (tree) {
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(*full, *tree);
    // An empty result is no error by itself; only direct_must_read turns giving up into a failure.
    if (direct) {
      EXPECT_EQ(*direct, *tree);
    }
    if (pieces) {
      EXPECT_EQ(*pieces, *tree);
    }
    if (direct_must_read) {
      EXPECT_TRUE(direct.has_value() && pieces.has_value());
    }
  } else {
    // A vault from the direct reader here would mean that it accepted a text the tree reader
    // refuses.
    EXPECT_FALSE(direct.has_value());
    EXPECT_FALSE(pieces.has_value());
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), tree.error());
  }
}

TEST(DirectReader, ReadsWhatTheWriterWrote) {
  Rng rng(5);
  for (int round = 0; round < 150; ++round) {
    // Notes of up to about 6000 bytes can be longer than the largest piece of 5000, so a string
    // can be spread over several reads even there.
    const Vault v = random_vault(rng, 8, round % 10 == 0 ? 6000 : 60);
    const std::string text = plain_text(v);
    auto direct = models::vault_from_json_direct(text);
    ASSERT_TRUE(direct.has_value()) << text;
    EXPECT_EQ(*direct, v);
    // Pieces of one byte split each escape and each multi-byte character, so the reader has to
    // carry its state across reads at those points.
    for (std::size_t max_piece : {1u, 3u, 17u, 5000u}) {
      auto pieces = from_pieces(text, rng, max_piece);
      ASSERT_TRUE(pieces.has_value()) << "pieces up to " << max_piece << ": " << text;
      EXPECT_EQ(*pieces, v);
    }
  }
}

// Writes a vault in the other forms the readers accept: white space anywhere, keys in any
// order with unknown ones among them, escapes of every kind, defaults left out, and (when
// asked) records as arrays and "type" after the variant's fields.
class OtherForms {
 public:
  OtherForms(Rng& rng, bool arrays, bool type_anywhere)
      : rng_(rng), arrays_(arrays), type_anywhere_(type_anywhere) {}

  std::string vault(const Vault& v) {
    std::string documents = "[" + ws();
    for (std::size_t i = 0; i < v.documents.size(); ++i) {
      if (i > 0) documents += "," + ws();
      documents += document(v.documents[i]) + ws();
    }
    documents += "]";
    // The settings and the vault around them draw their form separately, so an array may hold an
    // object and the other way round. The flag's default is true: when it is set, the member, or
    // the whole settings object, may be missing; when it is false, both must be written.
    const std::string settings =
        array_form() ? "[" + boolean(v.settings.auto_tagging_enabled) + "]"
                     : record({{"auto_tagging_enabled", boolean(v.settings.auto_tagging_enabled),
                                v.settings.auto_tagging_enabled}});
    // An array has no keys, so the position tells the fields apart: documents first, then
    // settings.
    if (array_form()) return ws() + "[" + documents + "," + settings + "]" + ws();
    return ws() +
           record({{"documents", documents, false},
                   {"settings", settings, v.settings.auto_tagging_enabled}}) +
           ws();
  }

 private:
  struct Member {
    // The key is raw text that record() encodes, while the value is finished JSON and is copied as
    // it stands.
    std::string key;
    std::string value;
    bool may_leave_out;  // it holds the default
  };

  // Asked anew for each record, so one text mixes both forms. Without arrays_ no number is drawn.
  bool array_form() { return arrays_ && chance(rng_, 30); }

  std::string ws() {
    static constexpr char kSpace[] = {' ', '\t', '\n', '\r'};
    std::string s;
    if (chance(rng_, 30)) {
      for (std::size_t n = 1 + below(rng_, 3); n > 0; --n) s.push_back(kSpace[below(rng_, 4)]);
    }
    return s;
  }

  // True for each byte that starts a character, ASCII included; only bytes of the form 10xxxxxx
  // continue one. 0xA9 & 0xC0 is 0x80, so 0xA9 is no start.
  static bool is_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

  std::string hex4(std::uint32_t v) {
    static constexpr char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
    const char* digits = chance(rng_, 50) ? kLower : kUpper;
    std::string s = "\\u";
    // Takes four bits at a time from the top: 0x00E9 gives 0, 0, e, 9. The letter case is drawn
    // per call, so the halves of a surrogate pair may differ in it.
    for (int shift = 12; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 0xF]);
    return s;
  }

  // Each character raw where JSON allows it, or in one of its escaped forms.
  std::string str(std::string_view s) {
    std::string out = "\"";
    // Cuts the text into characters by counting continuation bytes, so the input must be valid
    // UTF-8; the code point worked out below would be wrong otherwise.
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = 1;
      while (i + n < s.size() && !is_lead(static_cast<unsigned char>(s[i + n]))) ++n;
      const std::string_view ch = s.substr(i, n);
      i += n;
      const auto c = static_cast<unsigned char>(ch[0]);
      // JSON forbids these raw inside a string, so they take one of the escaped forms below; the
      // rest are escaped one time in four.
      const bool must = c < 0x20 || c == '"' || c == '\\';
      if (!must && !chance(rng_, 25)) {
        out += ch;
        continue;
      }
      // The two strings run in parallel: a newline is found at index 5 of kShort, and kLetters[5]
      // is n. A character without a short form, or one that loses the draw, goes on to the
      // hexadecimal form.
      static constexpr std::string_view kShort = "\"\\/\b\f\n\r\t", kLetters = "\"\\/bfnrt";
      if (const auto at = kShort.find(static_cast<char>(c));
          n == 1 && at != std::string_view::npos && chance(rng_, 50)) {
        out += '\\';
        out += kLetters[at];
        continue;
      }
      std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
      for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
      if (cp >= 0x10000) {
        out += hex4(0xD800 + ((cp - 0x10000) >> 10)) + hex4(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += hex4(cp);
      }
    }
    return out + "\"";
  }

  std::string boolean(bool b) { return b ? "true" : "false"; }

  std::string unknown_value(int depth) {
    // Each of these is valid JSON although some fit no 64-bit integer or vanish as a double; a
    // reader that skips an unknown member must check its grammar without refusing its size.
    static const std::vector<std::string> kScalars = {"null",
                                                      "true",
                                                      "false",
                                                      "0",
                                                      "-0",
                                                      "1.5e3",
                                                      "1E-400",
                                                      "-12.25",
                                                      "123456789012345678901234567890",
                                                      "18446744073709551616",
                                                      "\"x\"",
                                                      "\"\\ud834\\udd1e\""};
    // At depth 3 a scalar is forced, so the recursion ends and the nesting stays far below the
    // readers' limit.
    if (depth > 2 || chance(rng_, 60)) return kScalars[below(rng_, kScalars.size())];
    std::string s = chance(rng_, 50) ? "[" : "{";
    const bool object = s == "{";
    for (std::size_t n = below(rng_, 3), i = 0; i < n; ++i) {
      if (i > 0) s += ",";
      s += ws();
      if (object) s += str(random_text(rng_, 6)) + ws() + ":" + ws();
      s += unknown_value(depth + 1) + ws();
    }
    return s + (object ? "}" : "]");
  }

  // An object of the members in random order with unknown members among them; members
  // holding their default are sometimes left out. The first member stays first when `pinned`.
  std::string record(std::vector<Member> members, bool pinned = false) {
    // Near misses of real keys, differing in case, a space or a letter, which must not match. None
    // may equal a real field's key, or the extra member would become a duplicate.
    static const std::vector<std::string> kUnknown = {"extra", "ID",         "Type",
                                                      "",      "documents ", "tag"};
    std::erase_if(members, [&](const Member& m) { return m.may_leave_out && chance(rng_, 40); });
    // The pinned member must not be one that may be left out, since the erasing above would then
    // put another in first place. The list can be empty here, when the only setting holds its
    // default.
    const std::size_t fixed = pinned && !members.empty() ? 1 : 0;
    std::shuffle(members.begin() + static_cast<std::ptrdiff_t>(fixed), members.end(), rng_);
    for (std::size_t n = chance(rng_, 30) ? 1 + below(rng_, 2) : 0; n > 0; --n) {
      // The position runs from just behind the pinned member to the very end. With two members,
      // one pinned, it is 1 or 2; the added one also keeps the range above zero for an empty list.
      const std::size_t at = fixed + below(rng_, members.size() - fixed + 1);
      members.insert(members.begin() + static_cast<std::ptrdiff_t>(at),
                     {kUnknown[below(rng_, kUnknown.size())], unknown_value(0), false});
    }
    std::string s = "{" + ws();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) s += "," + ws();
      s += str(members[i].key) + ws() + ":" + ws() + members[i].value + ws();
    }
    return s + "}";
  }

  std::string array(const std::vector<std::string>& items) {
    std::string s = "[" + ws();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) s += "," + ws();
      s += items[i] + ws();
    }
    return s + "]";
  }

  std::string document_type(const models::DocumentType& type) {
    std::vector<Member> fields;
    std::string tag;
    if (const auto* note = std::get_if<TextNote>(&type)) {
      tag = "TextNote";
      fields = {{"content", str(note->content), false}};
    } else {
      // Throws if the type is neither alternative, so a new kind of document needs its own branch
      // here.
      const auto& file = std::get<FileAttachment>(type);
      tag = "FileAttachment";
      fields = {{"original_filename", str(file.original_filename), false},
                {"mime_type", str(file.mime_type), false},
                {"file_size", std::to_string(file.file_size), false},
                {"checksum", file.checksum ? str(*file.checksum) : "null", !file.checksum}};
    }
    if (array_form()) {
      std::vector<std::string> items = {str(tag)};
      for (const Member& f : fields) items.push_back(f.value);
      // Only the last item can be dropped from an array, since a gap would shift the later ones.
      // That is the null checksum; a note's content may not be left out.
      if (fields.back().may_leave_out && chance(rng_, 50)) items.pop_back();
      return array(items);
    }
    // Put in front after the array form is done with, because that form adds the tag itself, and
    // because pinning holds the first member.
    fields.insert(fields.begin(), {"type", str(tag), false});
    return record(std::move(fields), /*pinned=*/!type_anywhere_);
  }

  std::string document(const Document& d) {
    // The order matters for the array form, which writes the values by position and so keeps even
    // empty tags. The upper-case id must read back to the same bytes.
    std::vector<Member> members = {
        {"id", str(chance(rng_, 80) ? d.id.to_string() : upper(d.id.to_string())), false},
        {"title", str(d.title), false},
        {"document_type", document_type(d.document_type), false},
        {"tags", string_list(d.tags), d.tags.empty()},
        {"created_at", str(d.created_at.to_rfc3339_z()), false},
        {"updated_at", str(d.updated_at.to_rfc3339_z()), false}};
    if (array_form()) {
      std::vector<std::string> items;
      for (const Member& m : members) items.push_back(m.value);
      return array(items);
    }
    return record(std::move(members));
  }

  std::string string_list(const std::vector<std::string>& list) {
    std::vector<std::string> items;
    for (const std::string& s : list) items.push_back(str(s));
    return array(items);
  }

  static std::string upper(std::string s) {
    // std::toupper is undefined for negative values other than EOF, hence the cast through
    // unsigned char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  Rng& rng_;
  bool arrays_;
  bool type_anywhere_;
};

TEST(DirectReader, AgreesWithTheTreeReaderOnEveryAcceptedForm) {
  Rng rng(6);
  for (int round = 0; round < 200; ++round) {
    const Vault v = random_vault(rng, 5, 80);
    // The rounds take turns: objects with the type first, then arrays allowed, then the type in
    // any place. Only the first kind obliges the direct reader to succeed.
    const bool arrays = round % 3 == 1, type_anywhere = round % 3 == 2;
    const std::string text = OtherForms(rng, arrays, type_anywhere).vault(v);
    auto tree = tree_read(text);
    ASSERT_TRUE(tree.has_value()) << tree.error() << "\n" << text;
    // Checks the generated text before the readers are compared, so a mistake in OtherForms shows
    // up here and not as a disagreement between them.
    ASSERT_EQ(*tree, v) << text;
    expect_agreement(text, rng, /*direct_must_read=*/!arrays && !type_anywhere);
  }
}

// Damaged texts: whatever the tree reader refuses, the direct reader refuses too.
TEST(DirectReader, NeverAcceptsWhatTheTreeReaderRefuses) {
  // Fragments that open, close or break a structure, a number, an escape or a character. The zero
  // byte needs the counted constructor, as a literal would end before it.
  static const std::vector<std::string> kBytes = {"\"",
                                                  "\\",
                                                  "{",
                                                  "}",
                                                  "[",
                                                  "]",
                                                  ",",
                                                  ":",
                                                  " ",
                                                  "0",
                                                  "-",
                                                  "e",
                                                  ".",
                                                  "n",
                                                  "t",
                                                  "u",
                                                  "\x80",
                                                  "\xff",
                                                  "\xc3",
                                                  "\xed\xa0\x80",
                                                  std::string(1, '\0'),
                                                  "\x1f",
                                                  "\\u",
                                                  "\\ud800"};
  Rng rng(7);
  for (int round = 0; round < 60; ++round) {
    const Vault v = random_vault(rng, 4, 40);
    const std::string base = OtherForms(rng, false, false).vault(v);
    for (int m = 0; m < 40; ++m) {
      std::string text = base;
      // Several edits pile up on one copy. A cut at position 0 leaves the text empty, and then the
      // loop must stop, because below() cannot take a size of zero.
      for (std::size_t edits = 1 + below(rng, 3); edits > 0 && !text.empty(); --edits) {
        const std::size_t at = below(rng, text.size());
        switch (below(rng, 4)) {
          case 0:
            text.replace(at, 1, kBytes[below(rng, kBytes.size())]);
            break;
          case 1:
            text.erase(at, 1);
            break;
          case 2:
            text.insert(at, kBytes[below(rng, kBytes.size())]);
            break;
          default:
            // Cuts the text off at the position, as a write that stopped early would.
            text.resize(at);
        }
      }
      // An edit may leave the text valid, for instance by changing a letter in a title, so no
      // outcome is assumed; the tree reader's answer decides.
      expect_agreement(text, rng, false);
    }
  }
}

// Both arguments are spliced in as raw text and must bring their own leading comma: member lands
// beside "documents", type_members behind "file_size". The one document is an attachment, and the
// settings and tags are left to their defaults.
std::string one_note_with(std::string_view member, std::string_view type_members = "") {
  return R"({"documents":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
         R"("document_type":{"type":"FileAttachment","original_filename":"a","mime_type":"b",)"
         R"("file_size":5)" +
         std::string(type_members) +
         R"(},"created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z"}])" +
         std::string(member) + "}";
}

TEST(DirectReader, EdgesOfTheGrammarAsTheTreeReaderDrawsThem) {
  // The vault's own object is one level, so 127 arrays make 128 levels, which is accepted, and 128
  // arrays make 129, which is refused.
  const std::string deep127 = std::string(127, '[') + std::string(127, ']');
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  struct Case {
    std::string text;
    bool accepted;  // by the tree reader
  };
  // The expected answers are written out, so a change that moved both readers alike would still
  // show. They fix, among others, that known keys may not repeat, that null does not stand for a
  // default list or settings, and that a number may vanish towards zero but not overflow.
  const std::vector<Case> cases = {
      {one_note_with(""), true},
      {" \t\r\n" + one_note_with("") + "\n ", true},
      {"\xef\xbb\xbf" + one_note_with(""), false},  // a byte-order mark
      {one_note_with("") + " x", false},
      {one_note_with("") + "{}", false},
      {"", false},
      {one_note_with(",\"x\":" + deep127), true},
      {one_note_with(",\"x\":" + deep128), false},
      {one_note_with(",\"x\":1e400"), false},
      {one_note_with(",\"x\":-1e400"), false},
      {one_note_with(",\"x\":1e-400"), true},
      {one_note_with(",\"x\":123456789012345678901234567890"), true},
      {one_note_with(",\"x\":-9223372036854775809"), true},
      {one_note_with(",\"x\":1E+2"), true},
      {one_note_with(",\"x\":01"), false},
      {one_note_with(",\"x\":1."), false},
      {one_note_with(",\"x\":.5"), false},
      {one_note_with(",\"x\":-"), false},
      {one_note_with(",\"x\":1e"), false},
      {one_note_with(",\"x\":+1"), false},
      {one_note_with(",\"x\":1.5.3"), false},
      {one_note_with(",\"x\":tru"), false},
      {one_note_with(",\"x\":nul"), false},
      {one_note_with(",\"x\":\"\\ud834\\udd1e\""), true},
      {one_note_with(",\"x\":\"\\udd1e\""), false},
      {one_note_with(",\"x\":\"\\ud834\""), false},
      {one_note_with(",\"x\":\"\\ud834\\u0041\""), false},
      {one_note_with(",\"x\":\"\x1f\""), false},
      {one_note_with(",\"x\":\"\x7f\""), true},
      {one_note_with(",\"x\":\"\xc3\x28\""), false},
      {one_note_with(",\"x\":\"\xc0\xaf\""), false},
      {one_note_with(",\"x\":\"\xed\xa0\x80\""), false},
      {one_note_with(",\"x\":\"\\x\""), false},
      {one_note_with(",\"x\":\"\\U0041\""), false},
      {one_note_with(",\"x\":\"\\u00e\""), false},
      {one_note_with(",\"x\":[1,]"), false},
      {one_note_with(",\"x\":{\"a\":1,}"), false},
      {one_note_with(",\"x\":{\"a\" 1}"), false},
      {one_note_with(",\"x\":{1:1}"), false},
      {one_note_with(",\"x\":1,\"x\":2"), true},  // unknown keys may repeat
      {one_note_with(",\"documents\":[]"), false},
      {one_note_with(",\"settings\":null"), false},
      {one_note_with(",\"settings\":{\"auto_tagging_enabled\":null}"), false},
      {one_note_with(",\"settings\":{\"auto_tagging_enabled\":false,\"x\":[]}"), true},
      {one_note_with("", ",\"checksum\":null"), true},
      {one_note_with("", ",\"checksum\":\"c\""), true},
      {one_note_with("", ",\"checksum\":5"), false},
      {one_note_with("", ",\"type\":\"FileAttachment\""), false},
      {one_note_with("", ",\"file_size\":6"), false},
      {one_note_with("", ",\"content\":5"), true},  // not a field of an attachment
      {R"({"documents":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
       R"("document_type":{"type":"TextNote","content":"c"},"tags":null,)"
       R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z"}]})",
       false},
      {R"({"documents":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950","title":"T",)"
       R"("document_type":{"type":"TextNote","content":"c"},)"
       R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z"}]})",
       false},
      {R"({"documents":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
       R"("document_type":{"type":"TextNote","content":"c"},)"
       R"("created_at":"2024-02-30T08:00:00Z","updated_at":"2024-03-01T08:00:00Z"}]})",
       false},
      {R"({"documents":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"T",)"
       R"("document_type":{"type":"TextNote","content":"c"},)"
       R"("created_at":"2024-03-01T10:00:00+02:00","updated_at":"2024-03-01T08:00:00Z"}]})",
       true},
  };
  // No answer is fixed for these; the readers must merely agree. They lie around the ends of the
  // unsigned 64-bit range and include other spellings of whole numbers, and white space behind
  // one.
  std::vector<std::string> sizes = {
      "-0", "0", "18446744073709551615", "18446744073709551616", "-1", "1e2", "0.0", "5 "};
  Rng rng(8);
  for (const Case& c : cases) {
    EXPECT_EQ(tree_read(c.text).has_value(), c.accepted) << c.text;
    expect_agreement(c.text, rng, false);
  }
  for (const std::string& size : sizes) {
    std::string text = one_note_with("");
    // The quoted key and its colon take 12 characters, so the offset lands on the 5, which alone
    // is replaced.
    text.replace(text.find("\"file_size\":5") + 12, 1, size);
    expect_agreement(text, rng, false);
  }
}

TEST(DirectReader, ASourceThatFailsGivesNothing) {
  Rng rng(9);
  const std::string text = plain_text(random_vault(rng, 6, 400));
  // The last position lets the complete text through and fails only where its end would be
  // confirmed; even then no vault may come back. The typed zero gives the list one element type.
  for (std::size_t fail_at : {std::size_t{0}, text.size() / 2, text.size()}) {
    PieceSource source(text, rng, 50, fail_at);
    EXPECT_FALSE(models::vault_from_pieces(source).has_value()) << fail_at;
  }
}

}  // namespace
