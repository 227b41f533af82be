// Merchant-name cleaning, Jaro-Winkler similarity and automatic categorisation, including a
// check of the fast keyword search against a plain reading of the rules.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <random>
#include <set>

#include "finance_db/categorize.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/finance_db_testing.hpp"

namespace {

using finance_db::auto_categorize_transaction;
using finance_db::clean_merchant_name;
using finance_db::FinanceDb;
using finance_db::jaro_winkler;

// Many rows pin the order of the cleaning steps, so reordering them shows up here. POS is stripped
// before DEBIT and each once, which is why "DEBIT POS STARBUCKS" keeps its POS. The long digit run
// goes before the number after a #, so "STORE #123456" leaves a bare # while "STORE #1234" loses
// both. "ACME INC CA" keeps INC because INC was not at the end when the company suffix was tested.
TEST(CleanMerchantName, Examples) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"SQ *BLUE BOTTLE COFFEE 12345 SAN FRANCISCO CA", "BLUE BOTTLE COFFEE SAN FRANCISCO"},
      {"POS DEBIT STARBUCKS", "STARBUCKS"},
      {"DEBIT POS STARBUCKS", "POS STARBUCKS"},
      {"STORE #123456", "STORE #"},
      {"STORE #1234", "STORE"},
      {"STORE *99 X", "STORE X"},
      {"ACME CO", "ACME"},
      {"ACME INC CA", "ACME INC"},
      {"ACME INC.", "ACME INC."},
      {"ACME INC ", "ACME INC"},  // the suffix test sees the trailing blank
      {"NETFLIX.COM", "NETFLIX"},
      {"POS 12345", ""},
      {"", ""},
      {"   ", ""},
      {"tst* joe's   pizza  ny", "JOE'S PIZZA"},
      {"Straße 12", "STRASSE 12"},
      {"ﬁne foods", "FINE FOODS"},
      {"istanbul kebab", "ISTANBUL KEBAB"},
      {"SHOP \xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5 X", "SHOP X"},  // Arabic-Indic digits
      {"SHOP\xC2\xA0NY", "SHOP"},                                     // no-break space
      {"SHOP\xE3\x80\x80NY", "SHOP"},                                 // ideographic space
      {"SHOP NY\n", "SHOP NY"},                                       // $ is the very end
      {"SHOP Ny", "SHOP"},                                            // upper case first
      {"SHOP \xC3\x89T", "SHOP \xC3\x89T"},                           // only ASCII capitals
      {"A  B\tC", "A B C"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_merchant_name(c.in), c.out) << c.in;
}

// In Turkish a small i does not become a plain I, so upper-casing that followed the process locale
// could not give ISTANBUL.
TEST(CleanMerchantName, IgnoresTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the string that the query returned, so the name is copied
  // before the locale changes.
  std::string saved = old != nullptr ? old : "C";
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "no Turkish locale";
  // EXPECT rather than ASSERT: a mismatch must not leave the test before the locale is put back
  // for the tests that follow.
  EXPECT_EQ(clean_merchant_name("istanbul"), "ISTANBUL");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(CleanMerchantName, AsciiShortcutMatchesTheExpressions) {
  // Random texts built from the pieces every step looks for.
  const std::string pieces[] = {
      "SQ *",  "sq *", "POS ", "DEBIT ", "TST*",  "ach ", " LLC", " inc", " CO",   ".COM",
      " CORP", "#",    "*",    "##",     "#*",    "1",    "12",   "1234", "12345", "123456789",
      " ",     "  ",   "\t",   "\n",     "\v",    "\f",   "\r",   "\x1f", "CA",    "ny",
      "Xy",    "A",    "B",    "store",  "JOE'S", "-",    "."};
  // The fixed seed gives the same texts on each run, so a failing one can be reproduced.
  std::mt19937 rng(4242);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Zero to eight pieces, so the empty text is tried too.
    const int n = static_cast<int>(rng() % 9);
    // The pieces are joined without a separator, so neighbours form new cases: "12" followed by
    // "1234" is a run of six digits, and " CO" followed by "A" is no longer a suffix.
    for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    EXPECT_EQ(clean_merchant_name(text), finance_db::detail::clean_merchant_name_general(text))
        << "[" << text << "]";
  }
}

