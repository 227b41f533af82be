#pragma once
// The permission table of the shell's built-in operations (version query, URL opening,
// relaunch, update...) and the check every such call goes through. The application's own
// commands are not subject to it.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The refusal of a URL outside the URL-opening scope (the URL itself is not repeated: it may
// carry credentials).
inline constexpr std::string_view kUrlRefused = "Not allowed to open this URL";

struct PermissionTable {
  std::string window;      // the one window label every entry names
  bool local_only = true;  // only the page served from the embedded assets
  bool check_app_commands = false;
  std::vector<std::string> granted;  // operation ids, "<plug-in>.<operation>"
  std::vector<std::string> denied;
  std::vector<std::string> url_allow;  // URL-opening patterns, in order
  std::vector<std::string> url_deny;
  std::vector<std::string> fs_allow;  // file-access scope (empty: no path allowed)
};

// Reads the table from its JSON form (native/config/permissions.json).
std::expected<PermissionTable, std::string> parse_permission_table(std::string_view json);

// Whether a URL matches one pattern of the URL-opening scope ("mailto:*", "https://*"). The
// scheme is compared without regard to case; a URL that is not well-formed (no scheme,
// blanks or control characters) matches nothing.
bool url_matches(std::string_view pattern, std::string_view url);

class PermissionAuthority {
 public:
  explicit PermissionAuthority(PermissionTable table) : table_(std::move(table)) {}

  // Allows the call when the operation is granted, the calling window's label matches and
  // the page is local; a URL to open must also match the URL scope. Otherwise the refusal
  // text for the page.
  std::expected<void, std::string> authorize(std::string_view operation,
                                             std::string_view window_label, bool is_local) const;
  std::expected<void, std::string> authorize_url(std::string_view operation,
                                                 std::string_view window_label, bool is_local,
                                                 std::string_view url) const;
  const PermissionTable& table() const { return table_; }

 private:
  PermissionTable table_;
};

}  // namespace shell
