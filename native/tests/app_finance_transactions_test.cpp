// The ledger's transaction commands through the dispatcher, and the ledger's open and save
// as unlocking and locking use them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "finance_fixture.hpp"
#include "storage/file_io.hpp"

namespace {

using finance_testing::FinanceFixture;
using json = nlohmann::ordered_json;
using namespace std::string_literals;

// Seeds accounts and transactions with the fixture's helpers, runs commands by name with JSON
// text, then checks both the reply and the rows that SQL finds in memory. A check that follows
// relock_and_unlock reads what came back from the saved ledger file, so it covers the save as well
// as the change. Later tests call the save and open functions directly and compare the file's
// bytes before and after. Tests that empty the key or ledger slot, or make a file operation fail,
// cover refusals and errors.
class TransactionCommands : public FinanceFixture {
 protected:
  // The ids of the transactions that the filter answers, in order.
  std::string ids(const std::string& filters) {
    // The filter text is pasted in unparsed, so it must be a complete JSON value. This lets a case
    // pass odd or unknown fields exactly as written.
    auto reply = call("get_finance_transactions", R"({"filters":)" + filters + "}");
    // An error becomes part of the returned string, so a refused filter shows its message in the
    // failed comparison and cannot pass for an empty result, which is "".
    if (!reply.ok) return "error: " + reply.payload;
    std::string out;
    for (const auto& t : json::parse(reply.payload)) {
      if (!out.empty()) out += ",";
      out += t["id"].get<std::string>();
    }
    return out;
  }
};

// The two missing states are set up one after the other to pin the order of the checks as well as
// their texts.
TEST_F(TransactionCommands, GuardsComeFirst) {
  const std::pair<const char*, const char*> commands[] = {
      {"get_finance_transactions", R"({"filters":{}})"},
      {"set_transaction_category", R"({"accountId":"a","transactionId":"t","category":"x"})"},
      {"set_transaction_reviewed", R"({"accountId":"a","transactionId":"t","reviewed":true})"},
      {"set_transaction_excluded", R"({"accountId":"a","transactionId":"t","excluded":true})"},
      {"set_transaction_notes", R"({"accountId":"a","transactionId":"t","notes":null})"},
      {"set_transaction_tags", R"({"accountId":"a","transactionId":"t","tags":[]})"},
      {"get_all_transaction_tags", "{}"},
      {"clear_all_transactions", "{}"},
  };
  // Only the ledger is emptied here; the key stays, so each command must get past the key check
  // and stop at the ledger.
  state_.lock_finance_db().value().reset();
  for (const auto& [name, args] : commands) {
    EXPECT_EQ(error(name, args), "Finance database not loaded") << name;
  }
  // The ledger slot is still empty, so both guards could answer now. "Vault is locked" shows that
  // the key is checked first.
  state_.lock_key().value().reset();
  for (const auto& [name, args] : commands) EXPECT_EQ(error(name, args), "Vault is locked") << name;
  // A refused command must not reach its save, so no ledger file may have appeared.
  EXPECT_FALSE(std::filesystem::exists(ledger_path()));
}

// The rows are added in the order 100, 300, 200, so neither insertion order nor its reverse gives
// the expected new, mid, old.
TEST_F(TransactionCommands, ListAnswersEveryRecordNewestFirst) {
  add_account("a", "Checking");
  add_transaction("a", "old", 100, "-1.00", "OLD");
  add_transaction("a", "new", 300, "-2.00", "NEW", "Food", {"x", "y"});
  add_transaction("a", "mid", 200, "3.00", "MID");
  // Capture covers just the one call, because the log line is compared whole and other output
  // would break the match.
  testing::internal::CaptureStderr();
  auto reply = call("get_finance_transactions", R"({"filters":{}})");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.ok) << reply.payload;
  EXPECT_EQ(log, "[DB] get_finance_transactions returning 3 transactions\n");
  const json list = json::parse(reply.payload);
  ASSERT_EQ(list.size(), 3u);
  // Compares the first record as raw text, which pins field order, spacing and explicit nulls that
  // a parsed comparison would miss. Records hold no nested objects, so the first closing brace
  // ends the record.
  EXPECT_EQ(reply.payload.substr(0, reply.payload.find('}') + 1),
            R"([{"id":"new","account_id":"a","posted":300,"amount":"-2.00","description":"NEW",)"
            R"("transacted_at":null,"pending":false,"category":"Food","tags":["x","y"],)"
            R"("notes":null,"created_at":1700000000,"reviewed":false,"excluded_from_reports":false})");
  EXPECT_EQ(ids("{}"), "new,mid,old");
}

