// Which addresses the window may show, and the bridge script's shape.
#include <gtest/gtest.h>

#include "shell/bridge_scripts.hpp"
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

TEST(BridgeScript, HoldsTheSixScriptsInOrderAndTheToken) {
  for (bool offers_updates : {false, true}) {
    const auto scripts = shell::bridge_scripts(offers_updates);
    std::string source = shell::bridge_user_script(scripts, "feedc0de");
    std::size_t at = 0;
    for (const char* name :
         {"// core", "// dialog", "// fs", "// url", "// process", "// update"}) {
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
}

}  // namespace
