// Cleaning descriptions into merchant patterns.
//
// The general path follows the rules with RE2 forms of `\d{5,}`, `[#*]\d+` and `\s+[A-Z]{2}$`
// with Unicode digit and white-space classes (RE2's own \d and \s are ASCII only; its $ is the
// very end of the text, as wanted). Most descriptions are plain ASCII, where those classes are
// [0-9] and the six ASCII white-space characters, and a single scan per step does the same
// work without the expression engine.
#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

#include "finance_db/categorize.hpp"
#include "finance_db/unicode_text.hpp"

namespace finance_db {

namespace {

constexpr std::string_view kPrefixes[] = {
    "SQ *",       "SQU*",  "TST*",        "POS ",  "DEBIT ",    "PURCHASE ",  "ACH ",
    "CHECKCARD ", "VISA ", "MASTERCARD ", "AMEX ", "DISCOVER ", "RECURRING ",
};
constexpr std::string_view kSuffixes[] = {" LLC", " INC", " CORP",        " LTD",
                                          " CO",  ".COM", " INCORPORATED"};

const RE2& compiled(const char* pattern) {
  // Built once per expression; a failure is a programming fault.
  auto* re = new RE2(pattern);
  if (!re->ok()) {
    std::fprintf(stderr, "internal fault: bad expression %s\n", pattern);
    std::abort();
  }
  return *re;
}

const RE2& re_digits() {
  static const RE2& re = compiled(R"(\p{Nd}{5,})");
  return re;
}
const RE2& re_ref_numbers() {
  static const RE2& re = compiled(R"([#*]\p{Nd}+)");
  return re;
}
const RE2& re_state_code() {
  static const RE2& re = compiled(R"([\t\n\x0B\f\r \x{85}\p{Z}]+[A-Z]{2}$)");
  return re;
}

void strip_prefixes(std::string& text) {
  for (std::string_view prefix : kPrefixes) {
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
  }
}

void strip_suffixes(std::string& text) {
  for (std::string_view suffix : kSuffixes) {
    if (text.ends_with(suffix)) text.erase(text.size() - suffix.size());
  }
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_capital(char c) { return c >= 'A' && c <= 'Z'; }
// The ASCII characters with the White_Space property: U+0009 to U+000D and the blank.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string clean_ascii(std::string_view description) {
  std::string text(description);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  strip_prefixes(text);

  // Runs of five or more digits go.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!ascii_digit(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && ascii_digit(text[j])) ++j;
    if (j - i < 5) out.append(text, i, j - i);
    i = j;
  }
  // Then "#" or "*" with the digits after it, left to right without overlap.
  text.clear();
  for (std::size_t i = 0; i < out.size();) {
    if ((out[i] == '#' || out[i] == '*') && i + 1 < out.size() && ascii_digit(out[i + 1])) {
      i += 2;
      while (i < out.size() && ascii_digit(out[i])) ++i;
      continue;
    }
    text.push_back(out[i++]);
  }
  strip_suffixes(text);

  // A final two capitals after white space go with that white space.
  const std::size_t n = text.size();
  if (n >= 3 && ascii_capital(text[n - 1]) && ascii_capital(text[n - 2]) &&
      ascii_space(text[n - 3])) {
    std::size_t start = n - 3;
    while (start > 0 && ascii_space(text[start - 1])) --start;
    text.erase(start);
  }

  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    if (ascii_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && !ascii_space(text[j])) ++j;
    if (!out.empty()) out.push_back(' ');
    out.append(text, i, j - i);
    i = j;
  }
  return out;
}

}  // namespace

namespace detail {

std::string clean_merchant_name_general(std::string_view description) {
  std::string text = to_upper(description);
  strip_prefixes(text);
  RE2::GlobalReplace(&text, re_digits(), "");
  RE2::GlobalReplace(&text, re_ref_numbers(), "");
  strip_suffixes(text);
  RE2::Replace(&text, re_state_code(), "");
  std::string out;
  out.reserve(text.size());
  for (std::string_view piece : split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

}  // namespace detail

std::string clean_merchant_name(std::string_view description) {
  if (detail::is_ascii(description)) return clean_ascii(description);
  return detail::clean_merchant_name_general(description);
}

}  // namespace finance_db
