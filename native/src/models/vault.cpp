// Constructors and writers of the vault records. The readers live in vault_read.cpp.
#include "models/vault.hpp"

#include <utility>

#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/wipe.hpp"

namespace models {

namespace {

using support::JsonWriter;

// Two bytes stand for the brackets and three per item for its quotes and a comma. The last item
// has no comma, so a non-empty list comes out one byte high: ["ab","c"] takes 10 bytes and is
// counted as 2 + 5 + 4 = 11.
std::size_t string_list_size(const std::vector<std::string>& list) {
  std::size_t size = 2;
  for (const std::string& item : list) size += item.size() + 3;
  return size;
}

// A close upper bound of the compact text of a document when nothing needs escaping, so that
// the vault (rewritten after every edit) is written into one allocation.
std::size_t estimated_size(const Document& document) {
  // The fixed part stands for the keys, the punctuation, the id and the two times. Texts are
  // counted in bytes as they are, so one that needs escapes can grow past the estimate.
  std::size_t size = 240 + document.title.size() + string_list_size(document.tags);
  if (const auto* note = std::get_if<TextNote>(&document.document_type)) {
    size += note->content.size();
  } else {
    const auto& file = std::get<FileAttachment>(document.document_type);
    // The checksum is not measured: the extra 120 leaves room for its 64 digits, the file size and
    // the longer keys.
    size += 120 + file.original_filename.size() + file.mime_type.size();
  }
  return size;
}

}  // namespace

Document Document::new_text_note(std::string title, std::string content,
                                 std::vector<std::string> tags) {
  // The clock is read once for both times, so a new document has created_at equal to updated_at.
  // Two readings could differ.
  const support::UtcTime now = support::UtcTime::now();
  return Document{support::Uuid::new_v4(),
                  std::move(title),
                  TextNote{std::move(content)},
                  std::move(tags),
                  now,
                  now};
}

// Records only what describes the file. The size and checksum are stored as the caller gives them,
// and a missing checksum stays empty.
Document Document::new_file_attachment(std::string title, std::string original_filename,
                                       std::string mime_type, std::uint64_t file_size,
                                       std::vector<std::string> tags,
                                       std::optional<std::string> checksum) {
  const support::UtcTime now = support::UtcTime::now();
  return Document{support::Uuid::new_v4(),
                  std::move(title),
                  FileAttachment{std::move(original_filename), std::move(mime_type), file_size,
                                 std::move(checksum)},
                  std::move(tags),
                  now,
                  now};
}

// Runs from the destructor and from move assignment, hence noexcept. On a vault without documents,
// such as one just moved from by construction, it does nothing.
void Vault::wipe_texts() noexcept {
  for (Document& document : documents) {
    support::wipe(document.title);
    for (std::string& tag : document.tags) support::wipe(tag);
    if (auto* note = std::get_if<TextNote>(&document.document_type)) {
      support::wipe(note->content);
    } else if (auto* file = std::get_if<FileAttachment>(&document.document_type)) {
      support::wipe(file->original_filename);
      support::wipe(file->mime_type);
      if (file->checksum) support::wipe(*file->checksum);
    }
  }
  // Must come after the loop: clear() destroys the strings, and their memory could then no longer
  // be overwritten.
  documents.clear();
}

Vault& Vault::operator=(const Vault& other) {
  if (this != &other) {
    // The copy is made before anything here changes, so an allocation that throws leaves this
    // vault as it was. The move assignment then wipes the old texts, which a plain memberwise
    // assignment would not do.
    Vault copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Vault& Vault::operator=(Vault&& other) noexcept {
  // Without this test, assigning a vault to itself would wipe the very documents it is meant to
  // keep.
  if (this != &other) {
    wipe_texts();
    // The old texts are already overwritten when the vector lets go of them. The new ones change
    // owner with their buffer, so no second copy of them is made.
    documents = std::move(other.documents);
    settings = other.settings;
  }
  return *this;
}

// Carries no note content and no checksum. For a note the three file fields stay empty. The type
// names here differ from the stored tags: "text_note" against "TextNote".
DocumentSummary DocumentSummary::from(const Document& document) {
  DocumentSummary summary;
  summary.id = document.id.to_string();
  summary.title = document.title;
  if (const auto* file = std::get_if<FileAttachment>(&document.document_type)) {
    summary.document_type = "file_attachment";
    summary.original_filename = file->original_filename;
    summary.mime_type = file->mime_type;
    summary.file_size = file->file_size;
  } else {
    summary.document_type = "text_note";
  }
  summary.tags = document.tags;
  summary.created_at = document.created_at.to_rfc3339_offset();
  summary.updated_at = document.updated_at.to_rfc3339_offset();
  return summary;
}

void write_json(JsonWriter& w, const Settings& settings) {
  w.begin_object();
  w.key("auto_tagging_enabled");
  w.boolean(settings.auto_tagging_enabled);
  w.end_object();
}

// "type" goes first because the direct reader accepts no other position; with another order every
// vault would have to go through the slower tree reader.
void write_json(JsonWriter& w, const DocumentType& type) {
  w.begin_object();
  w.key("type");
  if (const auto* note = std::get_if<TextNote>(&type)) {
    w.string("TextNote");
    w.key("content");
    w.string(note->content);
  } else {
    const auto& file = std::get<FileAttachment>(type);
    w.string("FileAttachment");
    w.key("original_filename");
    w.string(file.original_filename);
    w.key("mime_type");
    w.string(file.mime_type);
    w.key("file_size");
    w.unsigned_integer(file.file_size);
    w.key("checksum");
    // The key is written whether or not there is a checksum.
    w.optional_string(file.checksum);
  }
  w.end_object();
}

void write_json(JsonWriter& w, const Document& document) {
  w.begin_object();
  w.key("id");
  w.string(document.id.to_string());
  w.key("title");
  w.string(document.title);
  w.key("document_type");
  write_json(w, document.document_type);
  w.key("tags");
  w.string_list(document.tags);
  w.key("created_at");
  // Stored times take the Z form, while DocumentSummary uses the "+00:00" form.
  w.string(document.created_at.to_rfc3339_z());
  w.key("updated_at");
  w.string(document.updated_at.to_rfc3339_z());
  w.end_object();
}

void write_json(JsonWriter& w, const Vault& vault) {
  w.begin_object();
  w.key("documents");
  w.begin_array();
  for (const Document& document : vault.documents) write_json(w, document);
  w.end_array();
  w.key("settings");
  write_json(w, vault.settings);
  w.end_object();
}

// Flat, unlike a stored document: document_type is a plain string here, and the file fields stand
// beside it instead of inside an object.
void write_json(JsonWriter& w, const DocumentSummary& summary) {
  w.begin_object();
  w.key("id");
  w.string(summary.id);
  w.key("title");
  w.string(summary.title);
  w.key("document_type");
  w.string(summary.document_type);
  w.key("original_filename");
  w.optional_string(summary.original_filename);
  w.key("mime_type");
  w.optional_string(summary.mime_type);
  w.key("file_size");
  w.optional_unsigned(summary.file_size);
  w.key("tags");
  w.string_list(summary.tags);
  w.key("created_at");
  w.string(summary.created_at);
  w.key("updated_at");
  w.string(summary.updated_at);
  w.end_object();
}

[[nodiscard]] std::expected<std::string, std::string> to_json(const Vault& vault) {
  // 64 covers the outer object and the settings, 58 bytes at most when compact.
  std::size_t size = 64;
  for (const Document& document : vault.documents) size += estimated_size(document);
  JsonWriter w(size);
  write_json(w, vault);
  // The write_json functions return nothing, so a failure anywhere in the nested records shows up
  // here, and must be checked before the text is taken.
  if (w.failed()) return std::unexpected(w.error());
  return w.take();
}

[[nodiscard]] std::expected<std::string, std::string> to_json(const Document& document) {
  JsonWriter w(estimated_size(document));
  write_json(w, document);
  if (w.failed()) return std::unexpected(w.error());
  return w.take();
}

// The two byte arrays have fixed sizes, 16 and 32, and header_from_json insists on exactly those
// after decoding.
std::string header_to_json(const VaultHeader& header) {
  JsonWriter w(128, support::JsonLayout::Pretty);
  w.begin_object();
  w.key("version");
  w.unsigned_integer(header.version);
  w.key("salt");
  w.string(support::base64_encode(header.salt));
  w.key("pin_verifier");
  w.string(support::base64_encode(header.pin_verifier));
  w.end_object();
  return w.take();  // Base64 text is ASCII: nothing in it can fail
}

}  // namespace models
