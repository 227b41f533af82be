#pragma once
// The records the ledger hands to the page, the filter record it receives, and how each is
// read from a query row (by column position, strictly typed) and written as compact JSON
// (keys in field order, every key present, null for an absent value).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "finance_db/error.hpp"

namespace support {
class JsonWriter;
struct JsonValue;
}  // namespace support

namespace finance_db {

namespace sql {
class Statement;
}

struct StoredTransaction {
  std::string id;
  std::string account_id;
  std::int64_t posted = 0;
  std::string amount;
  std::string description;
  std::optional<std::int64_t> transacted_at;
  bool pending = false;
  std::optional<std::string> category;
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  std::int64_t created_at = 0;
  bool reviewed = false;
  bool excluded_from_reports = false;
  bool operator==(const StoredTransaction&) const = default;
};

struct StoredAccount {
  std::string id;
  std::optional<std::string> institution_id;
  std::optional<std::string> institution_name;
  std::string name;
  std::string currency;
  std::string balance;
  std::optional<std::string> available_balance;
  std::optional<std::int64_t> balance_date;
  std::int64_t last_sync_at = 0;
  bool is_hidden = false;
  bool operator==(const StoredAccount&) const = default;
};

struct CustomCategory {
  std::string name;
  std::optional<std::string> color;
  std::int32_t sort_order = 0;
  std::optional<std::string> parent_name;
  bool operator==(const CustomCategory&) const = default;
};

struct CategoryTotal {
  std::string category;
  double total = 0;
  std::uint64_t count = 0;
  bool operator==(const CategoryTotal&) const = default;
};

struct SpendingSummary {
  double total_spending = 0;
  double total_income = 0;
  std::vector<CategoryTotal> by_category;
  std::uint64_t transaction_count = 0;
};

// Every field optional; an absent field sets no filter.
struct TransactionFilters {
  std::optional<std::string> account_id;
  std::optional<std::string> category;
  std::optional<std::string> tag;
  std::optional<std::int64_t> start_date;
  std::optional<std::int64_t> end_date;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<bool> reviewed;
  bool operator==(const TransactionFilters&) const = default;
};

// Tags are stored as one text joined with ","; a non-empty text splits at every "," (empty
// pieces kept); the empty text gives no tags.
std::string join_tags(const std::vector<std::string>& tags);
std::vector<std::string> split_tags(std::string_view text);
void split_tags_into(std::string_view text, std::vector<std::string>& out);

// Row readers. Columns, in order:
//   transaction: id, account_id, posted, amount, description, transacted_at, pending,
//                category, tags, notes, created_at, reviewed, excluded_from_reports
//   account:     id, institution_id, institution_name, name, currency, balance,
//                available_balance, balance_date, last_sync_at, is_hidden
//   category:    name, color, sort_order, parent_name
//   total:       category, total, count
[[nodiscard]] std::expected<StoredTransaction, FinanceDbError> read_transaction(
    const sql::Statement& row);
// The same into an existing record, reusing its storage.
[[nodiscard]] std::expected<void, FinanceDbError> read_transaction_into(const sql::Statement& row,
                                                                        StoredTransaction& t);
[[nodiscard]] std::expected<StoredAccount, FinanceDbError> read_account(const sql::Statement& row);
[[nodiscard]] std::expected<CustomCategory, FinanceDbError> read_custom_category(
    const sql::Statement& row);
[[nodiscard]] std::expected<CategoryTotal, FinanceDbError> read_category_total(
    const sql::Statement& row);

void write_json(support::JsonWriter& out, const StoredTransaction& t);
void write_json(support::JsonWriter& out, const StoredAccount& a);
void write_json(support::JsonWriter& out, const CustomCategory& c);
void write_json(support::JsonWriter& out, const CategoryTotal& c);
void write_json(support::JsonWriter& out, const SpendingSummary& s);
// The transaction's JSON as write_json writes it, appended to `out` (the whole-ledger list's
// rows that are read into records first). False (with `out` unusable) when a text is not
// valid UTF-8.
bool append_json(std::string& out, const StoredTransaction& t);

// Reads the filter record from a JSON object (snake_case keys, any order, null = absent,
// unknown keys ignored, a known key twice is an error) or from an array of exactly eight
// values in field order. The error texts are the argument decoder's details.
[[nodiscard]] std::expected<TransactionFilters, std::string> transaction_filters_from_value(
    const support::JsonValue& value);

}  // namespace finance_db
