#pragma once
// Unicode helpers of the categorisation: ICU's full case mapping in the root locale (never the
// process locale: under a Turkish locale "i" would map to a dotted capital), code points of
// UTF-8 text, and the split at runs of Unicode white space.
#include <string>
#include <string_view>
#include <vector>

namespace finance_db::detail {

std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
// Invalid bytes become U+FFFD.
std::u32string to_utf32(std::string_view text);
void append_utf32(std::string_view text, std::u32string& out);
// Pieces between runs of White_Space characters, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

bool is_ascii(std::string_view text);

}  // namespace finance_db::detail
