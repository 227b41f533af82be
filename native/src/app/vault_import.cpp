// File import: one file, several files, and the listing of a folder's files.
#include "app/vault_import.hpp"

#include <optional>

#include "app/vault_common.hpp"
#include "app/vault_files.hpp"
#include "app/vault_tags.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace app {

namespace {

constexpr std::string_view kUnknownName = "unknown";

// The file name the single and bulk imports record: "unknown" unless it is valid UTF-8.
std::string import_file_name(std::string_view path) {
  auto name = last_component(path);
  if (!name || !support::is_valid_utf8(*name)) return std::string(kUnknownName);
  return std::string(*name);
}

[[nodiscard]] CommandResult add_file_attachment(std::string title, std::string file_path,
                                                std::vector<std::string> tags, AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  if (auto vault = state.vault(); !vault) return fail(std::move(vault.error()));
  auto content = read_regular_file(file_path);
  if (!content) return fail("Failed to read file: " + content.error().message());
  PreparedFile file = prepare_file(file_path, std::move(*content));
  auto doc = import_prepared(state, std::move(file), std::move(title), import_file_name(file_path),
                             std::move(tags));
  if (!doc) return fail(std::move(doc.error().text));
  if (auto saved = save_vault(state); !saved) return fail(std::move(saved.error()));
  return document_answer(*doc);
}

[[nodiscard]] CommandResult add_file_attachments_bulk(std::vector<std::string> paths,
                                                      AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  if (auto vault = state.vault(); !vault) return fail(std::move(vault.error()));
  support::JsonWriter out;
  out.begin_array();
  for (const auto& path : paths) {
    if (!is_regular_path(path)) continue;
    auto content = read_regular_file(path);
    if (!content) continue;
    std::string name = import_file_name(path);
    PreparedFile file = prepare_file(path, std::move(*content));
    auto doc = import_prepared(state, std::move(file), name, name, {});
    // A stop leaves the documents appended so far in memory, for the next successful save.
    if (!doc) return fail(std::move(doc.error().text));
    models::write_json(out, *doc);
  }
  out.end_array();
  if (auto saved = save_vault(state); !saved) return fail(std::move(saved.error()));
  if (out.failed()) return fail(out.error());
  return Answer{RawJson{out.take()}};
}

[[nodiscard]] CommandResult get_files_from_folder(std::string folder_path) {
  std::vector<std::string> files;
  if (is_directory_path(folder_path)) {
    auto listed = collect_files_from_dir(folder_path);
    if (!listed) return fail(std::move(listed.error()));
    files = std::move(*listed);
  }
  return text_list_answer(files);
}

}  // namespace

PreparedFile prepare_file(std::string_view path, std::vector<std::uint8_t> content) {
  PreparedFile file;
  if (is_text_file_extension(path)) {
    if (auto text = try_read_as_text(content)) {
      file.is_note = true;
      file.text = std::move(*text);
      return file;
    }
  }
  auto name = last_component(path);
  file.mime_type = mime_type_for_name(name ? *name : std::string_view());
  file.bytes = std::move(content);
  return file;
}

[[nodiscard]] std::expected<models::Document, ImportFailure> import_prepared(
    AppState& state, PreparedFile file, std::string title, std::string file_name,
    std::vector<std::string> given) {
  std::vector<std::string> tags;
  {
    auto vault = state.vault();
    if (!vault) return std::unexpected(ImportFailure{std::move(vault.error())});
    const bool auto_tagging = (*vault)->settings.auto_tagging_enabled;
    tags = file.is_note
               ? tags_for_new_document(auto_tagging, std::nullopt, true, std::move(given))
               : tags_for_new_document(auto_tagging, file.mime_type, false, std::move(given));
  }
  std::optional<models::Document> doc;
  std::optional<support::Uuid> written;
  if (file.is_note) {
    doc = models::Document::new_text_note(std::move(title), std::move(file.text), std::move(tags));
  } else {
    std::string checksum = compute_checksum(file.bytes);
    doc = models::Document::new_file_attachment(std::move(title), std::move(file_name),
                                                std::move(file.mime_type), file.bytes.size(),
                                                std::move(tags), std::move(checksum));
    auto key = state.key();
    if (!key) return std::unexpected(ImportFailure{std::move(key.error())});
    if (auto ok = state.storage().save_attachment(doc->id, file.bytes, **key); !ok) {
      return std::unexpected(ImportFailure{ok.error().to_string()});
    }
    written = doc->id;
    file.bytes = {};
  }
  auto vault = state.vault();
  if (!vault) return std::unexpected(ImportFailure{std::move(vault.error()), written});
  (*vault)->add_document(*doc);
  return std::move(*doc);
}

void register_vault_import_commands(Dispatcher& dispatcher) {
  dispatcher.bind<std::string, std::string, std::vector<std::string>>("add_file_attachment",
                                                                      add_file_attachment);
  dispatcher.bind<std::vector<std::string>>("add_file_attachments_bulk", add_file_attachments_bulk);
  dispatcher.bind<std::string>("get_files_from_folder", get_files_from_folder);
}

}  // namespace app
