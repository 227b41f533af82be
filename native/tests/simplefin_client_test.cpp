// The bank-data client against the fake server: URL handling, the claim and the fetch over
// HTTP and HTTPS, their exact error texts, the safety rules and the "[SIMPLEFIN]" lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "fake_bank_server.hpp"
#include "simplefin/client.hpp"
#include "simplefin/url.hpp"
#include "stderr_capture.hpp"
#include "support/base64.hpp"
#include "support/time.hpp"

namespace {

using namespace simplefin;
using testing_support::FakeBankServer;
using testing_support::StderrCapture;
using namespace std::chrono_literals;

std::string b64(std::string_view text) {
  return support::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void clear_proxies() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

ClientOptions test_options() {
  ClientOptions o;
  o.trusted_ca_pem = FakeBankServer::certificates().ca_pem();
  o.connect_timeout = 2s;
  o.stall_timeout = 1s;
  o.total_timeout = 20s;
  o.max_body_bytes = 1u << 20;
  o.max_error_body_bytes = 1024;
  return o;
}

TEST(SimpleFinUrl, ParsesAndNormalises) {
  struct Case {
    const char* input;
    const char* without_credentials;
    const char* user;
    const char* password;
  } cases[] = {
      {"https://u:p@Bridge.Example.COM:443/simplefin/", "https://bridge.example.com/simplefin/",
       "u", "p"},
      {"HTTP://localhost:8080", "http://localhost:8080/", "", ""},
      {"https://a%40b:p%3Aw@h/x?q=1#frag", "https://h/x?q=1", "a%40b", "p%3Aw"},
      {"https://us er:pa\"ss@h/a b", "https://h/a%20b", "us%20er", "pa%22ss"},
      {"https://u@h/", "https://h/", "u", ""},
      {"https://x:y@z@h/", "https://h/", "x", "y%40z"},
      {" \thttps://h/a/./b/../c\n ", "https://h/a/c", "", ""},
      {"https:\\\\h\\a\\b", "https://h/a/b", "", ""},
      {"https://[0:0:0:0:0:0:0:1]:8443/p", "https://[::1]:8443/p", "", ""},
      {"https://0x7f.1/", "https://127.0.0.1/", "", ""},
      {"https://h/%2e%2E/x", "https://h/x", "", ""},
      {"https://h/é", "https://h/%C3%A9", "", ""},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->text_without_credentials(), c.without_credentials) << c.input;
    EXPECT_EQ(url->username, c.user) << c.input;
    EXPECT_EQ(url->password, c.password) << c.input;
  }
}

TEST(SimpleFinUrl, Errors) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"", "relative URL without a base"},
      {"/simplefin", "relative URL without a base"},
      {"bridge.example.com/simplefin", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://u:p@/x", "empty host"},
      {"https://h:99999/", "invalid port number"},
      {"https://h:12a/", "invalid port number"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3]/", "invalid IPv6 address"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://a<b/", "invalid domain character"},
      {"https://bänk.example/", "invalid international domain name"},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(SimpleFinUrl, RequestUrlCarriesNoCredentialsQueryOrFragment) {
  struct Case {
    const char* access;
    const char* request;
  } cases[] = {
      {"https://u:p@h/simplefin/", "https://h/simplefin/accounts?start-date=7&pending=1"},
      {"https://u:p@h/", "https://h/accounts?start-date=7&pending=1"},
      {"https://u:p@h///x///", "https://h///x/accounts?start-date=7&pending=1"},
      {"https://u:p@h:443/s?token=1#f", "https://h/s/accounts?start-date=7&pending=1"},
      {"https://u:p@h:8443/s", "https://h:8443/s/accounts?start-date=7&pending=1"},
      {"http://u:p@[::1]:80/s", "http://[::1]/s/accounts?start-date=7&pending=1"},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.access);
    ASSERT_TRUE(url) << c.access;
    EXPECT_EQ(accounts_request_url(*url, 7), c.request) << c.access;
  }
}

TEST(SimpleFinStatus, ReasonPhrases) {
  EXPECT_EQ(status_text(403), "403 Forbidden");
  EXPECT_EQ(status_text(402), "402 Payment Required");
  EXPECT_EQ(status_text(203), "203 Non Authoritative Information");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(425), "425 <unknown status code>");
}

class SimpleFinClient : public ::testing::TestWithParam<FakeBankServer::Scheme> {
 protected:
  static void SetUpTestSuite() { clear_proxies(); }
  FakeBankServer bridge_{GetParam()};
  ClientOptions options_ = test_options();
};

INSTANTIATE_TEST_SUITE_P(Schemes, SimpleFinClient,
                         ::testing::Values(FakeBankServer::Scheme::Http,
                                           FakeBankServer::Scheme::Https),
                         [](const auto& info) {
                           return info.param == FakeBankServer::Scheme::Http ? "Http" : "Https";
                         });

