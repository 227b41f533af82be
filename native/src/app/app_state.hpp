#pragma once
// The one piece of shared, mutable state of the back end: the storage layout and three
// separately locked slots (the key, the vault, the ledger), all empty while locked.
//
// Lock order, without exception: the key slot is taken first or not at all (never while the
// vault or the ledger slot is held), and the vault and ledger slots are never held together.
// Every guard checks this on the calling thread and stops the process on a violation, since a
// wrong order is a programming fault that can deadlock a synchronisation against a command.
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/crypto.hpp"
#include "finance_db/finance_db.hpp"
#include "models/vault.hpp"
#include "storage/storage.hpp"

namespace app {

inline constexpr std::string_view kVaultLocked = "Vault is locked";
inline constexpr std::string_view kVaultNotLoaded = "Vault not loaded";
inline constexpr std::string_view kKeyNotAvailable = "Key not available";
inline constexpr std::string_view kFinanceDbNotLoaded = "Finance database not loaded";

enum class SlotId : std::uint8_t { Key = 1, Vault = 2, FinanceDb = 4 };

namespace detail {
// Marks a slot as taken by the calling thread after checking the lock order.
void enter_slot(SlotId id);
void leave_slot(SlotId id) noexcept;
}  // namespace detail

template <class T, SlotId Id>
class Slot {
 public:
  // Holds the slot's lock for its lifetime; gives access to the (possibly empty) value.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::move(other.lock_)), value_(std::exchange(other.value_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { release(); }

    bool has_value() const { return value_->has_value(); }
    T& operator*() { return **value_; }
    T* operator->() { return &**value_; }
    std::optional<T>& value() { return *value_; }
    // Releases the lock early; the guard is unusable afterwards.
    void release() noexcept {
      if (value_ != nullptr) {
        value_ = nullptr;
        lock_.unlock();
        detail::leave_slot(Id);
      }
    }

   private:
    friend class Slot;
    Guard(std::mutex& m, std::optional<T>& v) : value_(&v) {
      detail::enter_slot(Id);
      lock_ = std::unique_lock<std::mutex>(m);
    }
    std::unique_lock<std::mutex> lock_;
    std::optional<T>* value_;
  };

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

using KeySlot = Slot<crypto::DerivedKey, SlotId::Key>;
using VaultSlot = Slot<models::Vault, SlotId::Vault>;
using FinanceDbSlot = Slot<finance_db::FinanceDb, SlotId::FinanceDb>;

class AppState {
 public:
  explicit AppState(storage::Storage storage) : storage_(std::move(storage)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Fixed for the run; needs no lock.
  const storage::Storage& storage() const { return storage_; }

  // The "unlocked" test of every command: whether a key is held (the key lock is released
  // before this returns).
  bool is_unlocked();

  KeySlot::Guard lock_key() { return key_.lock(); }
  VaultSlot::Guard lock_vault() { return vault_.lock(); }
  FinanceDbSlot::Guard lock_finance_db() { return finance_db_.lock(); }

  // The same, answering the slot's guard text when it is empty (the lock is then released).
  [[nodiscard]] std::expected<KeySlot::Guard, std::string> key();
  [[nodiscard]] std::expected<VaultSlot::Guard, std::string> vault();
  [[nodiscard]] std::expected<FinanceDbSlot::Guard, std::string> finance_db();

  // Whether the vault (the ledger) in its slot holds a change that no save has written: set
  // by a failed save, cleared by a successful one and whenever the slot is filled or emptied.
  // Written only while that slot is held.
  bool vault_unsaved() const { return vault_unsaved_.load(); }
  bool ledger_unsaved() const { return ledger_unsaved_.load(); }
  void set_vault_unsaved(bool unsaved) { vault_unsaved_.store(unsaved); }
  void set_ledger_unsaved(bool unsaved) { ledger_unsaved_.store(unsaved); }

 private:
  storage::Storage storage_;
  // Declared so that destruction drops the ledger and the vault before the key is wiped.
  KeySlot key_;
  VaultSlot vault_;
  FinanceDbSlot finance_db_;
  std::atomic<bool> vault_unsaved_{false};
  std::atomic<bool> ledger_unsaved_{false};
};

}  // namespace app
