#pragma once
// The INSERT lines of a large ledger table as the last save wrote them, kept so that the next
// save renders again only the rows that changed since. A save's bytes are exactly those of a
// fresh rendering: a row is reused only while the connection has reported no change to it,
// the table's columns are those its text was rendered under, and the table still holds it.
//
// The texts are decrypted ledger data: they are kept compressed (a large ledger's script would
// otherwise add most of its size again to the memory the ledger takes) and every buffer that
// held them is overwritten before it is released, also zstd's own workspaces.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "finance_db/error.hpp"
#include "finance_db/sqlite.hpp"

namespace finance_db::detail {

// Receives the script piece by piece while it is built; `out` may be emptied by the call.
using ScriptSink = std::function<std::expected<void, FinanceDbError>(std::string& out)>;

class KeptRows {
 public:
  // `table` must be a rowid table whose "SELECT * FROM <table>" walks the table itself, in
  // row id order (FinanceDb checks the query plan before each use).
  explicit KeptRows(std::string table);
  KeptRows(const KeptRows&) = delete;
  KeptRows& operator=(const KeptRows&) = delete;
  ~KeptRows();

  const std::string& table() const { return table_; }
  // A row inserted, updated or deleted since the last rendering (the update hook's report).
  void note_changed(std::int64_t rowid);
  // Appends the table's INSERT lines, in the order of "SELECT * FROM <table>", to `out`,
  // handing `out` to `sink` (when given) whenever it holds at least `chunk` bytes, and keeps
  // their text for the next call. Any failure drops what was kept.
  [[nodiscard]] std::expected<void, FinanceDbError> append(sqlite3* db, std::string& out,
                                                           const ScriptSink* sink,
                                                           std::size_t chunk);
  // Wipes and drops every kept text; the next append renders every row.
  void clear();
  // The bytes kept, compressed, and the rows they hold.
  std::size_t packed_bytes() const;
  std::size_t rows() const { return rows_; }
  // How many rows the last append read from the database and rendered.
  std::size_t rendered() const { return rendered_; }
  // The compressed texts, for a test that looks for them in released memory.
  std::vector<std::string> packed_copies() const;

  // The texts of consecutive rows (in row id order), each one's values and closing ");\n"
  // (the line start is the same for every row), compressed together.
  struct Block {
    std::vector<std::int64_t> rowids;
    std::vector<std::uint32_t> ends;  // where each row's text ends in the expanded text
    std::string packed;
    std::uint32_t plain_size = 0;
  };

 private:
  class Run;
  std::string table_;
  bool built_ = false;
  // The line start the texts follow; other columns make every text stale.
  std::string prefix_;
  std::vector<Block> blocks_;
  std::size_t rows_ = 0;
  std::size_t rendered_ = 0;
  std::vector<std::int64_t> changed_;
};

}  // namespace finance_db::detail
