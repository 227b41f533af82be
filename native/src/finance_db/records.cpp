/*
 * Turns result rows of the ledger database into records, records into JSON, and a JSON value into
 * transaction filters. The row readers take columns by position, so each one relies on the column
 * order of the query that produced the row, and they stop at the first column that fails. Tags are
 * stored as one comma-separated text, joined and split here. The JSON writers emit their keys in a
 * fixed order and nest by calling one another. Filters go the other way: small typed readers are
 * bound to the fields of a fresh record, which is returned only if the whole value was accepted.
 */
#include "finance_db/records.hpp"

#include "finance_db/sqlite.hpp"
#include "support/json.hpp"
#include "support/json_record.hpp"
#include "support/try.hpp"
#include "support/utf8.hpp"

namespace finance_db {

// Commas inside a tag are not escaped, so {"a,b"} comes back from split_tags as two tags. An empty
// list and a list of one empty tag both give an empty text, which splits to no tags.
std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += tags[i];
  }
  return out;
}

// Overwrites the strings already in `out` before adding new ones, so their buffers are reused from
// row to row. `text` must not point into `out`, whose strings change while it is still being read.
void split_tags_into(std::string_view text, std::vector<std::string>& out) {
  std::size_t n = 0;
  auto next = [&](std::string_view piece) {
    if (n < out.size()) {
      out[n].assign(piece);
    } else {
      out.emplace_back(piece);
    }
    ++n;
  };
  // Without this test an empty text would yield one empty tag instead of none. Empty pieces within
  // a text are kept: "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
  if (!text.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = text.find(',', start);
      if (comma == std::string_view::npos) {
        next(text.substr(start));
        break;
      }
      next(text.substr(start, comma - start));
      start = comma + 1;
    }
  }
  // Drops what is left of a longer earlier list: with five old tags and two new ones, the last
  // three go here.
  out.resize(n);
}

std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> out;
  split_tags_into(text, out);
  return out;
}

namespace {

// A flag that must be an INTEGER within 32 bits; anything else fails the row.
[[nodiscard]] std::expected<bool, FinanceDbError> strict_flag(const sql::Statement& row, int i) {
  auto v = row.int32(i);
  if (!v) return std::unexpected(v.error());
  // Any non-zero integer counts as set, 2 or -1 as well as 1.
  return *v != 0;
}

// A flag that reads as false for any value that is not an INTEGER within 32 bits.
bool lenient_flag(const sql::Statement& row, int i) {
  auto v = row.int32(i);
  return v && *v != 0;
}

// Tags never fail the row: only valid text splits, anything else is no tags.
void lenient_tags(const sql::Statement& row, int i, std::vector<std::string>& out) {
  // The type is checked first so that a number or a blob becomes an empty view, and so no tags,
  // rather than being read as text.
  const std::string_view bytes =
      row.column_type(i) == SQLITE_TEXT ? row.column_bytes(i) : std::string_view();
  // Validity is judged for the text as a whole: one bad byte drops all the tags of the row, not
  // just the tag it is in. The old tags in `out` are cleared in that case too.
  split_tags_into(support::is_valid_utf8(bytes) ? bytes : std::string_view(), out);
}

}  // namespace

// Fills a record the caller may reuse for many rows, keeping its string buffers. After a failure
// `t` is a mix of this row and the previous one and must not be used.
[[nodiscard]] std::expected<void, FinanceDbError> read_transaction_into(const sql::Statement& row,
                                                                        StoredTransaction& t) {
  TRY(row.text_into(0, t.id));
  TRY(row.text_into(1, t.account_id));
  TRY_ASSIGN(t.posted, row.int64(2));
  TRY(row.text_into(3, t.amount));
  TRY(row.text_into(4, t.description));
  TRY_ASSIGN(t.transacted_at, row.optional_int64(5));
  // A bad value here fails the row, unlike the two flags at the end, which fall back to false.
  TRY_ASSIGN(t.pending, strict_flag(row, 6));
  TRY(row.optional_text_into(7, t.category));
  lenient_tags(row, 8, t.tags);
  TRY(row.optional_text_into(9, t.notes));
  TRY_ASSIGN(t.created_at, row.int64(10));
  // The lenient reads assign in every case, so a reused record cannot carry over the flag of the
  // row before.
  t.reviewed = lenient_flag(row, 11);
  t.excluded_from_reports = lenient_flag(row, 12);
  return {};
}

