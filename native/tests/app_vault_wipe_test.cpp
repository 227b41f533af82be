// Decrypted texts do not outlive the vault in freed memory: this test binary's operator delete
// searches every block it frees, while armed, for a marker text.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "app_vault_fixture.hpp"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_found{0};
constexpr char kMarker[] = "decrypted-7c1d2e9f-marker-text";

void search_freed(void* p) noexcept {
  if (p == nullptr || !g_armed.load(std::memory_order_relaxed)) return;
  if (::memmem(p, ::malloc_usable_size(p), kMarker, sizeof kMarker - 1) != nullptr) ++g_found;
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

}  // namespace