// Worked example: INC against INCOME matches 3 characters, so Jaro is (3/3 + 3/6 + 1) / 3 =
// 0.8333, and the shared prefix of 3 adds 3 * 0.1 * 0.1667 = 0.05, giving 0.8833. The prefix
// counts for at most 4 characters, as WALMART shows. ABCXYZ against BCAXYZ has 3 characters out of
// place, and 3 / 2 counts as 1 transposition, not 1.5.
TEST(JaroWinkler, KnownValues) {
  struct Case {
    std::string a, b;
    double score;
  };
  const Case cases[] = {
      {"", "", 1.0},
      {"A", "", 0.0},
      {"", "A", 0.0},
      {"ABC", "XYZ", 0.0},
      {"INC", "INCOME", 0.883333333},
      {"WALMARTSUPERCENTER", "WALMART", 0.877777778},
      {"BP", "BP ", 0.911111111},
      {"UBER", "UBER EATS", 0.888888889},
      {"MARTHA", "MARHTA", 0.961111111},
      {"DIXON", "DICKSONX", 0.813333333},
      {"ABCXYZ", "BCAXYZ", 0.944444444},  // transpositions halved by integer division
      {"ABCDEF", "BCAFDE", 0.833333333},
      {"CAF\xC3\x89", "CAFE", 0.883333333},  // characters, not bytes
      {"A", "A", 1.0},
  };
  for (const auto& c : cases) {
    // The expected scores are rounded to nine decimals, so the tolerance has to be wider than that
    // rounding.
    EXPECT_NEAR(jaro_winkler(c.a, c.b), c.score, 1e-8) << c.a << " / " << c.b;
    // The same pair swapped: the score must not depend on which text comes first.
    EXPECT_NEAR(jaro_winkler(c.b, c.a), c.score, 1e-8) << c.b << " / " << c.a;
  }
}

TEST(KeywordTable, ShapeOfTheTable) {
  const auto rows = finance_db::category_keywords();
  // ASSERT, because front(), back() and rows[8] below are undefined on a table that is too short.
  ASSERT_EQ(rows.size(), 38u);
  std::size_t keywords = 0;
  for (const auto& row : rows) keywords += row.keywords.size();
  // The total over all rows also catches two neighbouring string literals that a lost comma has
  // joined into one keyword.
  EXPECT_EQ(keywords, 442u);
  EXPECT_EQ(rows.front().category, "Food & Dining - Restaurants");
  EXPECT_EQ(rows.back().category, "Transfer");
  // The trailing blank matters: it makes the keyword count as one with a space, which is also
  // compared with the whole pattern, and as a substring it matches "bp" only where a blank
  // follows.
  EXPECT_EQ(rows[8].keywords[5], "bp ");
}

// No connection is passed, so the keywords alone decide. "ACME INC CA" is cleaned to "ACME INC",
// whose INC scores 0.8833 against INCOME, just above the 0.88 limit. "POS 12345" is cleaned to
// nothing and so gets no category.
TEST(AutoCategorize, Examples) {
  struct Case {
    std::string description;
    std::optional<std::string> category;
  };
  const Case cases[] = {
      {"ACME INC CA", "Income"},
      {"UBER", "Transportation - Rideshare"},
      {"UBER *TRIP 12345", "Transportation - Rideshare"},
      {"WALMARTSUPERCENTER", "Shopping - Groceries"},
      {"AMZNMKTPLACE", "Shopping"},
      {"BP 1234 GAS", "Transportation - Gas"},
      {"SQ *BLUE BOTTLE COFFEE 12345 SAN FRANCISCO CA", "Food & Dining - Coffee"},
      {"STARBUCKS #1234 SEATTLE WA", "Food & Dining - Coffee"},
      {"NETFLIX.COM", "Entertainment - Streaming"},
      {"SUBWAY 00123", "Food & Dining - Restaurants"},  // row 1 before row 12
      {"POS 12345", std::nullopt},
      {"", std::nullopt},
      {"QQQQ ZZZZ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auto_categorize_transaction(c.description), c.category) << c.description;
  }
}

class LearnedPatterns : public ::testing::Test {
 protected:
  // Writes the row directly, so a test can choose the hit count. The pattern is stored as given
  // and must already be in cleaned form to be found by the exact lookup. A failed ASSERT in here
  // ends this helper but not the calling test.
  void learn(const std::string& pattern, const std::string& category, int hits) {
    auto stmt = finance_db::sql::Statement::prepare(
        finance_db::testing::connection(db_),
        "INSERT INTO learned_patterns (pattern, category, hit_count, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 0, 0)");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_text(1, pattern));
    ASSERT_TRUE(stmt->bind_text(2, category));
    ASSERT_TRUE(stmt->bind_int64(3, hits));
    ASSERT_TRUE(stmt->run());
  }
  FinanceDb db_ = std::move(*FinanceDb::create_empty());
};

