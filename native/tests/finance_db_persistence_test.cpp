// The ledger script: its exact layout, value quoting, round trips of hostile values, the
// encrypted file (missing, damaged, unreadable), migrations of older ledgers and the
// duplicate removal.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "crypto/crypto.hpp"
#include "finance_db/finance_db.hpp"
#include "finance_db/finance_db_testing.hpp"
#include "storage/file_io.hpp"
#include "support/utf8.hpp"
#include "test_support.hpp"

namespace {

using finance_db::FinanceDb;
using testing_support::TempDir;

// A key made of one repeated byte is the same in every run, and two fill values give keys that
// differ in every byte, which the wrong-key case relies on.
crypto::DerivedKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return crypto::DerivedKey::from_bytes(bytes);
}

// EXPECT is used rather than ASSERT because a fatal gtest assertion returns without a value and so
// only compiles in a void function. The error text is built only when the check fails.
FinanceDb empty_db() {
  auto db = FinanceDb::create_empty();
  EXPECT_TRUE(db.has_value()) << db.error().to_string();
  return std::move(*db);
}

// Runs raw SQL on the ledger's own connection, so tests can store values without going through the
// FinanceDb methods. One call may hold several statements separated by semicolons. The text is
// passed as a C string, so a 0 byte would end it early. A failure leaves only this helper; the
// calling test runs on.
void exec(const FinanceDb& db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(finance_db::testing::connection(db), sql.c_str(), nullptr, nullptr, &err),
            SQLITE_OK)
      << err;
}

// The value of a one-column query as its SQLite type and raw bytes (or digits).
struct Cell {
  int type;
  std::string bytes;
};
// Reads the first column of the first row and ignores further rows. step() has two ways to
// disappoint, an error or a result without a row, and the check covers both.
Cell query_cell(const FinanceDb& db, const std::string& sql) {
  auto stmt = finance_db::sql::Statement::prepare(finance_db::testing::connection(db), sql);
  EXPECT_TRUE(stmt.has_value());
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  // The type is read before the value, because SQLite leaves a column's type undefined once
  // reading has converted it.
  Cell c{stmt->column_type(0), {}};
  if (c.type == SQLITE_INTEGER) {
    // Integers are compared as digits, so both ends of the 64-bit range keep their exact value,
    // such as -9223372036854775808.
    c.bytes = std::to_string(sqlite3_column_int64(stmt->get(), 0));
  } else {
    // The copy is needed because SQLite's column memory goes away with the statement, which ends
    // when this function returns. It also has to keep 0 bytes, since later tests compare texts
    // that contain them.
    c.bytes = std::string(stmt->column_bytes(0));
  }
  return c;
}

// A failed build is recorded and then yields an empty string, so the test goes on to its own
// comparison.
std::string script_of(const FinanceDb& db) {
  auto script = db.build_script();
  EXPECT_TRUE(script.has_value()) << script.error().to_string();
  return script.value_or("");
}

// Sends the ledger through its whole text form: build_script() writes it and from_script() fills a
// separate database from the result. Whatever the script leaves out is lost here, which is what
// the round-trip tests look for.
FinanceDb reload(const FinanceDb& db) {
  auto again = FinanceDb::from_script(script_of(db));
  EXPECT_TRUE(again.has_value()) << again.error().to_string();
  return std::move(*again);
}

