// The generated pblite methods beside the binary form of the same
// messages, on realistic data from the account generator: the sync payload
// of 8,000 objects (1,000 threads, 5,000 messages, 2,000 sections), and
// single stored objects (a contact, a thread). Each pair runs in the same
// program, so the pblite time reads as a multiple of the binary one.

#include <benchmark/benchmark.h>

#include <string>
#include <type_traits>

#include "syncer.pb.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace {

const Payload& SyncPayload() {
  static const Payload* payload = [] {
    Payload* p = new Payload;
    testing::AccountGenerator(30).Fill(testing::AccountSize::SyncPayload(), p);
    return p;
  }();
  return *payload;
}

// A small account, for objects of the kinds the sync payload lacks.
const Payload& SmallAccount() {
  static const Payload* payload = [] {
    Payload* p = new Payload;
    testing::AccountGenerator(31).Fill(testing::AccountSize::Small(), p);
    return p;
  }();
  return *payload;
}

struct LargePayload {
  static const Payload& Get() { return SyncPayload(); }
};
struct OneContact {
  static const Contact& Get() { return SmallAccount().contacts(0); }
};
struct OneThread {
  static const Thread& Get() { return SyncPayload().threads(0); }
};

void SetCounters(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

template <typename Sample>
void BM_PbLiteWrite(benchmark::State& state) {
  const auto& message = Sample::Get();
  std::string text;
  for (auto _ : state) {
    if (!message.SerializePartialToPbLiteString(&text)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(text.data());
  }
  SetCounters(state, text.size());
}

template <typename Sample>
void BM_BinaryWrite(benchmark::State& state) {
  const auto& message = Sample::Get();
  std::string data;
  for (auto _ : state) {
    message.SerializePartialToString(&data);
    benchmark::DoNotOptimize(data.data());
  }
  SetCounters(state, data.size());
}

template <typename Sample>
void BM_PbLiteRead(benchmark::State& state) {
  using M = std::decay_t<decltype(Sample::Get())>;
  std::string text;
  Sample::Get().SerializePartialToPbLiteString(&text);
  for (auto _ : state) {
    M message;
    if (!message.ParsePartialFromPbLiteString(text)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(&message);
  }
  SetCounters(state, text.size());
}

template <typename Sample>
void BM_BinaryRead(benchmark::State& state) {
  using M = std::decay_t<decltype(Sample::Get())>;
  const std::string data = Sample::Get().SerializePartialAsString();
  for (auto _ : state) {
    M message;
    if (!message.ParsePartialFromString(data)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(&message);
  }
  SetCounters(state, data.size());
}

#define SYNCER_PBLITE_BENCH(Sample)           \
  BENCHMARK_TEMPLATE(BM_PbLiteWrite, Sample); \
  BENCHMARK_TEMPLATE(BM_BinaryWrite, Sample); \
  BENCHMARK_TEMPLATE(BM_PbLiteRead, Sample);  \
  BENCHMARK_TEMPLATE(BM_BinaryRead, Sample)

SYNCER_PBLITE_BENCH(LargePayload);
SYNCER_PBLITE_BENCH(OneContact);
SYNCER_PBLITE_BENCH(OneThread);

}  // namespace
}  // namespace syncer
