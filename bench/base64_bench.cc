// Base64 encode and decode throughput beside memcpy of the same bytes.

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "syncer/core/modp_b64.h"

namespace {

std::string RandomBytes(size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string bytes = RandomBytes(state.range(0));
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_Encode(benchmark::State& state) {
  const std::string bytes = RandomBytes(state.range(0));
  std::vector<char> out((bytes.size() + 2) / 3 * 4 + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(modp_b64_encode(out.data(), bytes.data(), bytes.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_EncodeInPlace(benchmark::State& state) {
  const std::string bytes = RandomBytes(state.range(0));
  for (auto _ : state) {
    std::string text = bytes;
    modp_b64_encode(text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Counts the decoded bytes, so the rate compares with the other two.
void BM_Decode(benchmark::State& state) {
  std::string text = RandomBytes(state.range(0));
  modp_b64_encode(text);
  std::vector<char> out(text.size() / 4 * 3);
  int decoded = 0;
  for (auto _ : state) {
    decoded = modp_b64_decode(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(decoded);
    benchmark::ClobberMemory();
  }
  if (decoded != state.range(0)) state.SkipWithError("decoding failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

#define SIZES Arg(64)->Arg(4 << 10)->Arg(1 << 20)
BENCHMARK(BM_Memcpy)->SIZES;
BENCHMARK(BM_Encode)->SIZES;
BENCHMARK(BM_EncodeInPlace)->SIZES;
BENCHMARK(BM_Decode)->SIZES;

}  // namespace
