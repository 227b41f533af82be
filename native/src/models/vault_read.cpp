// Readers of the vault records. They walk the parsed tree in input order and report the first
// problem met, as the stored files and command arguments are checked before anything is kept:
// the value errors of the members as they come, then the first missing field in declaration
// order. Texts are moved out of the tree, which matters for a vault of many large notes.
#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "models/vault.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/json_record.hpp"

namespace models {

namespace {

using support::ArrayForm;
using support::duplicate_field;
using support::Field;
using support::invalid_type;
using support::JsonValue;
using support::missing_field;
using support::read_bool;
using support::read_optional_string;
using support::read_string;
using support::read_string_list;
using support::read_u32;
using support::read_u64;
using Status = support::ReadStatus;

// The vault's records accept arrays that leave out trailing optional fields. A variant's
// fields start after its tag.
template <typename Value, typename... Fields>
Status read_variant_record(Value& record, std::string_view expected, std::size_t first_item,
                           const Fields&... fields) {
  // `first_item` is the index at which the fields start when the record is an array: 0 for a plain
  // record, 1 when a variant tag comes before them.
  return support::read_record(record, expected, ArrayForm::Lenient, first_item, fields...);
}

template <typename Value, typename... Fields>
Status read_record(Value& record, std::string_view expected, const Fields&... fields) {
  return read_variant_record(record, expected, 0, fields...);
}

// `out` is assigned only after the whole text has parsed, so a failure leaves it unchanged. The
// parser sees just the string, so the position in the document is added to its message here.
Status read_uuid(const JsonValue& value, support::Uuid& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a UUID string"));
  auto uuid = support::Uuid::parse(value.string);
  if (!uuid) return std::unexpected(uuid.error() + value.position());
  out = *uuid;
  return {};
}

Status read_time(const JsonValue& value, support::UtcTime& out) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a formatted date and time string"));
  }
  auto time = support::parse_rfc3339(value.string);
  if (!time) return std::unexpected(time.error() + value.position());
  out = *time;
  return {};
}

// N comes from the target array, so one function serves both the salt and the verifier, and the
// caller supplies the message for a wrong length.
template <std::size_t N>
Status read_base64_bytes(const JsonValue& value, std::array<std::uint8_t, N>& out,
                         std::string_view length_error) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  auto bytes = support::base64_decode(value.string);
  if (!bytes) return std::unexpected(bytes.error() + value.position());
  // Has to precede the copy, which writes as many bytes as were decoded: 17 bytes for a 16-byte
  // salt would run past the end of `out`. Shorter input is refused as well, rather than leaving
  // zeros at the end.
  if (bytes->size() != N) return std::unexpected(std::string(length_error) + value.position());
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return {};
}

// Records.

template <typename Value>
Status read_settings(Value& value, Settings& out) {
  // The field is optional, so an empty object is accepted and leaves `out` as it was, which is
  // true for a fresh Settings. Value is a template parameter because settings_from_value passes a
  // const tree and read_vault a mutable one.
  return read_record(value, "struct Settings",
                     Field{"auto_tagging_enabled", false, [&](const JsonValue& field) {
                             return read_bool(field, out.auto_tagging_enabled);
                           }});
}

enum class Variant { TextNote, FileAttachment };

// The match is exact, case included. For "Note" the error reads: unknown variant `Note`, expected
// `TextNote` or `FileAttachment`, followed by the position.
[[nodiscard]] std::expected<Variant, std::string> read_variant_tag(const JsonValue& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "variant identifier"));
  if (value.string == "TextNote") return Variant::TextNote;
  if (value.string == "FileAttachment") return Variant::FileAttachment;
  return std::unexpected("unknown variant `" + value.string +
                         "`, expected `TextNote` or `FileAttachment`" + value.position());
}

Status read_text_note(JsonValue& value, std::size_t first_item, TextNote& out) {
  return read_variant_record(
      value, "struct variant DocumentType::TextNote", first_item,
      Field{"content", true, [&](JsonValue& field) { return read_string(field, out.content); }});
}

// Only the checksum may be left out; it then stays empty. As an array, the record may therefore
// end after the file size.
Status read_file_attachment(JsonValue& value, std::size_t first_item, FileAttachment& out) {
  return read_variant_record(
      value, "struct variant DocumentType::FileAttachment", first_item,
      Field{"original_filename", true,
            [&](JsonValue& field) { return read_string(field, out.original_filename); }},
      Field{"mime_type", true, [&](JsonValue& field) { return read_string(field, out.mime_type); }},
      Field{"file_size", true, [&](JsonValue& field) { return read_u64(field, out.file_size); }},
      Field{"checksum", false,
            [&](JsonValue& field) { return read_optional_string(field, out.checksum); }});
}

// The tag is settled first, wherever it stands; the variant's fields are then read from the
// same object, where "type" is not one of their keys and so is passed over.
Status read_document_type(JsonValue& value, DocumentType& out) {
  Variant variant = Variant::TextNote;
  std::size_t first_item = 0;
  if (value.is_object()) {
    const JsonValue* tag = nullptr;
    // The loop goes on after finding the tag, so that a second "type" is caught. Each tag is
    // checked as it is met: an unknown first one is reported even if a duplicate follows.
    for (const auto& [key, member] : value.members) {
      if (key != "type") continue;
      if (tag != nullptr) return duplicate_field("type", member);
      tag = &member;
      auto read = read_variant_tag(member);
      if (!read) return std::unexpected(std::move(read.error()));
      variant = *read;
    }
    if (tag == nullptr) return missing_field("type", value);
  } else if (value.is_array()) {
    // Checked first because front() on an empty vector is undefined.
    if (value.items.empty()) return missing_field("type", value);
    auto read = read_variant_tag(value.items.front());
    if (!read) return std::unexpected(std::move(read.error()));
    variant = *read;
    // Item 0 was the tag. In ["TextNote","hi"] the content is therefore item 1.
    first_item = 1;
  } else {
    return std::unexpected(invalid_type(value, "internally tagged enum DocumentType"));
  }
  // The variant is filled in a local and moved into `out` only when complete, so a failed read
  // does not change `out`.
  if (variant == Variant::TextNote) {
    TextNote note;
    if (Status status = read_text_note(value, first_item, note); !status) return status;
    out = std::move(note);
  } else {
    FileAttachment file;
    if (Status status = read_file_attachment(value, first_item, file); !status) return status;
    out = std::move(file);
  }
  return {};
}

