#pragma once
// The application context: everything the shell needs that is fixed at build time, built
// once at start-up from the compiled-in configuration and handed to the shell whole.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/permissions.hpp"
#include "shell/semver.hpp"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string url;  // app-relative page
  std::string title;
  bool create = true;
  int width = 0;  // logical size of the page area when the window is not maximised
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  bool resizable = true;
  bool decorations = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a Minisign public-key file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  bool csp = false;  // no content security policy
  UpdaterConfig updater;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string code_name;
};

// 32 x 32, 8-bit RGBA, rows from the top, not premultiplied.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  AssetRecord assets;
  WindowIcon default_icon;
  PermissionAuthority authority;
  std::vector<BridgeScript> bridge_scripts;
};

// Reads the configuration from its JSON form (native/config/app.json).
std::expected<AppConfig, std::string> parse_app_config(std::string_view json);

// Builds the context from the compiled-in configuration, permission table, icon and page.
// A fault in that data (which the tests rule out) is an error text.
std::expected<AppContext, std::string> generate_app_context();

}  // namespace shell
