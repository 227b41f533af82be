// The bank-data commands through the dispatcher, as the page calls them: the claim and the
// fetch run as tasks against the fake server over HTTP and HTTPS, and no credential ever
// reaches standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_bank_server.hpp"
#include "simplefin/client_testing.hpp"
#include "stderr_capture.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace {

using testing_support::FakeBankServer;
using testing_support::StderrCapture;
using namespace std::chrono_literals;

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

class SimpleFinCommands : public testing_support::CommandFixture,
                          public ::testing::WithParamInterface<FakeBankServer::Scheme> {
 protected:
  SimpleFinCommands() {
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    simplefin::ClientOptions options;
    options.trusted_ca_pem = FakeBankServer::certificates().ca_pem();
    options.connect_timeout = 2s;
    options.stall_timeout = 1s;
    options.max_body_bytes = 1u << 20;
    simplefin::testing::set_client_options(options);
  }
  ~SimpleFinCommands() override { simplefin::testing::reset_client_options(); }

  FakeBankServer bridge_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Schemes, SimpleFinCommands,
                         ::testing::Values(FakeBankServer::Scheme::Http,
                                           FakeBankServer::Scheme::Https),
                         [](const auto& info) {
                           return info.param == FakeBankServer::Scheme::Http ? "Http" : "Https";
                         });

TEST_P(SimpleFinCommands, ClaimThenFetchEndToEnd) {
  bridge_.queue_accounts(R"({"accounts":[{"id":"A1","name":"Checking","balance":"10.00",
    "transactions":[{"id":"T1","posted":1700000000,"amount":"-4.50","description":"COFFEE",
                     "pending":true,"extra":{"category":"Food"},"memo":"x"}]}]})");
  std::string access_url =
      ok("simplefin_claim_token", R"({"setupToken":)" + json_text(bridge_.setup_token()) + "}");
  EXPECT_EQ(access_url, json_text(bridge_.access_url()));

  std::string set = ok("simplefin_fetch_accounts", R"({"accessUrl":)" + access_url + "}");
  EXPECT_EQ(set,
            R"({"errors":null,"accounts":[{"org":null,"id":"A1","name":"Checking","currency":null,)"
            R"("balance":"10.00","available-balance":null,"balance-date":null,"transactions":[)"
            R"({"id":"T1","posted":1700000000,"amount":"-4.50","description":"COFFEE",)"
            R"("transacted_at":null,"pending":true,"extra":{"category":"Food"}}]}]})");
}

TEST_P(SimpleFinCommands, FailuresAnswerTheirTexts) {
  bridge_.on_claim(FakeBankServer::answer(403, "no"));
  EXPECT_EQ(
      error("simplefin_claim_token", R"({"setupToken":)" + json_text(bridge_.setup_token()) + "}"),
      "Claim failed with status: 403 Forbidden");
  bridge_.on_accounts(FakeBankServer::answer(402, "pay up", "text/plain"));
  EXPECT_EQ(
      error("simplefin_fetch_accounts", R"({"accessUrl":)" + json_text(bridge_.access_url()) + "}"),
      "Fetch failed with status 402 Payment Required: pay up");
  EXPECT_EQ(error("simplefin_claim_token", "{}"),
            "invalid args `setupToken` for command `simplefin_claim_token`: command "
            "simplefin_claim_token missing required key setupToken");
  EXPECT_EQ(error("simplefin_fetch_accounts", R"({"accessUrl":5})"),
            "invalid args `accessUrl` for command `simplefin_fetch_accounts`: invalid type: "
            "integer `5`, expected a string");
}

// Every path of the claim and the fetch, successful or not, with the output of all of them
// searched for the user name, the password and their Base64.
TEST_P(SimpleFinCommands, NoCredentialReachesStandardError) {
  bridge_.set_credentials("alice-bank-user", "Pa55w0rd-very-secret");
  const std::string url = json_text(bridge_.access_url());
  const std::string fetch_args = R"({"accessUrl":)" + url + "}";
  std::string claimed_with_userinfo_url =
      bridge_.origin().replace(bridge_.origin().find("://") + 3, 0,
                               "alice-bank-user:Pa55w0rd-very-secret@") +
      "/simplefin/claim/token1";
  std::string token_with_userinfo = support::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(claimed_with_userinfo_url.data()),
                claimed_with_userinfo_url.size()));

  StderrCapture capture;
  std::vector<std::string> answers;
  answers.push_back(
      call("simplefin_claim_token", R"({"setupToken":)" + json_text(bridge_.setup_token()) + "}")
          .payload);
  answers.push_back(
      call("simplefin_claim_token", R"({"setupToken":)" + json_text(token_with_userinfo) + "}")
          .payload);
  bridge_.queue_accounts(R"({"accounts":[{"id":"A","name":"N","balance":"1"}]})");
  answers.push_back(call("simplefin_fetch_accounts", fetch_args).payload);
  for (auto handler : {FakeBankServer::answer(500, "oops"), FakeBankServer::answer(200, "{"),
                       FakeBankServer::answer(200, std::string((1u << 20) + 10, ' '))}) {
    bridge_.on_accounts(handler);
    answers.push_back(call("simplefin_fetch_accounts", fetch_args).payload);
  }
  bridge_.on_accounts({});
  bridge_.set_credentials("x", "y");  // the server now refuses the old credentials
  answers.push_back(call("simplefin_fetch_accounts", fetch_args).payload);
  answers.push_back(
      call("simplefin_fetch_accounts",
           R"({"accessUrl":"http://alice-bank-user:Pa55w0rd-very-secret@bank.example/s"})")
          .payload);
  answers.push_back(call("simplefin_fetch_accounts",
                         R"({"accessUrl":"https://alice-bank-user:Pa55w0rd-very-secret@:99999/s"})")
                        .payload);
  std::string log = capture.text();

  const std::string pair = "alice-bank-user:Pa55w0rd-very-secret";
  const std::string encoded = support::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
  EXPECT_NE(log.find("[SIMPLEFIN] Fetching from: "), std::string::npos);
  for (const std::string& secret :
       {std::string("alice-bank-user"), std::string("Pa55w0rd"), encoded, encoded.substr(0, 16)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
    // Error texts reach the page; apart from the claim's own answer they carry none either.
    for (std::size_t i = 2; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].find(secret), std::string::npos) << answers[i];
    }
  }
}

}  // namespace
