// Creating, opening, saving and upgrading the ledger.
#include "finance_db/finance_db.hpp"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

#include "finance_db/schema.hpp"
#include "finance_db/script_replay.hpp"
#include "finance_db/script_text.hpp"
#include "finance_db/sealed_file.hpp"
#include "storage/file_io.hpp"
#include "storage/sealing_pipe.hpp"
#include "support/utf8.hpp"

namespace finance_db {

namespace {

// Wipes a buffer that held plaintext ledger data when it goes out of scope, unless the
// buffer was encrypted in place meanwhile.
template <class Buffer>
class PlaintextWipe {
 public:
  explicit PlaintextWipe(Buffer& b) : buffer_(b) {}
  ~PlaintextWipe() {
    if (armed_ && !buffer_.empty()) OPENSSL_cleanse(buffer_.data(), buffer_.size());
  }
  void disarm() { armed_ = false; }

 private:
  Buffer& buffer_;
  bool armed_ = true;
};

[[nodiscard]] std::expected<FinanceDb, FinanceDbError> fail(FinanceDbError e) {
  return std::unexpected(std::move(e));
}

// ---- script writing ----

bool contains(std::string_view text, char c) {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

using detail::append_integer;

// Appends the `sql` text of each row of a sqlite_master query, each followed by ";\n".
[[nodiscard]] std::expected<void, FinanceDbError> append_definitions(sqlite3* db, std::string& out,
                                                                     std::string_view query) {
  auto stmt = sql::Statement::prepare(db, query);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (stmt->column_type(0) != SQLITE_TEXT) continue;
    const std::string_view text = stmt->column_bytes(0);
    if (!support::is_valid_utf8(text)) continue;
    out.append(text);
    out += ";\n";
  }
}

// One migration check: a query whose first column is a flag.
[[nodiscard]] std::expected<bool, FinanceDbError> check_flag(sqlite3* db, std::string_view query) {
  auto stmt = sql::Statement::prepare(db, query);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(FinanceDbError::database("Query returned no rows"));
  auto flag = stmt->int64(0);
  if (!flag) return std::unexpected(flag.error());
  return *flag != 0;
}

[[nodiscard]] std::expected<void, FinanceDbError> run_statement(sqlite3* db,
                                                                std::string_view text) {
  auto stmt = sql::Statement::prepare(db, text);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->run();
}

}  // namespace

// ---- creating and opening ----

[[nodiscard]] std::expected<FinanceDb, FinanceDbError> FinanceDb::create_empty() {
  auto conn = sql::Connection::open_memory();
  if (!conn) return fail(conn.error());
  if (auto ok = conn->exec(schema::kSchemaScript); !ok) return fail(ok.error());
  return FinanceDb(std::move(*conn));
}

namespace {

// A new connection for a script: foreign keys enforced while it is replayed.
[[nodiscard]] std::expected<sql::Connection, FinanceDbError> script_connection() {
  auto conn = sql::Connection::open_memory();
  if (!conn) return std::unexpected(conn.error());
  if (auto ok = conn->exec("PRAGMA foreign_keys = ON;"); !ok) return std::unexpected(ok.error());
  return conn;
}

// Replays a script whose text `pieces` hands to the replayer. One enclosing transaction spares
// a commit per row; a script that fails part-way is discarded with its connection either way,
// so nothing else changes.
template <class Pieces>
[[nodiscard]] std::expected<void, FinanceDbError> replay(const sql::Connection& conn,
                                                         bool holds_nul, Pieces pieces) {
  if (auto ok = conn.exec("BEGIN"); !ok) return ok;
  {
    detail::ScriptReplay script(conn.get(), !holds_nul);
    if (auto ok = pieces(script); !ok) return ok;
    if (auto ok = script.finish(); !ok) return ok;
  }
  return conn.exec("COMMIT");
}

}  // namespace

[[nodiscard]] std::expected<FinanceDb, FinanceDbError> FinanceDb::from_script(
    std::string_view script) {
  auto conn = script_connection();
  if (!conn) return fail(conn.error());
  if (auto bad = support::utf8_error(script); !bad.empty()) {
    return fail(FinanceDbError::serialization(std::move(bad)));
  }
  const bool holds_nul = contains(script, '\0');
  auto replayed = replay(*conn, holds_nul,
                         [&](detail::ScriptReplay& replayer) { return replayer.feed(script); });
  if (!replayed) return fail(replayed.error());
  FinanceDb db(std::move(*conn));
  if (auto ok = db.run_migrations(); !ok) return fail(ok.error());
  return db;
}

[[nodiscard]] std::expected<FinanceDb, FinanceDbError> FinanceDb::open(
    const std::filesystem::path& path, const crypto::DerivedKey& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) return create_empty();
    return fail(FinanceDbError::io(storage::IoError{err}));
  }
  // Not a byte of the script runs before the whole file has been authenticated; the second
  // pass then replays it a piece at a time, so the plaintext is never held whole.
  auto sealed = detail::SealedFile::authenticate(path, key);
  if (!sealed) return fail(sealed.error());
  auto conn = script_connection();
  if (!conn) return fail(conn.error());
  auto replayed = replay(*conn, sealed->holds_nul(), [&](detail::ScriptReplay& replayer) {
    return sealed->replay(key, [&](std::string_view piece) { return replayer.feed(piece); });
  });
  if (!replayed) return fail(replayed.error());
  FinanceDb db(std::move(*conn));
  if (auto ok = db.run_migrations(); !ok) return fail(ok.error());
  return db;
}

