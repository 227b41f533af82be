/*
 * Cuts large answers into pieces and hands each piece out once, under a random ticket id. Both put
 * overloads, put_bytes and open_stream build an Entry and pass it to keep, which files it in
 * entries_ under mutex_. The take overloads then serve it: cut answers through give_cut, streams
 * from what append has written. Callbacks are gathered with their results in a local Pending and
 * run after the lock scope closes. There is no timer: entries expire only when keep, append,
 * finish or take calls prune.
 */
#include "shell/answer_pieces.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

#include "support/base64.hpp"
#include "support/hex.hpp"
#include "support/wipe.hpp"

namespace shell {

// Cuts greedily: each piece takes `limit` bytes, less whatever it must back off. `limit` must be
// above zero or the loop would not advance. With limit 4 and "abcéd" (6 bytes, é at offsets 3 and
// 4), the cut at 4 falls on a continuation byte and moves back to 3, so the ends are 3 and 6.
std::vector<std::size_t> piece_ends(std::string_view text, std::size_t limit) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  // More than `limit` bytes remain here, so text[end] is in range. A remainder of exactly `limit`
  // leaves the loop and becomes the last piece, with no empty piece after it.
  while (text.size() - at > limit) {
    std::size_t end = at + limit;
    // Back off over continuation bytes to the start of the sequence the cut would split.
    while (end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (end == at) end = at + limit;  // not UTF-8 after all: cut where the limit says
    ends.push_back(end);
    at = end;
  }
  ends.push_back(text.size());
  return ends;
}

// One pass that tracks only strings and nesting depth, so it finds the top-level commas without
// parsing the items. For "[1,2,3]" with limit 3, the commas at 2 and 4 both fit; at the closing
// bracket the piece would be 5 bytes long, so it is cut at 4, giving (1,4) and (5,6), that is
// "1,2" and "3".
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> item_pieces(std::string_view text,
                                                                            std::size_t limit) {
  const std::size_t n = text.size();
  if (n < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t begin = 1;
  std::size_t last_comma = kNone;  // the last comma between items in the current piece
  // Ends the current piece before the item that makes it too long.
  auto cut_before = [&](std::size_t at) {
    // `at` is the offset just past the current item. When the piece is too long it ends at the
    // last comma that still fitted; without one, the piece is a single long item and ends at `at`.
    if (at - begin <= limit) return;
    const std::size_t cut = last_comma != kNone ? last_comma : at;
    pieces.emplace_back(begin, cut);
    begin = cut + 1;
    last_comma = kNone;
  };
  const char* data = text.data();
  int depth = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const char c = data[i];
    if (c == '"') {
      // To the closing quote: one not preceded by an odd number of backslashes.
      std::size_t j = i + 1;
      for (;;) {
        // The search stops short of the final bracket, so a string left open makes the whole text
        // unusable instead of running past the array.
        const void* quote = std::memchr(data + j, '"', n - 1 - j);
        if (quote == nullptr) return std::nullopt;
        const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
        // An even run of backslashes is made of escaped backslashes, so the quote closes the
        // string; an odd run escapes the quote and the search goes on. The count stops at the
        // string's first byte.
        std::size_t slashes = 0;
        while (k - slashes > i + 1 && data[k - slashes - 1] == '\\') ++slashes;
        j = k + 1;
        if (slashes % 2 == 0) break;
      }
      // Leaves i on the closing quote; the loop's own step moves past it.
      i = j - 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth < 0) return std::nullopt;
    } else if (c == ',' && depth == 0) {
      cut_before(i);
      // A cut at this comma leaves it behind the piece now begun.
      last_comma = i >= begin ? i : kNone;
    }
  }
  if (depth != 0) return std::nullopt;
  // Without a comma to cut at, cut_before would end the piece at the closing bracket and put begin
  // past it, making the range added next run backwards.
  if (last_comma != kNone) cut_before(n - 1);  // the last piece then begins after that comma
  // For "[]" this is the range (1,1), one empty piece.
  pieces.emplace_back(begin, n - 1);
  // A lone item may exceed the limit up to four times: at 1 MiB, a 3 MiB item becomes a piece of
  // its own, while one above 4 MiB makes the whole text unsuitable.
  for (const auto& [from, to] : pieces) {
    if (to - from > 4 * limit) return std::nullopt;
  }
  return pieces;
}

