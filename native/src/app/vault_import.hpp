#pragma once
// One file's way into the vault, shared by the single, bulk and inbox imports: the kind, the
// MIME type, the tags, the encrypted attachment file and the append to the vault.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "models/vault.hpp"

namespace app {

// A file read whole and classified: a text note when its name marks it as text and its
// content is clean UTF-8, otherwise an attachment with its MIME type by extension.
struct PreparedFile {
  bool is_note = false;
  std::string text;                 // note
  std::vector<std::uint8_t> bytes;  // attachment
  std::string mime_type;            // attachment
};

// `path` is the path's bytes; its last component decides the name rules.
PreparedFile prepare_file(std::string_view path, std::vector<std::uint8_t> content);

struct ImportFailure {
  std::string text;  // "Vault not loaded", "Key not available" or a storage error
};

// Builds the document (tags: the automatic ones merged with `given` when automatic tagging is
// on, else `given`), writes an attachment's encrypted file under the key, and appends the
// document to the vault. Holds one slot at a time and never saves the vault. Answers a copy
// of the appended document. A failure leaves neither the document nor its file behind.
[[nodiscard]] std::expected<models::Document, ImportFailure> import_prepared(
    AppState& state, PreparedFile file, std::string title, std::string file_name,
    std::vector<std::string> given);

// A failed save of the whole vault. `vault_replaced`: the vault file on disk was replaced all
// the same (only the flush of its folder failed, or what happened cannot be told), so it may
// name every document the save held.
struct SaveFailure {
  std::string text;
  bool vault_replaced = false;
  bool was_unsaved = false;  // whether the vault held an unsaved change before this save
};
[[nodiscard]] std::expected<void, SaveFailure> save_vault_noting_replacement(AppState& state);

// Takes documents that a failed command added back out of the vault in memory, so that a
// retry makes exactly one, and deletes the attachment files written for them, except when
// the vault on disk may name them (`failed_save` replaced it): a file the vault on disk names
// is never deleted. `failed_save` is the save that failed, none when the command stopped
// before saving; when it did not replace the vault file, the vault is again as unsaved as it
// was before that save.
void take_back_new_documents(AppState& state, const std::vector<support::Uuid>& ids,
                             const std::vector<support::Uuid>& written_files,
                             const SaveFailure* failed_save);

}  // namespace app