TEST_P(SimpleFinClient, ClaimAnswersTheTrimmedAccessUrlAfterOneBarePost) {
  auto url = claim_token(bridge_.setup_token(), options_);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, bridge_.access_url());
  auto requests = bridge_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/simplefin/claim/token1");
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_FALSE(requests[0].has_header("Content-Type"));
  EXPECT_FALSE(requests[0].has_header("User-Agent"));
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_TRUE(requests[0].body.empty());
}

TEST_P(SimpleFinClient, ClaimBodyIsTrimmedOfUnicodeSpaceAndMadeValidText) {
  bridge_.on_claim(
      FakeBankServer::answer(200, "\xe2\x80\x83 https://x\xff/ \r\n\xc2\xa0", "text/plain"));
  auto url = claim_token(bridge_.setup_token(), options_);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "https://x\xef\xbf\xbd/");
}

TEST_P(SimpleFinClient, ClaimFailures) {
  struct Case {
    FakeBankServer::Handler handler;
    std::string error;
  } cases[] = {
      {FakeBankServer::answer(403, "token already claimed"),
       "Claim failed with status: 403 Forbidden"},
      {FakeBankServer::answer(418, ""), "Claim failed with status: 418 I'm a teapot"},
      {FakeBankServer::answer(599, "x"), "Claim failed with status: 599 <unknown status code>"},
      // A refusal with an endless body is answered from its head alone.
      {bridge_.endless_body(403, std::string(4096, 'x')),
       "Claim failed with status: 403 Forbidden"},
      // An endless success body stops at the cap.
      {bridge_.endless_body(200, std::string(4096, 'x')),
       "Failed to read response: error decoding response body"},
  };
  for (auto& c : cases) {
    bridge_.on_claim(c.handler);
    auto url = claim_token(bridge_.setup_token(), options_);
    ASSERT_FALSE(url) << c.error;
    EXPECT_EQ(url.error(), c.error);
  }
}

TEST_P(SimpleFinClient, FetchSendsBasicAuthAndTheWindowAndReadsTheSet) {
  const std::string body = R"({"errors":["Connection to Bank may need attention"],"accounts":[
    {"org":{"name":"Bank","id":"O"},"id":"A","name":"Checking","balance":"10.00",
     "transactions":[{"id":"1","posted":100,"amount":"-1.00","description":"one"},
                     {"id":"2","posted":200,"amount":"-2.00","description":"two"},
                     {"id":"3","posted":300,"amount":"-3.00","description":"three"},
                     {"id":"4","posted":400,"amount":"-4.00","description":"four"}]},
    {"id":"B","name":"Savings","balance":"5"}]})";
  bridge_.queue_accounts(body);
  StderrCapture capture;
  const std::int64_t before = support::unix_seconds_now();
  auto set = fetch_accounts(bridge_.access_url(), options_);
  const std::int64_t after = support::unix_seconds_now();
  std::string log = capture.text();
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->accounts.size(), 2u);
  EXPECT_EQ(set->errors,
            std::optional<std::vector<std::string>>({{"Connection to Bank may need attention"}}));

  auto requests = bridge_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/simplefin/accounts");
  EXPECT_EQ(r.header("Authorization"), bridge_.expected_authorization());
  EXPECT_FALSE(r.has_header("User-Agent"));
  ASSERT_EQ(r.params.count("start-date"), 1u);
  const std::int64_t start = std::stoll(r.params.find("start-date")->second);
  EXPECT_GE(start, before - kFetchWindowSeconds);
  EXPECT_LE(start, after - kFetchWindowSeconds);
  EXPECT_EQ(r.params.find("pending")->second, "1");

  // What happened, by size, id and count: no body, name, amount, balance or description.
  const std::string s = std::to_string(start);
  EXPECT_EQ(log, "[SIMPLEFIN] Fetching from: " + bridge_.origin() +
                     "/simplefin/accounts?start-date=" + s + "&pending=1 (start-date: " + s +
                     " = 35 days ago)\n"
                     "[SIMPLEFIN] Response received: " +
                     std::to_string(body.size()) +
                     " bytes\n"
                     "[SIMPLEFIN] Account A: 4 transactions\n"
                     "[SIMPLEFIN]   - transaction 1\n"
                     "[SIMPLEFIN]   - transaction 2\n"
                     "[SIMPLEFIN]   - transaction 3\n"
                     "[SIMPLEFIN] Account B: 0 transactions\n");
}

