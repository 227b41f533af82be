// A compact absolute-URL parser after the WHATWG URL Standard. Only what a client of http and
// https needs is kept exact; other schemes are parsed just far enough to be refused later.
#include "simplefin/url.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "support/hex.hpp"

namespace simplefin {

namespace {

// Parsing runs left to right over cleaned text: parse_url takes the scheme, authority, path and
// query in turn and returns at the first error. The scheme is settled first because whether it is
// special decides the separators, host rules and query encoding used afterwards. parse_host sends
// bracketed hosts to parse_ipv6, and special-scheme domains whose last label is a number to
// parse_ipv4. The ParsedUrl methods only join or compare the stored parts, so they rely on
// parse_url having normalised them. The helpers share no mutable state.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sets grow: SpecialQuery is Query plus the apostrophe, Path is Query plus ? ` { }, and
// Userinfo is Path plus the delimiters that would otherwise split an authority.
enum class EncodeSet { Query, SpecialQuery, Path, Userinfo };

// "%" reaches the default and is left alone, so an existing "%20" does not become "%2520", and
// encoding a text twice changes nothing more.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
      return true;
    case '\'':
      return set == EncodeSet::SpecialQuery;
    case '?':
    case '`':
    case '{':
    case '}':
      return set == EncodeSet::Path || set == EncodeSet::Userinfo;
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return set == EncodeSet::Userinfo;
    default:
      return false;
  }
}

// Works on bytes, not characters: a UTF-8 "é" (C3 A9) comes out as "%C3%A9".
std::string percent_encode(std::string_view in, EncodeSet set) {
  // Percent-encoding writes upper-case digits, as URL serialisers do.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Malformed escapes such as "%4" or "%zz" are copied as they stand. Decoded output is not scanned
// again, so "%2541" gives "%41", not "A".
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  // "file" has no default port, so it must be named here to count as special.
  return default_port(scheme).has_value() || scheme == "file";
}

// One IPv4 number in decimal, octal (leading 0) or hexadecimal (0x).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // Catches the gap in "1..2". A bare "0x" gets past this check, has no digits left for the loop
  // and reads as 0.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    // Checked after each digit so that value is at most about 2^40 before the next multiplication
    // by up to 16, which cannot overflow 64 bits.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid address
  }
  return value;
}

// Decides whether a domain must be read as IPv4, by its last label alone and ignoring one trailing
// dot. "a.09" answers true although 09 is no octal number, so parse_ipv4 then refuses it instead
// of it passing as a name.
bool ends_in_number(std::string_view host) {
  std::string_view last = host;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

[[nodiscard]] std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  const std::string kError = "invalid IPv4 address";
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed, as in "1.2.3.4."; an empty part elsewhere fails in
  // parse_ipv4_number.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(kError);
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::unexpected(kError);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(kError);
  }
  // The last number fills all the bytes the earlier ones leave: with one part it may reach 2^32 -
  // 1, with four parts only 255.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(kError);
  std::uint64_t address = numbers.back();
  // Earlier numbers go in from the top byte down. "127.1" has the numbers 127 and 1, so the
  // address is 1 + (127 << 24), written as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

