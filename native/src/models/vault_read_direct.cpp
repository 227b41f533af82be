// The direct reader of the vault: the text is walked once and the records are filled as it
// goes, with no tree in between, which matters for a vault of many large notes read at every
// unlock. It takes on the form this system writes (objects, "type" first in a document type;
// any key order, white space and unknown keys otherwise) and gives up at anything else or at
// the first problem, leaving the text to the tree reader, which accepts the other forms and
// names problems with their position.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "models/vault.hpp"
#include "support/json_pull.hpp"

namespace models {

namespace {

using support::JsonPull;

// Read through a window this large, the text stays in the processor's cache from being
// decrypted to being parsed.
constexpr std::size_t kWindowBytes = std::size_t{256} << 10;

bool read_uuid(JsonPull& in, std::string& scratch, support::Uuid& out) {
  if (!in.string(scratch)) return false;
  auto uuid = support::Uuid::parse(scratch);
  if (!uuid) return false;
  out = *uuid;
  return true;
}

bool read_time(JsonPull& in, std::string& scratch, support::UtcTime& out) {
  if (!in.string(scratch)) return false;
  auto time = support::parse_rfc3339(scratch);
  if (!time) return false;
  out = *time;
  return true;
}

bool read_tags(JsonPull& in, std::vector<std::string>& out) {
  if (!in.begin_array()) return false;
  out.clear();
  while (in.next_item()) {
    if (!in.string(out.emplace_back())) return false;
  }
  return in.ok();
}

// Reads the members after "type" into one of the variants. `fields` names them in declaration
// order; a second "type" is a duplicate the tree reader reports.
template <std::size_t N, typename ReadField>
bool read_variant(JsonPull& in, std::string& key, const std::array<std::string_view, N>& fields,
                  unsigned required, ReadField&& read_field) {
  unsigned seen = 0;
  while (in.next_key(key)) {
    if (key == "type") return false;
    std::size_t i = 0;
    while (i < N && fields[i] != key) ++i;
    if (i == N) {
      if (!in.skip()) return false;
      continue;
    }
    if ((seen & (1u << i)) != 0 || !read_field(i)) return false;
    seen |= 1u << i;
  }
  return in.ok() && (seen & required) == required;
}

bool read_document_type(JsonPull& in, std::string& key, DocumentType& out) {
  if (!in.begin_object() || !in.next_key(key) || key != "type" || !in.string(key)) return false;
  if (key == "TextNote") {
    static constexpr std::array<std::string_view, 1> kFields{"content"};
    TextNote note;
    if (!read_variant(in, key, kFields, 0b1,
                      [&](std::size_t) { return in.string(note.content); })) {
      return false;
    }
    out = std::move(note);
    return true;
  }
  if (key == "FileAttachment") {
    static constexpr std::array<std::string_view, 4> kFields{"original_filename", "mime_type",
                                                             "file_size", "checksum"};
    FileAttachment file;
    const bool read = read_variant(in, key, kFields, 0b0111, [&](std::size_t i) {
      switch (i) {
        case 0:
          return in.string(file.original_filename);
        case 1:
          return in.string(file.mime_type);
        case 2:
          return in.unsigned_integer(file.file_size);
        default:
          if (in.peek() == 'n') {
            file.checksum.reset();
            return in.null();
          }
          return in.string(file.checksum.emplace());
      }
    });
    if (!read) return false;
    out = std::move(file);
    return true;
  }
  return false;
}

bool read_document(JsonPull& in, std::string& key, std::string& scratch, Document& out) {
  static constexpr std::array<std::string_view, 6> kFields{"id",   "title",      "document_type",
                                                           "tags", "created_at", "updated_at"};
  constexpr unsigned kRequired = 0b110111;  // all but the tags
  if (!in.begin_object()) return false;
  unsigned seen = 0;
  while (in.next_key(key)) {
    std::size_t i = 0;
    while (i < kFields.size() && kFields[i] != key) ++i;
    if (i == kFields.size()) {
      if (!in.skip()) return false;
      continue;
    }
    if ((seen & (1u << i)) != 0) return false;
    seen |= 1u << i;
    bool read = false;
    switch (i) {
      case 0:
        read = read_uuid(in, scratch, out.id);
        break;
      case 1:
        read = in.string(out.title);
        break;
      case 2:
        read = read_document_type(in, key, out.document_type);
        break;
      case 3:
        read = read_tags(in, out.tags);
        break;
      case 4:
        read = read_time(in, scratch, out.created_at);
        break;
      default:
        read = read_time(in, scratch, out.updated_at);
    }
    if (!read) return false;
  }
  return in.ok() && (seen & kRequired) == kRequired;
}

bool read_settings(JsonPull& in, std::string& key, Settings& out) {
  if (!in.begin_object()) return false;
  bool seen = false;
  while (in.next_key(key)) {
    if (key != "auto_tagging_enabled") {
      if (!in.skip()) return false;
      continue;
    }
    if (seen || !in.boolean(out.auto_tagging_enabled)) return false;
    seen = true;
  }
  return in.ok();
}

std::optional<Vault> read_vault(JsonPull& in) {
  Vault vault;
  std::string key;
  std::string scratch;
  bool documents = false;
  bool settings = false;
  if (!in.begin_object()) return std::nullopt;
  while (in.next_key(key)) {
    if (key == "documents") {
      if (documents || !in.begin_array()) return std::nullopt;
      documents = true;
      while (in.next_item()) {
        if (!read_document(in, key, scratch, vault.documents.emplace_back())) return std::nullopt;
      }
      if (!in.ok()) return std::nullopt;
    } else if (key == "settings") {
      if (settings || !read_settings(in, key, vault.settings)) return std::nullopt;
      settings = true;
    } else if (!in.skip()) {
      return std::nullopt;
    }
  }
  if (!in.ok() || !documents || !in.end()) return std::nullopt;
  return vault;
}

}  // namespace

std::optional<Vault> vault_from_pieces(support::JsonSource& source) {
  JsonPull in(source, kWindowBytes);
  return read_vault(in);
}

std::optional<Vault> vault_from_json_direct(std::string_view text) {
  JsonPull in(text);
  return read_vault(in);
}

}  // namespace models
