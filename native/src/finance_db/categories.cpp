// Accounts, custom and hidden categories, the category rename and the spending summary.
#include "finance_db/finance_db.hpp"
#include "support/try.hpp"

namespace finance_db {

namespace {

// Ends in a newline so that callers can append their own WHERE and ORDER BY. The LEFT JOIN keeps
// accounts whose institution is missing; their institution_name is NULL. read_account takes the
// rows of both account lists, so a change of columns here has to be matched there.
constexpr std::string_view kAccountsSelect =
    "SELECT a.id, a.institution_id, i.name as institution_name, a.name, a.currency,\n"
    "                      a.balance, a.available_balance, a.balance_date, a.last_sync_at, "
    "a.is_hidden\n"
    "               FROM accounts a\n"
    "               LEFT JOIN institutions i ON a.institution_id = i.id\n";

// On a name that already exists the row is updated in place, and "excluded" stands for the values
// that were to be inserted. Color and parent are overwritten even when the new value is NULL, so a
// caller must pass all fields, not just the changed ones.
constexpr std::string_view kUpsertCustomCategory =
    "INSERT INTO custom_categories (name, color, sort_order, parent_name)\n"
    "               VALUES (?1, ?2, ?3, ?4)\n"
    "               ON CONFLICT(name) DO UPDATE SET\n"
    "                   color = excluded.color,\n"
    "                   sort_order = excluded.sort_order,\n"
    "                   parent_name = excluded.parent_name";

// Spending is summed as a positive number: amounts -12.50, 40 and -7.50 give 20 and 40. SUM over
// no rows is NULL, which COALESCE turns into 0, so an empty range still yields two numbers. Both
// ends of the range are included, and an exclusion flag that is NULL counts as not excluded.
constexpr std::string_view kTotals =
    "SELECT\n"
    "                   COALESCE(SUM(CASE WHEN CAST(amount AS REAL) < 0 THEN ABS(CAST(amount AS "
    "REAL)) ELSE 0 END), 0),\n"
    "                   COALESCE(SUM(CASE WHEN CAST(amount AS REAL) > 0 THEN CAST(amount AS REAL) "
    "ELSE 0 END), 0)\n"
    "               FROM transactions\n"
    "               WHERE posted >= ?1 AND posted <= ?2 AND pending = 0 AND (excluded_from_reports "
    "IS NULL OR excluded_from_reports = 0)";

// Has no condition on pending or on the sign of the amount, so this count also takes in pending
// and income rows that the spending figures leave out.
constexpr std::string_view kCount =
    "SELECT COUNT(*) FROM transactions WHERE posted >= ?1 AND posted <= ?2 AND "
    "(excluded_from_reports IS NULL OR excluded_from_reports = 0)";

// Uses the same filter as the spending total, so the group sums add up to it, apart from rounding.
// Rows with a NULL category share one group with rows literally named Uncategorized; an empty
// string remains a group of its own.
constexpr std::string_view kByCategory =
    "SELECT COALESCE(category, 'Uncategorized'), SUM(ABS(CAST(amount AS REAL))), COUNT(*)\n"
    "               FROM transactions\n"
    "               WHERE posted >= ?1 AND posted <= ?2 AND CAST(amount AS REAL) < 0 AND pending "
    "= 0 AND (excluded_from_reports IS NULL OR excluded_from_reports = 0)\n"
    "               GROUP BY COALESCE(category, 'Uncategorized')\n"
    "               ORDER BY SUM(ABS(CAST(amount AS REAL))) DESC";

// Every row of a statement without parameters, read by `read`; one bad row fails the list.
template <class T, class Read>
[[nodiscard]] std::expected<std::vector<T>, FinanceDbError> collect(sqlite3* db,
                                                                    std::string_view text,
                                                                    Read read) {
  auto stmt = sql::Statement::prepare(db, text);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<T> out;
  for (;;) {
    // A step has three outcomes: an error, a row, or the end of the result. Only the end returns
    // the list, so a failure halfway never passes for a short list.
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto value = read(*stmt);
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
}

[[nodiscard]] std::expected<std::vector<std::string>, FinanceDbError> collect_texts(
    sqlite3* db, std::string_view text) {
  return collect<std::string>(db, text, [](const sql::Statement& s) { return s.text(0); });
}

// A statement with text parameters ?1, ?2, ... run to its end.
[[nodiscard]] std::expected<void, FinanceDbError> run_with_texts(
    sqlite3* db, std::string_view text, std::initializer_list<std::string_view> args) {
  auto stmt = sql::Statement::prepare(db, text);
  if (!stmt) return std::unexpected(stmt.error());
  int index = 0;
  // SQLite numbers parameters from 1, hence the increment before use. The order of the arguments
  // is therefore the order of ?1, ?2 in the text.
  for (std::string_view arg : args) TRY(stmt->bind_text(++index, arg));
  return stmt->run();
}

// The text after the last " - ", the whole text without one ("" when it ends with one).
std::string_view leaf(std::string_view name) {
  // The 3 is the length of the separator: "Food - Lunch" gives "Lunch". The result points into the
  // argument's memory and must not outlive it.
  const std::size_t at = name.rfind(" - ");
  return at == std::string_view::npos ? name : name.substr(at + 3);
}

// The search goes on behind each match in the original text, so inserted text is never searched
// again, even when it contains the pattern. The pattern must not be empty, or the position would
// never advance; the caller's pattern always holds at least " - ".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

[[nodiscard]] std::expected<std::vector<StoredAccount>, FinanceDbError>
FinanceDb::get_visible_accounts() const {
  std::string text(kAccountsSelect);
  text += "               WHERE a.is_hidden = 0\n               ORDER BY a.name";
  return collect<StoredAccount>(handle(), text, read_account);
}

[[nodiscard]] std::expected<std::vector<StoredAccount>, FinanceDbError>
FinanceDb::get_all_accounts() const {
  std::string text(kAccountsSelect);
  // Visible accounts come first, because 0 sorts before 1.
  text += "               ORDER BY a.is_hidden, a.name";
  return collect<StoredAccount>(handle(), text, read_account);
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::set_account_hidden(
    std::string_view account_id, bool hidden) {
  // An id that matches no account changes nothing and is not reported as an error.
  auto stmt = sql::Statement::prepare(handle(), "UPDATE accounts SET is_hidden = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  TRY(stmt->bind_int64(1, hidden ? 1 : 0));
  TRY(stmt->bind_text(2, account_id));
  return stmt->run();
}

[[nodiscard]] std::expected<std::vector<std::string>, FinanceDbError>
FinanceDb::get_hidden_account_ids() const {
  return collect_texts(handle(), "SELECT id FROM accounts WHERE is_hidden = 1");
}

[[nodiscard]] std::expected<std::vector<CustomCategory>, FinanceDbError>
FinanceDb::get_custom_categories() const {
  return collect<CustomCategory>(handle(),
                                 "SELECT name, color, sort_order, parent_name FROM "
                                 "custom_categories ORDER BY sort_order, name",
                                 read_custom_category);
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::upsert_custom_category(
    std::string_view name, const std::optional<std::string>& color, std::int32_t sort_order,
    const std::optional<std::string>& parent_name) {
  auto stmt = sql::Statement::prepare(handle(), kUpsertCustomCategory);
  if (!stmt) return std::unexpected(stmt.error());
  TRY(stmt->bind_text(1, name));
  TRY(stmt->bind_optional_text(2, color));
  TRY(stmt->bind_int64(3, sort_order));
  TRY(stmt->bind_optional_text(4, parent_name));
  return stmt->run();
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::delete_custom_category(
    std::string_view name) {
  // Both deletes belong to one savepoint, released only after both have succeeded. Direct children
  // go along with their parent, while transactions keep the category text they have.
  auto savepoint = sql::Savepoint::begin(conn_);
  if (!savepoint) return std::unexpected(savepoint.error());
  TRY(run_with_texts(handle(), "DELETE FROM custom_categories WHERE parent_name = ?1", {name}));
  TRY(run_with_texts(handle(), "DELETE FROM custom_categories WHERE name = ?1", {name}));
  return savepoint->release();
}

// Custom categories are stored under their last part, transactions under the full name. Renaming
// "Food" to "Meals" changes the custom row, the parent_name of its children, and the transactions
// in "Food" and in "Food - Lunch", which becomes "Meals - Lunch". Renaming "Food - Lunch" to "Food
// - Dinner" changes the custom row "Lunch" to "Dinner" and the transactions with that exact full
// name; the steps for children are skipped.
[[nodiscard]] std::expected<std::uint64_t, FinanceDbError> FinanceDb::rename_category(
    std::string_view old_name, std::string_view new_name) {
  const bool top = old_name.find(" - ") == std::string_view::npos;
  auto savepoint = sql::Savepoint::begin(conn_);
  if (!savepoint) return std::unexpected(savepoint.error());
  TRY(run_with_texts(handle(), "UPDATE custom_categories SET name = ?2 WHERE name = ?1",
                     {leaf(old_name), leaf(new_name)}));
  if (top) {
    TRY(run_with_texts(handle(),
                       "UPDATE custom_categories SET parent_name = ?2 WHERE parent_name = ?1",
                       {old_name, new_name}));
  }
  TRY(run_with_texts(handle(), "UPDATE transactions SET category = ?2 WHERE category = ?1",
                     {old_name, new_name}));
  // Must be read right after this update, before the updates of the children replace the number.
  // The returned count thus covers transactions in exactly the old category, not those in its
  // children.
  const auto renamed = static_cast<std::uint64_t>(conn_.changes());
  if (top) {
    // With the separator in the prefix, renaming "Food" leaves "Foods - Lunch" alone.
    const std::string old_prefix = std::string(old_name) + " - ";
    const std::string new_prefix = std::string(new_name) + " - ";
    // The children are the categories that begin with exactly "<old> - ": LIKE would ignore
    // letter case and read "_" and "%" in the name as wildcards.
    auto stmt = sql::Statement::prepare(
        handle(),
        "SELECT DISTINCT category FROM transactions WHERE substr(category, 1, length(?1)) = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    TRY(stmt->bind_text(1, old_prefix));
    // The names are gathered before any is changed, because updating the rows a running SELECT is
    // still walking over could make it skip or repeat some.
    std::vector<std::string> children;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto c = stmt->text(0);
      if (!c) return std::unexpected(c.error());
      children.push_back(std::move(*c));
    }
    // The names are distinct, so one update per name moves all transactions that carry it.
    for (const auto& c : children) {
      const std::string renamed_child = replace_all(c, old_prefix, new_prefix);
      TRY(run_with_texts(handle(), "UPDATE transactions SET category = ?2 WHERE category = ?1",
                         {c, renamed_child}));
    }
  }
  TRY(savepoint->release());
  return renamed;
}

[[nodiscard]] std::expected<std::vector<std::string>, FinanceDbError>
FinanceDb::get_all_used_categories() const {
  return collect_texts(handle(),
                       "SELECT DISTINCT category FROM transactions WHERE category IS NOT NULL AND "
                       "category != '' ORDER BY category");
}

[[nodiscard]] std::expected<std::vector<std::string>, FinanceDbError>
FinanceDb::get_hidden_categories() const {
  return collect_texts(handle(), "SELECT name FROM hidden_categories ORDER BY name");
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::hide_category(std::string_view name) {
  // Hiding a name that is already hidden succeeds as well.
  return run_with_texts(handle(), "INSERT OR REPLACE INTO hidden_categories (name) VALUES (?1)",
                        {name});
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::unhide_category(
    std::string_view name) {
  return run_with_texts(handle(), "DELETE FROM hidden_categories WHERE name = ?1", {name});
}

[[nodiscard]] std::expected<SpendingSummary, FinanceDbError> FinanceDb::get_spending_summary(
    std::int64_t start, std::int64_t end) const {
  // Binds the same range to each of the three queries, which all expect the start as ?1 and the
  // end as ?2.
  auto prepare = [&](std::string_view text) -> std::expected<sql::Statement, FinanceDbError> {
    auto stmt = sql::Statement::prepare(handle(), text);
    if (!stmt) return stmt;
    if (auto ok = stmt->bind_int64(1, start); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_int64(2, end); !ok) return std::unexpected(ok.error());
    return stmt;
  };
  // For the two queries without GROUP BY, which yield one row even when no transaction matches. A
  // missing row is therefore an error here, not an empty result.
  auto one_row = [](sql::Statement& stmt) -> std::expected<void, FinanceDbError> {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(FinanceDbError::database("Query returned no rows"));
    return {};
  };
  SpendingSummary summary;
  {
    auto stmt = prepare(kTotals);
    if (!stmt) return std::unexpected(stmt.error());
    TRY(one_row(*stmt));
    auto spending = stmt->real(0);
    if (!spending) return std::unexpected(spending.error());
    auto income = stmt->real(1);
    if (!income) return std::unexpected(income.error());
    summary.total_spending = *spending;
    summary.total_income = *income;
  }
  {
    auto stmt = prepare(kCount);
    if (!stmt) return std::unexpected(stmt.error());
    TRY(one_row(*stmt));
    auto count = stmt->uint64(0);
    if (!count) return std::unexpected(count.error());
    summary.transaction_count = *count;
  }
  {
    auto stmt = prepare(kByCategory);
    if (!stmt) return std::unexpected(stmt.error());
    // A grouped query yields no rows for a range without spending, so this loop may end at once
    // and by_category then gets no entries. Entries keep the order of the query, largest sum
    // first.
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto total = read_category_total(*stmt);
      if (!total) return std::unexpected(total.error());
      summary.by_category.push_back(std::move(*total));
    }
  }
  return summary;
}

}  // namespace finance_db
