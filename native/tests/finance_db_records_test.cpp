// Reading ledger records from rows (strict types, the lenient tag and flag columns), their
// JSON forms, and the filter record read from the page's JSON.
#include <gtest/gtest.h>

#include <random>

#include "finance_db/finance_db.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "support/json.hpp"

namespace {

using finance_db::FinanceDb;
using finance_db::TransactionFilters;

// Feeds the record readers with rows made from literal SELECTs. No table is involved, so no column
// affinity changes a value, and each column arrives with exactly the type written in the query.
class RowReading : public ::testing::Test {
 protected:
  // Runs a one-row query and hands the row to `read`.
  template <class Read>
  auto read_row(const std::string& select, Read read) {
    auto stmt = finance_db::sql::Statement::prepare(finance_db::testing::connection(db_), select);
    EXPECT_TRUE(stmt.has_value()) << select;
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row);
    // The reader runs while the statement is still alive. Its result must own its data, because
    // the statement ends when this function returns.
    return read(*stmt);
  }
  // Builds the 13 columns in the order read_transaction expects. The arguments are SQL
  // expressions, not values, so a test can pass NULL, a blob or a quoted text such as 'a,b'.
  auto transaction(const std::string& tags, const std::string& pending = "0",
                   const std::string& reviewed = "1") {
    return read_row("SELECT 'id', 'acc', 5, '-1.00', 'desc', NULL, " + pending + ", NULL, " + tags +
                        ", NULL, 7, " + reviewed + ", 0",
                    finance_db::read_transaction);
  }
  // Only its connection is used, and the queries do not read its tables.
  FinanceDb db_ = std::move(*FinanceDb::create_empty());
};

TEST_F(RowReading, TagsSplitAtEveryCommaAndNeverFail) {
  struct Case {
    std::string sql;
    std::vector<std::string> tags;
  };
  // Empty text means no tags, but a single comma separates two empty ones, and 'x,' gives x and an
  // empty tag. Spaces are kept, so 'a, b' yields " b". NULL, numbers, blobs and invalid UTF-8 give
  // no tags instead of failing the row, since a row should stay readable whatever its tags hold.
  const Case cases[] = {
      {"''", {}},
      {"NULL", {}},
      {"42", {}},
      {"X'6162'", {}},
      {"'food'", {"food"}},
      {"'a,b'", {"a", "b"}},
      {"'a, b'", {"a", " b"}},
      {"','", {"", ""}},
      {"'a,,b'", {"a", "", "b"}},
      {"'x,'", {"x", ""}},
      {"CAST(X'ff' AS TEXT)", {}},
  };
  for (const auto& c : cases) {
    auto t = transaction(c.sql);
    ASSERT_TRUE(t.has_value()) << c.sql << ": " << t.error().to_string();
    EXPECT_EQ(t->tags, c.tags) << c.sql;
  }
}

TEST_F(RowReading, FlagsFollowTheirOwnRules) {
  struct Case {
    const char* pending;
    const char* reviewed;
    bool ok;
    bool pending_value;
    bool reviewed_value;
  };
  // In both columns a nonzero integer such as -3 or 7 is true. They part ways on bad values:
  // reviewed falls back to false on NULL, text or 4294967296, which is 2^32 and does not fit in 32
  // bits, while the same kind of value in pending fails the whole row.
  const Case cases[] = {
      {"0", "0", true, false, false},
      {"1", "1", true, true, true},
      {"-3", "7", true, true, true},
      {"0", "NULL", true, false, false},        // reviewed NULL reads as false
      {"0", "4294967296", true, false, false},  // outside 32 bits: false
      {"0", "'yes'", true, false, false},
      {"NULL", "1", false, false, false},        // pending NULL fails the row
      {"4294967296", "1", false, false, false},  // pending outside 32 bits fails
      {"1.5", "1", false, false, false},
  };
  for (const auto& c : cases) {
    auto t = transaction("''", c.pending, c.reviewed);
    // Stops the test on a mismatch, because the lines below use either the error or the record
    // according to the expected outcome.
    ASSERT_EQ(t.has_value(), c.ok) << c.pending << "/" << c.reviewed;
    if (!c.ok) {
      EXPECT_TRUE(t.error().to_string().starts_with("Database error: "));
      continue;
    }
    EXPECT_EQ(t->pending, c.pending_value);
    EXPECT_EQ(t->reviewed, c.reviewed_value);
  }
}

