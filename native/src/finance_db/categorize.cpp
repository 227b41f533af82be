// Cleaning descriptions into merchant patterns, and choosing a category for them.
//
// Case mapping is ICU's full mapping in the root locale (never the process locale: under a
// Turkish locale "i" would map to a dotted capital). The expressions are RE2 forms of
// `\d{5,}`, `[#*]\d+` and `\s+[A-Z]{2}$` with Unicode digit and white-space classes (RE2's
// own \d and \s are ASCII only; its $ is the very end of the text, as wanted).
#include "finance_db/categorize.hpp"

#include <re2/re2.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "finance_db/sqlite.hpp"

namespace finance_db {

namespace {

constexpr std::string_view kPrefixes[] = {
    "SQ *",      "SQU*",        "TST*",  "POS ",     "DEBIT ",  "PURCHASE ",  "ACH ",
    "CHECKCARD ", "VISA ",      "MASTERCARD ", "AMEX ", "DISCOVER ", "RECURRING ",
};
constexpr std::string_view kSuffixes[] = {" LLC", " INC", " CORP", " LTD", " CO", ".COM",
                                          " INCORPORATED"};

constexpr double kLearnedThreshold = 0.85;
constexpr double kKeywordThreshold = 0.88;

// ---- Unicode helpers ----

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "internal fault: cannot open the root case map\n");
      std::abort();
    }
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