// Starts from a new record, so a failed read never exposes a half-filled one. For long scans
// read_transaction_into saves the allocations.
[[nodiscard]] std::expected<StoredTransaction, FinanceDbError> read_transaction(
    const sql::Statement& row) {
  StoredTransaction t;
  if (auto ok = read_transaction_into(row, t); !ok) return std::unexpected(ok.error());
  return t;
}

// Both balances stay text, exactly as stored, and are not converted to floating point. Columns 0
// to 9 must come in the order read here.
[[nodiscard]] std::expected<StoredAccount, FinanceDbError> read_account(const sql::Statement& row) {
  StoredAccount a;
  TRY_ASSIGN(a.id, row.text(0));
  TRY_ASSIGN(a.institution_id, row.optional_text(1));
  TRY_ASSIGN(a.institution_name, row.optional_text(2));
  TRY_ASSIGN(a.name, row.text(3));
  TRY_ASSIGN(a.currency, row.text(4));
  TRY_ASSIGN(a.balance, row.text(5));
  TRY_ASSIGN(a.available_balance, row.optional_text(6));
  TRY_ASSIGN(a.balance_date, row.optional_int64(7));
  TRY_ASSIGN(a.last_sync_at, row.int64(8));
  TRY_ASSIGN(a.is_hidden, strict_flag(row, 9));
  return a;
}

[[nodiscard]] std::expected<CustomCategory, FinanceDbError> read_custom_category(
    const sql::Statement& row) {
  CustomCategory c;
  TRY_ASSIGN(c.name, row.text(0));
  TRY_ASSIGN(c.color, row.optional_text(1));
  TRY_ASSIGN(c.sort_order, row.int32(2));
  TRY_ASSIGN(c.parent_name, row.optional_text(3));
  return c;
}

// Reads an aggregate row: unlike the amounts of single transactions, the total is a floating-point
// number.
[[nodiscard]] std::expected<CategoryTotal, FinanceDbError> read_category_total(
    const sql::Statement& row) {
  CategoryTotal c;
  TRY_ASSIGN(c.category, row.text(0));
  TRY_ASSIGN(c.total, row.real(1));
  TRY_ASSIGN(c.count, row.uint64(2));
  return c;
}

// ---- JSON ----

void write_json(support::JsonWriter& out, const StoredTransaction& t) {
  out.begin_object();
  out.key("id");
  out.string(t.id);
  out.key("account_id");
  out.string(t.account_id);
  out.key("posted");
  out.integer(t.posted);
  out.key("amount");
  // The amount is written as a JSON string, which keeps its digits as stored; a JSON number could
  // be rounded by the program that reads it.
  out.string(t.amount);
  out.key("description");
  out.string(t.description);
  out.key("transacted_at");
  // The key is already out at this point, so it appears whether or not the optional holds a value.
  out.optional_integer(t.transacted_at);
  out.key("pending");
  out.boolean(t.pending);
  out.key("category");
  out.optional_string(t.category);
  out.key("tags");
  out.string_list(t.tags);
  out.key("notes");
  out.optional_string(t.notes);
  out.key("created_at");
  out.integer(t.created_at);
  out.key("reviewed");
  out.boolean(t.reviewed);
  out.key("excluded_from_reports");
  out.boolean(t.excluded_from_reports);
  out.end_object();
}

void write_json(support::JsonWriter& out, const StoredAccount& a) {
  out.begin_object();
  out.key("id");
  out.string(a.id);
  out.key("institution_id");
  out.optional_string(a.institution_id);
  out.key("institution_name");
  out.optional_string(a.institution_name);
  out.key("name");
  out.string(a.name);
  out.key("currency");
  out.string(a.currency);
  out.key("balance");
  out.string(a.balance);
  out.key("available_balance");
  out.optional_string(a.available_balance);
  out.key("balance_date");
  out.optional_integer(a.balance_date);
  out.key("last_sync_at");
  out.integer(a.last_sync_at);
  out.key("is_hidden");
  out.boolean(a.is_hidden);
  out.end_object();
}

void write_json(support::JsonWriter& out, const CustomCategory& c) {
  out.begin_object();
  out.key("name");
  out.string(c.name);
  out.key("color");
  out.optional_string(c.color);
  out.key("sort_order");
  out.integer(c.sort_order);
  out.key("parent_name");
  out.optional_string(c.parent_name);
  out.end_object();
}