TEST_F(RowReading, RequiredColumnsRejectOtherTypes) {
  // Each row spoils a single column and keeps the rest valid, so a rejection can be traced to that
  // column. The optional ones, transacted_at and category, may be NULL but not of another type.
  // The last row has a description that is not valid UTF-8.
  const std::string rows[] = {
      "SELECT 1, 'acc', 5, '-1', 'd', NULL, 0, NULL, '', NULL, 7, 0, 0",      // id not text
      "SELECT 'i', 'acc', '5', '-1', 'd', NULL, 0, NULL, '', NULL, 7, 0, 0",  // posted text
      "SELECT 'i', 'acc', 5, '-1', 'd', 'x', 0, NULL, '', NULL, 7, 0, 0",     // transacted_at
      "SELECT 'i', 'acc', 5, '-1', 'd', NULL, 0, 3, '', NULL, 7, 0, 0",       // category int
      "SELECT 'i', 'acc', 5, '-1', CAST(X'ff' AS TEXT), NULL, 0, NULL, '', NULL, 7, 0, 0",
  };
  for (const auto& sql : rows) {
    auto t = read_row(sql, finance_db::read_transaction);
    EXPECT_FALSE(t.has_value()) << sql;
  }
  // The counterpart with every column valid and the optional ones filled. It shows that the rows
  // above fail for their types and not for their shape.
  auto ok = read_row("SELECT 'i', 'acc', 5, '-1', 'd', 9, 0, 'Food', 'a', 'n', 7, 0, 1",
                     finance_db::read_transaction);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->transacted_at, 9);
  EXPECT_EQ(ok->category, "Food");
  EXPECT_EQ(ok->notes, "n");
  EXPECT_TRUE(ok->excluded_from_reports);
}

TEST_F(RowReading, AccountsCategoriesAndTotals) {
  auto acc = read_row("SELECT 'a', NULL, NULL, 'Name', NULL, '1', NULL, NULL, 1, 0",
                      finance_db::read_account);
  EXPECT_FALSE(acc.has_value()) << "a NULL currency fails the row";
  // Unlike reviewed in a transaction, a NULL is_hidden is not read as false but fails the row.
  auto hidden_null = read_row("SELECT 'a', NULL, NULL, 'Name', 'USD', '1', NULL, NULL, 1, NULL",
                              finance_db::read_account);
  EXPECT_FALSE(hidden_null.has_value());
  auto good = read_row("SELECT 'a', 'i', 'Bank', 'Name', 'EUR', '1', '2', 3, 4, 1",
                       finance_db::read_account);
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(good->is_hidden);
  EXPECT_EQ(good->balance_date, 3);

  // The sort order must fit in 32 bits: 2147483648 is one above the largest value and fails, while
  // -2147483648 is the smallest and passes.
  EXPECT_FALSE(
      read_row("SELECT 'n', NULL, 2147483648, NULL", finance_db::read_custom_category).has_value());
  EXPECT_TRUE(
      read_row("SELECT 'n', NULL, -2147483648, 'p'", finance_db::read_custom_category).has_value());
  auto total = read_row("SELECT 'c', 3, 2", finance_db::read_category_total);
  ASSERT_TRUE(total.has_value());
  // An integer sum is accepted and converted to a floating-point total.
  EXPECT_EQ(total->total, 3.0);
  // A real total is fine here, but the count of -1 is not.
  EXPECT_FALSE(read_row("SELECT 'c', 3.5, -1", finance_db::read_category_total).has_value());
}

