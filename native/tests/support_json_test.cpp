// The strict JSON reader, the exact writer and the record reader on top of them.
#include <gtest/gtest.h>

#include <random>

#include "support/json.hpp"
#include "support/json_record.hpp"

namespace {

using support::JsonValue;
using support::JsonWriter;
using support::parse_json;

// Drives the JSON code from text to value and back. parse_json builds a tree of JsonValue nodes or
// returns an error text with line and column; JsonWriter takes calls in document order and places
// commas and layout itself; read_record maps an object or array onto named fields. Two string
// writers, append_json_string and write_json_string, must agree byte for byte, so the later tests
// feed both the same text and parse the result again. Those texts place escapes, multi-byte
// characters and bad bytes around the step and block edges of the scans.
TEST(JsonReader, ReadsEveryKindAndKeepsDuplicateMembersInOrder) {
  auto v = parse_json(R"( {"a":1,"b":[true,false,null],"a":"x","c":-0,"d":1.5e1,
                           "e":18446744073709551615,"f":-9223372036854775808,"g":{}} )");
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_TRUE(v->is_object());
  ASSERT_EQ(v->members.size(), 8u);
  EXPECT_EQ(v->members[0].first, "a");
  EXPECT_EQ(v->members[2].first, "a");
  // find returns the last member of a repeated name, while members keeps both in reading order.
  EXPECT_EQ(v->find("a")->string, "x");  // the last one
  EXPECT_EQ(v->find("b")->items.size(), 3u);
  // A minus sign alone does not make a number a Float; only a fraction, an exponent or a value too
  // large for the integer kinds does.
  EXPECT_EQ(v->find("c")->kind, JsonValue::Kind::Int);
  EXPECT_EQ(v->find("d")->kind, JsonValue::Kind::Float);
  EXPECT_EQ(v->find("d")->float_value, 15.0);
  EXPECT_EQ(v->find("e")->kind, JsonValue::Kind::UInt);
  EXPECT_EQ(v->find("e")->uint_value, 18446744073709551615ull);
  EXPECT_EQ(v->find("f")->int_value, INT64_MIN);
  // An unknown name gives a null pointer, so a caller must test the result of find before using
  // it.
  EXPECT_EQ(v->find("zz"), nullptr);
}

TEST(JsonReader, NumberKinds) {
  // The kind depends on the spelling first and then on the range: up to 2^63 - 1 a whole number is
  // Int, from 2^63 to 2^64 - 1 it is UInt, and beyond that, or below -2^63, Float. "1.0" stays
  // Float although its value is whole. 1e-400, too small for a double, is still accepted.
  struct Case {
    const char* text;
    JsonValue::Kind kind;
  } cases[] = {
      {"0", JsonValue::Kind::Int},
      {"9223372036854775807", JsonValue::Kind::Int},
      {"9223372036854775808", JsonValue::Kind::UInt},
      {"-9223372036854775809", JsonValue::Kind::Float},
      {"18446744073709551616", JsonValue::Kind::Float},
      {"1.0", JsonValue::Kind::Float},
      {"1e2", JsonValue::Kind::Float},
      {"1e-400", JsonValue::Kind::Float},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind, c.kind) << c.text;
  }
}

