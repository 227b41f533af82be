// The bank-data records: exact JSON forms, the lenient "posted" reader and every reader error.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "simplefin/records.hpp"

namespace {

using namespace simplefin;

// Splices the token in unquoted, so the parser sees the exact spelling of the number: 1e30 arrives
// as a float, 100 as an integer. The other required fields are valid, which leaves "posted" as the
// one thing that can fail.
std::string tx_with_posted(const std::string& posted) {
  return R"({"id":"t","posted":)" + posted + R"(,"amount":"1.00","description":"d"})";
}

// Fractions are cut toward zero, so -1.5 gives -1. Floats beyond the 64-bit range clamp to its
// ends, and so does an integer too long for 64 bits. An integer that fits only the unsigned range
// wraps instead: 18446744073709551615 is 2^64 - 1 and becomes -1, while 9223372036854775808 is
// 2^63 and becomes the minimum.
TEST(SimpleFinRecords, PostedReadsAnyNumber) {
  struct Case {
    const char* posted;
    std::int64_t expected;
  } cases[] = {
      {"100", 100},
      {"100.9", 100},
      {"-1.5", -1},
      {"2e2", 200},
      {"1e30", std::numeric_limits<std::int64_t>::max()},
      {"-1e30", std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551615", -1},
      {"9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-0", 0},
      {"0", 0},
      {"123456789012345678901234567890", std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    auto t = transaction_from_json(tx_with_posted(c.posted));
    ASSERT_TRUE(t) << c.posted << ": " << t.error();
    EXPECT_EQ(t->posted, c.expected) << c.posted;
  }
}

// The column tells how far the reader had got. A missing field is noticed at the object's closing
// brace, the 13th character of {"errors":[]}. A duplicate is reported after its value has been
// read, at column 28 and not at 25 where the second key ends. A value of the wrong type is
// reported at its own last character, and trailing text at its first.
TEST(SimpleFinRecords, ReaderErrors) {
  // Two rows look alike but differ: 1.5 as "balance-date" is an invalid type, while
  // 9223372036854775808 is an integer of the right type and so an invalid value. "Accounts" counts
  // as an unknown key, which leaves `accounts` missing. In the array form a third element is
  // trailing text, not a wrong length.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"errors":[]})", "missing field `accounts` at line 1 column 13"},
      {R"("x")",
       "invalid type: string \"x\", expected struct SimpleFinAccountSet at line 1 column 3"},
      {R"({"accounts":[],"accounts":[]})", "duplicate field `accounts` at line 1 column 28"},
      {R"({"accounts":[{"id":"a","name":"n","balance":1.5}]})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 47"},
      {R"({"accounts":[{"id":"a","name":"n","balance":"1","balance-date":1.5}]})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 66"},
      {R"({"accounts":[{"id":"a","name":"n","balance":"1","balance-date":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 82"},
      {R"({"accounts":[{"id":"a","balance":"1"}]})", "missing field `name` at line 1 column 37"},
      {R"({"accounts":[{"id":"a","name":"n","balance":"1","org":"x"}]})",
       "invalid type: string \"x\", expected struct SimpleFinOrg at line 1 column 57"},
      {R"({"accounts":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {R"({"accounts":[],"errors":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 26"},
      {R"({"accounts":[)", "EOF while parsing a list at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"accounts":[]} x)", "trailing characters at line 1 column 17"},
      {R"([null])",
       "invalid length 1, expected struct SimpleFinAccountSet with 2 elements at line 1 column 6"},
      {R"([null,[],1])", "trailing characters at line 1 column 10"},
      {R"({"Accounts":[]})", "missing field `accounts` at line 1 column 15"},
  };
  for (const Case& c : cases) {
    auto set = account_set_from_json(c.json);
    ASSERT_FALSE(set) << c.json;
    // The whole message is compared, so a change of wording or position in the reader fails here.
    EXPECT_EQ(set.error(), c.error) << c.json;
  }
}

// "posted" takes integers and floats but neither null nor a number in quotes, whereas
// "transacted_at" refuses even 100.5. The array form needs all seven elements, optional ones
// included, so four are too few.
TEST(SimpleFinRecords, TransactionFieldErrors) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"id":"t","posted":"100","amount":"1","description":"d"})",
       "invalid type: string \"100\", expected an integer or float timestamp at line 1 column 24"},
      {R"({"id":"t","posted":null,"amount":"1","description":"d"})",
       "invalid type: null, expected an integer or float timestamp at line 1 column 23"},
      {R"({"id":"t","amount":"1","description":"d"})",
       "missing field `posted` at line 1 column 41"},
      {R"({"id":"t","posted":1,"amount":-12.5,"description":"d"})",
       "invalid type: floating point `-12.5`, expected a string at line 1 column 35"},
      {R"({"id":"t","posted":1,"amount":"1","description":"d","transacted_at":100.5})",
       "invalid type: floating point `100.5`, expected i64 at line 1 column 73"},
      {R"({"id":"t","posted":1,"amount":"1","description":"d","pending":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 67"},
      {R"({"id":"t","id":"u","posted":1,"amount":"1","description":"d"})",
       "duplicate field `id` at line 1 column 18"},
      {R"({"id":null,"posted":1,"amount":"1","description":"d"})",
       "invalid type: null, expected a string at line 1 column 10"},
      {R"(["t",1,"1","d"])",
       "invalid length 4, expected struct SimpleFinTransaction with 7 elements at line 1 column "
       "15"},
      {R"({"id":"t","posted":1,"amount":"1","description":"d","extra":[]})",
       "invalid length 0, expected struct SimpleFinTransactionExtra with 1 element at line 1 "
       "column 62"},
  };
  for (const Case& c : cases) {
    auto t = transaction_from_json(c.json);
    ASSERT_FALSE(t) << c.json;
    EXPECT_EQ(t.error(), c.error) << c.json;
  }
}

