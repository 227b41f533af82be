#pragma once
// A thin RAII layer over the SQLite C API: one owned connection, short-lived statements with
// typed binds, and strict column readers that never convert a value of the wrong type (the
// C API's column_text silently turns integers and blobs into text).
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "finance_db/error.hpp"

namespace finance_db::sql {

// "Database error: " with SQLite's message for the connection's last failure.
FinanceDbError last_error(sqlite3* db);

class Connection {
 public:
  // A private in-memory database (":memory:", read-write, create, URI, no mutex), extended
  // result codes, a 5 s busy timeout, and temporary storage kept in memory so that no
  // plaintext ledger data reaches a temp file.
  [[nodiscard]] static std::expected<Connection, FinanceDbError> open_memory();

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return db_; }
  // Runs a batch of statements from a NUL-terminated text.
  [[nodiscard]] std::expected<void, FinanceDbError> exec(const char* sql) const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const { return sqlite3_changes64(db_); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  [[nodiscard]] static std::expected<Statement, FinanceDbError> prepare(sqlite3* db,
                                                                        std::string_view sql);

  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  // Parameters are 1-based; texts and blobs are copied by SQLite.
  [[nodiscard]] std::expected<void, FinanceDbError> bind_text(int index, std::string_view value);
  [[nodiscard]] std::expected<void, FinanceDbError> bind_optional_text(
      int index, const std::optional<std::string>& value);
  [[nodiscard]] std::expected<void, FinanceDbError> bind_int64(int index, std::int64_t value);
  [[nodiscard]] std::expected<void, FinanceDbError> bind_optional_int64(
      int index, const std::optional<std::int64_t>& value);
  [[nodiscard]] std::expected<void, FinanceDbError> bind_blob(int index,
                                                              std::span<const std::uint8_t> value);
  [[nodiscard]] std::expected<void, FinanceDbError> bind_null(int index);

  // true: a row is ready; false: the statement is done.
  [[nodiscard]] std::expected<bool, FinanceDbError> step();
  // Steps a statement that returns no rows to its end.
  [[nodiscard]] std::expected<void, FinanceDbError> run();

  sqlite3_stmt* get() const { return stmt_; }
  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  std::string_view column_name(int i) const;
  // The raw bytes of a TEXT or BLOB value (any type is read as such; check the type first).
  std::string_view column_bytes(int i) const;

  // Strict readers, by position; a value of another type is a Database error naming it.
  [[nodiscard]] std::expected<std::string, FinanceDbError> text(int i) const;  // TEXT, valid UTF-8
  [[nodiscard]] std::expected<std::optional<std::string>, FinanceDbError> optional_text(
      int i) const;
  // The same into existing strings, reusing their storage (row loops over large results).
  [[nodiscard]] std::expected<void, FinanceDbError> text_into(int i, std::string& out) const;
  [[nodiscard]] std::expected<void, FinanceDbError> optional_text_into(
      int i, std::optional<std::string>& out) const;
  [[nodiscard]] std::expected<std::int64_t, FinanceDbError> int64(int i) const;  // INTEGER
  [[nodiscard]] std::expected<std::optional<std::int64_t>, FinanceDbError> optional_int64(
      int i) const;
  [[nodiscard]] std::expected<std::int32_t, FinanceDbError> int32(int i) const;  // INTEGER in range
  [[nodiscard]] std::expected<double, FinanceDbError> real(int i) const;         // REAL or INTEGER
  [[nodiscard]] std::expected<std::uint64_t, FinanceDbError> uint64(int i) const;  // INTEGER >= 0

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  FinanceDbError type_error(int i, std::string_view wanted) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// A savepoint around the statements of one operation. By default it is rolled back unless
// released, so that an operation of several statements either happens whole or not at all;
// with OnDrop::Keep it is released when dropped, so that what was written stays (a bulk write
// that must not lose the rows before a failure, without a transaction per statement).
class Savepoint {
 public:
  enum class OnDrop { RollBack, Keep };
  [[nodiscard]] static std::expected<Savepoint, FinanceDbError> begin(
      const Connection& conn, OnDrop on_drop = OnDrop::RollBack);
  Savepoint(Savepoint&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), on_drop_(other.on_drop_) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  // Keeps what was written. A failure to release rolls back, unless the savepoint keeps.
  [[nodiscard]] std::expected<void, FinanceDbError> release();

 private:
  Savepoint(const Connection* conn, OnDrop on_drop) : conn_(conn), on_drop_(on_drop) {}
  const Connection* conn_;
  OnDrop on_drop_;
};

// The SQLite type name of a column type code ("Null", "Integer", "Real", "Text", "Blob").
std::string_view type_name(int type);

}  // namespace finance_db::sql
