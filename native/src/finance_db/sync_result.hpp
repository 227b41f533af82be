#pragma once
// What a bank-data synchronisation answers: how many accounts it wrote, how many
// transactions were new (less the duplicates removed afterwards, never below 0) and how many
// were already known and updated.
#include <cstdint>
#include <string>

#include "support/json.hpp"

namespace finance_db {

struct SyncResult {
  std::uint64_t accounts_synced = 0;
  std::uint64_t transactions_added = 0;
  std::uint64_t transactions_updated = 0;
  bool operator==(const SyncResult&) const = default;

  // {"accounts_synced":A,"transactions_added":B,"transactions_updated":C}
  std::string to_json() const {
    support::JsonWriter out(96);
    out.begin_object();
    out.key("accounts_synced");
    out.unsigned_integer(accounts_synced);
    out.key("transactions_added");
    out.unsigned_integer(transactions_added);
    out.key("transactions_updated");
    out.unsigned_integer(transactions_updated);
    out.end_object();
    return out.take();
  }
};

}  // namespace finance_db