TEST(LedgerScript, EmptyLedgerIsTheTenDefinitionsExactly) {
  const std::string script = script_of(empty_db());
  // Size and hash together pin every byte, down to the spaces inside the definitions. A deliberate
  // change to a definition has to update both; the size shows at once how far the text has grown
  // or shrunk.
  EXPECT_EQ(script.size(), 2274u);
  EXPECT_EQ(
      crypto::sha256_hex({reinterpret_cast<const std::uint8_t*>(script.data()), script.size()}),
      "ead87b106d5e7dc17284bf63164f412187f09e9c56a1bee32522efddab4b5413");
  // The hash cannot say what changed, so the start and the end are also checked as readable text.
  // The line break and the 16 spaces belong to the stored definition and must be kept.
  EXPECT_TRUE(
      script.starts_with("CREATE TABLE credentials (\n                id INTEGER PRIMARY KEY,\n"))
      << script.substr(0, 80);
  EXPECT_EQ(script.find("INSERT"), std::string::npos);
  EXPECT_TRUE(script.ends_with(
      "CREATE INDEX idx_learned_patterns_pattern ON learned_patterns(pattern);\n"));
  // The empty ledger loads again into the same script.
  EXPECT_EQ(script_of(reload(empty_db())), script);
}

TEST(LedgerScript, ValuesAreWrittenInTheirExactForms) {
  struct Case {
    const char* name;
    std::string literal;      // SQL expression stored in a column without affinity
    std::string expected;     // its form in the INSERT line
    bool whole_real = false;  // written without a point, so it reads back as an integer
  };
  // Two reals without a fraction behave differently. 1.0 is written as 1 and reads back as an
  // integer. 1e21 is written as 22 digits, which do not fit in 64 bits, so SQLite reads them as a
  // real again and the type survives. Blob digits come out in lower case, and text that is not
  // plain valid UTF-8 is written as a cast from hex.
  const Case cases[] = {
      {"plain text", "'food'", "'food'"},
      {"quotes doubled", "'it''s'", "'it''s'"},
      {"line breaks raw", "'a' || char(10) || 'b' || char(13)", "'a\nb\r'"},
      {"integer", "42", "42"},
      {"negative integer", "-7", "-7"},
      {"largest integer", "9223372036854775807", "9223372036854775807"},
      {"smallest integer", "-9223372036854775808", "-9223372036854775808"},
      {"whole real", "1.0", "1", true},
      {"fraction", "2.5", "2.5"},
      {"negative fraction", "-0.125", "-0.125"},
      {"large real", "1e21", "1000000000000000000000", false},
      {"null", "NULL", "NULL"},
      {"empty blob", "X''", "X''"},
      {"blob", "X'00FFa0'", "X'00ffa0'"},
      {"text with a 0 byte", "CAST(X'610062' AS TEXT)", "CAST(X'610062' AS TEXT)"},
      {"invalid UTF-8", "CAST(X'ff41' AS TEXT)", "CAST(X'ff41' AS TEXT)"},
      {"emoji", "'\xF0\x9F\x92\xB8'", "'\xF0\x9F\x92\xB8'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A column without affinity keeps every value as the type it was given.
    FinanceDb db = empty_db();
    // The literal is pasted in as an SQL expression and evaluated by SQLite, so 'a' || char(10) ||
    // 'b' stores a real line break between the letters.
    exec(db, "CREATE TABLE probe (v); INSERT INTO probe (v) VALUES (" + c.literal + ")");
    auto data = db.export_table_data("probe");
    ASSERT_TRUE(data.has_value()) << data.error().to_string();
    EXPECT_EQ(*data, "INSERT INTO probe (v) VALUES (" + c.expected + ");\n");
    // And it loads back as the same type and bytes.
    const Cell before = query_cell(db, "SELECT v FROM probe");
    // The exported data holds only INSERT lines, so the probe table's definition is added by hand
    // between the ten ledger definitions and the rows.
    auto again =
        FinanceDb::from_script(script_of(empty_db()) + "CREATE TABLE probe (v);\n" + *data);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    const Cell after = query_cell(*again, "SELECT v FROM probe");
    // The one accepted loss: a real 1.0 returns as the integer 1, so the value is compared with
    // the written form and not with the cell read before.
    if (c.whole_real) {
      EXPECT_EQ(after.type, SQLITE_INTEGER);
      EXPECT_EQ(after.bytes, c.expected);
    } else {
      EXPECT_EQ(after.type, before.type);
      EXPECT_EQ(after.bytes, before.bytes);
    }
  }
}

TEST(LedgerScript, RowsNameTheirColumnsAndFollowTheTableOrder) {
  FinanceDb db = empty_db();
  // Columns are left out on purpose to show what the script does with them: defaults appear as
  // stored values ('USD', is_hidden 0, hit_count 1), the learned pattern gets id 1, and columns
  // without a value are written as NULL rather than dropped.
  exec(db,
       "INSERT INTO institutions (id, name) VALUES ('i1', 'Bank');"
       "INSERT INTO accounts (id, institution_id, name, balance, last_sync_at) "
       "VALUES ('a1', 'i1', 'Checking', '10.00', 5);"
       "INSERT INTO learned_patterns (pattern, category, created_at, updated_at) "
       "VALUES ('STARBUCKS', 'Coffee', 1, 2);");
  const std::string script = script_of(db);
  const auto inst = script.find(
      "INSERT INTO institutions (id, name, domain, url, sfin_url) "
      "VALUES ('i1', 'Bank', NULL, NULL, NULL);\n");
  const auto acc = script.find(
      "INSERT INTO accounts (id, institution_id, name, currency, balance, available_balance, "
      "balance_date, last_sync_at, is_hidden) VALUES ('a1', 'i1', 'Checking', 'USD', '10.00', "
      "NULL, NULL, 5, 0);\n");
  const auto learned = script.find(
      "INSERT INTO learned_patterns (id, pattern, category, hit_count, created_at, updated_at) "
      "VALUES (1, 'STARBUCKS', 'Coffee', 1, 1, 2);\n");
  // These checks must come before the order checks. npos is the largest size_t, so a missing
  // accounts row would still count as lying after the institutions row.
  ASSERT_NE(inst, std::string::npos);
  ASSERT_NE(acc, std::string::npos);
  ASSERT_NE(learned, std::string::npos);
  // The account points at its institution by id, so the row it refers to is written first.
  EXPECT_LT(inst, acc);
  EXPECT_LT(acc, learned);
}

TEST(LedgerScript, HostileTextsSurviveAReload) {
  // The texts with a 0 byte are built with an explicit length, since a plain C string would stop
  // at that byte: "zero\0byte" needs 9. In the bad UTF-8 text, C3 opens a two-byte character but
  // 28 cannot continue it. The long text is 102,401 bytes with a quote at its very end.
  const std::string values[] = {
      std::string("quote ' and '' and newline\n and comma, and semicolon; DROP TABLE x;--"),
      std::string("zero\0byte", 9),
      std::string("\0", 1),
      std::string("bad \xC3\x28 utf-8"),
      std::string(100 * 1024, 'x') + "'",
      "\xF0\x9F\x98\x80 emoji",
      "",
  };
  FinanceDb db = empty_db();
  // Foreign keys are enforced on this connection, so the transactions below need an existing
  // account.
  exec(db, "INSERT INTO accounts (id, name, balance, last_sync_at) VALUES ('a', 'A', '0', 0)");
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // Values are bound instead of pasted into the SQL, so their bytes reach the column without any
    // quoting by the test. Only the script's own quoting is then under test.
    auto stmt = finance_db::sql::Statement::prepare(
        finance_db::testing::connection(db),
        "INSERT INTO transactions (id, account_id, posted, amount, description, created_at) "
        "VALUES (?1, 'a', ?2, '-1', ?3, ?4)");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_text(1, "t" + std::to_string(i)));
    // Row t0 gets the smallest 64-bit integer as its posted time and the others get their index.
    // Every row gets the largest integer as created_at.
    ASSERT_TRUE(stmt->bind_int64(
        2, i == 0 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(i)));
    ASSERT_TRUE(stmt->bind_text(3, values[i]));
    ASSERT_TRUE(stmt->bind_int64(4, std::numeric_limits<std::int64_t>::max()));
    ASSERT_TRUE(stmt->run());
  }
  FinanceDb again = reload(db);
  // Equal scripts alone prove little, because a value damaged while writing could be damaged the
  // same way twice. The loop below therefore compares the reloaded values with the originals.
  EXPECT_EQ(script_of(again), script_of(db));
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const std::string where = " FROM transactions WHERE id = 't" + std::to_string(i) + "'";
    const Cell d = query_cell(again, "SELECT description" + where);
    // The type matters as much as the bytes: text that travels as hex must come back as text and
    // not as a blob.
    EXPECT_EQ(d.type, SQLITE_TEXT) << i;
    EXPECT_EQ(d.bytes, values[i]) << i;
    EXPECT_EQ(query_cell(again, "SELECT created_at" + where).bytes, "9223372036854775807");
  }
  EXPECT_EQ(query_cell(again, "SELECT posted FROM transactions WHERE id = 't0'").bytes,
            "-9223372036854775808");
}

