#pragma once
// The frame shared by the ledger's command bodies: the unlocked test, the ledger slot with
// its guard text, database errors as their display text, and the save after a change (taken
// only once the ledger slot is released, as the lock order requires).
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "app/answer.hpp"
#include "app/app_state.hpp"
#include "app/finance_state.hpp"
#include "finance_db/finance_db.hpp"
#include "support/json.hpp"

namespace app {
class Dispatcher;
// The two halves of register_finance_commands.
void register_finance_transaction_commands(Dispatcher& dispatcher);
void register_finance_category_commands(Dispatcher& dispatcher);
}  // namespace app

namespace app::finance_frame {

// Runs `work(FinanceDb&)` under the ledger slot; answers its value or its error text.
template <class Work>
auto with_ledger(AppState& state, Work work)
    -> std::expected<typename std::invoke_result_t<Work, finance_db::FinanceDb&>::value_type,
                     std::string> {
  if (!state.is_unlocked()) return std::unexpected(std::string(kVaultLocked));
  auto slot = state.finance_db();
  if (!slot) return std::unexpected(std::move(slot.error()));
  auto result = work(**slot);
  if (!result) return std::unexpected(result.error().to_string());
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A changing command: `work` under the ledger slot, then the save (or the note that the
// ledger changed, for the save shared by a run of changes); answers null on success.
template <class Work>
[[nodiscard]] CommandResult change_and_save(AppState& state, Work work) {
  auto changed = with_ledger(state, work);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (auto saved = save_ledger_change(state); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return null_answer();
}

// A list of records as a JSON array (records written in their exact field order).
template <class T>
[[nodiscard]] CommandResult json_list(const std::vector<T>& items,
                                      std::size_t reserve_per_item = 64) {
  support::JsonWriter out(items.size() * reserve_per_item + 2);
  out.begin_array();
  for (const auto& item : items) {
    if constexpr (std::is_same_v<T, std::string>) {
      out.string(item);
    } else {
      finance_db::write_json(out, item);
    }
  }
  out.end_array();
  return written_answer(out);
}

}  // namespace app::finance_frame
