// Vault commands against a generated vault of 20,000 notes (about 2 KB each) and 200
// attachments, each figure next to a baseline measured in the same run:
//   - saving after one edit vs. sealing plus atomically writing the same number of bytes;
//   - unlock minus the key derivation vs. reading plus opening an envelope of the same bytes;
//   - the vault read alone (authenticated whole first, then parsed as decrypted) beside the
//     former one-pass read that parsed as it decrypted and checked the tag at the end, so that
//     the price of authenticating first shows in the same run;
//   - the growth of peak resident memory during one unlock, and during the vault read alone
//     both ways, against the size of vault.enc;
//   - list_documents in absolute time;
//   - get_attachment_data of a 10 MB attachment, per byte of the file, and against the same
//     attachment recorded without a checksum (what checking the checksum costs);
//   - importing a folder of 2,000 small files, in files per second;
//   - an inbox pass over an empty inbox vs. listing that empty folder, and whether the pass
//     wrote vault.enc (it must not).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "app/vault_common.hpp"
#include "crypto/crypto.hpp"
#include "models/vault.hpp"
#include "storage/file_io.hpp"
#include "storage/sealed_reader.hpp"
#include "storage/storage.hpp"
#include "support/json_pull.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kNotes = 20'000;
constexpr std::size_t kNoteBytes = 2'000;
constexpr int kAttachments = 200;
constexpr std::size_t kAttachmentBytes = 16 * 1024;
constexpr std::size_t kBigAttachmentBytes = 10 * 1000 * 1000;
constexpr int kImportFiles = 2'000;
constexpr std::string_view kPin = "12345";

std::string make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "coffernook-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

app::Reply call(app::Dispatcher& d, std::string_view name, std::string_view args) {
  auto payload = app::payload_from_json_text(args);
  if (!payload) std::abort();
  auto promise = std::make_shared<std::promise<app::Reply>>();
  auto future = promise->get_future();
  app::Invocation inv{
      std::string(name), std::move(*payload),
      app::Responder([promise](app::Reply r) { promise->set_value(std::move(r)); })};
  if (!d.dispatch(std::move(inv))) std::abort();
  return future.get();
}

app::Reply call_ok(app::Dispatcher& d, std::string_view name, std::string_view args = "{}") {
  auto r = call(d, name, args);
  if (!r.ok) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(),
                 r.payload.c_str());
    std::abort();
  }
  return r;
}

std::string json_text(std::string_view s) { return nlohmann::ordered_json(std::string(s)).dump(); }

// The generated data folder, unlocked, shared by every benchmark of the run.
struct World {
  fs::path base = make_temp_dir();
  app::AppState state{storage::Storage(base / "data")};
  app::Dispatcher dispatcher{state};
  std::string first_note_id;
  std::string big_attachment_id;
  std::string unchecked_attachment_id;
  std::size_t vault_bytes = 0;

