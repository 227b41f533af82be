// The duplicate removal, which after its first whole check looks only at the transactions
// inserted or updated since, against the plain statement run every time on a twin ledger:
// random inserts, updates, deletes, edits and undone savepoints, with values of every storage
// class in the four grouping columns.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "finance_db/finance_db.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "finance_db/schema.hpp"

namespace {

using finance_db::FinanceDb;

// Every transaction with its row id, each value with its type.
std::string transactions_of(sqlite3* db) {
  std::string out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT rowid, id, account_id, typeof(posted), posted, typeof(amount), "
                     "hex(amount), typeof(description), hex(description), category FROM "
                     "transactions ORDER BY rowid",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      const unsigned char* t = sqlite3_column_text(s, i);
      out += t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
      out += '|';
    }
    out += '\n';
  }
  sqlite3_finalize(s);
  return out;
}

TEST(LedgerDuplicates, LookingAtChangedRowsRemovesWhatThePlainStatementRemoves) {
  std::mt19937 rng(8128);
  // Few distinct values, so that groups form often; equal numbers of two types, texts that
  // differ only in case, a blob beside its text.
  const char* postings[] = {"5", "5.0", "6", "5.5", "'late'", "-9223372036854775808"};
  const char* amounts[] = {"'-1'", "'-1.0'", "X'2d31'", "'2'", "1"};
  const char* descriptions[] = {"'A'", "'a'", "'B'", "X'41'", "''"};
  const char* accounts[] = {"'x'", "'y'"};
  auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };

  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    FinanceDb fast = std::move(*FinanceDb::create_empty());
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(plain, finance_db::schema::kSchemaScript, nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto both = [&](const std::string& sql) {
      const int a = sqlite3_exec(finance_db::testing::connection(fast), sql.c_str(), nullptr,
                                 nullptr, nullptr);
      const int b = sqlite3_exec(plain, sql.c_str(), nullptr, nullptr, nullptr);
      ASSERT_EQ(a, b) << sql;
    };
    both(
        "INSERT INTO accounts (id, name, balance, last_sync_at) VALUES ('x', 'X', '0', 0), "
        "('y', 'Y', '0', 0)");
    int next_id = 0;
    for (int step = 0; step < 120; ++step) {
      const unsigned op = rng() % 10;
      const std::string row = "'t" + std::to_string(rng() % (next_id + 1)) + "'";
      if (op < 4) {
        both(
            "INSERT INTO transactions (id, account_id, posted, amount, description, "
            "created_at) VALUES ('t" +
            std::to_string(next_id++) + "', " + pick(accounts) + ", " + pick(postings) + ", " +
            pick(amounts) + ", " + pick(descriptions) + ", 0)");
      } else if (op == 4) {
        const char* columns[] = {"posted = ", "amount = ", "description = "};
        const std::size_t c = rng() % 3;
        const std::string value = c == 0   ? pick(postings)
                                  : c == 1 ? pick(amounts)
                                           : pick(descriptions);
        both("UPDATE transactions SET " + std::string(columns[c]) + value + " WHERE id = " + row);
      } else if (op == 5) {
        both("UPDATE transactions SET category = 'edited' WHERE id = " + row);
      } else if (op == 6) {
        both("DELETE FROM transactions WHERE id = " + row);
      } else if (op == 7) {
        // Changes undone again: whatever they noted must not matter.
        both(
            "SAVEPOINT s; INSERT INTO transactions (id, account_id, posted, amount, "
            "description, created_at) VALUES ('gone', 'x', 5, '-1', 'A', 0); UPDATE "
            "transactions SET amount = '2' WHERE id = " +
            row + "; ROLLBACK TO s; RELEASE s");
      } else {
        auto removed = fast.remove_duplicates();
        ASSERT_TRUE(removed.has_value()) << removed.error().to_string();
        ASSERT_EQ(sqlite3_exec(plain, std::string(finance_db::schema::kRemoveDuplicates).c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(*removed, sqlite3_changes64(plain));
        ASSERT_EQ(transactions_of(finance_db::testing::connection(fast)), transactions_of(plain));
      }
    }
    sqlite3_close(plain);
  }
}

TEST(LedgerDuplicates, ARowChangedIntoATwinOfAnotherIsFound) {
  // The two rows were apart at the last check; an update, not an insert, makes the pair.
  FinanceDb db = std::move(*FinanceDb::create_empty());
  sqlite3_exec(finance_db::testing::connection(db),
               "INSERT INTO accounts (id, name, balance, last_sync_at) VALUES ('a', 'A', '1', 1);"
               "INSERT INTO transactions (id, account_id, posted, amount, description, "
               "created_at) VALUES ('t1', 'a', 5, '-1', 'X', 1), ('t2', 'a', 5, '-2', 'X', 1)",
               nullptr, nullptr, nullptr);
  EXPECT_EQ(db.remove_duplicates().value_or(-1), 0);
  sqlite3_exec(finance_db::testing::connection(db),
               "UPDATE transactions SET amount = '-1' WHERE id = 't2'", nullptr, nullptr, nullptr);
  EXPECT_EQ(db.remove_duplicates().value_or(-1), 1);
  // A moved ledger keeps noting its changes.
  FinanceDb moved = std::move(db);
  sqlite3_exec(finance_db::testing::connection(moved),
               "INSERT INTO transactions (id, account_id, posted, amount, description, "
               "created_at) VALUES ('t3', 'a', 5, '-1', 'X', 1)",
               nullptr, nullptr, nullptr);
  EXPECT_EQ(moved.remove_duplicates().value_or(-1), 1);
}

}  // namespace
