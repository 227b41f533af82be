/*
 * Turns a JSON text into a permission table and answers calls against it. Parsing either yields a
 * complete table or one error text, never a partly filled table. A check passes through the
 * operation's lists, the window label and the page's origin in that order, and the first failure
 * gives the refusal; opening a URL then goes on to the deny and allow patterns. The checks only
 * read the table.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <cctype>

#include "shell/config_reader.hpp"

namespace shell {

namespace {

using support::JsonValue;

std::expected<std::vector<std::string>, std::string> string_list(const JsonValue& v,
                                                                 const char* what) {
  if (!v.is_array()) return std::unexpected(std::string(what) + " must be a list");
  std::vector<std::string> out;
  // The first item of another type fails the whole list; an empty array is valid and gives an
  // empty list.
  for (const auto& item : v.items) {
    if (!item.is_string()) return std::unexpected(std::string(what) + " must hold texts");
    out.push_back(item.string);
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> url_list(const JsonValue& v,
                                                              const char* what) {
  if (!v.is_array()) return std::unexpected(std::string(what) + " must be a list");
  std::vector<std::string> out;
  for (const auto& item : v.items) {
    // Null stands both for an entry that is not an object and for one without "url", so one test
    // below covers the two. Other members of the entry are ignored.
    const JsonValue* url = item.is_object() ? item.find("url") : nullptr;
    if (url == nullptr || !url->is_string()) {
      return std::unexpected(std::string(what) + " entries must be {\"url\": pattern}");
    }
    out.push_back(url->string);
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The character goes through unsigned char because std::tolower is undefined for negative
  // values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme of a URL (RFC 3986: a letter, then letters, digits, "+", "-", "."), or empty.
std::string_view scheme_of(std::string_view url) {
  auto colon = url.find(':');
  // A colon in first place is turned away here, so scheme[0] below always exists.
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
    // Refuses the space, the control characters and DEL. As c is unsigned, bytes of 0x80 and above
    // pass; as signed values they would be negative and fail the first comparison.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return !scheme_of(url).empty();
}

}  // namespace

std::expected<PermissionTable, std::string> parse_permission_table(std::string_view json) {
  auto doc = support::parse_json(json, /*with_positions=*/false);
  if (!doc || !doc->is_object()) {
    return std::unexpected("the permission table is not a JSON object");
  }
  ConfigReader r;
  PermissionTable t;
  t.window = r.text(r.at(*doc, "window"));
  t.local_only = r.text(r.at(*doc, "context")) == "local";
  t.check_app_commands = r.flag(r.at(*doc, "checkAppCommands"));
  auto granted = string_list(r.at(*doc, "granted"), "granted");
  auto denied = string_list(r.at(*doc, "denied"), "denied");
  const auto& scopes = r.at(*doc, "scopes");
  auto fs_allow = string_list(r.at(r.at(scopes, "fs"), "allow"), "fs.allow");
  const auto& opener = r.at(scopes, "opener");
  auto url_allow = url_list(r.at(opener, "allow"), "opener.allow");
  auto url_deny = url_list(r.at(opener, "deny"), "opener.deny");
  // Looked at after all the reads, and before the list errors, so the reader's problem is the one
  // reported when both exist.
  if (r.problem()) {
    return std::unexpected("the permission table is malformed: " + *r.problem());
  }
  for (auto* list : {&granted, &denied, &fs_allow}) {
    if (!*list) return std::unexpected(list->error());
  }
  for (auto* list : {&url_allow, &url_deny}) {
    if (!*list) return std::unexpected(list->error());
  }
  // The lists may be dereferenced from here on, since the loops above returned on any error.
  t.granted = std::move(*granted);
  t.denied = std::move(*denied);
  t.fs_allow = std::move(*fs_allow);
  t.url_allow = std::move(*url_allow);
  t.url_deny = std::move(*url_deny);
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
  // A "*" anywhere else is an ordinary character; without one of the two forms above the rest must
  // be equal, case included.
  return rest_pattern == rest;
}

std::expected<void, std::string> PermissionAuthority::authorize(std::string_view operation,
                                                                std::string_view window_label,
                                                                bool is_local) const {
  const std::string op(operation);
  auto listed = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), op) != list.end();
  };
  // Ids are compared whole. An operation in neither list is refused, and one in both is refused
  // too, as denial wins.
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
  // The operation's own refusal is passed on unchanged, before the URL is compared with any
  // pattern.
  if (auto ok = authorize(operation, window_label, is_local); !ok) return ok;
  // Deny patterns come first, so a URL that matches both lists is refused.
  for (const auto& p : table_.url_deny) {
    if (url_matches(p, url)) return std::unexpected(std::string(kUrlRefused));
  }
  for (const auto& p : table_.url_allow) {
    if (url_matches(p, url)) return {};
  }
  // A URL no pattern names ends here, so an empty allow list refuses every URL.
  return std::unexpected(std::string(kUrlRefused));
}

}  // namespace shell