[[nodiscard]] std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  const std::string kError = "invalid IPv6 address";
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  // Index of the piece where "::" was seen, or -1. A second "::" is refused, since the length of
  // each gap would be ambiguous.
  int compress = -1;
  std::size_t i = 0;
  if (i < in.size() && in[i] == ':') {
    if (in.size() < 2 || in[1] != ':') return std::unexpected(kError);
    i += 2;
    // The "::" itself takes up one piece, which stays zero, so it stands for at least one zero
    // piece.
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return std::unexpected(kError);
    if (in[i] == ':') {
      if (compress != -1) return std::unexpected(kError);
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && i < in.size() && hex_value(in[i]) >= 0) {
      value = value * 16 + hex_value(in[i]);
      ++i;
      ++length;
    }
    if (i < in.size() && in[i] == '.') {  // an embedded IPv4 address
      // The dotted form fills two pieces, so it can start at piece 6 at the latest.
      if (length == 0 || piece > 6) return std::unexpected(kError);
      // The digits just read were taken as hexadecimal; step back to read them again as decimal.
      i -= length;
      int seen = 0;
      while (i < in.size()) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (in[i] != '.' || seen >= 4) return std::unexpected(kError);
          ++i;
        }
        if (i >= in.size() || !is_digit(in[i])) return std::unexpected(kError);
        while (i < in.size() && is_digit(in[i])) {
          int n = in[i] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = n;
          } else if (ipv4_piece == 0) {
            // A further digit after a leading zero is refused, so "01" is an error here, unlike
            // the octal reading in parse_ipv4.
            return std::unexpected(kError);
          } else {
            ipv4_piece = ipv4_piece * 10 + n;
          }
          if (ipv4_piece > 255) return std::unexpected(kError);
          ++i;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 256 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::unexpected(kError);
      break;
    }
    if (i < in.size() && in[i] == ':') {
      ++i;
      // A single ":" must be followed by something, so "1:" fails, while in "1::" the second colon
      // is handled by the next round.
      if (i >= in.size()) return std::unexpected(kError);
    } else if (i < in.size()) {
      return std::unexpected(kError);
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // The pieces read after "::" move to the end, last one first, and zeros take their place. For
    // "::1", piece is 2 and compress is 1, so one swap moves the 1 from index 1 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::unexpected(kError);
  }
  // Serialise with the longest run (two or more) of zero pieces compressed.
  int best = -1, best_len = 1;
  for (int s = 0; s < 8;) {
    if (pieces[s] != 0) {
      ++s;
      continue;
    }
    int e = s;
    while (e < 8 && pieces[e] == 0) ++e;
    // Strictly greater, so the first of two equally long runs wins; best_len starts at 1, which
    // leaves a lone zero piece uncompressed.
    if (e - s > best_len) {
      best = s;
      best_len = e - s;
    }
    s = e;
  }
  std::string out = "[";
  for (int p = 0; p < 8; ++p) {
    if (p == best) {
      // A piece before the run has already written its own ":", so one more completes the "::";
      // only a run at the start writes both.
      out += (p == 0) ? "::" : ":";
      p += best_len - 1;
      continue;
    }
    std::string h;
    for (unsigned v = pieces[p];; v >>= 4) {
      h.insert(h.begin(), support::kHexDigits[v & 15]);
      if (v < 16) break;
    }
    out += h;
    if (p != 7) out += ":";
  }
  return out + "]";
}

[[nodiscard]] std::expected<std::string, std::string> parse_host(std::string_view input,
                                                                 bool special) {
  if (!input.empty() && input.front() == '[') {
    // This also refuses a lone "[", whose last character is itself, so the size minus 2 below
    // cannot wrap around.
    if (input.back() != ']') return std::unexpected("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (std::string_view(" #/:<>?@[\\]^|").find(c) != std::string_view::npos) {
        return std::unexpected("invalid domain character");
      }
    }
    return percent_encode(input, EncodeSet::Query);
  }
  // Decoding comes before the checks so that an escaped delimiter is caught too: "a%2Fb" decodes
  // to "a/b" and is refused.
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::unexpected("invalid international domain name");
    if (u < 0x20 || u == 0x7F ||
        std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return std::unexpected("invalid domain character");
    }
    c = to_lower(c);
  }
  if (domain.empty()) return std::unexpected("empty host");
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count as dots, in either letter case, so "%2E." also climbs one folder.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string lower;
  for (char c : s) lower.push_back(to_lower(c));
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