TEST(LedgerScript, RawZeroByteInsideALiteralLoadsAsThatValue) {
  // Scripts written before 0 bytes were cast from hex hold them raw inside the quotes.
  std::string script = script_of(empty_db());
  script += "INSERT INTO hidden_categories (name) VALUES ('a";
  // The 0 byte is appended by itself because appending a literal that contains it would stop
  // there.
  script.push_back('\0');
  script += "b');\n";
  // The loader has to go by the script's length. Treated as a C string, the text would end inside
  // the quotes, right after the a.
  auto db = FinanceDb::from_script(script);
  ASSERT_TRUE(db.has_value()) << db.error().to_string();
  const Cell c = query_cell(*db, "SELECT name FROM hidden_categories");
  EXPECT_EQ(c.type, SQLITE_TEXT);
  EXPECT_EQ(c.bytes, std::string("a\0b", 3));
}

TEST(LedgerScript, BrokenScriptsFailWithTheirLayerText) {
  struct Case {
    const char* name;
    std::string script;
    // Only the start of the message is compared, so the detail that follows "Database error: " for
    // the damaged statement stays open.
    std::string error_prefix;
  };
  // The indexes count bytes from 0: "CREATE TABLE x (a);" is 19 bytes long, so the bad byte after
  // it has index 19, and "SELECT 1;" puts it at 9. A wrong byte is reported as invalid, while a
  // character cut off by the end of the text is incomplete. The last case is valid SQL whose row
  // names an account that does not exist.
  const Case cases[] = {
      {"invalid UTF-8", std::string("CREATE TABLE x (a);\xC3\x28"),
       "Serialization error: invalid utf-8 sequence of 1 bytes from index 19"},
      {"truncated UTF-8", std::string("SELECT 1;\xE2\x82"),
       "Serialization error: incomplete utf-8 byte sequence from index 9"},
      {"damaged statement", "CREATE TABLE accounts (id TEXT PRIMARY KEY;", "Database error: "},
      {"foreign key violation",
       script_of(empty_db()) +
           "INSERT INTO transactions (id, account_id, posted, amount, description, created_at) "
           "VALUES ('t', 'nobody', 1, '1', 'd', 1);\n",
       "Database error: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = FinanceDb::from_script(c.script);
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(db.error().to_string().starts_with(c.error_prefix)) << db.error().to_string();
  }
}

TEST(LedgerScript, Utf8ErrorTexts) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The reported length is the part that could still have begun a character. E2 82 is a good start
  // spoiled by 41, hence 2 bytes. E0 80 is an overlong form, ED A0 a surrogate and F4 90 lies
  // above U+10FFFF, so their second byte is already refused and the length is 1. C0 and F5 cannot
  // start a character. When the text simply ends too soon, the message says incomplete and gives
  // no length.
  const Case cases[] = {
      {"plain", ""},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF5", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 1"},
      {"12345678\xC3", "incomplete utf-8 byte sequence from index 8"},
  };
  // An empty result means the text is valid.
  for (const auto& c : cases) EXPECT_EQ(support::utf8_error(c.bytes), c.text) << c.bytes;
}

