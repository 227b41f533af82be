/*
 * Turns rows of the transaction list into JSON, either as one object per row or as columns
 * gathered over many rows. Both row readers first check the column types and hand back false for a
 * row they do not take, so the caller can fall back to its strict reader. Texts are escaped
 * straight into the growing output string, and a text that cannot be written cuts the output back
 * to its length before that row. In the column form six strings grow side by side, and the
 * finished array is put together from them at the end, after which they are wiped and reset.
 */
#include "finance_db/transaction_json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/json.hpp"
#include "support/wipe.hpp"

namespace finance_db::detail {

namespace {

struct Text {
  const char* p;
  std::size_t n;
};

// The pointer belongs to the statement and holds until it steps, is reset or converts that column,
// so the result has to be used up while the row is current.
Text text_of(sqlite3_stmt* row, int i) {
  // The raw bytes, as the strict readers take them (no conversion of a TEXT value).
  const void* p = sqlite3_column_blob(row, i);
  const int n = sqlite3_column_bytes(row, i);
  // SQLite gives a null pointer for a value of zero length; the literal keeps the pointer usable
  // for string views and pointer arithmetic.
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

// The longest value, -9223372036854775808, takes 20 characters, so 24 are enough and the error
// code needs no look. No terminator is written.
char* write_int(char* d, std::int64_t v) { return std::to_chars(d, d + 24, v).ptr; }

char* write_bool(char* d, bool v) { return write_literal(d, v ? "true" : "false"); }

// Positions in the list's SELECT. They must follow its column order, and the arrays of 13 types
// must grow with it.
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

// Whether every column of `row` has its usual type, with the flags in range; `types` gets the
// column types.
bool usual_row(sqlite3_stmt* row, std::array<int, 13>& types) {
  // The types are taken before any value is read, because SQLite leaves a column's type undefined
  // once a read has converted the value.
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
  return in_i32(sqlite3_column_int64(row, kPending)) &&
         in_i32(sqlite3_column_int64(row, kReviewed)) &&
         in_i32(sqlite3_column_int64(row, kExcluded));
}

// The length in UTF-16 code units of valid UTF-8: one a sequence, two for a four-byte one.
std::int64_t utf16_length(std::string_view v) {
  std::int64_t n = 0;
  for (const char c : v) {
    const auto b = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) add nothing. "é" is C3 A9 and counts 1; an emoji such as F0 9F
    // 98 80 counts 1 for its first byte and 1 more below, so 2.
    n += (b & 0xC0) != 0x80;
    n += b >= 0xF0;
  }
  return n;
}

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
  out.push_back(',');
}

}  // namespace

// Sizes the output once for the widest case and then writes through a bare pointer with no bounds
// checks, so a new key or column must also fit in `room`.
bool append_row_json(sqlite3_stmt* row, std::string& out) {
  std::array<int, 13> types;
  if (!usual_row(row, types)) return false;
  const auto type = [&](int i) { return types[static_cast<std::size_t>(i)]; };
  const std::int64_t pending = sqlite3_column_int64(row, kPending);
  const std::int64_t reviewed = sqlite3_column_int64(row, kReviewed);
  const std::int64_t excluded = sqlite3_column_int64(row, kExcluded);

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
    // A null `d` marks a text that could not be written. Each later step tests it and does
    // nothing, so the failure needs handling once, at the end.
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
        // "a,,b" gives "a", "" and "b", and "a," gives "a" and "": after a final comma the search
        // covers zero bytes, finds nothing and writes the empty rest before the loop ends.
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
      // Returning the old length drops the half-written object and leaves what stood before it.
      return at;
    }
    return static_cast<std::size_t>(d - base);
  });
  return ok;
}

// ---- ColumnPiece ----

struct ColumnPiece::Mark {
  // The sizes of the six strings before a row. The row count is not among them, since it rises in
  // `end_row`, after the last step that can fail.
  std::size_t lengths, texts, posted, transacted, created, flags;
};

// The opening quote is there from the start, so `text` can count on a last byte to write over even
// in an empty piece.
ColumnPiece::ColumnPiece() { texts_.push_back('"'); }

ColumnPiece::~ColumnPiece() { clear(); }

ColumnPiece::Mark ColumnPiece::mark() const {
  return {lengths_.size(), texts_.size(), posted_.size(), transacted_.size(), created_.size(),
          flags_.size()};
}

void ColumnPiece::undo(const Mark& m) {
  // What the failed row had written is wiped.
  const auto cut = [](std::string& s, std::size_t size) {
    // Wiping comes before the resize, which merely moves the end and would leave the old bytes in
    // the buffer.
    support::wipe(s.data() + size, s.size() - size);
    s.resize(size);
  };
  cut(lengths_, m.lengths);
  cut(texts_, m.texts);
  cut(posted_, m.posted);
  cut(transacted_, m.transacted);
  cut(created_, m.created);
  cut(flags_, m.flags);
}

bool ColumnPiece::text(std::string_view v) {
  // The text is written as a JSON string over the end of the texts so far: its opening quote
  // lands on their last byte, which is put back, and its closing quote is dropped.
  const std::size_t at = texts_.size();
  const char last = texts_.back();
  bool ok = true;
  // With `"ab` stored and "cd" to add, the write starts on the b and gives `"a"cd"`; putting the b
  // back and dropping the final quote leaves `"abcd`.
  texts_.resize_and_overwrite(at + support::json_string_room(v.size()),
                              [&](char* base, std::size_t room) -> std::size_t {
                                char* end = support::write_json_string(base + at - 1, v);
                                // The byte goes back before the result is tested, because a failed
                                // write may have overwritten it as well.
                                base[at - 1] = last;
                                if (end == nullptr) {
                                  support::wipe(base + at, room - at);
                                  ok = false;
                                  return at;
                                }
                                return static_cast<std::size_t>(end - base) - 1;
                              });
  // The length is that of the unescaped text, as a reader sees it after parsing: a line break is
  // two characters in `texts_` but counts 1. It is added after success, so lengths and texts stay
  // in step.
  if (ok) append_int(lengths_, utf16_length(v));
  return ok;
}

