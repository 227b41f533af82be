#include "shell/app_context.hpp"

#include <nlohmann/json.hpp>

#include "shell/embedded.hpp"

namespace shell {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<AppConfig, std::string> parse_app_config(std::string_view json) {
  auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::unexpected("the application configuration is not a JSON object");
  }
  AppConfig c;
  try {
    c.product_name = doc.at("productName").get<std::string>();
    c.version = doc.at("version").get<std::string>();
    c.identifier = doc.at("identifier").get<std::string>();
    const auto& w = doc.at("window");
    c.window.label = w.at("label").get<std::string>();
    c.window.url = w.at("url").get<std::string>();
    c.window.title = w.at("title").get<std::string>();
    c.window.create = w.at("create").get<bool>();
    c.window.width = w.at("width").get<int>();
    c.window.height = w.at("height").get<int>();
    c.window.min_width = w.at("minWidth").get<int>();
    c.window.min_height = w.at("minHeight").get<int>();
    c.window.maximized = w.at("maximized").get<bool>();
    c.window.resizable = w.at("resizable").get<bool>();
    c.window.decorations = w.at("decorations").get<bool>();
    c.frontend_dist = doc.at("build").at("frontendDist").get<std::string>();
    c.bundle_icons = doc.at("bundle").at("icons").get<std::vector<std::string>>();
    c.csp = !doc.at("security").at("csp").is_null();
    c.updater.endpoints = doc.at("updater").at("endpoints").get<std::vector<std::string>>();
    c.updater.pubkey = doc.at("updater").at("pubkey").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the application configuration is malformed: ") + e.what());
  }
  return c;
}

std::expected<AppContext, std::string> generate_app_context() {
  // Identity, window, build, bundle and updater settings.
  auto config = parse_app_config(as_text(embedded::resource("app.json")));
  if (!config) return std::unexpected(config.error());

  AssetRecord assets = AssetRecord::embedded();

  auto version = parse_semver(config->version);
  if (!version) return std::unexpected("invalid application version: " + version.error());
  auto read_package = [&]() -> std::expected<PackageInfo, std::string> {
    auto doc = nlohmann::json::parse(as_text(embedded::resource("app.json")), nullptr, false);
    try {
      const auto& p = doc.at("package");
      return PackageInfo{config->product_name, *version, p.at("authors").get<std::string>(),
                         p.at("description").get<std::string>(),
                         p.at("codeName").get<std::string>()};
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string("the package information is malformed: ") + e.what());
    }
  };
  auto package = read_package();
  if (!package) return std::unexpected(package.error());

  auto table = parse_permission_table(as_text(embedded::resource("permissions.json")));
  if (!table) return std::unexpected(table.error());

  auto icon = embedded::resource("window-icon.rgba");
  if (icon.size() != 32 * 32 * 4) return std::unexpected("the default window icon is missing");

  const bool offers_updates = !config->updater.endpoints.empty();
  if (bridge_scripts(offers_updates).size() != 6) {
    return std::unexpected("the bridge script is malformed");
  }
  return AppContext{std::move(*config),
                    std::move(*package),
                    std::move(assets),
                    WindowIcon{32, 32, icon},
                    PermissionAuthority(std::move(*table)),
                    bridge_scripts(offers_updates)};
}

}  // namespace shell