TEST(LedgerConnection, TemporaryStorageStaysInMemory) {
  FinanceDb db = empty_db();
  // For temp_store SQLite reports 2 for memory, which keeps temporary tables and indexes out of
  // files on disk.
  EXPECT_EQ(query_cell(db, "PRAGMA temp_store").bytes, "2");
  EXPECT_EQ(query_cell(db, "PRAGMA foreign_keys").bytes, "1");
  // These settings belong to a connection and are not part of the script, so loading a script has
  // to set them again.
  EXPECT_EQ(query_cell(reload(db), "PRAGMA temp_store").bytes, "2");
}

// ---- the encrypted file ----

class LedgerFile : public ::testing::Test {
 protected:
  // The finance folder is not created by the fixture. save() has to make it, and open() must not.
  std::filesystem::path path() const { return dir_.path() / "finance" / "finance.db.enc"; }
  TempDir dir_;
  // Tests in this fixture seal and open with this key; key_of(2) serves as the wrong one.
  crypto::DerivedKey key_ = key_of(1);
};

TEST_F(LedgerFile, MissingFileGivesAnEmptyLedgerAndCreatesNothing) {
  auto db = FinanceDb::open(path(), key_);
  ASSERT_TRUE(db.has_value()) << db.error().to_string();
  EXPECT_EQ(script_of(*db), script_of(empty_db()));
  // Checking the folder rather than the file also catches an open() that only prepares the
  // directory.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "finance"));
}

