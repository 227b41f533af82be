// The ledger through PIN set-up, lock and unlock: opened with the vault's key, saved at lock,
// and a ledger that cannot be opened leaving the vault unlocked with its error as the answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

TEST_F(LedgerUnlock, DamagedLedgerLeavesTheVaultUnlocked) {
  ok("setup_pin", R"({"pin":"12345"})");
  ok("hide_category", R"({"name":"x"})");
  ok("lock_vault");
  const std::string good = testing_support::read_text(ledger());
  testing_support::write_text(ledger(), good.substr(0, good.size() - 3));
  EXPECT_EQ(error("verify_pin", R"({"pin":"12345"})"), "Crypto error: Decryption failed");
  EXPECT_EQ(error("get_hidden_categories"), "Finance database not loaded");
  EXPECT_TRUE(call("list_documents").ok) << "the vault itself is unlocked";
  // Locking without a ledger writes nothing over the damaged file.
  ok("lock_vault");
  EXPECT_EQ(testing_support::read_text(ledger()), good.substr(0, good.size() - 3));
  testing_support::write_text(ledger(), good);
  EXPECT_EQ(ok("verify_pin", R"({"pin":"12345"})"), "true");
  EXPECT_EQ(ok("get_hidden_categories"), R"(["x"])");
}

}  // namespace