// Each end offset is also the next piece's begin, so ends 3 and 6 become (0,3) and (3,6). The
// ranges are worked out before the text is moved away.
AnswerPieces::Ticket AnswerPieces::put(std::string text, Clock::time_point now, std::size_t limit) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t begin = 0;
  for (std::size_t end : piece_ends(text, limit)) {
    ranges.emplace_back(begin, end);
    begin = end;
  }
  return put(std::move(text), std::move(ranges), now);
}

// The ranges are taken as they come: each needs begin <= end <= text.size(), because give_cut
// passes them straight to substr. They need not adjoin, so the commas that item_pieces leaves out
// are simply never sent.
AnswerPieces::Ticket AnswerPieces::put(std::string text,
                                       std::vector<std::pair<std::size_t, std::size_t>> ranges,
                                       Clock::time_point now) {
  Entry entry;
  entry.ranges = std::move(ranges);
  entry.text = std::move(text);
  return keep(std::move(entry), now);
}

// The bytes are shared, not copied, and encoded piece by piece in give_cut. `per_piece` should be
// a multiple of 3, as the default is, so that only the last piece can carry Base64 padding and the
// joined text stays valid.
AnswerPieces::Ticket AnswerPieces::put_bytes(Bytes bytes, Clock::time_point now,
                                             std::size_t per_piece) {
  Entry entry;
  const std::size_t size = bytes ? bytes->size() : 0;
  // The second condition gives null or empty bytes one empty range, so the ticket still has a
  // piece to ask for. Seven bytes at 3 per piece give (0,3), (3,6) and (6,7).
  for (std::size_t at = 0; at < size || entry.ranges.empty(); at += per_piece) {
    entry.ranges.emplace_back(at, std::min(size, at + per_piece));
  }
  entry.bytes = std::move(bytes);
  return keep(std::move(entry), now);
}

AnswerPieces::Ticket AnswerPieces::keep(Entry entry, Clock::time_point now) {
  unsigned char random[16];
  // The id is all a caller needs to fetch the answer, so a failed random source throws rather than
  // filing it under a predictable id.
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random bytes");
  std::string id;
  support::append_hex(id, std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  entry.given.assign(entry.ranges.size(), false);
  entry.left = entry.ranges.size();
  entry.expires = now + kPiecesLifetime;
  // Copies the id and the count before both are moved into the map. A stream has no ranges yet,
  // hence its count of 0.
  Ticket ticket{id, entry.ranges.size()};
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    prune(now, pending);
    entries_.emplace(std::move(id), std::move(entry));
  }
  run(pending);
  return ticket;
}

// The caller must hold mutex_. Handing out the last piece erases the entry, so `it` must not be
// used afterwards.
std::optional<std::string> AnswerPieces::give_cut(Entries::iterator it, std::size_t index) {
  Entry& entry = it->second;
  // Streams are refused here, so the take that returns an optional answers nothing for a stream's
  // id.
  if (entry.stream || index >= entry.ranges.size() || entry.given[index]) return std::nullopt;
  const auto [begin, end] = entry.ranges[index];
  std::string piece = entry.bytes
                          ? support::base64_encode(std::span(*entry.bytes).subspan(begin, end - begin))
                          : entry.text.substr(begin, end - begin);
  entry.given[index] = true;
  // `piece` is already a separate copy, so the stored text can be wiped and the entry erased
  // before returning.
  if (--entry.left == 0) {
    support::wipe(entry.text);
    entries_.erase(it);
  }
  return piece;
}

std::optional<std::string> AnswerPieces::take(std::string_view id, std::size_t index,
                                              Clock::time_point now) {
  Pending pending;
  std::optional<std::string> piece;
  {
    std::lock_guard lock(mutex_);
    prune(now, pending);
    auto it = entries_.find(id);
    if (it != entries_.end()) piece = give_cut(it, index);
  }
  // Pruning may have dropped a stream that others wait on, so even this form can have callbacks to
  // run.
  run(pending);
  return piece;
}

AnswerPieces::Ticket AnswerPieces::open_stream(Clock::time_point now) {
  Entry entry;
  entry.stream = true;
  entry.open = true;
  return keep(std::move(entry), now);
}