TEST_F(LedgerFile, SaveThenOpenRestoresTheLedger) {
  FinanceDb db = empty_db();
  exec(db, "INSERT INTO custom_categories (name, sort_order) VALUES ('Food', 3)");
  ASSERT_TRUE(db.save(path(), key_));
  auto bytes = storage::read_file(path());
  ASSERT_TRUE(bytes.has_value());
  // The file is opened by hand here, without FinanceDb, to show that the sealed content is exactly
  // the script and nothing more.
  auto plain = crypto::open_envelope(key_, *bytes);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(plain->begin(), plain->end()), script_of(db));
  auto opened = FinanceDb::open(path(), key_);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(script_of(*opened), script_of(db));
}

TEST_F(LedgerFile, DamagedFilesFailAndStayUntouched) {
  ASSERT_TRUE(empty_db().save(path(), key_));
  const std::string good = testing_support::read_text(path());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = good;
  // Flips the lowest bit of the middle byte, so the length stays the same and only the content is
  // wrong.
  flipped[flipped.size() / 2] ^= 0x01;
  const Case cases[] = {
      {"empty", ""},
      {"11 bytes", good.substr(0, 11)},
      {"12 bytes", good.substr(0, 12)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"one changed byte", flipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the whole file, so none depends on the one before.
    testing_support::write_text(path(), c.bytes);
    auto db = FinanceDb::open(path(), key_);
    ASSERT_FALSE(db.has_value());
    // All kinds of damage give the same text as a wrong key does, so a caller cannot tell them
    // apart by the message.
    EXPECT_EQ(db.error().to_string(), "Crypto error: Decryption failed");
    // A failed open() must not repair, replace or remove the file, which may still be recoverable
    // from elsewhere.
    EXPECT_EQ(testing_support::read_text(path()), c.bytes);
  }
  // The intact bytes are put back first, so the failure that follows can only come from the key.
  testing_support::write_text(path(), good);
  auto wrong = FinanceDb::open(path(), key_of(2));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(), "Crypto error: Decryption failed");
}

