// The ledger through PIN set-up, lock and unlock: opened with the vault's key, saved at lock,
// and a ledger that cannot be opened leaving the vault open, the ledger unloaded and its file
// untouched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "app/command_table.hpp"
#include "stderr_capture.hpp"
#include "test_support.hpp"

namespace {

using json = nlohmann::ordered_json;

class LedgerUnlock : public testing_support::CommandFixture {
 protected:
  std::filesystem::path ledger() const { return data_dir() / "finance" / "finance.db.enc"; }
};

TEST_F(LedgerUnlock, SetUpOpensAnEmptyLedgerAndLockSavesIt) {
  EXPECT_EQ(error("get_hidden_categories"), "Vault is locked");
  ok("setup_pin", R"({"pin":"12345"})");
  EXPECT_EQ(ok("get_finance_transactions", R"({"filters":{}})"), "[]");
  EXPECT_FALSE(std::filesystem::exists(ledger())) << "set-up writes no ledger file";
  ok("upsert_custom_category",
     R"({"name":"Food 'n' \"drink\"\n😀","color":null,"sortOrder":-2147483648,"parentName":"A - B"})");
  ok("lock_vault");
  EXPECT_EQ(error("get_custom_categories"), "Vault is locked");
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  const json cats = json::parse(ok("get_custom_categories"));
  ASSERT_EQ(cats.size(), 1u);
  EXPECT_EQ(cats[0]["name"], "Food 'n' \"drink\"\n\xF0\x9F\x98\x80");
  EXPECT_EQ(cats[0]["sort_order"], -2147483648LL);
  EXPECT_EQ(cats[0]["parent_name"], "A - B");
}

// Arguments of the right types for a row of the command table, so that a command reaches its
// body and its guards.
std::string plain_args(const app::CommandRow& row) {
  json args = json::object();
  for (const auto& arg : row.args) {
    switch (arg.type) {
      case app::ArgType::Text:
        args[std::string(arg.key)] = "x";
        break;
      case app::ArgType::OptionalText:
      case app::ArgType::OptionalBoolean:
        args[std::string(arg.key)] = nullptr;
        break;
      case app::ArgType::Boolean:
        args[std::string(arg.key)] = true;
        break;
      case app::ArgType::Int32:
      case app::ArgType::Int64:
        args[std::string(arg.key)] = 1;
        break;
      case app::ArgType::TextList:
        args[std::string(arg.key)] = json::array();
        break;
      case app::ArgType::Settings:
      case app::ArgType::TransactionFilters:
        args[std::string(arg.key)] = json::object();
        break;
    }
  }
  return args.dump();
}

// A damaged ledger must not lock the person out of intact documents, and must never be
// replaced by an empty ledger: the unlock succeeds, every ledger command says the ledger is
// not loaded (the page shows that its data could not be opened), and the file stays as it is
// through changes of the vault and a lock.
TEST_F(LedgerUnlock, DamagedLedgerOpensTheVaultAndIsNeverReplaced) {
  ok("setup_pin", R"({"pin":"12345"})");
  ok("hide_category", R"({"name":"x"})");
  ok("lock_vault");
  const std::string good = testing_support::read_text(ledger());
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  const std::set<std::string> ledger_commands = {"get_finance_transactions",
                                                 "set_transaction_category",
                                                 "set_transaction_reviewed",
                                                 "set_transaction_excluded",
                                                 "set_transaction_notes",
                                                 "set_transaction_tags",
                                                 "get_all_transaction_tags",
                                                 "clear_all_transactions",
                                                 "get_finance_accounts",
                                                 "get_all_accounts_including_hidden",
                                                 "set_account_hidden",
                                                 "get_hidden_account_ids",
                                                 "get_custom_categories",
                                                 "upsert_custom_category",
                                                 "delete_custom_category",
                                                 "rename_category",
                                                 "get_all_used_categories",
                                                 "get_hidden_categories",
                                                 "hide_category",
                                                 "unhide_category",
                                                 "get_spending_summary",
                                                 "sync_simplefin_data",
                                                 "save_simplefin_token",
                                                 "get_simplefin_token",
                                                 "delete_simplefin_token",
                                                 "is_simplefin_connected"};

  for (const std::string& damaged :
       {flipped, good.substr(0, good.size() - 3), good.substr(0, 11)}) {
    testing_support::write_text(ledger(), damaged);
    testing_support::StderrCapture capture;
    EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
    EXPECT_EQ(capture.text(),
              "[DB] The finance ledger could not be opened (Crypto error); it stays unloaded and "
              "its file is kept\n");
    EXPECT_TRUE(state_.is_unlocked());
    std::size_t seen = 0;
    for (const auto& row : app::command_table()) {
      if (!ledger_commands.contains(std::string(row.name))) continue;
      ++seen;
      EXPECT_EQ(error(row.name, plain_args(row)), "Finance database not loaded") << row.name;
    }
    EXPECT_EQ(seen, ledger_commands.size()) << "a name above is not in the command table";
    ok("create_text_note", R"({"title":"still here","content":"c","tags":[]})");
    ok("lock_vault");
    EXPECT_EQ(testing_support::read_text(ledger()), damaged);
  }

  testing_support::write_text(ledger(), good);
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_EQ(ok("get_hidden_categories"), R"(["x"])");
  EXPECT_EQ(json::parse(ok("list_documents")).size(), 3u);
}

}  // namespace