// ---- saving ----

namespace {

// Whether "SELECT * FROM <table>" walks the table itself, which gives its rows in row id
// order: only then do kept texts in row id order stand where that query puts their rows.
bool scans_in_rowid_order(sqlite3* db, std::string_view table) {
  auto plan = sql::Statement::prepare(db, "EXPLAIN QUERY PLAN SELECT * FROM " + std::string(table));
  if (!plan) return false;
  int steps = 0;
  bool scan = false;
  for (;; ++steps) {
    auto row = plan->step();
    if (!row) return false;
    if (!*row) break;
    const std::string_view detail = plan->column_bytes(3);
    scan = detail == "SCAN " + std::string(table) || detail == "SCAN TABLE " + std::string(table);
  }
  return steps == 1 && scan;
}

}  // namespace

FinanceDb::FinanceDb(sql::Connection conn) : conn_(std::move(conn)) {
  sqlite3_update_hook(handle(), &FinanceDb::note_changed_row, watch_.get());
}

void FinanceDb::note_changed_row(void* watch, int op, const char* database, const char* table,
                                 sqlite3_int64 rowid) {
  if (sqlite3_stricmp(database, "main") != 0) return;
  auto& w = *static_cast<Watch*>(watch);
  if (sqlite3_stricmp(table, "transactions") == 0) {
    w.transactions.note_changed(rowid);
    // Deleting rows never makes a new group of duplicates.
    if (w.watching && op != SQLITE_DELETE) w.rowids.push_back(rowid);
  } else if (sqlite3_stricmp(table, "learned_patterns") == 0) {
    w.learned_patterns.note_changed(rowid);
  }
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::append_table_data(
    std::string& out, std::string_view table, const ScriptSink* sink, std::size_t chunk,
    detail::KeptRows* kept) const {
  if (kept != nullptr) {
    // Inside an open transaction a rollback could still take back changes whose rows were
    // rendered, and the hook reports no rollback.
    if (sqlite3_get_autocommit(handle()) != 0 && scans_in_rowid_order(handle(), table)) {
      return kept->append(handle(), out, sink, chunk);
    }
    kept->clear();
  }
  std::string query = "SELECT * FROM ";
  query += table;
  auto stmt = sql::Statement::prepare(handle(), query);
  if (!stmt) return std::unexpected(stmt.error());
  const int columns = stmt->column_count();
  const std::string prefix = detail::insert_prefix(table, *stmt, 0, columns);
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    out += prefix;
    detail::append_row_values(out, *stmt, 0, columns);
    if (sink != nullptr && out.size() >= chunk) {
      if (auto ok = (*sink)(out); !ok) return ok;
    }
  }
}