TEST_F(LedgerFile, NonUtf8PlaintextIsASerializationError) {
  const std::string plain = "CREATE TABLE x (a);\xFF";
  // Sealing with the right key lets decryption succeed, so the error has to come from the UTF-8
  // check that follows it. The text before FF is 19 bytes long, which gives index 19.
  auto sealed = crypto::seal_envelope(
      key_, {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
  ASSERT_TRUE(sealed.has_value());
  // save() is not used here, so the folder must be made before the file is written.
  ASSERT_TRUE(storage::create_dirs(path().parent_path()));
  ASSERT_TRUE(storage::write_file_atomic(path(), *sealed));
  auto db = FinanceDb::open(path(), key_);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().to_string(),
            "Serialization error: invalid utf-8 sequence of 1 bytes from index 19");
}

TEST_F(LedgerFile, UnreadableFileIsAnIoErrorNotAnEmptyLedger) {
  // The ledger's folder is a regular file: the metadata cannot be read, yet the ledger may
  // well exist; an empty ledger here could later be saved over the real one.
  testing_support::write_text(dir_.path() / "finance", "not a folder");
  auto db = FinanceDb::open(path(), key_);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().to_string(), "IO error: Not a directory");
  // A folder in place of the file cannot be read either.
  TempDir other;
  // The first temporary folder already has a regular file named finance, so this case uses its own
  // folder and places a directory where the ledger file should be.
  std::filesystem::create_directories(other.path() / "finance.db.enc");
  auto dir_db = FinanceDb::open(other.path() / "finance.db.enc", key_);
  ASSERT_FALSE(dir_db.has_value());
  // Only the layer's prefix is fixed here, not the system's wording.
  EXPECT_TRUE(dir_db.error().to_string().starts_with("IO error: ")) << dir_db.error().to_string();
}

