#include "finance_db/script_replay.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "finance_db/sqlite.hpp"
#include "support/wipe.hpp"

namespace finance_db::detail {

namespace {

constexpr std::string_view kInsertInto = "INSERT INTO ";
constexpr std::string_view kValues = ") VALUES (";
// Statements recognised per column list: a ledger has seven tables; more lists than this mean
// a script of another shape, whose further lists simply run as text.
constexpr std::size_t kMaxInserts = 32;

using support::wipe;

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// SQLite's own white space between tokens.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Where the first ";" outside quotes, bracketed names and comments ends, scanning [p, e);
// nullptr when the text ends first. SQLite decides in the end (sqlite3_complete): this only
// proposes where a statement may end.
const char* next_semicolon(const char* p, const char* e) {
  while (p < e) {
    const char c = *p;
    if (c == ';') return p + 1;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const void* q = std::memchr(p + 1, close, static_cast<std::size_t>(e - p - 1));
      if (q == nullptr) return nullptr;
      p = static_cast<const char*>(q) + 1;
    } else if (c == '-' && p + 1 < e && p[1] == '-') {
      const void* q = std::memchr(p + 2, '\n', static_cast<std::size_t>(e - p - 2));
      if (q == nullptr) return nullptr;
      p = static_cast<const char*>(q) + 1;
    } else if (c == '/' && p + 1 < e && p[1] == '*') {
      const char* q = p + 2;
      while (q + 1 < e && !(q[0] == '*' && q[1] == '/')) ++q;
      if (q + 1 >= e) return nullptr;
      p = q + 2;
    } else {
      ++p;
    }
  }
  return nullptr;
}

}  // namespace

std::string splice_nul_bytes(std::string_view script) {
  static constexpr std::string_view kNul = "'||char(0)||'";
  std::string out;
  out.reserve(script.size() + 64);
  for (char c : script) {
    if (c == '\0') {
      out += kNul;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// One recognised column list: "INSERT INTO t (a, b) VALUES (" prepared with a parameter per
// column, and room for values that cannot be bound straight from the script text.
struct ScriptReplay::Insert {
  std::string header;            // the statement's text up to and including ") VALUES ("
  sqlite3_stmt* stmt = nullptr;  // null: the text does not prepare, so its lines run as text
  int columns = 0;
  std::vector<std::string> scratch;  // per column: unescaped text or decoded bytes

  ~Insert() {
    sqlite3_finalize(stmt);
    for (auto& s : scratch) wipe(s.data(), s.size());
  }
};

ScriptReplay::ScriptReplay(sqlite3* db, bool recognise) : db_(db), recognise_(recognise) {}

ScriptReplay::~ScriptReplay() {
  inserts_.clear();
  wipe(buf_.data(), buf_.size());
}

void ScriptReplay::reserve(std::size_t more) {
  const std::size_t pending = end_ - begin_;
  if (begin_ + pending + more + 1 <= buf_.size()) return;
  if (pending + more + 1 <= buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + begin_, pending);
  } else {
    // Grown by hand so that the old storage is wiped before it is given back.
    std::vector<char> bigger(std::max(2 * buf_.size(), pending + more + 1));
    if (pending > 0) std::memcpy(bigger.data(), buf_.data() + begin_, pending);
    wipe(buf_.data(), buf_.size());
    buf_.swap(bigger);
  }
  begin_ = 0;
  end_ = pending;
}

[[nodiscard]] std::expected<void, FinanceDbError> ScriptReplay::feed(std::string_view text) {
  if (text.empty()) return {};
  reserve(text.size());
  std::memcpy(buf_.data() + end_, text.data(), text.size());
  end_ += text.size();
  return run(false);
}

[[nodiscard]] std::expected<void, FinanceDbError> ScriptReplay::finish() {
  reserve(0);
  return run(true);
}

[[nodiscard]] std::expected<void, FinanceDbError> ScriptReplay::run(bool final) {
  FinanceDbError error{FinanceDbError::Kind::Database, {}};
  while (begin_ < end_) {
    Outcome outcome = Outcome::NotMine;
    if (recognise_) outcome = try_insert(final, error);
    if (outcome == Outcome::NotMine) outcome = run_as_text(final, error);
    if (outcome == Outcome::Failed) return std::unexpected(std::move(error));
    if (outcome == Outcome::NeedMore) break;
  }
  return {};
}

ScriptReplay::Insert* ScriptReplay::insert_for(std::string_view header) {
  for (auto& insert : inserts_) {
    if (insert->header == header) return insert.get();
  }
  if (inserts_.size() >= kMaxInserts) return nullptr;
  auto insert = std::make_unique<Insert>();
  insert->header = std::string(header);
  // The column names are counted from the header, which the caller has checked: identifiers
  // joined by ", ".
  const std::string_view names =
      header.substr(header.find(" (") + 2, header.size() - header.find(" (") - 2 - kValues.size());
  insert->columns = static_cast<int>(std::count(names.begin(), names.end(), ',')) + 1;
  std::string text = insert->header;
  for (int i = 0; i < insert->columns; ++i) text += i == 0 ? "?" : ", ?";
  text += ")";
  if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()) + 1,
                         SQLITE_PREPARE_PERSISTENT, &insert->stmt, nullptr) != SQLITE_OK ||
      sqlite3_bind_parameter_count(insert->stmt) != insert->columns) {
    // The text as written will fail the same way, with SQLite's own words.
    sqlite3_finalize(insert->stmt);
    insert->stmt = nullptr;
  }
  insert->scratch.resize(static_cast<std::size_t>(insert->columns));
  inserts_.push_back(std::move(insert));
  return inserts_.back().get();
}