TEST_F(LearnedPatterns, ExactPatternWinsOverKeywords) {
  // "POS STARBUCKS 123456" is cleaned to exactly this pattern.
  learn("STARBUCKS", "Treats", 1);
  EXPECT_EQ(
      auto_categorize_transaction("POS STARBUCKS 123456", finance_db::testing::connection(db_)),
      "Treats");
  EXPECT_EQ(auto_categorize_transaction("POS STARBUCKS 123456"), "Food & Dining - Coffee")
      << "without a connection the learned patterns are never consulted";
}

TEST_F(LearnedPatterns, SimilarPatternsGoToTheMostUsed) {
  // Both patterns score the same against "ABCD Z": 5 of 6 characters match, so Jaro is 0.8889 and
  // the prefix of 4 lifts it to 0.9333. The hit count has to break the tie, and the less used
  // pattern goes in first so that insertion order would give the wrong answer.
  learn("ABCD X", "Less used", 1);
  learn("ABCD Y", "More used", 5);
  EXPECT_EQ(auto_categorize_transaction("ABCD Z", finance_db::testing::connection(db_)),
            "More used");
  EXPECT_EQ(finance_db::Categorizer(finance_db::testing::connection(db_)).categorize("ABCD Z"),
            "More used");
  // Below 0.85 the keyword table decides.
  EXPECT_EQ(auto_categorize_transaction("NETFLIX", finance_db::testing::connection(db_)),
            "Entertainment - Streaming");
}

TEST_F(LearnedPatterns, QueryErrorsAreSwallowed) {
  char* err = nullptr;
  // With the table gone, the exact lookup and the similarity query both fail, and the answer has
  // to come from the keywords.
  ASSERT_EQ(sqlite3_exec(finance_db::testing::connection(db_), "DROP TABLE learned_patterns",
                         nullptr, nullptr, &err),
            SQLITE_OK);
  EXPECT_EQ(auto_categorize_transaction("NETFLIX", finance_db::testing::connection(db_)),
            "Entertainment - Streaming");
  EXPECT_EQ(finance_db::Categorizer(finance_db::testing::connection(db_)).categorize("NETFLIX"),
            "Entertainment - Streaming");
}

// The keyword steps read plainly, without any shortcut (ASCII input only).
std::optional<std::string> reference_keywords(const std::string& pattern) {
  std::vector<std::string> words;
  std::string w;
  // The added blank flushes the last word. Runs of blanks give no empty words.
  for (char c : pattern + " ") {
    if (c == ' ') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  bool found = false;
  double best = 0;
  std::string category;
  // The limit of 0.88 is inclusive, but a later offer must be strictly better, so on a tie the
  // earlier row, keyword and word win.
  auto offer = [&](double s, std::string_view cat) {
    if (s >= 0.88 && (!found || s > best)) {
      found = true;
      best = s;
      category = std::string(cat);
    }
  };
  for (const auto& row : finance_db::category_keywords()) {
    for (std::string_view kw : row.keywords) {
      std::string upper(kw);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const auto& word : words) offer(jaro_winkler(word, upper), row.category);
      // A keyword with a space cannot equal a single word, so it is compared with the whole
      // pattern as well.
      if (upper.find(' ') != std::string::npos) offer(jaro_winkler(pattern, upper), row.category);
    }
  }
  // Substrings count only when no keyword in the whole table was similar enough, even if one of
  // them stands in an earlier row.
  if (found) return category;
  std::string lower = pattern;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& row : finance_db::category_keywords()) {
    for (std::string_view kw : row.keywords) {
      // Here the first hit in table order wins, with no score to compare.
      if (lower.find(kw) != std::string::npos) return std::string(row.category);
    }
  }
  return std::nullopt;
}

