// The shared state: guard texts for empty slots, the lock order, and key wiping.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "test_support.hpp"

namespace {

using testing_support::TempDir;

// Every byte of the key equals `fill`, so checking a single byte is enough to recognise it.
crypto::DerivedKey test_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return crypto::DerivedKey::from_bytes(bytes);
}

TEST(AppState, EmptySlotsAnswerTheirGuardTexts) {
  TempDir dir;
  app::AppState state(storage::Storage(dir.path()));
  EXPECT_FALSE(state.is_unlocked());
  EXPECT_EQ(state.key().error(), "Key not available");
  EXPECT_EQ(state.vault().error(), "Vault not loaded");
  EXPECT_EQ(state.finance_db().error(), "Finance database not loaded");
  EXPECT_EQ(app::kVaultLocked, "Vault is locked");

  // The guard is a temporary that ends with this statement. It has to, because is_unlocked() takes
  // the key slot itself.
  state.lock_key().value().emplace(test_key(7));
  EXPECT_TRUE(state.is_unlocked());
  {
    auto key = state.key();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ((*key)->bytes()[0], 7);
  }
  state.lock_vault().value().emplace(models::Vault::new_vault());
  EXPECT_TRUE(state.vault().has_value());
  // An empty slot releases its lock: taking it again does not block.
  EXPECT_FALSE(state.finance_db().has_value());
  EXPECT_FALSE(state.finance_db().has_value());
}

// The key comes first, then either the vault or the ledger. Each block's closing brace frees its
// slots before the next pair.
TEST(AppState, KeyThenOneSlotIsAllowed) {
  TempDir dir;
  app::AppState state(storage::Storage(dir.path()));
  {
    auto key = state.lock_key();
    auto vault = state.lock_vault();
  }
  {
    auto key = state.lock_key();
    auto ledger = state.lock_finance_db();
  }
  {
    auto vault = state.lock_vault();
    // Gives the slot up while the guard variable lives on; otherwise the next line would hold
    // vault and ledger together.
    vault.release();
    auto ledger = state.lock_finance_db();
  }
  SUCCEED();
}

using AppStateDeathTest = ::testing::Test;

TEST(AppStateDeathTest, WrongLockOrderIsAFault) {
  // In this style the child process runs the test again from its start instead of continuing from
  // a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  app::AppState state(storage::Storage(dir.path()));
  // The statement runs in the child only, so the parent's slots stay free for the later cases.
  EXPECT_DEATH(
      {
        auto vault = state.lock_vault();
        auto key = state.lock_key();
      },
      "key slot taken while another slot is held");
  EXPECT_DEATH(
      {
        auto ledger = state.lock_finance_db();
        auto vault = state.lock_vault();
      },
      "vault and ledger slots held together");
  // Even a plain query counts as taking the key slot, so it aborts under a held ledger.
  EXPECT_DEATH(
      {
        auto ledger = state.lock_finance_db();
        (void)state.is_unlocked();
      },
      "key slot taken while another slot is held");
}

TEST(AppState, ReplacingOrDroppingTheKeyWipesIt) {
  TempDir dir;
  app::AppState state(storage::Storage(dir.path()));
  const std::uint8_t* where = nullptr;
  {
    auto key = state.lock_key();
    // The fill is non-zero, so zeros read later can't be the key's original bytes.
    key.value().emplace(test_key(0xAB));
    where = key->bytes().data();
    key.value().reset();
    for (int i = 0; i < 32; ++i) EXPECT_EQ(where[i], 0) << i;  // the slot's own storage
  }
}

}  // namespace