// For an optional field, null and an absent key both read as no value. Unknown keys are skipped
// together with whatever is nested in them, such as the object under "conn_id".
TEST(SimpleFinRecords, OptionalFieldsAndUnknownKeys) {
  auto set = account_set_from_json(R"({"accounts":[
    {"id":"A","name":"N","balance":"1.00","transactions":null,"org":null,"conn_id":{"deep":[1,2,{}]}},
    {"id":"B","name":"M","balance":"-2.50","Currency":"EUR","available_balance":"1",
     "transactions":[{"id":"t1","posted":0,"amount":"1","description":"d","pending":null,
                      "extra":{"category":"","other":[true]}},
                     {"id":"t2","posted":0,"amount":"1","description":"d","extra":{}},
                     {"id":"t3","posted":0,"amount":"1","description":"d","extra":["Food"]},
                     {"id":"t4","posted":0,"amount":"1","description":"d",
                      "extra":{"category":{"primary":"Food"}}}]}]})");
  ASSERT_TRUE(set) << set.error();
  EXPECT_FALSE(set->errors);
  ASSERT_EQ(set->accounts.size(), 2u);
  const SimpleFinAccount& a = set->accounts[0];
  EXPECT_FALSE(a.org);
  EXPECT_FALSE(a.transactions);
  const SimpleFinAccount& b = set->accounts[1];
  EXPECT_FALSE(b.currency);           // "Currency" is not the key
  EXPECT_FALSE(b.available_balance);  // nor is "available_balance"
  ASSERT_TRUE(b.transactions);
  const auto& txs = *b.transactions;
  EXPECT_FALSE(txs[0].pending);
  ASSERT_TRUE(txs[0].extra);
  // An empty text stays a value; it is not turned into "no category".
  EXPECT_EQ(txs[0].extra->category, std::optional<std::string>(""));
  ASSERT_TRUE(txs[1].extra);
  // An empty object still makes "extra" present; just its category is absent.
  EXPECT_FALSE(txs[1].extra->category);
  // Here "extra" came as an array, whose single element is the category.
  EXPECT_EQ(txs[2].extra->category, std::optional<std::string>("Food"));
  // Free-form server data under "extra" that is not a text is no category, not a failure.
  ASSERT_TRUE(txs[3].extra);
  EXPECT_FALSE(txs[3].extra->category);
}

