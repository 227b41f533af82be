// Which addresses the window may show, and the bridge script's shape.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "shell/bridge_scripts.hpp"
#include "shell/embedded.hpp"
#include "shell/navigation.hpp"

namespace {

TEST(Navigation, OnlyTheAppOriginAndItsOwnDocuments) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"coffernook://localhost/index.html", true},
      {"coffernook://localhost/", true},
      {"coffernook://localhost", true},
      {"coffernook://localhost?x", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"blob:coffernook://localhost/5d0f", true},
      {"coffernook://localhost.evil/", false},
      {"coffernook://localhost:8080/", false},
      {"coffernook://other/", false},
      {"COFFERNOOK://localhost/", false},
      {"https://example.com/", false},
      {"http://localhost/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"blob:https://example.com/5d0f", false},
      {"about:config", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::navigation_allowed(c.uri), c.allowed) << c.uri;
  EXPECT_FALSE(shell::is_app_url("about:blank"));
}

TEST(BridgeScript, HoldsTheSixScriptsInOrderTheTokenAndThePainting) {
  for (bool offers_updates : {false, true}) {
    const auto scripts = shell::bridge_scripts(offers_updates);
    std::string source = shell::bridge_user_script(scripts, "feedc0de", false);
    std::size_t at = 0;
    for (const char* name : {"// @part core", "// @part dialog", "// @part fs", "// @part url",
                             "// @part process", "// @part update"}) {
      auto found = source.find(name, at);
      ASSERT_NE(found, std::string::npos) << name;
      at = found;
    }
    EXPECT_NE(source.find("const TOKEN = 'feedc0de';"), std::string::npos);
    EXPECT_NE(source.find("'nookHost'"), std::string::npos);
    // Every plug-in script first checks that the core bridge exists.
    for (std::size_t i = 1; i < scripts.size(); ++i) {
      EXPECT_NE(scripts[i].source.find("if (core)"), std::string::npos) << scripts[i].name;
    }
    // The update check exists only where the build names an update feed.
    EXPECT_EQ(scripts[5].source.find("check()") != std::string::npos, offers_updates);
  }
  // How the window paints stands once in the script, as the page reads it.
  for (const auto& [cpu, line] :
       {std::pair{false, "const PAINTING = 'gpu';"}, std::pair{true, "const PAINTING = 'cpu';"}}) {
    const std::string source = shell::bridge_user_script(shell::bridge_scripts(false), "ab", cpu);
    const auto at = source.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    EXPECT_EQ(source.find("PAINTING = ", at + std::string_view(line).size()), std::string::npos)
        << line;
    EXPECT_EQ(source.find(shell::kWebPaintingPlaceholder), std::string::npos);
    EXPECT_NE(source.find("paintsOnCpu: PAINTING === 'cpu'"), std::string::npos);
  }
}

// bridge.js as the page tests inject it: the token and the painting in place, and every part
// whose marker line ends in the other kind of build's tag left out, up to the next marker line.
std::string as_the_page_tests_inject(bool offers_updates, std::string_view token,
                                     std::string_view painting) {
  auto bytes = shell::embedded::resource("bridge.js");
  std::istringstream lines(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const std::string other = offers_updates ? " -feed" : " +feed";
  std::string out;
  bool leaving_out = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  // @part ") || line == "  // @end") {
      leaving_out = line.ends_with(other);
    }
    if (!leaving_out) out += line + "\n";
  }
  for (const auto& [placeholder, value] : {std::pair{shell::kBridgeTokenPlaceholder, token},
                                           std::pair{shell::kWebPaintingPlaceholder, painting}}) {
    auto at = out.find(placeholder);
    EXPECT_NE(at, std::string::npos) << placeholder;
    if (at == std::string::npos) continue;
    EXPECT_EQ(out.find(placeholder, at + 1), std::string::npos) << placeholder;
    out.replace(at, placeholder.size(), value);
  }
  return out;
}

// The page tests' bridge must be exactly the script the shell injects.
TEST(BridgeScript, IsTheCompiledInFileAsThePageTestsInjectIt) {
  for (bool offers_updates : {false, true}) {
    SCOPED_TRACE(offers_updates ? "with an update feed" : "without an update feed");
    for (bool cpu : {false, true}) {
      EXPECT_EQ(shell::bridge_user_script(shell::bridge_scripts(offers_updates), "feedc0de", cpu),
                as_the_page_tests_inject(offers_updates, "feedc0de", cpu ? "cpu" : "gpu"));
    }
  }
  // Without the plug-in scripts only the core and the definition of the global remain.
  std::string core_only =
      shell::bridge_user_script({shell::bridge_scripts(false)[0]}, "feedc0de", false);
  EXPECT_EQ(core_only.find("// @part dialog"), std::string::npos);
  EXPECT_NE(core_only.find("Object.defineProperty(window, 'nookHost'"), std::string::npos);
}

}  // namespace
