// Diagnostic lines: every control character and every stray byte escaped, one write per line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "stderr_capture.hpp"
#include "support/diagnostics.hpp"

namespace {

using namespace std::string_view_literals;

TEST(Diagnostics, EscapesControlsAndStrayBytesAndKeepsText) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plain: caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
       "plain: caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
      {"a\nb", "a\\x0ab"},
      {"\r\t\x1b[2J\x7f", "\\x0d\\x09\\x1b[2J\\x7f"},
      {"nul\0end"sv, "nul\\x00end"},
      // C1 controls: CSI and NEL act on some terminals as ESC [ and a line break do.
      {"\xC2\x9B"
       "2J \xC2\x85",
       "\\u009b2J \\u0085"},
      // Not UTF-8: a lone continuation, a cut sequence, an overlong form, a surrogate, a code
      // point above U+10FFFF.
      {"\x80 \xC3", "\\x80 \\xc3"},
      {"\xE0\x80\x80", "\\xe0\\x80\\x80"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(support::escape_controls(c.in), c.out) << c.in;
}

TEST(Diagnostics, LineIsWrittenWholeWithOneLineFeed) {
  testing_support::StderrCapture capture;
  support::diagnostic_line("[SYNC] one\r\n[SYNC] two");
  EXPECT_EQ(capture.text(), "[SYNC] one\\x0d\\x0a[SYNC] two\n");
}

}  // namespace
