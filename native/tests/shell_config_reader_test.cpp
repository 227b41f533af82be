// Reading the compiled-in configuration: the values it takes and the exact texts of its faults.
#include <gtest/gtest.h>

#include <string>

#include "shell/app_context.hpp"
#include "shell/permissions.hpp"

namespace {

// A complete application configuration; each case replaces one part of it.
const std::string kConfig = R"({"productName":"P","version":"1.2.3","identifier":"app.p",
  "window":{"label":"main","url":"index.html","title":"T","create":true,"width":1400,
            "height":900,"minWidth":800,"minHeight":600,"maximized":true,"resizable":false,
            "decorations":true},
  "build":{"frontendDist":"../src"},"bundle":{"icons":["a.png","b.png"]},
  "security":{"csp":null},"updater":{"endpoints":[],"pubkey":""}})";

// Replaces the first occurrence of the part in a copy of kConfig, so cases never change each
// other's input. A part that is not found marks the test as failed and the text comes back
// unchanged. The check is an EXPECT because gtest's ASSERT macros can only be used in functions
// that return void.
std::string with(std::string_view part, std::string_view replacement) {
  std::string text = kConfig;
  const auto at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  if (at != std::string::npos) text.replace(at, part.size(), replacement);
  return text;
}

TEST(ConfigReader, ReadsTheApplicationConfiguration) {
  auto config = shell::parse_app_config(kConfig);
  // Stops here on a fault, because reading through an expected that holds an error is undefined.
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "P");
  EXPECT_EQ(config->window.width, 1400);
  EXPECT_FALSE(config->window.resizable);
  EXPECT_EQ(config->bundle_icons, (std::vector<std::string>{"a.png", "b.png"}));
  // The null policy in kConfig reads as false; the last check of this test sets a text and expects
  // true.
  EXPECT_FALSE(config->csp);

  // Numbers of any form and booleans read as whole numbers; of a key given twice the last
  // one counts; a content security policy is anything but null.
  struct Case {
    // Views are enough here, since both texts are string literals and outlive the loop.
    std::string_view part, replacement;
    // The width expected after reading. 1400.9 gives 1400, so the fraction is cut off and not
    // rounded, which would give 1401; true gives 1.
    int width;
  } cases[] = {
      {R"("width":1400)", R"("width":1400.9)", 1400},
      {R"("width":1400)", R"("width":true)", 1},
      {R"("width":1400)", R"("width":1,"width":2)", 2},
  };
  for (const auto& c : cases) {
    auto read = shell::parse_app_config(with(c.part, c.replacement));
    ASSERT_TRUE(read) << c.replacement << ": " << read.error();
    EXPECT_EQ(read->window.width, c.width) << c.replacement;
  }
  auto csp = shell::parse_app_config(with(R"("csp":null)", R"("csp":"default-src 'self'")"));
  ASSERT_TRUE(csp);
  EXPECT_TRUE(csp->csp);
}

