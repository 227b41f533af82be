#include "finance_db/kept_rows.hpp"

// ZSTD_customMem, so that zstd's own workspaces are overwritten before they are released.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <new>

#include "finance_db/script_text.hpp"
#include "support/wipe.hpp"

namespace finance_db::detail {

namespace {

// About 400 transactions: a changed row costs the expansion and compression of this much.
constexpr std::size_t kBlockText = 64 << 10;
// zstd's fast levels: the first save after an unlock compresses every row, and a ledger's
// lines (the same accounts, merchants and dates again and again) still shrink about 2.7 times.
constexpr int kLevel = -1;

constexpr std::size_t kHeader = 16;  // keeps zstd's blocks aligned as malloc's are

void* wiped_alloc(void*, std::size_t size) {
  void* base = ::operator new(size + kHeader, std::nothrow);
  if (base == nullptr) return nullptr;
  *static_cast<std::size_t*>(base) = size;
  return static_cast<char*>(base) + kHeader;
}

void wiped_free(void*, void* address) {
  if (address == nullptr) return;
  char* base = static_cast<char*>(address) - kHeader;
  support::wipe(address, *reinterpret_cast<std::size_t*>(base));
  ::operator delete(base);
}

constexpr ZSTD_customMem kWipedMemory{wiped_alloc, wiped_free, nullptr};

FinanceDbError packing_error(std::string_view what) {
  return FinanceDbError::database("Compression failed: " + std::string(what));
}

// Makes room for `n` bytes in `s` without leaving its old contents in released memory.
void reserve_wiped(std::string& s, std::size_t n) {
  if (s.capacity() >= n) return;
  std::string bigger;
  bigger.reserve(std::max(n, 2 * s.capacity()));
  bigger.assign(s);
  support::wipe(s);
  s.swap(bigger);
}

void append_wiped(std::string& s, std::string_view text) {
  reserve_wiped(s, s.size() + text.size());
  s.append(text);
}

void wipe_block(KeptRows::Block& block) { support::wipe(block.packed); }

void wipe_blocks(std::vector<KeptRows::Block>& blocks) {
  for (auto& block : blocks) wipe_block(block);
  blocks.clear();
}

// One compression and one expansion context, for the length of one save.
class Packer {
 public:
  Packer() = default;
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  ~Packer() {
    ZSTD_freeCCtx(compress_);
    ZSTD_freeDCtx(expand_);
    support::wipe(scratch_);
  }

  [[nodiscard]] std::expected<void, FinanceDbError> pack(std::string_view plain,
                                                         std::string& packed) {
    if (compress_ == nullptr) compress_ = ZSTD_createCCtx_advanced(kWipedMemory);
    if (compress_ == nullptr) return std::unexpected(packing_error("out of memory"));
    const std::size_t bound = ZSTD_compressBound(plain.size());
    reserve_wiped(scratch_, bound);
    scratch_.resize(bound);
    const std::size_t n =
        ZSTD_compressCCtx(compress_, scratch_.data(), bound, plain.data(), plain.size(), kLevel);
    if (ZSTD_isError(n)) return std::unexpected(packing_error(ZSTD_getErrorName(n)));
    packed.assign(scratch_.data(), n);  // exactly its size: kept for long
    return {};
  }

  [[nodiscard]] std::expected<void, FinanceDbError> expand(const KeptRows::Block& block,
                                                           std::string& plain) {
    if (expand_ == nullptr) expand_ = ZSTD_createDCtx_advanced(kWipedMemory);
    if (expand_ == nullptr) return std::unexpected(packing_error("out of memory"));
    reserve_wiped(plain, block.plain_size);
    plain.resize(block.plain_size);
    const std::size_t n = ZSTD_decompressDCtx(expand_, plain.data(), plain.size(),
                                              block.packed.data(), block.packed.size());
    if (ZSTD_isError(n)) return std::unexpected(packing_error(ZSTD_getErrorName(n)));
    if (n != block.plain_size)
      return std::unexpected(packing_error("the kept text does not expand to its size"));
    return {};
  }

 private:
  ZSTD_CCtx* compress_ = nullptr;
  ZSTD_DCtx* expand_ = nullptr;
  std::string scratch_;
};

}  // namespace

// One rendering of the table: writes its lines and builds the blocks that replace the kept
// ones. Every buffer that held a row's text is wiped when it ends.
class KeptRows::Run {
 public:
  Run(KeptRows& kept, sqlite3* db, std::string& out, const ScriptSink* sink, std::size_t chunk)
      : kept_(kept), db_(db), out_(out), sink_(sink), chunk_(chunk) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    support::wipe(plain_);
    support::wipe(expanded_);
    wipe_blocks(blocks_);
  }

