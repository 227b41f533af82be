// The ledger's account and category commands and the spending summary, through the
// dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/vault_common.hpp"
#include "finance_fixture.hpp"
#include "storage/file_io.hpp"

namespace {

using finance_testing::FinanceFixture;
using json = nlohmann::ordered_json;

// Sends ledger commands with JSON arguments through the fixture's `ok` and `error`, then checks
// the replies, the rows of the open database and sometimes the ledger file. The tests share the
// fixture's `state_`, so each command sees what the earlier ones in its test left behind. List
// replies are folded into one string, which lets a single comparison check both content and order.
// Where a test calls `relock_and_unlock`, the checks after it run on a ledger that has been closed
// and opened again.
class CategoryCommands : public FinanceFixture {
 protected:
  // Joins the reply's items in the order received: plain strings as they are, objects by their
  // `key` field, which must hold a string. An empty list gives "".
  std::string names(const std::string& command, const char* key = "name") {
    std::string out;
    for (const auto& item : json::parse(ok(command))) {
      if (!out.empty()) out += ",";
      out += item.is_string() ? item.get<std::string>() : item[key].get<std::string>();
    }
    return out;
  }
  // An empty `parent` is sent as JSON null, meaning a top-level category. The colour is null on
  // every call, so a test that needs one sends the command itself.
  void upsert(const std::string& name, int sort, const std::string& parent = "") {
    json args = {{"name", name},
                 {"color", nullptr},
                 {"sortOrder", sort},
                 {"parentName", parent.empty() ? json(nullptr) : json(parent)}};
    ok("upsert_custom_category", args.dump());
  }
  // Gives one "id=category" entry per row, such as "1=Food|2=NULL". Without `ifnull` a row with no
  // category would disappear, because joining text to NULL gives NULL and `group_concat` skips it.
  std::string categories_of_transactions() {
    return scalar(
        "SELECT group_concat(c, '|') FROM (SELECT id || '=' || ifnull(category, "
        "'NULL') AS c FROM transactions ORDER BY id)");
  }
};

TEST_F(CategoryCommands, GuardsComeFirst) {
  // Every entry has complete arguments, so the errors expected below come from the guards and not
  // from a missing argument.
  const std::pair<const char*, const char*> commands[] = {
      {"get_finance_accounts", "{}"},
      {"get_all_accounts_including_hidden", "{}"},
      {"set_account_hidden", R"({"accountId":"a","hidden":true})"},
      {"get_hidden_account_ids", "{}"},
      {"get_custom_categories", "{}"},
      {"upsert_custom_category", R"({"name":"n","color":null,"sortOrder":0,"parentName":null})"},
      {"delete_custom_category", R"({"name":"n"})"},
      {"rename_category", R"({"oldName":"a","newName":"b"})"},
      {"get_all_used_categories", "{}"},
      {"get_hidden_categories", "{}"},
      {"hide_category", R"({"name":"n"})"},
      {"unhide_category", R"({"name":"n"})"},
      {"get_spending_summary", R"({"start":0,"end":1})"},
  };
  // The database goes first while the key is still there, which brings out the "not loaded"
  // message. Once the key is gone too, both are missing and the answer is "Vault is locked", so
  // the key is checked before the database.
  state_.lock_finance_db().value().reset();
  for (const auto& [name, args] : commands) {
    EXPECT_EQ(error(name, args), "Finance database not loaded") << name;
  }
  state_.lock_key().value().reset();
  for (const auto& [name, args] : commands) EXPECT_EQ(error(name, args), "Vault is locked") << name;
}

TEST_F(CategoryCommands, AccountsListedShownFirstByName) {
  // Added in reverse order of name, so a list in order of insertion would fail.
  add_account("z", "Zeta", "i1");
  add_account("b", "Beta");
  add_account("a", "Alpha", "i1");
  // Only a ledger written without enforced foreign keys can hold such an account.
  exec(
      "PRAGMA foreign_keys = OFF; INSERT INTO accounts (id, institution_id, name, balance, "
      "last_sync_at) VALUES ('o', 'missing', 'Orphan', '1', 1); PRAGMA foreign_keys = ON;");
  EXPECT_EQ(names("get_finance_accounts"), "Alpha,Beta,Orphan,Zeta");
  ok("set_account_hidden", R"({"accountId":"a","hidden":true})");
  // Hiding an id that no account has succeeds and leaves no trace: the hidden ids below hold only
  // "a".
  ok("set_account_hidden", R"({"accountId":"nobody","hidden":true})");
  EXPECT_EQ(names("get_finance_accounts"), "Beta,Orphan,Zeta");
  // Hidden accounts follow all the shown ones, so Alpha comes last despite its name. That is why
  // it is `all[3]` below, and Orphan `all[1]`.
  EXPECT_EQ(names("get_all_accounts_including_hidden"), "Beta,Orphan,Zeta,Alpha");
  EXPECT_EQ(ok("get_hidden_account_ids"), R"(["a"])");
  const json all = json::parse(ok("get_all_accounts_including_hidden"));
  EXPECT_EQ(all[3].dump(),
            R"({"id":"a","institution_id":"i1","institution_name":"Bank i1","name":"Alpha",)"
            R"("currency":"USD","balance":"100.00","available_balance":null,"balance_date":null,)"
            R"("last_sync_at":1700000000,"is_hidden":true})");
  EXPECT_TRUE(all[1]["institution_name"].is_null()) << "an unknown institution joins as null";
  exec("DELETE FROM accounts WHERE id = 'o'");  // it would not load again with foreign keys on
  relock_and_unlock();
  ok("set_account_hidden", R"({"accountId":"a","hidden":false})");
  EXPECT_EQ(names("get_finance_accounts"), "Alpha,Beta,Zeta");
  EXPECT_EQ(ok("get_hidden_account_ids"), "[]");
}

TEST_F(CategoryCommands, AccountWithNullCurrencyFailsTheList) {
  add_account("a", "A");
  // One unreadable row fails the whole command; it is not skipped or given a default currency.
  exec("UPDATE accounts SET currency = NULL");
  EXPECT_TRUE(error("get_finance_accounts").starts_with("Database error: "));
}

TEST_F(CategoryCommands, CustomCategoriesUpsertAndDelete) {
  upsert("Art", 2);
  upsert("Zoo", 1);
  upsert("a", 3);
  upsert("B", 3);
  // Sort order decides first, then the name by its bytes: Zoo (1), Art (2), then B and a (both 3),
  // with the capital ahead of the small letter.
  EXPECT_EQ(names("get_custom_categories"), "Zoo,Art,B,a");
  ok("upsert_custom_category", R"({"name":"Art","color":"#fff","sortOrder":0,"parentName":null})");
  upsert("Art", 0);  // no colour: the stored one is cleared
  EXPECT_EQ(json::parse(ok("get_custom_categories"))[0].dump(),
            R"({"name":"Art","color":null,"sort_order":0,"parent_name":null})");
  upsert("Food", 5);
  upsert("Coffee", 5, "Food");
  upsert("Beans", 5, "Coffee");
  upsert("food", 5);
  // Deleting Food also removes its direct child Coffee, but not Beans, whose parent is Coffee. The
  // separate category "food" stays, as letter case counts.
  ok("delete_custom_category", R"({"name":"Food"})");
  EXPECT_EQ(names("get_custom_categories"), "Art,Zoo,B,a,Beans,food");
  // 2147483648 is one more than a signed 32-bit integer can hold, so the call fails on its
  // arguments.
  EXPECT_TRUE(error("upsert_custom_category",
                    R"({"name":"x","color":null,"sortOrder":2147483648,"parentName":null})")
                  .starts_with("invalid args `sortOrder`"));
  // A cycle of parents is stored as given and listed without trouble.
  upsert("P", 9, "Q");
  upsert("Q", 9, "P");
  relock_and_unlock();
  EXPECT_EQ(names("get_custom_categories"), "Art,Zoo,B,a,Beans,food,P,Q");
}

TEST_F(CategoryCommands, RenameTopLevelCategory) {
  add_account("a", "A");
  upsert("Food", 1);
  upsert("Coffee", 2, "Food");
  add_transaction("a", "1", 1, "-1", "d", "Food");
  add_transaction("a", "2", 2, "-1", "d", "Food");
  add_transaction("a", "3", 3, "-1", "d", "Food - Coffee");
  add_transaction("a", "4", 4, "-1", "d", "FOOD - Tea");  // another name: letter case counts
  add_transaction("a", "5", 5, "-1", "d", "Foodie");
  add_transaction("a", "6", 6, "-1", "d");
  ok("hide_category", R"({"name":"Food"})");
  // The reply counts only rows whose category is exactly the old name, here 1 and 2. Row 3 is
  // rewritten as a child, "Meals - Coffee", but not counted.
  EXPECT_EQ(ok("rename_category", R"({"oldName":"Food","newName":"Meals"})"), "2");
  EXPECT_EQ(categories_of_transactions(),
            "1=Meals|2=Meals|3=Meals - Coffee|4=FOOD - Tea|5=Foodie|6=NULL");
  EXPECT_EQ(scalar("SELECT group_concat(name || '/' || ifnull(parent_name, '-')) FROM "
                   "(SELECT * FROM custom_categories ORDER BY name)"),
            "Coffee/Meals,Meals/-");
  // The hidden list keeps the old name, as a rename does not carry over to it.
  EXPECT_EQ(ok("get_hidden_categories"), R"(["Food"])");
  relock_and_unlock();
  EXPECT_EQ(categories_of_transactions(),
            "1=Meals|2=Meals|3=Meals - Coffee|4=FOOD - Tea|5=Foodie|6=NULL");
}

// The old name is matched exactly: "_" and "%" in it are plain characters, and a category that
// holds "<old> - " further in is not one of its children.
TEST_F(CategoryCommands, RenameMatchesTheOldNameExactly) {
  add_account("a", "A");
  add_transaction("a", "1", 1, "-1", "d", "100% - Fees");
  add_transaction("a", "2", 2, "-1", "d", "1000 - 100% - X");
  add_transaction("a", "3", 3, "-1", "d", "A_c - Y");
  add_transaction("a", "4", 4, "-1", "d", "ABc - Y");
  // Row 1 changes to "Pct - Fees", yet the reply is 0 because no row is exactly "100%". As a LIKE
  // pattern, "100% - %" would also have caught row 2.
  EXPECT_EQ(ok("rename_category", R"({"oldName":"100%","newName":"Pct"})"), "0");
  EXPECT_EQ(ok("rename_category", R"({"oldName":"A_c","newName":"Ac"})"), "0");
  EXPECT_EQ(categories_of_transactions(), "1=Pct - Fees|2=1000 - 100% - X|3=Ac - Y|4=ABc - Y");
}

TEST_F(CategoryCommands, RenameChildAndEdgeCases) {
  add_account("a", "A");
  upsert("Food", 1);
  upsert("Coffee", 2, "Food");
  add_transaction("a", "1", 1, "-1", "d", "Food - Coffee");
  add_transaction("a", "2", 2, "-1", "d", "Drinks - Coffee");
  // A full "parent - child" name also renames the custom category, which is stored under its last
  // part alone: Coffee becomes Cafe. "Drinks - Coffee" has another parent and stays.
  EXPECT_EQ(ok("rename_category", R"({"oldName":"Food - Coffee","newName":"Food - Cafe"})"), "1");
  EXPECT_EQ(categories_of_transactions(), "1=Food - Cafe|2=Drinks - Coffee");
  EXPECT_EQ(names("get_custom_categories"), "Food,Cafe");
  // Renaming to the same name is no error and still counts the matching row.
  EXPECT_EQ(ok("rename_category", R"({"oldName":"Food - Cafe","newName":"Food - Cafe"})"), "1");
  EXPECT_EQ(ok("rename_category", R"({"oldName":"Nothing","newName":"Else"})"), "0");
}

TEST_F(CategoryCommands, RenameOntoAnExistingNameChangesNothing) {
  add_account("a", "A");
  upsert("Food", 1);
  upsert("Meals", 2);
  upsert("Coffee", 3, "Food");
  add_transaction("a", "1", 1, "-1", "d", "Food");
  // Saved first, so that the file holds these rows and can be compared after the failed rename.
  ASSERT_TRUE(app::save_finance_db(state_).has_value());
  const std::string file = testing_support::read_text(ledger_path());
  const std::string e = error("rename_category", R"({"oldName":"Food","newName":"Meals"})");
  EXPECT_EQ(e, "Database error: UNIQUE constraint failed: custom_categories.name");
  EXPECT_EQ(categories_of_transactions(), "1=Food");
  EXPECT_EQ(scalar("SELECT parent_name FROM custom_categories WHERE name = 'Coffee'"), "Food");
  EXPECT_EQ(testing_support::read_text(ledger_path()), file) << "nothing saved";
}

TEST_F(CategoryCommands, UsedAndHiddenCategories) {
  add_account("a", "A");
  add_transaction("a", "1", 1, "-1", "d", "b");
  add_transaction("a", "2", 2, "-1", "d", "B");
  add_transaction("a", "3", 3, "-1", "d", "b");
  add_transaction("a", "4", 4, "-1", "d", "");
  add_transaction("a", "5", 5, "-1", "d");
  // Each name is listed once, capitals first; rows with an empty or missing category add nothing.
  EXPECT_EQ(ok("get_all_used_categories"), R"(["B","b"])");
  ok("hide_category", R"({"name":"food"})");
  ok("hide_category", R"({"name":"Food"})");
  // Hiding a name twice succeeds and lists it once.
  ok("hide_category", R"({"name":"Food"})");
  EXPECT_EQ(ok("get_hidden_categories"), R"(["Food","food"])");
  // With the file gone, only a write can bring it back, and one is expected even for a name that
  // was not hidden.
  std::filesystem::remove(ledger_path());
  ok("unhide_category", R"({"name":"not hidden"})");
  EXPECT_TRUE(std::filesystem::exists(ledger_path())) << "unhide writes the ledger file itself";
  ok("unhide_category", R"({"name":"food"})");
  relock_and_unlock();
  EXPECT_EQ(ok("get_hidden_categories"), R"(["Food"])");
}

TEST_F(CategoryCommands, HideAnswersTheWriteError) {
  storage::fault::fail_nth(1, ENOSPC);
  const std::string e = error("hide_category", R"({"name":"x"})");
  storage::fault::clear();
  EXPECT_EQ(e, "IO error: No space left on device");
  EXPECT_EQ(ok("get_hidden_categories"), R"(["x"])") << "the change stays in memory";
}

// A hide or unhide whose write failed, at any of its file operations, is a change that only
// memory holds, as any other ledger change whose save failed: a lock on a disk that still
// fails refuses to drop it and saves it once the disk takes it, and the quit saves it.
TEST_F(CategoryCommands, AFailedHideOrUnhideIsKeptByTheLockAndTheQuit) {
  const struct {
    const char* command;
    bool hidden_before;
    const char* hidden_after;
  } changes[] = {{"hide_category", false, R"(["Gifts"])"}, {"unhide_category", true, "[]"}};
  for (const auto& c : changes) {
    for (const bool at_quit : {false, true}) {
      // Fails the first file operation, then the second, and so on, until the command finishes in
      // fewer than `n`. This covers every operation without fixing their number here.
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.command) + (at_quit ? " then quit" : " then lock") +
                     ", failing file operation " + std::to_string(n));
        lock();
        // Removed while the vault is locked, so no round starts from the hidden list of the one
        // before.
        std::filesystem::remove(ledger_path());
        unlock();
        if (c.hidden_before) ok("hide_category", R"({"name":"Gifts"})");
        storage::fault::fail_nth(n, EIO);
        const auto reply = call(c.command, R"({"name":"Gifts"})");
        const bool reached = storage::fault::operations() >= n;
        storage::fault::clear();
        if (!reached) {
          EXPECT_TRUE(reply.ok) << reply.payload;
          break;
        }
        // Reaching the fault need not fail the command, so the unsaved mark is compared with the
        // reply.
        EXPECT_EQ(state_.ledger_unsaved(), !reply.ok);
        if (at_quit) {
          app::save_before_exit(state_);
          // Dropping the key and the database by hand stands for the end of the process: the next
          // unlock can see only what was saved.
          state_.lock_key().value().reset();
          state_.lock_finance_db().value().reset();
        } else {
          if (!reply.ok) {
            // The first attempt to lock must fail and leave the vault unlocked, with the change
            // still in memory; the second, on a working disk, saves it.
            storage::fault::fail_nth(1, EIO);
            EXPECT_EQ(error("lock_vault"), "IO error: Input/output error");
            storage::fault::clear();
            ASSERT_TRUE(state_.is_unlocked());
          }
          EXPECT_EQ(ok("lock_vault"), "null");
        }
        unlock();
        EXPECT_EQ(ok("get_hidden_categories"), c.hidden_after);
      }
    }
  }
}