// The texts are compared whole, including the JSON library's exception numbers and wording, so a
// change of either in the library fails this test. Input that does not parse and input that parses
// to something other than an object share one text without the prefix; the library's own faults
// follow the prefix.
TEST(ConfigReader, FaultsOfTheApplicationConfigurationNameTheFirstProblem) {
  const std::string malformed = "the application configuration is malformed: ";
  // The last two cases pin the order of reading. With label set to 2 and url gone, the type fault
  // of label wins, so label is read before url. With title gone and create set to 0, the missing
  // title wins, so title is read before create. Reordering the reads in the parser changes these
  // texts.
  struct Case {
    // An owned string, because most of the inputs are built by with() at run time and a view would
    // outlive the temporary.
    std::string text;
    std::string error;
  } cases[] = {
      {"[1]", "the application configuration is not a JSON object"},
      {"{", "the application configuration is not a JSON object"},
      {"{}", malformed + "[json.exception.out_of_range.403] key 'productName' not found"},
      {with(R"("productName":"P")", R"("productName":1)"),
       malformed + "[json.exception.type_error.302] type must be string, but is number"},
      {with(R"("version":"1.2.3")", R"("version":null)"),
       malformed + "[json.exception.type_error.302] type must be string, but is null"},
      {with(R"("create":true)", R"("create":"yes")"),
       malformed + "[json.exception.type_error.302] type must be boolean, but is string"},
      {with(R"("height":900)", R"("height":[900])"),
       malformed + "[json.exception.type_error.302] type must be number, but is array"},
      {with(R"("build":{"frontendDist":"../src"})", R"("build":"../src")"),
       malformed + "[json.exception.type_error.304] cannot use at() with string"},
      {with(R"("icons":["a.png","b.png"])", R"("icons":{})"),
       malformed + "[json.exception.type_error.302] type must be array, but is object"},
      {with(R"("icons":["a.png","b.png"])", R"("icons":["a.png",false])"),
       malformed + "[json.exception.type_error.302] type must be string, but is boolean"},
      // Two faults: the one read first is named.
      {with(R"("label":"main","url":"index.html")", R"("label":2)"),
       malformed + "[json.exception.type_error.302] type must be string, but is number"},
      {with(R"("title":"T","create":true)", R"("create":0)"),
       malformed + "[json.exception.out_of_range.403] key 'title' not found"},
  };
  for (const auto& c : cases) {
    auto read = shell::parse_app_config(c.text);
    // The error may only be read when there is no value, so a case that parses unexpectedly ends
    // the test here.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(ConfigReader, FaultsOfThePermissionTable) {
  // The fs scope has no deny list and the table still parses, so that key may be left out there.
  const std::string base = R"({"window":"main","context":"local","checkAppCommands":false,
      "granted":["a"],"denied":[],"scopes":{"fs":{"allow":[]},
      "opener":{"allow":[{"url":"https://*"}],"deny":[]}}})";
  auto table = shell::parse_permission_table(base);
  ASSERT_TRUE(table) << table.error();
  // The pattern comes from the url member of the opener's allow entry.
  EXPECT_EQ(table->url_allow, (std::vector<std::string>{"https://*"}));
  const std::string malformed = "the permission table is malformed: ";
  // Each call starts from a fresh copy of base. Unlike with(), it does not check the search: for a
  // part that is missing, std::string::replace gets npos and throws std::out_of_range, which ends
  // the test. Parts must therefore match base letter for letter, line breaks included.
  auto replace = [&](std::string_view part, std::string_view replacement) {
    std::string text = base;
    text.replace(text.find(part), part.size(), replacement);
    return text;
  };
  // Two sorts of text are expected. Faults raised by the JSON library carry the malformed prefix,
  // while the checks on the contents of lists have texts of their own without it.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"null", "the permission table is not a JSON object"},
      {replace(R"("window":"main",)", ""),
       malformed + "[json.exception.out_of_range.403] key 'window' not found"},
      {replace(R"("checkAppCommands":false)", R"("checkAppCommands":1)"),
       malformed + "[json.exception.type_error.302] type must be boolean, but is number"},
      {replace(R"("granted":["a"])", R"("granted":"a")"), "granted must be a list"},
      {replace(R"("granted":["a"])", R"("granted":[1])"), "granted must hold texts"},
      {replace(R"({"url":"https://*"})", R"({"href":"https://*"})"),
       R"(opener.allow entries must be {"url": pattern})"},
      {replace(R"("fs":{"allow":[]})", R"("fs":[])"),
       malformed + "[json.exception.type_error.304] cannot use at() with array"},
      // A missing part is named before a list that is not one, though the list comes first.
      {R"({"window":"main","context":"local","checkAppCommands":false,"granted":[1],
          "denied":[]})",
       malformed + "[json.exception.out_of_range.403] key 'scopes' not found"},
  };
  for (const auto& c : cases) {
    // In the last case granted holds a number, which alone gives "granted must hold texts", yet
    // the absent scopes key is reported. The required keys are thus looked up before the entries
    // of the lists are checked.
    auto read = shell::parse_permission_table(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

}  // namespace
