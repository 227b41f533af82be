// Choosing a category for a cleaned merchant pattern: learned patterns, then the keyword
// table by Jaro-Winkler similarity, then by substring.
//
// The rules compare every pattern with every learned pattern and every word with every
// keyword. Nearly all of those pairs cannot reach the threshold, or the best score found so
// far, and an upper bound on the score shows it without scoring the pair: the bound takes
// each character's count in both texts (the matches cannot exceed the sum of the smaller
// counts) and the common prefix. A word equal to a keyword scores 1.0, more than any other
// pair can, so those are looked up first.
#include "finance_db/categorize.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "finance_db/sqlite.hpp"
#include "finance_db/unicode_text.hpp"

namespace finance_db {

namespace {

using detail::append_utf32;
using detail::split_white_space;
using detail::to_lower;
using detail::to_upper;
using detail::to_utf32;

constexpr double kLearnedThreshold = 0.85;
constexpr double kKeywordThreshold = 0.88;

std::size_t common_prefix(std::u32string_view a, std::u32string_view b) {
  const std::size_t n = std::min({a.size(), b.size(), std::size_t{4}});
  std::size_t l = 0;
  while (l < n && a[l] == b[l]) ++l;
  return l;
}

// Character counts: one bucket per ASCII code and one for every other character (a match
// between two characters puts both in the same bucket, so the bound stays an upper bound).
constexpr std::size_t kBuckets = 128;
unsigned bucket_of(char32_t c) { return c < 127 ? static_cast<unsigned>(c) : 127u; }

// A text compared with many others: its counts as a full table.
struct Query {
  std::u32string_view text;
  std::array<std::uint32_t, kBuckets> counts{};
  explicit Query(std::u32string_view t) : text(t) {
    for (char32_t c : t) ++counts[bucket_of(c)];
  }
};

// A text of a table (keyword, learned pattern) and its counts as a short list of the buckets
// it uses, both held elsewhere.
using BucketCount = std::pair<std::uint8_t, std::uint32_t>;
struct Entry {
  std::u32string_view text;
  std::span<const BucketCount> counts;
};

// Appends the counts of `text` to `pool`: each bucket it uses, with its count.
void count_into(std::u32string_view text, std::vector<BucketCount>& pool) {
  thread_local std::array<std::uint32_t, kBuckets> seen{};  // all zero between calls
  std::array<std::uint8_t, kBuckets> used;
  std::size_t n = 0;
  for (char32_t c : text) {
    const unsigned b = bucket_of(c);
    if (seen[b]++ == 0) used[n++] = static_cast<std::uint8_t>(b);
  }
  for (std::size_t k = 0; k < n; ++k) {
    pool.emplace_back(used[k], seen[used[k]]);
    seen[used[k]] = 0;
  }
}

std::size_t max_matches(const Query& q, const Entry& e) {
  std::size_t m = 0;
  for (const auto& [b, n] : e.counts) m += std::min(n, q.counts[b]);
  return m;
}

// Texts with their counts, kept together so that views into them stay valid.
class EntryTable {
 public:
  // `utf8` as code points.
  void add(std::string_view utf8) {
    const std::size_t at = counts_.size(), text_at = texts_.size();
    append_utf32(utf8, texts_);
    const std::size_t n = texts_.size() - text_at;
    count_into(std::u32string_view(texts_).substr(text_at, n), counts_);
    places_.push_back({text_at, n, at, counts_.size() - at});
  }
  std::size_t size() const { return places_.size(); }
  Entry operator[](std::size_t i) const {
    const Place& p = places_[i];
    return {std::u32string_view(texts_).substr(p.text_at, p.text_n),
            std::span<const BucketCount>(counts_).subspan(p.counts_at, p.counts_n)};
  }

 private:
  struct Place {
    std::size_t text_at, text_n, counts_at, counts_n;
  };
  std::u32string texts_;
  std::vector<BucketCount> counts_;
  std::vector<Place> places_;
};

// Keeps the first candidate at or above the threshold, replaced only by a strictly higher one,
// and knows which pairs cannot change that decision any more.
//
// A pair of lengths la, lb with m matches and a common prefix p scores at most
// j + 0.1 p (1 - j) with j = (m/la + m/lb + 1) / 3 (no transpositions). That reaches the floor
// only when j >= (floor - 0.1 p) / (1 - 0.1 p), which is above 0.7 for every floor used here,
// so the Winkler bonus applies; multiplied out: m (la + lb) >= need[p] la lb. The bounds are
// lowered by a small margin so that rounding never prunes a pair that would win.
class Best {
 public:
  explicit Best(double threshold) : threshold_(threshold) { set_floor(threshold); }

