#pragma once
// The fixed SQL texts of the ledger: the schema script, the migration batches and checks,
// and the duplicate-removal statement.
#include <string_view>

namespace finance_db::schema {

// Creates a new ledger: foreign keys on, seven tables, three indexes (3,004 bytes).
extern const char* const kSchemaScript;

// Batches of the migration steps that create a table when it is missing.
extern const char* const kMigrationCustomCategories;  // without parent_name, as first shipped
extern const char* const kMigrationHiddenCategories;
extern const char* const kMigrationLearnedPatterns;  // and its index

// Of every group of transactions equal in account, posted time, amount and description,
// keeps the one inserted first.
inline constexpr std::string_view kRemoveDuplicates =
    "DELETE FROM transactions\n"
    "               WHERE rowid NOT IN (\n"
    "                   SELECT MIN(rowid)\n"
    "                   FROM transactions\n"
    "                   GROUP BY account_id, posted, amount, description\n"
    "               )";

// The seven tables in the order of the saved script's contents part.
inline constexpr std::string_view kTables[] = {
    "credentials",       "institutions",      "accounts",         "transactions",
    "custom_categories", "hidden_categories", "learned_patterns",
};

}  // namespace finance_db::schema
