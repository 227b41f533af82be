// The synchronisation into the ledger and the stored access URL, through the dispatcher,
// against the fake bank-data server: what is written, what survives a second run, the exact
// counts, every guard and failure text, and the ledger left as it was by a failed fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_bank_server.hpp"
#include "finance_db/categorize.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "finance_fixture.hpp"
#include "simplefin/client_testing.hpp"
#include "stderr_capture.hpp"
#include "support/base64.hpp"

namespace {

using testing_support::FakeBankServer;
using testing_support::StderrCapture;
using namespace std::chrono_literals;

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

constexpr const char* kCoffee = "SQ *BLUE BOTTLE COFFEE 12345 SAN FRANCISCO CA";

// Three accounts: one with a full organisation and five transactions (the last a duplicate of
// the fourth under another id), one whose organisation has no id and no currency, and one
// whose organisation has only an id, carrying a transaction id that the first also uses.
std::string first_set() {
  return std::string(R"({"errors":["Connection to First Bank needs attention"],"accounts":[
    {"org":{"domain":"first.example","sfin-url":"https://sfin.example/","name":"First Bank",
            "url":"https://first.example","id":"ORG1"},
     "id":"CHK","name":"Checking","currency":"EUR","balance":"100.00",
     "available-balance":"90.00","balance-date":1700000000,
     "transactions":[
       {"id":"t1","posted":1700000100,"amount":"-4.50","description":")") +
         kCoffee + R"("},
       {"id":"t2","posted":0,"transacted_at":1700000200,"pending":true,"amount":"-10.00",
        "description":"ZZQX","extra":{"category":"","note":1}},
       {"id":"t3","posted":0,"amount":"-1.00","description":"ZZQX PENDING","extra":{}},
       {"id":"t4","posted":1700000300,"amount":"-2.00","description":"ZZQX","extra":{"category":"Travel"}},
       {"id":"t5","posted":1700000300,"amount":"-2.00","description":"ZZQX","extra":{"category":"Travel"}}]},
    {"org":{"name":"No Id Bank"},"id":"SAV","name":"Savings","balance":"5.00"},
    {"org":{"id":"ORG2"},"id":"CRD","name":"Card","balance":"-20.00",
     "transactions":[{"id":"t1","posted":1700000400,"amount":"-20.00","description":"ZZQX CARD"}]}]})";
}

// The same accounts a day later: t1's amount and description changed, t2 posted.
std::string second_set() {
  return R"({"accounts":[
    {"org":{"name":"First Bank","id":"ORG1"},
     "id":"CHK","name":"Checking","currency":"EUR","balance":"95.50",
     "transactions":[
       {"id":"t1","posted":1700000100,"amount":"-5.00","description":"BLUE BOTTLE COFFEE"},
       {"id":"t2","posted":1700000250,"pending":false,"amount":"-10.00","description":"ZZQX",
        "extra":{"category":"Shopping"}},
       {"id":"t3","posted":0,"amount":"-1.00","description":"ZZQX PENDING","extra":{}},
       {"id":"t4","posted":1700000300,"amount":"-2.00","description":"ZZQX","extra":{"category":"Travel"}},
       {"id":"t5","posted":1700000300,"amount":"-2.00","description":"ZZQX","extra":{"category":"Travel"}}]},
    {"org":{"name":"No Id Bank"},"id":"SAV","name":"Savings Plus","currency":"CAD","balance":"6.00"},
    {"org":{"id":"ORG2","name":"Card Co"},"id":"CRD","name":"Card","balance":"-20.00",
     "transactions":[{"id":"t1","posted":1700000400,"amount":"-20.00","description":"ZZQX CARD"}]}]})";
}

