#pragma once
// Large answers on their way to the page, kept in pieces. WebKit carries one large reply far
// more slowly than many small ones in flight at once (it copies a message over and over as it
// goes), so an answer above kPieceBytes reaches the page as a ticket, and the page's bridge asks
// for every piece at once and joins them. Each piece is given once and only for a short while;
// locking the vault drops everything still waiting, so that nothing decrypted outlives the
// session.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
inline constexpr std::chrono::seconds kPiecesLifetime{30};

// Where a text may be cut into pieces of at most `limit` bytes (a multiple of 4): never inside
// a UTF-8 sequence, so that each piece is valid UTF-8 on its own. Answers the end offset of
// every piece; an empty text is one empty piece.
std::vector<std::size_t> piece_ends(std::string_view text, std::size_t limit = kPieceBytes);

// Where the text of a JSON array may be cut between its items, into pieces of whole items
// of at most `limit` bytes where the items allow: each piece runs from the first byte of its
// first item to the last of its last, without the brackets and the commas between pieces,
// so that "[" + piece + "]" is an array of its own. Nothing when the text is not an array or
// an item alone is far larger than the limit.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> item_pieces(
    std::string_view text, std::size_t limit = kPieceBytes);

// The bytes that one Base64 piece of kPieceBytes carries.
inline constexpr std::size_t kBytesPerPiece = kPieceBytes / 4 * 3;

class AnswerPieces {
 public:
  using Clock = std::chrono::steady_clock;
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

  struct Ticket {
    std::string id;  // 32 hex digits
    std::size_t count = 0;
  };

  // Keeps `text` cut into pieces and answers the ticket that names them.
  Ticket put(std::string text, Clock::time_point now = Clock::now(),
             std::size_t limit = kPieceBytes);
  // Keeps `text` as the pieces `ranges` (begin and end offsets) name.
  Ticket put(std::string text, std::vector<std::pair<std::size_t, std::size_t>> ranges,
             Clock::time_point now = Clock::now());
  // Keeps `bytes`, given as Base64 text in pieces of kBytesPerPiece bytes (the last one
  // shorter); each piece is written when it is asked for.
  Ticket put_bytes(Bytes bytes, Clock::time_point now = Clock::now(),
                   std::size_t per_piece = kBytesPerPiece);
  // Piece `index` of ticket `id`, once; nothing for an unknown, expired or already given piece.
  std::optional<std::string> take(std::string_view id, std::size_t index,
                                  Clock::time_point now = Clock::now());
  // Drops everything still waiting.
  void clear();
  // Answers with pieces still waiting.
  std::size_t waiting() const;

 private:
  struct Entry {
    std::string text;
    Bytes bytes;  // instead of text: each range is a span of these, written as Base64
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<bool> given;
    std::size_t left = 0;
    Clock::time_point expires;
  };
  Ticket keep(Entry entry, Clock::time_point now);
  void prune(Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace shell
