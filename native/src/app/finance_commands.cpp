// The ledger's transaction commands: the filtered list, the edits of one transaction, the
// tag list and the removal of all transactions.
#include <cstdio>

#include "app/commands.hpp"
#include "app/finance_args.hpp"
#include "app/finance_command_frame.hpp"
#include "support/large_text.hpp"
#include "support/time.hpp"
#include "support/wipe.hpp"

namespace app {

namespace {

using finance_db::FinanceDb;
using finance_db::TransactionFilters;
using finance_frame::change_and_save;
using finance_frame::json_list;
using finance_frame::with_ledger;

[[nodiscard]] CommandResult get_finance_transactions(TransactionFilters filters, AppState& state) {
  // Rows go straight into the answer's JSON; a row that fails discards the whole text. The
  // page asks for the whole ledger, whose JSON is about 1.5 times the database in memory.
  // A caller that takes the items while they are written has them in pieces as they fill,
  // so that the page reads the first while the last are still being written; the page's
  // bridge takes them in columns, which write each key once a piece rather than once a row.
  std::string out;
  ItemStream* stream = current_item_stream();
  auto count = with_ledger(state, [&](FinanceDb& db) {
    if (stream && stream->takes_columns()) {
      out = "[]";
      return db.append_transactions_columns(filters, [&](std::string& text) {
        stream->items(std::move(text));
      }, stream->column_piece_bytes());
    }
    if (stream) {
      const std::size_t piece = stream->piece_bytes();
      support::reserve_large(out, 2 * piece);
      return db.append_transactions_json(filters, out, [&](std::string& text) {
        // The text so far begins with the array's "[" or the comma after the last piece.
        stream->items(text.substr(1));
        support::wipe(text);
      }, piece);
    }
    const bool everything = filters == TransactionFilters{};
    // Pages never written to cost no memory, so reserving generously is cheap, while growing
    // a buffer of tens of megabytes would copy it.
    support::reserve_large(out, everything ? 2 * db.memory_used() + (1 << 16) : 1 << 16);
    return db.append_transactions_json(filters, out);
  });
  if (!count) return std::unexpected(std::move(count.error()));
  std::fprintf(stderr, "[DB] get_finance_transactions returning %zu transactions\n", *count);
  return Answer{RawJson{std::move(out)}};
}

[[nodiscard]] CommandResult set_transaction_category(std::string account_id,
                                                     std::string transaction_id,
                                                     std::optional<std::string> category,
                                                     AppState& state) {
  return change_and_save(state, [&](FinanceDb& db) {
    return db.set_transaction_category(account_id, transaction_id, category,
                                       support::unix_seconds_now());
  });
}

[[nodiscard]] CommandResult set_transaction_reviewed(std::string account_id,
                                                     std::string transaction_id, bool reviewed,
                                                     AppState& state) {
  return change_and_save(state, [&](FinanceDb& db) {
    return db.set_transaction_reviewed(account_id, transaction_id, reviewed);
  });
}

[[nodiscard]] CommandResult set_transaction_excluded(std::string account_id,
                                                     std::string transaction_id, bool excluded,
                                                     AppState& state) {
  return change_and_save(state, [&](FinanceDb& db) {
    return db.set_transaction_excluded(account_id, transaction_id, excluded);
  });
}

[[nodiscard]] CommandResult set_transaction_notes(std::string account_id,
                                                  std::string transaction_id,
                                                  std::optional<std::string> notes,
                                                  AppState& state) {
  return change_and_save(state, [&](FinanceDb& db) {
    return db.set_transaction_notes(account_id, transaction_id, notes);
  });
}

[[nodiscard]] CommandResult set_transaction_tags(std::string account_id, std::string transaction_id,
                                                 std::vector<std::string> tags, AppState& state) {
  return change_and_save(state, [&](FinanceDb& db) {
    return db.set_transaction_tags(account_id, transaction_id, tags);
  });
}

[[nodiscard]] CommandResult get_all_transaction_tags(AppState& state) {
  auto tags = with_ledger(state, [](FinanceDb& db) { return db.get_all_transaction_tags(); });
  if (!tags) return std::unexpected(std::move(tags.error()));
  return json_list(*tags, 16);
}

[[nodiscard]] CommandResult clear_all_transactions(AppState& state) {
  return change_and_save(state, [](FinanceDb& db) { return db.clear_all_transactions(); });
}

}  // namespace

void register_finance_transaction_commands(Dispatcher& d) {
  d.bind<TransactionFilters>("get_finance_transactions", get_finance_transactions);
  d.bind_ledger_change<std::string, std::string, std::optional<std::string>>(
      "set_transaction_category", set_transaction_category);
  d.bind_ledger_change<std::string, std::string, bool>("set_transaction_reviewed",
                                                       set_transaction_reviewed);
  d.bind_ledger_change<std::string, std::string, bool>("set_transaction_excluded",
                                                       set_transaction_excluded);
  d.bind_ledger_change<std::string, std::string, std::optional<std::string>>(
      "set_transaction_notes", set_transaction_notes);
  d.bind_ledger_change<std::string, std::string, std::vector<std::string>>("set_transaction_tags",
                                                                           set_transaction_tags);
  d.bind<>("get_all_transaction_tags", get_all_transaction_tags);
  d.bind_ledger_change<>("clear_all_transactions", clear_all_transactions);
}

}  // namespace app
