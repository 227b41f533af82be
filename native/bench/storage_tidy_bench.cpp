// The start-up tidy of a data folder holding 20,000 attachments (every mode already private,
// no temporary left: the walk of every start) against the least any look at every mode costs:
// a bare recursive listing with one fstatat per entry, over the same tree in the same run.
//
// The Google Benchmark table goes to stderr; the figure, one line, to stdout.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "storage/file_io.hpp"
#include "storage/tidy.hpp"
#include "support/uuid.hpp"

namespace {

namespace fs = std::filesystem;

// Sets both the size of the tree and the count printed with the result, so the two agree.
constexpr int kAttachments = 20000;

// Returns the temporary root, with the data folder under "data". The tree is built once, by the
// static's initialiser on the first call, and later calls return the same path.
const fs::path& store() {
  static const fs::path base = [] {
    std::string tmpl = (fs::temp_directory_path() / "coffernook-tidy-bench-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so from here on tmpl holds the real path.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path data = fs::path(tmpl) / "data";
    const std::uint8_t byte[1] = {0};
    (void)storage::create_dirs(data / "vault" / "attachments");
    (void)storage::create_dirs(data / "finance");
    (void)storage::create_dirs(fs::path(tmpl) / "inbox");
    for (const char* file :
         {"header.json", ".tos_accepted", "vault/vault.enc", "finance/finance.db.enc"}) {
      (void)storage::write_file_atomic(data / file, byte);
    }
    for (int i = 0; i < kAttachments; ++i) {
      const std::string name = support::Uuid::new_v4().to_string() + ".enc";
      // Mode 0600 at creation leaves no group or other bits, whatever the umask. The files stay
      // empty, since the listing reads modes and not contents.
      const int fd = ::open((data / "vault" / "attachments" / name).c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    return fs::path(tmpl);
  }();
  return base;
}

// Counts the entries below dir_fd, folders included, and takes over the descriptor: closedir
// closes it. For the tree of store() that is 3 folders, 4 single files and 20,000 attachments, so
// 20,007. A descriptor of -1 gives 0.
std::size_t list_and_stat(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) return 0;
  std::size_t n = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // Descending into "." or ".." would make the recursion run without end.
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are looked at themselves, so a link to a folder is counted but not entered.
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++n;
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) n += list_and_stat(child);
    }
  }
  ::closedir(dir);
  return n;
}

void BM_TidyStore(benchmark::State& state) {
  const storage::Storage storage(store() / "data");
  for (auto _ : state) benchmark::DoNotOptimize(storage::tidy_store(storage));
}
BENCHMARK(BM_TidyStore)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_BareListingWithStat(benchmark::State& state) {
  for (auto _ : state) {
    // Opened anew for each pass, because list_and_stat closes the descriptor it is given.
    const int fd = ::open((store() / "data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    benchmark::DoNotOptimize(list_and_stat(fd));
  }
}
BENCHMARK(BM_BareListingWithStat)->Unit(benchmark::kMillisecond)->Repetitions(5);

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Repetitions also report aggregates such as mean and standard deviation; only real runs may
      // enter the minimum.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        // The accumulated time covers all iterations of a run, hence the division. function_name
        // has no "/repeats:5" suffix, so main can look it up by the bare name.
        seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                       static_cast<double>(run.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The fastest repetition in seconds, or 0 when the benchmark did not run, which main takes as no
  // result.
  double best(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end() || it->second.empty()) return 0;
    return *std::min_element(it->second.begin(), it->second.end());
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char no_color[] = "--benchmark_color=false";
  // Placed right after the program name, so the same flag given by the user comes later and wins.
  args.insert(args.begin() + 1, {interleave, no_color});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Collector collector;
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const double tidy = collector.best("BM_TidyStore");
  const double bare = collector.best("BM_BareListingWithStat");
  if (tidy > 0 && bare > 0) {
    std::printf(
        "start-up tidy, %d attachments: %.1f ms, %.2fx the time of a bare listing "
        "with stat (%.1f ms)\n",
        kAttachments, tidy * 1e3, tidy / bare, bare * 1e3);
  }
  std::error_code ec;
  fs::remove_all(store(), ec);
  return 0;
}
