// The script replayer against plain execution of the same script: the same rows (types, bytes
// and row ids), the same schema and the same error texts, however the text is cut into pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "finance_db/finance_db.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "finance_db/script_replay.hpp"
#include "finance_db/sqlite.hpp"

namespace {

using finance_db::FinanceDb;
using finance_db::detail::ScriptReplay;

// Runs one SQL script along two roads into separate in-memory databases, a single sqlite3_exec in
// plain() and a ScriptReplay fed in pieces in replayed(), and compares the two Outcomes. Each road
// opens its own transaction, and commits and dumps the database with contents() only when the
// script succeeded; otherwise the error text stands alone. Scripts come from
// random_ledger_script(), which binds awkward values into a ledger and has build_script() write
// them out, or from a table of hand-written texts. The last test loads through
// FinanceDb::from_script instead and compares just the dump.
struct Db {
  sqlite3* db = nullptr;
  Db() {
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // SQLite keeps this setting per connection and ignores a change to it inside a transaction, so
    // it has to come before the BEGIN that plain() and replayed() send.
    sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
  }
  ~Db() { sqlite3_close(db); }
};

// Everything a database holds: its schema texts, then every row of every table with its row
// id and each value's type and bytes.
std::string contents(sqlite3* db) {
  std::string out;
  std::vector<std::string> tables;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid", -1, &s,
                     nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    out += type + " " + name + ": ";
    // The sql column is NULL for the indexes SQLite makes by itself, such as the one behind a TEXT
    // PRIMARY KEY, and those lines end after the name.
    if (sqlite3_column_type(s, 2) == SQLITE_TEXT) {
      out += reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    }
    out += "\n";
    if (type == "table") tables.push_back(name);
  }
  sqlite3_finalize(s);
  for (const auto& table : tables) {
    // The rowid is asked for by name because * leaves it out unless a column is an alias of it.
    const std::string q = "SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid";
    sqlite3_prepare_v2(db, q.c_str(), -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      out += table + ":";
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // The type is taken before any value is fetched, since SQLite leaves it undefined after a
        // conversion. It goes into the dump as its number, so the text 12 gives 3=[12] and the
        // integer gives 1=12.
        const int type = sqlite3_column_type(s, i);
        out += " " + std::to_string(type) + "=";
        if (type == SQLITE_INTEGER) {
          out += std::to_string(sqlite3_column_int64(s, i));
        } else if (type == SQLITE_FLOAT) {
          char buf[64];
          // Hexadecimal floating point shows every bit of the value: neighbouring doubles print
          // differently, and -0.0 prints apart from 0.0.
          std::snprintf(buf, sizeof buf, "%a", sqlite3_column_double(s, i));
          out += buf;
        } else if (type != SQLITE_NULL) {
          const void* p = sqlite3_column_blob(s, i);
          const int n = sqlite3_column_bytes(s, i);
          out += "[" + std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) + "]";
        }
      }
      out += "\n";
    }
    sqlite3_finalize(s);
  }
  return out;
}

struct Outcome {
  std::string error;  // "" on success
  std::string rows;   // contents() on success
  // A failed run leaves rows empty on both sides, so two failures are equal exactly when their
  // error texts are; what had been inserted before the error plays no part.
  bool operator==(const Outcome&) const = default;
};

// What a single plain execution of the whole script gives, 0 bytes spliced as char(0).
Outcome plain(std::string_view script) {
  Db d;
  sqlite3_exec(d.db, "BEGIN", nullptr, nullptr, nullptr);
  // sqlite3_exec takes a C string and would stop at the first zero byte, silently running only the
  // front of the script.
  const std::string text = script.find('\0') != std::string_view::npos
                               ? finance_db::detail::splice_nul_bytes(script)
                               : std::string(script);
  char* err = nullptr;
  if (sqlite3_exec(d.db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    Outcome o{err != nullptr ? err : "?", ""};
    sqlite3_free(err);
    return o;
  }
  sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr);
  return {"", contents(d.db)};
}

struct Replayed {
  Outcome outcome;
  std::size_t recognised = 0;
};

