// The save reuses the text of rows that did not change since the last save: after every kind
// of change the ledger knows (and the changes SQLite reports to no hook), the saved plaintext
// is byte for byte a fresh rendering of the whole ledger, and only changed rows are rendered.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "storage/file_io.hpp"
#include "test_support.hpp"

namespace {

using finance_db::FinanceDb;
using finance_db::StoredTransaction;

// The same fixed key seals the saved file and opens it again for the comparison.
crypto::DerivedKey test_key() {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(0x37);
  return crypto::DerivedKey::from_bytes(bytes);
}

class KeptRows : public ::testing::Test {
 protected:
  // The set-up is done here and not in a constructor because ASSERT needs a function returning
  // void. The database sits in an optional so that the fixture can exist before it is created.
  void SetUp() override {
    auto db = FinanceDb::create_empty();
    ASSERT_TRUE(db.has_value());
    db_.emplace(std::move(*db));
    exec("INSERT INTO institutions (id, name) VALUES ('i', 'Bank')");
    // Creates a0, a1 and a2, the accounts that the random changes draw from.
    for (int a = 0; a < 3; ++a) {
      exec("INSERT INTO accounts (id, institution_id, name, balance, last_sync_at) VALUES ('a" +
           std::to_string(a) + "', 'i', 'Account', '1.00', 1)");
    }
  }

  FinanceDb& db() { return *db_; }
  std::filesystem::path path() const { return dir_.path() / "finance" / "finance.db.enc"; }

  // Runs raw SQL on the ledger's own connection, past its operations, so the kept text has to
  // notice changes that no ledger method announced.
  void exec(const std::string& sql) {
    char* err = nullptr;
    const int rc =
        sqlite3_exec(finance_db::testing::connection(db()), sql.c_str(), nullptr, nullptr, &err);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
  }

  StoredTransaction transaction(const std::string& id, const std::string& account,
                                std::int64_t posted, std::string description) {
    StoredTransaction t;
    t.id = id;
    t.account_id = account;
    t.posted = posted;
    // The amount follows from the time: posted 1234 gives 1234 % 997 = 237, so "-237.25".
    t.amount = "-" + std::to_string(posted % 997) + ".25";
    t.description = std::move(description);
    t.transacted_at = posted - 60;
    t.created_at = 1700000000;
    return t;
  }

  // Saves, then compares the file's plaintext with the whole ledger rendered afresh.
  void expect_save_is_fresh_rendering(const std::string& after) {
    auto saved = db().save(path(), key_);
    ASSERT_TRUE(saved.has_value()) << after << ": " << saved.error().to_string();
    auto bytes = storage::read_file(path());
    ASSERT_TRUE(bytes.has_value());
    auto plain = crypto::open_envelope(key_, *bytes);
    ASSERT_TRUE(plain.has_value());
    // Rendered after the save with nothing changed in between, so both texts describe the same
    // state of the ledger.
    auto fresh = db().build_script();
    ASSERT_TRUE(fresh.has_value());
    const std::string text(plain->begin(), plain->end());
    // Compared by hand so that a failure prints a short stretch around the first difference and
    // not two whole scripts.
    if (text != *fresh) {
      std::size_t at = 0;
      while (at < text.size() && at < fresh->size() && text[at] == (*fresh)[at]) ++at;
      // The excerpt starts up to 80 bytes before the difference: at byte 100 it starts at 20, at
      // byte 50 at 0. If one text is a prefix of the other, the position is the shorter length,
      // which substr still accepts.
      FAIL() << "after " << after << " the save differs from a fresh rendering at byte " << at
             << " of " << fresh->size() << ": saved \"" << text.substr(at > 80 ? at - 80 : 0, 200)
             << "\" fresh \"" << fresh->substr(at > 80 ? at - 80 : 0, 200) << "\"";
    }
  }