TEST(JsonReader, DecodesEscapesAndUnicode) {
  // In the raw literal the backslashes reach the parser unchanged, while the final é arrives as
  // plain UTF-8. The pair d83d and de00 combines to 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, one
  // four-byte character.
  auto v = parse_json(R"("a\"\\\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00é")");
  ASSERT_TRUE(v.has_value()) << v.error();
  // The explicit length of 10 keeps the nul, which would otherwise end the literal.
  EXPECT_EQ(v->string, std::string("a\"\\/\b\f\n\r\t\0", 10) + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(JsonReader, RejectsMalformedInputWithAPosition) {
  // Lines and columns count from 1, with column 0 for empty input, and a line feed starts the next
  // line at column 1. Input that merely stops is told apart from input that is wrong: "tru"
  // reports EOF, "nul1" a bad identifier. Of the 200 opening brackets, the 129th is the one
  // reported.
  struct Case {
    // A std::string so that rows can be built at run time and one can carry a nul byte, given by
    // its length of 5.
    std::string text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1\n\"b\":2}", "expected `,` or `}` at line 2 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e999", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 129"},
      {std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.message) << c.text;
  }
}

TEST(JsonReader, ValuesKnowWhereTheyEnded) {
  auto v = parse_json("{\n  \"a\": true,\n  \"b\": \"xy\"\n}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->find("b")->position(), " at line 3 column 11");
  EXPECT_EQ(support::invalid_type(*v->find("a"), "a string"),
            "invalid type: boolean `true`, expected a string at line 2 column 11");
  // Without positions the text is empty, so messages built from it simply lack the location.
  auto bare = parse_json("[1]", /*with_positions=*/false);
  EXPECT_EQ(bare->items[0].position(), "");
}

TEST(JsonReader, Describe) {
  // Whole floats keep their ".0", which sets them apart from integers in an error message, and
  // strings are shown quoted and escaped.
  struct Case {
    const char* text;
    const char* description;
  } cases[] = {
      {"null", "null"},         {"true", "boolean `true`"},
      {"-5", "integer `-5`"},   {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.0", "floating point `2.0`"}, {"0.1", "floating point `0.1`"},
      {"\"a\\\"b\"", "string \"a\\\"b\""}, {"[]", "sequence"}, {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text)->describe(), c.description) << c.text;
}

// Two fields of one type are where a table read by position could swap values unnoticed: each
// field's value must reach its own reader whatever the order of the table, which decides only
// the array positions and which missing field is named first.
TEST(JsonRecord, EachFieldKeepsItsOwnReaderWhateverTheTableOrder) {
  struct Pair {
    std::string first;
    std::string second;
  };
  auto read = [](std::string_view text, bool reversed) {
    auto value = parse_json(text);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns
    // one.
    EXPECT_TRUE(value.has_value());
    Pair pair;
    // The reader holds pair by reference, so the Field objects must not outlive this call; pair is
    // copied into the result only after read_record has run.
    const support::Field first{"first", true,
                               [&](JsonValue& v) { return support::read_string(v, pair.first); }};
    const support::Field second{"second", true,
                                [&](JsonValue& v) { return support::read_string(v, pair.second); }};
    auto status = reversed ? support::read_record(*value, "struct Pair", support::ArrayForm::Strict,
                                                  0, second, first)
                           : support::read_record(*value, "struct Pair", support::ArrayForm::Strict,
                                                  0, first, second);
    return std::pair{pair, status ? std::string() : status.error()};
  };
  // In an object the names decide, so both table orders must give the same pair.
  for (bool reversed : {false, true}) {
    auto [pair, error] = read(R"({"second":"b","first":"a"})", reversed);
    EXPECT_EQ(error, "");
    EXPECT_EQ(pair.first, "a");
    EXPECT_EQ(pair.second, "b");
  }
  // In an array the table order decides: with second listed first, "a" goes to second and "b" to
  // first. In .first.first the outer one picks the Pair and the inner one its field.
  EXPECT_EQ(read(R"(["a","b"])", false).first.first, "a");
  EXPECT_EQ(read(R"(["a","b"])", true).first.first, "b");
  EXPECT_TRUE(read("{}", false).second.starts_with("missing field `first`"));
  EXPECT_TRUE(read("{}", true).second.starts_with("missing field `second`"));
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  JsonWriter w;
  w.begin_object();
  w.key("s");
  // Quotes, backslashes and control bytes are escaped, with the short form where JSON has one. The
  // slash, 0x7f and characters beyond ASCII go out as they are.
  w.string("\"\\/\b\t\n\f\r\x01\x1f\x7f é€😀");
  w.key("n");
  w.begin_array();
  w.integer(-3);
  w.unsigned_integer(18446744073709551615ull);
  // Written as 1.0, so that a reader gets a Float back and not an Int.
  w.number(1.0);
  w.number(0.5);
  w.number(1e20);
  w.boolean(false);
  w.null();
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("r");
  // raw inserts ready-made JSON unchanged; the writer still adds the comma and the key around it.
  w.raw("[1,2]");
  w.end_object();
  ASSERT_FALSE(w.failed());
  EXPECT_EQ(w.text(),
            "{\"s\":\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é€😀\","
            "\"n\":[-3,18446744073709551615,1.0,0.5,1e20,false,null,[],{}],\"r\":[1,2]}");
}

TEST(JsonWriter, PrettyLayoutPutsEachElementOnItsOwnLine) {
  JsonWriter w(0, support::JsonLayout::Pretty);
  w.begin_object();
  w.key("version");
  w.unsigned_integer(1);
  w.key("list");
  w.begin_array();
  w.string("a");
  w.begin_object();
  w.key("k");
  w.null();
  w.end_object();
  w.end_array();
  // Empty containers stay on one line even in the pretty layout, where each level otherwise
  // indents by two blanks.
  w.key("empty_list");
  w.begin_array();
  w.end_array();
  w.key("empty_map");
  w.begin_object();
  w.end_object();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {}\n"
            "}");
}

TEST(JsonWriter, ContinuesAfterTheTextItIsGiven) {
  // The given text is taken as it stands. Its trailing comma is the caller's, the writer adds none
  // before the first value, and the array it opened is still open at the end.
  JsonWriter w(std::string("[1,"));
  w.begin_object();
  w.key("a");
  w.boolean(true);
  w.end_object();
  EXPECT_EQ(w.take(), "[1,{\"a\":true}");
}

// The writer into a buffer sized beforehand and the appending writer give the same bytes, and
// refuse the same texts; neither ever needs more than the room it promises.
TEST(JsonWriter, BufferedStringsMatchAppendedStrings) {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  // 40 bytes are two steps of sixteen and one of eight, so what follows this run is met only after
  // the fast scan has been at work.
  const std::string long_plain(40, 'x');
  const std::string texts[] = {
      "",
      "plain",
      every_control,
      "\"\\/\x7f",
      long_plain + "\"" + long_plain,
      long_plain + "\n",
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 " + long_plain + " \xC3\xA9",
      std::string("nul \0 inside", 13),
      "\xFF",                           // not a lead byte
      long_plain + "\xC3",              // the text ends inside a character
      "\xC3\xA9 then \xED\xA0\x80",     // a surrogate after a good character
      "\xC0\xAF",                       // an overlong form
      long_plain + "\xF4\x90\x80\x80",  // above U+10FFFF
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::string appended;
    const bool appended_ok = support::append_json_string(appended, text);
    std::string buffer(support::json_string_room(text.size()), '\0');
    // Returns the position after the last byte written, or null for text that is not UTF-8. Only
    // the bytes before that position count; the rest of the buffer is spare room.
    char* end = support::write_json_string(buffer.data(), text);
    ASSERT_EQ(end != nullptr, appended_ok);
    if (end == nullptr) continue;
    EXPECT_EQ(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())),
              appended);
  }
}

// The scans step over plain bytes sixteen and eight at a time: a byte that needs attention is
// found wherever it stands in such a step, by both writers.
TEST(JsonWriter, FindsSpecialBytesAtEveryOffset) {
  for (const std::string special : {"\"", "\\", "\x01", "\x1f", "\n", "\xC3\xA9", "\xFF"}) {
    // The text has 34 bytes, so the offsets 0 to 33 cover two full steps of sixteen and the two
    // bytes left over.
    for (std::size_t at = 0; at <= 33; ++at) {
      std::string text(34, 'a');
      text.replace(at, 1, special);
      SCOPED_TRACE(::testing::PrintToString(text));
      std::string appended;
      const bool ok = support::append_json_string(appended, text);
      std::string buffer(support::json_string_room(text.size()), '\0');
      char* end = support::write_json_string(buffer.data(), text);
      ASSERT_EQ(ok, special != "\xFF");
      ASSERT_EQ(end != nullptr, ok);
      if (!ok) continue;
      EXPECT_EQ(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())),
                appended);
      auto back = parse_json(appended);
      ASSERT_TRUE(back.has_value()) << appended;
      EXPECT_EQ(back->string, text);
    }
  }
}