  // Every row rendered from one walk over the table.
  [[nodiscard]] std::expected<void, FinanceDbError> render_all() {
    auto rows = sql::Statement::prepare(db_, "SELECT *, rowid FROM " + kept_.table_);
    if (!rows) return std::unexpected(rows.error());
    const int columns = rows->column_count() - 1;
    prefix_ = insert_prefix(kept_.table_, *rows, 0, columns);
    for (;;) {
      auto row = rows->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (auto ok = render(*rows, columns, sqlite3_column_int64(rows->get(), columns)); !ok) {
        return ok;
      }
    }
    return finish();
  }

  // The rows that changed, and those the kept text does not hold, rendered; every other row's
  // text taken from the kept blocks. Answers false (having written nothing) when the kept
  // text cannot serve: the columns changed, or too many rows did.
  [[nodiscard]] std::expected<bool, FinanceDbError> render_changed() {
    auto lookup =
        sql::Statement::prepare(db_, "SELECT * FROM " + kept_.table_ + " WHERE rowid = ?1");
    if (!lookup) return std::unexpected(lookup.error());
    const int columns = lookup->column_count();
    prefix_ = insert_prefix(kept_.table_, *lookup, 0, columns);
    auto& changed = kept_.changed_;
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (prefix_ != kept_.prefix_ || changed.size() > kept_.rows() / 4 + 1024) return false;

    // The rows the table holds now, in the order of its own walk. Deletes are not all
    // reported (a whole table emptied at once, rows replaced on a conflict): what is kept of
    // a row the table no longer holds is simply not used.
    std::vector<std::int64_t> now;
    now.reserve(kept_.rows() + 64);
    {
      auto walk =
          sql::Statement::prepare(db_, "SELECT rowid FROM " + kept_.table_ + " NOT INDEXED");
      if (!walk) return std::unexpected(walk.error());
      for (;;) {
        auto row = walk->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        now.push_back(sqlite3_column_int64(walk->get(), 0));
      }
    }
    const auto fresh = [&](std::int64_t rowid) -> std::expected<void, FinanceDbError> {
      sqlite3_reset(lookup->get());
      if (auto ok = lookup->bind_int64(1, rowid); !ok) return ok;
      auto row = lookup->step();
      if (!row) return std::unexpected(row.error());
      return *row ? render(*lookup, columns, rowid) : std::expected<void, FinanceDbError>{};
    };
    const auto is_changed = [&](std::int64_t rowid) {
      return std::binary_search(changed.begin(), changed.end(), rowid);
    };

    std::size_t next = 0;  // into `now`
    auto& old = kept_.blocks_;
    for (std::size_t b = 0; b < old.size(); ++b) {
      Block& block = old[b];
      while (next < now.size() && now[next] < block.rowids.front()) {
        if (auto ok = fresh(now[next++]); !ok) return std::unexpected(ok.error());
      }
      std::size_t end = next;
      while (end < now.size() && now[end] <= block.rowids.back()) ++end;
      const auto first_changed =
          std::lower_bound(changed.begin(), changed.end(), block.rowids.front());
      const bool untouched =
          end - next == block.rowids.size() &&
          std::equal(block.rowids.begin(), block.rowids.end(), now.begin() + next) &&
          (first_changed == changed.end() || *first_changed > block.rowids.back());
      // New rows join a short last block rather than each save adding a short block.
      const bool grows = b + 1 == old.size() && end < now.size() && block.plain_size < kBlockText;
      if (auto ok = packer_.expand(block, expanded_); !ok) return std::unexpected(ok.error());
      if (untouched && !grows) {
        if (auto ok = flush(); !ok) return std::unexpected(ok.error());
        std::uint32_t start = 0;
        for (const std::uint32_t stop : block.ends) {
          if (auto ok = emit(std::string_view(expanded_).substr(start, stop - start)); !ok) {
            return std::unexpected(ok.error());
          }
          start = stop;
        }
        blocks_.push_back(std::move(block));
      } else {
        std::size_t at = 0;  // into the block's rows
        for (; next < end; ++next) {
          const std::int64_t rowid = now[next];
          while (at < block.rowids.size() && block.rowids[at] < rowid) ++at;
          if (at < block.rowids.size() && block.rowids[at] == rowid && !is_changed(rowid)) {
            const std::uint32_t start = at == 0 ? 0 : block.ends[at - 1];
            const auto text = std::string_view(expanded_).substr(start, block.ends[at] - start);
            if (auto ok = add(rowid, text); !ok) return std::unexpected(ok.error());
            if (auto ok = emit(text); !ok) return std::unexpected(ok.error());
          } else if (auto ok = fresh(rowid); !ok) {
            return std::unexpected(ok.error());
          }
        }
        wipe_block(block);
      }
      next = end;
    }
    for (; next < now.size(); ++next) {
      if (auto ok = fresh(now[next]); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = finish(); !ok) return std::unexpected(ok.error());
    return true;
  }

 private:
  // The line start and `text` into the output, which goes to the sink once it holds a chunk.
  [[nodiscard]] std::expected<void, FinanceDbError> emit(std::string_view text) {
    out_ += prefix_;
    out_ += text;
    return pass_on();
  }

  [[nodiscard]] std::expected<void, FinanceDbError> pass_on() {
    if (sink_ != nullptr && out_.size() >= chunk_) return (*sink_)(out_);
    return {};
  }

  // The row `stmt` stands on (its first `columns` columns) rendered into the output and kept.
  [[nodiscard]] std::expected<void, FinanceDbError> render(const sql::Statement& stmt, int columns,
                                                           std::int64_t rowid) {
    out_ += prefix_;
    const std::size_t start = out_.size();
    append_row_values(out_, stmt, 0, columns);
    ++kept_.rendered_;
    if (auto ok = add(rowid, std::string_view(out_).substr(start)); !ok) return ok;
    return pass_on();
  }

  // A block ends after the row that fills it (a very long row makes a block of its own).
  [[nodiscard]] std::expected<void, FinanceDbError> add(std::int64_t rowid, std::string_view text) {
    append_wiped(plain_, text);
    rowids_.push_back(rowid);
    ends_.push_back(static_cast<std::uint32_t>(plain_.size()));
    if (plain_.size() >= kBlockText) return flush();
    return {};
  }

  [[nodiscard]] std::expected<void, FinanceDbError> flush() {
    if (rowids_.empty()) return {};
    Block block;
    if (auto ok = packer_.pack(plain_, block.packed); !ok) return ok;
    block.plain_size = static_cast<std::uint32_t>(plain_.size());
    block.rowids.assign(rowids_.begin(), rowids_.end());
    block.ends.assign(ends_.begin(), ends_.end());
    blocks_.push_back(std::move(block));
    support::wipe(plain_);
    rowids_.clear();
    ends_.clear();
    return {};
  }

  [[nodiscard]] std::expected<void, FinanceDbError> finish() {
    if (auto ok = flush(); !ok) return ok;
    wipe_blocks(kept_.blocks_);
    kept_.blocks_ = std::move(blocks_);
    blocks_.clear();
    kept_.rows_ = 0;
    for (const auto& block : kept_.blocks_) kept_.rows_ += block.rowids.size();
    kept_.prefix_ = prefix_;
    kept_.changed_.clear();
    kept_.built_ = true;
    return {};
  }

  KeptRows& kept_;
  sqlite3* db_;
  std::string& out_;
  const ScriptSink* sink_;
  std::size_t chunk_;
  std::string prefix_;
  Packer packer_;
  // The block being built: its rows' texts, row ids and where each text ends.
  std::string plain_;
  std::vector<std::int64_t> rowids_;
  std::vector<std::uint32_t> ends_;
  std::string expanded_;  // a kept block's texts
  std::vector<Block> blocks_;
};

KeptRows::KeptRows(std::string table) : table_(std::move(table)) {}

KeptRows::~KeptRows() { clear(); }

void KeptRows::note_changed(std::int64_t rowid) {
  if (!built_) return;  // every row is rendered anyway
  changed_.push_back(rowid);
  // The same rows changed over and over between two saves: past this, a fresh rendering is
  // cheaper than the list.
  if (changed_.size() > 4 * rows() + 65536) clear();
}

std::expected<void, FinanceDbError> KeptRows::append(sqlite3* db, std::string& out,
                                                     const ScriptSink* sink, std::size_t chunk) {
  std::expected<void, FinanceDbError> done;
  rendered_ = 0;
  if (built_) {
    Run run(*this, db, out, sink, chunk);
    auto reused = run.render_changed();
    if (reused && *reused) return {};
    if (!reused) done = std::unexpected(reused.error());
  }
  if (done) {
    clear();
    Run run(*this, db, out, sink, chunk);
    done = run.render_all();
  }
  if (!done) clear();
  return done;
}

void KeptRows::clear() {
  wipe_blocks(blocks_);
  blocks_.shrink_to_fit();
  prefix_.clear();
  changed_.clear();
  changed_.shrink_to_fit();
  rows_ = 0;
  built_ = false;
}

std::size_t KeptRows::packed_bytes() const {
  std::size_t n = 0;
  for (const auto& block : blocks_) n += block.packed.size();
  return n;
}

std::vector<std::string> KeptRows::packed_copies() const {
  std::vector<std::string> copies;
  for (const auto& block : blocks_) copies.push_back(block.packed);
  return copies;
}

}  // namespace finance_db::detail
