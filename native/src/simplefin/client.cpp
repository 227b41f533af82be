/*
 * Turns a setup token into an access URL, and an access URL into parsed account data, with one
 * blocking request per call. Both public calls check their input, build an HttpRequest, hand it to
 * perform and turn each outcome into a result or an error text. claim_token ends with the trimmed
 * answer; fetch_accounts passes the credentials apart from the URL and takes the body through
 * UTF-8 conversion and JSON parsing into records. The helpers in front work on UTF-8 bytes, and
 * the decoding ones rely on the text being valid.
 */
#include "simplefin/client.hpp"

#include <utility>

#include "simplefin/log.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"
#include "support/wipe.hpp"

namespace simplefin {

namespace {

bool is_success(long status) { return status >= 200 && status < 300; }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character that starts at `i` of valid UTF-8 text, with its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // Keeps the payload bits of the lead byte. For E2 80 83 the length is 3, the mask 0x0F leaves 2,
  // and the two continuation bytes then give 0x80 and 0x2003.
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, len};
}

// Trims Unicode white space (line breaks included) at both ends of valid UTF-8 text.
std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [c, len] = decode_at(s, begin);
    if (!is_unicode_space(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Steps back from the last byte over continuation bytes, so that a whole character is decoded
    // and, if it is a space, removed as one.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [c, len] = decode_at(s, start);
    if (!is_unicode_space(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

// Drops a trailing incomplete character from bytes that were cut at an arbitrary place.
void drop_cut_character(std::string& bytes) {
  std::size_t start = bytes.size();
  std::size_t back = 0;
  while (start > 0 && back < 4 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
    --start;
    ++back;
  }
  // No lead byte was found: the bytes are empty or only continuation bytes, and they stay as they
  // are.
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>(bytes[start - 1]);
  const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // The lead byte promises more bytes than follow it. E2 82 has length 3 but only 2 bytes, so both
  // go; E2 82 AC is whole and stays.
  if (len > back + 1) bytes.resize(start - 1);
}

using support::wipe;

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> claim_token(std::string_view setup_token,
                                                                  const ClientOptions& options) {
  auto decoded = support::base64_decode(setup_token);
  if (!decoded) return std::unexpected("Invalid token encoding: " + decoded.error());
  std::string claim_url(decoded->begin(), decoded->end());
  if (std::string problem = support::utf8_error(claim_url); !problem.empty()) {
    return std::unexpected("Invalid token UTF-8: " + problem);
  }

  auto url = parse_url(claim_url);
  // The text is fixed and leaves out the parser's message, because the decoded URL contains the
  // one-time token.
  if (!url) return std::unexpected("Failed to claim token: builder error");
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = std::move(*url);
  // User information in a claim URL is dropped: the claim carries no authentication.
  wipe(request.url.username);
  wipe(request.url.password);
  // A refused claim is reported by its status alone, so its body is not needed.
  request.read_error_body = false;
  auto response = perform(request, options);
  if (!response) {
    // The claim URL's path is the one-time setup token: the text names only the scheme and the
    // host (with its port) that the claim went to, never the path or the query.
    HttpError error = std::move(response.error());
    if (!error.url.empty()) {
      wipe(error.url);
      error.url = request.url.origin_text();
    }
    return std::unexpected("Failed to claim token: " + error.to_string());
  }
  if (!is_success(response->status)) {
    return std::unexpected("Claim failed with status: " + status_text(response->status));
  }
  if (!response->body_complete) {
    return std::unexpected("Failed to read response: " + std::string(kBodyReadError));
  }
  // The conversion comes first because trim_unicode needs valid UTF-8.
  return trim_unicode(support::utf8_lossy(response->body));
}

// A path of "/api//" becomes "/api" and "/" becomes empty, so exactly one slash stands before
// "accounts".
std::string accounts_request_url(const ParsedUrl& access_url, std::int64_t start_date) {
  std::string path = access_url.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return access_url.scheme + "://" + access_url.host +
         (access_url.port ? ":" + std::to_string(*access_url.port) : std::string()) + path +
         "/accounts?start-date=" + std::to_string(start_date) + "&pending=1";
}

[[nodiscard]] std::expected<SimpleFinAccountSet, std::string> fetch_accounts(
    std::string_view access_url, const ClientOptions& options) {
  auto parsed = parse_url(access_url);
  if (!parsed) return std::unexpected("Invalid access URL: " + parsed.error());

  const std::int64_t start = support::unix_seconds_now() - kFetchWindowSeconds;
  // Built from scheme, host, port and path only, so the user information of the access URL does
  // not reach the log line or the error texts.
  const std::string request_url = accounts_request_url(*parsed, start);
  log_line("[SIMPLEFIN] Fetching from: " + request_url + " (start-date: " + std::to_string(start) +
           " = 35 days ago)");

  HttpRequest request;
  request.method = HttpMethod::Get;
  request.basic_user = std::move(parsed->username);
  request.basic_password = std::move(parsed->password);
  // A moved-from string may still hold its characters in its inline buffer, so the sources are
  // wiped too.
  wipe(parsed->username);
  wipe(parsed->password);
  // Starts as a builder error, which stays in place if the rebuilt URL does not parse. Both
  // outcomes then pass the wipes below before any return.
  std::expected<HttpResponse, HttpError> response =
      std::unexpected(HttpError{HttpError::Kind::Builder, request_url});
  if (auto target = parse_url(request_url)) {
    request.url = std::move(*target);
    response = perform(request, options);
  }
  wipe(*request.basic_user);
  wipe(*request.basic_password);
  if (!response) {
    return std::unexpected("Failed to fetch accounts: " + response.error().to_string());
  }
  if (!is_success(response->status)) {
    std::string body;
    if (response->body_complete) {
      // An error body is cut by byte count, possibly inside a character; the broken rest is
      // removed before the conversion to text.
      if (response->body_truncated) drop_cut_character(response->body);
      body = support::utf8_lossy(response->body);
    }
    return std::unexpected("Fetch failed with status " + status_text(response->status) + ": " +
                           body);
  }
  if (!response->body_complete) {
    return std::unexpected("Failed to read response: " + std::string(kBodyReadError));
  }
  std::string body = support::utf8_lossy(response->body);
  // Frees the raw copy, which may be as large as the body cap, before the parser builds its tree.
  response->body.clear();
  response->body.shrink_to_fit();
  // The body is the person's bank data: only its size is logged.
  log_line("[SIMPLEFIN] Response received: " + std::to_string(body.size()) + " bytes");

  auto value = support::parse_json(body);
  if (!value) return std::unexpected("Failed to parse response: " + value.error());
  auto set = account_set_from_value(*value);
  if (!set) return std::unexpected("Failed to parse response: " + set.error());

  // Accounts and transactions by id and count: names, amounts and descriptions stay out.
  for (const SimpleFinAccount& account : set->accounts) {
    // An account without a transaction list counts as 0; at most the first three ids are logged
    // for each account.
    const std::size_t count = account.transactions ? account.transactions->size() : 0;
    log_line("[SIMPLEFIN] Account " + account.id + ": " + std::to_string(count) + " transactions");
    for (std::size_t i = 0; i < count && i < 3; ++i) {
      log_line("[SIMPLEFIN]   - transaction " + (*account.transactions)[i].id);
    }
  }
  // The move is needed: `*set` is not a plain local variable, so returning it alone would copy all
  // records.
  return std::move(*set);
}

}  // namespace simplefin
