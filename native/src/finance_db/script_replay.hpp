#pragma once
// Replays a ledger script on a connection, statement by statement as its text arrives, so that
// a large script never has to be held whole. The INSERT lines that the ledger's own writer
// produces are recognised and run through one prepared statement per column list with their
// values bound, which spares SQLite's parser almost all of its work; anything else (a script
// written by another version, a value written in a form the recogniser does not take) is run as
// the text it is. Both ways give the same rows and the same error texts.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "finance_db/error.hpp"

namespace finance_db::detail {

class ScriptReplay {
 public:
  // `recognise` false runs every statement as text: a script that holds a 0 byte has its
  // statements spliced first (see below), which the recogniser does not do.
  ScriptReplay(sqlite3* db, bool recognise);
  ~ScriptReplay();  // finalises its statements and wipes every buffer that held script text
  ScriptReplay(const ScriptReplay&) = delete;
  ScriptReplay& operator=(const ScriptReplay&) = delete;

  // Takes the next piece of the script and runs every statement that is complete in what it
  // has. The first failing statement answers its Database error; nothing runs after it.
  [[nodiscard]] std::expected<void, FinanceDbError> feed(std::string_view text);
  // Runs what is left once the script has ended (a last statement without its ";").
  [[nodiscard]] std::expected<void, FinanceDbError> finish();

  // How many statements went through the recogniser and how many ran as text (for tests).
  std::size_t recognised() const { return recognised_; }
  std::size_t as_text() const { return as_text_; }

 private:
  struct Insert;
  enum class Outcome { Done, NeedMore, NotMine, Failed };

  [[nodiscard]] std::expected<void, FinanceDbError> run(bool final);
  Outcome try_insert(bool final, FinanceDbError& error);
  Outcome run_as_text(bool final, FinanceDbError& error);
  Insert* insert_for(std::string_view header);
  void reserve(std::size_t more);

  sqlite3* db_;
  bool recognise_;
  // The text not yet run: buf_[begin_, end_), with one spare byte after end_ for a terminator.
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  std::vector<std::unique_ptr<Insert>> inserts_;
  Insert* last_ = nullptr;
  std::size_t recognised_ = 0, as_text_ = 0;
};

// A script written by an older version may hold a raw 0 byte. The writer only ever puts text
// between quotes, so each such byte lies inside a text literal and is spliced back in as
// char(0); SQLite's parser would otherwise stop at the byte and reject the literal. The splice
// keeps every quote paired, so statement boundaries stay where they were.
std::string splice_nul_bytes(std::string_view script);

}  // namespace finance_db::detail