class SyncFixture : public finance_testing::FinanceFixture {
 protected:
  explicit SyncFixture(FakeBankServer::Scheme scheme = FakeBankServer::Scheme::Http)
      : bridge_(scheme) {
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
  ~SyncFixture() override { simplefin::testing::reset_client_options(); }

  void SetUp() override {
    FinanceFixture::SetUp();
    state_.lock_vault().value().emplace(models::Vault::new_vault());
  }

  void connect() {
    ok("save_simplefin_token", R"({"accessUrl":)" + json_text(bridge_.access_url()) + "}");
  }
  std::string sync() { return ok("sync_simplefin_data"); }
  std::string ledger_script() {
    auto db = state_.lock_finance_db();
    auto script = db->build_script();
    EXPECT_TRUE(script.has_value());
    return script ? *script : std::string();
  }
  std::string tx(const std::string& column, const std::string& account, const std::string& id) {
    return scalar("SELECT " + column + " FROM transactions WHERE account_id = '" + account +
                  "' AND id = '" + id + "'");
  }

  FakeBankServer bridge_;
};

class SyncOverBothSchemes : public SyncFixture,
                            public ::testing::WithParamInterface<FakeBankServer::Scheme> {
 protected:
  SyncOverBothSchemes() : SyncFixture(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Schemes, SyncOverBothSchemes,
                         ::testing::Values(FakeBankServer::Scheme::Http,
                                           FakeBankServer::Scheme::Https),
                         [](const auto& info) {
                           return info.param == FakeBankServer::Scheme::Http ? "Http" : "Https";
                         });

TEST_P(SyncOverBothSchemes, ClaimConnectSyncAndASecondSyncKeepsEveryUserEdit) {
  bridge_.queue_accounts(first_set());
  bridge_.queue_accounts(second_set());
  std::string access_url =
      ok("simplefin_claim_token", R"({"setupToken":)" + json_text(bridge_.setup_token()) + "}");
  ok("save_simplefin_token", R"({"accessUrl":)" + access_url + "}");
  EXPECT_EQ(ok("is_simplefin_connected"), "true");

  StderrCapture capture;
  const std::int64_t before = support::unix_seconds_now();
  EXPECT_EQ(sync(), R"({"accounts_synced":3,"transactions_added":5,"transactions_updated":0})");
  const std::int64_t after = support::unix_seconds_now();
  std::string log = capture.text();
  EXPECT_NE(log.find("[SYNC] Received 3 accounts from SimpleFIN\n"
                     "[SYNC] Account CHK: 5 transactions\n"
                     "[SYNC] Account SAV: 0 transactions\n"
                     "[SYNC] Account CRD: 1 transactions\n"
                     "[SYNC] Service reported: Connection to First Bank needs attention\n"
                     "[SYNC] Result: 3 accounts, 5 added, 0 updated\n"),
            std::string::npos)
      << log;

  // Institutions: only organisations with an id; a missing name reads "Unknown".
  EXPECT_EQ(scalar("SELECT group_concat(id || '=' || name || '/' || IFNULL(domain, '-') || '/' || "
                   "IFNULL(url, '-') || '/' || IFNULL(sfin_url, '-'), ';') FROM "
                   "(SELECT * FROM institutions ORDER BY id)"),
            "ORG1=First Bank/first.example/https://first.example/https://sfin.example/;"
            "ORG2=Unknown/-/-/-");
  EXPECT_EQ(scalar("SELECT institution_id || currency || available_balance || balance_date "
                   "FROM accounts WHERE id = 'CHK'"),
            "ORG1EUR90.001700000000");
  EXPECT_EQ(scalar("SELECT IFNULL(institution_id, 'NULL') || ' ' || currency || ' ' || "
                   "IFNULL(available_balance, 'NULL') FROM accounts WHERE id = 'SAV'"),
            "NULL USD NULL");
  const std::int64_t sync_time =
      std::stoll(scalar("SELECT last_sync_at FROM accounts WHERE id = 'CHK'"));
  EXPECT_GE(sync_time, before);
  EXPECT_LE(sync_time, after);
  EXPECT_NE(scalar("SELECT last_sync_at FROM credentials"), "NULL");

  // Transactions: the posting-time rule, the category rule, and the duplicate removed.
  EXPECT_EQ(tx("category", "CHK", "t1"),
            finance_db::auto_categorize_transaction(kCoffee).value_or("NULL"));
  EXPECT_EQ(tx("posted || ' ' || pending || ' [' || category || ']'", "CHK", "t2"),
            "1700000200 1 []");
  EXPECT_EQ(tx("posted", "CHK", "t3"), std::to_string(sync_time));
  EXPECT_EQ(tx("category", "CHK", "t3"),
            finance_db::auto_categorize_transaction("ZZQX PENDING").value_or("NULL"));
  EXPECT_EQ(tx("category", "CHK", "t4"), "Travel");
  EXPECT_EQ(tx("id", "CHK", "t5"), "");  // removed as a duplicate of t4
  EXPECT_EQ(tx("amount", "CRD", "t1"), "-20.00");
  EXPECT_EQ(tx("tags || '|' || IFNULL(notes, 'NULL') || reviewed || excluded_from_reports || "
               "(created_at = " +
                   std::to_string(sync_time) + ")",
               "CHK", "t1"),
            "|NULL001");

  // The user edits t1 and hides the savings account.
  const std::string t1 = R"("accountId":"CHK","transactionId":"t1")";
  ok("set_transaction_category", "{" + t1 + R"(,"category":"Coffee"})");
  ok("set_transaction_tags", "{" + t1 + R"(,"tags":["x","y"]})");
  ok("set_transaction_notes", "{" + t1 + R"(,"notes":"met Sam"})");
  ok("set_transaction_reviewed", "{" + t1 + R"(,"reviewed":true})");
  ok("set_transaction_excluded", "{" + t1 + R"(,"excluded":true})");
  ok("set_transaction_category", R"({"accountId":"CHK","transactionId":"t2","category":"Gifts"})");
  ok("set_account_hidden", R"({"accountId":"SAV","hidden":true})");

  // t5 comes back, is new again and is removed again: nothing counts as added.
  EXPECT_EQ(sync(), R"({"accounts_synced":3,"transactions_added":0,"transactions_updated":5})");
  EXPECT_EQ(tx("amount || ' ' || description || ' ' || category || ' ' || tags || ' ' || notes || "
               "' ' || reviewed || excluded_from_reports || ' ' || created_at",
               "CHK", "t1"),
            "-5.00 BLUE BOTTLE COFFEE Coffee x,y met Sam 11 " + std::to_string(sync_time));
  EXPECT_EQ(tx("posted || ' ' || pending || ' ' || category", "CHK", "t2"), "1700000250 0 Gifts");
  EXPECT_EQ(scalar("SELECT is_hidden || ' ' || name || ' ' || currency || ' ' || balance || ' ' || "
                   "IFNULL(institution_id, 'NULL') FROM accounts WHERE id = 'SAV'"),
            "1 Savings Plus CAD 6.00 NULL");
  EXPECT_EQ(scalar("SELECT name FROM institutions WHERE id = 'ORG2'"), "Card Co");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions"), "5");

  // Everything reached the ledger file.
  relock_and_unlock();
  EXPECT_EQ(tx("notes", "CHK", "t1"), "met Sam");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts"), "3");
}

TEST_F(SyncFixture, GuardsAndTheStoredUrl) {
  EXPECT_EQ(error("sync_simplefin_data"), "No SimpleFIN token saved");

  // A credential sealed under another key cannot be opened; no request is made.
  {
    auto sealed =
        crypto::seal_envelope(finance_testing::test_key(0x99), std::span<const std::uint8_t>());
    auto db = state_.lock_finance_db();
    auto insert = finance_db::sql::Statement::prepare(
        finance_db::testing::connection(*db),
        "INSERT INTO credentials (access_url_encrypted, created_at) VALUES (?1, 1)");
    ASSERT_TRUE(insert && insert->bind_blob(1, *sealed) && insert->run());
  }
  EXPECT_EQ(ok("is_simplefin_connected"), "true");
  EXPECT_EQ(error("get_simplefin_token"), "Crypto error: Decryption failed");
  EXPECT_EQ(error("sync_simplefin_data"), "Crypto error: Decryption failed");
  EXPECT_TRUE(bridge_.requests().empty());

  state_.lock_vault().value().reset();
  EXPECT_EQ(error("sync_simplefin_data"), "Vault not loaded");
  state_.lock_vault().value().emplace();
  {
    auto db = state_.lock_finance_db();
    auto held = std::move(db.value());
    db.value().reset();
    db.release();
    EXPECT_EQ(error("sync_simplefin_data"), "Finance database not loaded");
    EXPECT_EQ(error("save_simplefin_token", R"({"accessUrl":"x"})"), "Finance database not loaded");
    EXPECT_EQ(error("is_simplefin_connected"), "Finance database not loaded");
    state_.lock_finance_db().value() = std::move(held);
  }
  lock();
  for (const char* command : {"sync_simplefin_data", "get_simplefin_token",
                              "delete_simplefin_token", "is_simplefin_connected"}) {
    EXPECT_EQ(error(command), "Vault is locked") << command;
  }
  EXPECT_EQ(error("save_simplefin_token", R"({"accessUrl":"x"})"), "Vault is locked");
}

TEST_F(SyncFixture, AccessUrlCommands) {
  EXPECT_EQ(ok("get_simplefin_token"), "null");
  EXPECT_EQ(ok("is_simplefin_connected"), "false");
  EXPECT_EQ(ok("delete_simplefin_token"), "null");
  EXPECT_TRUE(std::filesystem::exists(ledger_path()));  // saved although nothing was stored

  ok("save_simplefin_token", R"({"accessUrl":"  https://u:p@h/x \n"})");
  const std::string first = scalar("SELECT hex(access_url_encrypted) FROM credentials");
  EXPECT_EQ(ok("get_simplefin_token"), R"("  https://u:p@h/x \n")");
  exec("UPDATE credentials SET last_sync_at = 5");
  ok("save_simplefin_token", R"({"accessUrl":"  https://u:p@h/x \n"})");
  EXPECT_EQ(scalar("SELECT COUNT(*) || ' ' || IFNULL(last_sync_at, 'NULL') FROM credentials"),
            "1 NULL");
  EXPECT_NE(scalar("SELECT hex(access_url_encrypted) FROM credentials"), first);  // fresh nonce

  ok("save_simplefin_token", R"({"accessUrl":""})");
  EXPECT_EQ(scalar("SELECT length(access_url_encrypted) FROM credentials"), "28");
  EXPECT_EQ(ok("is_simplefin_connected"), "true");
  EXPECT_EQ(ok("get_simplefin_token"), R"("")");

  // A replacement that cannot be written keeps the URL stored before.
  ok("save_simplefin_token", R"({"accessUrl":"https://old"})");
  exec(
      "CREATE TRIGGER refuse_url BEFORE INSERT ON credentials BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  EXPECT_EQ(error("save_simplefin_token", R"({"accessUrl":"https://new"})"),
            "Database error: refused");
  EXPECT_EQ(ok("get_simplefin_token"), R"("https://old")");
  exec("DROP TRIGGER refuse_url");

  // The URL travels with the ledger file and reads back after a new unlock.
  ok("save_simplefin_token", R"({"accessUrl":"https://a:b@bridge.example/simplefin"})");
  relock_and_unlock();
  EXPECT_EQ(ok("get_simplefin_token"), R"("https://a:b@bridge.example/simplefin")");
  ok("delete_simplefin_token");
  EXPECT_EQ(ok("is_simplefin_connected"), "false");
  relock_and_unlock();
  EXPECT_EQ(ok("get_simplefin_token"), "null");
}

// Every malformed answer fails with its text and leaves the ledger, in memory and on disk,
// exactly as it was.
TEST_F(SyncFixture, BadAnswersLeaveTheLedgerAsItWas) {
  connect();
  bridge_.queue_accounts(first_set());
  sync();
  const std::string script = ledger_script();
  const std::string file = testing_support::read_text(ledger_path());

  struct Case {
    FakeBankServer::Handler handler;
    std::string error;
  } cases[] = {
      {FakeBankServer::answer(403, "Authentication failed", "text/plain"),
       "Fetch failed with status 403 Forbidden: Authentication failed"},
      {FakeBankServer::answer(200, ""),
       "Failed to parse response: EOF while parsing a value at line 1 column 0"},
      {FakeBankServer::answer(
           200, R"({"accounts":[{"id":"A","name":"N","balance":"1","transactions":[)"),
       "Failed to parse response: EOF while parsing a list at line 1 column 64"},
      {FakeBankServer::answer(200, R"({"accounts":[{"id":"A","name":"N","balance":1}]})"),
       "Failed to parse response: invalid type: integer `1`, expected a string at line 1 column "
       "45"},
      {FakeBankServer::answer(200,
                              R"({"accounts":[{"id":"A","id":"B","name":"N","balance":"1"}]})"),
       "Failed to parse response: duplicate field `id` at line 1 column 31"},
      {FakeBankServer::answer(
           200, R"({"accounts":[{"id":"A","name":"N","balance":"1","balance-date":1e999}]})"),
       "Failed to parse response: number out of range at line 1 column 69"},
      {FakeBankServer::answer(200,
                              R"({"accounts":[{"id":"A","name":"N","balance":"1","transactions":[)"
                              R"({"id":"t","posted":1,"amount":-3,"description":"d"}]}]})"),
       "Failed to parse response: invalid type: integer `-3`, expected a string at line 1 column "
       "96"},
      {FakeBankServer::answer(200, std::string((1u << 20) + 1, ' ')),
       "Failed to read response: error decoding response body"},
  };
  for (auto& c : cases) {
    bridge_.on_accounts(c.handler);
    EXPECT_EQ(error("sync_simplefin_data"), c.error);
    EXPECT_EQ(ledger_script(), script);
    EXPECT_EQ(testing_support::read_text(ledger_path()), file);
  }
}

TEST_F(SyncFixture, AFailedUpsertKeepsEarlierRowsInMemoryAndSavesNothing) {
  connect();
  const std::string file = testing_support::read_text(ledger_path());
  exec(
      "CREATE TRIGGER refuse_t5 BEFORE INSERT ON transactions WHEN NEW.id = 't5' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  bridge_.queue_accounts(first_set());
  EXPECT_EQ(error("sync_simplefin_data"), "Database error: refused");
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM (SELECT id FROM transactions ORDER BY id)"),
            "t1,t2,t3,t4");
  EXPECT_EQ(scalar("SELECT IFNULL(last_sync_at, 'NULL') FROM credentials"), "NULL");
  EXPECT_EQ(testing_support::read_text(ledger_path()), file);
}

TEST_F(SyncFixture, LockingDuringTheFetchDiscardsTheSet) {
  connect();
  bridge_.on_accounts([this](const httplib::Request&, httplib::Response& res) {
    lock();  // would deadlock if the sync held any slot while it waits
    res.set_content(first_set(), "application/json");
  });
  EXPECT_EQ(error("sync_simplefin_data"), "Finance database not loaded");
  bridge_.on_accounts({});
  unlock();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts"), "0");
}

TEST_F(SyncFixture, AnEmptySetStillStampsAndSaves) {
  connect();
  std::filesystem::remove(ledger_path());
  bridge_.queue_accounts(R"({"accounts":[]})");
  EXPECT_EQ(sync(), R"({"accounts_synced":0,"transactions_added":0,"transactions_updated":0})");
  EXPECT_NE(scalar("SELECT last_sync_at FROM credentials"), "NULL");
  EXPECT_TRUE(std::filesystem::exists(ledger_path()));
}

// Standard error lands in the system journal: the bank's data stays out of it, and no text
// the bank sends can forge a line of its own or reach a terminal as a command.
TEST_F(SyncFixture, DiagnosticLinesCarryNoBankDataAndEscapeEveryControl) {
  connect();
  bridge_.queue_accounts(R"({"errors":["Reauthenticate\r\n[SYNC] Result: forged\u001b[2J"],
    "accounts":[{"org":{"id":"ORG","name":"SECRET-BANK"},"id":"ACC\n[SYNC] forged",
     "name":"SECRET-ACCOUNT\u001b[2J","balance":"98765.43","available-balance":"87654.32",
     "transactions":[{"id":"T\u009b2J","posted":1700000000,"amount":"-1234.56",
       "description":"SECRET-PURCHASE\r\n[SYNC] Result: 9 accounts"}]}]})");
  StderrCapture capture;
  sync();
  const std::string log = capture.text();
  for (const char* kept : {"SECRET", "98765.43", "87654.32", "1234.56"}) {
    EXPECT_EQ(log.find(kept), std::string::npos) << kept << " in:\n" << log;
  }
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size(); ++lines) {
    const std::size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "unterminated line";
    const std::string line = log.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("[SIMPLEFIN] ") || line.starts_with("[SYNC] ")) << line;
    for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7F) << line;
    EXPECT_EQ(line.find("\xC2\x9B"), std::string::npos) << line;
    at = end + 1;
  }
  // Fetching, size, account, transaction; received, account, service message, result.
  EXPECT_EQ(lines, 8u) << log;
  for (const char* escaped : {"[SYNC] Account ACC\\x0a[SYNC] forged: 1 transactions\n",
                              "[SIMPLEFIN]   - transaction T\\u009b2J\n",
                              "[SYNC] Service reported: Reauthenticate\\x0d\\x0a[SYNC] Result: "
                              "forged\\x1b[2J\n"}) {
    EXPECT_NE(log.find(escaped), std::string::npos) << escaped << " not in:\n" << log;
  }
}

TEST_F(SyncFixture, NoCredentialReachesStandardErrorDuringSyncs) {
  bridge_.set_credentials("carol-sync-user", "Hunter2-sync-password");
  StderrCapture capture;
  connect();
  bridge_.queue_accounts(first_set());
  sync();
  for (auto handler : {FakeBankServer::answer(500, "down"), FakeBankServer::answer(200, "[")}) {
    bridge_.on_accounts(handler);
    error("sync_simplefin_data");
  }
  bridge_.on_accounts({});
  bridge_.set_credentials("other", "creds");
  error("sync_simplefin_data");
  std::string log = capture.text();
  EXPECT_NE(log.find("[SYNC] Result: "), std::string::npos);
  const std::string pair = "carol-sync-user:Hunter2-sync-password";
  const std::string encoded = support::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
  for (const std::string& secret :
       {std::string("carol-sync-user"), std::string("Hunter2"), encoded}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
  }
}

// Duplicates are removed wherever they are in the table, also among rows this sync did not
// touch, and the added count never goes below 0.
TEST_F(SyncFixture, DuplicatesAnywhereAreRemovedAndTheCountStaysAtZeroOrAbove) {
  connect();
  add_account("OLD", "Old account");
  struct Case {
    std::string rows;  // inserted before the sync
    std::string remaining;
  } cases[] = {
      {"('a1', 'OLD', 100, '-1.00', 'SHOP', 1), ('a2', 'OLD', 100, '-1.00', 'SHOP', 1), "
       "('a3', 'OLD', 100, '-1.00', 'SHOP', 1)",
       "a1"},
      // Non-integral posting times group as equal REALs.
      {"('b1', 'OLD', 5.5, '-1.00', 'SHOP', 1), ('b2', 'OLD', 5.5, '-1.00', 'SHOP', 1)", "b1"},
      // Other amounts, descriptions, times or text forms are no duplicates.
      {"('c1', 'OLD', 100, '-1.00', 'SHOP', 1), ('c2', 'OLD', 100, '-1.0', 'SHOP', 1), "
       "('c3', 'OLD', 100, '-1.00', 'Shop', 1), ('c4', 'OLD', 101, '-1.00', 'SHOP', 1), "
       "('c5', 'OLD', 100, x'2d312e3030', 'SHOP', 1)",
       "c1,c2,c3,c4,c5"},
  };
  bridge_.queue_accounts(R"({"accounts":[{"id":"N","name":"New","balance":"1","transactions":[
    {"id":"n1","posted":7,"amount":"1","description":"ZZQX"}]}]})");
  for (const Case& c : cases) {
    exec("DELETE FROM transactions");
    exec(
        "INSERT INTO transactions (id, account_id, posted, amount, description, created_at) "
        "VALUES " +
        c.rows);
    EXPECT_EQ(sync(),
              c.remaining.find(',') != std::string::npos
                  ? R"({"accounts_synced":1,"transactions_added":1,"transactions_updated":0})"
                  : R"({"accounts_synced":1,"transactions_added":0,"transactions_updated":0})")
        << c.rows;
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM (SELECT id FROM transactions WHERE account_id "
                     "= 'OLD' ORDER BY id)"),
              c.remaining);
  }
}

}  // namespace
