#pragma once
// What a bank-data synchronisation answers: how many accounts it wrote, how many
// transactions were new (less the duplicates removed afterwards, never below 0) and how many
// were already known and updated.
#include <cstdint>
#include <string>

namespace finance_db {

struct SyncResult {
  std::uint64_t accounts_synced = 0;
  std::uint64_t transactions_added = 0;
  std::uint64_t transactions_updated = 0;
  bool operator==(const SyncResult&) const = default;

  // {"accounts_synced":A,"transactions_added":B,"transactions_updated":C}
  std::string to_json() const {
    return "{\"accounts_synced\":" + std::to_string(accounts_synced) +
           ",\"transactions_added\":" + std::to_string(transactions_added) +
           ",\"transactions_updated\":" + std::to_string(transactions_updated) + "}";
  }
};

}  // namespace finance_db
