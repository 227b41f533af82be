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
  // Set when the encrypted file was written but the document could not be appended.
  std::optional<support::Uuid> orphan_attachment;
};

// Builds the document (tags: the automatic ones merged with `given` when automatic tagging is
// on, else `given`), writes an attachment's encrypted file under the key, and appends the
// document to the vault. Holds one slot at a time and never saves the vault. Answers a copy
// of the appended document.
[[nodiscard]] std::expected<models::Document, ImportFailure> import_prepared(
    AppState& state, PreparedFile file, std::string title, std::string file_name,
    std::vector<std::string> given);

}  // namespace app