// Posted times rise from t1 to t7, so each expected list runs from the highest number down. The
// tag sets put "food" alone, first, last and in the middle of the stored comma-separated text.
TEST_F(TransactionCommands, FiltersSelectRows) {
  add_account("a", "A");
  add_account("b", "B");
  add_transaction("a", "t1", 10, "-1", "d1", "Food", {"food"});
  add_transaction("a", "t2", 20, "-1", "d2", "Food - Coffee", {"food", "rent"});
  add_transaction("a", "t3", 30, "-1", "d3", std::nullopt, {"rent", "food"});
  add_transaction("b", "t4", 40, "-1", "d4", std::nullopt, {"rent", "food", "gym"});
  add_transaction("b", "t5", 50, "-1", "d5", std::nullopt, {"FOOD", "rent"});
  add_transaction("b", "t6", 60, "-1", "d6", std::nullopt, {"FOOD"});
  add_transaction("b", "t7", 70, "-1", "d7", std::nullopt, {"seafood", "rent"});
  exec("UPDATE transactions SET reviewed = 1 WHERE id IN ('t1', 't7')");
  // A NULL flag equals neither true nor false in SQL, so t6 is missing from both reviewed lists
  // below.
  exec("UPDATE transactions SET reviewed = NULL WHERE id = 't6'");
  struct Case {
    const char* filters;
    const char* ids;
  };
  // For tag "food", t5 matches because LIKE ignores ASCII case, while t6 holds only "FOOD" and
  // fails the exact comparison. In t7 "seafood" fails because a tag must match between separators.
  // Date bounds are inclusive, so 30 to 30 gives t3. A limit of 2 with offset 1 skips t7 and gives
  // t6,t5, and a negative limit means no limit, as in SQLite.
  const Case cases[] = {
      {R"({"account_id":"a"})", "t3,t2,t1"},
      {R"({"category":"Food"})", "t1"},
      {R"({"tag":"food"})", "t5,t4,t3,t2,t1"},
      {R"({"tag":"f_od"})", "t5,t4,t3,t2"},  // wildcards act in the LIKE arms only
      {R"({"tag":"fo%"})", "t5,t4,t3,t2"},
      {R"({"start_date":30,"end_date":30})", "t3"},
      {R"({"start_date":31,"end_date":30})", ""},
      {R"({"reviewed":true})", "t7,t1"},
      {R"({"reviewed":false})", "t5,t4,t3,t2"},
      {R"({"limit":0})", ""},
      {R"({"limit":2,"offset":1})", "t6,t5"},
      {R"({"limit":-1})", "t7,t6,t5,t4,t3,t2,t1"},
      {R"({"offset":5})", "t2,t1"},
      {R"({"account_id":"b","tag":"rent","end_date":50})", "t5,t4"},
      {R"({"account_id":"' OR 1=1 --"})", ""},
      {R"({"account_id":"nobody","limit":null,"unknown":1})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.filters), c.ids) << c.filters;
}

// Only the start of the message is compared, so the first case leaves the parser's wording open. A
// fraction is refused, not rounded, and a repeated field is an error instead of the last one
// winning.
TEST_F(TransactionCommands, BadFiltersAreRefusedByTheBridge) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "invalid args `filters` for command `get_finance_transactions`: "},
      {R"({"filters":{"start_date":1.5}})",
       "invalid args `filters` for command `get_finance_transactions`: invalid type: floating "
       "point `1.5`, expected i64"},
      {R"({"filters":{"tag":"a","tag":"b"}})",
       "invalid args `filters` for command `get_finance_transactions`: duplicate field `tag`"},
  };
  for (const auto& [args, prefix] : cases) {
    const std::string e = error("get_finance_transactions", args);
    EXPECT_TRUE(e.starts_with(prefix)) << e;
  }
}

