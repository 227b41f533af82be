#pragma once
// Automatic tags (a kind tag and the current UTC year) and the merge with the caller's tags.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The kind tag, if any, followed by the current year in UTC as four digits. A text note is
// "note" whatever the MIME type; MIME comparisons are exact and case-sensitive.
std::vector<std::string> generate_auto_tags(std::optional<std::string_view> mime, bool is_text);

// a followed by b, sorted byte-wise (stable) with repeats removed.
std::vector<std::string> merge_tags(std::vector<std::string> a, std::vector<std::string> b);

// The tags of a new document: the automatic tags merged with `given` when automatic tagging is
// on, else `given` unchanged.
std::vector<std::string> tags_for_new_document(bool auto_tagging,
                                               std::optional<std::string_view> mime, bool is_text,
                                               std::vector<std::string> given);

}  // namespace app