TEST(RecordJson, EveryKeyInFieldOrder) {
  finance_db::StoredTransaction t;
  t.id = "t\"1";
  t.account_id = "a";
  // Written as a subtraction because 9223372036854775808 does not fit in a signed 64-bit integer,
  // and the minus sign would be applied only after that literal was read.
  t.posted = -9223372036854775807 - 1;
  t.amount = "-1.00";
  t.description = std::string("nul\0here", 8);
  t.created_at = 9223372036854775807;
  support::JsonWriter w;
  finance_db::write_json(w, t);
  EXPECT_EQ(w.text(),
            R"({"id":"t\"1","account_id":"a","posted":-9223372036854775808,"amount":"-1.00",)"
            R"("description":"nul\u0000here","transacted_at":null,"pending":false,)"
            R"("category":null,"tags":[],"notes":null,"created_at":9223372036854775807,)"
            R"("reviewed":false,"excluded_from_reports":false})");

  // The values follow the declaration order of the struct's fields. Inserting or moving a field
  // shifts them all.
  finance_db::StoredAccount a{"a", std::nullopt, std::nullopt, "N", "USD",
                              "1", std::nullopt, std::nullopt, 2,   true};
  support::JsonWriter wa;
  finance_db::write_json(wa, a);
  EXPECT_EQ(wa.text(),
            R"({"id":"a","institution_id":null,"institution_name":null,"name":"N",)"
            R"("currency":"USD","balance":"1","available_balance":null,"balance_date":null,)"
            R"("last_sync_at":2,"is_hidden":true})");

  finance_db::CustomCategory c{"Food", std::nullopt, -1, "Parent"};
  support::JsonWriter wc;
  finance_db::write_json(wc, c);
  EXPECT_EQ(wc.text(), R"({"name":"Food","color":null,"sort_order":-1,"parent_name":"Parent"})");
}

TEST(RecordJson, FastTransactionWriterMatchesTheSharedWriter) {
  finance_db::StoredTransaction t;
  t.id = "id";
  t.account_id = "acc";
  t.amount = "1";
  // Mixes the characters JSON has to escape with ones that may stay as they are, such as the
  // slash, 7F and a two-byte letter. The length of 31 takes in the literal's own closing 0, so the
  // text has one 0 byte in the middle and another at the end.
  t.description = std::string("ctl \x01\x1f\b\t\n\f\r \"q\" \\ / \x7f \xC3\xA9 \0 end", 31);
  t.transacted_at = -5;
  t.pending = true;
  t.category = "Food - Coffee";
  t.tags = {"a", "", "\xF0\x9F\x98\x80"};
  t.notes = "n";
  t.reviewed = true;
  t.excluded_from_reports = true;
  // The first pass has every optional field set and every flag true. The reset at the end of the
  // loop makes the second pass cover the nulls, the empty list and the false flags.
  for (int variant = 0; variant < 2; ++variant) {
    support::JsonWriter shared;
    finance_db::write_json(shared, t);
    std::string fast;
    ASSERT_TRUE(finance_db::append_json(fast, t));
    EXPECT_EQ(fast, shared.text());
    t = finance_db::StoredTransaction{};  // then every optional absent and every flag false
  }
  // Invalid UTF-8 cannot be written as JSON, and the fast writer reports this by returning false.
  t.description = "\xFF";
  std::string bad;
  EXPECT_FALSE(finance_db::append_json(bad, t));
}