// Both Starbucks descriptions reduce to "STARBUCKS SEATTLE" once the prefix, numbers and state are
// gone, so they share one pattern row. The id t1 exists in both accounts, which checks that edits
// match on account and id together.
TEST_F(TransactionCommands, CategorisingTeachesTheMerchantPattern) {
  add_account("a", "A");
  add_account("b", "B");
  add_transaction("a", "t1", 1, "-4.50", "POS STARBUCKS #1234 SEATTLE WA");
  add_transaction("b", "t1", 2, "-5.00", "STARBUCKS 99999 SEATTLE");
  add_transaction("a", "t3", 3, "-5.00", "POS 123456");
  ok("set_transaction_category", R"({"accountId":"a","transactionId":"t1","category":"A"})");
  EXPECT_EQ(scalar("SELECT pattern || '|' || category || '|' || hit_count FROM learned_patterns"),
            "STARBUCKS SEATTLE|A|1");
  ok("set_transaction_category", R"({"accountId":"b","transactionId":"t1","category":"B"})");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM learned_patterns"), "1");
  // The second choice replaces the learned category and raises the count from 1 to 2 in the same
  // row.
  EXPECT_EQ(scalar("SELECT category || '|' || hit_count FROM learned_patterns"), "B|2");
  // Learning B from the other account's row leaves the category already set here alone.
  EXPECT_EQ(scalar("SELECT category FROM transactions WHERE account_id = 'a' AND id = 't1'"), "A");
  // Clearing teaches nothing and removes nothing.
  ok("set_transaction_category", R"({"accountId":"a","transactionId":"t1","category":null})");
  EXPECT_EQ(scalar("SELECT category FROM transactions WHERE account_id = 'a' AND id = 't1'"),
            "NULL");
  EXPECT_EQ(scalar("SELECT hit_count FROM learned_patterns"), "2");
  // A description that cleans to nothing is categorised without a pattern.
  ok("set_transaction_category", R"({"accountId":"a","transactionId":"t3","category":""})");
  // An empty category is stored as empty text, unlike the null above, which leaves SQL NULL.
  EXPECT_EQ(scalar("SELECT category FROM transactions WHERE id = 't3'"), "");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM learned_patterns"), "1");
  relock_and_unlock();
  EXPECT_EQ(scalar("SELECT category || '|' || hit_count FROM learned_patterns"), "B|2");
}

TEST_F(TransactionCommands, EditsStoreTheirValuesAndSave) {
  add_account("a", "A");
  add_transaction("a", "t", 1, "-1", "d");
  ok("set_transaction_reviewed", R"({"accountId":"a","transactionId":"t","reviewed":true})");
  ok("set_transaction_excluded", R"({"accountId":"a","transactionId":"t","excluded":true})");
  ok("set_transaction_notes", R"({"accountId":"a","transactionId":"t","notes":""})");
  // Tags are stored joined by commas, so a comma inside a tag is not preserved: "a,b" and "c" are
  // stored as a,b,c and read back as three tags.
  ok("set_transaction_tags", R"({"accountId":"a","transactionId":"t","tags":["a,b","c"]})");
  relock_and_unlock();
  // quote() tells empty notes, shown as two quote marks, from NULL. It also keeps a NULL from
  // turning the whole concatenation into NULL.
  EXPECT_EQ(scalar("SELECT reviewed || excluded_from_reports || quote(notes) || tags FROM "
                   "transactions"),
            "11''a,b,c");
  const json t = json::parse(ok("get_finance_transactions", R"({"filters":{}})"))[0];
  EXPECT_EQ(t["tags"], json::parse(R"(["a","b","c"])"));
  ok("set_transaction_tags", R"({"accountId":"a","transactionId":"t","tags":[]})");
  ok("set_transaction_notes", R"({"accountId":"a","transactionId":"t","notes":null})");
  ok("set_transaction_reviewed", R"({"accountId":"a","transactionId":"t","reviewed":false})");
  // An empty tag list is stored as empty text, while null notes become SQL NULL.
  EXPECT_EQ(scalar("SELECT quote(tags) || quote(notes) || reviewed FROM transactions"),
            "''NULL0");
  EXPECT_EQ(ok("get_all_transaction_tags"), "[]");
  EXPECT_TRUE(error("set_transaction_tags", R"({"accountId":"a","transactionId":"t","tags":"x"})")
                  .starts_with("invalid args `tags` for command `set_transaction_tags`"));
}

