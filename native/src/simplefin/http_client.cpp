// libcurl behind the bank-data client. One easy handle per request, dropped at the end; no
// connection, cookie or credential outlives the call.
#include "simplefin/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

#include "simplefin/client_testing.hpp"
#include "support/wipe.hpp"

namespace simplefin {

void global_init() {
  // Threads that arrive during the first call wait here until it has finished; later calls pass
  // straight through.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

std::mutex g_options_mutex;
// Built on first use, so it does not depend on the order of static initialisation. Callers hold
// g_options_mutex while they touch the reference.
ClientOptions& options_storage() {
  static ClientOptions options;
  return options;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks learn during one transfer.
struct Transfer {
  // These three pointers are borrowed from perform and its arguments, which outlive the transfer.
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  const ClientOptions* options = nullptr;
  HttpResponse response;
  // Belongs to the head being read: a Location line sets it and the next status line clears it.
  bool block_has_location = false;
  bool final_head = false;          // the head of the answer that is not followed further
  bool stopped_on_purpose = false;  // the body was left unread (or cut) by choice
  // Set by on_prerequest, so that perform can tell this abort from other failures.
  bool refused_redirect = false;
  std::size_t streamed = 0;  // bytes handed to the body stream
};

// Codes that, together with a Location header, mark a head as not final. 304 is not among them, so
// on_header takes it as a final answer.
bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case: "HTTP/1.1" matches
// "http/", but nothing with a capital letter in the prefix could match.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

long response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// curl calls this once per header line, for interim answers and redirects as well as for the last
// answer. A status line resets the state, a Location line is noted, and the empty line decides
// whether this head is the final one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (starts_with_ci(line, "http/")) {
    t.block_has_location = false;
    t.final_head = false;
  } else if (starts_with_ci(line, "location:")) {
    t.block_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    const long code = response_code(t.easy);
    // 100 is not final, nor is 302 with a Location; 302 without one is, as there is nowhere to go.
    // From here on perform returns a response instead of an error.
    if (code >= 200 && !(is_followed_redirect(code) && t.block_has_location)) {
      t.final_head = true;
      BodyStream* stream = t.request->body_stream;
      if (code < 300 && stream != nullptr && stream->on_start) {
        // curl reports -1 when the length is unknown, which becomes an empty optional for
        // on_start.
        curl_off_t announced = -1;
        curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        std::optional<std::uint64_t> total;
        if (announced >= 0) total = static_cast<std::uint64_t>(announced);
        try {
          stream->on_start(total);
        } catch (...) {
          // A count other than `length` makes curl fail the transfer. As final_head is already
          // set, perform reports a response with an incomplete body.
          return 0;  // ends the transfer; nothing may cross into curl
        }
      }
    }
  }
  return length;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // Holds back ticks until the final head, so on_tick does not run during connecting or redirects.
  // It can run for an error answer too, as any final head sets the flag.
  if (!t.final_head) return 0;
  try {
    // Needs no null check, because perform registers this callback only when both the stream and
    // its on_tick are set.
    t.request->body_stream->on_tick();
  } catch (...) {
    return 1;  // ends the transfer; nothing may cross into curl
  }
  return 0;
}

// Receives the body piece by piece and sends it one of three ways: left unread, to the stream, or
// into the response. The return value steers curl: `length` goes on, any other count ends the
// transfer, and stopped_on_purpose tells perform whether that counts as a failure.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const long code = response_code(t.easy);
  const bool success = code >= 200 && code < 300;
  std::string& body = t.response.body;
  if (!success && !t.request->read_error_body) {
    t.stopped_on_purpose = true;
    // For an empty piece 0 would equal `length` and let the transfer go on, so 1 is returned
    // instead.
    return length == 0 ? 1 : 0;  // any count but `length` ends the transfer
  }
  if (success && t.request->body_stream != nullptr) {
    // The piece that would pass the cap is not handed over at all; perform then reports the body
    // as incomplete.
    if (t.streamed + length > t.options->max_body_bytes) return 0;  // over the cap
    t.streamed += length;
    try {
      return t.request->body_stream->on_chunk(std::string_view(data, length)) ? length : 0;
    } catch (...) {
      return 0;
    }
  }
  const std::size_t cap = success ? t.options->max_body_bytes : t.options->max_error_body_bytes;
  // The body never grows past the cap, so the subtraction below cannot wrap. With a cap of 65536
  // and 60000 bytes held, a piece of 10000 adds its first 5536 and marks the body as truncated.
  if (body.size() + length > cap) {
    // A cut success body would be useless as data, so it fails, while a cut error body still
    // serves as a message.
    if (success) return 0;  // over the cap: the body is not read
    body.append(data, cap - body.size());
    t.response.body_truncated = true;
    t.stopped_on_purpose = true;
    return 0;
  }
  body.append(data, length);
  return length;
}