void AnswerPieces::append(std::string_view id, std::string piece, Clock::time_point now) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    prune(now, pending);
    auto it = entries_.find(id);
    // A piece arriving after the stream expired, was cleared or was finished has no reader, so it
    // is wiped here.
    if (it == entries_.end() || !it->second.stream || !it->second.open) {
      support::wipe(piece);
    } else {
      Entry& entry = it->second;
      const std::size_t index = entry.written.size();
      // Every append renews the lifetime, so a stream stays alive however long it runs, provided
      // each gap is shorter than kPiecesLifetime.
      entry.expires = now + kPiecesLifetime;
      entry.given.push_back(false);
      entry.written.push_back(std::move(piece));
      // With waiters for 2, 3 and 2 when piece 2 arrives, the first gets the piece, the third gets
      // Gone, and the one for 3 stays.
      for (auto w = entry.waiting.begin(); w != entry.waiting.end();) {
        if (w->first != index) {
          ++w;
          continue;
        }
        // The first to ask for it has it; another asking for the same piece has it no more.
        Given given{entry.given[index] ? Given::Kind::Gone : Given::Kind::Piece, {}};
        if (given.kind == Given::Kind::Piece) {
          // Leaves an empty string in the slot instead of removing it, because a piece's number is
          // its position in `written`.
          given.text = std::exchange(entry.written[index], std::string());
          entry.given[index] = true;
        }
        pending.emplace_back(std::move(w->second), std::move(given));
        w = entry.waiting.erase(w);
      }
    }
  }
  run(pending);
}

void AnswerPieces::finish(std::string_view id, std::optional<std::string> error,
                          Clock::time_point now) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    prune(now, pending);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.stream && it->second.open) {
      Entry& entry = it->second;
      entry.open = false;
      entry.error = std::move(error);
      // The finished stream is kept for another lifetime, so pieces not yet fetched can still be
      // asked for and later numbers get End.
      entry.expires = now + kPiecesLifetime;
      // Everyone still waiting asked for a piece past the last one.
      for (auto& [index, give] : entry.waiting) {
        pending.emplace_back(std::move(give), entry.error ? Given{Given::Kind::Failed, *entry.error}
                                                          : Given{Given::Kind::End, {}});
      }
      entry.waiting.clear();
      // Once an error is set, take answers Failed for every index, so the written pieces can no
      // longer be given.
      if (entry.error) {
        for (auto& piece : entry.written) support::wipe(piece);
      }
    }
  }
  run(pending);
}

void AnswerPieces::take(std::string_view id, std::size_t index, Give give, Clock::time_point now) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    prune(now, pending);
    auto it = entries_.find(id);
    if (it == entries_.end()) {
      pending.emplace_back(std::move(give), Given{});
    } else if (!it->second.stream) {
      auto piece = give_cut(it, index);
      pending.emplace_back(std::move(give),
                           piece ? Given{Given::Kind::Piece, std::move(*piece)} : Given{});
    } else {
      Entry& entry = it->second;
      // Tested before the index, so a failed stream answers Failed even for pieces that had been
      // written.
      if (entry.error) {
        pending.emplace_back(std::move(give), Given{Given::Kind::Failed, *entry.error});
      } else if (index < entry.written.size()) {
        // The default kind is Gone, which is the answer if this piece was given before.
        Given given;
        if (!entry.given[index]) {
          given = {Given::Kind::Piece, std::exchange(entry.written[index], std::string())};
          entry.given[index] = true;
        }
        pending.emplace_back(std::move(give), std::move(given));
      } else if (entry.open) {
        entry.waiting.emplace_back(index, std::move(give));
      } else {
        pending.emplace_back(std::move(give), Given{Given::Kind::End, {}});
      }
    }
  }
  run(pending);
}

void AnswerPieces::clear() {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) drop(entry, pending);
    entries_.clear();
  }
  run(pending);
}

// Does not prune, so expired entries count until a call that does.
std::size_t AnswerPieces::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Empties the entry but leaves it in the map; the caller erases it and holds the lock meanwhile.
void AnswerPieces::drop(Entry& entry, Pending& out) {
  support::wipe(entry.text);
  for (auto& piece : entry.written) support::wipe(piece);
  for (auto& [index, give] : entry.waiting) out.emplace_back(std::move(give), Given{});
  entry.waiting.clear();
}

// Call only after releasing mutex_: it is not recursive, and a callback may call back into this
// store.
void AnswerPieces::run(Pending& pending) {
  for (auto& [give, given] : pending) give(std::move(given));
  pending.clear();
}

void AnswerPieces::prune(Clock::time_point now, Pending& out) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.expires > now) {
      ++it;
      continue;
    }
    drop(it->second, out);
    it = entries_.erase(it);
  }
}

}  // namespace shell