// The list's rows written straight from the query against rows read into records first, on
// random ledgers whose values stray from their columns' types now and then: the same text, or
// the same error.
TEST(RecordJson, ListWrittenFromRowsMatchesTheRecordPath) {
  // The fixed seed repeats the same ledgers in every run, so a failure can be reproduced.
  std::mt19937 rng(31337);
  const std::string texts[] = {"plain",
                               "quote \" back \\ slash",
                               "ctl \x01\x1f\b\t\n\f\r\x7f",
                               "caf\xC3\xA9 \xF0\x9F\x98\x80",
                               "",
                               "a,b,,c",
                               ",",
                               "twelve bytes",
                               std::string("zero\0byte", 9),
                               std::string(40, 'x') + "\"" + std::string(9, 'y')};
  auto quoted = [&](const std::string& t) -> std::string {
    // The finished SQL is passed on as a C string, which a 0 byte would cut off. Such a text is
    // therefore replaced by a cast from hex.
    if (t.find('\0') != std::string::npos) return "CAST(X'7a65726f00' AS TEXT)";
    std::string q = "'";
    for (char c : t) {
      if (c == '\'') q += '\'';
      q += c;
    }
    return q + "'";
  };
  auto value = [&](int column) -> std::string {
    // Mostly the column's own kind of value; sometimes another type, a NULL or bad UTF-8.
    const unsigned roll = rng() % 100;
    if (roll < 3) return "NULL";
    if (roll < 5) return "X'c328'";
    if (roll < 7) return "CAST(X'ff41' AS TEXT)";
    if (roll < 9) return "2.5";
    if (roll < 11) return "4294967296";
    if (roll < 13) return quoted(texts[rng() % std::size(texts)]);
    // The numbers are positions in the INSERT below: 2 is posted, 5 transacted_at, 6 pending, and
    // 10 to 12 are created_at and the two flags. A changed column list has to be matched here.
    const bool integer = column == 2 || column == 5 || column == 6 || column >= 10;
    if (integer) {
      const long long v[] = {0, 1, -1, 1700000000, 2147483647, -2147483648LL};
      return std::to_string(v[rng() % std::size(v)]);
    }
    return quoted(texts[rng() % std::size(texts)]);
  };
  // No filter, the tag b, a page of 3 rows after skipping 2, and reviewed rows only. Rows that a
  // filter leaves out may be the ones that would have failed.
  const TransactionFilters filters[] = {
      {}, {std::nullopt, std::nullopt, "b"}, {.limit = 3, .offset = 2}, {.reviewed = true}};
  int failures = 0, successes = 0;
  for (int round = 0; round < 60; ++round) {
    FinanceDb db = std::move(*FinanceDb::create_empty());
    // The rows name an account that is not inserted, so foreign keys have to be off.
    sqlite3_exec(finance_db::testing::connection(db), "PRAGMA foreign_keys = OFF", nullptr, nullptr,
                 nullptr);
    const int rows = 1 + static_cast<int>(rng() % 12);
    // Rounds 0, 3, 6 and so on are left wild; the other 40 of the 60 are mostly readable. Without
    // this split, long ledgers would nearly always contain a failing row and few lists would
    // succeed.
    const bool clean = round % 3 != 0;
    for (int r = 0; r < rows; ++r) {
      std::string sql =
          "INSERT OR IGNORE INTO transactions (id, account_id, posted, amount, description, "
          "transacted_at, pending, category, tags, notes, created_at, reviewed, "
          "excluded_from_reports) VALUES ('t" +
          std::to_string(r) + "', 'a'";
      for (int column = 2; column < 13; ++column) {
        const bool required = column == 2 || column == 3 || column == 4 || column == 10;
        std::string v = value(column);
        // In clean rounds the columns that would most readily fail a row get plain values after
        // all. Category, notes and transacted_at keep their random ones, so a clean ledger can
        // still hold a row that fails.
        if (clean && (column == 2 || column == 3 || column == 4 || column == 6 || column == 10)) {
          // Values that fail a row only now and then in a clean ledger.
          if (column == 3 || column == 4) v = "'" + std::to_string(rng() % 1000) + "'";
          if (column == 2 || column == 10 || column == 6) v = std::to_string(rng() % 2);
        }
        // The required columns do not accept NULL, and INSERT OR IGNORE would then drop the row
        // without a word. A 0 keeps it in the ledger.
        if (required && v == "NULL") v = "0";
        sql += ", " + v;
      }
      sql += ")";
      ASSERT_EQ(
          sqlite3_exec(finance_db::testing::connection(db), sql.c_str(), nullptr, nullptr, nullptr),
          SQLITE_OK)
          << sql;
    }
    for (const auto& f : filters) {
      std::string plain = "[";
      // This is the reference: rows become records and are joined by hand into a JSON array.
      // append_transactions_json must give the same text without that detour.
      auto walked = db.for_each_transaction(f, [&](const finance_db::StoredTransaction& t) {
        // A length above 1 means that something already follows the opening bracket, so a comma is
        // due.
        if (plain.size() > 1) plain += ",";
        finance_db::append_json(plain, t);
      });
      plain += "]";
      std::string fast;
      auto written = db.append_transactions_json(f, fast);
      // Both paths must agree on whether the list can be read at all. Only then are the texts
      // compared, or on failure the errors; the partly written text of a failed list is not
      // compared.
      ASSERT_EQ(written.has_value(), walked.has_value()) << plain;
      if (walked) {
        EXPECT_EQ(*written, *walked);
        EXPECT_EQ(fast, plain);
        ++successes;
      } else {
        EXPECT_EQ(written.error().to_string(), walked.error().to_string());
        ++failures;
      }
    }
  }
  // Guards the test itself. The 60 ledgers with four filters give 240 comparisons, and both
  // outcomes must occur often enough for the agreement to mean something.
  EXPECT_GT(successes, 20);
  EXPECT_GT(failures, 5);
}