// Runs before every request on a connection, the first and each redirect: only http and
// https, and plain http only to a loopback host.
int on_prerequest(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  char* current = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
  auto url = parse_url(current == nullptr ? "" : current);
  // Repeats the checks that perform made on the first URL, because a redirect can change both
  // scheme and host.
  if (!url || !url->is_http_or_https() || (url->scheme == "http" && !url->is_loopback_host()) ||
      (t.request->https_only && url->scheme != "https")) {
    t.refused_redirect = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

using support::wipe;

}  // namespace

// Returns a copy made under the lock, so a later change does not touch a request already running
// with it.
ClientOptions client_options() {
  std::lock_guard lock(g_options_mutex);
  return options_storage();
}

namespace testing {
void set_client_options(ClientOptions options) {
  std::lock_guard lock(g_options_mutex);
  options_storage() = std::move(options);
}
void reset_client_options() { set_client_options(ClientOptions{}); }
}  // namespace testing

std::string HttpError::to_string() const {
  std::string text;
  switch (kind) {
    case Kind::Builder:
      text = "builder error";
      break;
    case Kind::Request:
      text = "error sending request";
      break;
    case Kind::Redirect:
      text = "error following redirect";
      break;
  }
  if (!url.empty()) text += " for url (" + url + ")";
  return text;
}

[[nodiscard]] std::expected<HttpResponse, HttpError> perform(const HttpRequest& request,
                                                             const ClientOptions& options) {
  // Used both as the address given to curl and in the errors, so credentials appear in neither.
  const std::string url_text = request.url.text_without_credentials();
  std::string detail;
  // `detail` is captured by reference and read when `fail` runs, so it has to be set before the
  // call.
  auto fail = [&](HttpError::Kind kind) {
    return std::unexpected(HttpError{kind, url_text, detail});
  };
  if (!request.url.is_http_or_https() || request.url.host.empty()) {
    return fail(HttpError::Kind::Builder);
  }
  if (request.https_only && request.url.scheme != "https") {
    detail = "only https is allowed";
    return fail(HttpError::Kind::Builder);
  }
  // Credentials and the claim answer must not cross a network in the clear.
  if (request.url.scheme == "http" && !request.url.is_loopback_host()) {
    return fail(HttpError::Kind::Builder);
  }

  global_init();
  // Declared before the handle, which may still write to it while it is cleaned up.
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(HttpError::Kind::Builder);
  CURL* h = easy.get();
  Transfer t;
  t.easy = h;
  t.request = &request;
  t.options = &options;

  // curl keeps only pointers to these lists, so they must stay alive until curl_easy_perform has
  // returned.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  bool set_ok = true;
  // After the first failure the remaining options are skipped, and the one check before the
  // transfer stops the request; it is never sent with a setting missing. The option function is
  // variadic, so numbers must arrive as long, hence the 1L and the casts.
  auto set = [&](CURLoption option, auto value) {
    set_ok = set_ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  // Limits the scheme of the first URL and of redirects. The loopback rule for plain http cannot
  // be expressed here and is left to on_prerequest.
  const char* protocols = request.https_only ? "https" : "http,https";
  set(CURLOPT_URL, url_text.c_str());
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_PREREQFUNCTION, on_prerequest);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
  // curl calls the progress function only when CURLOPT_NOPROGRESS is 0.
  if (request.body_stream != nullptr && request.body_stream->on_tick) {
    set(CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (options.trusted_ca_pem) {
    // With CURL_BLOB_COPY curl takes its own copy, so `blob` may go out of scope. The directory of
    // system certificates is cleared as well, as it would otherwise be consulted beside these
    // roots.
    curl_blob blob{const_cast<char*>(options.trusted_ca_pem->data()),
                   options.trusted_ca_pem->size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  for (const std::string& entry : options.resolve) {
    // curl_slist_append takes the old head and returns the head to keep, so ownership is released
    // for the call and taken back from its result.
    resolve.reset(curl_slist_append(resolve.release(), entry.c_str()));
  }
  if (resolve) set(CURLOPT_RESOLVE, resolve.get());
  if (request.method == HttpMethod::Post) {
    // An empty body; curl's own form content type is removed.
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, "");
    set(CURLOPT_POSTFIELDSIZE, 0L);
    // A header name with a colon and no value tells curl to leave that header out.
    headers.reset(curl_slist_append(nullptr, "Content-Type:"));
    set(CURLOPT_HTTPHEADER, headers.get());
  }
  std::string user, password;
  // With only one of the two set, no authentication is sent. CURLOPT_UNRESTRICTED_AUTH is not set,
  // so curl does not pass the credentials on when a redirect leads to another host.
  if (request.basic_user && request.basic_password) {
    user = *request.basic_user;
    password = *request.basic_password;
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, user.c_str());
    set(CURLOPT_PASSWORD, password.c_str());
  }
  if (!set_ok) {
    wipe(user);
    wipe(password);
    return fail(HttpError::Kind::Builder);
  }

  // Blocks until the transfer ends; the callbacks above run inside this call, on this thread.
  const CURLcode rc = curl_easy_perform(h);
  wipe(user);
  wipe(password);
  t.response.status = response_code(h);
  // The buffer holds the specific message when curl wrote one; otherwise the general text for the
  // code is used.
  if (rc != CURLE_OK) detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);

  if (rc == CURLE_OK) return std::move(t.response);
  // Replaces curl's own message, which would only speak of a callback abort.
  if (t.refused_redirect) detail = "a redirect to a disallowed address was refused";
  if (t.refused_redirect || rc == CURLE_TOO_MANY_REDIRECTS) return fail(HttpError::Kind::Redirect);
  // The final head had arrived, so this is a response. An error body cut at its cap still counts
  // as complete, with body_truncated set; a time-out in the middle of the body does not.
  if (t.final_head) {
    if (!t.stopped_on_purpose) t.response.body_complete = false;
    return std::move(t.response);
  }
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  // After at least one redirect, an unsupported scheme came from a Location header and not from
  // the caller's URL.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) return fail(HttpError::Kind::Redirect);
  if (rc == CURLE_URL_MALFORMAT) return fail(HttpError::Kind::Builder);
  // What remains failed before a final head, such as name lookup, connection, certificate check or
  // time-out.
  return fail(HttpError::Kind::Request);
}

std::string status_text(long code) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A code outside the table keeps its number: 599 gives "599 <unknown status code>".
  for (const auto& [known, reason] : kReasons) {
    if (known == code) return std::to_string(code) + " " + std::string(reason);
  }
  return std::to_string(code) + " <unknown status code>";
}

}  // namespace simplefin