// The same through the replayer, the text handed over in pieces of the given sizes (cycled;
// none means whole).
Replayed replayed(std::string_view script, const std::vector<std::size_t>& pieces = {}) {
  Db d;
  sqlite3_exec(d.db, "BEGIN", nullptr, nullptr, nullptr);
  Replayed r;
  {
    // The flag is worked out from the whole script beforehand, since a single piece cannot tell
    // whether a zero byte follows later. The surrounding block ends the replayer's life before the
    // COMMIT and the dump.
    ScriptReplay replay(d.db, script.find('\0') == std::string_view::npos);
    std::size_t at = 0, k = 0;
    std::expected<void, finance_db::FinanceDbError> ok;
    while (ok && at < script.size()) {
      // With sizes {7, 3, 40} a 12-byte script is handed over as 7, 3 and 2 bytes: substr shortens
      // the last piece and the min below moves at by the same amount. At least one size must be
      // above zero, or the loop would not advance.
      const std::size_t n = pieces.empty() ? script.size() : pieces[k++ % pieces.size()];
      ok = replay.feed(script.substr(at, n));
      at += std::min(n, script.size() - at);
    }
    // The end of the text is known only here, which matters for a script whose last statement has
    // no semicolon. After a failed feed it is skipped, so the first error is the one reported.
    if (ok) ok = replay.finish();
    r.recognised = replay.recognised();
    if (!ok) {
      r.outcome = {ok.error().detail, ""};
      return r;
    }
  }
  sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr);
  r.outcome = {"", contents(d.db)};
  return r;
}

// A ledger of random rows whose values go through every form the writer has: texts with
// quotes, separators, line breaks, 0 bytes and invalid UTF-8; integers at both ends; reals,
// infinities; blobs; NULLs; values of another type than their column's.
std::string random_ledger_script(std::mt19937& rng) {
  FinanceDb ledger = std::move(*FinanceDb::create_empty());
  sqlite3* db = finance_db::testing::connection(ledger);
  // Several texts look like the SQL that could stand for them, such as NULL or X'00', and have to
  // come back as text. The one with a zero byte is given its length, 4 + 1 + 4 = 9, because the
  // constructor would otherwise stop after "zero".
  const std::string texts[] = {"plain",
                               "it's",
                               "''",
                               "a, b",
                               "x'); DROP TABLE accounts; --",
                               "line\nbreak\r\n",
                               std::string("zero\0byte", 9),
                               "bad \xC3\x28 utf-8",
                               "\xE2\x82",
                               "\xF0\x9F\x98\x80",
                               "",
                               "NULL",
                               "X'00'",
                               "CAST(X'41' AS TEXT)",
                               "12",
                               " 12 ",
                               "1e3",
                               "-0",
                               "3.0",
                               "0x10",
                               std::string(3000, 'q') + "'"};
  auto bind_any = [&](sqlite3_stmt* s, int i, bool nullable) {
    // Texts get three of the 8 or 9 draws. The ninth, NULL, exists only for nullable columns:
    // without it the remainder ends at 7 and default is out of reach.
    switch (rng() % (nullable ? 9 : 8)) {
      case 0:
      case 1:
      case 2: {
        const std::string& t = texts[rng() % std::size(texts)];
        sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        break;
      }
      case 3:
        sqlite3_bind_int64(s, i, static_cast<std::int64_t>(rng()) - (1LL << 31));
        break;
      case 4: {
        const std::int64_t ends[] = {std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(), 0, -1, 10};
        sqlite3_bind_int64(s, i, ends[rng() % std::size(ends)]);
        break;
      }
      case 5: {
        // SQL has no literal for the infinities, so the script must write them as something that
        // reads back as one, such as 9e999.
        const double reals[] = {1.5, -0.25, 1e21, 3.0, 1e-7, -0.0, HUGE_VAL, -HUGE_VAL, 0.1};
        sqlite3_bind_double(s, i, reals[rng() % std::size(reals)]);
        break;
      }
      case 6: {
        const std::string blob(rng() % 5, static_cast<char>(rng()));
        sqlite3_bind_blob(s, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        break;
      }
      case 7:
        sqlite3_bind_int64(s, i, static_cast<std::int64_t>(rng() % 3));
        break;
      default:
        sqlite3_bind_null(s, i);
    }
  };
  // Hands back a prepared statement that has not run yet: the caller binds the parameters listed
  // in fixed, then steps and finalizes it. Parameters count from 1 but nullable from 0, hence the
  // i - 1, and nullable entries for fixed parameters are never looked at.
  auto insert = [&](const char* sql, int n, std::vector<int> fixed, std::vector<bool> nullable) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
    for (int i = 1; i <= n; ++i) {
      if (std::find(fixed.begin(), fixed.end(), i) != fixed.end()) continue;
      bind_any(s, i, nullable[static_cast<std::size_t>(i - 1)]);
    }
    return s;
  };
  // Only this connection stops checking references. plain() and replayed() load the script with
  // the check on, so the references written here still have to resolve there.
  sqlite3_exec(db, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr);
  const int accounts = 1 + static_cast<int>(rng() % 3);
  for (int a = 0; a < accounts; ++a) {
    // ?2 is missing from the SQL because institution_id is a literal NULL; listing 2 as fixed
    // keeps the loop from drawing a value for it.
    sqlite3_stmt* s = insert(
        "INSERT INTO accounts (id, institution_id, name, currency, balance, available_balance, "
        "balance_date, last_sync_at, is_hidden) VALUES (?1, NULL, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        9, {1, 2}, {false, true, false, true, false, true, true, false, true});
    const std::string id = "acct-" + std::to_string(a) + "'s";
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    sqlite3_finalize(s);
  }
  const int rows = 20 + static_cast<int>(rng() % 60);
  for (int t = 0; t < rows; ++t) {
    sqlite3_stmt* s = insert(
        "INSERT INTO transactions (id, account_id, posted, amount, description, transacted_at, "
        "pending, category, tags, notes, created_at, reviewed, excluded_from_reports) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        13, {1, 2},
        {false, false, false, false, false, true, true, true, true, true, false, true, true});
    const std::string id = "t" + std::to_string(t);
    const std::string account = "acct-" + std::to_string(rng() % accounts) + "'s";
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, account.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    sqlite3_finalize(s);
  }
  for (int c = 0; c < 5; ++c) {
    sqlite3_stmt* s = insert(
        "INSERT OR IGNORE INTO custom_categories (name, color, sort_order, parent_name) "
        "VALUES (?1, ?2, ?3, ?4)",
        4, {}, {false, true, true, true});
    sqlite3_step(s);
    sqlite3_finalize(s);
  }
  sqlite3_exec(db,
               "INSERT INTO credentials (access_url_encrypted, created_at) VALUES "
               "(X'00ff10', 5), (X'', 6)",
               nullptr, nullptr, nullptr);
  if (rng() % 2 == 0) {
    // An older column order: the column added last comes after the others.
    sqlite3_exec(db, "ALTER TABLE hidden_categories ADD COLUMN note TEXT DEFAULT 'x'", nullptr,
                 nullptr, nullptr);
  }
  sqlite3_exec(db, "INSERT INTO hidden_categories (name) VALUES ('Hidden ''one''')", nullptr,
               nullptr, nullptr);
  auto script = ledger.build_script();
  EXPECT_TRUE(script.has_value());
  return script.value_or("");
}

TEST(ScriptReplay, RandomLedgersLoadAsPlainExecutionLoadsThem) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const std::string script = random_ledger_script(rng);
    const Outcome expected = plain(script);
    // Without this, two runs failing with the same message would pass as equal and no row would
    // have been compared.
    ASSERT_EQ(expected.error, "");
    const Replayed whole = replayed(script);
    EXPECT_EQ(whole.outcome, expected);
    if (script.find('\0') == std::string::npos) {
      // Equal rows alone would not show whether the recogniser did any work. Each ledger attempts
      // at least 20 transactions, so a count above 10 is well within reach.
      EXPECT_GT(whole.recognised, 10u) << "the recogniser took the ledger's own lines";
    }
    // Cut everywhere: tiny pieces, then pieces around one line's length.
    EXPECT_EQ(replayed(script, {1}).outcome, expected);
    EXPECT_EQ(replayed(script, {1 + rng() % 7, 1 + rng() % 300, 1 + rng() % 5000}).outcome,
              expected);
  }
}