  bool found() const { return found_; }
  double score() const { return score_; }
  std::string_view category() const { return category_; }

  // Scores the pair unless it cannot change the decision, and offers the score.
  void consider(const Query& a, const Entry& b, std::string_view category) {
    const std::size_t la = a.text.size(), lb = b.text.size();
    if (la == 0 || lb == 0) {
      offer(la == lb ? 1.0 : 0.0, category);
      return;
    }
    const std::size_t prefix = common_prefix(a.text, b.text);
    if (!reachable(la, lb, std::min(la, lb), prefix)) return;
    if (!reachable(la, lb, max_matches(a, b), prefix)) return;
    offer(jaro_winkler(a.text, b.text), category);
  }

  void offer(double s, std::string_view category) {
    if (s >= threshold_ && (!found_ || s > score_)) {
      found_ = true;
      score_ = s;
      category_ = category;
      set_floor(s);
    }
  }

 private:
  bool reachable(std::size_t la, std::size_t lb, std::size_t m, std::size_t prefix) const {
    const double lhs = static_cast<double>(m) * static_cast<double>(la + lb);
    return lhs >= need_[prefix] * static_cast<double>(la) * static_cast<double>(lb);
  }

  void set_floor(double floor) {
    for (std::size_t p = 0; p < need_.size(); ++p) {
      const double bonus = 0.1 * static_cast<double>(p);
      need_[p] = 3.0 * ((floor - bonus) / (1.0 - bonus)) - 1.0 - 1e-9;
    }
  }

  double threshold_;
  double score_ = 0;
  bool found_ = false;
  std::string_view category_;
  std::array<double, 5> need_{};
};

// The keyword table as the rules read it: upper-case forms in table order.
struct Keywords {
  EntryTable upper;
  std::vector<bool> has_blank;
  std::vector<std::string_view> lower;
  std::vector<std::string_view> category;
  // The first keyword of each upper-case text; those with a blank apart, as only they are
  // compared with the whole text.
  std::unordered_map<std::string, std::size_t> first_word, first_with_blank;

