#pragma once
// The part of the WHATWG URL Standard that the bank-data client needs: absolute URLs with
// their scheme, user information, host, port, path and query, normalised the way browsers do
// (lower-case scheme and host, default port dropped, percent-encoding, dot segments resolved).
//
// Hosts are ASCII domains, IPv4 and IPv6 addresses; a host with other characters is refused
// as an international domain name, which this client does not convert.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace simplefin {

struct ParsedUrl {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialised; empty when absent
  std::string password;  // percent-encoded as serialised; empty when absent
  std::string host;      // serialised: lower-case domain, dotted IPv4, or "[v6]"; may be empty
  std::optional<std::uint16_t> port;  // only a port other than the scheme's default
  std::string path;                   // serialised path ("/" at least for http and https)
  std::optional<std::string> query;   // without "?"
  bool has_authority = false;

  // scheme://host[:port] (no user information).
  std::string origin_text() const;
  // The whole URL without user information and fragment: what may appear in a message.
  std::string text_without_credentials() const;
  bool is_http_or_https() const { return scheme == "http" || scheme == "https"; }
  // localhost, a name under .localhost, 127.0.0.0/8 or ::1.
  bool is_loopback_host() const;
};

// Errors are the parser's short texts: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name".
[[nodiscard]] std::expected<ParsedUrl, std::string> parse_url(std::string_view input);

}  // namespace simplefin
