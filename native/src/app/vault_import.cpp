// File import: one file, several files, and the listing of a folder's files.
#include "app/vault_import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "app/vault_common.hpp"
#include "app/vault_files.hpp"
#include "app/vault_in_flight.hpp"
#include "app/vault_tags.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace app {

namespace {

constexpr std::string_view kUnknownName = "unknown";

// The device and inode of a file, which a rename over it changes; none when it cannot be read.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

void remove_attachment_file(AppState& state, const support::Uuid& id) {
  ::unlink(state.storage().attachment_path(id).c_str());
}

// The file name the single and bulk imports record: "unknown" unless it is valid UTF-8.
std::string import_file_name(std::string_view path) {
  auto name = last_component(path);
  if (!name || !support::is_valid_utf8(*name)) return std::string(kUnknownName);
  return std::string(*name);
}

// The documents an import added so far, and the attachment files it wrote for them.
struct Added {
  std::vector<support::Uuid> ids;
  std::vector<support::Uuid> files;

  void note(const models::Document& doc) {
    ids.push_back(doc.id);
    if (!doc.is_text_note()) files.push_back(doc.id);
  }
  // The import answers an error: nothing it added stays in memory.
  [[nodiscard]] CommandResult give_up(AppState& state, std::string text,
                                      const SaveFailure* failed_save = nullptr) const {
    take_back_new_documents(state, ids, files, failed_save);
    return fail(std::move(text));
  }
};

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
  Added added;
  added.note(*doc);
  if (auto saved = save_vault_noting_replacement(state); !saved) {
    return added.give_up(state, saved.error().text, &saved.error());
  }
  settle_attachments_in_flight(state);
  return document_answer(*doc);
}

[[nodiscard]] CommandResult add_file_attachments_bulk(std::vector<std::string> paths,
                                                      AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  if (auto vault = state.vault(); !vault) return fail(std::move(vault.error()));
  support::JsonWriter out;
  out.begin_array();
  Added added;
  for (const auto& path : paths) {
    if (!is_regular_path(path)) continue;
    auto content = read_regular_file(path);
    if (!content) continue;
    std::string name = import_file_name(path);
    PreparedFile file = prepare_file(path, std::move(*content));
    auto doc = import_prepared(state, std::move(file), name, name, {});
    // A stop takes back the documents appended so far, so that a retry imports each once.
    if (!doc) return added.give_up(state, std::move(doc.error().text));
    added.note(*doc);
    models::write_json(out, *doc);
  }
  out.end_array();
  if (auto saved = save_vault_noting_replacement(state); !saved) {
    return added.give_up(state, saved.error().text, &saved.error());
  }
  settle_attachments_in_flight(state);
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
  if (file.is_note) {
    doc = models::Document::new_text_note(std::move(title), std::move(file.text), std::move(tags));
  } else {
    std::string checksum = compute_checksum(file.bytes);
    doc = models::Document::new_file_attachment(std::move(title), std::move(file_name),
                                                std::move(file.mime_type), file.bytes.size(),
                                                std::move(tags), std::move(checksum));
    auto key = state.key();
    if (!key) return std::unexpected(ImportFailure{std::move(key.error())});
    note_attachment_in_flight(state, doc->id);
    if (auto ok = state.storage().save_attachment(doc->id, file.bytes, **key); !ok) {
      // Only the flush after the rename may have failed: the file of a new id is in place, and
      // nothing names it.
      remove_attachment_file(state, doc->id);
      return std::unexpected(ImportFailure{ok.error().to_string()});
    }
    file.bytes = {};
  }
  auto vault = state.vault();
  if (!vault) {
    if (!file.is_note) remove_attachment_file(state, doc->id);
    return std::unexpected(ImportFailure{std::move(vault.error())});
  }
  (*vault)->add_document(*doc);
  return std::move(*doc);
}

[[nodiscard]] std::expected<void, SaveFailure> save_vault_noting_replacement(AppState& state) {
  const auto path = state.storage().vault_path_new();
  const auto before = file_identity(path);
  const bool was_unsaved = state.vault_unsaved();
  auto saved = save_vault(state);
  if (saved) return {};
  // A write that failed before its rename leaves the old file, the same inode, in place.
  return std::unexpected(
      SaveFailure{std::move(saved.error()), file_identity(path) != before, was_unsaved});
}

void take_back_new_documents(AppState& state, const std::vector<support::Uuid>& ids,
                             const std::vector<support::Uuid>& written_files,
                             const SaveFailure* failed_save) {
  const bool vault_may_name_them = failed_save != nullptr && failed_save->vault_replaced;
  {
    auto vault = state.vault();
    if (vault) {
      // Sorted once: a batch of thousands taken back from a vault of thousands.
      std::vector<support::Uuid> sorted = ids;
      std::sort(sorted.begin(), sorted.end());
      std::erase_if((*vault)->documents, [&](const models::Document& d) {
        return std::binary_search(sorted.begin(), sorted.end(), d.id);
      });
      // What the failed save found unsaved is again all that is. A replaced vault file names
      // what was taken back: memory differs from it, so it stays unsaved.
      if (failed_save != nullptr && !vault_may_name_them) {
        state.set_vault_unsaved(failed_save->was_unsaved);
      }
    }
  }
  if (vault_may_name_them) return;
  for (const auto& id : written_files) remove_attachment_file(state, id);
}

void register_vault_import_commands(Dispatcher& dispatcher) {
  dispatcher.bind<std::string, std::string, std::vector<std::string>>("add_file_attachment",
                                                                      add_file_attachment);
  dispatcher.bind<std::vector<std::string>>("add_file_attachments_bulk", add_file_attachments_bulk);
  dispatcher.bind<std::string>("get_files_from_folder", get_files_from_folder);
}

}  // namespace app