  Keywords() {
    for (const auto& row : category_keywords()) {
      for (std::string_view kw : row.keywords) {
        std::string text = to_upper(kw);
        const bool blank = text.find(' ') != std::string::npos;
        (blank ? first_with_blank : first_word).emplace(text, upper.size());
        upper.add(text);
        has_blank.push_back(blank);
        lower.push_back(kw);
        category.push_back(row.category);
      }
    }
  }
};

const Keywords& keywords() {
  static const Keywords table;
  return table;
}

// Steps after the learned patterns: keywords by similarity, then by substring.
std::optional<std::string> categorize_by_keywords(std::string_view pattern) {
  const Keywords& kw = keywords();
  const std::string text = to_upper(pattern);
  const std::vector<std::string_view> pieces = split_white_space(text);

  // An exact match scores 1.0, which no later pair can beat and every earlier pair falls short
  // of: the first such keyword decides.
  std::size_t exact = kw.upper.size();
  for (std::string_view w : pieces) {
    if (auto it = kw.first_word.find(std::string(w)); it != kw.first_word.end()) {
      exact = std::min(exact, it->second);
    }
  }
  if (auto it = kw.first_with_blank.find(text); it != kw.first_with_blank.end()) {
    exact = std::min(exact, it->second);
  }
  if (exact < kw.upper.size()) return std::string(kw.category[exact]);

  std::vector<std::u32string> word_texts;
  word_texts.reserve(pieces.size());
  for (std::string_view w : pieces) word_texts.push_back(to_utf32(w));
  std::vector<Query> words;
  words.reserve(word_texts.size());
  for (const auto& w : word_texts) words.emplace_back(w);
  const std::u32string whole_text = to_utf32(text);
  const Query whole(whole_text);

  Best best(kKeywordThreshold);
  for (std::size_t k = 0; k < kw.upper.size(); ++k) {
    const Entry keyword = kw.upper[k];
    for (const auto& word : words) best.consider(word, keyword, kw.category[k]);
    if (kw.has_blank[k]) best.consider(whole, keyword, kw.category[k]);
  }
  if (best.found()) return std::string(best.category());

  const std::string lower = to_lower(pattern);
  for (std::size_t k = 0; k < kw.lower.size(); ++k) {
    if (lower.find(kw.lower[k]) != std::string::npos) return std::string(kw.category[k]);
  }
  return std::nullopt;
}

std::optional<std::string> exact_learned(sqlite3* db, std::string_view pattern) {
  auto stmt =
      sql::Statement::prepare(db, "SELECT category FROM learned_patterns WHERE pattern = ?1");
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

// Which positions of a text are matched: bits in one word for short texts, else a vector.
class MatchFlags {
 public:
  explicit MatchFlags(std::size_t n) {
    if (n > 64) big_.assign(n, false);
  }
  bool test(std::size_t i) const { return big_.empty() ? (bits_ >> i) & 1 : bool(big_[i]); }
  void set(std::size_t i) {
    if (big_.empty()) {
      bits_ |= std::uint64_t{1} << i;
    } else {
      big_[i] = true;
    }
  }

 private:
  std::uint64_t bits_ = 0;
  std::vector<bool> big_;
};

}  // namespace

// ---- similarity ----

double jaro_winkler(std::u32string_view a, std::u32string_view b) {
  const std::size_t la = a.size(), lb = b.size();
  if (la == 0 && lb == 0) return 1.0;
  if (la == 0 || lb == 0) return 0.0;
  const std::size_t half = std::max(la, lb) / 2;
  const std::size_t window = half > 0 ? half - 1 : 0;

  MatchFlags a_matched(la), b_matched(lb);
  std::size_t m = 0;
  for (std::size_t i = 0; i < la; ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(lb - 1, i + window);
    for (std::size_t j = lo; j <= hi; ++j) {
      if (!b_matched.test(j) && b[j] == a[i]) {
        a_matched.set(i);
        b_matched.set(j);
        ++m;
        break;
      }
    }
  }
  if (m == 0) return 0.0;

  std::size_t x = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < la; ++i) {
    if (!a_matched.test(i)) continue;
    while (!b_matched.test(k)) ++k;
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

// ---- categorisation ----

struct Categorizer::Learned {
  EntryTable patterns;                                      // in the order of the rows
  std::vector<std::pair<std::string, std::string>> rows;    // pattern, category
  std::unordered_map<std::string_view, std::size_t> exact;  // filled at the second decision
};

Categorizer::Categorizer(sqlite3* db) : db_(db) {
  if (db == nullptr) return;
  auto rows = all_learned(db);
  if (!rows) return;  // decide() then queries per pattern, and skips what fails
  learned_ = std::make_unique<Learned>();
  for (const auto& row : *rows) learned_->patterns.add(row.first);
  learned_->rows = std::move(*rows);
}

Categorizer::~Categorizer() = default;

std::optional<std::string> Categorizer::categorize(std::string_view description) const {
  std::string pattern = clean_merchant_name(description);
  if (auto it = decided_.find(pattern); it != decided_.end()) return it->second;
  auto category = decide(pattern);
  decided_.emplace(std::move(pattern), category);
  return category;
}

std::optional<std::string> Categorizer::decide(const std::string& pattern) const {
  if (learned_) {
    // The first (most used) row with the very pattern; a single decision looks it up along the
    // rows, a batch through an index of them.
    const auto& rows = learned_->rows;
    if (learned_->exact.empty() && !decided_.empty()) {
      for (std::size_t i = rows.size(); i-- > 0;) learned_->exact[rows[i].first] = i;
    }
    if (!learned_->exact.empty()) {
      if (auto it = learned_->exact.find(pattern); it != learned_->exact.end()) {
        return rows[it->second].second;
      }
    } else {
      for (const auto& [learned, category] : rows) {
        if (learned == pattern) return category;
      }
    }
    const std::u32string text = to_utf32(pattern);
    const Query p(text);
    Best best(kLearnedThreshold);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      best.consider(p, learned_->patterns[i], rows[i].second);
    }
    if (best.found()) return std::string(best.category());
  } else if (db_ != nullptr) {
    if (auto hit = exact_learned(db_, pattern)) return hit;
    if (auto rows = all_learned(db_)) {
      const std::u32string text = to_utf32(pattern);
      const Query p(text);
      EntryTable patterns;
      for (const auto& row : *rows) patterns.add(row.first);
      Best best(kLearnedThreshold);
      for (std::size_t i = 0; i < rows->size(); ++i) {
        best.consider(p, patterns[i], (*rows)[i].second);
      }
      if (best.found()) return std::string(best.category());
    }
  }
  return categorize_by_keywords(pattern);
}

std::optional<std::string> auto_categorize_transaction(std::string_view description, sqlite3* db) {
  return Categorizer(db).categorize(description);
}

}  // namespace finance_db
