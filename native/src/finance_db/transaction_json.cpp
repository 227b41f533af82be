#include "finance_db/transaction_json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/json.hpp"

namespace finance_db::detail {

namespace {

struct Text {
  const char* p;
  std::size_t n;
};

Text text_of(sqlite3_stmt* row, int i) {
  // The raw bytes, as the strict readers take them (no conversion of a TEXT value).
  const void* p = sqlite3_column_blob(row, i);
  const int n = sqlite3_column_bytes(row, i);
  if (p == nullptr || n <= 0) return {"", 0};
  return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

bool in_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

char* write_literal(char* d, std::string_view s) {
  std::memcpy(d, s.data(), s.size());
  return d + s.size();
}

char* write_int(char* d, std::int64_t v) { return std::to_chars(d, d + 24, v).ptr; }

char* write_bool(char* d, bool v) { return write_literal(d, v ? "true" : "false"); }

}  // namespace

bool append_row_json(sqlite3_stmt* row, std::string& out) {
  enum : int {
    kId,
    kAccount,
    kPosted,
    kAmount,
    kDescription,
    kTransactedAt,
    kPending,
    kCategory,
    kTags,
    kNotes,
    kCreatedAt,
    kReviewed,
    kExcluded
  };
  std::array<int, 13> types;
  for (int i = 0; i < 13; ++i) types[static_cast<std::size_t>(i)] = sqlite3_column_type(row, i);
  const auto type = [&](int i) { return types[static_cast<std::size_t>(i)]; };
  for (int i : {kId, kAccount, kAmount, kDescription, kTags}) {
    if (type(i) != SQLITE_TEXT) return false;
  }
  for (int i : {kCategory, kNotes}) {
    if (type(i) != SQLITE_TEXT && type(i) != SQLITE_NULL) return false;
  }
  for (int i : {kPosted, kCreatedAt, kPending, kReviewed, kExcluded}) {
    if (type(i) != SQLITE_INTEGER) return false;
  }
  if (type(kTransactedAt) != SQLITE_INTEGER && type(kTransactedAt) != SQLITE_NULL) return false;
  const std::int64_t pending = sqlite3_column_int64(row, kPending);
  const std::int64_t reviewed = sqlite3_column_int64(row, kReviewed);
  const std::int64_t excluded = sqlite3_column_int64(row, kExcluded);
  if (!in_i32(pending) || !in_i32(reviewed) || !in_i32(excluded)) return false;

  const Text id = text_of(row, kId), account = text_of(row, kAccount);
  const Text amount = text_of(row, kAmount), description = text_of(row, kDescription);
  const Text tags = text_of(row, kTags);
  const bool has_category = type(kCategory) == SQLITE_TEXT, has_notes = type(kNotes) == SQLITE_TEXT;
  const Text category = has_category ? text_of(row, kCategory) : Text{"", 0};
  const Text notes = has_notes ? text_of(row, kNotes) : Text{"", 0};

  // Room for the keys, the numbers and every text escaped at its widest.
  const std::size_t texts =
      id.n + account.n + amount.n + description.n + tags.n + category.n + notes.n;
  const std::size_t room = 512 + 6 * texts + 2 * tags.n;
  const std::size_t at = out.size();
  bool ok = true;
  out.resize_and_overwrite(at + room, [&](char* base, std::size_t) -> std::size_t {
    char* d = base + at;
    auto str = [&](Text t) {
      if (d != nullptr) d = support::write_json_string(d, std::string_view(t.p, t.n));
    };
    auto lit = [&](std::string_view s) {
      if (d != nullptr) d = write_literal(d, s);
    };
    lit("{\"id\":");
    str(id);
    lit(",\"account_id\":");
    str(account);
    lit(",\"posted\":");
    if (d != nullptr) d = write_int(d, sqlite3_column_int64(row, kPosted));
    lit(",\"amount\":");
    str(amount);
    lit(",\"description\":");
    str(description);
    lit(",\"transacted_at\":");
    if (d != nullptr) {
      d = type(kTransactedAt) == SQLITE_NULL
              ? write_literal(d, "null")
              : write_int(d, sqlite3_column_int64(row, kTransactedAt));
    }
    lit(",\"pending\":");
    if (d != nullptr) d = write_bool(d, pending != 0);
    lit(",\"category\":");
    if (has_category) {
      str(category);
    } else {
      lit("null");
    }
    // Tags: the stored text split at every ","; the empty text is no tags.
    lit(",\"tags\":[");
    if (tags.n > 0) {
      const char* s = tags.p;
      const char* const e = tags.p + tags.n;
      for (;;) {
        const void* comma = std::memchr(s, ',', static_cast<std::size_t>(e - s));
        const char* end = comma != nullptr ? static_cast<const char*>(comma) : e;
        str({s, static_cast<std::size_t>(end - s)});
        if (end == e) break;
        lit(",");
        s = end + 1;
      }
    }
    lit("],\"notes\":");
    if (has_notes) {
      str(notes);
    } else {
      lit("null");
    }
    lit(",\"created_at\":");
    if (d != nullptr) d = write_int(d, sqlite3_column_int64(row, kCreatedAt));
    lit(",\"reviewed\":");
    if (d != nullptr) d = write_bool(d, reviewed != 0);
    lit(",\"excluded_from_reports\":");
    if (d != nullptr) d = write_bool(d, excluded != 0);
    lit("}");
    if (d == nullptr) {
      ok = false;
      return at;
    }
    return static_cast<std::size_t>(d - base);
  });
  return ok;
}

}  // namespace finance_db::detail
