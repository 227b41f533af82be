/*
 * Gives locked access to the key, vault and ledger slots, and aborts the process when a thread
 * breaks their lock order. A guard calls enter_slot before it waits on its mutex and leave_slot
 * after unlocking, so the per-thread mask covers slots held or being waited for. The accessors
 * then return that guard, or an error text when the slot is empty.
 */
#include "app/app_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace app {

namespace detail {

namespace {
// One bit per SlotId: key and vault held together read 1 | 2 = 3.
thread_local std::uint8_t held_slots = 0;

[[noreturn]] void lock_order_fault(const char* what) {
  std::fprintf(stderr, "internal fault: lock order violated: %s\n", what);
  std::abort();
}
}  // namespace

// Checking before the mutex is locked makes a second lock by the same thread abort rather than
// deadlock.
void enter_slot(SlotId id) {
  const auto bit = static_cast<std::uint8_t>(id);
  if (held_slots & bit) lock_order_fault("slot taken twice by one thread");
  switch (id) {
    case SlotId::Key:
      if (held_slots != 0) lock_order_fault("key slot taken while another slot is held");
      break;
    case SlotId::Vault:
    case SlotId::FinanceDb:
      // A held key (1) passes this test, so key then vault is allowed.
      if (held_slots & (static_cast<std::uint8_t>(SlotId::Vault) |
                        static_cast<std::uint8_t>(SlotId::FinanceDb))) {
        lock_order_fault("vault and ledger slots held together");
      }
      break;
  }
  held_slots |= bit;
}

void leave_slot(SlotId id) noexcept { held_slots &= static_cast<std::uint8_t>(~static_cast<std::uint8_t>(id)); }

}  // namespace detail

bool AppState::is_unlocked() {
  auto guard = key_.lock();
  return guard.has_value();
}

[[nodiscard]] std::expected<KeySlot::Guard, std::string> AppState::key() {
  auto guard = key_.lock();
  if (!guard.has_value()) return std::unexpected(std::string(kKeyNotAvailable));
  return guard;
}

[[nodiscard]] std::expected<VaultSlot::Guard, std::string> AppState::vault() {
  auto guard = vault_.lock();
  if (!guard.has_value()) return std::unexpected(std::string(kVaultNotLoaded));
  return guard;
}

[[nodiscard]] std::expected<FinanceDbSlot::Guard, std::string> AppState::finance_db() {
  auto guard = finance_db_.lock();
  if (!guard.has_value()) return std::unexpected(std::string(kFinanceDbNotLoaded));
  return guard;
}

}  // namespace app
