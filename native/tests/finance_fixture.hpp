#pragma once
// An unlocked state with an open ledger, for the ledger's command tests: the key slot is
// filled directly and the ledger opened as unlocking does; rows are seeded through the
// ledger's own writes.
#include <sqlite3.h>

#include <array>
#include <string>

#include "app/finance_state.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "test_support.hpp"

namespace finance_testing {

inline crypto::DerivedKey test_key(std::uint8_t fill = 0x42) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return crypto::DerivedKey::from_bytes(bytes);
}

class FinanceFixture : public testing_support::CommandFixture {
 protected:
  void SetUp() override { unlock(); }

  // What unlocking does for the ledger: the key, then the open.
  void unlock(std::uint8_t key_fill = 0x42) {
    state_.lock_key().value().emplace(test_key(key_fill));
    auto opened = app::open_finance_db(state_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
  }
  // What locking does for the ledger: save (result ignored), then empty the slots.
  void lock() {
    (void)app::save_finance_db(state_);
    state_.lock_key().value().reset();
    state_.lock_finance_db().value().reset();
  }
  void relock_and_unlock() {
    lock();
    unlock();
  }

  void exec(const std::string& sql) {
    auto db = state_.lock_finance_db();
    ASSERT_TRUE(db.has_value());
    char* err = nullptr;
    ASSERT_EQ(
        sqlite3_exec(finance_db::testing::connection(*db), sql.c_str(), nullptr, nullptr, &err),
        SQLITE_OK)
        << err;
  }
  // The first column of the first row as text ("NULL" for null), or "" with no row.
  std::string scalar(const std::string& sql) {
    auto db = state_.lock_finance_db();
    auto stmt = finance_db::sql::Statement::prepare(finance_db::testing::connection(*db), sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    auto row = stmt->step();
    if (!row || !*row) return "";
    if (stmt->column_type(0) == SQLITE_NULL) return "NULL";
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0)),
                       sqlite3_column_bytes(stmt->get(), 0));
  }

  void add_account(const std::string& id, const std::string& name,
                   const std::string& institution = "") {
    if (!institution.empty()) {
      exec("INSERT OR IGNORE INTO institutions (id, name) VALUES ('" + institution + "', 'Bank " +
           institution + "')");
    }
    exec("INSERT INTO accounts (id, institution_id, name, balance, last_sync_at) VALUES ('" + id +
         "', " + (institution.empty() ? "NULL" : "'" + institution + "'") + ", '" + name +
         "', '100.00', 1700000000)");
  }

  void add_transaction(finance_db::StoredTransaction t) {
    auto db = state_.lock_finance_db();
    ASSERT_TRUE(db.has_value());
    auto added = db->upsert_transaction(t);
    ASSERT_TRUE(added.has_value()) << added.error().to_string();
  }
  void add_transaction(const std::string& account, const std::string& id, std::int64_t posted,
                       const std::string& amount, const std::string& description,
                       std::optional<std::string> category = std::nullopt,
                       std::vector<std::string> tags = {}) {
    finance_db::StoredTransaction t;
    t.id = id;
    t.account_id = account;
    t.posted = posted;
    t.amount = amount;
    t.description = description;
    t.category = std::move(category);
    t.tags = std::move(tags);
    t.created_at = 1700000000;
    add_transaction(std::move(t));
  }

  std::filesystem::path ledger_path() const { return state_.storage().finance_db_path(); }
};

}  // namespace finance_testing
