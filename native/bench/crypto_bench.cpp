// Envelope sealing and opening of 64 MiB against plain EVP AES-256-GCM on the same buffers,
// measured in the same run, and the time of one key derivation.
//
// The Google Benchmark table goes to stderr; the figures, one line each, to stdout.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"

namespace {

constexpr std::size_t kSize = std::size_t{64} << 20;
constexpr int kEvpPiece = 1 << 28;  // plain EVP takes int lengths too

using Bytes = std::vector<std::uint8_t>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const crypto::DerivedKey& bench_key() {
  static const crypto::DerivedKey key = [] {
    std::array<std::uint8_t, crypto::kKeyBytes> raw;
    crypto::random_bytes(raw);
    return crypto::DerivedKey::from_bytes(raw);
  }();
  return key;
}

const Bytes& plaintext() {
  static const Bytes bytes = [] {
    Bytes b(kSize);
    crypto::random_bytes(b);
    return b;
  }();
  return bytes;
}

const Bytes& sealed() {
  static const Bytes bytes = *crypto::seal_envelope(bench_key(), plaintext());
  return bytes;
}

void evp_update(EVP_CIPHER_CTX* ctx, bool encrypting, const std::uint8_t* in, std::uint8_t* out,
                std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const int len = static_cast<int>(std::min<std::size_t>(kEvpPiece, n - done));
    int written = 0;
    if (encrypting) {
      EVP_EncryptUpdate(ctx, out + done, &written, in + done, len);
    } else {
      EVP_DecryptUpdate(ctx, out + done, &written, in + done, len);
    }
    done += static_cast<std::size_t>(len);
  }
}

// Plain EVP: nonce, ciphertext and tag written into a buffer of the envelope's size.
void plain_seal(const Bytes& in, std::uint8_t* envelope) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  crypto::random_bytes({envelope, crypto::kNonceBytes});
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bench_key().bytes().data(), envelope);
  evp_update(ctx.get(), true, in.data(), envelope + crypto::kNonceBytes, in.size());
  int written = 0;
  std::uint8_t* tag = envelope + crypto::kNonceBytes + in.size();
  EVP_EncryptFinal_ex(ctx.get(), tag, &written);
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);
}

// Plain EVP: opens `envelope` into `out` (which may be envelope + 12); true when the tag holds.
bool plain_open(const std::uint8_t* envelope, std::size_t size, std::uint8_t* out) {
  const std::size_t n = size - crypto::kEnvelopeOverhead;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::uint8_t tag[16];
  std::copy_n(envelope + crypto::kNonceBytes + n, 16, tag);
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bench_key().bytes().data(), envelope);
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag);
  evp_update(ctx.get(), false, envelope + crypto::kNonceBytes, out, n);
  int written = 0;
  return EVP_DecryptFinal_ex(ctx.get(), tag, &written) == 1;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The envelope helpers answer a fresh buffer each call, as the product uses them: so does the