// The first half fixes the exact output for absent fields, the second fills in all fields and
// reads the result back.
TEST(SimpleFinRecords, WriterFormAndRoundTrip) {
  auto set =
      account_set_from_json(R"({"accounts":[{"id":"A1","name":"Checking","balance":"10.00"}]})");
  ASSERT_TRUE(set) << set.error();
  // Absent fields are written as null, not left out, in a fixed order and without spaces.
  EXPECT_EQ(
      *to_json(*set),
      R"({"errors":null,"accounts":[{"org":null,"id":"A1","name":"Checking","currency":null,)"
      R"("balance":"10.00","available-balance":null,"balance-date":null,"transactions":null}]})");

  SimpleFinAccountSet full;
  // The quote, the backslash and the newline each need a JSON escape, so the round trip checks the
  // writer's escaping against the reader's.
  full.errors = std::vector<std::string>{"You must reauthenticate.", "quote \" and \\ and \n"};
  SimpleFinAccount acct;
  acct.org = SimpleFinOrg{"bank.example", "https://sfin.example/", "Bank é", "https://bank.example",
                          "ORG1"};
  acct.id = "ACC";
  acct.name = "Savings";
  acct.currency = "USD";
  acct.balance = "-1.23";
  acct.available_balance = "4.56";
  acct.balance_date = -7;
  SimpleFinTransaction t;
  t.id = "T";
  // The lowest value has no positive counterpart in 64 bits, so a writer that negates before
  // printing digits would overflow on it.
  t.posted = std::numeric_limits<std::int64_t>::min();
  t.amount = "-0.01";
  t.description = "COFFEE\t☕";
  t.transacted_at = 99;
  // False must come out as false and not as null, which would read back as absent.
  t.pending = false;
  t.extra = SimpleFinTransactionExtra{"Food"};
  acct.transactions = std::vector<SimpleFinTransaction>{t};
  full.accounts.push_back(acct);
  auto text = to_json(full);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("org":{"domain":"bank.example","sfin-url":"https://sfin.example/",)"
                       R"("name":"Bank é","url":"https://bank.example","id":"ORG1"})"),
            std::string::npos);
  EXPECT_NE(text->find(R"({"id":"T","posted":-9223372036854775808,"amount":"-0.01",)"
                       R"("description":"COFFEE\t☕","transacted_at":99,"pending":false,)"
                       R"("extra":{"category":"Food"}})"),
            std::string::npos);
  auto back = account_set_from_json(*text);
  ASSERT_TRUE(back) << back.error();
  // Comparing whole structures also catches a field that the text searches above don't cover, such
  // as the account's balance date.
  EXPECT_EQ(*back, full);
}

// Array elements are matched by position, in the order in which the writer puts the fields.
TEST(SimpleFinRecords, ArrayForms) {
  auto extra = extra_from_json(R"(["Travel"])");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->category, std::optional<std::string>("Travel"));
  auto org = org_from_json(R"([null,null,"Bank",null,"O1"])");
  ASSERT_TRUE(org) << org.error();
  EXPECT_EQ(org->name, std::optional<std::string>("Bank"));
  EXPECT_EQ(org->id, std::optional<std::string>("O1"));
  // Trailing optional elements can't be dropped: three of five is an error, reported at the
  // closing bracket in column 18.
  auto short_org = org_from_json(R"([null,null,"Bank"])");
  ASSERT_FALSE(short_org);
  EXPECT_EQ(short_org.error(),
            "invalid length 3, expected struct SimpleFinOrg with 5 elements at line 1 column 18");
  // The 5 stands seventh, the place of "balance-date", and the empty list eighth.
  auto account = account_from_json(R"([null,"A","N",null,"1",null,5,[]])");
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->balance_date, std::optional<std::int64_t>(5));
  // An empty list is a value of its own, distinct from absent transactions; the first operand
  // guards the access in the second.
  EXPECT_TRUE(account->transactions && account->transactions->empty());
}

}  // namespace
