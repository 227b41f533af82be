/*
 * Assembles the AppContext from the embedded resources, stopping at the first fault and returning
 * its text. generate_app_context reads app.json through parse_app_config, reads the same resource
 * again for its package block, then adds the permission table, icon, assets and bridge scripts.
 * Both readers take their values through a ConfigReader and check problem() once after the last
 * field, not after each one.
 */
#include "shell/app_context.hpp"

#include "shell/config_reader.hpp"
#include "shell/embedded.hpp"

namespace shell {

namespace {

// A view of the same memory, not a copy, so it is valid only as long as the bytes are.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<AppConfig, std::string> parse_app_config(std::string_view json) {
  auto doc = support::parse_json(json, /*with_positions=*/false);
  if (!doc || !doc->is_object()) {
    return std::unexpected("the application configuration is not a JSON object");
  }
  ConfigReader r;
  AppConfig c;
  c.product_name = r.text(r.at(*doc, "productName"));
  c.version = r.text(r.at(*doc, "version"));
  c.identifier = r.text(r.at(*doc, "identifier"));
  const auto& w = r.at(*doc, "window");
  c.window.label = r.text(r.at(w, "label"));
  c.window.url = r.text(r.at(w, "url"));
  c.window.title = r.text(r.at(w, "title"));
  c.window.create = r.flag(r.at(w, "create"));
  c.window.width = r.whole_number(r.at(w, "width"));
  c.window.height = r.whole_number(r.at(w, "height"));
  c.window.min_width = r.whole_number(r.at(w, "minWidth"));
  c.window.min_height = r.whole_number(r.at(w, "minHeight"));
  c.window.maximized = r.flag(r.at(w, "maximized"));
  c.window.resizable = r.flag(r.at(w, "resizable"));
  c.window.decorations = r.flag(r.at(w, "decorations"));
  c.frontend_dist = r.text(r.at(r.at(*doc, "build"), "frontendDist"));
  c.bundle_icons = r.texts(r.at(r.at(*doc, "bundle"), "icons"));
  // Records only whether a value other than null is set; the policy's content is not kept.
  c.csp = !r.at(r.at(*doc, "security"), "csp").is_null();
  const auto& updater = r.at(*doc, "updater");
  c.updater.endpoints = r.texts(r.at(updater, "endpoints"));
  c.updater.pubkey = r.text(r.at(updater, "pubkey"));
  // The fields above are filled without checks of their own, so `c` must not be used before this
  // test.
  if (r.problem()) {
    return std::unexpected("the application configuration is malformed: " + *r.problem());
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
  // Dereferences `config` and `version` by reference, so it may run only after both have been
  // checked.
  auto read_package = [&]() -> std::expected<PackageInfo, std::string> {
    auto doc = support::parse_json(as_text(embedded::resource("app.json")), false);
    ConfigReader r;
    if (!doc) r.unreadable();
    // Stands in for a document that did not parse, so the reads below can still run and the fault
    // is reported at the one check after them.
    const support::JsonValue none;
    const auto& p = r.at(doc ? *doc : none, "package");
    PackageInfo info{config->product_name, *version, r.text(r.at(p, "authors")),
                     r.text(r.at(p, "description")), r.text(r.at(p, "codeName"))};
    if (r.problem()) {
      return std::unexpected("the package information is malformed: " + *r.problem());
    }
    return info;
  };
  auto package = read_package();
  if (!package) return std::unexpected(package.error());

  auto table = parse_permission_table(as_text(embedded::resource("permissions.json")));
  if (!table) return std::unexpected(table.error());

  auto icon = embedded::resource("window-icon.rgba");
  // 32 x 32 pixels at 4 bytes each is 4096 bytes. The exact match is what lets the WindowIcon
  // below state its size as 32 by 32 without looking at the data.
  if (icon.size() != 32 * 32 * 4) return std::unexpected("the default window icon is missing");

  // Taken before `config` is moved into the result. An empty endpoint list means that no updates
  // are offered.
  const bool offers_updates = !config->updater.endpoints.empty();
  // Six scripts are expected whether or not updates are offered, so a change in their number must
  // be made here too.
  if (bridge_scripts(offers_updates).size() != 6) {
    return std::unexpected("the bridge script is malformed");
  }
  // The icon is passed as a span over the embedded resource, so its pixels are not copied.
  return AppContext{std::move(*config),
                    std::move(*package),
                    std::move(assets),
                    WindowIcon{32, 32, icon},
                    PermissionAuthority(std::move(*table)),
                    bridge_scripts(offers_updates)};
}

}  // namespace shell