  World() {
    app::register_commands(dispatcher);
    call_ok(dispatcher, "setup_pin", "{\"pin\":" + json_text(kPin) + "}");
    std::mt19937 rng(7);
    std::string alphabet = "abcdefghijklmnopqrstuvwxyz      .,\n";
    models::Vault vault;
    for (int i = 0; i < kNotes; ++i) {
      std::string content(kNoteBytes, ' ');
      for (auto& c : content) c = alphabet[rng() % alphabet.size()];
      vault.add_document(models::Document::new_text_note(
          "Note " + std::to_string(i), content, {"2025", "note", "tag" + std::to_string(i % 50)}));
    }
    {
      auto key = state.lock_key();
      std::vector<std::uint8_t> bytes(kAttachmentBytes);
      for (int i = 0; i < kAttachments; ++i) {
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        auto doc = models::Document::new_file_attachment(
            "File " + std::to_string(i), "file" + std::to_string(i) + ".bin",
            "application/octet-stream", bytes.size(), {"2025", "file"}, crypto::sha256_hex(bytes));
        if (!state.storage().save_attachment(doc.id, bytes, *key)) std::abort();
        vault.add_document(std::move(doc));
      }
      std::vector<std::uint8_t> big(kBigAttachmentBytes);
      for (auto& b : big) b = static_cast<std::uint8_t>(rng());
      auto doc = models::Document::new_file_attachment("Big", "big.bin", "application/octet-stream",
                                                       big.size(), {}, crypto::sha256_hex(big));
      if (!state.storage().save_attachment(doc.id, big, *key)) std::abort();
      big_attachment_id = doc.id.to_string();
      vault.add_document(std::move(doc));
      // The same bytes under a record without a checksum, as vaults written before checksums
      // were recorded hold them: served without the check, the baseline of its cost.
      auto unchecked = models::Document::new_file_attachment(
          "Big unchecked", "big.bin", "application/octet-stream", big.size(), {}, std::nullopt);
      if (!state.storage().save_attachment(unchecked.id, big, *key)) std::abort();
      unchecked_attachment_id = unchecked.id.to_string();
      vault.add_document(std::move(unchecked));
    }
    first_note_id = vault.documents.front().id.to_string();
    vault_bytes = models::to_json(vault)->size();
    state.lock_vault().value() = std::move(vault);
    if (!app::save_vault(state)) std::abort();
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_SaveAfterOneEdit(benchmark::State& s) {
  World& w = world();
  int n = 0;
  for (auto _ : s) {
    call_ok(
        w.dispatcher, "update_document_title",
        "{\"id\":" + json_text(w.first_note_id) + ",\"title\":\"t" + std::to_string(++n) + "\"}");
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * w.vault_bytes));
}

// The save seals and writes its JSON a piece at a time as it is produced, never holding the
// whole text: the baseline seals the same number of bytes through one held piece of the same
// size, so that neither side pays for touching a fresh buffer of the vault's size.
void BM_Baseline_SealAndWrite(benchmark::State& s) {
  World& w = world();
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  std::vector<std::uint8_t> piece(kPiece, 'x');
  auto target = w.base / "baseline.enc";
  auto key = w.state.lock_key();
  for (auto _ : s) {
    auto stream = crypto::SealStream::begin(*key);
    auto file = storage::AtomicFile::create(target);
    if (!stream || !file || !file->write(stream->nonce())) std::abort();
    for (std::size_t done = 0; done < w.vault_bytes; done += kPiece) {
      const std::size_t n = std::min(kPiece, w.vault_bytes - done);
      if (!stream->update({piece.data(), n}, piece.data()) || !file->write({piece.data(), n})) {
        std::abort();
      }
    }
    auto tag = stream->finish();
    if (!tag || !file->write(*tag) || !file->commit()) std::abort();
  }
}

// The save's other side: the vault's JSON written a piece at a time, each piece dropped where
// the save would seal it. Its time beside the seal and write tells which side a save waits on.
void BM_RenderVaultJson(benchmark::State& s) {
  World& w = world();
  struct Drop final : support::JsonSink {
    bool consume(std::string& piece) override {
      benchmark::DoNotOptimize(piece.data());
      piece.clear();
      return true;
    }
  } drop;
  auto vault = w.state.lock_vault();
  for (auto _ : s) {
    support::JsonWriter writer(drop, std::size_t{256} << 10);
    models::write_json(writer, *vault);
    writer.flush();
    if (writer.failed()) std::abort();
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * w.vault_bytes));
}

void BM_UnlockWithKeyDerivation(benchmark::State& s) {
  World& w = world();
  for (auto _ : s) call_ok(w.dispatcher, "verify_pin", "{\"pin\":" + json_text(kPin) + "}");
}

void BM_KeyDerivationAlone(benchmark::State& s) {
  std::array<std::uint8_t, 16> salt{};
  for (auto _ : s) {
    auto key = crypto::DerivedKey::derive_from_pin(kPin, salt);
    benchmark::DoNotOptimize(key);
  }
}

