// The download-and-install of a 100 MB update package from a loopback HTTPS feed, against what
// a person would run by hand for the same file in the same run: `curl -o`, `sync` and
// `minisign -V`. Also the growth of this process's peak resident memory during one install of
// the prehashed form, which streams the package to disk and must not hold it in memory.
//
// The Google Benchmark table goes to stderr; the figures, one line each, to stdout.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "shell/update/updater.hpp"
#include "update_feed.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kPackageBytes = 100u << 20;

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
    std::exit(1);
  }
}

// VmHWM or VmRSS of this process, in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

// Lets the peak resident size start again from the current size.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Bench {
  testing_support::TrustTheFeed trust;
  testing_support::TempDir dir;
  testing_support::MinisignKeyPair key{dir.path(), "bench"};
  testing_support::FakeFeed feed;
  fs::path package = dir / "package.bin";
  fs::path ca_file = dir / "ca.pem";
  std::string old_exe = testing_support::fake_executable("1.17.11", 1u << 20);
  std::optional<shell::update::UpdateOffer> offer;
  std::optional<shell::update::UpdateOffer> legacy_offer;  // the same package, legacy signature

  Bench() {
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "manual");
    // Written in pieces, so that the package never sits in this process's memory.
    {
      std::ofstream out(package, std::ios::binary);
      std::string head = testing_support::fake_executable("1.18.0", 1u << 20);
      out.write(head.data(), static_cast<std::streamsize>(head.size()));
      std::mt19937_64 random(5);
      std::vector<std::uint64_t> block((1u << 20) / 8);
      for (std::size_t written = head.size(); written < kPackageBytes; written += 1u << 20) {
        for (auto& w : block) w = random();
        out.write(reinterpret_cast<const char*>(block.data()), 1u << 20);
      }
    }
    key.sign(package, dir / "package.bin.minisig",
             shell::update::expected_trusted_comment("1.18.0"));
    testing_support::write_text(ca_file, testing_support::FakeBankServer::certificates().ca_pem());
    // The feed streams the package from disk.
    feed.on("/packages/coffernook-1.18.0", [this](const auto&, httplib::Response& res) {
      auto in = std::make_shared<std::ifstream>(package, std::ios::binary);
      res.set_content_provider(
          kPackageBytes, "application/octet-stream",
          [in](std::size_t, std::size_t length, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min<std::size_t>(length, 256u << 10));
            in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            return in->gcount() > 0 &&
                   sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
          });
    });
    feed.serve("/updates/latest.json",
               testing_support::FakeFeed::manifest(
                   "1.18.0", package_url(),
                   testing_support::MinisignKeyPair::base64(
                       testing_support::read_text(dir / "package.bin.minisig")),
                   ""));
    auto found = shell::update::Updater(settings()).check();
    must(found && *found, "the feed offers no update");
    offer = **found;
    key.sign(package, dir / "package.bin.legacy.minisig",
             shell::update::expected_trusted_comment("1.18.0"), /*legacy=*/true);
    legacy_offer = offer;
    legacy_offer->signature_base64 = testing_support::MinisignKeyPair::base64(
        testing_support::read_text(dir / "package.bin.legacy.minisig"));
  }

  std::string package_url() const { return feed.origin() + "/packages/coffernook-1.18.0"; }
  fs::path exe() const { return dir / "app" / "coffernook"; }
  shell::update::UpdaterSettings settings() const {
    return testing_support::updater_settings(feed, key, exe());
  }
  void reset_app() {
    fs::remove(exe().string() + ".previous");
    testing_support::write_text(exe(), old_exe);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::map<std::string, long> peak_growth_kib;

// One install per iteration; `form` names the signature form ("prehashed" or "legacy").
void install(benchmark::State& state, const std::string& form) {
  Bench& b = bench();
  shell::update::Updater updater(b.settings());
  const auto& offer = form == "legacy" ? *b.legacy_offer : *b.offer;
  for (auto _ : state) {
    b.reset_app();
    reset_peak();
    const long rss_before = status_kib("VmRSS:");
    const auto start = Clock::now();
    std::uint64_t reported = 0;
    auto done =
        updater.download_and_install(offer, [&](const auto& r) { reported += r.chunk_length; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    must(done.has_value(), done ? "" : done.error());
    must(reported == kPackageBytes, "the reports do not sum to the package");
    auto& growth = peak_growth_kib[form];
    growth = std::max(growth, status_kib("VmHWM:") - rss_before);
    state.SetIterationTime(seconds);
    samples()[form].push_back(seconds);
  }
}

void BM_DownloadAndInstall(benchmark::State& state) { install(state, "prehashed"); }
// The legacy form maps the whole file to verify it; shown beside the streamed form.
void BM_DownloadAndInstallLegacy(benchmark::State& state) { install(state, "legacy"); }

void BM_CurlSyncMinisign(benchmark::State& state) {
  Bench& b = bench();
  const fs::path out = b.dir / "manual" / "package.bin";
  const std::string command =
      "curl -sS --fail --cacert " + b.ca_file.string() + " -o " + out.string() + " " +
      b.package_url() + " && sync && minisign -V -q -p " + (b.dir / "bench.pub").string() + " -m " +
      out.string() + " -x " + (b.dir / "package.bin.minisig").string();
  for (auto _ : state) {
    fs::remove(out);
    const auto start = Clock::now();
    must(std::system(command.c_str()) == 0, command);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples()["manual"].push_back(seconds);
  }
}

BENCHMARK(BM_CurlSyncMinisign)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadAndInstall)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadAndInstallLegacy)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void report() {
  const double ours = median(samples()["prehashed"]), manual = median(samples()["manual"]);
  if (ours <= 0 || manual <= 0) return;
  std::printf(
      "update download-and-install of 100 MiB: %.3f s against curl -o + sync + minisign -V "
      "%.3f s: ratio %.2f (target <= 1.20)\n",
      ours, manual, ours / manual);
  std::printf(
      "update peak resident growth during one install: %.1f MiB (target <= 16.0); legacy "
      "signature form, which maps the file: %.1f MiB\n",
      static_cast<double>(peak_growth_kib["prehashed"]) / 1024.0,
      static_cast<double>(peak_growth_kib["legacy"]) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter table;
  table.SetOutputStream(&std::cerr);
  table.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&table);
  report();
  benchmark::Shutdown();
  return 0;
}
