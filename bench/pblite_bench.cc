// The generated pblite methods against the binary form and protobuf's JSON
// form, on the same messages: a small stored object (syncer::Contact) and a
// large sync payload (syncer::Payload holding nested objects and lists),
// each with every field set.

#include <string>

#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include "syncer.pb.h"
#include "tests/proto/pblite/message_filler.h"

namespace syncer {
namespace {

template <typename M>
const M& Sample() {
  static const M* sample = [] {
    M* message = new M;
    // A payload is nested deeper than a single object.
    const int depth = M::descriptor()->field_count() > 40 ? 3 : 1;
    test::MessageFiller(depth, /*repeat=*/3).Fill(message);
    return message;
  }();
  return *sample;
}

void SetCounters(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

template <typename M>
void BM_PbLiteWrite(benchmark::State& state) {
  const M& message = Sample<M>();
  std::string text;
  for (auto _ : state) {
    if (!message.SerializePartialToPbLiteString(&text)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(text.data());
  }
  SetCounters(state, text.size());
}

template <typename M>
void BM_PbLiteRead(benchmark::State& state) {
  std::string text;
  Sample<M>().SerializePartialToPbLiteString(&text);
  for (auto _ : state) {
    M message;
    if (!message.ParsePartialFromPbLiteString(text)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(&message);
  }
  SetCounters(state, text.size());
}

template <typename M>
void BM_BinaryWrite(benchmark::State& state) {
  const M& message = Sample<M>();
  std::string data;
  for (auto _ : state) {
    message.SerializePartialToString(&data);
    benchmark::DoNotOptimize(data.data());
  }
  SetCounters(state, data.size());
}

template <typename M>
void BM_BinaryRead(benchmark::State& state) {
  const std::string data = Sample<M>().SerializePartialAsString();
  for (auto _ : state) {
    M message;
    if (!message.ParsePartialFromString(data)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(&message);
  }
  SetCounters(state, data.size());
}

template <typename M>
void BM_JsonWrite(benchmark::State& state) {
  const M& message = Sample<M>();
  std::string json;
  for (auto _ : state) {
    json.clear();
    if (!google::protobuf::util::MessageToJsonString(message, &json).ok()) {
      state.SkipWithError("json write failed");
    }
    benchmark::DoNotOptimize(json.data());
  }
  SetCounters(state, json.size());
}

template <typename M>
void BM_JsonRead(benchmark::State& state) {
  std::string json;
  google::protobuf::util::MessageToJsonString(Sample<M>(), &json);
  for (auto _ : state) {
    M message;
    if (!google::protobuf::util::JsonStringToMessage(json, &message).ok()) {
      state.SkipWithError("json read failed");
    }
    benchmark::DoNotOptimize(&message);
  }
  SetCounters(state, json.size());
}

#define SYNCER_PBLITE_BENCH(M)       \
  BENCHMARK_TEMPLATE(BM_PbLiteWrite, M); \
  BENCHMARK_TEMPLATE(BM_BinaryWrite, M); \
  BENCHMARK_TEMPLATE(BM_JsonWrite, M);   \
  BENCHMARK_TEMPLATE(BM_PbLiteRead, M);  \
  BENCHMARK_TEMPLATE(BM_BinaryRead, M);  \
  BENCHMARK_TEMPLATE(BM_JsonRead, M)

SYNCER_PBLITE_BENCH(Contact);
SYNCER_PBLITE_BENCH(Payload);

}  // namespace
}  // namespace syncer