// The unlock reads vault.enc a piece at a time (twice: once to authenticate, once to parse),
// never holding the whole file: the baseline reads and opens the same file once through one
// held piece of the same size, so that neither side pays for touching a fresh buffer of the
// file's size.
void BM_Baseline_ReadAndOpen(benchmark::State& s) {
  World& w = world();
  auto path = w.state.storage().vault_path_new();
  auto key = w.state.lock_key();
  constexpr std::size_t kPiece = storage::SealedReader::kPiece;
  std::vector<std::uint8_t> piece(kPiece);
  for (auto _ : s) {
    auto file = storage::FileReader::open(path);
    std::array<std::uint8_t, crypto::kNonceBytes> nonce;
    if (!file || file->read_at(0, nonce).value_or(0) != nonce.size()) std::abort();
    auto stream = crypto::OpenStream::begin(*key, nonce);
    if (!stream) std::abort();
    const std::uint64_t end = fs::file_size(path) - crypto::kTagBytes;
    for (std::uint64_t at = crypto::kNonceBytes; at < end;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - at));
      if (file->read_at(at, {piece.data(), n}).value_or(0) != n ||
          !stream->update({piece.data(), n}, piece.data())) {
        std::abort();
      }
      at += n;
    }
    std::array<std::uint8_t, crypto::kTagBytes> tag;
    if (file->read_at(end, tag).value_or(0) != tag.size() || !stream->finish(tag)) std::abort();
    benchmark::DoNotOptimize(piece.data());
  }
}

// VmRSS and VmHWM of this process, in bytes.
struct Resident {
  double now = 0;
  double peak = 0;
};

Resident resident() {
  Resident r;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    auto kib = [&](std::string_view name) {
      return line.rfind(name, 0) == 0 ? std::stod(line.substr(name.size())) * 1024 : -1.0;
    };
    if (double v = kib("VmRSS:"); v >= 0) r.now = v;
    if (double v = kib("VmHWM:"); v >= 0) r.peak = v;
  }
  return r;
}

// The median growth of peak resident memory over the iterations of `s`, each running `step`
// after `before` (neither timed): the freed memory is handed back to the system (as a fresh
// process would not have it) and the peak is reset to the current size first.
template <typename Before, typename Step>
double peak_growth(benchmark::State& s, Before before, Step step) {
  std::vector<double> growth;
  for (auto _ : s) {
    s.PauseTiming();
    before();
    ::malloc_trim(0);
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) std::abort();
    const Resident start = resident();
    s.ResumeTiming();
    step();
    s.PauseTiming();
    growth.push_back(resident().peak - start.now);
    s.ResumeTiming();
  }
  std::sort(growth.begin(), growth.end());
  return growth[growth.size() / 2];
}

// One unlock from the locked state, as at start-up; the peak's growth is set against the size
// of the file.
void BM_UnlockPeakMemory(benchmark::State& s) {
  World& w = world();
  const double file = static_cast<double>(fs::file_size(w.state.storage().vault_path_new()));
  s.counters["peak_growth_bytes"] = peak_growth(
      s, [&] { call_ok(w.dispatcher, "lock_vault"); },
      [&] { call_ok(w.dispatcher, "verify_pin", "{\"pin\":" + json_text(kPin) + "}"); });
  s.counters["vault_file_bytes"] = file;
}

// The former read of vault.enc, for comparison only: decrypted and parsed in one pass, so
// that the parser saw text before the tag had verified at the end of the file.
class OnePassSource final : public support::JsonSource {
 public:
  OnePassSource(storage::FileReader& file, crypto::OpenStream& stream)
      : file_(file), stream_(stream) {}

  std::optional<std::size_t> read(std::span<char> out) override {
    if (ended_) return 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
    for (;;) {
      std::copy_n(held_.begin(), held_count_, bytes);
      auto got = file_.read_at(offset_, {bytes + held_count_, out.size() - held_count_});
      if (!got) return std::nullopt;
      offset_ += *got;
      if (*got == 0) {
        if (held_count_ < crypto::kTagBytes || !stream_.finish(held_)) return std::nullopt;
        ended_ = true;
        return 0;
      }
      const std::size_t total = held_count_ + *got;
      const std::size_t ready = total > crypto::kTagBytes ? total - crypto::kTagBytes : 0;
      held_count_ = total - ready;
      std::copy_n(bytes + ready, held_count_, held_.begin());
      if (ready == 0) continue;
      if (!stream_.update({bytes, ready}, bytes)) return std::nullopt;
      return ready;
    }
  }

