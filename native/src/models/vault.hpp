#pragma once
// The records of the document vault and their JSON forms. Writers emit keys in field order,
// compact (header.json alone is pretty-printed); readers accept any key order, skip unknown
// keys, fail on a key given twice, and also accept a record as an array of its field values.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/time.hpp"
#include "support/uuid.hpp"

namespace support {
class JsonSource;
class JsonWriter;
struct JsonValue;
}  // namespace support

namespace models {

struct Settings {
  bool auto_tagging_enabled = true;
  static Settings default_settings() { return Settings{}; }
  bool operator==(const Settings&) const = default;
};

struct TextNote {
  std::string content;
  bool operator==(const TextNote&) const = default;
};

struct FileAttachment {
  std::string original_filename;
  std::string mime_type;
  std::uint64_t file_size = 0;
  std::optional<std::string> checksum;  // SHA-256, 64 lower-case hex digits
  bool operator==(const FileAttachment&) const = default;
};

using DocumentType = std::variant<TextNote, FileAttachment>;

struct Document {
  support::Uuid id;
  std::string title;
  DocumentType document_type;
  std::vector<std::string> tags;
  support::UtcTime created_at;
  support::UtcTime updated_at;

  static Document new_text_note(std::string title, std::string content,
                                std::vector<std::string> tags);
  static Document new_file_attachment(std::string title, std::string original_filename,
                                      std::string mime_type, std::uint64_t file_size,
                                      std::vector<std::string> tags,
                                      std::optional<std::string> checksum);
  bool is_text_note() const { return std::holds_alternative<TextNote>(document_type); }
  bool operator==(const Document&) const = default;
};

// The decrypted vault. Its texts (titles, note contents, tags, file names and types) are
// overwritten before their memory is given back: when the vault is dropped (the vault slot
// emptied at lock or at the end) and when another vault is assigned over it, so that no
// decrypted text lingers in freed memory (or in a core file).
struct Vault {
  std::vector<Document> documents;
  Settings settings;

  Vault() = default;
  Vault(const Vault&) = default;
  Vault(Vault&&) noexcept = default;
  Vault& operator=(const Vault& other);
  Vault& operator=(Vault&& other) noexcept;
  ~Vault() { wipe_texts(); }

  // Overwrites every text of every document, whole allocation included, and drops the
  // documents; the settings stay.
  void wipe_texts() noexcept;

  static Vault new_vault() { return Vault{}; }
  void add_document(Document document) { documents.push_back(std::move(document)); }
  bool operator==(const Vault&) const = default;
};

// The list item sent to the page; written only.
struct DocumentSummary {
  std::string id;
  std::string title;
  std::string document_type;  // "text_note" or "file_attachment"
  std::optional<std::string> original_filename;
  std::optional<std::string> mime_type;
  std::optional<std::uint64_t> file_size;
  std::vector<std::string> tags;
  std::string created_at;  // "+00:00" form
  std::string updated_at;

  static DocumentSummary from(const Document& document);
};

// The contents of header.json.
struct VaultHeader {
  std::uint32_t version = 1;
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> pin_verifier{};
};

// Writers.
void write_json(support::JsonWriter& w, const Settings& settings);
void write_json(support::JsonWriter& w, const DocumentType& type);
void write_json(support::JsonWriter& w, const Document& document);
void write_json(support::JsonWriter& w, const Vault& vault);
void write_json(support::JsonWriter& w, const DocumentSummary& summary);
// Compact JSON texts. They fail only when a text is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> to_json(const Vault& vault);
[[nodiscard]] std::expected<std::string, std::string> to_json(const Document& document);
// The five-line pretty form of header.json (no final line break).
std::string header_to_json(const VaultHeader& header);

// Readers. Error texts carry the position of the problem.
[[nodiscard]] std::expected<Vault, std::string> vault_from_json(std::string_view text);
[[nodiscard]] std::expected<Document, std::string> document_from_json(std::string_view text);
[[nodiscard]] std::expected<VaultHeader, std::string> header_from_json(std::string_view text);
[[nodiscard]] std::expected<Settings, std::string> settings_from_json(std::string_view text);
// For already parsed values (command arguments).
[[nodiscard]] std::expected<Settings, std::string> settings_from_value(
    const support::JsonValue& value);
[[nodiscard]] std::expected<Vault, std::string> vault_from_value(support::JsonValue&& value);

// The direct reader, which fills the records as it walks the text, without a tree: from the
// whole text, or from text that arrives in pieces (the vault file as it is decrypted; every
// piece is read, up to the end of the source). It gives nothing at the first problem of any
// kind and for the forms it leaves to the tree reader (records as arrays, a document type
// whose "type" is not its first key); vault_from_json of the same text then gives the same
// vault, or the message with its position. vault_from_json tries it first.
std::optional<Vault> vault_from_json_direct(std::string_view text);
std::optional<Vault> vault_from_pieces(support::JsonSource& source);

}  // namespace models
