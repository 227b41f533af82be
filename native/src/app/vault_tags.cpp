/*
 * Picks a kind tag from the MIME type and a year tag from the clock, then folds both into the
 * caller's tags. Kind and year are gathered into a list, which is joined to the given tags, sorted
 * and stripped of repeats. With automatic tagging off, the given tags skip all of that and keep
 * their order.
 */
#include "app/vault_tags.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "support/time.hpp"

namespace app {

namespace {

// The note check comes first, so a missing type leaves out the kind tag only when the document is
// not text. The views returned point at string literals and stay valid after the call.
std::optional<std::string_view> kind_tag(std::optional<std::string_view> mime, bool is_text) {
  if (is_text) return "note";
  if (!mime) return std::nullopt;
  const std::string_view m = *mime;
  if (m.starts_with("image/")) return "image";
  if (m.starts_with("video/")) return "video";
  if (m.starts_with("audio/")) return "audio";
  if (m.starts_with("text/")) return "text";
  static constexpr std::array<std::string_view, 4> kDocuments = {
      "application/pdf", "application/msword", "application/vnd.ms-excel",
      "application/vnd.ms-powerpoint"};
  if (std::find(kDocuments.begin(), kDocuments.end(), m) != kDocuments.end() ||
      m.starts_with("application/vnd.openxmlformats-officedocument") ||
      m.starts_with("application/vnd.oasis.opendocument")) {
    return "document";
  }
  static constexpr std::array<std::string_view, 5> kArchives = {
      "application/zip", "application/gzip", "application/x-tar", "application/x-7z-compressed",
      "application/x-rar-compressed"};
  if (std::find(kArchives.begin(), kArchives.end(), m) != kArchives.end()) return "archive";
  // A type that is present but unrecognised still gets a tag.
  return "file";
}

std::string year_tag() {
  std::string year = std::to_string(support::UtcTime::now().year());
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return year;
}

}  // namespace

std::vector<std::string> generate_auto_tags(std::optional<std::string_view> mime, bool is_text) {
  std::vector<std::string> tags;
  if (auto kind = kind_tag(mime, is_text)) tags.emplace_back(*kind);
  tags.push_back(year_tag());
  return tags;
}

std::vector<std::string> merge_tags(std::vector<std::string> a, std::vector<std::string> b) {
  a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
  // std::unique drops only neighbouring equals, so the sort has to come first: b, a, b becomes a,
  // b, b and then a, b.
  std::stable_sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

std::vector<std::string> tags_for_new_document(bool auto_tagging,
                                               std::optional<std::string_view> mime, bool is_text,
                                               std::vector<std::string> given) {
  if (!auto_tagging) return given;
  return merge_tags(generate_auto_tags(mime, is_text), std::move(given));
}

}  // namespace app
