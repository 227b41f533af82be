#pragma once
// One HTTP/1.1 request over libcurl, with the safety rules of the bank-data client built in:
// only http and https (also after a redirect), plain http only to loopback hosts, certificate
// and host-name verification always on, bounded waits and bounded bodies, and credentials
// handed to curl only through its user and password options, so that no URL, log line or
// error text ever carries them. Besides the bank-data client, the application's updater uses
// it (https only, its body streamed to a file).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simplefin/url.hpp"

namespace simplefin {

struct ClientOptions {
  // PEM root certificates to trust in place of the system store (tests: the fake server's
  // own CA). Verification itself cannot be switched off.
  std::optional<std::string> trusted_ca_pem;
  // curl "HOST:PORT:ADDRESS" entries (tests: a non-loopback name that reaches the fake).
  std::vector<std::string> resolve;
  std::chrono::milliseconds connect_timeout{30'000};
  // A request that receives no byte for this long fails instead of waiting forever.
  std::chrono::seconds stall_timeout{60};
  std::chrono::milliseconds total_timeout{300'000};
  // A successful answer larger than this fails as a body that cannot be read.
  std::size_t max_body_bytes = 64u << 20;
  // An error answer's body is kept up to this size (it becomes part of an error text).
  std::size_t max_error_body_bytes = 64u << 10;
};

// The options every request of the process uses (the defaults unless a test changed them).
ClientOptions client_options();

enum class HttpMethod { Get, Post };

// A successful (2xx) body handed over as it arrives instead of being collected in the
// response. The cap of the options still applies to the bytes handed over.
struct BodyStream {
  // Once, when the head of the final 2xx answer is complete, with its announced length
  // (none for a chunked answer), before any byte of the body.
  std::function<void(std::optional<std::uint64_t> length)> on_start;
  // Each piece of the body in order. Returning false stops the transfer; the response then
  // reads as a body that could not be read whole.
  std::function<bool(std::string_view bytes)> on_chunk;
  // Optional: called now and then while the transfer runs, also while no byte arrives (curl's
  // progress callback, several times a second), so that what was received can be reported
  // during a stall.
  std::function<void()> on_tick;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  ParsedUrl url;                          // sent without its user information
  std::optional<std::string> basic_user;  // both set: HTTP basic authentication
  std::optional<std::string> basic_password;
  // For a non-2xx status: false stops at the head and never reads the body.
  bool read_error_body = true;
  // Refuses plain http altogether, also on redirects (even to loopback hosts).
  bool https_only = false;
  // Set: a 2xx body goes here, not into HttpResponse::body. Must outlive the call.
  BodyStream* body_stream = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string body;             // raw bytes, as far as read
  bool body_complete = true;    // false: the body could not be read whole
  bool body_truncated = false;  // an error body cut at its cap
};

struct HttpError {
  enum class Kind { Builder, Request, Redirect };
  Kind kind;
  std::string url;  // the request URL without credentials; empty when there was none
  // libcurl's own description of the failure ("Connection refused", "SSL certificate
  // problem: ..."); not part of to_string(), which keeps the bank client's texts.
  std::string detail;

  // "builder error", "error sending request" or "error following redirect", followed by
  // " for url ({url})" when there is a URL.
  std::string to_string() const;
};

// Sends the request and waits for the head and (when wanted) the body. A failure before the
// final head is an HttpError; a failure while reading the body is a response whose
// body_complete is false.
[[nodiscard]] std::expected<HttpResponse, HttpError> perform(const HttpRequest& request,
                                                             const ClientOptions& options);

// "{code} {reason}" with the standard reason phrase, or "<unknown status code>" in its place.
std::string status_text(long code);

// The text of a body that could not be read.
inline constexpr std::string_view kBodyReadError = "error decoding response body";

// Sets up libcurl once for the process. Call it before other threads start; every request
// also calls it, so forgetting it is safe.
void global_init();

}  // namespace simplefin