TEST_P(SimpleFinClient, FetchFailures) {
  const std::string url = bridge_.origin() + "/simplefin/accounts?start-date=";
  struct Case {
    FakeBankServer::Handler handler;
    std::string error;  // the part after which the text is compared exactly
  } cases[] = {
      {FakeBankServer::answer(402, "Payment required. Visit the bridge.", "text/plain"),
       "Fetch failed with status 402 Payment Required: Payment required. Visit the bridge."},
      {FakeBankServer::answer(500, "<html>\xff</html>", "text/html"),
       "Fetch failed with status 500 Internal Server Error: <html>\xef\xbf\xbd</html>"},
      {FakeBankServer::answer(200, R"({"accounts":[)"),
       "Failed to parse response: EOF while parsing a list at line 1 column 13"},
      {FakeBankServer::answer(200, "{}"),
       "Failed to parse response: missing field `accounts` at line 1 column 2"},
      {FakeBankServer::answer(200, ""),
       "Failed to parse response: EOF while parsing a value at line 1 column 0"},
      {FakeBankServer::answer(200, R"({"accounts":[],"accounts":[]})"),
       "Failed to parse response: duplicate field `accounts` at line 1 column 28"},
      {FakeBankServer::answer(200, R"({"accounts":[{"id":"a","name":"n","balance":12.5}]})"),
       "Failed to parse response: invalid type: floating point `12.5`, expected a string at line 1 "
       "column 48"},
      {FakeBankServer::answer(200, "[" + std::string(100000, '[')),
       "Failed to parse response: recursion limit exceeded at line 1 column 129"},
      {FakeBankServer::answer(200, std::string((1u << 20) + 1, ' ')),
       "Failed to read response: error decoding response body"},
      {bridge_.endless_body(200, std::string(65536, ' ')),
       "Failed to read response: error decoding response body"},
  };
  for (auto& c : cases) {
    bridge_.on_accounts(c.handler);
    auto set = fetch_accounts(bridge_.access_url(), options_);
    ASSERT_FALSE(set) << c.error;
    EXPECT_EQ(set.error(), c.error);
  }
}

TEST_P(SimpleFinClient, ErrorBodyIsCutAtItsCapOnACharacterBoundary) {
  bridge_.on_accounts(FakeBankServer::answer(
      503, std::string(1023, 'a') + "é" + std::string(5000, 'b'), "text/plain"));
  auto set = fetch_accounts(bridge_.access_url(), options_);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(),
            "Fetch failed with status 503 Service Unavailable: " + std::string(1023, 'a'));
}

// The answer is the person's bank data, and standard error ends up in the journal: the log
// gives its size and nothing of its content, however long it is.
TEST_P(SimpleFinClient, ResponseIsLoggedBySizeNeverByContent) {
  std::string body = R"({"accounts":[],"pad":")" + std::string(2000 - 22 - 1, 'x') + "é\"}";
  bridge_.on_accounts(FakeBankServer::answer(200, body));
  StderrCapture capture;
  auto set = fetch_accounts(bridge_.access_url(), options_);
  std::string log = capture.text();
  ASSERT_TRUE(set) << set.error();
  EXPECT_NE(log.find("[SIMPLEFIN] Response received: " + std::to_string(body.size()) + " bytes\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\"pad\""), std::string::npos) << log;
  EXPECT_EQ(log.find("xxxx"), std::string::npos) << log;
}

TEST_P(SimpleFinClient, CredentialsTravelPercentEncodedAndOnlyInTheHeader) {
  bridge_.set_credentials("us%40er", "p%3Aw");
  auto set = fetch_accounts(bridge_.access_url(), options_);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(bridge_.requests().back().header("Authorization"), "Basic dXMlNDBlcjpwJTNBdw==");

  bridge_.set_credentials("", "");
  std::string bare = bridge_.origin() + "/simplefin";
  set = fetch_accounts(bare, options_);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(bridge_.requests().back().header("Authorization"), "Basic Og==");
}

TEST_P(SimpleFinClient, StalledAnswersEndWithTheirPrefixes) {
  bridge_.on_accounts([this](const httplib::Request&, httplib::Response& res) {
    bridge_.hold(10s);
    res.set_content("{}", "application/json");
  });
  auto set = fetch_accounts(bridge_.access_url(), options_);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().rfind("Failed to fetch accounts: error sending request for url (" +
                                  bridge_.origin() + "/simplefin/accounts?start-date=",
                              0),
            0u)
      << set.error();

  // A head, then silence.
  bridge_.on_accounts([this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [this](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write("{", 1);
                                       bridge_.hold(10s);
                                       return false;
                                     });
  });
  set = fetch_accounts(bridge_.access_url(), options_);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Failed to read response: error decoding response body");

  bridge_.on_claim([this](const httplib::Request&, httplib::Response&) { bridge_.hold(10s); });
  auto url = claim_token(bridge_.setup_token(), options_);
  ASSERT_FALSE(url);
  // The path is the setup token: the text names the scheme and the host only.
  EXPECT_EQ(url.error(),
            "Failed to claim token: error sending request for url (" + bridge_.origin() + ")");
  bridge_.release();
}