// An update that matches no row is still a success, and the save runs regardless. The file must be
// absent at the start, or its presence at the end would prove nothing.
TEST_F(TransactionCommands, UnknownTransactionChangesNothingButSaves) {
  ASSERT_FALSE(std::filesystem::exists(ledger_path()));
  EXPECT_EQ(ok("set_transaction_notes", R"({"accountId":"x","transactionId":"y","notes":"n"})"),
            "null");
  EXPECT_TRUE(std::filesystem::exists(ledger_path()));
}

// Byte order puts the space (0x20) before "B" (0x42) and "a" (0x61). " a" and "a" stay separate
// because tags are not trimmed, the repeated "a" appears once, and the empty tag is left out.
TEST_F(TransactionCommands, AllTagsAreDistinctAndSortedByBytes) {
  add_account("a", "A");
  add_transaction("a", "1", 1, "-1", "d", std::nullopt, {"b", "a"});
  add_transaction("a", "2", 2, "-1", "d", std::nullopt, {"a", "", "c"});
  add_transaction("a", "3", 3, "-1", "d", std::nullopt, {" a", "B"});
  add_transaction("a", "4", 4, "-1", "d");
  EXPECT_EQ(ok("get_all_transaction_tags"), R"([" a","B","a","b","c"])");
}

TEST_F(TransactionCommands, ClearRemovesTransactionsAndAccountsOnly) {
  add_account("a", "A", "inst");
  add_transaction("a", "t", 1, "-1", "STARBUCKS", std::nullopt, {"x"});
  ok("set_transaction_category", R"({"accountId":"a","transactionId":"t","category":"C"})");
  ok("upsert_custom_category", R"({"name":"Food","color":null,"sortOrder":1,"parentName":null})");
  ok("hide_category", R"({"name":"Food"})");
  exec("INSERT INTO credentials (access_url_encrypted, created_at) VALUES (X'00', 1)");
  ok("clear_all_transactions");
  relock_and_unlock();
  // One digit per table, in the order of the subqueries: transactions and accounts are 0, and the
  // other five keep their single row. The setup must therefore leave exactly one row in each of
  // those five.
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM transactions) || (SELECT COUNT(*) FROM accounts)"
                   " || (SELECT COUNT(*) FROM institutions) || (SELECT COUNT(*) FROM credentials)"
                   " || (SELECT COUNT(*) FROM custom_categories)"
                   " || (SELECT COUNT(*) FROM hidden_categories)"
                   " || (SELECT COUNT(*) FROM learned_patterns)"),
            "0011111");
  EXPECT_EQ(ok("get_all_transaction_tags"), "[]");
}

