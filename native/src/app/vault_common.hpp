#pragma once
// What the vault's command bodies share: the one route by which a changed vault reaches the
// disk, the ledger hooks of unlock and lock, document ids and answers, and the registration of
// each area's bodies.
#include <expected>
#include <string>
#include <string_view>

#include "app/answer.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "models/vault.hpp"
#include "support/uuid.hpp"

namespace app {

inline constexpr std::string_view kInvalidDocumentId = "Invalid document ID";
inline constexpr std::string_view kDocumentNotFound = "Document not found";

// Writes the whole vault under the key: takes the key slot, then the vault slot, and holds both
// through the write. Never changes the vault in memory. Errors: "Key not available",
// "Vault not loaded" or the storage error text.
[[nodiscard]] std::expected<void, std::string> save_vault(AppState& state);

// The ledger's part of set-up and unlock, after the key and the vault are installed: opens
// the finance ledger under the key (the single call site that does). An error text is the
// command's answer while the vault stays unlocked.
[[nodiscard]] std::expected<void, std::string> open_ledger_after_unlock(AppState& state);
// Saves, once more, what the open vault and ledger hold that no save has written (a change
// whose own save failed), so that it is not lost at a lock or at the end of the run. With
// `Always` the ledger is saved even when it holds no such change, as the lock does. Holds the
// key slot throughout, and the vault slot, then the ledger slot, each for its save.
// Errors: the first failed save of a store that holds an unsaved change (the change stays in
// memory); the failed save of a store without one is no error. Nothing to do while locked.
enum class LedgerSave { WhenUnsaved, Always };
[[nodiscard]] std::expected<void, std::string> save_unsaved_changes(AppState& state,
                                                                   LedgerSave ledger);
// The same under the key of the key slot, which the caller holds.
[[nodiscard]] std::expected<void, std::string> save_unsaved_changes(
    AppState& state, const crypto::DerivedKey& key, LedgerSave ledger);
// The same at the end of the run, when no one is left to answer: a failure is a "[STORE]" line
// on standard error saying that the latest changes could not be saved.
void save_before_exit(AppState& state);

// Parses a command's document id ("Invalid document ID").
[[nodiscard]] std::expected<support::Uuid, std::string> parse_document_id(std::string_view text);
// The document with the id in the vault, or null.
[[nodiscard]] models::Document* find_document(models::Vault& vault, const support::Uuid& id);
// A full document as the answer, in its exact JSON form.
[[nodiscard]] CommandResult document_answer(const models::Document& document);

// A command body's result when a guard or a step failed.
[[nodiscard]] inline CommandResult fail(std::string text) {
  return std::unexpected(std::move(text));
}
[[nodiscard]] inline CommandResult fail(std::string_view text) {
  return std::unexpected(std::string(text));
}
[[nodiscard]] inline CommandResult fail(const char* text) {
  return std::unexpected(std::string(text));
}

void register_vault_session_commands(Dispatcher& dispatcher);
void register_vault_document_commands(Dispatcher& dispatcher);
void register_vault_import_commands(Dispatcher& dispatcher);
void register_vault_inbox_commands(Dispatcher& dispatcher);
void register_vault_attachment_commands(Dispatcher& dispatcher);

}  // namespace app
