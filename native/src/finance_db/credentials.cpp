// The stored access URL of the bank-data service: one credentials row, sealed under the key.
#include "finance_db/finance_db.hpp"
#include "support/utf8.hpp"

namespace finance_db {

// Keeps one access URL in the credentials table as an encrypted blob, so reading and writing need
// the key while clearing and testing for presence do not. Writing empties the table before
// inserting, which is why reading can take the first row without an order. The changes are made in
// the in-memory database and reach the ledger file only with a later save().
[[nodiscard]] std::expected<std::optional<std::string>, FinanceDbError> FinanceDb::get_credential(
    const crypto::DerivedKey& key) const {
  auto stmt =
      sql::Statement::prepare(handle(), "SELECT access_url_encrypted FROM credentials LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // An empty table is a normal answer, an empty optional, and not an error.
  if (!*row) return std::optional<std::string>();
  if (stmt->column_type(0) != SQLITE_BLOB) {
    return std::unexpected(FinanceDbError::database(
        "Invalid column type " + std::string(sql::type_name(stmt->column_type(0))) +
        " at index: 0, name: access_url_encrypted (expected Blob)"));
  }
  // The view points into memory of the statement, so it is opened before the statement is stepped
  // again or destroyed.
  const std::string_view blob = stmt->column_bytes(0);
  auto opened =
      crypto::open_envelope(key, {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()});
  // Whatever made opening fail, the caller gets the same decryption error.
  if (!opened) return std::unexpected(FinanceDbError::crypto(crypto::CryptoError::decryption()));
  std::string url(reinterpret_cast<const char*>(opened->data()), opened->size());
  if (auto bad = support::utf8_error(url); !bad.empty()) {
    return std::unexpected(FinanceDbError::serialization(std::move(bad)));
  }
  return std::optional<std::string>(std::move(url));
}

// Seals before touching the table, so a sealing failure leaves the stored row as it was.
[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::set_credential(
    std::string_view access_url, const crypto::DerivedKey& key, std::int64_t now) {
  auto sealed = crypto::seal_envelope(
      key, {reinterpret_cast<const std::uint8_t*>(access_url.data()), access_url.size()});
  if (!sealed) return std::unexpected(FinanceDbError::crypto(sealed.error()));
  // One savepoint, so that a failed insert never loses the old row.
  auto savepoint = sql::Savepoint::begin(conn_);
  if (!savepoint) return std::unexpected(savepoint.error());
  if (auto ok = conn_.exec("DELETE FROM credentials"); !ok) return ok;
  auto insert = sql::Statement::prepare(
      handle(), "INSERT INTO credentials (access_url_encrypted, created_at) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(insert.error());
  if (auto ok = insert->bind_blob(1, *sealed); !ok) return ok;
  if (auto ok = insert->bind_int64(2, now); !ok) return ok;
  if (auto ok = insert->run(); !ok) return ok;
  // Reached only when both the delete and the insert succeeded; every earlier return leaves the
  // savepoint unreleased.
  return savepoint->release();
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::clear_credentials() {
  return conn_.exec("DELETE FROM credentials");
}

[[nodiscard]] std::expected<bool, FinanceDbError> FinanceDb::has_credential() const {
  auto count = sql::Statement::prepare(handle(), "SELECT COUNT(*) FROM credentials");
  if (!count) return std::unexpected(count.error());
  auto row = count->step();
  if (!row) return std::unexpected(row.error());
  // COUNT(*) without GROUP BY yields one row even for an empty table, so the row needs no test for
  // presence.
  auto n = count->int64(0);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

}  // namespace finance_db
