// The change set and the editor's push text against the least work each
// must do, on an update of 20 threads with 10 messages each (the size of a
// busy partial update):
//  - recording the objects (ids, roots, kind counts, copies of the threads)
//    beside doing the same into plain sets, a map and a payload by hand;
//  - the push text (binary form, base64, call text, base64 again for the
//    host) beside the bare serialisation and the two base64 steps.
// Until a shared generator of realistic accounts exists the objects are
// made here, with server-form ids and typical field sizes.

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/modp_b64.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/editor.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace {

constexpr int kThreads = 20;
constexpr int kMessagesPerThread = 10;

struct Update {
  std::vector<Thread> threads;
  std::vector<Message> messages;
};

const Update& SampleUpdate() {
  static const Update* update = [] {
    Update* u = new Update;
    for (int t = 0; t < kThreads; ++t) {
      Thread thread;
      thread.set_id(ID::NewId(proto::id::THREAD, ""));
      thread.set_title("Quarterly planning notes " + std::to_string(t));
      thread.set_author_id(ID::NewId(proto::id::USER, ""));
      thread.set_document_id(ID::NewId(proto::id::DOCUMENT, ""));
      thread.set_sequence(1000 + t);
      thread.set_inbox_position(1800000000000000 + t);
      u->threads.push_back(thread);
      for (int m = 0; m < kMessagesPerThread; ++m) {
        Message message;
        message.set_id(ID::NewId(proto::id::MESSAGE, ""));
        message.set_thread_id(thread.id());
        message.set_root_id(thread.id());
        message.set_author_id(thread.author_id());
        message.set_created_usec(1800000000000000 + m);
        message.set_sequence(2000 + m);
        u->messages.push_back(message);
      }
    }
    return u;
  }();
  return *update;
}

Changes RecordUpdate() {
  const Update& update = SampleUpdate();
  const types::Thread thread_type;
  const types::Message message_type;
  Changes changes(Changes::SOURCE_NETWORK);
  for (const Thread& thread : update.threads) changes.AddObject(thread_type, thread, false);
  for (const Message& message : update.messages) changes.AddObject(message_type, message, false);
  return changes;
}

void BM_RecordObjects(benchmark::State& state) {
  for (auto _ : state) {
    Changes changes = RecordUpdate();
    benchmark::DoNotOptimize(&changes);
  }
  state.SetItemsProcessed(state.iterations() * kThreads * (1 + kMessagesPerThread));
}
BENCHMARK(BM_RecordObjects);

void BM_RecordObjectsBaseline(benchmark::State& state) {
  const Update& update = SampleUpdate();
  for (auto _ : state) {
    std::set<std::string> ids, roots;
    std::map<int, int> counts;
    Payload payload;
    for (const Thread& thread : update.threads) {
      ids.insert(thread.id());
      roots.insert(thread.id());
      ++counts[proto::id::THREAD];
      *payload.add_threads() = thread;
    }
    for (const Message& message : update.messages) {
      ids.insert(message.id());
      roots.insert(message.root_id());
      ++counts[proto::id::MESSAGE];
    }
    benchmark::DoNotOptimize(&ids);
    benchmark::DoNotOptimize(&roots);
    benchmark::DoNotOptimize(&counts);
    benchmark::DoNotOptimize(&payload);
  }
  state.SetItemsProcessed(state.iterations() * kThreads * (1 + kMessagesPerThread));
}
BENCHMARK(BM_RecordObjectsBaseline);

const proto::bridge::ToJs& SamplePush() {
  static const proto::bridge::ToJs* push = [] {
    auto* to_js = new proto::bridge::ToJs;
    to_js->set_op(proto::bridge::ToJs::UPDATE_FROM_NETWORK);
    RecordUpdate().SerializeForJs(to_js->mutable_update_from_network()->mutable_changes());
    return to_js;
  }();
  return *push;
}

void BM_PushText(benchmark::State& state) {
  const proto::bridge::ToJs& push = SamplePush();
  std::string js;
  for (auto _ : state) {
    if (!Editor::GetJavaScriptBinary(push, &js)) state.SkipWithError("not built");
    modp_b64_encode(js);
    benchmark::DoNotOptimize(js.data());
  }
  state.SetBytesProcessed(state.iterations() * push.ByteSizeLong());
  state.counters["text_bytes"] = static_cast<double>(js.size());
}
BENCHMARK(BM_PushText);

void BM_PushTextBaseline(benchmark::State& state) {
  const proto::bridge::ToJs& push = SamplePush();
  std::string js;
  for (auto _ : state) {
    std::string bytes;
    push.SerializePartialToString(&bytes);
    modp_b64_encode(bytes);
    js = "platform.native.bridge.handleToJsMessageBinary(\"" + bytes + "\")";
    modp_b64_encode(js);
    benchmark::DoNotOptimize(js.data());
  }
  state.SetBytesProcessed(state.iterations() * push.ByteSizeLong());
  state.counters["text_bytes"] = static_cast<double>(js.size());
}
BENCHMARK(BM_PushTextBaseline);

}  // namespace
}  // namespace syncer
