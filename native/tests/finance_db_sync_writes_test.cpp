// The two ledger writes the bank-data synchronisation relies on: the transaction upsert that
// never disturbs what the user added, and reading back the sealed access URL.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crypto/crypto.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/finance_db_testing.hpp"

namespace {

using finance_db::FinanceDb;
using finance_db::StoredTransaction;

// Checks on a fresh ledger per test how upsert_transaction merges a repeated transaction and how
// get_credential unseals the stored URL. Transactions go in through the public call and are read
// back with row(), plain SQL on the same connection, so the stored columns themselves are
// compared. Credentials go the other way: sealed or damaged values are inserted directly and read
// through get_credential. The same fill byte gives the same key, so a test can seal a value itself
// and have the ledger open it.
crypto::DerivedKey key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return crypto::DerivedKey::from_bytes(bytes);
}

class SyncWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = FinanceDb::create_empty();
    ASSERT_TRUE(db) << db.error().to_string();
    db_.emplace(std::move(*db));
    // Both accounts have to exist first: a transaction for an unknown account is refused, as the
    // NOPE case shows.
    exec(
        "INSERT INTO accounts (id, name, balance, last_sync_at) VALUES ('A', 'a', '1', 1), "
        "('B', 'b', '1', 1)");
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(
        sqlite3_exec(finance_db::testing::connection(*db_), sql.c_str(), nullptr, nullptr, &err),
        SQLITE_OK)
        << err;
  }
  std::string row(const std::string& account, const std::string& id) {
    // In SQL, joining NULL to a text gives NULL, so one missing value would blank the whole line;
    // IFNULL turns it into - and keeps it apart from an empty text. The last two flags have no bar
    // between them: 10 means reviewed and not excluded.
    auto stmt = finance_db::sql::Statement::prepare(
        finance_db::testing::connection(*db_),
        "SELECT posted || '|' || amount || '|' || description || '|' || IFNULL(transacted_at, "
        "'-') || '|' || pending || '|' || IFNULL(category, '-') || '|' || tags || '|' || "
        "IFNULL(notes, '-') || '|' || created_at || '|' || reviewed || excluded_from_reports "
        "FROM transactions WHERE account_id = ?1 AND id = ?2");
    EXPECT_TRUE(stmt && stmt->bind_text(1, account) && stmt->bind_text(2, id));
    auto step = stmt->step();
    if (!step || !*step) return "";
    return *stmt->text(0);
  }
  void store_blob(const std::vector<std::uint8_t>& blob) {
    auto insert = finance_db::sql::Statement::prepare(
        finance_db::testing::connection(*db_),
        "INSERT INTO credentials (access_url_encrypted, created_at) VALUES (?1, 1)");
    ASSERT_TRUE(insert && insert->bind_blob(1, blob) && insert->run());
  }
  std::string credential_error(const crypto::DerivedKey& k) {
    auto got = db_->get_credential(k);
    EXPECT_FALSE(got);
    return got ? "" : got.error().to_string();
  }

  std::optional<FinanceDb> db_;
};

StoredTransaction transaction(std::string account, std::string id) {
  StoredTransaction t;
  t.id = std::move(id);
  t.account_id = std::move(account);
  t.posted = 100;
  t.amount = "-1.00";
  t.description = "SHOP";
  t.pending = true;
  t.category = "Food";
  t.tags = {"a", "b"};
  t.notes = "n";
  t.created_at = 7;
  t.reviewed = true;
  return t;
}

TEST_F(SyncWrites, UpsertReplacesOnlyTheBanksFields) {
  StoredTransaction t = transaction("A", "t1");
  EXPECT_EQ(db_->upsert_transaction(t).value(), true);
  EXPECT_EQ(row("A", "t1"), "100|-1.00|SHOP|-|1|Food|a,b|n|7|10");

  StoredTransaction later = transaction("A", "t1");
  later.posted = 200;
  later.amount = "-2.00";
  later.description = "SHOP 2";
  later.transacted_at = 150;
  later.pending = false;
  later.category = "Other";
  later.tags = {};
  later.notes.reset();
  later.created_at = 99;
  later.reviewed = false;
  later.excluded_from_reports = true;
  // The earlier true meant a new row; false means an existing one was updated. Posted, amount,
  // description, transacted_at and pending take the new values, while category, tags, notes,
  // created_at and both flags keep the first ones although each differs here.
  EXPECT_EQ(db_->upsert_transaction(later).value(), false);
  EXPECT_EQ(row("A", "t1"), "200|-2.00|SHOP 2|150|0|Food|a,b|n|7|10");

  // The same id under another account is another transaction; an empty category is kept as
  // the empty text, not as none.
  StoredTransaction other = transaction("B", "t1");
  other.category = "";
  other.tags = {};
  EXPECT_EQ(db_->upsert_transaction(other).value(), true);
  EXPECT_EQ(row("B", "t1"), "100|-1.00|SHOP|-|1|||n|7|10");
  EXPECT_EQ(row("A", "t1"), "200|-2.00|SHOP 2|150|0|Food|a,b|n|7|10");

  auto orphan = db_->upsert_transaction(transaction("NOPE", "t1"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().to_string().rfind("Database error: ", 0), 0u);
}

TEST_F(SyncWrites, CredentialReadsTheFirstRowAndReportsDamage) {
  // No stored credential is a success holding an empty optional, not an error.
  EXPECT_EQ(db_->get_credential(key(1)).value(), std::optional<std::string>());
  const std::string first = "https://u:p@h/first", second = "https://u:p@h/second";
  for (const std::string* url : {&first, &second}) {
    store_blob(*crypto::seal_envelope(
        key(1), {reinterpret_cast<const std::uint8_t*>(url->data()), url->size()}));
  }
  EXPECT_EQ(db_->get_credential(key(1)).value(), std::optional<std::string>(first));
  EXPECT_EQ(credential_error(key(2)), "Crypto error: Decryption failed");

  // Both short blobs, 11 bytes and none, end as a failed decryption just like a wrong key. A text
  // in the column is a database error instead.
  struct Case {
    std::string setup;
    std::string error_prefix;
  } cases[] = {
      {"INSERT INTO credentials (access_url_encrypted, created_at) VALUES "
       "(x'0102030405060708090a0b', 1)",
       "Crypto error: Decryption failed"},
      {"INSERT INTO credentials (access_url_encrypted, created_at) VALUES (x'', 1)",
       "Crypto error: Decryption failed"},
      {"INSERT INTO credentials (access_url_encrypted, created_at) VALUES ('https://not-sealed', "
       "1)",
       "Database error: "},
  };
  for (const auto& c : cases) {
    // The first row is the one read, so an earlier row left behind would hide the new one.
    exec("DELETE FROM credentials");
    exec(c.setup);
    EXPECT_EQ(credential_error(key(1)).rfind(c.error_prefix, 0), 0u) << c.setup;
  }

  exec("DELETE FROM credentials");
  // 0xFF cannot occur in UTF-8. The bytes are sealed with the right key, so decryption succeeds
  // and the error comes from checking the text: 1 bad byte at index 1, after the h.
  const std::uint8_t bad[] = {'h', 0xFF, 't'};
  store_blob(*crypto::seal_envelope(key(1), bad));
  EXPECT_EQ(credential_error(key(1)),
            "Serialization error: invalid utf-8 sequence of 1 bytes from index 1");
}

}  // namespace
