/*
 * Holds the fixed table of commands that a call is looked up in by name. Each row points to a rule
 * array with the keys and types of its arguments, and says whether the body takes the shared state
 * and how it runs. The arrays come first because the rows hold spans over them. Everything is
 * constant and lives for the whole run, so the spans and pointers handed out stay valid and need
 * no lock.
 */
#include "app/command_table.hpp"

#include <algorithm>

namespace app {

namespace {

// These arrays need static storage, which namespace scope gives them: the rows below keep only a
// pointer and a length, not a copy. The order of the entries is the order of decoding, so with
// several bad arguments it settles which one is met first.
constexpr ArgRule k_pick_save_path[] = {{"defaultName", ArgType::Text}};
// The PIN travels as text, so leading zeros survive: "0123" stays four characters, while the JSON
// number 123 is refused by the text decoder.
constexpr ArgRule k_setup_pin[] = {{"pin", ArgType::Text}};
constexpr ArgRule k_verify_pin[] = {{"pin", ArgType::Text}};
// Optional, so null decodes to an empty value that the body can tell apart from an explicit false.
constexpr ArgRule k_lock_vault[] = {{"discardUnsaved", ArgType::OptionalBoolean}};
constexpr ArgRule k_get_document[] = {{"id", ArgType::Text}};
constexpr ArgRule k_delete_document[] = {{"id", ArgType::Text}};
// The tags are a required list: an empty array is accepted by the list decoder, null is not.
constexpr ArgRule k_update_document_tags[] = {{"id", ArgType::Text}, {"tags", ArgType::TextList}};
constexpr ArgRule k_update_document_title[] = {{"id", ArgType::Text}, {"title", ArgType::Text}};
constexpr ArgRule k_create_text_note[] = {{"title", ArgType::Text}, {"content", ArgType::Text}, {"tags", ArgType::TextList}};
// None of the four is optional, so this call has no form for a partial change: null for the title,
// say, is refused rather than read as "leave it alone".
constexpr ArgRule k_update_text_note[] = {{"id", ArgType::Text}, {"title", ArgType::Text}, {"content", ArgType::Text}, {"tags", ArgType::TextList}};
constexpr ArgRule k_update_settings[] = {{"settings", ArgType::Settings}};
constexpr ArgRule k_add_file_attachment[] = {{"title", ArgType::Text}, {"filePath", ArgType::Text}, {"tags", ArgType::TextList}};
// One entry that is not a text refuses the whole list while decoding, before any path in it
// reaches the body.
constexpr ArgRule k_add_file_attachments_bulk[] = {{"filePaths", ArgType::TextList}};
constexpr ArgRule k_get_files_from_folder[] = {{"folderPath", ArgType::Text}};
constexpr ArgRule k_get_attachment_data[] = {{"id", ArgType::Text}};
constexpr ArgRule k_export_attachment[] = {{"id", ArgType::Text}, {"destination", ArgType::Text}};
constexpr ArgRule k_compute_file_checksums[] = {{"filePaths", ArgType::TextList}};
constexpr ArgRule k_get_finance_transactions[] = {{"filters", ArgType::TransactionFilters}};
// A transaction is named by two keys, the account's id and its own, here and in the four rule
// arrays that follow. The category may be null, which reaches the body as an empty optional and
// not as the text "".
constexpr ArgRule k_set_transaction_category[] = {{"accountId", ArgType::Text}, {"transactionId", ArgType::Text}, {"category", ArgType::OptionalText}};
constexpr ArgRule k_set_transaction_reviewed[] = {{"accountId", ArgType::Text}, {"transactionId", ArgType::Text}, {"reviewed", ArgType::Boolean}};
constexpr ArgRule k_set_transaction_excluded[] = {{"accountId", ArgType::Text}, {"transactionId", ArgType::Text}, {"excluded", ArgType::Boolean}};
constexpr ArgRule k_set_transaction_notes[] = {{"accountId", ArgType::Text}, {"transactionId", ArgType::Text}, {"notes", ArgType::OptionalText}};
constexpr ArgRule k_set_transaction_tags[] = {{"accountId", ArgType::Text}, {"transactionId", ArgType::Text}, {"tags", ArgType::TextList}};
constexpr ArgRule k_set_account_hidden[] = {{"accountId", ArgType::Text}, {"hidden", ArgType::Boolean}};
// The colour and the parent accept null, but the sort order must be an integer within 32 bits: -1
// decodes, 2147483648 is refused.
constexpr ArgRule k_upsert_custom_category[] = {{"name", ArgType::Text}, {"color", ArgType::OptionalText}, {"sortOrder", ArgType::Int32}, {"parentName", ArgType::OptionalText}};
constexpr ArgRule k_delete_custom_category[] = {{"name", ArgType::Text}};
constexpr ArgRule k_rename_category[] = {{"oldName", ArgType::Text}, {"newName", ArgType::Text}};
constexpr ArgRule k_hide_category[] = {{"name", ArgType::Text}};
constexpr ArgRule k_unhide_category[] = {{"name", ArgType::Text}};
// Both bounds are required 64-bit integers; null is refused, so an open-ended range has to be sent
// as explicit numbers.
constexpr ArgRule k_get_spending_summary[] = {{"start", ArgType::Int64}, {"end", ArgType::Int64}};
constexpr ArgRule k_simplefin_claim_token[] = {{"setupToken", ArgType::Text}};
constexpr ArgRule k_simplefin_fetch_accounts[] = {{"accessUrl", ArgType::Text}};
constexpr ArgRule k_save_simplefin_token[] = {{"accessUrl", ArgType::Text}};

// Each row reads name, argument rules, takes_state, run mode; {} is an empty span, for a command
// without arguments. The last two fields are independent: the pickers run as tasks without the
// state, get_files_from_folder runs synchronously without it, and sync_simplefin_data is the one
// task that receives it. A body that comes to need the shared state must have its flag changed
// here too.
constexpr CommandRow kRows[] = {
    // Shell.
    {"accept_tos", {}, true, RunMode::Sync},
    {"check_tos_accepted", {}, true, RunMode::Sync},
    {"get_data_path", {}, true, RunMode::Sync},
    {"pick_file", {}, false, RunMode::Task},
    {"pick_files", {}, false, RunMode::Task},
    {"pick_folder", {}, false, RunMode::Task},
    {"pick_save_path", k_pick_save_path, false, RunMode::Task},
    // Document vault.
    {"check_vault_exists", {}, true, RunMode::Sync},
    {"setup_pin", k_setup_pin, true, RunMode::Sync},
    {"verify_pin", k_verify_pin, true, RunMode::Sync},
    {"lock_vault", k_lock_vault, true, RunMode::Sync},
    {"list_documents", {}, true, RunMode::Sync},
    {"get_document", k_get_document, true, RunMode::Sync},
    {"delete_document", k_delete_document, true, RunMode::Sync},
    {"get_all_tags", {}, true, RunMode::Sync},
    {"update_document_tags", k_update_document_tags, true, RunMode::Sync},
    {"update_document_title", k_update_document_title, true, RunMode::Sync},
    {"create_text_note", k_create_text_note, true, RunMode::Sync},
    {"update_text_note", k_update_text_note, true, RunMode::Sync},
    {"get_settings", {}, true, RunMode::Sync},
    {"update_settings", k_update_settings, true, RunMode::Sync},
    {"add_file_attachment", k_add_file_attachment, true, RunMode::Sync},
    {"add_file_attachments_bulk", k_add_file_attachments_bulk, true, RunMode::Sync},
    {"get_files_from_folder", k_get_files_from_folder, false, RunMode::Sync},
    {"get_inbox_path", {}, true, RunMode::Sync},
    {"process_inbox", {}, true, RunMode::Sync},
    {"get_attachment_data", k_get_attachment_data, true, RunMode::Sync},
    {"export_attachment", k_export_attachment, true, RunMode::Sync},
    {"get_vault_stats", {}, true, RunMode::Sync},
    {"get_vault_checksums", {}, true, RunMode::Sync},
    {"compute_file_checksums", k_compute_file_checksums, false, RunMode::Sync},
    // Finance ledger.
    {"get_finance_transactions", k_get_finance_transactions, true, RunMode::Sync},
    {"set_transaction_category", k_set_transaction_category, true, RunMode::Sync},
    {"set_transaction_reviewed", k_set_transaction_reviewed, true, RunMode::Sync},
    {"set_transaction_excluded", k_set_transaction_excluded, true, RunMode::Sync},
    {"set_transaction_notes", k_set_transaction_notes, true, RunMode::Sync},
    {"set_transaction_tags", k_set_transaction_tags, true, RunMode::Sync},
    {"get_all_transaction_tags", {}, true, RunMode::Sync},
    {"clear_all_transactions", {}, true, RunMode::Sync},
    {"get_finance_accounts", {}, true, RunMode::Sync},
    {"get_all_accounts_including_hidden", {}, true, RunMode::Sync},
    {"set_account_hidden", k_set_account_hidden, true, RunMode::Sync},
    {"get_hidden_account_ids", {}, true, RunMode::Sync},
    {"get_custom_categories", {}, true, RunMode::Sync},
    {"upsert_custom_category", k_upsert_custom_category, true, RunMode::Sync},
    {"delete_custom_category", k_delete_custom_category, true, RunMode::Sync},
    {"rename_category", k_rename_category, true, RunMode::Sync},
    {"get_all_used_categories", {}, true, RunMode::Sync},
    {"get_hidden_categories", {}, true, RunMode::Sync},
    {"hide_category", k_hide_category, true, RunMode::Sync},
    {"unhide_category", k_unhide_category, true, RunMode::Sync},
    {"get_spending_summary", k_get_spending_summary, true, RunMode::Sync},
    // Bank-data synchronisation.
    {"simplefin_claim_token", k_simplefin_claim_token, false, RunMode::Task},
    {"simplefin_fetch_accounts", k_simplefin_fetch_accounts, false, RunMode::Task},
    {"sync_simplefin_data", {}, true, RunMode::Task},
    {"save_simplefin_token", k_save_simplefin_token, true, RunMode::Sync},
    {"get_simplefin_token", {}, true, RunMode::Sync},
    {"delete_simplefin_token", {}, true, RunMode::Sync},
    {"is_simplefin_connected", {}, true, RunMode::Sync},
};

// Adding or removing a row stops the build until this number is changed with it, so a row can't
// vanish unnoticed. It counts rows only: two rows of the same name would still compile.
static_assert(std::size(kRows) == 59);

}  // namespace

std::span<const CommandRow> command_table() { return kRows; }

// A linear scan over the 59 rows; if a name occurred twice, the first row would win. The
// comparison is exact, so "Get_settings" or a name with a trailing space gives null, which the
// caller must test before use. The pointer refers to the table itself and must not be freed.
const CommandRow* find_command(std::string_view name) {
  auto it = std::find_if(std::begin(kRows), std::end(kRows),
                         [&](const CommandRow& row) { return row.name == name; });
  return it == std::end(kRows) ? nullptr : &*it;
}

// The switch has no default on purpose of coverage: compilers that warn about unhandled
// enumerators can then point here when ArgType grows. The views refer to string literals, so they
// stay valid.
std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::Text: return "text";
    case ArgType::OptionalText: return "optional text";
    case ArgType::Boolean: return "boolean";
    case ArgType::OptionalBoolean: return "optional boolean";
    case ArgType::Int32: return "32-bit signed integer";
    case ArgType::Int64: return "64-bit signed integer";
    case ArgType::TextList: return "list of texts";
    case ArgType::Settings: return "Settings";
    case ArgType::TransactionFilters: return "TransactionFilters";
  }
  // Reached only by a value outside the nine enumerators, such as one made by a cast; without it
  // the function would run off its end.
  return "unknown";
}

}  // namespace app
