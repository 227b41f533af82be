#include "shell/permissions.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace shell {

namespace {

std::expected<std::vector<std::string>, std::string> string_list(const nlohmann::json& v,
                                                                 const char* what) {
  if (!v.is_array()) return std::unexpected(std::string(what) + " must be a list");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return std::unexpected(std::string(what) + " must hold texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> url_list(const nlohmann::json& v,
                                                              const char* what) {
  if (!v.is_array()) return std::unexpected(std::string(what) + " must be a list");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_object() || !item.contains("url") || !item["url"].is_string()) {
      return std::unexpected(std::string(what) + " entries must be {\"url\": pattern}");
    }
    out.push_back(item["url"].get<std::string>());
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme of a URL (RFC 3986: a letter, then letters, digits, "+", "-", "."), or empty.
std::string_view scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return scheme;
}

bool well_formed(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return !scheme_of(url).empty();
}

}  // namespace

std::expected<PermissionTable, std::string> parse_permission_table(std::string_view json) {
  auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::unexpected("the permission table is not a JSON object");
  }
  PermissionTable t;
  try {
    t.window = doc.at("window").get<std::string>();
    t.local_only = doc.at("context").get<std::string>() == "local";
    t.check_app_commands = doc.at("checkAppCommands").get<bool>();
    auto granted = string_list(doc.at("granted"), "granted");
    auto denied = string_list(doc.at("denied"), "denied");
    const auto& scopes = doc.at("scopes");
    auto fs_allow = string_list(scopes.at("fs").at("allow"), "fs.allow");
    auto url_allow = url_list(scopes.at("opener").at("allow"), "opener.allow");
    auto url_deny = url_list(scopes.at("opener").at("deny"), "opener.deny");
    for (auto* r : {&granted, &denied, &fs_allow}) {
      if (!*r) return std::unexpected(r->error());
    }
    for (auto* r : {&url_allow, &url_deny}) {
      if (!*r) return std::unexpected(r->error());
    }
    t.granted = std::move(*granted);
    t.denied = std::move(*denied);
    t.fs_allow = std::move(*fs_allow);
    t.url_allow = std::move(*url_allow);
    t.url_deny = std::move(*url_deny);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the permission table is malformed: ") + e.what());
  }
  return t;
}

bool url_matches(std::string_view pattern, std::string_view url) {
  if (!well_formed(url)) return false;
  std::string_view pattern_scheme = scheme_of(pattern);
  if (pattern_scheme.empty()) return false;
  if (lower(scheme_of(url)) != lower(pattern_scheme)) return false;
  // What follows the scheme: "*" takes anything, "//*" wants an authority part.
  std::string_view rest_pattern = pattern.substr(pattern_scheme.size() + 1);
  std::string_view rest = url.substr(pattern_scheme.size() + 1);
  if (rest_pattern == "*") return true;
  if (rest_pattern == "//*") return rest.size() > 2 && rest.substr(0, 2) == "//";
  return rest_pattern == rest;
}

std::expected<void, std::string> PermissionAuthority::authorize(std::string_view operation,
                                                                std::string_view window_label,
                                                                bool is_local) const {
  const std::string op(operation);
  auto listed = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), op) != list.end();
  };
  if (!listed(table_.granted) || listed(table_.denied)) {
    return std::unexpected("The shell operation " + op + " is not allowed");
  }
  if (window_label != table_.window) {
    return std::unexpected("The shell operation " + op + " is not allowed in this window");
  }
  if (table_.local_only && !is_local) {
    return std::unexpected("The shell operation " + op +
                           " is only allowed for the application's page");
  }
  return {};
}

std::expected<void, std::string> PermissionAuthority::authorize_url(std::string_view operation,
                                                                    std::string_view window_label,
                                                                    bool is_local,
                                                                    std::string_view url) const {
  if (auto ok = authorize(operation, window_label, is_local); !ok) return ok;
  for (const auto& p : table_.url_deny) {
    if (url_matches(p, url)) return std::unexpected(std::string(kUrlRefused));
  }
  for (const auto& p : table_.url_allow) {
    if (url_matches(p, url)) return {};
  }
  return std::unexpected(std::string(kUrlRefused));
}

}  // namespace shell