[[nodiscard]] std::expected<std::string, FinanceDbError> FinanceDb::export_table_data(
    std::string_view table) const {
  std::string out;
  if (auto ok = append_table_data(out, table, nullptr, 0, nullptr); !ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(ok.error());
  }
  return out;
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::append_script(
    std::string& out, const ScriptSink* sink, std::size_t chunk) const {
  return append_script(out, sink, chunk, /*reuse=*/false);
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::append_script(std::string& out,
                                                                           const ScriptSink* sink,
                                                                           std::size_t chunk,
                                                                           bool reuse) const {
  if (auto ok = append_definitions(
          handle(), out,
          "SELECT sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
      !ok) {
    return ok;
  }
  if (auto ok = append_definitions(
          handle(), out, "SELECT sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
      !ok) {
    return ok;
  }
  for (std::string_view table : schema::kTables) {
    detail::KeptRows* kept = nullptr;
    if (reuse && table == watch_->transactions.table()) kept = &watch_->transactions;
    if (reuse && table == watch_->learned_patterns.table()) kept = &watch_->learned_patterns;
    if (auto ok = append_table_data(out, table, sink, chunk, kept); !ok) return ok;
  }
  return {};
}

[[nodiscard]] std::expected<std::string, FinanceDbError> FinanceDb::build_script() const {
  std::string out;
  if (auto ok = append_script(out, nullptr, 0); !ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(ok.error());
  }
  return out;
}

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::save(
    const std::filesystem::path& path, const crypto::DerivedKey& key) const {
  // The script is built, sealed and written a chunk at a time into a temporary file that
  // replaces the ledger file only once everything succeeded: no plaintext copy of a large
  // ledger is held whole, and any failure leaves the previous file as it was.
  constexpr std::size_t kChunk = 1 << 20;
  auto stream = crypto::SealStream::begin(key);
  if (!stream) return std::unexpected(FinanceDbError::crypto(stream.error()));
  if (path.has_parent_path()) {
    if (auto ok = storage::create_dirs(path.parent_path()); !ok) {
      return std::unexpected(FinanceDbError::io(ok.error()));
    }
  }
  auto file = storage::AtomicFile::create(path);
  if (!file) return std::unexpected(FinanceDbError::io(file.error()));
  if (auto ok = file->write(stream->nonce()); !ok) {
    return std::unexpected(FinanceDbError::io(ok.error()));
  }

  std::string buffer;
  buffer.reserve(kChunk + (64 << 10));
  PlaintextWipe wipe(buffer);
  // Each chunk is sealed and written on a second thread while the next one is put together.
  storage::SealingPipe pipe(*stream, *file);
  const auto failure = [&] {
    const auto& failed = pipe.finish();
    if (const auto* sealing = std::get_if<crypto::CryptoError>(&*failed)) {
      return FinanceDbError::crypto(*sealing);
    }
    return FinanceDbError::io(std::get<storage::IoError>(*failed));
  };
  const ScriptSink seal_and_write = [&](std::string& out) -> std::expected<void, FinanceDbError> {
    if (!pipe.hand_over(out)) return std::unexpected(failure());
    return {};
  };
  if (auto ok = append_script(buffer, &seal_and_write, kChunk, /*reuse=*/true); !ok) return ok;
  if (!pipe.hand_over_last(buffer) || pipe.finish()) return std::unexpected(failure());
  auto tag = stream->finish();
  if (!tag) return std::unexpected(FinanceDbError::crypto(tag.error()));
  if (auto ok = file->write(*tag); !ok) return std::unexpected(FinanceDbError::io(ok.error()));
  if (auto ok = file->commit(); !ok) return std::unexpected(FinanceDbError::io(ok.error()));
  return {};
}

std::size_t FinanceDb::memory_used() const {
  int current = 0, highwater = 0;
  if (sqlite3_db_status(handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highwater, 0) !=
          SQLITE_OK ||
      current < 0) {
    return 0;
  }
  return static_cast<std::size_t>(current);
}

// ---- upgrading ----

[[nodiscard]] std::expected<void, FinanceDbError> FinanceDb::run_migrations() {
  sqlite3* db = handle();
  struct ColumnStep {
    std::string_view check;
    std::string_view statement;
  };
  auto column_step = [&](const ColumnStep& step) -> std::expected<void, FinanceDbError> {
    auto present = check_flag(db, step.check);
    if (!present) return std::unexpected(present.error());
    if (*present) return {};
    return run_statement(db, step.statement);
  };
  if (auto ok = column_step(
          {"SELECT COUNT(*) > 0 FROM pragma_table_info('transactions') WHERE name = 'reviewed'",
           "ALTER TABLE transactions ADD COLUMN reviewed INTEGER DEFAULT 0"});
      !ok) {
    return ok;
  }
  if (auto ok = column_step(
          {"SELECT COUNT(*) > 0 FROM pragma_table_info('transactions') WHERE name = 'tags'",
           "ALTER TABLE transactions ADD COLUMN tags TEXT DEFAULT ''"});
      !ok) {
    return ok;
  }
  if (auto ok = conn_.exec(schema::kMigrationCustomCategories); !ok) return ok;
  if (auto ok = conn_.exec(schema::kMigrationHiddenCategories); !ok) return ok;
  if (auto ok = column_step({"SELECT COUNT(*) > 0 FROM pragma_table_info('transactions') WHERE "
                             "name = 'excluded_from_reports'",
                             "ALTER TABLE transactions ADD COLUMN excluded_from_reports INTEGER "
                             "DEFAULT 0"});
      !ok) {
    return ok;
  }
  if (auto ok = column_step({"SELECT COUNT(*) > 0 FROM pragma_table_info('custom_categories') "
                             "WHERE name = 'parent_name'",
                             "ALTER TABLE custom_categories ADD COLUMN parent_name TEXT"});
      !ok) {
    return ok;
  }
  return conn_.exec(schema::kMigrationLearnedPatterns);
}

namespace {

// Whether the duplicate-removal statement could delete anything. A quick pass over the four
// grouping columns: a key never tells apart values that GROUP BY puts together (integers and
// reals by numeric value, texts and blobs by their bytes), so "no" is certain; a "yes" (also
// for a hash collision or any failure) leaves the decision to the statement itself.
// The hash of a row's four grouping columns, which `stmt` holds in its columns 0 to 3.
std::uint64_t group_key_hash(sql::Statement& stmt, std::string& key) {
  key.clear();
  for (int i = 0; i < 4; ++i) {
    const int type = stmt.column_type(i);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      double v = sqlite3_column_double(stmt.get(), i);
      if (v == 0) v = 0;  // -0.0 groups with 0
      key.push_back('n');
      key.append(reinterpret_cast<const char*>(&v), sizeof v);
    } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
      const std::string_view bytes = stmt.column_bytes(i);
      const std::uint64_t n = bytes.size();
      key.push_back(type == SQLITE_TEXT ? 't' : 'b');
      key.append(reinterpret_cast<const char*>(&n), sizeof n);
      key.append(bytes);
    } else {
      key.push_back('0');
    }
  }
  return std::hash<std::string_view>{}(key);
}

// Whether any two rows `stmt` yields share their grouping key (see group_key_hash); a failure
// answers true.
bool any_key_twice(sql::Statement& stmt) {
  std::vector<std::uint64_t> hashes;
  std::string key;
  for (;;) {
    auto row = stmt.step();
    if (!row) return true;
    if (!*row) break;
    hashes.push_back(group_key_hash(stmt, key));
  }
  std::sort(hashes.begin(), hashes.end());
  return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

// Whether the duplicate-removal statement could delete anything. A quick pass over the four
// grouping columns: a key never tells apart values that GROUP BY puts together (integers and
// reals by numeric value, texts and blobs by their bytes), so "no" is certain; a "yes" (also
// for a hash collision or any failure) leaves the decision to the statement itself.
bool may_hold_duplicates(sqlite3* db) {
  auto stmt = sql::Statement::prepare(
      db, "SELECT account_id, posted, amount, description FROM transactions");
  return !stmt || any_key_twice(*stmt);
}

// A JSON array of row ids, for json_each.
std::string id_array(const std::vector<std::int64_t>& rowids) {
  std::string ids = "[";
  for (const std::int64_t rowid : rowids) {
    if (ids.size() > 1) ids.push_back(',');
    append_integer(ids, rowid);
  }
  ids.push_back(']');
  return ids;
}

}  // namespace

// Whether a transaction inserted or updated since the last whole check may share its account,
// posted time, amount and description with another row. A twin has the same posted time (GROUP
// BY and IS agree on what is equal there: numbers by value, texts by their bytes), so only the
// rows the index on posted time names beside a changed row are read, each once, and keyed as
// the whole check keys them. Any failure answers true, leaving the decision to the statement.
bool FinanceDb::changed_rows_may_hold_duplicates() {
  auto& rows = watch_->rowids;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty()) return false;
  // Every row that shares its posted time with a changed one (the changed rows among them),
  // read from the index on posted time alone, each posted time looked up once: a twin of a
  // changed row is one of these.
  auto near = sql::Statement::prepare(
      handle(),
      "SELECT b.rowid FROM (SELECT DISTINCT a.posted AS p FROM json_each(?1) AS d CROSS JOIN "
      "transactions AS a WHERE a.rowid = d.value) AS x CROSS JOIN transactions AS b WHERE "
      "b.posted IS x.p");
  if (!near || !near->bind_text(1, id_array(rows))) return true;
  std::vector<std::int64_t> candidates;
  for (;;) {
    auto row = near->step();
    if (!row) return true;
    if (!*row) break;
    candidates.push_back(sqlite3_column_int64(near->get(), 0));
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() < 2) return false;
  // Their grouping columns, each row read once and in row id order, keyed as the whole check
  // keys them.
  auto keys = sql::Statement::prepare(
      handle(),
      "SELECT t.account_id, t.posted, t.amount, t.description FROM json_each(?1) AS d CROSS "
      "JOIN transactions AS t WHERE t.rowid = d.value");
  return !keys || !keys->bind_text(1, id_array(candidates)) || any_key_twice(*keys);
}

[[nodiscard]] std::expected<std::int64_t, FinanceDbError> FinanceDb::remove_duplicates() {
  const bool candidates =
      watch_->watching ? changed_rows_may_hold_duplicates() : may_hold_duplicates(handle());
  std::int64_t removed = 0;
  if (candidates) {
    if (auto ok = run_statement(handle(), schema::kRemoveDuplicates); !ok) {
      return std::unexpected(ok.error());
    }
    removed = conn_.changes();
  }
  // No group of duplicates is left anywhere: from here on only a row that changes can make one.
  watch_->rowids.clear();
  watch_->watching = true;
  return removed;
}

}  // namespace finance_db