void write_json(support::JsonWriter& out, const CategoryTotal& c) {
  out.begin_object();
  out.key("category");
  out.string(c.category);
  out.key("total");
  out.number(c.total);
  out.key("count");
  out.unsigned_integer(c.count);
  out.end_object();
}

void write_json(support::JsonWriter& out, const SpendingSummary& s) {
  out.begin_object();
  out.key("total_spending");
  out.number(s.total_spending);
  out.key("total_income");
  out.number(s.total_income);
  out.key("by_category");
  out.begin_array();
  // Each total is written as an object inside the open array, in the order of the vector. An empty
  // vector gives an empty array, not a missing key.
  for (const auto& c : s.by_category) write_json(out, c);
  out.end_array();
  out.key("transaction_count");
  out.unsigned_integer(s.transaction_count);
  out.end_object();
}

// Moves the caller's buffer into the writer and back, so the text is not copied. `out` is replaced
// even when writing failed, so its content counts only if the result is true.
bool append_json(std::string& out, const StoredTransaction& t) {
  support::JsonWriter w(std::move(out));
  write_json(w, t);
  out = w.take();
  return !w.failed();
}

// ---- TransactionFilters ----

namespace {

using support::JsonValue;

// Every filter is optional: null asks for none, as does leaving it out.
[[nodiscard]] support::ReadStatus read_text_filter(const JsonValue& v,
                                                   std::optional<std::string>& slot) {
  // Success without touching `slot`: the filter keeps the empty optional it started with.
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(support::invalid_type(v, "a string"));
  slot = v.string;
  return {};
}

[[nodiscard]] support::ReadStatus read_integer_filter(const JsonValue& v,
                                                      std::optional<std::int64_t>& slot) {
  if (v.is_null()) return {};
  // An integer of this kind is reported as a bad value, while a string or a fraction falls through
  // to the next line and is reported as a bad type. The order of the tests decides which message
  // is given.
  if (v.kind == JsonValue::Kind::UInt) return std::unexpected(support::invalid_value(v, "i64"));
  if (v.kind != JsonValue::Kind::Int) return std::unexpected(support::invalid_type(v, "i64"));
  slot = v.int_value;
  return {};
}

[[nodiscard]] support::ReadStatus read_bool_filter(const JsonValue& v, std::optional<bool>& slot) {
  if (v.is_null()) return {};
  if (v.kind != JsonValue::Kind::Bool)
    return std::unexpected(support::invalid_type(v, "a boolean"));
  slot = v.boolean;
  return {};
}

// A filter read into `slot` by `read`.
template <typename T>
auto filter_field(std::string_view name, std::optional<T>& slot,
                  support::ReadStatus (*read)(const JsonValue&, std::optional<T>&)) {
  // The lambda holds a reference to `slot`, so the record must outlive the field. T is deduced
  // from both the slot and the reader, so pairing an integer slot with the text reader does not
  // compile.
  return support::Field{name, false, [&slot, read](const JsonValue& v) { return read(v, slot); }};
}

// Must equal the number of filter_field entries in the call below; the "8 elements" in the error
// text has to change with it.
constexpr std::size_t kFilterCount = 8;

}  // namespace

[[nodiscard]] std::expected<TransactionFilters, std::string> transaction_filters_from_value(
    const JsonValue& value) {
  // The array form must hold all eight positions; its length is judged before any field.
  if (value.is_array() && value.items.size() != kFilterCount) {
    return std::unexpected(support::invalid_length(value, value.items.size(),
                                                   "struct TransactionFilters with 8 elements"));
  }
  TransactionFilters f;
  // In the array form the order of these fields is the order of the positions, so a new filter
  // placed in the middle would shift the meaning of those after it.
  auto read = support::read_record(value, "struct TransactionFilters", support::ArrayForm::Strict,
                                   0, filter_field("account_id", f.account_id, read_text_filter),
                                   filter_field("category", f.category, read_text_filter),
                                   filter_field("tag", f.tag, read_text_filter),
                                   filter_field("start_date", f.start_date, read_integer_filter),
                                   filter_field("end_date", f.end_date, read_integer_filter),
                                   filter_field("limit", f.limit, read_integer_filter),
                                   filter_field("offset", f.offset, read_integer_filter),
                                   filter_field("reviewed", f.reviewed, read_bool_filter));
  // Filters read before the failure are dropped with `f`; the caller gets only the message.
  if (!read) return std::unexpected(std::move(read.error()));
  return f;
}

}  // namespace finance_db