// -1 keeps a null apart from an empty text, whose length is 0.
void ColumnPiece::null_text() { lengths_ += "-1,"; }

// Adds one value to each number column, with a literal null for an absent time, so that the n-th
// entries belong to the same row. It must come after all the row's texts have been written.
void ColumnPiece::end_row(std::int64_t posted, const std::int64_t* transacted_at,
                          std::int64_t created_at, unsigned flags) {
  append_int(posted_, posted);
  if (transacted_at != nullptr) {
    append_int(transacted_, *transacted_at);
  } else {
    transacted_ += "null,";
  }
  append_int(created_, created_at);
  append_int(flags_, flags);
  ++rows_;
}

bool ColumnPiece::add_row(sqlite3_stmt* row) {
  std::array<int, 13> types;
  if (!usual_row(row, types)) return false;
  const auto type = [&](int i) { return types[static_cast<std::size_t>(i)]; };
  const auto view = [&](int i) {
    const Text t = text_of(row, i);
    return std::string_view(t.p, t.n);
  };
  const Mark before = mark();
  const auto optional = [&](int i) {
    if (type(i) == SQLITE_NULL) {
      null_text();
      return true;
    }
    return text(view(i));
  };
  bool ok = text(view(kId)) && text(view(kAccount)) && text(view(kAmount)) &&
            text(view(kDescription)) && optional(kCategory) && optional(kNotes);
  // Tags: the stored text split at every ","; the empty text is no tags.
  unsigned tags = 0;
  if (const std::string_view all = view(kTags); ok && !all.empty()) {
    // "a,b" writes "a" and counts 1 on the way round, then finds no further comma, writes "b" and
    // counts 2 before leaving.
    for (std::size_t from = 0;; ++tags) {
      const std::size_t comma = all.find(',', from);
      if (!text(all.substr(from, comma == std::string_view::npos ? all.npos : comma - from))) {
        ok = false;
        break;
      }
      if (comma == std::string_view::npos) {
        ++tags;
        break;
      }
      from = comma + 1;
    }
  }
  if (!ok) {
    undo(before);
    return false;
  }
  const std::int64_t transacted = sqlite3_column_int64(row, kTransactedAt);
  // A pending row with two tags gives 1 | 2 << 3 = 17. The tag count tells a reader how many
  // lengths follow the six fixed ones.
  const unsigned flags = (sqlite3_column_int64(row, kPending) != 0 ? 1u : 0u) |
                         (sqlite3_column_int64(row, kReviewed) != 0 ? 2u : 0u) |
                         (sqlite3_column_int64(row, kExcluded) != 0 ? 4u : 0u) | tags << 3;
  end_row(sqlite3_column_int64(row, kPosted),
          type(kTransactedAt) == SQLITE_NULL ? nullptr : &transacted,
          sqlite3_column_int64(row, kCreatedAt), flags);
  return true;
}

bool ColumnPiece::add(const StoredTransaction& t) {
  const Mark before = mark();
  const auto optional = [&](const std::optional<std::string>& v) {
    if (!v) {
      null_text();
      return true;
    }
    return text(*v);
  };
  bool ok = text(t.id) && text(t.account_id) && text(t.amount) && text(t.description) &&
            optional(t.category) && optional(t.notes);
  for (const auto& tag : t.tags) ok = ok && text(tag);
  if (!ok) {
    undo(before);
    return false;
  }
  const unsigned flags = (t.pending ? 1u : 0u) | (t.reviewed ? 2u : 0u) |
                         (t.excluded_from_reports ? 4u : 0u) |
                         static_cast<unsigned>(t.tags.size()) << 3;
  end_row(t.posted, t.transacted_at ? &*t.transacted_at : nullptr, t.created_at, flags);
  return true;
}

std::size_t ColumnPiece::bytes() const {
  return lengths_.size() + texts_.size() + posted_.size() + transacted_.size() + created_.size() +
         flags_.size();
}

// One row with the texts "t1", "a", "5" and "x", no category, notes or tags, posted 100 and
// created 200 gives [1,[2,1,1,1,-1,-1],"t1a5x",[100],[null],[200],[0]].
std::string ColumnPiece::take() {
  std::string out;
  // The 64 covers the brackets, the closing quote and a count of up to 20 digits, so the string
  // does not move while it is filled.
  out.reserve(bytes() + 64);
  out.push_back('[');
  char count[24];
  out.append(count, std::to_chars(count, count + sizeof count, rows_).ptr);
  // Each list without the comma after its last value.
  const auto list = [&](const std::string& values) {
    out += ",[";
    // An empty list has no comma to drop, and its size less 1 would wrap round.
    out.append(values.data(), values.empty() ? 0 : values.size() - 1);
    out.push_back(']');
  };
  list(lengths_);
  out.push_back(',');
  out += texts_;
  out.push_back('"');
  list(posted_);
  list(transacted_);
  list(created_);
  list(flags_);
  out.push_back(']');
  clear();
  return out;
}

void ColumnPiece::clear() {
  for (std::string* s : {&lengths_, &texts_, &posted_, &transacted_, &created_, &flags_}) {
    support::wipe(*s);
    s->clear();
  }
  // Restores the state the constructor sets up, so the piece can take rows again.
  texts_.push_back('"');
  rows_ = 0;
}

}  // namespace finance_db::detail