// Recognises one line of the form the ledger writes,
//   INSERT INTO t (a, b, ...) VALUES (v, v, ...);
// each value NULL, a decimal integer within 64 bits (no leading zeros), a quoted text, X'hex'
// or CAST(X'hex' AS TEXT), and runs it with the values bound. Anything else is NotMine and is
// then run as text: reals (SQLite's own decimal conversion decides those), other spellings,
// a wrong number of values.
ScriptReplay::Outcome ScriptReplay::try_insert(bool final, FinanceDbError& error) {
  const char* const base = buf_.data();
  const char* p = base + begin_;
  const char* const e = base + end_;
  while (p < e && is_blank(*p)) ++p;
  const Outcome more = final ? Outcome::NotMine : Outcome::NeedMore;
  if (p == e) {
    if (!final) return Outcome::NeedMore;
    begin_ = end_;
    return Outcome::Done;
  }
  const auto left = [&](const char* q) { return static_cast<std::size_t>(e - q); };
  const auto starts = [&](const char* q, std::string_view s) {
    return left(q) >= s.size() && std::memcmp(q, s.data(), s.size()) == 0;
  };
  if (!starts(p, kInsertInto)) {
    if (left(p) < kInsertInto.size() && std::memcmp(p, kInsertInto.data(), left(p)) == 0) {
      return more;
    }
    return Outcome::NotMine;
  }

  // The header: the same as the line before in all but the first line of each table.
  Insert* insert = last_;
  if (insert == nullptr || !starts(p, insert->header)) {
    const char* q = p + kInsertInto.size();
    auto ident = [&]() -> bool {
      if (q == e || !is_ident_start(*q)) return false;
      while (q < e && is_ident(*q)) ++q;
      return true;
    };
    if (!ident()) return q == e ? more : Outcome::NotMine;
    if (!starts(q, " (")) return left(q) < 2 ? more : Outcome::NotMine;
    q += 2;
    for (;;) {
      if (!ident()) return q == e ? more : Outcome::NotMine;
      if (starts(q, ", ")) {
        q += 2;
        continue;
      }
      if (starts(q, kValues)) {
        q += kValues.size();
        break;
      }
      return left(q) < kValues.size() ? more : Outcome::NotMine;
    }
    insert = insert_for(std::string_view(p, static_cast<std::size_t>(q - p)));
    if (insert == nullptr) return Outcome::NotMine;
    last_ = insert;
  }
  if (insert->stmt == nullptr) return Outcome::NotMine;

  // The values, bound as they are read; a line that turns out not to be ours leaves its
  // bindings behind, which the next line of the same list replaces.
  sqlite3_stmt* const stmt = insert->stmt;
  const char* q = p + insert->header.size();
  for (int i = 0; i < insert->columns; ++i) {
    const int param = i + 1;
    if (q == e) return more;
    const char c = *q;
    if (c == 'N') {
      if (!starts(q, "NULL")) return left(q) < 4 ? more : Outcome::NotMine;
      q += 4;
      sqlite3_bind_null(stmt, param);
    } else if (c == '\'') {
      // A quoted text; a doubled quote stands for one quote.
      const char* r = q + 1;
      bool doubled = false;
      for (;;) {
        const void* quote = std::memchr(r, '\'', left(r));
        if (quote == nullptr) return more;
        r = static_cast<const char*>(quote);
        if (r + 1 == e) return more;
        if (r[1] != '\'') break;
        doubled = true;
        r += 2;
      }
      const std::string_view raw(q + 1, static_cast<std::size_t>(r - q - 1));
      if (doubled) {
        std::string& s = insert->scratch[static_cast<std::size_t>(i)];
        s.clear();
        for (std::size_t k = 0; k < raw.size(); ++k) {
          s.push_back(raw[k]);
          if (raw[k] == '\'') ++k;
        }
        sqlite3_bind_text64(stmt, param, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
      } else {
        sqlite3_bind_text64(stmt, param, raw.data(), raw.size(), SQLITE_STATIC, SQLITE_UTF8);
      }
      q = r + 1;
    } else if (c == 'X' || c == 'C') {
      // X'hex' is a blob; CAST(X'hex' AS TEXT) the same bytes as text.
      const bool as_text = c == 'C';
      if (as_text) {
        if (!starts(q, "CAST(")) return left(q) < 5 ? more : Outcome::NotMine;
        q += 5;
      }
      if (!starts(q, "X'")) return left(q) < 2 ? more : Outcome::NotMine;
      const char* r = q + 2;
      const void* quote = std::memchr(r, '\'', left(r));
      if (quote == nullptr) return more;
      const char* end = static_cast<const char*>(quote);
      if ((end - r) % 2 != 0) return Outcome::NotMine;
      std::string& s = insert->scratch[static_cast<std::size_t>(i)];
      s.resize(static_cast<std::size_t>(end - r) / 2);
      for (std::size_t k = 0; k < s.size(); ++k) {
        const int hi = hex_value(r[2 * k]), lo = hex_value(r[2 * k + 1]);
        if (hi < 0 || lo < 0) return Outcome::NotMine;
        s[k] = static_cast<char>(hi << 4 | lo);
      }
      q = end + 1;
      if (as_text) {
        if (!starts(q, " AS TEXT)")) return left(q) < 9 ? more : Outcome::NotMine;
        q += 9;
        sqlite3_bind_text64(stmt, param, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
      } else {
        sqlite3_bind_blob64(stmt, param, s.data(), s.size(), SQLITE_STATIC);
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const char* digits = c == '-' ? q + 1 : q;
      const char* r = digits;
      while (r < e && *r >= '0' && *r <= '9') ++r;
      if (r == e) return more;
      const std::size_t n = static_cast<std::size_t>(r - digits);
      // Reals, exponents, leading zeros and "-0" are left to SQLite's own reading.
      if (n == 0 || *r == '.' || *r == 'e' || *r == 'E' ||
          (digits[0] == '0' && (n > 1 || c == '-'))) {
        return Outcome::NotMine;
      }
      std::int64_t v = 0;
      const auto parsed = std::from_chars(q, r, v);
      if (parsed.ec != std::errc() || parsed.ptr != r) return Outcome::NotMine;  // beyond 64 bits
      sqlite3_bind_int64(stmt, param, v);
      q = r;
    } else {
      return Outcome::NotMine;
    }
    const std::string_view delimiter = i + 1 < insert->columns ? ", " : ");";
    if (!starts(q, delimiter)) return left(q) < 2 ? more : Outcome::NotMine;
    q += 2;
  }

  ++recognised_;
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    error = sql::last_error(db_);
    sqlite3_reset(stmt);
    return Outcome::Failed;
  }
  sqlite3_reset(stmt);
  begin_ = static_cast<std::size_t>(q - base);
  return Outcome::Done;
}

// Runs the next statement as its text: up to the first ";" after which SQLite sees a complete
// statement, or, at the end of the script, everything that is left.
ScriptReplay::Outcome ScriptReplay::run_as_text(bool final, FinanceDbError& error) {
  char* const base = buf_.data();
  const char* const e = base + end_;
  const char* from = base + begin_;
  const char* end = nullptr;
  std::string spliced;
  for (;;) {
    const char* candidate = next_semicolon(from, e);
    if (candidate == nullptr) {
      if (!final) return Outcome::NeedMore;
      end = e;
      break;
    }
    const std::string_view text(base + begin_, static_cast<std::size_t>(candidate - base) - begin_);
    bool complete;
    if (text.find('\0') != std::string_view::npos) {
      wipe(spliced.data(), spliced.size());
      spliced = splice_nul_bytes(text);
      complete = sqlite3_complete(spliced.c_str()) != 0;
    } else {
      // A terminator in the spare byte after the candidate, put back afterwards.
      char* const after = base + (candidate - base);
      const char kept = *after;
      *after = '\0';
      complete = sqlite3_complete(base + begin_) != 0;
      *after = kept;
    }
    if (complete) {
      end = candidate;
      break;
    }
    from = candidate;
  }

  const std::string_view text(base + begin_, static_cast<std::size_t>(end - base) - begin_);
  char* errmsg = nullptr;
  int rc;
  if (text.find('\0') != std::string_view::npos) {
    wipe(spliced.data(), spliced.size());
    spliced = splice_nul_bytes(text);
    rc = sqlite3_exec(db_, spliced.c_str(), nullptr, nullptr, &errmsg);
    wipe(spliced.data(), spliced.size());
  } else {
    char* const after = base + (end - base);
    const char kept = *after;
    *after = '\0';
    rc = sqlite3_exec(db_, base + begin_, nullptr, nullptr, &errmsg);
    *after = kept;
  }
  ++as_text_;
  if (rc != SQLITE_OK) {
    error = FinanceDbError::database(errmsg != nullptr ? errmsg : sqlite3_errmsg(db_));
    sqlite3_free(errmsg);
    return Outcome::Failed;
  }
  begin_ = static_cast<std::size_t>(end - base);
  return Outcome::Done;
}

}  // namespace finance_db::detail
