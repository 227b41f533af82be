#pragma once
// Merchant-name cleaning and automatic categorisation of bank descriptions: learned
// patterns first, then the built-in keyword table with Jaro-Winkler similarity, then plain
// substring search. Pure functions apart from reading `learned_patterns`; nothing is written.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace finance_db {

// The description reduced to an upper-case merchant pattern without processor prefixes,
// store and reference numbers, company suffixes, a trailing state code and extra blanks.
// May be empty; never fails.
std::string clean_merchant_name(std::string_view description);

// Jaro-Winkler similarity over Unicode code points (UTF-8 input), exact per character.
double jaro_winkler(std::string_view a, std::string_view b);
double jaro_winkler(std::u32string_view a, std::u32string_view b);

// A category for a transaction that arrives without one, or none. With a connection the
// learned patterns are consulted first; their query errors are ignored. Never fails. Reads the
// learned patterns for this one call (a Categorizer does the same for a whole batch).
std::optional<std::string> auto_categorize_transaction(std::string_view description,
                                                       sqlite3* db = nullptr);

// The same decisions for many descriptions against one state of `learned_patterns`, read
// once: for a batch of transactions categorised under one holding of the ledger lock, during
// which nothing teaches new patterns. Each cleaned pattern is decided once per batch. Not for
// use by several threads at once.
class Categorizer {
 public:
  // Reads the learned patterns now; without a connection none are consulted.
  explicit Categorizer(sqlite3* db = nullptr);
  ~Categorizer();
  Categorizer(const Categorizer&) = delete;
  Categorizer& operator=(const Categorizer&) = delete;

  std::optional<std::string> categorize(std::string_view description) const;

 private:
  struct Learned;
  std::optional<std::string> decide(const std::string& pattern) const;

  sqlite3* db_ = nullptr;
  // The learned patterns, most used first; none when they could not be read whole (decide()
  // then queries per pattern).
  std::unique_ptr<Learned> learned_;
  mutable std::unordered_map<std::string, std::optional<std::string>> decided_;
};

namespace detail {
// The cleaning as the rules state it, through the regular expressions, for any text (the
// public function takes a shorter road for plain ASCII, with the same results).
std::string clean_merchant_name_general(std::string_view description);
}  // namespace detail

// The built-in keyword table, rows in priority order.
struct KeywordRow {
  std::string_view category;
  std::span<const std::string_view> keywords;
};
std::span<const KeywordRow> category_keywords();

}  // namespace finance_db
