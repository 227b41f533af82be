// The document commands: list, read, delete, retitle, retag, notes and settings.
//
// Every change is made in place under the vault lock, a copy of the changed document is taken,
// the lock is released, and then the whole vault is saved. A failed save leaves the change in
// memory, where the next successful save writes it; only a new note is taken back again.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/vault_common.hpp"
#include "app/vault_files.hpp"
#include "app/vault_import.hpp"
#include "app/vault_in_flight.hpp"
#include "app/vault_tags.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace app {

namespace {

// Runs `change` on the document with the id and answers the changed document after the save.
// `change` answers an error text to refuse the change (the vault is then untouched).
template <class Change>
[[nodiscard]] CommandResult change_document(AppState& state, const std::string& id_text,
                                            Change change) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto id = parse_document_id(id_text);
  if (!id) return fail(std::move(id.error()));
  std::optional<models::Document> copy;
  {
    auto vault = state.vault();
    if (!vault) return fail(std::move(vault.error()));
    models::Document* doc = find_document(**vault, *id);
    if (doc == nullptr) return fail(kDocumentNotFound);
    if (std::optional<std::string_view> refusal = change(*doc)) return fail(*refusal);
    copy = *doc;
  }
  if (auto saved = save_vault(state); !saved) return fail(std::move(saved.error()));
  return document_answer(*copy);
}

[[nodiscard]] CommandResult list_documents(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto vault = state.vault();
  if (!vault) return fail(std::move(vault.error()));
  const auto& documents = (*vault)->documents;
  support::JsonWriter w(documents.size() * 256 + 2);
  w.begin_array();
  for (const auto& doc : documents) models::write_json(w, models::DocumentSummary::from(doc));
  w.end_array();
  return written_answer(w);
}

[[nodiscard]] CommandResult get_document(std::string id_text, AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto id = parse_document_id(id_text);
  if (!id) return fail(std::move(id.error()));
  auto vault = state.vault();
  if (!vault) return fail(std::move(vault.error()));
  const models::Document* doc = find_document(**vault, *id);
  if (doc == nullptr) return fail(kDocumentNotFound);
  return document_answer(*doc);
}

// The vault is saved before the attachment file goes, so that vault.enc never names a file
// that is gone. A failed save puts the document back where it stood: the document and its file
// stay as they were, and a retry deletes both. Put back, the vault is again what it was before
// the delete, saved or not; only a vault file that the failed save replaced all the same lacks
// the document, and then memory differs from the disk and stays unsaved.
[[nodiscard]] CommandResult delete_document(std::string id_text, AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto id = parse_document_id(id_text);
  if (!id) return fail(std::move(id.error()));
  std::optional<models::Document> removed;
  std::size_t position = 0;
  {
    auto vault = state.vault();
    if (!vault) return fail(std::move(vault.error()));
    auto& docs = (*vault)->documents;
    if (models::Document* doc = find_document(**vault, *id)) {
      position = static_cast<std::size_t>(doc - docs.data());
      removed = std::move(*doc);
      docs.erase(docs.begin() + static_cast<std::ptrdiff_t>(position));
    }
  }
  if (removed && !removed->is_text_note()) note_attachment_in_flight(state, *id);
  if (auto saved = save_vault_noting_replacement(state); !saved) {
    auto vault = state.vault();
    if (vault) {
      if (removed) {
        auto& docs = (*vault)->documents;
        docs.insert(docs.begin() + static_cast<std::ptrdiff_t>(std::min(position, docs.size())),
                    std::move(*removed));
      }
      if (!saved.error().vault_replaced) state.set_vault_unsaved(saved.error().was_unsaved);
    }
    return fail(std::move(saved.error().text));
  }
  if (removed && !removed->is_text_note()) {
    // Removal failures are not reported: the document is gone either way.
    const auto& storage = state.storage();
    bool current_ok = true;
    if (path_exists(storage.attachment_path(*id))) {
      current_ok = ::unlink(storage.attachment_path(*id).c_str()) == 0;
    }
    if (current_ok && path_exists(storage.attachment_path_legacy(*id))) {
      ::unlink(storage.attachment_path_legacy(*id).c_str());
    }
    settle_attachments_in_flight(state);
  }
  return null_answer();
}