  // Members are destroyed in reverse order, so the database is closed before the directory object
  // goes.
  testing_support::TempDir dir_;
  crypto::DerivedKey key_ = test_key();
  std::optional<FinanceDb> db_;
};

// Random changes of every kind the ledger's operations make, and the raw statements whose
// deletes SQLite reports to no hook (a table emptied at once, a row replaced on a conflict),
// each followed by a save that must equal a fresh rendering.
TEST_F(KeptRows, EverySaveAfterRandomChangesIsAFreshRendering) {
  std::mt19937 rng(20240611);
  int next_id = 0;
  // Gives 0 to n - 1, so n must be at least 1.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The range includes the next unused id, and deleted ids stay in it, so some operations name a
  // row that does not exist.
  const auto some_id = [&] { return "t" + std::to_string(pick(next_id + 1)); };
  const auto account = [&] { return "a" + std::to_string(pick(3)); };
  const auto words = [&] {
    // Quotes, a line break and bytes that are not valid UTF-8: text that a rendering as SQL has to
    // carry through unchanged.
    static const char* const kWords[] = {"COFFEE", "it's",     "MARKET", "FUEL",    "caf\xc3\xa9",
                                         "BOOKS",  "\xff\xfe", "a\nb",   "PAYROLL", "x'y''z"};
    std::string d;
    for (int i = 0, n = 1 + pick(4); i < n; ++i) d += std::string(kWords[pick(10)]) + " ";
    return d + std::to_string(pick(1000));
  };
  const auto insert = [&] {
    const std::string id = "t" + std::to_string(next_id++);
    std::string d = words();
    if (pick(40) == 0) d += std::string(70000, 'L');  // a row longer than a kept block
    // A zero byte at the end is lost wherever the text is handled as a C string without its
    // length.
    if (pick(30) == 0) d.push_back('\0');
    ASSERT_TRUE(db().upsert_transaction(transaction(id, account(), 1000 + pick(500), d)));
  };
  for (int i = 0; i < 1500; ++i) insert();
  expect_save_is_fresh_rendering("the first save");

  struct Change {
    const char* what;
    std::function<void()> run;
  };
  // The lambdas draw their random values when they run, so the same entry makes a different change
  // each time it is picked.
  const std::vector<Change> changes = {
      {"inserts",
       [&] {
         for (int i = 0, n = 1 + pick(20); i < n; ++i) insert();
       }},
      {"a bank update of a known transaction",
       [&] {
         // If the id is unused or was deleted, this inserts a row instead of updating one.
         auto t = transaction(some_id(), account(), 1000 + pick(500), words());
         ASSERT_TRUE(db().upsert_transaction(t));
       }},
      {"a category (and a learned pattern)",
       [&] {
         // The account is drawn apart from the id, so the pair may match no row, and the call must
         // succeed then too.
         ASSERT_TRUE(db().set_transaction_category(
             account(), some_id(), pick(4) ? std::optional<std::string>("Food") : std::nullopt,
             1700000000 + pick(100)));
       }},
      {"reviewed, excluded, notes and tags",
       [&] {
         // One id and account for all four edits, so a matching row is changed several times
         // between two saves.
         const std::string id = some_id(), a = account();
         ASSERT_TRUE(db().set_transaction_reviewed(a, id, pick(2)));
         ASSERT_TRUE(db().set_transaction_excluded(a, id, pick(2)));
         ASSERT_TRUE(db().set_transaction_notes(a, id, words()));
         ASSERT_TRUE(db().set_transaction_tags(a, id, {"x", words()}));
       }},
      {"a delete of one row",
       [&] { exec("DELETE FROM transactions WHERE id = '" + some_id() + "'"); }},
      {"a delete of many rows",
       [&] { exec("DELETE FROM transactions WHERE posted % 7 = " + std::to_string(pick(7))); }},
      {"an update of many rows",
       [&] { exec("UPDATE transactions SET pending = 1 - pending WHERE posted % 5 = 1"); }},
      {"a row replaced on a conflict",
       [&] {
         // The conflicting row is deleted and its successor gets a new row id, so the text kept
         // for the old one must go. If the chosen row id is vacant, nothing changes.
         exec(
             "INSERT OR REPLACE INTO transactions (id, account_id, posted, amount, description, "
             "created_at) SELECT id, account_id, posted + 1, 'R', description, created_at FROM "
             "transactions WHERE rowid = (SELECT min(rowid) + " +
             std::to_string(pick(50)) + " FROM transactions)");
       }},
      {"a duplicate removed",
       [&] {
         // The copy differs in its id but shares account, time, amount and description, which
         // makes it a duplicate for the removal below.
         exec(
             "INSERT INTO transactions (id, account_id, posted, amount, description, "
             "created_at) SELECT id || 'd', account_id, posted, amount, description, created_at "
             "FROM transactions WHERE rowid = (SELECT max(rowid) - " +
             std::to_string(pick(30)) + " FROM transactions)");
         ASSERT_TRUE(db().remove_duplicates());
       }},
      {"categories: upsert, rename, delete, hide",
       [&] {
         // Food comes first because Coffee names it as its parent.
         ASSERT_TRUE(db().upsert_custom_category("Food", "#fff", pick(9), std::nullopt));
         ASSERT_TRUE(db().upsert_custom_category("Coffee", std::nullopt, 1, "Food"));
         // A clash (both names taken) is refused and taken back.
         (void)db().rename_category(pick(2) ? "Food" : "Meals", pick(2) ? "Meals" : "Food");
         if (pick(3) == 0) {
           ASSERT_TRUE(db().delete_custom_category("Meals"));
         }
         ASSERT_TRUE(db().hide_category(words()));
       }},
      {"a rename that clashes, taken back",
       [&] {
         // Both names exist by now, so the rename has to fail, and the next save must show no
         // trace of the attempt.
         ASSERT_TRUE(db().upsert_custom_category("A", std::nullopt, 0, std::nullopt));
         ASSERT_TRUE(db().upsert_custom_category("B", std::nullopt, 0, std::nullopt));
         EXPECT_FALSE(db().rename_category("A", "B"));
       }},
      {"an account hidden", [&] { ASSERT_TRUE(db().set_account_hidden(account(), pick(2))); }},
      {"learned patterns replaced and deleted",
       [&] {
         exec(
             "INSERT OR REPLACE INTO learned_patterns (pattern, category, created_at, "
             "updated_at) SELECT pattern, 'Other', 1, 2 FROM learned_patterns LIMIT 1");
         if (pick(4) == 0) exec("DELETE FROM learned_patterns WHERE id % 3 = 0");
       }},
      {"every transaction cleared and new ones inserted",
       [&] {
         // Usually does nothing, so that the ledger is not emptied too often for the other changes
         // to find rows.
         if (pick(4) != 0) return;
         ASSERT_TRUE(db().clear_all_transactions());
         for (int a = 0; a < 3; ++a) {
           // OR IGNORE makes this work whether or not the clearing removed the accounts, which the
           // new transactions need.
           exec(
               "INSERT OR IGNORE INTO accounts (id, institution_id, name, balance, "
               "last_sync_at) VALUES ('a" +
               std::to_string(a) + "', 'i', 'Account', '1.00', 1)");
         }
         for (int i = 0; i < 200; ++i) insert();
       }},
      {"the whole table emptied at once",
       [&] {
         if (pick(6) != 0) return;
         exec("DELETE FROM transactions");
         // SQLite may give the new rows the row ids of the old ones, so text kept under those ids
         // must not be taken for theirs.
         for (int i = 0; i < 50; ++i) insert();
       }},
      {"a save inside a transaction that is then rolled back",
       [&] {
         exec("BEGIN");
         exec(
             "UPDATE transactions SET notes = 'rolled back' WHERE rowid IN (SELECT rowid FROM "
             "transactions LIMIT 3)");
         // This save sees the uncommitted notes and may keep their text. After the rollback the
         // rows are back to their old values, and the save that follows each change must show
         // those.
         expect_save_is_fresh_rendering("a save inside a transaction");
         exec("ROLLBACK");
       }},
      {"the credential set and cleared",
       [&] {
         ASSERT_TRUE(db().set_credential("https://u:p@bank.example/x", key_, 5));
         if (pick(2)) {
           ASSERT_TRUE(db().clear_credentials());
         }
       }},
  };
  for (int round = 0; round < 400; ++round) {
    const Change& change = changes[pick(static_cast<int>(changes.size()))];
    change.run();
    // A failed ASSERT inside a change ends only its lambda, so the loop has to look for it before
    // it saves.
    if (HasFatalFailure()) return;
    expect_save_is_fresh_rendering(change.what);
    if (HasFatalFailure() || HasFailure()) return;
  }
  // A column added to the table: every kept text is stale.
  exec("ALTER TABLE transactions ADD COLUMN extra TEXT DEFAULT 'e'");
  expect_save_is_fresh_rendering("a new column");
  // Checks that rows are kept correctly in the new shape too, not just that the old texts were
  // dropped.
  insert();
  expect_save_is_fresh_rendering("an insert after the new column");
  // Shows that rows are still being kept at the end: rendering everything afresh each time would
  // pass all the comparisons above.
  EXPECT_GT(finance_db::testing::kept_transactions(db()).rows(), 0u);
}

// What a save renders: every row the first time, then only the rows changed since.
TEST_F(KeptRows, ASaveRendersOnlyTheRowsChangedSinceTheLastOne) {
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(db().upsert_transaction(transaction("t" + std::to_string(i), "a1", i, "d")));
  }
  // A reference, so the counters read in the loop are those of the latest save.
  const auto& kept = finance_db::testing::kept_transactions(db());
  // The cases build on one another and must stay in this order: "nothing changed" yields 0 only
  // because the save before it rendered all 2000 rows.
  const struct {
    const char* what;
    std::function<void()> change;
    std::size_t rendered;
  } cases[] = {
      {"the first save", [] {}, 2000},
      {"nothing changed", [] {}, 0},
      {"one field of one row", [&] { ASSERT_TRUE(db().set_transaction_notes("a1", "t5", "n")); },
       1},
      {"five fields of one row",
       [&] {
         // The count is of rows, not of edits, so five changes to t7 cost one rendering.
         ASSERT_TRUE(db().set_transaction_reviewed("a1", "t7", true));
         ASSERT_TRUE(db().set_transaction_excluded("a1", "t7", true));
         ASSERT_TRUE(db().set_transaction_notes("a1", "t7", "n"));
         ASSERT_TRUE(db().set_transaction_tags("a1", "t7", {"x"}));
         ASSERT_TRUE(db().set_transaction_category("a1", "t7", "Food", 1));
       },
       1},
      {"a row deleted", [&] { exec("DELETE FROM transactions WHERE id = 't9'"); }, 0},
      {"two rows inserted",
       [&] {
         ASSERT_TRUE(db().upsert_transaction(transaction("n1", "a0", 5, "d")));
         ASSERT_TRUE(db().upsert_transaction(transaction("n2", "a0", 6, "d")));
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    expect_save_is_fresh_rendering(c.what);
    // Read after the helper has also built the whole script afresh, so that rendering must not add
    // to this count.
    EXPECT_EQ(kept.rendered(), c.rendered);
  }
  // 2000 rows, less the deleted t9, plus n1 and n2.
  EXPECT_EQ(kept.rows(), 2001u);
  // Compressed, the kept text is a fraction of the rows' text.
  EXPECT_LT(kept.packed_bytes(), db().build_script()->size() / 3);
}

}  // namespace