TEST_F(CategoryCommands, SpendingSummaryCountsTheRightRows) {
  add_account("a", "A");
  add_transaction("a", "1", 100, "-12.50", "d", "Food");
  add_transaction("a", "2", 200, "1500", "d", "Salary");
  add_transaction("a", "3", 150, "-7.50", "d");
  add_transaction("a", "4", 150, "-1", "d", "Uncategorized");
  add_transaction("a", "5", 150, "-20.00", "d", "Food");  // pending below
  add_transaction("a", "6", 150, "-99", "d", "Food");     // excluded below
  add_transaction("a", "7", 150, "0.00", "d");
  add_transaction("a", "8", 150, "abc", "d");
  add_transaction("a", "9", 201, "-1000", "d");  // outside the period
  add_transaction("a", "10", 150, "-3", "d", "");
  exec("UPDATE transactions SET pending = 1 WHERE id = '5'");
  exec("UPDATE transactions SET excluded_from_reports = 1 WHERE id = '6'");
  const json s = json::parse(ok("get_spending_summary", R"({"start":100,"end":200})"));
  // Both ends of the period count: row 1 is at 100, row 2 at 200. Spending is 12.50 + 7.50 + 1 + 3
  // = 24, without the pending and the excluded row.
  EXPECT_DOUBLE_EQ(s["total_spending"].get<double>(), 24.0);
  EXPECT_DOUBLE_EQ(s["total_income"].get<double>(), 1500.0);
  // Nine rows lie in the period and eight are counted, so the count follows another rule than the
  // totals, which only five rows add to.
  EXPECT_EQ(s["transaction_count"].get<std::uint64_t>(), 8u);
  ASSERT_EQ(s["by_category"].size(), 3u);
  EXPECT_EQ(s["by_category"][0]["category"], "Food");
  EXPECT_DOUBLE_EQ(s["by_category"][0]["total"].get<double>(), 12.5);
  EXPECT_EQ(s["by_category"][1]["category"], "Uncategorized");
  // Rows with no category join those named "Uncategorized": 7.50 + 1 = 8.50 from two rows. The
  // "0.00" and "abc" rows are not in that count, and an empty category stays a group of its own.
  EXPECT_DOUBLE_EQ(s["by_category"][1]["total"].get<double>(), 8.5);
  EXPECT_EQ(s["by_category"][1]["count"], 2);
  EXPECT_EQ(s["by_category"][2]["category"], "");
  // A start after the end is no error; it gives zero totals and an empty list.
  const std::string keys = ok("get_spending_summary", R"({"start":300,"end":100})");
  EXPECT_EQ(keys,
            R"({"total_spending":0.0,"total_income":0.0,"by_category":[],"transaction_count":0})")
      << "an empty period";
}

}  // namespace
