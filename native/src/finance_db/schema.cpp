// Fixed SQL texts of the ledger's structure. Their layout is observable: SQLite keeps each
// CREATE statement's text in its schema table and every saved ledger copies it.
#include "finance_db/schema.hpp"

namespace finance_db::schema {

// clang-format off
const char* const kSchemaScript = R"SQL(
            PRAGMA foreign_keys = ON;

            -- SimpleFIN credentials (access URL is double-encrypted)
            CREATE TABLE IF NOT EXISTS credentials (
                id INTEGER PRIMARY KEY,
                access_url_encrypted BLOB NOT NULL,
                created_at INTEGER NOT NULL,
                last_sync_at INTEGER
            );

            -- Financial institutions
            CREATE TABLE IF NOT EXISTS institutions (
                id TEXT PRIMARY KEY,
                name TEXT NOT NULL,
                domain TEXT,
                url TEXT,
                sfin_url TEXT
            );

            -- Bank accounts
            CREATE TABLE IF NOT EXISTS accounts (
                id TEXT PRIMARY KEY,
                institution_id TEXT REFERENCES institutions(id),
                name TEXT NOT NULL,
                currency TEXT DEFAULT 'USD',
                balance TEXT NOT NULL,
                available_balance TEXT,
                balance_date INTEGER,
                last_sync_at INTEGER NOT NULL,
                is_hidden INTEGER DEFAULT 0
            );

            -- Transactions (full history)
            CREATE TABLE IF NOT EXISTS transactions (
                id TEXT NOT NULL,
                account_id TEXT NOT NULL REFERENCES accounts(id),
                posted INTEGER NOT NULL,
                amount TEXT NOT NULL,
                description TEXT NOT NULL,
                transacted_at INTEGER,
                pending INTEGER DEFAULT 0,
                category TEXT,
                tags TEXT DEFAULT '',
                notes TEXT,
                created_at INTEGER NOT NULL,
                reviewed INTEGER DEFAULT 0,
                excluded_from_reports INTEGER DEFAULT 0,
                PRIMARY KEY (account_id, id)
            );

            -- Custom categories defined by user (with optional parent for nesting)
            CREATE TABLE IF NOT EXISTS custom_categories (
                name TEXT PRIMARY KEY,
                color TEXT,
                sort_order INTEGER DEFAULT 0,
                parent_name TEXT
            );

            -- Hidden default categories
            CREATE TABLE IF NOT EXISTS hidden_categories (
                name TEXT PRIMARY KEY
            );

            -- Learned patterns for user-trained categorization
            CREATE TABLE IF NOT EXISTS learned_patterns (
                id INTEGER PRIMARY KEY,
                pattern TEXT NOT NULL UNIQUE,
                category TEXT NOT NULL,
                hit_count INTEGER DEFAULT 1,
                created_at INTEGER NOT NULL,
                updated_at INTEGER NOT NULL
            );

            -- Indexes for common queries
            CREATE INDEX IF NOT EXISTS idx_transactions_posted ON transactions(posted DESC);
            CREATE INDEX IF NOT EXISTS idx_transactions_category ON transactions(category);
            CREATE INDEX IF NOT EXISTS idx_learned_patterns_pattern ON learned_patterns(pattern);
            )SQL";

// A table made by this batch has three columns, while kSchemaScript gives the same table a fourth,
// parent_name, which the category row reader takes by position after sort_order. IF NOT EXISTS
// looks at the table's name alone: a table that already exists keeps its columns and rows, whether
// it has three or four. Running the batch therefore does not tell a later step whether parent_name
// is there.
const char* const kMigrationCustomCategories = R"SQL(
            CREATE TABLE IF NOT EXISTS custom_categories (
                name TEXT PRIMARY KEY,
                color TEXT,
                sort_order INTEGER DEFAULT 0
            );
            )SQL";

// The column layout and indentation match this table's entry in kSchemaScript, so SQLite stores
// the same CREATE text for a migrated ledger as for a new one; a change to one has to be made in
// the other too. The primary key compares names byte by byte: "Food" and "food" are two rows, and
// a plain second insert of "Food" fails.
const char* const kMigrationHiddenCategories = R"SQL(
            CREATE TABLE IF NOT EXISTS hidden_categories (
                name TEXT PRIMARY KEY
            );
            )SQL";

// Two statements, so the batch has to run through something like sqlite3_exec; a single
// sqlite3_prepare call compiles just the first. The table comes first because the index cannot be
// created without it, and each has its own IF NOT EXISTS, so a ledger that has the table but not
// the index still gains the index. An insert may leave out id, which SQLite then assigns, and
// hit_count, which starts at 1, but it must supply both timestamps.
const char* const kMigrationLearnedPatterns = R"SQL(
            CREATE TABLE IF NOT EXISTS learned_patterns (
                id INTEGER PRIMARY KEY,
                pattern TEXT NOT NULL UNIQUE,
                category TEXT NOT NULL,
                hit_count INTEGER DEFAULT 1,
                created_at INTEGER NOT NULL,
                updated_at INTEGER NOT NULL
            );
            CREATE INDEX IF NOT EXISTS idx_learned_patterns_pattern ON learned_patterns(pattern);
            )SQL";
// clang-format on

}  // namespace finance_db::schema
