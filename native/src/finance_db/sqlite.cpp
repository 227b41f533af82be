/*
 * Wraps SQLite handles so that result codes come back as FinanceDbError values. A Connection owns
 * the database handle; a Statement borrows it to prepare, bind, step and read columns, and a
 * Savepoint issues its commands through a pointer to the Connection. That Connection must
 * therefore stay alive and in place while a Savepoint refers to it. Error texts come from the
 * handle's latest failure, so they are fetched right after the failing call.
 */
#include "finance_db/sqlite.hpp"

#include <limits>

#include "support/utf8.hpp"

namespace finance_db::sql {

// A null handle means SQLite could not allocate one, and there is then no message to ask for.
// Another call on the same handle may replace the message, so call this first.
FinanceDbError last_error(sqlite3* db) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  return FinanceDbError::database(msg != nullptr ? msg : "unknown error");
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
  }
  return "Unknown";
}

// ---- Connection ----

[[nodiscard]] std::expected<Connection, FinanceDbError> Connection::open_memory() {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(":memory:", &db, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, and it still has to be closed. The
  // error is built before `conn` is destroyed, so `db` is still readable there.
  Connection conn(db);  // closes the handle on every path below
  if (rc != SQLITE_OK) return std::unexpected(last_error(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // Sorts, GROUP BY and DISTINCT over a large ledger would otherwise spill plaintext rows to
  // an unlinked file under /var/tmp.
  if (auto ok = conn.exec("PRAGMA temp_store = MEMORY;"); !ok) return std::unexpected(ok.error());
  return conn;
}

// Without the self-check, assigning a connection to itself would close the handle it goes on
// holding.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// Closing null does nothing, which covers moved-from objects. With statements still unfinalized,
// close_v2 defers the real close until the last of them is finalized.
Connection::~Connection() { sqlite3_close_v2(db_); }

// Stops at the first failing statement of the batch. SQLite allocates errmsg, so it is copied into
// `text` before being freed.
[[nodiscard]] std::expected<void, FinanceDbError> Connection::exec(const char* sql) const {
  char* errmsg = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &errmsg);
  if (rc != SQLITE_OK) {
    std::string text = errmsg != nullptr ? errmsg : sqlite3_errmsg(db_);
    sqlite3_free(errmsg);
    return std::unexpected(FinanceDbError::database(std::move(text)));
  }
  return {};
}

// ---- Savepoint ----

[[nodiscard]] std::expected<Savepoint, FinanceDbError> Savepoint::begin(const Connection& conn,
                                                                        OnDrop on_drop) {
  // The name is fixed, and SQLite resolves a repeated name to the innermost savepoint, so nested
  // ones must end in reverse order. Outside a transaction this also starts one, which the
  // outermost RELEASE commits.
  if (auto ok = conn.exec("SAVEPOINT ledger_change"); !ok) return std::unexpected(ok.error());
  return Savepoint(&conn, on_drop);
}

// A null conn_ marks a savepoint that was moved from or already released. ROLLBACK TO undoes the
// changes but leaves the savepoint on the stack, hence the RELEASE after it.
Savepoint::~Savepoint() {
  if (conn_ == nullptr) return;
  // There is nothing useful to do if even this fails.
  if (on_drop_ == OnDrop::Keep) {
    (void)conn_->exec("RELEASE ledger_change");
  } else {
    (void)conn_->exec("ROLLBACK TO ledger_change; RELEASE ledger_change");
  }
}

[[nodiscard]] std::expected<void, FinanceDbError> Savepoint::release() {
  // Clearing conn_ first makes the destructor a no-op whatever happens below. Call this at most
  // once, since a second call would find a null pointer. The error returned is that of the first
  // RELEASE, not of the rollback.
  const Connection* conn = std::exchange(conn_, nullptr);
  if (auto ok = conn->exec("RELEASE ledger_change"); !ok) {
    if (on_drop_ == OnDrop::RollBack) {
      (void)conn->exec("ROLLBACK TO ledger_change; RELEASE ledger_change");
    }
    return ok;
  }
  return {};
}

// ---- Statement ----

[[nodiscard]] std::expected<Statement, FinanceDbError> Statement::prepare(sqlite3* db,
                                                                          std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length means `sql` needs no terminating NUL. Only its first statement is
  // compiled; the null last argument discards any text after it.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error(db));
  }
  // Blank or comment-only text prepares successfully but yields no statement. Rejecting it here
  // lets the other methods rely on a non-null stmt_.
  if (stmt == nullptr) return std::unexpected(FinanceDbError::database("empty statement"));
  return Statement(db, stmt);
}

namespace {
[[nodiscard]] std::expected<void, FinanceDbError> bind_result(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(last_error(db));
  return {};
}
}  // namespace

[[nodiscard]] std::expected<void, FinanceDbError> Statement::bind_text(int index,
                                                                       std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite take its copy during the call, so the caller's buffer may go
  // away afterwards.
  return bind_result(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                              SQLITE_TRANSIENT, SQLITE_UTF8));
}

[[nodiscard]] std::expected<void, FinanceDbError> Statement::bind_optional_text(
    int index, const std::optional<std::string>& value) {
  if (!value) return bind_null(index);
  return bind_text(index, std::string_view(*value));
}

