#pragma once
// Decoding of the `filters` argument of the transaction list.
#include "app/args.hpp"
#include "finance_db/records.hpp"

namespace app {

template <>
struct ArgTraits<finance_db::TransactionFilters> {
  static constexpr ArgType type = ArgType::TransactionFilters;
  [[nodiscard]] static std::expected<finance_db::TransactionFilters, std::string> decode(
      const support::JsonValue& v) {
    return finance_db::transaction_filters_from_value(v);
  }
};

}  // namespace app