// The order of the fields matters twice: it decides which missing field is reported first and
// which array item belongs to which field. Without "tags" the list stays as it was, empty for a
// new document.
Status read_document(JsonValue& value, Document& out) {
  return read_record(
      value, "struct Document",
      Field{"id", true, [&](JsonValue& field) { return read_uuid(field, out.id); }},
      Field{"title", true, [&](JsonValue& field) { return read_string(field, out.title); }},
      Field{"document_type", true,
            [&](JsonValue& field) { return read_document_type(field, out.document_type); }},
      Field{"tags", false, [&](JsonValue& field) { return read_string_list(field, out.tags); }},
      Field{"created_at", true, [&](JsonValue& field) { return read_time(field, out.created_at); }},
      Field{"updated_at", true,
            [&](JsonValue& field) { return read_time(field, out.updated_at); }});
}

Status read_documents(JsonValue& value, std::vector<Document>& out) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  // What the vector held is replaced, not added to.
  out.clear();
  // The count is known from the tree, so the vector does not have to grow and move finished
  // documents while it is filled.
  out.reserve(value.items.size());
  for (JsonValue& item : value.items) {
    // The document is built in place and then filled, so a failure leaves a partly read one at the
    // end. The caller must drop the whole vault then, as vault_from_value does.
    if (Status status = read_document(item, out.emplace_back()); !status) return status;
  }
  return {};
}

// A vault without "settings" keeps the defaults, but one without "documents" is an error, even if
// it has nothing to hold.
Status read_vault(JsonValue& value, Vault& out) {
  return read_record(value, "struct Vault",
                     Field{"documents", true,
                           [&](JsonValue& field) { return read_documents(field, out.documents); }},
                     Field{"settings", false,
                           [&](JsonValue& field) { return read_settings(field, out.settings); }});
}

// All three fields are required. Nothing is moved out of the tree here, since the bytes are
// decoded into fixed arrays, so a const value is enough.
Status read_header(const JsonValue& value, VaultHeader& out) {
  return read_record(
      value, "struct VaultHeader",
      Field{"version", true, [&](const JsonValue& field) { return read_u32(field, out.version); }},
      Field{"salt", true,
            [&](const JsonValue& field) {
              return read_base64_bytes(field, out.salt, "Invalid salt length");
            }},
      Field{"pin_verifier", true, [&](const JsonValue& field) {
              return read_base64_bytes(field, out.pin_verifier, "Invalid verifier length");
            }});
}

// Parses the text and reads one record from the tree, which the reader may empty.
template <typename Record, typename Read>
[[nodiscard]] std::expected<Record, std::string> read_text(std::string_view text, Read&& read) {
  // The whole text is parsed before any field is looked at, so a syntax error near the end is
  // reported ahead of a wrong value near the start.
  auto value = support::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  // Starts from the record's defaults, which optional fields keep when the text leaves them out.
  Record record;
  if (Status status = read(*value, record); !status) return std::unexpected(status.error());
  return record;
}

}  // namespace

// Consumes the tree: its texts are moved into the vault, so the caller must not rely on the value
// afterwards, even on failure. A vault that was only partly read is wiped by its destructor.
[[nodiscard]] std::expected<Vault, std::string> vault_from_value(JsonValue&& value) {
  Vault vault;
  if (Status status = read_vault(value, vault); !status) return std::unexpected(status.error());
  return vault;
}

[[nodiscard]] std::expected<Vault, std::string> vault_from_json(std::string_view text) {
  // An empty result gives no reason, and it need not mean that the text is bad: a document written
  // as an array also ends up here. The text is then read again from the start, and the tree reader
  // decides between a vault and a message.
  if (auto vault = vault_from_json_direct(text)) return std::move(*vault);
  auto value = support::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return vault_from_value(std::move(*value));
}

[[nodiscard]] std::expected<Document, std::string> document_from_json(std::string_view text) {
  return read_text<Document>(text, [](JsonValue& v, Document& d) { return read_document(v, d); });
}

[[nodiscard]] std::expected<VaultHeader, std::string> header_from_json(std::string_view text) {
  return read_text<VaultHeader>(text,
                                [](JsonValue& v, VaultHeader& h) { return read_header(v, h); });
}

// The lambda is needed because read_settings is a template, whose bare name could not be passed to
// read_text.
[[nodiscard]] std::expected<Settings, std::string> settings_from_json(std::string_view text) {
  return read_text<Settings>(text, [](JsonValue& v, Settings& s) { return read_settings(v, s); });
}

// The value is const, so the caller's parsed arguments stay intact; the one field is a boolean,
// and there is no text to move out.
[[nodiscard]] std::expected<Settings, std::string> settings_from_value(const JsonValue& value) {
  Settings settings;
  if (Status status = read_settings(value, settings); !status) {
    return std::unexpected(status.error());
  }
  return settings;
}

}  // namespace models
