#pragma once
// Large answers on their way to the page, kept in pieces. WebKit carries one large reply far
// more slowly than many small ones in flight at once (it copies a message over and over as it
// goes), so an answer above kPieceBytes reaches the page as a ticket, and the page's bridge asks
// for every piece at once and joins them. Each piece is given once and only for a short while;
// locking the vault drops everything still waiting, so that nothing decrypted outlives the
// session.
//
// A stream is an array whose items are still being written when its ticket goes out: the
// page asks for its pieces by number, and a piece not yet written is given as soon as it is.
// A number past the last piece of a finished stream is answered with its end, so that the
// page, which does not know the count, learns where the array ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
// The pieces of the transaction list in columns are smaller: the page reads each piece's JSON
// in one go as it arrives (then its records a few milliseconds at a time), and a quarter of
// kPieceBytes (about 3,000 rows) keeps that read within a millisecond or two, so that the page
// draws its frames while the list arrives.
inline constexpr std::size_t kColumnPieceBytes = kPieceBytes / 4;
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

  // What the page is given for one piece it asked for.
  struct Given {
    enum class Kind {
      Piece,   // `text` is the piece
      End,     // the stream has no piece of that number: it ended before it
      Gone,    // unknown, expired, dropped or already given
      Failed,  // the stream's writing failed; `text` is its error text
    };
    Kind kind = Kind::Gone;
    std::string text;
  };
  using Give = std::function<void(Given)>;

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
  // Opens a stream of array items (count 0 in its ticket: unknown until it ends).
  Ticket open_stream(Clock::time_point now = Clock::now());
  // Adds the next piece of stream `id` (whole items, without brackets and outer commas) and
  // gives it to whoever waits for it. Nothing happens for a stream that is gone.
  void append(std::string_view id, std::string piece, Clock::time_point now = Clock::now());
  // Ends stream `id`: those waiting for a piece past its last are given its end, or with an
  // error text its failure.
  void finish(std::string_view id, std::optional<std::string> error = std::nullopt,
              Clock::time_point now = Clock::now());
  // Piece `index` of ticket `id`, given to `give` at once, or for a stream's piece not yet
  // written as soon as it is (or the stream ends, fails or is dropped). `give` runs exactly
  // once, never while the store's lock is held, on the thread that calls this or the one
  // that writes the stream.
  void take(std::string_view id, std::size_t index, Give give,
            Clock::time_point now = Clock::now());
  // Drops everything still waiting; those waiting for a stream's piece are given Gone.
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
    // A stream: its pieces as they are written (emptied once given), whether more may come,
    // its error text, and who waits for which piece.
    bool stream = false;
    std::vector<std::string> written;
    bool open = false;
    std::optional<std::string> error;
    std::vector<std::pair<std::size_t, Give>> waiting;
  };
  using Pending = std::vector<std::pair<Give, Given>>;
  using Entries = std::map<std::string, Entry, std::less<>>;
  Ticket keep(Entry entry, Clock::time_point now);
  // Piece `index` of the cut answer at `it`, once (the entry goes with its last piece).
  std::optional<std::string> give_cut(Entries::iterator it, std::size_t index);
  // Drops expired entries; whoever waits on one of them is added to `out`.
  void prune(Clock::time_point now, Pending& out);
  static void drop(Entry& entry, Pending& out);
  static void run(Pending& pending);

  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace shell