TEST_P(SimpleFinClient, RedirectsStayOnHttpAndHttpsAndOffPlainRemoteHttp) {
  // bank.test resolves to the fake but is no loopback name: plain http to it is refused.
  options_.resolve = {"bank.test:" + std::to_string(bridge_.port()) + ":127.0.0.1"};
  struct Case {
    std::string location;
    std::string error;
  } cases[] = {
      {"http://bank.test:" + std::to_string(bridge_.port()) + "/simplefin/claim/x",
       "Failed to claim token: error following redirect for url (" + bridge_.origin() + ")"},
      {"file:///etc/passwd",
       "Failed to claim token: error following redirect for url (" + bridge_.origin() + ")"},
      {"/simplefin/claim/token1",
       "Failed to claim token: error following redirect for url (" + bridge_.origin() + ")"},
  };
  for (const auto& c : cases) {
    bridge_.on_claim([location = c.location](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(location, 307);
    });
    const std::size_t before = bridge_.requests().size();
    auto url = claim_token(bridge_.setup_token(), options_);
    ASSERT_FALSE(url) << c.location;
    EXPECT_EQ(url.error(), c.error);
    if (c.location.starts_with("http://bank.test")) {
      EXPECT_EQ(bridge_.requests().size(), before + 1);  // nothing went to the refused target
    }
  }
}

TEST(SimpleFinClientRules, RefusalsBeforeAnyRequest) {
  clear_proxies();
  ClientOptions options = test_options();
  struct Case {
    std::string token;
    std::string error;
  } cases[] = {
      {b64("https://h/claim") + "\n", "Invalid token encoding: Invalid symbol 10, offset 20."},
      {b64("https://h/claim/x") + "\r\n", "Invalid token encoding: Invalid symbol 61, offset 23."},
      {"QUJDR", "Invalid token encoding: Invalid input length: 5"},
      {b64("\xff\xfe"), "Invalid token UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {b64("abc\xe2\x82"), "Invalid token UTF-8: incomplete utf-8 byte sequence from index 3"},
      {b64("not a url"), "Failed to claim token: builder error"},
      {"", "Failed to claim token: builder error"},
      // A claim URL's path and query are the setup token: only the scheme and host are named.
      {b64("file:///etc/passwd"), "Failed to claim token: builder error for url (file://)"},
      {b64("gopher://h/x?y"), "Failed to claim token: builder error for url (gopher://h)"},
      // Plain http is only for loopback hosts; user information never reaches a text.
      {b64("http://u:secret@bridge.example.com:8080/claim/x?k=v"),
       "Failed to claim token: builder error for url (http://bridge.example.com:8080)"},
      // Nothing answers on port 9 (discard): the request fails and the token stays out.
      {b64("http://127.0.0.1:9/claim/secret-token?q=1"),
       "Failed to claim token: error sending request for url (http://127.0.0.1:9)"},
  };
  for (const auto& c : cases) {
    auto url = claim_token(c.token, options);
    ASSERT_FALSE(url) << c.token;
    EXPECT_EQ(url.error(), c.error) << c.token;
  }

  auto set = fetch_accounts("bridge.example.com/simplefin", options);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Invalid access URL: relative URL without a base");
  set = fetch_accounts("https://user:pw@:443/x", options);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Invalid access URL: empty host");
  StderrCapture capture;
  set = fetch_accounts("http://user:pw@bridge.example.com/simplefin", options);
  std::string log = capture.text();
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().rfind("Failed to fetch accounts: builder error for url "
                              "(http://bridge.example.com/simplefin/accounts?start-date=",
                              0),
            0u)
      << set.error();
  EXPECT_EQ(log.find("pw"), std::string::npos);
  EXPECT_EQ(log.find("user"), std::string::npos);
}

TEST(SimpleFinClientRules, HttpsNeedsATrustedCertificate) {
  clear_proxies();
  FakeBankServer bridge(FakeBankServer::Scheme::Https);
  ClientOptions options = test_options();
  options.trusted_ca_pem.reset();  // the system store does not know the test CA
  auto url = claim_token(bridge.setup_token(), options);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(),
            "Failed to claim token: error sending request for url (" + bridge.origin() + ")");
  EXPECT_TRUE(bridge.requests().empty());

  // The certificate names 127.0.0.1, localhost and bank.test; any other name fails.
  options = test_options();
  options.resolve = {"other.test:" + std::to_string(bridge.port()) + ":127.0.0.1"};
  std::string token =
      b64("https://other.test:" + std::to_string(bridge.port()) + "/simplefin/claim/token1");
  url = claim_token(token, options);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(),
            "Failed to claim token: error sending request for url (https://other.test:" +
                std::to_string(bridge.port()) + ")");
  EXPECT_TRUE(bridge.requests().empty());
}

}  // namespace
