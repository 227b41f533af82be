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
#include "support/json_record.hpp"

namespace models {

namespace {

using support::Field;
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

// Reads the members of an object already begun into `fields` (given in declaration order, each
// with a reader that takes the value from `in`), passing over unknown keys. Fails at a key met
// twice, at a field its reader rejects, and when a required field is missing.
template <typename... Fields>
bool read_members(JsonPull& in, std::string& key, const Fields&... fields) {
  constexpr std::size_t N = sizeof...(Fields);
  static_assert(N <= 32, "the fields seen are kept as bits");
  const std::array<std::string_view, N> names{fields.name...};
  unsigned required = 0;
  unsigned bit = 1;
  ((required |= fields.required ? bit : 0u, bit <<= 1), ...);
  unsigned seen = 0;
  while (in.next_key(key)) {
    std::size_t i = 0;
    while (i < N && names[i] != key) ++i;
    if (i == N) {
      if (!in.skip()) return false;
      continue;
    }
    if ((seen & (1u << i)) != 0) return false;
    seen |= 1u << i;
    bool read = false;
    std::size_t at = 0;
    (void)((at++ == i && (read = fields.read(), true)) || ...);
    if (!read) return false;
  }
  return in.ok() && (seen & required) == required;
}

// A second "type" among a variant's members is a duplicate the tree reader reports.
constexpr auto kSecondTag = Field{"type", false, [] { return false; }};

bool read_document_type(JsonPull& in, std::string& key, DocumentType& out) {
  if (!in.begin_object() || !in.next_key(key) || key != "type" || !in.string(key)) return false;
  if (key == "TextNote") {
    TextNote note;
    if (!read_members(in, key, Field{"content", true, [&] { return in.string(note.content); }},
                      kSecondTag)) {
      return false;
    }
    out = std::move(note);
    return true;
  }
  if (key == "FileAttachment") {
    FileAttachment file;
    const bool read = read_members(
        in, key,
        Field{"original_filename", true, [&] { return in.string(file.original_filename); }},
        Field{"mime_type", true, [&] { return in.string(file.mime_type); }},
        Field{"file_size", true, [&] { return in.unsigned_integer(file.file_size); }},
        Field{"checksum", false,
              [&] {
                if (in.peek() == 'n') {
                  file.checksum.reset();
                  return in.null();
                }
                return in.string(file.checksum.emplace());
              }},
        kSecondTag);
    if (!read) return false;
    out = std::move(file);
    return true;
  }
  return false;
}

bool read_document(JsonPull& in, std::string& key, std::string& scratch, Document& out) {
  return in.begin_object() &&
         read_members(
             in, key, Field{"id", true, [&] { return read_uuid(in, scratch, out.id); }},
             Field{"title", true, [&] { return in.string(out.title); }},
             Field{"document_type", true,
                   [&] { return read_document_type(in, key, out.document_type); }},
             Field{"tags", false, [&] { return read_tags(in, out.tags); }},
             Field{"created_at", true, [&] { return read_time(in, scratch, out.created_at); }},
             Field{"updated_at", true, [&] { return read_time(in, scratch, out.updated_at); }});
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