TEST(Filters, ReadFromObjectsAndArrays) {
  struct Case {
    const char* json;
    bool ok;
    TransactionFilters expected;
    const char* error;
  };
  // The fields in declaration order, which is also the order the array form uses. The object and
  // array cases can therefore share this one expected record.
  TransactionFilters all{"a", "c", "t", -1, 2, 3, 4, true};
  // An unknown key such as accountId is ignored, and null counts as absent, yet a key given twice
  // is an error even when both values are null. The array form needs all 8 elements, with null for
  // the unused ones. 9223372036854775808 is one above the largest 64-bit integer, so it is an
  // invalid value and not an invalid type.
  const Case cases[] = {
      {"{}", true, {}, ""},
      {R"({"limit":null,"accountId":"x","other":[1,{}]})", true, {}, ""},
      {R"({"account_id":"a","category":"c","tag":"t","start_date":-1,"end_date":2,)"
       R"("limit":3,"offset":4,"reviewed":true})",
       true, all, ""},
      {R"({"reviewed":false,"limit":-9223372036854775808})",
       true,
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        -9223372036854775807 - 1, std::nullopt, false},
       ""},
      {R"(["a","c","t",-1,2,3,4,true])", true, all, ""},
      {"[null,null,null,null,null,null,null,null]", true, {}, ""},
      {R"({"start_date":1.5})", false, {}, "invalid type: floating point `1.5`, expected i64"},
      {R"({"reviewed":1})", false, {}, "invalid type: integer `1`, expected a boolean"},
      {R"({"account_id":7})", false, {}, "invalid type: integer `7`, expected a string"},
      {R"({"limit":9223372036854775808})",
       false,
       {},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"tag":"a","tag":"b"})", false, {}, "duplicate field `tag`"},
      {R"({"tag":null,"tag":null})", false, {}, "duplicate field `tag`"},
      {"[1,2,3]",
       false,
       {},
       "invalid length 3, expected struct TransactionFilters with 8 elements"},
      {"null", false, {}, "invalid type: null, expected struct TransactionFilters"},
      {R"("x")", false, {}, "invalid type: string \"x\", expected struct TransactionFilters"},
  };
  for (const auto& c : cases) {
    auto value = support::parse_json(c.json, false);
    // Every text here is valid JSON, including the repeated keys and the oversized number, so the
    // errors tested below come from the conversion to filters and not from the parser.
    ASSERT_TRUE(value.has_value()) << c.json;
    auto f = finance_db::transaction_filters_from_value(*value);
    ASSERT_EQ(f.has_value(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(*f, c.expected) << c.json;
    } else {
      EXPECT_EQ(f.error(), c.error) << c.json;
    }
  }
}

}  // namespace