[[nodiscard]] CommandResult get_all_tags(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  std::vector<std::string> tags;
  {
    auto vault = state.vault();
    if (!vault) return fail(std::move(vault.error()));
    for (const auto& doc : (*vault)->documents) {
      tags.insert(tags.end(), doc.tags.begin(), doc.tags.end());
    }
  }
  std::stable_sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return text_list_answer(tags);
}

[[nodiscard]] CommandResult update_document_tags(std::string id, std::vector<std::string> tags,
                                                 AppState& state) {
  return change_document(state, id, [&](models::Document& doc) -> std::optional<std::string_view> {
    doc.tags = std::move(tags);
    doc.updated_at = support::UtcTime::now();
    return std::nullopt;
  });
}

[[nodiscard]] CommandResult update_document_title(std::string id, std::string title,
                                                  AppState& state) {
  return change_document(state, id, [&](models::Document& doc) -> std::optional<std::string_view> {
    doc.title = std::move(title);
    doc.updated_at = support::UtcTime::now();
    return std::nullopt;
  });
}

[[nodiscard]] CommandResult create_text_note(std::string title, std::string content,
                                             std::vector<std::string> tags, AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  {
    auto vault = state.vault();
    if (!vault) return fail(std::move(vault.error()));
    tags = tags_for_new_document((*vault)->settings.auto_tagging_enabled, std::nullopt, true,
                                 std::move(tags));
  }
  models::Document doc =
      models::Document::new_text_note(std::move(title), std::move(content), std::move(tags));
  {
    auto vault = state.vault();
    if (!vault) return fail(std::move(vault.error()));
    (*vault)->add_document(doc);
  }
  // A failed save takes the note back: the error answer leaves nothing that a retry would
  // make a second time.
  if (auto saved = save_vault_noting_replacement(state); !saved) {
    take_back_new_documents(state, {doc.id}, {}, &saved.error());
    return fail(std::move(saved.error().text));
  }
  return document_answer(doc);
}

[[nodiscard]] CommandResult update_text_note(std::string id, std::string title, std::string content,
                                             std::vector<std::string> tags, AppState& state) {
  return change_document(state, id, [&](models::Document& doc) -> std::optional<std::string_view> {
    auto* note = std::get_if<models::TextNote>(&doc.document_type);
    if (note == nullptr) return "Document is not a text note";
    doc.title = std::move(title);
    note->content = std::move(content);
    doc.tags = std::move(tags);
    doc.updated_at = support::UtcTime::now();
    return std::nullopt;
  });
}

[[nodiscard]] CommandResult get_settings(AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  auto vault = state.vault();
  if (!vault) return fail(std::move(vault.error()));
  support::JsonWriter w;
  models::write_json(w, (*vault)->settings);
  return Answer{RawJson{w.take()}};
}

[[nodiscard]] CommandResult update_settings(models::Settings settings, AppState& state) {
  if (!state.is_unlocked()) return fail(kVaultLocked);
  {
    auto vault = state.vault();
    if (!vault) return fail(std::move(vault.error()));
    (*vault)->settings = settings;
  }
  if (auto saved = save_vault(state); !saved) return fail(std::move(saved.error()));
  return null_answer();
}

}  // namespace

models::Document* find_document(models::Vault& vault, const support::Uuid& id) {
  auto it = std::find_if(vault.documents.begin(), vault.documents.end(),
                         [&](const models::Document& d) { return d.id == id; });
  return it == vault.documents.end() ? nullptr : &*it;
}

void register_vault_document_commands(Dispatcher& dispatcher) {
  dispatcher.bind<>("list_documents", list_documents);
  dispatcher.bind<std::string>("get_document", get_document);
  dispatcher.bind<std::string>("delete_document", delete_document);
  dispatcher.bind<>("get_all_tags", get_all_tags);
  dispatcher.bind<std::string, std::vector<std::string>>("update_document_tags",
                                                         update_document_tags);
  dispatcher.bind<std::string, std::string>("update_document_title", update_document_title);
  dispatcher.bind<std::string, std::string, std::vector<std::string>>("create_text_note",
                                                                      create_text_note);
  dispatcher.bind<std::string, std::string, std::string, std::vector<std::string>>(
      "update_text_note", update_text_note);
  dispatcher.bind<>("get_settings", get_settings);
  dispatcher.bind<models::Settings>("update_settings", update_settings);
}

}  // namespace app