template <bool kUpper>
std::string map_case(std::string_view text) {
  if (text.empty()) return {};
  // ASCII-only text maps byte by byte; most descriptions are plain ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string out(text);
    for (char& c : out) {
      if (kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!kUpper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  auto fn = kUpper ? &ucasemap_utf8ToUpper : &ucasemap_utf8ToLower;
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = fn(case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                         static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

std::string to_upper(std::string_view text) { return map_case<true>(text); }
std::string to_lower(std::string_view text) { return map_case<false>(text); }

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// Pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space) {
      if (start >= 0) out.push_back(text.substr(start, at - start));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(text.substr(start));
  return out;
}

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

// ---- similarity ----

// Every score a pair can reach: all characters of the shorter side matched without
// transpositions, plus the Winkler bonus for the actual common prefix. `matchable` bounds
// the number of matches further. Slightly generous so that rounding never prunes a winner.
double score_ceiling(std::size_t la, std::size_t lb, std::size_t matchable, std::size_t prefix) {
  const double m = static_cast<double>(std::min({la, lb, matchable}));
  if (m == 0) return 0;
  double j = (m / static_cast<double>(la) + m / static_cast<double>(lb) + 1.0) / 3.0;
  if (j > 0.7) j += 0.1 * static_cast<double>(prefix) * (1.0 - j);
  return j + 1e-9;
}

std::size_t common_prefix(std::u32string_view a, std::u32string_view b) {
  const std::size_t n = std::min({a.size(), b.size(), std::size_t{4}});
  std::size_t l = 0;
  while (l < n && a[l] == b[l]) ++l;
  return l;
}

// Which characters a text holds: one bit per ASCII code, bit 127 for every other character.
struct CharSet {
  std::uint64_t lo = 0, hi = 0;
  explicit CharSet(std::u32string_view s) {
    for (char32_t c : s) add(c);
  }
  void add(char32_t c) {
    const unsigned b = c < 127 ? static_cast<unsigned>(c) : 127u;
    if (b < 64) {
      lo |= std::uint64_t{1} << b;
    } else {
      hi |= std::uint64_t{1} << (b - 64);
    }
  }
  bool may_hold(char32_t c) const {
    const unsigned b = c < 127 ? static_cast<unsigned>(c) : 127u;
    return b < 64 ? (lo >> b) & 1 : (hi >> (b - 64)) & 1;
  }
};

std::size_t count_in(std::u32string_view s, const CharSet& set) {
  std::size_t n = 0;
  for (char32_t c : s) n += set.may_hold(c);
  return n;
}

// A text prepared for many comparisons (the characters are owned elsewhere).
struct Prepared {
  std::u32string_view text;
  CharSet chars;
  explicit Prepared(std::u32string_view t) : text(t), chars(t) {}
};

// The similarity of a and b when it could reach `floor`, else a value below `floor`.
// Pruning never changes a decision: it skips only pairs whose best possible score is lower.
double similarity_if_reachable(const Prepared& a, const Prepared& b, double floor) {
  const std::size_t prefix = common_prefix(a.text, b.text);
  if (score_ceiling(a.text.size(), b.text.size(), SIZE_MAX, prefix) < floor) return 0;
  const std::size_t matchable =
      std::min(count_in(a.text, b.chars), count_in(b.text, a.chars));
  if (score_ceiling(a.text.size(), b.text.size(), matchable, prefix) < floor) return 0;
  return jaro_winkler(a.text, b.text);
}

// Keeps the first candidate at or above the threshold, replaced only by a strictly higher one.
struct Best {
  double threshold;
  double score = 0;
  bool found = false;
  std::string_view category;
  // The least score that could still change the decision.
  double floor() const { return found ? score : threshold; }
  void offer(double s, std::string_view cat) {
    if (s >= threshold && (!found || s > score)) {
      found = true;
      score = s;
      category = cat;
    }
  }
};

struct PreparedKeyword {
  std::u32string upper;
  bool has_blank;
  std::string_view lower;
  std::string_view category;
};

const std::vector<PreparedKeyword>& prepared_keywords() {
  static const std::vector<PreparedKeyword> table = [] {
    std::vector<PreparedKeyword> out;
    for (const auto& row : category_keywords()) {
      for (std::string_view kw : row.keywords) {
        std::string upper = to_upper(kw);
        const bool blank = upper.find(' ') != std::string::npos;
        out.push_back({to_utf32(upper), blank, kw, row.category});
      }
    }
    return out;
  }();
  return table;
}

const std::vector<Prepared>& prepared_keyword_texts() {
  static const std::vector<Prepared> texts = [] {
    std::vector<Prepared> out;
    for (const auto& kw : prepared_keywords()) out.emplace_back(kw.upper);
    return out;
  }();
  return texts;
}

// Steps after the learned patterns: keywords by similarity, then by substring.
std::optional<std::string> categorize_by_keywords(std::string_view pattern) {
  const std::string text = to_upper(pattern);
  std::vector<std::u32string> word_texts;
  for (std::string_view w : split_white_space(text)) word_texts.push_back(to_utf32(w));
  std::vector<Prepared> words;
  words.reserve(word_texts.size());
  for (const auto& w : word_texts) words.emplace_back(w);
  const std::u32string whole_text = to_utf32(text);
  const Prepared whole(whole_text);

  const auto& keywords = prepared_keywords();
  const auto& keyword_texts = prepared_keyword_texts();
  Best best{kKeywordThreshold};
  for (std::size_t k = 0; k < keywords.size(); ++k) {
    const auto& kw = keyword_texts[k];
    for (const auto& word : words) {
      const double floor = best.floor();
      const double s = similarity_if_reachable(word, kw, floor);
      if (s >= floor) best.offer(s, keywords[k].category);
    }
    if (keywords[k].has_blank) {
      const double floor = best.floor();
      const double s = similarity_if_reachable(whole, kw, floor);
      if (s >= floor) best.offer(s, keywords[k].category);
    }
  }
  if (best.found) return std::string(best.category);

  const std::string lower = to_lower(pattern);
  for (const auto& kw : keywords) {
    if (lower.find(kw.lower) != std::string::npos) return std::string(kw.category);
  }
  return std::nullopt;
}

std::optional<std::string> exact_learned(sqlite3* db, std::string_view pattern) {
  auto stmt = sql::Statement::prepare(db, "SELECT category FROM learned_patterns WHERE pattern = ?1");
  if (!stmt || !stmt->bind_text(1, pattern)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto category = stmt->text(0);
  if (!category) return std::nullopt;
  return std::move(*category);
}

// All learned patterns, most used first; none when the query or any row fails.
std::optional<std::vector<std::pair<std::string, std::string>>> all_learned(sqlite3* db) {
  auto stmt = sql::Statement::prepare(
      db, "SELECT pattern, category FROM learned_patterns ORDER BY hit_count DESC");
  if (!stmt) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::nullopt;
    if (!*row) return rows;
    auto pattern = stmt->text(0);
    auto category = stmt->text(1);
    if (!pattern || !category) return std::nullopt;
    rows.emplace_back(std::move(*pattern), std::move(*category));
  }
}

}  // namespace

// ---- public ----

std::string clean_merchant_name(std::string_view description) {
  std::string text = to_upper(description);
  for (std::string_view prefix : kPrefixes) {
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
  }
  RE2::GlobalReplace(&text, re_digits(), "");
  RE2::GlobalReplace(&text, re_ref_numbers(), "");
  for (std::string_view suffix : kSuffixes) {
    if (text.ends_with(suffix)) text.erase(text.size() - suffix.size());
  }
  RE2::Replace(&text, re_state_code(), "");
  std::string out;
  out.reserve(text.size());
  for (std::string_view piece : split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

double jaro_winkler(std::u32string_view a, std::u32string_view b) {
  const std::size_t la = a.size(), lb = b.size();
  if (la == 0 && lb == 0) return 1.0;
  if (la == 0 || lb == 0) return 0.0;
  const std::size_t half = std::max(la, lb) / 2;
  const std::size_t window = half > 0 ? half - 1 : 0;

  std::array<bool, 64> a_small{}, b_small{};
  std::vector<bool> a_big, b_big;
  auto flags = [](std::array<bool, 64>& small, std::vector<bool>& big, std::size_t n) {
    if (n > small.size()) big.assign(n, false);
  };
  flags(a_small, a_big, la);
  flags(b_small, b_big, lb);
  auto a_matched = [&](std::size_t i) -> bool { return la <= 64 ? a_small[i] : bool(a_big[i]); };
  auto b_matched = [&](std::size_t j) -> bool { return lb <= 64 ? b_small[j] : bool(b_big[j]); };
  auto set_a = [&](std::size_t i) {
    if (la <= 64) a_small[i] = true; else a_big[i] = true;
  };
  auto set_b = [&](std::size_t j) {
    if (lb <= 64) b_small[j] = true; else b_big[j] = true;
  };

  std::size_t m = 0;
  for (std::size_t i = 0; i < la; ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(lb - 1, i + window);
    for (std::size_t j = lo; j <= hi && j < lb; ++j) {
      if (!b_matched(j) && b[j] == a[i]) {
        set_a(i);
        set_b(j);
        ++m;
        break;
      }
    }
  }
  if (m == 0) return 0.0;

  std::size_t x = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < la; ++i) {
    if (!a_matched(i)) continue;
    while (!b_matched(k)) ++k;
    if (a[i] != b[k]) ++x;
    ++k;
  }
  const std::size_t t = x / 2;
  const double md = static_cast<double>(m);
  double jaro = (md / static_cast<double>(la) + md / static_cast<double>(lb) +
                 static_cast<double>(m - t) / md) /
                3.0;
  if (jaro > 0.7) {
    jaro += 0.1 * static_cast<double>(common_prefix(a, b)) * (1.0 - jaro);
  }
  return jaro;
}

double jaro_winkler(std::string_view a, std::string_view b) {
  return jaro_winkler(to_utf32(a), to_utf32(b));
}

std::optional<std::string> auto_categorize_transaction(std::string_view description,
                                                       sqlite3* db) {
  const std::string pattern = clean_merchant_name(description);
  if (db != nullptr) {
    if (auto hit = exact_learned(db, pattern)) return hit;
    if (auto rows = all_learned(db)) {
      const std::u32string p_text = to_utf32(pattern);
      const Prepared p(p_text);
      Best best{kLearnedThreshold};
      for (const auto& [learned, category] : *rows) {
        const std::u32string learned_text = to_utf32(learned);
        const Prepared other(learned_text);
        const double floor = best.floor();
        const double s = similarity_if_reachable(p, other, floor);
        if (s >= floor) best.offer(s, category);
      }
      if (best.found) return std::string(best.category);
    }
  }
  return categorize_by_keywords(pattern);
}

Categorizer::Categorizer(sqlite3* db) : db_(db) {
  if (db == nullptr) return;
  auto rows = all_learned(db);
  if (!rows) return;  // categorize() then queries per call, and skips what fails
  snapshot_ = true;
  by_hits_.reserve(rows->size());
  for (auto& [pattern, category] : *rows) {
    by_hits_.push_back({to_utf32(pattern), category});
    exact_.emplace(std::move(pattern), std::move(category));
  }
}

std::optional<std::string> Categorizer::categorize(std::string_view description) const {
  if (db_ != nullptr && !snapshot_) return auto_categorize_transaction(description, db_);
  const std::string pattern = clean_merchant_name(description);
  if (snapshot_) {
    if (auto it = exact_.find(pattern); it != exact_.end()) return it->second;
    const std::u32string p_text = to_utf32(pattern);
    const Prepared p(p_text);
    Best best{kLearnedThreshold};
    for (const auto& learned : by_hits_) {
      const Prepared other(learned.pattern);
      const double floor = best.floor();
      const double s = similarity_if_reachable(p, other, floor);
      if (s >= floor) best.offer(s, learned.category);
    }
    if (best.found) return std::string(best.category);
  }
  return categorize_by_keywords(pattern);
}

}  // namespace finance_db