 private:
  storage::FileReader& file_;
  crypto::OpenStream& stream_;
  std::uint64_t offset_ = crypto::kNonceBytes;
  std::array<std::uint8_t, crypto::kTagBytes> held_{};
  std::size_t held_count_ = 0;
  bool ended_ = false;
};

models::Vault read_one_pass(const fs::path& path, const crypto::DerivedKey& key) {
  auto file = storage::FileReader::open(path);
  std::array<std::uint8_t, crypto::kNonceBytes> nonce;
  if (!file || file->read_at(0, nonce).value_or(0) != nonce.size()) std::abort();
  auto stream = crypto::OpenStream::begin(key, nonce);
  if (!stream) std::abort();
  OnePassSource source(*file, *stream);
  auto vault = models::vault_from_pieces(source);
  if (!vault) std::abort();
  return std::move(*vault);
}

models::Vault read_two_passes(const World& w, const fs::path& path, const crypto::DerivedKey& key) {
  auto vault = w.state.storage().read_vault_direct(path, key);
  if (!vault || !*vault) std::abort();
  return std::move(**vault);
}

void BM_VaultReadTwoPasses(benchmark::State& s) {
  World& w = world();
  auto path = w.state.storage().vault_path_new();
  auto key = w.state.lock_key();
  for (auto _ : s) benchmark::DoNotOptimize(read_two_passes(w, path, *key));
}

void BM_VaultReadOnePassFormer(benchmark::State& s) {
  World& w = world();
  auto path = w.state.storage().vault_path_new();
  auto key = w.state.lock_key();
  for (auto _ : s) benchmark::DoNotOptimize(read_one_pass(path, *key));
}

// The vault read alone, both ways, from a locked state (no vault held) as at start-up.
void BM_VaultReadPeakMemory(benchmark::State& s) {
  World& w = world();
  const bool two = s.range(0) == 2;
  auto path = w.state.storage().vault_path_new();
  auto key = crypto::DerivedKey::from_bytes(w.state.lock_key().value()->bytes());
  s.counters[two ? "read_peak_two_passes" : "read_peak_one_pass"] = peak_growth(
      s, [&] { call_ok(w.dispatcher, "lock_vault"); },
      [&] {
        auto vault = two ? read_two_passes(w, path, key) : read_one_pass(path, key);
        benchmark::DoNotOptimize(vault);
      });
  call_ok(w.dispatcher, "verify_pin", "{\"pin\":" + json_text(kPin) + "}");
}

void BM_ListDocuments(benchmark::State& s) {
  World& w = world();
  for (auto _ : s) benchmark::DoNotOptimize(call_ok(w.dispatcher, "list_documents"));
}

void BM_AttachmentData10MB(benchmark::State& s) {
  World& w = world();
  std::string args = "{\"id\":" + json_text(w.big_attachment_id) + "}";
  for (auto _ : s) benchmark::DoNotOptimize(call_ok(w.dispatcher, "get_attachment_data", args));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * kBigAttachmentBytes));
}

void BM_AttachmentData10MBWithoutChecksum(benchmark::State& s) {
  World& w = world();
  std::string args = "{\"id\":" + json_text(w.unchecked_attachment_id) + "}";
  for (auto _ : s) benchmark::DoNotOptimize(call_ok(w.dispatcher, "get_attachment_data", args));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * kBigAttachmentBytes));
}

