// Base64, UTF-8, RFC 3339 time and UUID codecs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/base64.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"
#include "support/uuid.hpp"

namespace support {
namespace {

// Checks the Base64, UTF-8, time and UUID functions against exact output and exact error texts.
// Most tests walk a table of literal cases and stream the input into the failure message, so a
// failing row names itself. The parsers return a result that holds either a value or an error; the
// loops assert which one is present before reading it, since ASSERT leaves the test at once. Round
// trips and exhaustive loops then cover inputs too many to list, while the tables fix the text
// itself, which a round trip alone could not.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// ---------------------------------------------------------------------------------------------
// Base64

TEST(Base64, EncodesAndDecodesEveryTailLength) {
  // Each row serves both directions. "f" is 0x66, bits 01100110: the first six give 25, "Z", the
  // last two padded with four zeros give 32, "g", and two "=" fill the group. The last two rows
  // bring in "/" and "+", the symbols for 63 and 62.
  const struct {
    std::string_view plain, encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.encoded) << c.plain;
    const auto decoded = base64_decode(c.encoded);
    // Must be an ASSERT, because the next line dereferences the result. The streamed error() is
    // evaluated only when the assertion fails, so it is not read from a result that holds a value.
    ASSERT_TRUE(decoded.has_value()) << c.encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(c.plain)) << c.encoded;
  }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::vector<std::uint8_t> all(256);
  // The counter is an int because an eight-bit one would wrap from 255 to 0 and never reach the
  // bound.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // The bound is inclusive: n = 0 gives an empty vector and n = 256 the whole run, so all three
  // remainders modulo 3, and with them all padding lengths, come up many times.
  for (std::size_t n = 0; n <= all.size(); n += 1) {
    const std::vector<std::uint8_t> part(all.begin(), all.begin() + n);
    const std::string text = base64_encode(part);
    // Padding fills the last group, so the size is four times n / 3 rounded up: 1 byte gives 4
    // symbols, 4 bytes give 8, and 256 bytes give 344.
    ASSERT_EQ(text.size() % 4, 0u);
    const auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << n << ": " << back.error();
    ASSERT_EQ(*back, part) << n;
  }
}