TEST(ScriptReplay, OtherTextsRunAsWrittenWithTheSameOutcome) {
  const std::string tables =
      "CREATE TABLE a (id TEXT PRIMARY KEY, n INTEGER, r REAL, t TEXT NOT NULL);\n"
      "CREATE TABLE b (x TEXT REFERENCES a(id));\n";
  struct Case {
    const char* name;
    std::string script;
  };
  // Many of these are meant to fail, and then the message has to match. -9223372036854775808 still
  // fits 64 bits, while -9223372036854775809 and 99999999999999999999 do not and become reals. The
  // foreign key case fails at its own INSERT, because the reference is not deferred. The cases
  // with raw zero bytes pass a length, as the string constructor would otherwise stop at the first
  // one.
  const Case cases[] = {
      {"real values", tables + "INSERT INTO a (id, n, r, t) VALUES ('1', 2.5, 1e3, 'x');\n"},
      {"beyond 64 bits", tables + "INSERT INTO a (id, n, r, t) VALUES ('1', "
                                  "99999999999999999999, -9223372036854775809, 'x');\n"},
      {"64-bit ends", tables + "INSERT INTO a (id, n, r, t) VALUES ('1', -9223372036854775808, "
                               "9223372036854775807, 'x');\n"},
      {"leading zeros, minus zero",
       tables + "INSERT INTO a (id, n, r, t) VALUES ('1', 007, -0, 'x');\n"},
      {"infinities", tables + "INSERT INTO a (id, n, r, t) VALUES ('1', 9e999, -9e999, 'x');\n"},
      {"blob and cast forms",
       tables + "INSERT INTO a (id, n, r, t) VALUES (X'6869', X'', CAST(X'' AS TEXT), "
                "CAST(X'00c328' AS TEXT));\n"},
      {"odd hex", tables + "INSERT INTO a (id, n, r, t) VALUES (X'abc', 1, 1, 'x');\n"},
      {"bad hex", tables + "INSERT INTO a (id, n, r, t) VALUES (X'zz', 1, 1, 'x');\n"},
      {"too many values", tables + "INSERT INTO a (id, n) VALUES ('1', 2, 3);\n"},
      {"too few values", tables + "INSERT INTO a (id, n, r, t) VALUES ('1', 2);\n"},
      {"not null", tables + "INSERT INTO a (id, n, r, t) VALUES ('1', 2, 3, NULL);\n"},
      {"duplicate key", tables + "INSERT INTO a (id, n, r, t) VALUES ('1', 2, 3, 'x');\n"
                                 "INSERT INTO a (id, n, r, t) VALUES ('1', 2, 3, 'y');\n"},
      {"foreign key", tables + "INSERT INTO b (x) VALUES ('nobody');\n"},
      {"no such table", "INSERT INTO nowhere (x) VALUES (1);\n"},
      {"no such column", tables + "INSERT INTO a (id, nope) VALUES ('1', 2);\n"},
      {"keyword as a name", tables + "INSERT INTO a (id, order) VALUES ('1', 2);\n"},
      {"other spacing", tables + "INSERT INTO a(id,n,r,t) VALUES('1',2,3,'x') ;\n"
                                 "  insert into a (id, n, r, t) values ('2', 2, 3, 'y');"},
      {"last statement without a semicolon",
       tables + "INSERT INTO a (id, n, r, t) VALUES ('1', 2, 3, 'x')"},
      {"statement cut inside a text", tables + "INSERT INTO a (id, n, r, t) VALUES ('1', 2, 3, 'x"},
      {"statement cut inside its header", tables + "INSERT INTO a (id, n"},
      {"syntax error", tables + "INSERT INTO a (id, n, r, t) VALUES ('1', 2, 3, 'x');\nBOGUS;\n"
                                "INSERT INTO a (id, n, r, t) VALUES ('2', 2, 3, 'x');\n"},
      {"semicolons in quotes, names and comments",
       "CREATE TABLE \"we;ird\" ([a;b] TEXT, `c;d` TEXT); -- a comment; with 'quote\n"
       "/* block; 'comment */ INSERT INTO \"we;ird\" VALUES ('x;y', 'it''s;');\n"},
      {"a trigger's body", tables + "CREATE TRIGGER tr AFTER INSERT ON a BEGIN INSERT INTO b (x) "
                                    "VALUES (new.id); INSERT INTO b (x) VALUES (new.id); END;\n"
                                    "INSERT INTO a (id, n, r, t) VALUES ('1', 2, 3, 'x');\n"},
      {"empty statements and blanks", tables + ";;\n\n  \t;INSERT INTO a (id, n, r, t) VALUES "
                                               "('1', 2, 3, 'x');\n\n   "},
      {"raw zero byte in a literal",
       tables + std::string("INSERT INTO a (id, n, r, t) VALUES ('1', 2, 3, 'a\0b');\n", 55)},
      {"zero bytes and a semicolon",
       tables + std::string("INSERT INTO a (id, n, r, t) VALUES ('1', 2, 3, '\0;\0');\n", 56)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome expected = plain(c.script);
    EXPECT_EQ(replayed(c.script).outcome, expected) << expected.error;
    EXPECT_EQ(replayed(c.script, {1}).outcome, expected);
    EXPECT_EQ(replayed(c.script, {7, 3, 40}).outcome, expected);
  }
}

TEST(ScriptReplay, LedgerOpensTheSameThroughEitherPath) {
  // The ledger's own entry point, with its migrations, against the plain replay.
  std::mt19937 rng(99);
  for (int round = 0; round < 5; ++round) {
    const std::string script = random_ledger_script(rng);
    auto db = FinanceDb::from_script(script);
    ASSERT_TRUE(db.has_value()) << db.error().to_string();
    // A failed plain() gives empty rows and so cannot match a loaded ledger. The equality also
    // requires the migrations to leave a freshly written ledger unchanged.
    EXPECT_EQ(contents(finance_db::testing::connection(*db)), plain(script).rows);
  }
}

}  // namespace