// The part of the figure above that is reading and opening the file, for the closing note.
void BM_AttachmentReadAndOpen10MB(benchmark::State& s) {
  World& w = world();
  auto id = support::Uuid::parse(w.big_attachment_id);
  auto path = w.state.storage().attachment_path(*id);
  auto key = w.state.lock_key();
  for (auto _ : s) {
    auto bytes = storage::read_file(path);
    if (!bytes || !crypto::open_envelope_in_place(*key, *bytes)) std::abort();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_ImportFolder2000(benchmark::State& s) {
  World& w = world();
  auto folder = w.base / "import";
  for (auto _ : s) {
    s.PauseTiming();
    fs::create_directories(folder);
    for (int i = 0; i < kImportFiles; ++i) {
      std::ofstream(folder / ("f" + std::to_string(i) + (i % 2 ? ".txt" : ".bin")))
          << "small file number " << i << "\n";
    }
    s.ResumeTiming();
    auto files = call_ok(w.dispatcher, "get_files_from_folder",
                         "{\"folderPath\":" + json_text(folder.string()) + "}");
    call_ok(w.dispatcher, "add_file_attachments_bulk", "{\"filePaths\":" + files.payload + "}");
    s.PauseTiming();
    fs::remove_all(folder);
    // Put the vault back to its generated size for the next round.
    {
      auto vault = w.state.lock_vault();
      auto& docs = vault->documents;
      docs.erase(docs.end() - kImportFiles, docs.end());
    }
    s.ResumeTiming();
  }
  s.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(kImportFiles), benchmark::Counter::kIsIterationInvariantRate);
}

// The page polls the inbox every ten seconds while the vault is open: a pass that finds
// nothing must cost about one folder listing and write nothing.
void BM_EmptyInboxPass(benchmark::State& s) {
  World& w = world();
  call_ok(w.dispatcher, "process_inbox");  // makes the folder
  auto vault_file = w.base / "data" / "vault.enc";
  struct stat before {};
  ::stat(vault_file.c_str(), &before);
  for (auto _ : s) benchmark::DoNotOptimize(call_ok(w.dispatcher, "process_inbox"));
  struct stat after {};
  ::stat(vault_file.c_str(), &after);
  const bool wrote = before.st_mtim.tv_sec != after.st_mtim.tv_sec ||
                     before.st_mtim.tv_nsec != after.st_mtim.tv_nsec ||
                     before.st_ino != after.st_ino || before.st_size != after.st_size;
  s.counters["inbox_pass_wrote_vault"] = wrote ? 1 : 0;
}

void BM_Baseline_ListEmptyFolder(benchmark::State& s) {
  World& w = world();
  auto folder = w.base / "inbox";
  fs::create_directories(folder);
  for (auto _ : s) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) std::abort();
    while (dirent* entry = ::readdir(dir)) benchmark::DoNotOptimize(entry);
    ::closedir(dir);
  }
}

// Keeps the mean real time per iteration of each benchmark, and every counter, for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      seconds[run.run_name.function_name] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
      for (const auto& [name, counter] : run.counters) counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> counters;
};

}  // namespace

