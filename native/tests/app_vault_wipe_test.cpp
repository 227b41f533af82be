// Decrypted texts do not outlive the vault or the ledger in freed memory: this test binary's
// operator delete searches every block it frees, while armed, for a marker text (and for any
// other byte strings a test names).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/finance_state.hpp"
#include "app/vault_common.hpp"
#include "app_vault_fixture.hpp"
#include "finance_db/finance_db_testing.hpp"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_found{0};
constexpr char kMarker[] = "decrypted-7c1d2e9f-marker-text";
// More byte strings to look for, set before arming.
std::vector<std::string> g_more;

void search_freed(void* p) noexcept {
  if (p == nullptr || !g_armed.load(std::memory_order_relaxed)) return;
  const std::size_t n = ::malloc_usable_size(p);
  if (::memmem(p, n, kMarker, sizeof kMarker - 1) != nullptr) ++g_found;
  for (const std::string& more : g_more) {
    if (::memmem(p, n, more.data(), more.size()) != nullptr) ++g_found;
  }
}

// Counts the freed blocks that still held the marker while `body` ran.
template <class Body>
int freed_with_marker(Body&& body) {
  g_found = 0;
  g_armed = true;
  body();
  g_armed = false;
  return g_found.load();
}

}  // namespace

// GCC pairs an inlined operator new of the standard library with the free below and warns;
// both are this file's replacements on top of malloc, so every pair matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The standard library also asks for memory that may be missing (a sort's buffer).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  search_freed(p);
  std::free(p);
}
void operator delete(void* p) noexcept {
  search_freed(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  search_freed(p);
  std::free(p);
}

namespace {

models::Vault vault_with_marker() {
  const std::string text = std::string(kMarker) + " of a note long enough for the heap";
  models::Vault vault;
  vault.add_document(models::Document::new_text_note(text, text + text, {text}));
  vault.add_document(models::Document::new_file_attachment(text, text + ".pdf", text, 1, {}, text));
  // A note shortened in place keeps its older, longer text beyond its end.
  std::get<models::TextNote>(vault.documents[0].document_type).content.resize(3);
  return vault;
}

TEST(VaultWipe, TheSearchFindsAnUnwipedText) {
  std::optional<std::string> plain(std::string(kMarker) + " of a plain string");
  EXPECT_EQ(freed_with_marker([&] { plain.reset(); }), 1);
}

TEST(VaultWipe, ADroppedOrReplacedVaultLeavesNoTextInFreedMemory) {
  std::optional<models::Vault> slot = vault_with_marker();
  EXPECT_EQ(freed_with_marker([&] { slot.reset(); }), 0);
  models::Vault replaced = vault_with_marker();
  EXPECT_EQ(freed_with_marker([&] { replaced = models::Vault{}; }), 0);
  replaced = vault_with_marker();
  models::Vault other = vault_with_marker();
  EXPECT_EQ(freed_with_marker([&] { replaced = std::move(other); }), 0);
  const models::Vault copy = replaced;
  EXPECT_EQ(freed_with_marker([&] { replaced = models::Vault{}; }), 0);
  EXPECT_EQ(copy.documents.size(), 2u);
}

class VaultWipeAtLock : public vault_testing::VaultFixture {};

TEST_F(VaultWipeAtLock, LockingEmptiesTheVaultSlotWithoutLeavingItsTexts) {
  unlock();
  // Put straight into the slot: a command's own arguments are freed by its worker thread after
  // it has answered, and that would race with the search.
  const std::string body = std::string(kMarker) + " in a note's body, long enough for the heap";
  state_.lock_vault().value()->add_document(models::Document::new_text_note("title", body, {}));
  EXPECT_EQ(freed_with_marker([&] { ok("lock_vault"); }), 0);
  EXPECT_FALSE(state_.lock_vault().has_value());
}

// The ledger keeps the saved text of its rows between saves, compressed: dropping the ledger at
// the lock leaves neither that text nor any buffer it passed through in freed memory.
TEST_F(VaultWipeAtLock, LockingDropsTheLedgerWithoutLeavingItsKeptText) {
  unlock();
  ASSERT_TRUE(app::open_ledger_after_unlock(state_).has_value());
  {
    auto db = state_.lock_finance_db();
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(finance_db::testing::connection(*db),
                           "INSERT INTO accounts (id, name, balance, last_sync_at) VALUES "
                           "('a', 'A', '1', 1)",
                           nullptr, nullptr, &err),
              SQLITE_OK);
    for (int i = 0; i < 3000; ++i) {
      finance_db::StoredTransaction t;
      t.id = "t" + std::to_string(i);
      t.account_id = "a";
      t.posted = i;
      t.amount = "-1";
      t.description = std::string(kMarker) + " " + std::to_string(i * 7919 % 10007);
      t.created_at = 1;
      ASSERT_TRUE(db->upsert_transaction(t).has_value());
    }
  }
  ASSERT_TRUE(app::save_finance_db(state_).has_value());
  ok("set_transaction_notes", R"({"accountId":"a","transactionId":"t5","notes":"n"})");
  {
    auto db = state_.lock_finance_db();
    const auto& kept = finance_db::testing::kept_transactions(*db);
    ASSERT_EQ(kept.rows(), 3000u);
    // Long stretches of each compressed block, past its frame header.
    for (const std::string& packed : kept.packed_copies()) {
      ASSERT_GT(packed.size(), 96u);
      g_more.push_back(packed.substr(32, 64));
    }
  }
  EXPECT_EQ(freed_with_marker([&] { ok("lock_vault"); }), 0);
  g_more.clear();
  EXPECT_FALSE(state_.lock_finance_db().has_value());
}

}  // namespace
