// The transaction list, the edits of one transaction, the tag list and the clearing of all
// transactions; also the writes of the bank-data synchronisation.
#include <algorithm>
#include <charconv>
#include <set>

#include "finance_db/categorize.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/sync_merge.hpp"
#include "finance_db/transaction_json.hpp"
#include "support/try.hpp"
#include "support/wipe.hpp"

namespace finance_db {

namespace {

// The row writers read these columns by position, so a change of order here must be made in their
// column numbers too.
constexpr std::string_view kTransactionColumns =
    "SELECT id, account_id, posted, amount, description, transacted_at, pending, category, tags, "
    "notes, created_at, reviewed, excluded_from_reports FROM transactions";

// A pattern taught for the first time starts with a hit count of 1. Teaching it "Food" and later
// "Travel" leaves one row with "Travel", a count of 2 and its first created_at.
constexpr std::string_view kLearnPattern =
    "INSERT INTO learned_patterns (pattern, category, hit_count, created_at, updated_at)\n"
    "               VALUES (?1, ?2, 1, ?3, ?3)\n"
    "               ON CONFLICT(pattern) DO UPDATE SET\n"
    "                 category = ?2,\n"
    "                 hit_count = hit_count + 1,\n"
    "                 updated_at = ?3";

void append_number(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// One edit: "UPDATE transactions SET <column> = ?3 WHERE account_id = ?1 AND id = ?2".
template <class Bind>
[[nodiscard]] std::expected<void, FinanceDbError> edit(sqlite3* db, std::string_view statement,
                                                       std::string_view account_id,
                                                       std::string_view transaction_id,
                                                       Bind bind_value) {
  // Parameters 1 and 2 are bound here for every edit, so each statement must use ?1 for the
  // account and ?2 for the transaction and leave ?3 to `bind_value`. Both ids are needed because a
  // row is known by the pair.
  auto stmt = sql::Statement::prepare(db, statement);
  if (!stmt) return std::unexpected(stmt.error());
  TRY(stmt->bind_text(1, account_id));
  TRY(stmt->bind_text(2, transaction_id));
  TRY(bind_value(*stmt));
  return stmt->run();
}

}  // namespace

[[nodiscard]] std::expected<std::vector<StoredTransaction>, FinanceDbError>
FinanceDb::get_transactions(const TransactionFilters& filters) const {
  std::vector<StoredTransaction> out;
  // The walk passes the same record object for each row, so it is copied here and not moved from.
  auto walked =
      for_each_transaction(filters, [&](const StoredTransaction& t) { out.push_back(t); });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

namespace {

// The list's statement for the present filters: fixed fragments chosen by which filters are
// present; every value is bound, and only the decoded integers of limit and offset are printed
// into the text.
[[nodiscard]] std::expected<sql::Statement, FinanceDbError> list_statement(
    sqlite3* db, const TransactionFilters& f) {
  std::string text(kTransactionColumns);
  // A condition that is true for every row lets each filter add its part with AND, whichever of
  // them comes first.
  text += " WHERE 1=1";
  if (f.account_id) text += " AND account_id = ?";
  if (f.category) text += " AND category = ?";
  // Tags are stored as one comma-separated text, so a tag can stand alone, first, last or in the
  // middle. For "food" the four values are "food", "food,%", "%,food" and "%,food,%"; a row tagged
  // "seafood" matches none of them.
  if (f.tag) text += " AND (tags = ? OR tags LIKE ? OR tags LIKE ? OR tags LIKE ?)";
  // Both date bounds are inclusive.
  if (f.start_date) text += " AND posted >= ?";
  if (f.end_date) text += " AND posted <= ?";
  if (f.reviewed) text += " AND reviewed = ?";
  text += " ORDER BY posted DESC";
  if (f.limit) {
    text += " LIMIT ";
    append_number(text, *f.limit);
  }
  if (f.offset) {
    // SQLite accepts OFFSET only after a LIMIT; -1 is its "no limit".
    if (!f.limit) text += " LIMIT -1";
    text += " OFFSET ";
    append_number(text, *f.offset);
  }

  auto stmt = sql::Statement::prepare(db, text);
  if (!stmt) return std::unexpected(stmt.error());
  // The values are bound in the order in which their placeholders were added above, and a tag
  // takes four. With category, tag and start date present, they get 1, 2 to 5, and 6. A new filter
  // must go at the same place in both lists.
  int index = 0;
  if (f.account_id) TRY(stmt->bind_text(++index, *f.account_id));
  if (f.category) TRY(stmt->bind_text(++index, *f.category));
  if (f.tag) {
    TRY(stmt->bind_text(++index, *f.tag));
    TRY(stmt->bind_text(++index, *f.tag + ",%"));
    TRY(stmt->bind_text(++index, "%," + *f.tag));
    TRY(stmt->bind_text(++index, "%," + *f.tag + ",%"));
  }
  if (f.start_date) TRY(stmt->bind_int64(++index, *f.start_date));
  if (f.end_date) TRY(stmt->bind_int64(++index, *f.end_date));
  // A filter of false is still a filter: it selects the unreviewed rows, while an absent one
  // selects both kinds.
  if (f.reviewed) TRY(stmt->bind_int64(++index, *f.reviewed ? 1 : 0));
  return stmt;
}

}  // namespace

// Reads one row at a time into a single record and returns how many were visited. The visitor must
// copy what it wants to keep, as the next row overwrites the record. After an error, the visits
// already made stand.
[[nodiscard]] std::expected<std::size_t, FinanceDbError> FinanceDb::for_each_transaction(
    const TransactionFilters& f, const std::function<void(const StoredTransaction&)>& visit) const {
  auto stmt = list_statement(handle(), f);
  if (!stmt) return std::unexpected(stmt.error());
  StoredTransaction t;
  std::size_t count = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return count;
    TRY(read_transaction_into(*stmt, t));
    visit(t);
    ++count;
  }
}

// Writes one JSON array, handing `out` to `flush` whenever it has reached `flush_at`. What follows
// the last flush, with at least the closing bracket, stays in `out` for the caller to send.
// Without a `flush` the whole list gathers there. An error can come after parts were handed over,
// so the receiver must not take them for a complete list.
[[nodiscard]] std::expected<std::size_t, FinanceDbError> FinanceDb::append_transactions_json(
    const TransactionFilters& f, std::string& out, const std::function<void(std::string&)>& flush,
    std::size_t flush_at) const {
  auto stmt = list_statement(handle(), f);
  if (!stmt) return std::unexpected(stmt.error());
  out.push_back('[');
  StoredTransaction t;
  std::size_t count = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The comma depends on the row count and not on `out`, which is empty after a flush although
    // rows have gone before; the next part then begins with the comma.
    if (count > 0) out.push_back(',');
    if (!detail::append_row_json(stmt->get(), out)) {
      // An unusual row: the strict reader decides, as for every row of the record list.
      TRY(read_transaction_into(*stmt, t));
      if (!append_json(out, t)) {
        return std::unexpected(
            FinanceDbError::serialization("text is not valid UTF-8 and cannot be written as JSON"));
      }
    }
    ++count;
    if (flush && out.size() >= flush_at) {
      flush(out);
      out.clear();
    }
  }
  out.push_back(']');
  return count;
}

// Unlike the JSON list, each text handed to `flush` is a complete array of its own and can be
// parsed alone. Rows keep the list's order across the pieces. With no matching rows `flush` is not
// called at all.
[[nodiscard]] std::expected<std::size_t, FinanceDbError> FinanceDb::append_transactions_columns(
    const TransactionFilters& f, const std::function<void(std::string&)>& flush,
    std::size_t piece_bytes) const {
  auto stmt = list_statement(handle(), f);
  if (!stmt) return std::unexpected(stmt.error());
  detail::ColumnPiece piece;
  StoredTransaction t;
  std::size_t count = 0;
  const auto hand_over = [&] {
    std::string text = piece.take();
    flush(text);
    // The text is wiped as soon as `flush` returns, so the receiver has to use or copy it during
    // the call.
    support::wipe(text);
  };
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (!piece.add_row(stmt->get())) {
      // An unusual row: the strict reader decides, as for the list's JSON.
      TRY(read_transaction_into(*stmt, t));
      if (!piece.add(t)) {
        return std::unexpected(
            FinanceDbError::serialization("text is not valid UTF-8 and cannot be written as JSON"));
      }
    }
    ++count;
    // The size is tested after a whole row has been added, so a piece can pass the limit by up to
    // that row, and a row is not split between pieces.
    if (piece.bytes() >= piece_bytes) hand_over();
  }
  // Hands over the rows gathered since the last full piece.
  if (piece.rows() > 0) hand_over();
  return count;
}

