// The compiled-in permission table of the shell's built-in operations and its check.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "shell/app_context.hpp"
#include "shell/permissions.hpp"

namespace {

// Checks the permission table built into the program and the answers an authority gives from it.
// The table is generated once per test process and kept in a static context, so the reference the
// tests share stays valid. One test pins the table's contents, the check tests each build their
// own authority from that table and question it, and the last feeds broken JSON straight to the
// parser.
const shell::PermissionTable& table() {
  static const shell::AppContext context = *shell::generate_app_context();
  return context.authority.table();
}

TEST(PermissionTable, GrantsTheDefaultGroupsToTheMainWindowOnly) {
  const auto& t = table();
  EXPECT_EQ(t.window, "main");
  EXPECT_TRUE(t.local_only);
  EXPECT_FALSE(t.check_app_commands);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.fs_allow.empty());
  ASSERT_EQ(t.granted.size(), 107u);
  // The set drops duplicates, so an equal size proves that no id is granted twice.
  std::set<std::string> unique(t.granted.begin(), t.granted.end());
  EXPECT_EQ(unique.size(), 107u);
  std::map<std::string, int> groups;
  // The group is the text before the first dot: "process.restart" counts under "process".
  for (const auto& id : t.granted) groups[id.substr(0, id.find('.'))]++;
  // These counts add up to the 107 above, so a new grant changes both numbers there and its group
  // here.
  const std::map<std::string, int> expected = {
      {"app", 7},   {"event", 4},  {"window", 26}, {"webview", 4},   {"path", 8},
      {"menu", 22}, {"tray", 11},  {"image", 5},   {"resources", 1}, {"dialog", 5},
      {"fs", 7},    {"opener", 2}, {"process", 1}, {"updater", 4},
  };
  EXPECT_EQ(groups, expected);
  // Relaunch is granted, ending the process is not.
  EXPECT_TRUE(unique.contains("process.restart"));
  EXPECT_FALSE(unique.contains("process.exit"));
  // Vectors compare in order, so reordering the patterns fails here too.
  EXPECT_EQ(t.url_allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(t.url_deny.empty());
}

TEST(PermissionCheck, NeedsAGrantTheMainWindowAndTheLocalPage) {
  shell::PermissionAuthority authority(table());
  EXPECT_TRUE(authority.authorize("app.version", "main", true));
  EXPECT_TRUE(authority.authorize("process.restart", "main", true));
  EXPECT_FALSE(authority.authorize("process.exit", "main", true));
  // The window name must match whole and in case.
  EXPECT_FALSE(authority.authorize("app.version", "Main", true));
  EXPECT_FALSE(authority.authorize("app.version", "main2", true));
  EXPECT_FALSE(authority.authorize("app.version", "main", false));
  // An application command is no entry of the table; the bridge never asks for one.
  EXPECT_FALSE(authority.authorize("get_data_path", "main", true));
}

TEST(PermissionCheck, UrlOpeningAllowsOnlyTheFourSchemes) {
  shell::PermissionAuthority authority(table());
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b#c", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"coffernook://localhost/index.html", false},
      {"ftp://example.com", false},
      {"https:no-authority", false},
      {"https://exa mple.com", false},       // blanks are no part of a URL
      {"https://example.com/\n--x", false},  // nor are control characters
      {"", false},
      {"example.com", false},
      {"://x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.authorize_url("opener.open_url", "main", true, c.url).has_value(),
              c.allowed)
        << c.url;
  }
  auto refused = authority.authorize_url("opener.open_url", "main", true, "file:///x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), shell::kUrlRefused);
  // A URL that passes from the local page is still refused to any other page.
  EXPECT_FALSE(authority.authorize_url("opener.open_url", "main", false, "https://example.com"));
}

TEST(PermissionTable, MalformedTablesAreErrors) {
  // The last table has every section but grants a number where an id string belongs.
  for (const char* json : {"", "[]", "{\"window\":\"main\"}",
                           R"({"window":"main","context":"local","checkAppCommands":false,
                               "granted":[1],"denied":[],"scopes":{"fs":{"allow":[]},
                               "opener":{"allow":[],"deny":[]}}})"}) {
    EXPECT_FALSE(shell::parse_permission_table(json)) << json;
  }
}

}  // namespace