TEST(Base64, DecodesHeaderSaltAndVerifier) {
  // 24 symbols make six groups of three bytes, and the two "=" take two off: 18 - 2 = 16 bytes,
  // here 0 to 15 in order.
  const auto salt = base64_decode("AAECAwQFBgcICQoLDA0ODw==");
  ASSERT_TRUE(salt.has_value());
  std::vector<std::uint8_t> expected(16);
  for (int i = 0; i < 16; ++i) expected[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(*salt, expected);
  // 44 symbols with one "=" decode to 33 - 1 = 32 bytes. The ends can be worked out by hand: "OE"
  // is 14 and 4, which start with 0x38, and the closing "R28=" gives 0x47 and 0x6f.
  const auto verifier = base64_decode("OEdvYPvVdblHb2D71XW5OG9g+9V1uThHYPvVdbk4R28=");
  ASSERT_TRUE(verifier.has_value());
  EXPECT_EQ(verifier->size(), 32u);
  EXPECT_EQ((*verifier)[0], 0x38);
  EXPECT_EQ((*verifier)[31], 0x6f);
}

// Only canonical text is accepted, and each kind of damage yields its own message.
TEST(Base64, RejectsNonCanonicalTextWithTheFirstProblem) {
  // Rows with several problems settle which one is reported: "Zg====" names the "=" at offset 2,
  // not its length. For stray bits, "Zh==" ends in 33, binary 100001, of which only the top two
  // bits belong to the byte; the low four must be zero, as in "Zg==" with 32. Before a single "=",
  // the low two bits must be zero. Offsets count from 0.
  const struct {
    std::string_view text, error;
  } cases[] = {
      // Missing or incomplete padding.
      {"AAECAwQFBgcICQoLDA0ODw", "Invalid padding"},
      {"AAECAwQFBgcICQoLDA0ODw=", "Invalid padding"},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // One symbol over a whole number of groups.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vYmFyZ", "Invalid input length: 9"},
      // Bytes outside the alphabet, by decimal value and position.
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9vYg==\n", "Invalid symbol 10, offset 8."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm9v_w==", "Invalid symbol 95, offset 4."},
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
      // "=" where it cannot stand: early, inside the text, or followed by a symbol.
      {"=Zg=", "Invalid symbol 61, offset 0."},
      {"Z=g=", "Invalid symbol 61, offset 1."},
      {"Zg=g", "Invalid symbol 61, offset 2."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"Zg====", "Invalid symbol 61, offset 2."},
      {"Zm9vYg==Zm8=", "Invalid symbol 61, offset 6."},
      {"Zm9vYmFy====", "Invalid symbol 61, offset 8."},
      // Stray bits in the last symbol.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
      {"AAECAwQFBgcICQoLDA0ODx==", "Invalid last symbol 120, offset 21."},
  };
  for (const auto& c : cases) {
    const auto result = base64_decode(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// UTF-8

TEST(Utf8, ValidatesByTheWellFormedByteTable) {
  // With 21 plain bytes in front, the character that follows starts off any 4-, 8- or 16-byte step
  // counted from the start of the text, and plain bytes follow it again.
  const std::string ascii_run(21, 'a');
  const struct {
    // An owning string, not a view: some rows are concatenated at run time, and the last row needs
    // its explicit length of 10 to keep the bytes after the embedded nul.
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"h\xc3\xa9llo", true},
      {"\xc2\x80", true},
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},  // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},  // U+E000, just above them
      {"\xef\xbf\xbf", true},
      {"\xf0\x90\x80\x80", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {ascii_run + "\xe2\x82\xac" + ascii_run, true},
      {"\x80", false},  // lone continuation byte
      {"\xbf", false},
      {"\xc0\x80", false},  // overlong forms
      {"\xc1\xbf", false},
      {"\xe0\x80\x80", false},
      {"\xe0\x9f\xbf", false},
      {"\xf0\x80\x80\x80", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xed\xa0\x80", false},  // surrogates
      {"\xed\xbf\xbf", false},
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xfe", false},
      {"\xff", false},
      {"\xc2", false},  // truncated at the end
      {"\xe2\x82", false},
      {"\xf0\x9f\x98", false},
      {"\xe2\x28\xa1", false},  // cut short by an ASCII byte
      {ascii_run + "\xe2\x82", false},
      {ascii_run + "\x80" + ascii_run, false},
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

// Packs cp into exactly the number of bytes asked for and checks nothing, so it can also build
// forms that a validator must refuse: 0x41 in two bytes becomes C1 81, an overlong form. The
// caller must pass a length with enough payload bits for cp, or high bits spill into the marker of
// the lead byte.
std::string encode_utf8(std::uint32_t cp, int length) {
  std::string s;
  if (length == 1) {
    s.push_back(static_cast<char>(cp));
  } else if (length == 2) {
    // Two bytes carry 5 + 6 bits. U+00E9: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29
    // give A9.
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (length == 3) {
    // Three bytes carry 4 + 6 + 6 bits. U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
    // Surrogates pass through here too, so 0xD800 becomes ED A0 80.
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Four bytes carry 3 + 18 bits. 0x110000, the first value past the Unicode range, becomes F4
    // 90 80 80.
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return s;
}

// Every scalar value in its shortest form passes; every overlong form, surrogate and value
// above U+10FFFF that the lead bytes can express fails.
TEST(Utf8, AcceptsExactlyTheShortestFormOfEveryScalarValue) {
  // 0x200000 is 2 to the power 21, one past the largest value that fits the four-byte pattern, so
  // the loop also covers lead bytes F5 to F7.
  for (std::uint32_t cp = 0; cp < 0x200000; ++cp) {
    // The limits follow from the payload bits: 7 bits for one byte, 11 for two, 16 for three.
    const int shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    const bool scalar = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    // Surrogates and values above U+10FFFF are encoded in their shortest form as well and must
    // still fail. ASSERT stops at the first wrong value, which keeps one defect from printing up
    // to two million messages.
    ASSERT_EQ(is_valid_utf8(encode_utf8(cp, shortest)), scalar) << std::hex << cp;
    // 0x41 is tried as C1 81, E0 81 81 and F0 80 81 81. Values that already need four bytes skip
    // this loop.
    for (int longer = shortest + 1; longer <= 4; ++longer) {
      ASSERT_FALSE(is_valid_utf8(encode_utf8(cp, longer))) << std::hex << cp << " in " << longer;
    }
  }
}

TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
  // U+FFFD, the replacement character, in its UTF-8 form.
  const std::string r = "\xef\xbf\xbd";
  const std::string ascii_run(19, 'x');
  // A run that could still have become a character is replaced once, and scanning resumes at the
  // byte that broke it. In the standard's example F1 80 80, E1 80 and C2 are three such runs
  // before "b", hence three replacements. One literal is split before "b" because a hex escape
  // takes in all hex digits that follow it, and "b" is one.
  const struct {
    std::string input, output;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"h\xc3\xa9llo \xf0\x9f\x98\x80", "h\xc3\xa9llo \xf0\x9f\x98\x80"},
      {"\xf0\x90\x80", r},                  // a truncated sequence is one subpart
      {"\xc0\xaf", r + r},                  // C0 starts nothing
      {"\xed\xa0\x80", r + r + r},          // a surrogate: ED cannot take A0
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xe0\x80\xaf", r + r + r},          // overlong
      {"\xe2\x82\x41", r + "A"},
      {"\xe2\x82\xe2\x82\xac", r + "\xe2\x82\xac"},
      {"\xff\xfe", r + r},
      {"a\x80"
       "b",
       "a" + r + "b"},
      {"\xf0\x9f\x98x", r + "x"},
      // The example of the Unicode standard (table 3-8).
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {ascii_run + "\xc3" + ascii_run, ascii_run + r + ascii_run},
      {ascii_run + "\xe2\x82", ascii_run + r},
  };
  for (const auto& c : cases) {
    const std::string out = utf8_lossy(c.input);
    EXPECT_EQ(out, c.output) << c.input;
    // Whatever the input, the result must itself be valid, so that it can be passed on to code
    // that requires UTF-8.
    EXPECT_TRUE(is_valid_utf8(out)) << c.input;
  }
}

// ---------------------------------------------------------------------------------------------
// Time

TEST(Time, WritesTheFewestExactFractionDigits) {
  // The fraction is written with 0, 3, 6 or 9 digits, the shortest of these that loses nothing:
  // 10'000'000 ns is .010, 120'000 ns needs six digits as .000120, and 1 ns needs all nine. The
  // two text columns differ only in how they write the zero offset.
  const struct {
    UtcTime time;
    std::string_view z, offset;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00+00:00"},
      {{0, 500'000'000}, "1970-01-01T00:00:00.500Z", "1970-01-01T00:00:00.500+00:00"},
      {{0, 10'000'000}, "1970-01-01T00:00:00.010Z", "1970-01-01T00:00:00.010+00:00"},
      {{0, 1'000}, "1970-01-01T00:00:00.000001Z", "1970-01-01T00:00:00.000001+00:00"},
      {{0, 120'000}, "1970-01-01T00:00:00.000120Z", "1970-01-01T00:00:00.000120+00:00"},
      {{0, 1}, "1970-01-01T00:00:00.000000001Z", "1970-01-01T00:00:00.000000001+00:00"},
      {{0, 123'456'789}, "1970-01-01T00:00:00.123456789Z", "1970-01-01T00:00:00.123456789+00:00"},
      {{0, 999'999'999}, "1970-01-01T00:00:00.999999999Z", "1970-01-01T00:00:00.999999999+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.time.to_rfc3339_z(), c.z);
    EXPECT_EQ(c.time.to_rfc3339_offset(), c.offset);
  }
}

TEST(Time, WritesCalendarDatesAcrossTheRange) {
  // The rows sit on edges: both sides of the epoch, a leap day, the step from February 29 to March
  // 1, and the first and last second with a four-digit year. Year 0 exists, so the second before
  // it falls in year -1.
  const struct {
    std::int64_t seconds;
    std::string_view text;
    std::int32_t year;
  } cases[] = {
      {-1, "1969-12-31T23:59:59Z", 1969},
      {-14182940, "1969-07-20T20:17:40Z", 1969},
      {951827696, "2000-02-29T12:34:56Z", 2000},
      {1709251200 - 1, "2024-02-29T23:59:59Z", 2024},
      {1709251200, "2024-03-01T00:00:00Z", 2024},
      {-62135596800, "0001-01-01T00:00:00Z", 1},
      {-62167219200, "0000-01-01T00:00:00Z", 0},
      {253402300799, "9999-12-31T23:59:59Z", 9999},
      // Outside four digits the year carries its sign.
      {-62167219201, "-0001-12-31T23:59:59Z", -1},
      {253402300800, "+10000-01-01T00:00:00Z", 10000},
  };
  for (const auto& c : cases) {
    const UtcTime t{c.seconds, 0};
    EXPECT_EQ(t.to_rfc3339_z(), c.text) << c.seconds;
    EXPECT_EQ(t.year(), c.year) << c.seconds;
  }
  // The nanoseconds count forward from the whole second even before the epoch: -1 s plus
  // 500'000'000 ns is half a second before 1970, not one and a half.
  const UtcTime before_epoch{-1, 500'000'000};
  EXPECT_EQ(before_epoch.to_rfc3339_z(), "1969-12-31T23:59:59.500Z");
}

std::int32_t year_at(std::int64_t seconds) { return UtcTime{seconds, 0}.year(); }

// The calendar repeats every 400 years; this holds far outside the range of std::chrono::year.
TEST(Time, YearStaysExactFarFromTheEpoch) {
  // 400 years hold 400 * 365 + 97 leap days = 146,097 days. The LL suffix matters, as the product
  // 12,622,780,800 does not fit in 32 bits.
  constexpr std::int64_t k400Years = 146'097LL * 86'400;
  // The starting points are the epoch, a leap day, the last second of year -1 and the last second
  // of 9999, where a rounding slip would change the year.
  const std::int64_t starts[] = {0, 951827696, -62167219201, 253402300799};
  for (const std::int64_t s : starts) {
    const std::int32_t y = year_at(s);
    // k is 64 bits wide because the list reaches 100,000 cycles, about 1.26e15 seconds. The
    // resulting years, around 40 million either way, still fit in 32 bits. From 1970, k = -1 must
    // give 1570.
    for (std::int64_t k : {1, 10, 100, 1000, 100000, -1, -10, -1000, -100000}) {
      EXPECT_EQ(year_at(s + k * k400Years), y + 400 * k) << s << " " << k;
    }
  }
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The 64-bit limits lie about 292 billion years from the epoch, more than a 32-bit year can
  // hold, so year() stops at its own limit instead of wrapping.
  EXPECT_EQ(year_at(kMax), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(year_at(kMin), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(UtcTime(kMax).to_rfc3339_z().front(), '+');
  EXPECT_EQ(UtcTime(kMin).to_rfc3339_z().front(), '-');
}

TEST(Time, ParsesOffsetsAndConvertsToUtc) {
  // UTC is the local time minus the offset, and the shift may cross a day, month or year: 01:00 at
  // +02:00 on March 1 is 23:00 the day before, which is February 29 in 2024 but February 28 in
  // 2023. The input is limited to four-digit years, yet the shifted result may leave that range.
  const struct {
    std::string_view input, utc;
  } cases[] = {
      {"2024-03-01T08:00:00Z", "2024-03-01T08:00:00Z"},
      {"2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00Z"},
      {"2024-03-01T01:00:00+02:00", "2024-02-29T23:00:00Z"},
      {"2023-03-01T01:00:00+02:00", "2023-02-28T23:00:00Z"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
      {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z"},
      {"2024-02-28T22:00:00-05:30", "2024-02-29T03:30:00Z"},
      {"2024-03-01T08:00:00-00:00", "2024-03-01T08:00:00Z"},
      {"2024-03-01T08:00:00+00:00", "2024-03-01T08:00:00Z"},
      {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"},
      {"9999-12-31T23:30:00-01:00", "+10000-01-01T00:30:00Z"},
      // Separator and zone letter in either case, or a blank.
      {"2024-03-01t08:00:00z", "2024-03-01T08:00:00Z"},
      {"2024-03-01 08:00:00Z", "2024-03-01T08:00:00Z"},
      // Any number of fraction digits; those past the ninth are dropped.
      {"2024-03-01T08:00:00.5Z", "2024-03-01T08:00:00.500Z"},
      {"2024-03-01T08:00:00.1234Z", "2024-03-01T08:00:00.123400Z"},
      {"2024-03-01T08:00:00.000000001Z", "2024-03-01T08:00:00.000000001Z"},
      {"2024-03-01T08:00:00.123456789987Z", "2024-03-01T08:00:00.123456789Z"},
      {"2024-03-01T10:00:00.25+02:00", "2024-03-01T08:00:00.250Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      // A leap second counts as the first second of the next minute.
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.500Z"},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.input);
    ASSERT_TRUE(t.has_value()) << c.input << ": " << t.error();
    EXPECT_EQ(t->to_rfc3339_z(), c.utc) << c.input;
  }
  const auto far_offset = parse_rfc3339("1970-01-01T00:00:00+23:59");
  ASSERT_TRUE(far_offset.has_value());
  // Compares the raw seconds, so this check does not depend on the formatter. 23:59 is the largest
  // offset taken, since 24:00 is refused, and it puts the instant 86,340 seconds before the epoch.
  EXPECT_EQ(far_offset->seconds, -(23 * 3600 + 59 * 60));
}

TEST(Time, ParseRejectsWithTheFirstProblem) {
  constexpr std::string_view kRange = "input is out of range";
  constexpr std::string_view kInvalid = "input contains invalid characters";
  constexpr std::string_view kShort = "premature end of input";
  constexpr std::string_view kTrailing = "trailing input";
  // Rows in one group mark where a rule begins: second 60 is accepted as a leap second but 61 is
  // out of range, and 1900 has no February 29 because it divides by 100 but not by 400. "+0200"
  // counts as an invalid character, since a colon must follow the offset's hours.
  const struct {
    std::string_view input, error;
  } cases[] = {
      {"2024-02-30T00:00:00Z", kRange},
      {"2023-02-29T00:00:00Z", kRange},
      {"1900-02-29T00:00:00Z", kRange},
      {"2024-04-31T00:00:00Z", kRange},
      {"2024-13-01T00:00:00Z", kRange},
      {"2024-00-01T00:00:00Z", kRange},
      {"2024-01-00T00:00:00Z", kRange},
      {"2024-01-32T00:00:00Z", kRange},
      {"2024-01-01T24:00:00Z", kRange},
      {"2024-01-01T00:60:00Z", kRange},
      {"2024-01-01T00:00:61Z", kRange},
      {"2024-01-01T00:00:00+24:00", kRange},
      {"2024-01-01T00:00:00+02:60", kRange},
      {"", kShort},
      {"2024-01-01", kShort},
      {"2024-01-01T00:00", kShort},
      {"2024-01-01T00:00:00", kShort},
      {"2024-01-01T00:00:00.", kShort},
      {"2024-01-01T00:00:00.5", kShort},
      {"2024-01-01T00:00:00+02", kShort},
      {"2024-01-01T00:00:00+02:0", kShort},
      // The date is checked against its month only after the text is read whole.
      {"2024-02-30T00:00:00", kShort},
      {"2024/01/01T00:00:00Z", kInvalid},
      {"24-01-01T00:00:00Z", kInvalid},
      {"2024-1-01T00:00:00Z", kInvalid},
      {"2024-01-01X00:00:00Z", kInvalid},
      {"2024-01-01T00:00:00.Z", kInvalid},
      {"2024-01-01T00:00:00+0200", kInvalid},
      {"2024-01-01T00:00:00 Z", kInvalid},
      {"2024-01-01T00:00:00UTC", kInvalid},
      {"+2024-01-01T00:00:00Z", kInvalid},
      {"2024-01-01T00:00:00Zjunk", kTrailing},
      {"2024-01-01T00:00:00Z ", kTrailing},
      {"2024-01-01T00:00:00+02:00:00", kTrailing},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.input);
    ASSERT_FALSE(t.has_value()) << c.input;
    EXPECT_EQ(t.error(), c.error) << c.input;
  }
}

TEST(Time, BothWrittenFormsReadBackToTheSameInstant) {
  // All instants lie in years 0 to 9999, including the first and the last second of that range.
  // Later years are written with a plus sign, and the parser refuses a leading plus, so they could
  // not be read back.
  const UtcTime times[] = {{0, 0},
                           {-1, 999'999'999},
                           {1709251200, 1},
                           {951827696, 500'000'000},
                           {-62167219200, 1'000},
                           {253402300799, 120'000}};
  for (const auto& t : times) {
    EXPECT_EQ(parse_rfc3339(t.to_rfc3339_z()), t) << t.to_rfc3339_z();
    EXPECT_EQ(parse_rfc3339(t.to_rfc3339_offset()), t) << t.to_rfc3339_offset();
  }
}

TEST(Time, NowReadsTheSystemClock) {
  // The order of the four reads is the test: each later reading must not be smaller than the
  // earlier ones. The bounds are inclusive because all of them can fall within one second.
  const std::int64_t before = std::time(nullptr);
  const UtcTime now = UtcTime::now();
  const std::int64_t seconds = unix_seconds_now();
  const std::int64_t after = std::time(nullptr);
  EXPECT_GE(now.seconds, before);
  EXPECT_LE(now.seconds, after);
  EXPECT_LT(now.nanos, 1'000'000'000u);
  EXPECT_GE(seconds, now.seconds);
  EXPECT_LE(seconds, after);
}

// ---------------------------------------------------------------------------------------------
// UUID

TEST(Uuid, NewV4SetsVersionAndVariantAndRandomisesTheRest) {
  std::set<Uuid> seen;
  // ones collects by OR the bits seen set at least once, and zeros keeps by AND the bits never
  // seen clear. That is why zeros has to start as all ones.
  std::array<std::uint8_t, 16> ones{}, zeros{};
  zeros.fill(0xFF);
  // With 1,000 samples, the chance that a given random bit shows only one value is 2 to the power
  // -999, so the check below does not fail by bad luck.
  for (int i = 0; i < 1000; ++i) {
    const Uuid id = Uuid::new_v4();
    // The high half of byte 6 holds the version, and the top two bits of byte 8 are binary 10, the
    // variant.
    ASSERT_EQ(id.bytes[6] >> 4, 4);
    ASSERT_EQ(id.bytes[8] >> 6, 2);
    const std::string text = id.to_string();
    // Positions 14 and 19 are the first digits of the third and fourth groups, hyphens counted,
    // and so the high halves of bytes 6 and 8. Binary 10xx allows only 8, 9, a or b there.
    ASSERT_EQ(text[14], '4');
    ASSERT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);
    seen.insert(id);
    for (int b = 0; b < 16; ++b) {
      ones[b] |= id.bytes[b];
      zeros[b] &= id.bytes[b];
    }
  }
  EXPECT_EQ(seen.size(), 1000u);
  // Every bit but the six fixed ones took both values.
  for (int b = 0; b < 16; ++b) {
    // Masks out the constant bits: four in byte 6 and two in byte 8. For byte 6, ones ends as 0x4F
    // and zeros as 0x40; with the mask 0xF0 they pass as 0xFF and 0x00.
    const std::uint8_t fixed = b == 6 ? 0xF0 : b == 8 ? 0xC0 : 0x00;
    EXPECT_EQ(ones[b] | fixed, 0xFF) << b;
    EXPECT_EQ(zeros[b] & static_cast<std::uint8_t>(~fixed), 0x00) << b;
  }
}

TEST(Uuid, WritesLowerCaseHyphenatedAndParsesEveryForm) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string_view inputs[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950e",
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0f8fad5bd9cb469fa16570867728950e",
      "0F8FAD5Bd9cb469fA16570867728950E",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E",
  };
  for (const auto input : inputs) {
    const auto id = Uuid::parse(input);
    ASSERT_TRUE(id.has_value()) << input << ": " << id.error();
    EXPECT_EQ(id->to_string(), canonical) << input;
    // The first and last bytes show that the digits are stored in the order they are written, with
    // no group swapped.
    EXPECT_EQ(id->bytes[0], 0x0f);
    EXPECT_EQ(id->bytes[15], 0x0e);
  }
  const Uuid fresh = Uuid::new_v4();
  EXPECT_EQ(Uuid::parse(fresh.to_string()), fresh);
  // A value-initialised Uuid is all zeros, the nil UUID.
  EXPECT_EQ(Uuid{}.to_string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, ParseNamesTheProblem) {
  const std::string kChar =
      "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], ";
  // Characters are checked before lengths, so "zz" reports its "z" and not its length of 2.
  // Positions count from 1 in the input as given, prefix included: the same bad digit is at 36
  // plain, 37 after "{" and 45 after "urn:uuid:". Groups count from 0. Without hyphens or braces
  // the total length is checked, otherwise first the number of groups and then the length of each.
  const struct {
    std::string_view input;
    // Owns its text, because some rows join kChar with a suffix, and a view of that temporary
    // would dangle once the table is built.
    std::string error;
  } cases[] = {
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"0f8fad5bd9cb469fa16570867728950",
       "invalid length: expected length 32 for simple "
       "format, found 31"},
      {"zz", kChar + "found `z` at 1"},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", kChar + "found ` ` at 1"},
      {"0f8fad5b-d9cb-469f-a165-70867728950z", kChar + "found `z` at 36"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950z}", kChar + "found `z` at 37"},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950z", kChar + "found `z` at 45"},
      {"0f8fad5b-d9cb-469f-a165-70867728950\xc3\xa9", kChar + "found `\xc3\xa9` at 36"},
      {"0f8fad5b-d9cb-469f", "invalid group count: expected 5, found 3"},
      {"0f8fad5b-d9cb-469f-a165-70867728-950e", "invalid group count: expected 5, found 6"},
      {"{0f8fad5bd9cb469fa16570867728950e}", "invalid group count: expected 5, found 1"},
      {"0f8fad5b-d9cb-469f-a165-70867728950",
       "invalid group length in group 4: expected 12, found 11"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e1",
       "invalid group length in group 4: expected 12, found 13"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950}",
       "invalid group length in group 4: expected 12, found 11"},
      {"0f8fad5bd-9cb-469f-a165-70867728950e",
       "invalid group length in group 0: expected 8, found 9"},
      {"0f8fad5b-d9cb-469f-a16-570867728950e",
       "invalid group length in group 3: expected 4, found 3"},
      {"\xff", "non-UTF8 input"},
  };
  for (const auto& c : cases) {
    const auto id = Uuid::parse(c.input);
    ASSERT_FALSE(id.has_value()) << c.input;
    EXPECT_EQ(id.error(), c.error) << c.input;
  }
}

}  // namespace
}  // namespace support