// Sets or clears the category and, when one is set, teaches it for the merchant. Both writes
// happen under one savepoint, which is released once the edit has succeeded.
[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::set_transaction_category(
    std::string_view account_id, std::string_view transaction_id,
    const std::optional<std::string>& category, std::int64_t now) {
  auto savepoint = sql::Savepoint::begin(conn_);
  if (!savepoint) return std::unexpected(savepoint.error());
  // Clearing a category teaches nothing, and a pattern learned earlier stays as it is.
  if (category) {
    // Teaching the pattern is best effort: nothing in it may fail the edit.
    [&] {
      // The steps sit in a lambda so that an early return leaves the teaching alone and the edit
      // below still runs.
      std::string lookup(kTransactionColumns);
      lookup += " WHERE account_id = ?1 AND id = ?2";
      auto stmt = sql::Statement::prepare(handle(), lookup);
      if (!stmt || !stmt->bind_text(1, account_id) || !stmt->bind_text(2, transaction_id)) return;
      auto row = stmt->step();
      if (!row || !*row) return;
      auto t = read_transaction(*stmt);
      if (!t) return;
      // The pattern is the cleaned name and not the raw description, so descriptions that clean to
      // the same name share one learned row.
      const std::string pattern = clean_merchant_name(t->description);
      // An empty pattern would become one row shared by all descriptions that clean to nothing.
      if (pattern.empty()) return;
      auto learn = sql::Statement::prepare(handle(), kLearnPattern);
      if (!learn || !learn->bind_text(1, pattern) || !learn->bind_text(2, *category) ||
          !learn->bind_int64(3, now)) {
        return;
      }
      (void)learn->run();
    }();
  }
  TRY(edit(handle(), "UPDATE transactions SET category = ?3 WHERE account_id = ?1 AND id = ?2",
           account_id, transaction_id,
           [&](sql::Statement& s) { return s.bind_optional_text(3, category); }));
  return savepoint->release();
}

// The flag is stored as the integer 0 or 1, the type the fast row writers expect; they read any
// other in-range integer than 0 as true.
[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::set_transaction_reviewed(
    std::string_view account_id, std::string_view transaction_id, bool reviewed) {
  return edit(handle(), "UPDATE transactions SET reviewed = ?3 WHERE account_id = ?1 AND id = ?2",
              account_id, transaction_id,
              [&](sql::Statement& s) { return s.bind_int64(3, reviewed ? 1 : 0); });
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::set_transaction_excluded(
    std::string_view account_id, std::string_view transaction_id, bool excluded) {
  return edit(
      handle(),
      "UPDATE transactions SET excluded_from_reports = ?3 WHERE account_id = ?1 AND id = ?2",
      account_id, transaction_id,
      [&](sql::Statement& s) { return s.bind_int64(3, excluded ? 1 : 0); });
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::set_transaction_notes(
    std::string_view account_id, std::string_view transaction_id,
    const std::optional<std::string>& notes) {
  return edit(handle(), "UPDATE transactions SET notes = ?3 WHERE account_id = ?1 AND id = ?2",
              account_id, transaction_id,
              [&](sql::Statement& s) { return s.bind_optional_text(3, notes); });
}

// Replaces the whole tag text and does not merge with the stored tags, so the caller passes the
// full list.
[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::set_transaction_tags(
    std::string_view account_id, std::string_view transaction_id,
    const std::vector<std::string>& tags) {
  // The lambda below binds a view of this string, which therefore has to live until the edit has
  // run.
  const std::string joined = join_tags(tags);
  return edit(handle(), "UPDATE transactions SET tags = ?3 WHERE account_id = ?1 AND id = ?2",
              account_id, transaction_id,
              [&](sql::Statement& s) { return s.bind_text(3, std::string_view(joined)); });
}

[[nodiscard]] std::expected<std::vector<std::string>, FinanceDbError>
FinanceDb::get_all_transaction_tags() const {
  auto stmt =
      sql::Statement::prepare(handle(), "SELECT DISTINCT tags FROM transactions WHERE tags != ''");
  if (!stmt) return std::unexpected(stmt.error());
  // DISTINCT compares whole tag texts, so "a,b" and "b" both arrive; the set reduces them to "a"
  // and "b" and puts the answer in ascending byte order.
  std::set<std::string> tags;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;  // a failing step ends the scan with what was gathered
    auto text = stmt->text(0);
    if (!text) continue;
    for (auto& tag : split_tags(*text)) {
      if (!tag.empty()) tags.insert(std::move(tag));
    }
  }
  return std::vector<std::string>(tags.begin(), tags.end());
}

// Deletes the accounts as well as the transactions. No statement here touches the institutions or
// the learned patterns.
[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::clear_all_transactions() {
  auto savepoint = sql::Savepoint::begin(conn_);
  if (!savepoint) return std::unexpected(savepoint.error());
  // Transactions go first, since they refer to accounts through account_id.
  TRY(conn_.exec("DELETE FROM transactions"));
  TRY(conn_.exec("DELETE FROM accounts"));
  return savepoint->release();
}

// Answers true when the transaction was new and false when it replaced a known one's bank fields.
[[nodiscard]] std::expected<bool, FinanceDbError> FinanceDb::upsert_transaction(
    const StoredTransaction& t) {
  detail::TransactionWriter writer(handle());
  // This has to be asked before the write, after which the row would be found in either case.
  const bool existed = writer.exists(t.account_id, t.id);
  TRY(writer.upsert(t));
  return !existed;
}

}  // namespace finance_db