BENCHMARK(BM_SaveAfterOneEdit)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Baseline_SealAndWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RenderVaultJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UnlockWithKeyDerivation)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_KeyDerivationAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Baseline_ReadAndOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UnlockPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VaultReadTwoPasses)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VaultReadOnePassFormer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VaultReadPeakMemory)->Unit(benchmark::kMillisecond)->Arg(2)->Arg(1)->Iterations(3);
BENCHMARK(BM_ListDocuments)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AttachmentData10MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AttachmentData10MBWithoutChecksum)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AttachmentReadAndOpen10MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImportFolder2000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EmptyInboxPass)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Baseline_ListEmptyFolder)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const char* name) { return reporter.seconds[name]; };
  std::printf("\nvault figures (ratios against baselines of this run):\n");
  if (t("BM_SaveAfterOneEdit") > 0 && t("BM_Baseline_SealAndWrite") > 0) {
    double r = t("BM_SaveAfterOneEdit") / t("BM_Baseline_SealAndWrite");
    std::printf("  save after one edit: %.1f ms, %.2fx seal+atomic write (target <= 1.2x) %s\n",
                t("BM_SaveAfterOneEdit") * 1e3, r, r <= 1.2 ? "ok" : "MISSED");
  }
  if (t("BM_RenderVaultJson") > 0 && t("BM_Baseline_SealAndWrite") > 0) {
    std::printf("  the save's JSON alone: %.1f ms, %.2fx seal+atomic write (the save's other side)\n",
                t("BM_RenderVaultJson") * 1e3,
                t("BM_RenderVaultJson") / t("BM_Baseline_SealAndWrite"));
  }
  if (t("BM_UnlockWithKeyDerivation") > 0 && t("BM_Baseline_ReadAndOpen") > 0) {
    double rest = t("BM_UnlockWithKeyDerivation") - t("BM_KeyDerivationAlone");
    double r = rest / t("BM_Baseline_ReadAndOpen");
    std::printf("  unlock minus key derivation: %.1f ms, %.2fx read+open (target <= 1.2x) %s\n",
                rest * 1e3, r, r <= 1.2 ? "ok" : "MISSED");
  }
  if (t("BM_VaultReadTwoPasses") > 0 && t("BM_VaultReadOnePassFormer") > 0 &&
      t("BM_Baseline_ReadAndOpen") > 0) {
    const double base = t("BM_Baseline_ReadAndOpen");
    std::printf(
        "  vault read alone: authenticated first, then parsed %.1f ms, %.2fx read+open; "
        "the former one pass %.1f ms, %.2fx read+open; authenticating first costs %.2fx\n",
        t("BM_VaultReadTwoPasses") * 1e3, t("BM_VaultReadTwoPasses") / base,
        t("BM_VaultReadOnePassFormer") * 1e3, t("BM_VaultReadOnePassFormer") / base,
        t("BM_VaultReadTwoPasses") / t("BM_VaultReadOnePassFormer"));
  }
  if (double file = reporter.counters["vault_file_bytes"]; file > 0) {
    double growth = reporter.counters["peak_growth_bytes"];
    double r = growth / file;
    std::printf(
        "  peak resident memory growth at unlock: %.1f MiB, %.2fx vault.enc of %.1f MiB "
        "(target <= 2x) %s\n",
        growth / (1 << 20), r, file / (1 << 20), r <= 2 ? "ok" : "MISSED");
    const double two = reporter.counters["read_peak_two_passes"];
    const double one = reporter.counters["read_peak_one_pass"];
    if (two > 0 && one > 0) {
      std::printf(
          "  peak resident memory growth of the vault read alone: two passes %.2fx vault.enc, "
          "the former one pass %.2fx\n",
          two / file, one / file);
    }
  }
  if (t("BM_ListDocuments") > 0) {
    double ms = t("BM_ListDocuments") * 1e3;
    std::printf("  list_documents (%d documents): %.1f ms (target < 50 ms) %s\n",
                kNotes + kAttachments + 2, ms, ms < 50 ? "ok" : "MISSED");
  }
  if (t("BM_AttachmentData10MB") > 0) {
    double ns = t("BM_AttachmentData10MB") * 1e9 / static_cast<double>(kBigAttachmentBytes);
    std::printf("  get_attachment_data 10 MB: %.2f ns per byte (target <= 10) %s\n", ns,
                ns <= 10 ? "ok" : "MISSED");
    if (double unchecked = t("BM_AttachmentData10MBWithoutChecksum"); unchecked > 0) {
      std::printf(
          "  its checksum check: %.2fx the same attachment recorded without a checksum (%.2f ns "
          "per byte more)\n",
          t("BM_AttachmentData10MB") / unchecked,
          (t("BM_AttachmentData10MB") - unchecked) * 1e9 /
              static_cast<double>(kBigAttachmentBytes));
    }
  }
  if (double rate = reporter.counters["files_per_second"]; rate > 0) {
    std::printf("  import of a folder of %d small files: %.0f files per second\n", kImportFiles,
                rate);
  }
  if (t("BM_EmptyInboxPass") > 0 && t("BM_Baseline_ListEmptyFolder") > 0) {
    double ms = t("BM_EmptyInboxPass") * 1e3;
    bool wrote = reporter.counters["inbox_pass_wrote_vault"] != 0;
    std::printf(
        "  empty inbox pass: %.3f ms, %.1fx listing the empty folder (target <= 5 ms, no write "
        "to vault.enc: %s) %s\n",
        ms, t("BM_EmptyInboxPass") / t("BM_Baseline_ListEmptyFolder"), wrote ? "WROTE" : "none",
        ms <= 5 && !wrote ? "ok" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