// plain side, so that both pay the first touch of their output's pages alike.
void BM_PlainEvpSeal(benchmark::State& state) {
  for (auto _ : state) {
    Bytes envelope(kSize + crypto::kEnvelopeOverhead);
    plain_seal(plaintext(), envelope.data());
    benchmark::DoNotOptimize(envelope.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

// Into a buffer held across iterations, the baseline of the stream below, which writes into
// memory its caller owns.
void BM_PlainEvpSealHeld(benchmark::State& state) {
  Bytes envelope(kSize + crypto::kEnvelopeOverhead);
  for (auto _ : state) {
    plain_seal(plaintext(), envelope.data());
    benchmark::DoNotOptimize(envelope.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_SealEnvelope(benchmark::State& state) {
  for (auto _ : state) {
    auto envelope = crypto::seal_envelope(bench_key(), plaintext());
    benchmark::DoNotOptimize(envelope->data());
  }
  set_bytes(state);
}

// The stream writes into a buffer the caller owns, like a writer that seals piece by piece.
void BM_SealStream(benchmark::State& state) {
  Bytes envelope(kSize + crypto::kEnvelopeOverhead);
  for (auto _ : state) {
    auto stream = crypto::SealStream::begin(bench_key());
    std::copy(stream->nonce().begin(), stream->nonce().end(), envelope.begin());
    if (!stream->update(plaintext(), envelope.data() + crypto::kNonceBytes)) {
      state.SkipWithError("update");
    }
    auto tag = stream->finish();
    std::copy(tag->begin(), tag->end(), envelope.end() - crypto::kTagBytes);
    benchmark::DoNotOptimize(envelope.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_PlainEvpOpen(benchmark::State& state) {
  for (auto _ : state) {
    Bytes out(kSize);
    if (!plain_open(sealed().data(), sealed().size(), out.data())) state.SkipWithError("tag");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_OpenEnvelope(benchmark::State& state) {
  for (auto _ : state) {
    auto opened = crypto::open_envelope(bench_key(), sealed());
    if (!opened) state.SkipWithError("tag");
    benchmark::DoNotOptimize(opened->data());
  }
  set_bytes(state);
}

// In place: the envelope is restored outside the timed region before every opening.
void BM_PlainEvpOpenInPlace(benchmark::State& state) {
  Bytes buffer = sealed();
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(sealed().begin(), sealed().end(), buffer.begin());
    state.ResumeTiming();
    if (!plain_open(buffer.data(), buffer.size(), buffer.data() + crypto::kNonceBytes)) {
      state.SkipWithError("tag");
    }
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_OpenEnvelopeInPlace(benchmark::State& state) {
  Bytes buffer = sealed();
  for (auto _ : state) {
    state.PauseTiming();
    buffer.assign(sealed().begin(), sealed().end());
    state.ResumeTiming();
    if (!crypto::open_envelope_in_place(bench_key(), buffer)) state.SkipWithError("tag");
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_KeyDerivation(benchmark::State& state) {
  std::array<std::uint8_t, crypto::kSaltBytes> salt;
  crypto::random_bytes(salt);
  for (auto _ : state) {
    auto key = crypto::DerivedKey::derive_from_pin("12345", salt);
    if (!key) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key->bytes().data());
  }
}

// Many short repetitions run in random order (see main), so that the load of a shared machine
// falls on both sides of each comparison alike.
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(10);
}
BENCHMARK(BM_PlainEvpSeal)->Apply(configure);
BENCHMARK(BM_PlainEvpSealHeld)->Apply(configure);
BENCHMARK(BM_SealEnvelope)->Apply(configure);
BENCHMARK(BM_SealStream)->Apply(configure);
BENCHMARK(BM_PlainEvpOpen)->Apply(configure);
BENCHMARK(BM_OpenEnvelope)->Apply(configure);
BENCHMARK(BM_PlainEvpOpenInPlace)->Apply(configure);
BENCHMARK(BM_OpenEnvelopeInPlace)->Apply(configure);
BENCHMARK(BM_KeyDerivation)->Apply(configure);

// Shows the usual table and keeps, per benchmark, the seconds per iteration of every
// repetition; a figure is the best repetition, the one least disturbed by other work.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                       static_cast<double>(run.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The best seconds per iteration, or 0 when the benchmark did not run.
  double best(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end() || it->second.empty()) return 0;
    return *std::min_element(it->second.begin(), it->second.end());
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

void print_ratio(const Collector& c, const char* label, const char* ours, const char* plain) {
  const double t_ours = c.best(ours);
  const double t_plain = c.best(plain);
  if (t_ours <= 0 || t_plain <= 0) return;
  const double gb = static_cast<double>(kSize) / 1e9;
  std::printf("%s 64 MiB: %.2fx of plain EVP (%.2f GB/s vs %.2f GB/s)\n", label, t_plain / t_ours,
              gb / t_ours, gb / t_plain);
}

}  // namespace

int main(int argc, char** argv) {
  // No heap tuning: each fresh 64 MiB buffer is a fresh mapping whose pages are touched for
  // the first time, as in the product's process, on both sides of each comparison.
  // Defaults: random interleaving, no colour codes in the log. Flags given on the command line
  // still win, as they come later.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char no_color[] = "--benchmark_color=false";
  args.insert(args.begin() + 1, {interleave, no_color});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Collector collector;
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  print_ratio(collector, "envelope seal", "BM_SealEnvelope", "BM_PlainEvpSeal");
  print_ratio(collector, "envelope seal stream", "BM_SealStream", "BM_PlainEvpSealHeld");
  print_ratio(collector, "envelope open", "BM_OpenEnvelope", "BM_PlainEvpOpen");
  print_ratio(collector, "envelope open in place", "BM_OpenEnvelopeInPlace",
              "BM_PlainEvpOpenInPlace");
  if (const double t = collector.best("BM_KeyDerivation"); t > 0) {
    std::printf("key derivation: %.0f ms\n", t * 1e3);
  }
  return 0;
}