// The appending writer works through a long text a block of 4,096 bytes at a time: a character
// or an escape at the block's edge, a bad byte there, and a text of many blocks with a line
// end every few words come out as the buffered writer writes them, or are refused alike.
TEST(JsonWriter, LongTextsAcrossTheAppendingWritersBlocks) {
  constexpr std::size_t kEdge = 4096;
  std::string lines;
  // Stops just past 12,388 bytes, so the text reaches into a fourth block. Each seventh word ends
  // with a line feed and a tab, two escapes in a row.
  for (int i = 0; lines.size() < 3 * kEdge + 100; ++i) lines += "word " + std::to_string(i) + (i % 7 ? " " : "\n\t");
  std::vector<std::pair<std::string, bool>> texts = {{lines, true}};
  for (const std::string special : {"\"", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xC3"}) {
    // Offsets 4092 to 4097 lie on both sides of the edge. A four-byte character at 4092 just fits
    // into the first block, at 4093 to 4095 it is cut by the edge, and at 4096 it opens the next
    // block.
    for (std::size_t at = kEdge - 4; at <= kEdge + 1; ++at) {
      std::string text(kEdge + 8, 'a');
      text.replace(at, 1, special);
      // C3 is a valid lead byte, but the "a" behind it is no continuation, so it is refused like
      // FF.
      texts.emplace_back(text, special != "\xFF" && special != "\xC3");
    }
  }
  for (const auto& [text, valid] : texts) {
    SCOPED_TRACE(text.size());
    // The text already present shows that the function appends, and that a refusal restores what
    // was there before.
    std::string appended = "[";
    const bool ok = support::append_json_string(appended, text);
    ASSERT_EQ(ok, valid);
    if (!ok) {
      EXPECT_EQ(appended, "[");  // nothing of a refused text stays
      continue;
    }
    std::string buffer(support::json_string_room(text.size()), '\0');
    char* end = support::write_json_string(buffer.data(), text);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(std::string_view(appended).substr(1),
              std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
    auto back = parse_json(appended.substr(1));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->string, text);
  }
}

// Several escapes in one sixteen-byte step, beside characters of several bytes and plain runs
// of every length, near the end of a block and of the text: random texts from a small alphabet
// of such pieces come out as the buffered writer writes them and read back unchanged.
TEST(JsonWriter, ManyEscapesInOneStep) {
  const std::string pieces[] = {"\n", "\"", "\\", "\t", "\x01", "\x1f", "a", "b", " ",
                                "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7f"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // The first 300 rounds aim for 0 to 79 bytes, the other 100 for 4056 to 4135, around the block
    // edge. The last piece may carry the text up to three bytes further.
    const std::size_t length = round < 300 ? rng() % 80 : 4096 - 40 + rng() % 80;
    while (text.size() < length) text += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(::testing::PrintToString(text));
    std::string appended;
    ASSERT_TRUE(support::append_json_string(appended, text));
    std::string buffer(support::json_string_room(text.size()), '\0');
    char* end = support::write_json_string(buffer.data(), text);
    ASSERT_NE(end, nullptr);
    ASSERT_EQ(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())),
              appended);
    auto back = parse_json(appended);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->string, text);
  }
}

TEST(JsonWriter, RefusesInvalidUtf8) {
  JsonWriter w;
  w.begin_array();
  w.string("ok");
  w.string("\xc3\x28");
  // The writer still takes calls after a refused string, and the failure stays on record, so a
  // caller may check once at the end.
  w.end_array();
  EXPECT_TRUE(w.failed());
  EXPECT_FALSE(w.error().empty());
}

TEST(JsonRoundTrip, WriterOutputReadsBack) {
  std::string tricky;
  // Covers all of ASCII, the nul and the control bytes included, so each kind of escape has to be
  // undone by the reader.
  for (int c = 0; c < 0x80; ++c) tricky.push_back(static_cast<char>(c));
  tricky += "\xF4\x8F\xBF\xBF";  // U+10FFFF
  JsonWriter w;
  w.string(tricky);
  auto v = parse_json(w.text());
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->string, tricky);
}

}  // namespace
