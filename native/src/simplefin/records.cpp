// Readers and writers of the bank-data records. The readers walk the parsed tree in input order
// and stop at the first problem: value errors as the members come, then the first missing field
// in declaration order, the same order in which the page-facing texts were defined.
#include "simplefin/records.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "support/json_record.hpp"

namespace simplefin {

namespace {

using support::Field;
using support::invalid_type;
using support::invalid_value;
using support::JsonValue;
using support::JsonWriter;
using support::read_bool;
using support::read_i64;
using support::read_list;
using support::read_optional;
using support::read_string;
using Status = support::ReadStatus;

// Bank data given as an array must hold every position.
template <typename... Fields>
Status read_record(JsonValue& record, std::string_view expected, const Fields&... fields) {
  return support::read_record(record, expected, support::ArrayForm::Strict, 0, fields...);
}

// A field that may be null or absent, read by `read` otherwise.
template <typename T, typename Read>
auto optional_field(std::string_view name, std::optional<T>& out, Read read) {
  // `false` marks the field as not required. `out` is captured by reference, so the record must
  // outlive the Field, while `read` is copied into the lambda because the parameter ends with this
  // function.
  return Field{name, false,
               [&out, read](JsonValue& field) { return read_optional(field, out, read); }};
}

// All five fields are optional, so an organisation is never refused for a missing one.
Status read_org(JsonValue& value, SimpleFinOrg& out) {
  return read_record(
      value, "struct SimpleFinOrg", optional_field("domain", out.domain, read_string),
      optional_field("sfin-url", out.sfin_url, read_string),
      optional_field("name", out.name, read_string), optional_field("url", out.url, read_string),
      optional_field("id", out.id, read_string));
}

// The category is read leniently: a number, list or object in its place leaves it empty, where
// read_string would make it an error that fails the whole account set.
Status read_extra(JsonValue& value, SimpleFinTransactionExtra& out) {
  return read_record(value, "struct SimpleFinTransactionExtra",
                     Field{"category", false, [&](JsonValue& field) -> Status {
                             // Free-form server data: only a text is a category.
                             if (field.is_string()) {
                               // Moves the text out of the parsed tree, so the tree must not be
                               // read again afterwards.
                               out.category = std::move(field.string);
                             } else {
                               out.category.reset();
                             }
                             return {};
                           }});
}

// Four fields are required. The amount is kept as the text the server sent, so no rounding to a
// floating-point number happens here.
Status read_transaction(JsonValue& value, SimpleFinTransaction& out) {
  return read_record(
      value, "struct SimpleFinTransaction",
      Field{"id", true, [&](JsonValue& field) { return read_string(field, out.id); }},
      Field{"posted", true,
            [&](JsonValue& field) -> Status {
              // Only "posted" accepts fractions and unsigned values this way; "transacted_at" goes
              // through read_i64.
              auto posted = flexible_timestamp(field);
              if (!posted) return std::unexpected(std::move(posted.error()));
              out.posted = *posted;
              return {};
            }},
      Field{"amount", true, [&](JsonValue& field) { return read_string(field, out.amount); }},
      Field{"description", true,
            [&](JsonValue& field) { return read_string(field, out.description); }},
      optional_field("transacted_at", out.transacted_at, read_i64),
      optional_field("pending", out.pending, read_bool),
      optional_field("extra", out.extra, read_extra));
}

// The balances stay text, like the transaction amounts. A missing "transactions" leaves the
// optional empty, which stays distinct from an empty list: write_json gives null for the one and
// [] for the other.
Status read_account(JsonValue& value, SimpleFinAccount& out) {
  return read_record(
      value, "struct SimpleFinAccount", optional_field("org", out.org, read_org),
      Field{"id", true, [&](JsonValue& field) { return read_string(field, out.id); }},
      Field{"name", true, [&](JsonValue& field) { return read_string(field, out.name); }},
      optional_field("currency", out.currency, read_string),
      Field{"balance", true, [&](JsonValue& field) { return read_string(field, out.balance); }},
      optional_field("available-balance", out.available_balance, read_string),
      optional_field("balance-date", out.balance_date, read_i64),
      optional_field("transactions", out.transactions,
                     [](JsonValue& v, std::vector<SimpleFinTransaction>& list) {
                       return read_list(v, list, read_transaction);
                     }));
}

// Top of the reader chain: accounts are read by read_account, which calls read_org and
// read_transaction, which calls read_extra. An error at any depth comes back as the Status of this
// call. "accounts" must be present, while "errors" may be missing.
Status read_account_set(JsonValue& value, SimpleFinAccountSet& out) {
  return read_record(value, "struct SimpleFinAccountSet",
                     optional_field("errors", out.errors,
                                    [](JsonValue& v, std::vector<std::string>& list) {
                                      return read_list(v, list, read_string);
                                    }),
                     Field{"accounts", true, [&](JsonValue& field) {
                             return read_list(field, out.accounts, read_account);
                           }});
}

// Fills a default-constructed record and returns it only when the reader succeeds, so a caller
// never sees a half-filled one. The tree is taken as non-const because readers move strings out of
// it; use it for one read only.
template <typename Record, typename Read>
[[nodiscard]] std::expected<Record, std::string> from_value(JsonValue& value, Read&& read) {
  Record record;
  if (Status status = read(value, record); !status) return std::unexpected(status.error());
  return record;
}

// Parses first and then reads from its own tree, which nobody else needs afterwards. Syntax errors
// and record errors reach the caller through the same string.
template <typename Record, typename Read>
[[nodiscard]] std::expected<Record, std::string> from_text(std::string_view text, Read&& read) {
  auto value = support::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return from_value<Record>(*value, read);
}

}  // namespace

// Accepts signed, unsigned and floating-point numbers and returns a 64-bit value for each,
// clamping or truncating where needed instead of failing. Other kinds, a number written as text
// included, are an error.
[[nodiscard]] std::expected<std::int64_t, std::string> flexible_timestamp(const JsonValue& value) {
  // 2 to the power of 63 is exact as a double, whereas the largest int64 is not, so the limit is
  // compared against this value.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  switch (value.kind) {
    case JsonValue::Kind::Int:
      return value.int_value;
    // 18446744073709551615 comes out as -1; values up to the int64 maximum are unchanged.
    case JsonValue::Kind::UInt:
      // The two's-complement pattern, as some servers send unsigned values.
      return static_cast<std::int64_t>(value.uint_value);
    case JsonValue::Kind::Float: {
      // Converting an out-of-range double is undefined, so clamp first.
      const double v = value.float_value;
      // Must come before the range checks: both comparisons are false for NaN, which would then
      // reach the conversion.
      if (std::isnan(v)) return 0;
      // The comparison includes equality because 2 to the power of 63 is already one more than an
      // int64 can hold.
      if (v >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
      if (v <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
      // Cuts toward zero: 1700000000.9 gives 1700000000 and -1.5 gives -1.
      return static_cast<std::int64_t>(std::trunc(v));
    }
    default:
      return std::unexpected(invalid_type(value, "an integer or float timestamp"));
  }
}

// For callers that have already parsed the text, as fetch_accounts does. Like the other from_value
// forms below, it uses up strings of the tree it is given.
[[nodiscard]] std::expected<SimpleFinAccountSet, std::string> account_set_from_value(
    JsonValue& value) {
  return from_value<SimpleFinAccountSet>(value, read_account_set);
}
[[nodiscard]] std::expected<SimpleFinAccount, std::string> account_from_value(JsonValue& value) {
  return from_value<SimpleFinAccount>(value, read_account);
}
[[nodiscard]] std::expected<SimpleFinOrg, std::string> org_from_value(JsonValue& value) {
  return from_value<SimpleFinOrg>(value, read_org);
}
[[nodiscard]] std::expected<SimpleFinTransaction, std::string> transaction_from_value(
    JsonValue& value) {
  return from_value<SimpleFinTransaction>(value, read_transaction);
}
[[nodiscard]] std::expected<SimpleFinTransactionExtra, std::string> extra_from_value(
    JsonValue& value) {
  return from_value<SimpleFinTransactionExtra>(value, read_extra);
}

// The text forms differ from those above only in that they parse first, so malformed JSON is
// reported before any field is looked at.
[[nodiscard]] std::expected<SimpleFinAccountSet, std::string> account_set_from_json(
    std::string_view text) {
  return from_text<SimpleFinAccountSet>(text, read_account_set);
}
[[nodiscard]] std::expected<SimpleFinAccount, std::string> account_from_json(
    std::string_view text) {
  return from_text<SimpleFinAccount>(text, read_account);
}
[[nodiscard]] std::expected<SimpleFinOrg, std::string> org_from_json(std::string_view text) {
  return from_text<SimpleFinOrg>(text, read_org);
}
[[nodiscard]] std::expected<SimpleFinTransaction, std::string> transaction_from_json(
    std::string_view text) {
  return from_text<SimpleFinTransaction>(text, read_transaction);
}
[[nodiscard]] std::expected<SimpleFinTransactionExtra, std::string> extra_from_json(
    std::string_view text) {
  return from_text<SimpleFinTransactionExtra>(text, read_extra);
}

// The writers use the same key names as the readers, so a new field has to be added on both sides.
// Each key is written even when its value is not set, which keeps the shape of the object
// constant.
void write_json(JsonWriter& out, const SimpleFinOrg& org) {
  out.begin_object();
  out.key("domain");
  out.optional_string(org.domain);
  out.key("sfin-url");
  out.optional_string(org.sfin_url);
  out.key("name");
  out.optional_string(org.name);
  out.key("url");
  out.optional_string(org.url);
  out.key("id");
  out.optional_string(org.id);
  out.end_object();
}

void write_json(JsonWriter& out, const SimpleFinTransactionExtra& extra) {
  out.begin_object();
  out.key("category");
  out.optional_string(extra.category);
  out.end_object();
}

void write_json(JsonWriter& out, const SimpleFinTransaction& t) {
  out.begin_object();
  out.key("id");
  out.string(t.id);
  out.key("posted");
  out.integer(t.posted);
  out.key("amount");
  out.string(t.amount);
  out.key("description");
  out.string(t.description);
  out.key("transacted_at");
  out.optional_integer(t.transacted_at);
  out.key("pending");
  // Three states are kept apart: true, false and null for a transaction that did not state it.
  if (t.pending) {
    out.boolean(*t.pending);
  } else {
    out.null();
  }
  out.key("extra");
  if (t.extra) {
    write_json(out, *t.extra);
  } else {
    out.null();
  }
  out.end_object();
}

// Writes the nested organisation and transactions through the overloads above, into the same
// writer, so each nested call has to leave its object closed before the next key.
void write_json(JsonWriter& out, const SimpleFinAccount& a) {
  out.begin_object();
  out.key("org");
  if (a.org) {
    write_json(out, *a.org);
  } else {
    out.null();
  }
  out.key("id");
  out.string(a.id);
  out.key("name");
  out.string(a.name);
  out.key("currency");
  out.optional_string(a.currency);
  out.key("balance");
  out.string(a.balance);
  out.key("available-balance");
  out.optional_string(a.available_balance);
  out.key("balance-date");
  out.optional_integer(a.balance_date);
  out.key("transactions");
  // An empty list is written as [] and a missing one as null, so the two remain distinguishable
  // for whoever reads the output.
  if (a.transactions) {
    out.begin_array();
    for (const SimpleFinTransaction& t : *a.transactions) write_json(out, t);
    out.end_array();
  } else {
    out.null();
  }
  out.end_object();
}

void write_json(JsonWriter& out, const SimpleFinAccountSet& set) {
  out.begin_object();
  out.key("errors");
  if (set.errors) {
    out.string_list(*set.errors);
  } else {
    out.null();
  }
  // Written as an array even without accounts, since the member is not optional and
  // read_account_set insists on the field.
  out.key("accounts");
  out.begin_array();
  for (const SimpleFinAccount& a : set.accounts) write_json(out, a);
  out.end_array();
  out.end_object();
}

}  // namespace simplefin