// The whole decision read plainly: the exact query, then every learned pattern scored in
// hit order, then the keyword steps above.
std::optional<std::string> reference_categorize(const std::string& description, sqlite3* db) {
  // The general cleaning, not the shortcut, so that the reference shares no fast path with the
  // code it checks.
  const std::string pattern = finance_db::detail::clean_merchant_name_general(description);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT category FROM learned_patterns WHERE pattern = ?1", -1, &s,
                     nullptr);
  sqlite3_bind_text(s, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  std::optional<std::string> exact;
  if (sqlite3_step(s) == SQLITE_ROW) {
    // SQLite owns the column text and releases it with the statement, so it is copied before the
    // finalize.
    exact = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  if (exact) return exact;
  // The order among equal hit counts is left to SQLite, and the tested code has to settle such
  // ties the same way.
  sqlite3_prepare_v2(db, "SELECT pattern, category FROM learned_patterns ORDER BY hit_count DESC",
                     -1, &s, nullptr);
  bool found = false;
  double best = 0;
  std::string category;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const double score =
        jaro_winkler(pattern, reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    // Strictly greater keeps the first of equal scores, which in this order is the one with the
    // most hits.
    if (score >= 0.85 && (!found || score > best)) {
      found = true;
      best = score;
      category = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    }
  }
  sqlite3_finalize(s);
  if (found) return category;
  return reference_keywords(pattern);
}

TEST_F(LearnedPatterns, FastSearchDecidesLikeThePlainRules) {
  std::mt19937 rng(7);
  std::vector<std::string> vocabulary;
  for (const auto& row : finance_db::category_keywords()) {
    for (std::string_view kw : row.keywords) vocabulary.emplace_back(kw);
  }
  const char* noise[] = {"STORE", "MKT", "PAYMENT", "ONLINE", "THE", "OF", "CENTER", "X", "NYC"};
  // Operations 3 and 4 change nothing, so about two pieces in five stay exact. The position may
  // equal the size, which is valid for an insert at the end; the erase wraps it back into the
  // text.
  auto mutate = [&](std::string s) {
    std::uniform_int_distribution<int> op(0, 4);
    std::uniform_int_distribution<std::size_t> pos(0, s.size());
    switch (op(rng)) {
      case 0:
        if (!s.empty()) s.erase(pos(rng) % s.size(), 1);
        break;
      case 1:
        s.insert(pos(rng), 1, static_cast<char>('A' + rng() % 26));
        break;
      case 2:
        if (s.size() > 1) std::swap(s[0], s[1]);
        break;
      default:
        break;
    }
    return s;
  };
  for (int i = 0; i < 40; ++i)
    learn("LEARNED " + std::to_string(i * 7919), "L" + std::to_string(i), i);
  std::vector<std::string> descriptions;
  for (int i = 0; i < 3000; ++i) {
    std::string description;
    const int words = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < words; ++k) {
      if (k > 0) description += ' ';
      std::string piece = rng() % 3 == 0 ? std::string(noise[rng() % std::size(noise)])
                                         : vocabulary[rng() % vocabulary.size()];
      for (char& c : piece) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      description += mutate(piece);
    }
    descriptions.push_back(description);
  }
  // Patterns taught from some of those descriptions, as they are or changed a little, some
  // with equal hit counts.
  std::set<std::string> taught;
  for (int i = 0; i < 150; ++i) {
    const std::string pattern =
        clean_merchant_name(mutate(descriptions[rng() % descriptions.size()]));
    // The set keeps one row for each taught pattern, so the exact lookup has a single answer. An
    // empty pattern is left out.
    if (!pattern.empty() && taught.insert(pattern).second) {
      // Four possible hit counts over up to 150 patterns make ties frequent. The N, like the L
      // above, marks an answer as learned for the count at the end.
      learn(pattern, "N" + std::to_string(i), static_cast<int>(rng() % 4));
    }
  }
  // One object serves all the descriptions, so anything it carried over from one call to the next
  // would show up as a difference.
  finance_db::Categorizer batch(finance_db::testing::connection(db_));
  int learned_answers = 0;
  for (const std::string& description : descriptions) {
    const std::string pattern = clean_merchant_name(description);
    EXPECT_EQ(auto_categorize_transaction(description), reference_keywords(pattern)) << description;
    EXPECT_EQ(batch.categorize(description),
              auto_categorize_transaction(description, finance_db::testing::connection(db_)))
        << description;
    const auto expected = reference_categorize(description, finance_db::testing::connection(db_));
    EXPECT_EQ(batch.categorize(description), expected) << description;
    if (expected && (expected->starts_with("N") || expected->starts_with("L"))) ++learned_answers;
  }
  // Without this floor the test could pass while the keywords decided nearly everything and the
  // learned search went unchecked.
  EXPECT_GT(learned_answers, 100) << "the learned patterns decided a good share";
}

}  // namespace