[[nodiscard]] std::expected<void, FinanceDbError> Statement::bind_int64(int index,
                                                                        std::int64_t value) {
  return bind_result(db_, sqlite3_bind_int64(stmt_, index, value));
}

[[nodiscard]] std::expected<void, FinanceDbError> Statement::bind_optional_int64(
    int index, const std::optional<std::int64_t>& value) {
  if (!value) return bind_null(index);
  return bind_int64(index, *value);
}

[[nodiscard]] std::expected<void, FinanceDbError> Statement::bind_blob(
    int index, std::span<const std::uint8_t> value) {
  return bind_result(
      db_, sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

[[nodiscard]] std::expected<void, FinanceDbError> Statement::bind_null(int index) {
  return bind_result(db_, sqlite3_bind_null(stmt_, index));
}

// Any code other than ROW or DONE, a busy database included, becomes an error.
[[nodiscard]] std::expected<bool, FinanceDbError> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(db_));
}

// Rows that do turn up are stepped over and dropped. The statement is not reset here, so a caller
// that wants to reuse it must do that.
[[nodiscard]] std::expected<void, FinanceDbError> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

std::string_view Statement::column_name(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

// The view points into SQLite's own memory and lasts only until the next step, reset or finalize;
// copy it to keep it.
std::string_view Statement::column_bytes(int i) const {
  // column_blob before column_bytes, as the C API asks; an empty value gives a null pointer.
  const void* p = sqlite3_column_blob(stmt_, i);
  const int n = sqlite3_column_bytes(stmt_, i);
  if (p == nullptr || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

// Asking for Text from an integer in column 3 named amount gives "Invalid column type Integer at
// index: 3, name: amount (expected Text)". Columns count from 0, unlike bind parameters.
FinanceDbError Statement::type_error(int i, std::string_view wanted) const {
  return FinanceDbError::database("Invalid column type " + std::string(type_name(column_type(i))) +
                                  " at index: " + std::to_string(i) +
                                  ", name: " + std::string(column_name(i)) + " (expected " +
                                  std::string(wanted) + ")");
}

[[nodiscard]] std::expected<std::string, FinanceDbError> Statement::text(int i) const {
  std::string out;
  if (auto ok = text_into(i, out); !ok) return std::unexpected(ok.error());
  return out;
}

[[nodiscard]] std::expected<void, FinanceDbError> Statement::text_into(int i,
                                                                       std::string& out) const {
  // The type has to be checked before the bytes are fetched, because fetching makes SQLite convert
  // a number to text.
  if (column_type(i) != SQLITE_TEXT) return std::unexpected(type_error(i, "Text"));
  const std::string_view bytes = column_bytes(i);
  // SQLite stores TEXT without validating its encoding. `out` is assigned only after both checks,
  // so a failure leaves it as it was.
  if (!support::is_valid_utf8(bytes)) {
    return std::unexpected(
        FinanceDbError::database("Invalid UTF-8 text at index: " + std::to_string(i) +
                                 ", name: " + std::string(column_name(i))));
  }
  out.assign(bytes);
  return {};
}

[[nodiscard]] std::expected<void, FinanceDbError> Statement::optional_text_into(
    int i, std::optional<std::string>& out) const {
  if (column_type(i) == SQLITE_NULL) {
    out.reset();
    return {};
  }
  // An existing string is kept so that its capacity is reused. If `out` was empty and the read
  // fails, it is left holding an empty string.
  if (!out) out.emplace();
  return text_into(i, *out);
}

[[nodiscard]] std::expected<std::optional<std::string>, FinanceDbError> Statement::optional_text(
    int i) const {
  if (column_type(i) == SQLITE_NULL) return std::optional<std::string>();
  auto t = text(i);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

// Even a REAL with a whole value, such as 3.0, is refused.
[[nodiscard]] std::expected<std::int64_t, FinanceDbError> Statement::int64(int i) const {
  if (column_type(i) != SQLITE_INTEGER) return std::unexpected(type_error(i, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
}

[[nodiscard]] std::expected<std::optional<std::int64_t>, FinanceDbError> Statement::optional_int64(
    int i) const {
  if (column_type(i) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto v = int64(i);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

// 2147483648 is an error here, where a bare cast would give -2147483648.
[[nodiscard]] std::expected<std::int32_t, FinanceDbError> Statement::int32(int i) const {
  auto v = int64(i);
  if (!v) return std::unexpected(v.error());
  if (*v < std::numeric_limits<std::int32_t>::min() ||
      *v > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(FinanceDbError::database("Integer " + std::to_string(*v) +
                                                    " out of range at index " + std::to_string(i)));
  }
  return static_cast<std::int32_t>(*v);
}

// Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
[[nodiscard]] std::expected<double, FinanceDbError> Statement::real(int i) const {
  const int type = column_type(i);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, i);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, i));
  return std::unexpected(type_error(i, "Real"));
}

// -1 is refused; a bare cast would turn it into 18446744073709551615.
[[nodiscard]] std::expected<std::uint64_t, FinanceDbError> Statement::uint64(int i) const {
  auto v = int64(i);
  if (!v) return std::unexpected(v.error());
  if (*v < 0) {
    return std::unexpected(FinanceDbError::database("Integer " + std::to_string(*v) +
                                                    " out of range at index " + std::to_string(i)));
  }
  return static_cast<std::uint64_t>(*v);
}

}  // namespace finance_db::sql