std::string parse_path(std::string_view in, bool special) {
  std::vector<std::string> segments;
  if (in.empty()) return special ? "/" : "";
  // `in` starts with a separator; each segment follows one.
  std::size_t i = 1;
  while (true) {
    std::size_t end = i;
    while (end < in.size() && in[end] != '/' && !(special && in[end] == '\\')) ++end;
    std::string_view segment = in.substr(i, end - i);
    const bool last = end >= in.size();
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty segment to keep the trailing slash: "/a/b/.." becomes
      // "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, EncodeSet::Path));
    }
    if (last) break;
    i = end + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

std::string ParsedUrl::origin_text() const {
  std::string out = scheme + ":";
  if (has_authority) out += "//" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string ParsedUrl::text_without_credentials() const {
  std::string out = origin_text() + path;
  if (query) out += "?" + *query;
  return out;
}

bool ParsedUrl::is_loopback_host() const {
  if (host == "localhost" || host == "[::1]") return true;
  // ".localhost" is ten characters long, so the size test demands at least one character before
  // the dot.
  if (host.size() > 10 && host.ends_with(".localhost")) return true;
  // Hosts that end in a number were normalised to dotted IPv4.
  if (host.starts_with("127.")) {
    // A domain such as "127.example.com" also starts with "127.", so any character other than a
    // digit or dot rules it out.
    for (char c : host) {
      if (!is_digit(c) && c != '.') return false;
    }
    return true;
  }
  return false;
}

[[nodiscard]] std::expected<ParsedUrl, std::string> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces are dropped; tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  ParsedUrl url;
  std::size_t i = 0;
  if (input.empty() || !is_alpha(input[0])) return std::unexpected("relative URL without a base");
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.')) {
    url.scheme.push_back(to_lower(input[i]));
    ++i;
  }
  if (i >= input.size() || input[i] != ':') return std::unexpected("relative URL without a base");
  ++i;
  const bool special = is_special(url.scheme);
  std::string_view rest = std::string_view(input).substr(i);
  auto is_separator = [&](char c) { return c == '/' || (special && c == '\\'); };

  if (url.scheme == "file") {
    // file: keeps an empty host ("file:///etc/passwd"); only two slashes open the authority.
    if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) rest.remove_prefix(2);
    url.has_authority = true;
  } else if (special) {
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    url.has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    url.has_authority = true;
  }

  if (url.has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end]) && rest[end] != '?' && rest[end] != '#') {
      ++end;
    }
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last "@" ends the user information, so in "a@b@host" the user name is "a@b", stored as
    // "a%40b".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      // The first ":" splits name from password; later ones belong to the password and are encoded
      // as "%3A".
      auto colon = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
      if (colon != std::string_view::npos) {
        url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
      }
    }
    // The port starts at the first ":" outside brackets.
    std::size_t colon = std::string_view::npos;
    // The colons of an IPv6 host such as "[::1]:8080" must not be taken for the start of the port.
    bool in_brackets = false;
    for (std::size_t k = 0; k < authority.size(); ++k) {
      if (authority[k] == '[') in_brackets = true;
      if (authority[k] == ']') in_brackets = false;
      if (authority[k] == ':' && !in_brackets) {
        colon = k;
        break;
      }
    }
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) {
      if (special && url.scheme != "file") return std::unexpected("empty host");
      // An empty host is accepted for file and non-special schemes, but only when no port
      // separator and no user name or password comes with it.
      if (colon != std::string_view::npos || !url.username.empty() || !url.password.empty()) {
        return std::unexpected("empty host");
      }
    } else {
      auto parsed = parse_host(host, special);
      if (!parsed) return std::unexpected(parsed.error());
      url.host = std::move(*parsed);
    }
    if (colon != std::string_view::npos) {
      std::string_view digits = authority.substr(colon + 1);
      if (!digits.empty()) {
        std::uint32_t port = 0;
        for (char c : digits) {
          if (!is_digit(c)) return std::unexpected("invalid port number");
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          // Tested per digit, so a long run of digits is refused before port can overflow. Leading
          // zeros are harmless: "00080" is 80.
          if (port > 65535) return std::unexpected("invalid port number");
        }
        // A scheme without a default compares unequal to any number, so its port is always kept.
        // An empty port, as in "host:", leaves url.port unset.
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
      }
    }
  }

  std::size_t query_at = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, query_at);
  if (url.has_authority) {
    url.path = parse_path(path, special);
  } else {
    url.path = percent_encode(path, EncodeSet::Query);  // an opaque path
  }
  // When "#" comes first, a later "?" belongs to the fragment and there is no query. A bare "?"
  // gives a present but empty query, which text_without_credentials writes back as "?".
  if (query_at != std::string_view::npos && rest[query_at] == '?') {
    std::string_view query = rest.substr(query_at + 1);
    query = query.substr(0, query.find('#'));
    url.query = percent_encode(query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  return url;
}

}  // namespace simplefin
