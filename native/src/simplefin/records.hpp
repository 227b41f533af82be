#pragma once
// The account set of the bank-data service and its parts, read from the service's JSON and
// written back in the exact form the page receives. Amounts and balances stay the decimal text
// the service sent; times are Unix seconds.
//
// Readers follow the rules of every record reader in this code base: keys in any order,
// unknown keys skipped, a known key given twice is an error, the array form lists the field
// values by position, and the first problem ends the read with a text that names the position.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace simplefin {

struct SimpleFinOrg {
  std::optional<std::string> domain;
  std::optional<std::string> sfin_url;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> id;
  bool operator==(const SimpleFinOrg&) const = default;
};

struct SimpleFinTransactionExtra {
  // Servers put free-form data under "extra"; a category that is not a text reads as none.
  std::optional<std::string> category;
  bool operator==(const SimpleFinTransactionExtra&) const = default;
};

struct SimpleFinTransaction {
  std::string id;
  std::int64_t posted = 0;
  std::string amount;
  std::string description;
  std::optional<std::int64_t> transacted_at;
  std::optional<bool> pending;
  std::optional<SimpleFinTransactionExtra> extra;
  bool operator==(const SimpleFinTransaction&) const = default;
};

struct SimpleFinAccount {
  std::optional<SimpleFinOrg> org;
  std::string id;
  std::string name;
  std::optional<std::string> currency;
  std::string balance;
  std::optional<std::string> available_balance;
  std::optional<std::int64_t> balance_date;
  std::optional<std::vector<SimpleFinTransaction>> transactions;
  bool operator==(const SimpleFinAccount&) const = default;
};

struct SimpleFinAccountSet {
  std::optional<std::vector<std::string>> errors;
  std::vector<SimpleFinAccount> accounts;
  bool operator==(const SimpleFinAccountSet&) const = default;
};

// The reader of a transaction's "posted": any JSON number (integers as their 64-bit pattern,
// other numbers truncated toward zero and clamped); anything else is an invalid type.
[[nodiscard]] std::expected<std::int64_t, std::string> flexible_timestamp(
    const support::JsonValue& value);

// Readers of one parsed value (the tree may be emptied: texts are moved out of it).
[[nodiscard]] std::expected<SimpleFinAccountSet, std::string> account_set_from_value(
    support::JsonValue& value);
[[nodiscard]] std::expected<SimpleFinAccount, std::string> account_from_value(
    support::JsonValue& value);
[[nodiscard]] std::expected<SimpleFinOrg, std::string> org_from_value(support::JsonValue& value);
[[nodiscard]] std::expected<SimpleFinTransaction, std::string> transaction_from_value(
    support::JsonValue& value);
[[nodiscard]] std::expected<SimpleFinTransactionExtra, std::string> extra_from_value(
    support::JsonValue& value);

// Parses one JSON text (only white space may follow it) and reads the record.
[[nodiscard]] std::expected<SimpleFinAccountSet, std::string> account_set_from_json(
    std::string_view text);
[[nodiscard]] std::expected<SimpleFinAccount, std::string> account_from_json(std::string_view text);
[[nodiscard]] std::expected<SimpleFinOrg, std::string> org_from_json(std::string_view text);
[[nodiscard]] std::expected<SimpleFinTransaction, std::string> transaction_from_json(
    std::string_view text);
[[nodiscard]] std::expected<SimpleFinTransactionExtra, std::string> extra_from_json(
    std::string_view text);

// Compact JSON with every field in declaration order under its wire key, none as null.
void write_json(support::JsonWriter& out, const SimpleFinOrg& org);
void write_json(support::JsonWriter& out, const SimpleFinTransactionExtra& extra);
void write_json(support::JsonWriter& out, const SimpleFinTransaction& transaction);
void write_json(support::JsonWriter& out, const SimpleFinAccount& account);
void write_json(support::JsonWriter& out, const SimpleFinAccountSet& set);

// The record as JSON text; the error is the writer's text when a text is not valid UTF-8.
template <class Record>
[[nodiscard]] std::expected<std::string, std::string> to_json(const Record& record) {
  support::JsonWriter out;
  write_json(out, record);
  if (out.failed()) return std::unexpected(out.error());
  return out.take();
}

}  // namespace simplefin