// A fault at any file operation of a save fails it with its text and leaves the file before it,
// for a ledger of one piece and for one of several, whose pieces a second thread seals and
// writes while the next is put together.
TEST_F(LedgerFile, FailedWriteLeavesThePreviousFile) {
  FinanceDb small = empty_db();
  exec(small, "INSERT INTO hidden_categories (name) VALUES ('x')");
  FinanceDb large = empty_db();
  exec(large, "INSERT INTO accounts (id, name, balance, last_sync_at) VALUES ('a', 'A', '1', 1)");
  // The recursive query counts from 1 to 20000 and pads each description to 200 digits. The
  // descriptions alone come to 4,000,000 bytes, enough for the save to be split into pieces.
  exec(large,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
       "INSERT INTO transactions (id, account_id, posted, amount, description, created_at) "
       "SELECT 't' || i, 'a', i, '-1.00', printf('%0200d', i), i FROM n");
  for (FinanceDb* db : {&small, &large}) {
    // Both rounds start from a saved empty ledger, so a fault has an earlier file to spare, and
    // its bytes differ from the ledger being saved.
    ASSERT_TRUE(empty_db().save(path(), key_));
    const std::string before = testing_support::read_text(path());
    storage::fault::clear();
    // A save without faults, to a neighbouring path, counts the file operations. That count tells
    // the loop how many places there are to fail.
    ASSERT_TRUE(db->save(path().string() + ".clean", key_));
    const int clean_ops = storage::fault::operations();
    // Removed so that the file count at the end sees only the ledger.
    std::filesystem::remove(path().string() + ".clean");
    if (db == &large) {
      ASSERT_GT(clean_ops, 8) << "the large ledger is saved in several pieces";
    }
    bool saved_once = false;
    // Fails operation 1, then 2, and so on. The range goes one past the clean count, because at
    // that point no operation is left to fail and the save must succeed, which ends the loop.
    for (int n = 1; n <= clean_ops + 1 && !saved_once; ++n) {
      SCOPED_TRACE(n);
      storage::fault::fail_nth(n, ENOSPC);
      auto saved = db->save(path(), key_);
      // The count is read before clear() so that it belongs to this save.
      const int ops = storage::fault::operations();
      storage::fault::clear();
      if (saved) {
        ASSERT_LT(ops, n);  // fewer operations than the one meant to fail
        saved_once = true;
        break;
      }
      EXPECT_EQ(saved.error().to_string(), "IO error: No space left on device");
      // The usual outcome: the old bytes are still in place, so the next operation can be tried at
      // once.
      if (testing_support::read_text(path()) == before) continue;
      // Only the folder's flush comes after the rename: then the file is the new ledger.
      EXPECT_GE(n, clean_ops - 1) << "the file was replaced before its last operations";
      // If the file was replaced although the save reported an error, it must be the complete new
      // ledger and not a mixture.
      auto replaced = FinanceDb::open(path(), key_);
      ASSERT_TRUE(replaced.has_value()) << replaced.error().to_string();
      EXPECT_EQ(replaced->build_script().value(), db->build_script().value());
      // Puts the old bytes back for the next round. A plain stream is used instead of the storage
      // functions, and it closes at the end of the statement, so the file is complete before the
      // next save.
      std::ofstream(path(), std::ios::binary | std::ios::trunc) << before;
    }
    // Without a success the loop would have run out while faults were still being hit, and the
    // final comparison would say nothing about a finished save.
    EXPECT_TRUE(saved_once);
    auto reopened = FinanceDb::open(path(), key_);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    EXPECT_EQ(reopened->build_script().value(), db->build_script().value());
  }
  std::size_t files = 0;
  // The failed saves above all wrote into this folder, so a single remaining file shows that they
  // removed their temporary files.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path().parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

// ---- migrations and duplicates ----

// The schema of the first version: no review, tag or exclusion columns, no custom, hidden or
// learned tables.
constexpr const char* kOldSchema =
    "CREATE TABLE credentials (id INTEGER PRIMARY KEY, access_url_encrypted BLOB NOT NULL, "
    "created_at INTEGER NOT NULL, last_sync_at INTEGER);\n"
    "CREATE TABLE institutions (id TEXT PRIMARY KEY, name TEXT NOT NULL, domain TEXT, url TEXT, "
    "sfin_url TEXT);\n"
    "CREATE TABLE accounts (id TEXT PRIMARY KEY, institution_id TEXT REFERENCES "
    "institutions(id), name TEXT NOT NULL, currency TEXT DEFAULT 'USD', balance TEXT NOT NULL, "
    "available_balance TEXT, balance_date INTEGER, last_sync_at INTEGER NOT NULL, is_hidden "
    "INTEGER DEFAULT 0);\n"
    "CREATE TABLE transactions (id TEXT NOT NULL, account_id TEXT NOT NULL REFERENCES "
    "accounts(id), posted INTEGER NOT NULL, amount TEXT NOT NULL, description TEXT NOT NULL, "
    "transacted_at INTEGER, pending INTEGER DEFAULT 0, category TEXT, notes TEXT, created_at "
    "INTEGER NOT NULL, PRIMARY KEY (account_id, id));\n"
    "INSERT INTO accounts (id, name, balance, last_sync_at) VALUES ('a', 'A', '1', 1);\n"
    "INSERT INTO transactions (id, account_id, posted, amount, description, created_at) "
    "VALUES ('t', 'a', 5, '-2.00', 'COFFEE', 6);\n";

TEST(LedgerMigrations, OldLedgerGainsEveryNewColumnAndTable) {
  // Loading is enough to upgrade: no migration is called here, yet the reads and writes below need
  // columns and tables that this script does not define.
  auto db = FinanceDb::from_script(kOldSchema);
  ASSERT_TRUE(db.has_value()) << db.error().to_string();
  auto list = db->get_transactions({});
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 1u);
  // The old row has no value for the new columns, so it must read as having no tags and both flags
  // false.
  EXPECT_TRUE((*list)[0].tags.empty());
  EXPECT_FALSE((*list)[0].reviewed);
  EXPECT_FALSE((*list)[0].excluded_from_reports);
  // These two calls write to tables that the old script lacks, and the parent argument also needs
  // the later parent_name column.
  ASSERT_TRUE(db->upsert_custom_category("Food", std::nullopt, 0, "Parent"));
  ASSERT_TRUE(db->hide_category("x"));
  const std::string script = script_of(*db);
  // SQLite appends an added column to the text of the stored definition, so the order in which the
  // migrations add columns becomes part of the script.
  EXPECT_NE(script.find("reviewed INTEGER DEFAULT 0, tags TEXT DEFAULT '', "
                        "excluded_from_reports INTEGER DEFAULT 0"),
            std::string::npos)
      << script;
  // The odd line break before the comma shows that parent_name was added to an existing
  // definition. Creating the table with the column already inside would give a different text.
  EXPECT_NE(script.find("CREATE TABLE custom_categories (\n                name TEXT PRIMARY "
                        "KEY,\n                color TEXT,\n                sort_order INTEGER "
                        "DEFAULT 0\n            , parent_name TEXT)"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("CREATE INDEX idx_learned_patterns_pattern"), std::string::npos);
  // The upgraded ledger loads again and migrates nothing more.
  EXPECT_EQ(script_of(reload(*db)), script);
}

TEST(LedgerMigrations, CurrentLedgerIsLeftAsItIs) {
  FinanceDb db = empty_db();
  const std::string before = script_of(db);
  // Adding a column that already exists is an error in SQLite, so the migrations have to notice
  // what is present. The unchanged script shows that they also leave the definitions as written.
  ASSERT_TRUE(db.run_migrations());
  EXPECT_EQ(script_of(db), before);
}

TEST(LedgerDuplicates, KeepsTheFirstInsertedOfEachGroup) {
  FinanceDb db = empty_db();
  // A duplicate agrees in account, posted, amount and description. t1 repeats t2, though its notes
  // differ; t8 repeats t7 with a blob amount, and t10 repeats t9 with a fractional time. t3, t4,
  // t5 and t6 each differ from t2 in one of the four. Amounts compare as stored, so '-1' and
  // '-1.0' are different.
  exec(db,
       "INSERT INTO accounts (id, name, balance, last_sync_at) VALUES ('a', 'A', '1', 1), "
       "('b', 'B', '1', 1);"
       "INSERT INTO transactions (id, account_id, posted, amount, description, created_at, notes) "
       "VALUES ('t2', 'a', 5, '-1', 'X', 1, 'first'), ('t1', 'a', 5, '-1', 'X', 1, 'second'),"
       "('t3', 'a', 5, '-1', 'Y', 1, NULL), ('t4', 'b', 5, '-1', 'X', 1, NULL),"
       "('t5', 'a', 6, '-1', 'X', 1, NULL), ('t6', 'a', 5, '-1.0', 'X', 1, NULL),"
       "('t7', 'a', 7, X'00', 'Z', 1, NULL), ('t8', 'a', 7, X'00', 'Z', 1, NULL),"
       "('t9', 'a', 7.5, '1', 'Z', 1, NULL), ('t10', 'a', 7.5, '1', 'Z', 1, NULL);");
  auto removed = db.remove_duplicates();
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 3);
  // A second run finds nothing left to remove. The fallback of -1 keeps an error from passing as
  // zero.
  auto none = db.remove_duplicates();
  EXPECT_EQ(none.value_or(-1), 0);
  // Ordering by rowid gives the order of insertion. t2 staying and t1 going shows that the first
  // row inserted wins, not the lower id.
  EXPECT_EQ(query_cell(db,
                       "SELECT group_concat(id) FROM (SELECT id FROM transactions ORDER BY "
                       "rowid)")
                .bytes,
            "t2,t3,t4,t5,t6,t7,t9");
}

}  // namespace