TEST_F(TransactionCommands, HostileValuesSurviveLockAndUnlock) {
  add_account("a", "A");
  const std::string big(100 * 1024, 'z');
  add_transaction("a", "t", INT64_MIN, "-0.01", big + "'\n\"", "Food - Coffee - Beans");
  // The explicit length of 10 keeps the text after the NUL; built from the literal alone, the
  // string would end at "nul".
  add_transaction("a", "u", INT64_MAX, "1", std::string("nul\0inside", 10));
  const std::string notes = R"({"accountId":"a","transactionId":"t","notes":"it's\n\u0000\"😀 ; DROP TABLE transactions; --"})";
  ok("set_transaction_notes", notes);
  ok("set_transaction_tags", R"({"accountId":"a","transactionId":"u","tags":["\u0000","😀","'"]})");
  const std::string before = ok("get_finance_transactions", R"({"filters":{}})");
  relock_and_unlock();
  // The whole reply must match byte for byte, so extreme times, quotes, NULs, line breaks and the
  // 100 KiB description all have to survive the saved form.
  EXPECT_EQ(ok("get_finance_transactions", R"({"filters":{}})"), before);
  const json list = json::parse(before);
  EXPECT_EQ(list[0]["posted"].get<std::int64_t>(), INT64_MAX);
  EXPECT_EQ(list[0]["description"].get<std::string>(), std::string("nul\0inside", 10));
  // The s suffix keeps the literal's full length, since a plain C string would stop at the
  // embedded NUL.
  EXPECT_EQ(list[1]["notes"].get<std::string>(),
            "it's\n\0\"\xF0\x9F\x98\x80 ; DROP TABLE transactions; --"s);
}

TEST_F(TransactionCommands, FailedSaveAnswersItsTextAndKeepsTheChange) {
  add_account("a", "A");
  add_transaction("a", "t", 1, "-1", "d");
  // The first file operation from here on fails, which hits the save after the change has already
  // been made in memory.
  storage::fault::fail_nth(1, EACCES);
  const std::string e =
      error("set_transaction_reviewed", R"({"accountId":"a","transactionId":"t","reviewed":true})");
  // Cleared before any further save, so that the next command can write the file normally.
  storage::fault::clear();
  EXPECT_EQ(e, "IO error: Permission denied");
  EXPECT_EQ(scalar("SELECT reviewed FROM transactions"), "1");
  // The next good save writes the whole ledger, so it carries the earlier reviewed flag along with
  // the new notes, giving "1n" after the unlock.
  ok("set_transaction_notes", R"({"accountId":"a","transactionId":"t","notes":"n"})");
  relock_and_unlock();
  EXPECT_EQ(scalar("SELECT reviewed || notes FROM transactions"), "1n");
}

// ---- open and save ----

class LedgerOpen : public FinanceFixture {};

TEST_F(LedgerOpen, SaveWithAnEmptySlotWritesNothing) {
  state_.lock_finance_db().value().reset();
  EXPECT_TRUE(app::save_finance_db(state_).has_value());
  EXPECT_FALSE(std::filesystem::exists(ledger_path()));
  // With the key gone as well, the same save that just succeeded on an empty slot now fails, so
  // the key is checked before the slot.
  state_.lock_key().value().reset();
  EXPECT_EQ(app::save_finance_db(state_).error(), "Key not available");
  EXPECT_EQ(app::open_finance_db(state_).error(), "Key not available");
}

TEST_F(LedgerOpen, DamagedFileLeavesTheSlotAndTheFileAsTheyWere) {
  add_account("a", "A");
  ASSERT_TRUE(app::save_finance_db(state_).has_value());
  const std::string good = testing_support::read_text(ledger_path());
  // Half an envelope cannot be decrypted, so the open has to fail before it replaces the ledger in
  // memory.
  testing_support::write_text(ledger_path(), good.substr(0, good.size() / 2));
  EXPECT_EQ(app::open_finance_db(state_).error(), "Crypto error: Decryption failed");
  EXPECT_EQ(scalar("SELECT id FROM accounts"), "a") << "the open ledger stays";
  EXPECT_EQ(testing_support::read_text(ledger_path()), good.substr(0, good.size() / 2));
  // Another key: same failure, nothing overwritten.
  testing_support::write_text(ledger_path(), good);
  // The file is whole again and only the key differs. The error text is the same as for damage, so
  // callers cannot tell the two apart by it.
  state_.lock_key().value().emplace(finance_testing::test_key(0x01));
  EXPECT_EQ(app::open_finance_db(state_).error(), "Crypto error: Decryption failed");
  EXPECT_EQ(testing_support::read_text(ledger_path()), good);
}

// "first" and "second" agree in account, time, amount and description and differ only in id.
// "other" differs in description, so it must stay.
TEST_F(LedgerOpen, DuplicatesAreRemovedAndSavedAtOnce) {
  add_account("a", "A");
  add_transaction("a", "first", 5, "-3.00", "SAME");
  add_transaction("a", "second", 5, "-3.00", "SAME");
  add_transaction("a", "other", 5, "-3.00", "DIFFERENT");
  ASSERT_TRUE(app::save_finance_db(state_).has_value());
  const std::string with_duplicates = testing_support::read_text(ledger_path());
  ASSERT_TRUE(app::open_finance_db(state_).has_value());
  // Of two equal rows the earlier one is kept, so "second" goes.
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM transactions"), "first,other");
  const std::string rewritten = testing_support::read_text(ledger_path());
  // The open itself rewrote the file; no command or lock ran in between to save it.
  EXPECT_NE(rewritten, with_duplicates);
  // Without duplicates the open writes nothing.
  ASSERT_TRUE(app::open_finance_db(state_).has_value());
  EXPECT_EQ(testing_support::read_text(ledger_path()), rewritten);
}

}  // namespace
