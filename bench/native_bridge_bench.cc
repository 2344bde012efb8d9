// Editor data loads through a web view's native bridge, from the bytes the
// front end hands over until the answer text reaches its delegate, beside
// the editor data loader answering the same request on the same store in
// the same run: the bridge's own cost (pool hand-off, the handler's copy
// of the request, the answer's serialisation and both base64 layers) reads
// as the ratio. Loads: the thread screen of a thread with 2,000 sections, a
// spreadsheet and 5,000 messages, and the inbox over 10,000 threads. Also
// a small handler call (IS_SAFE_TO_OPEN) through the bridge beside
// Handlers::Call of the same request, whose difference is the fixed cost
// of a call.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/bench_accounts.h"
#include "benchmark/benchmark.h"
#include "bridge.pb.h"
#include "desktop/win/application/applicationbridge.h"
#include "desktop/win/application/nativebridge.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_device_version.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;

// One generated account in its store, opened by an application bridge, and
// one web view of it whose answers wake the benchmark.
struct Account {
  Account(uint64_t seed, bool thread_screen) {
    syncer::testing::KeepLogQuiet();
    AccountGenerator generator(seed);
    syncer::Payload payload;
    if (thread_screen) {
      generator.Fill(syncer::bench::BusyThreadSize(), &payload);
      // The spreadsheet's cells are kept apart from the document.
      for (syncer::Document& document : *payload.mutable_documents()) {
        document.set_has_10x_format(true);
      }
    } else {
      generator.Fill(syncer::bench::LargeInboxSize(), &payload);
      syncer::bench::PictureThreeUsersPerThread(&payload);
    }
    user_id = generator.user_id();
    thread_id = payload.threads(0).id();
    syncer::bench::StoreBridgeAccount(payload, user_id, dir.path(), thread_id,
                                      ApplicationBridge::kProductionApiUrl);
    if (thread_screen) {
      auto* bulk = request.add_bulk_loads();
      bulk->set_type(syncer::LoadData_Request_BulkLoad_Type_THREAD_COPY);
      bulk->set_arg0(thread_id);
    } else {
      request.add_bulk_loads()->set_type(syncer::LoadData_Request_BulkLoad_Type_INBOX);
    }
    // The benchmarks run on the program's main thread, which is the front
    // end's main thread too.
    static const bool main_thread_set = [] {
      ApplicationBridge::SetMainThread();
      syncer::testing::InitTestDeviceVersion();
      return true;
    }();
    (void)main_thread_set;
    initialized = bridge.Initialize(dir.path(), user_id, "bench-token", "bench", "bench", 1,
                                    std::nullopt, "https://127.0.0.1:9", "",
                                    "https://127.0.0.1:9", "") == ApplicationBridge::OK;
    initialized = initialized && bridge.InitializeIndexes();
    if (!initialized) return;
    view = bridge.CreateNativeBridge(1);
    view->ToJsMessageDelegate = [this](const std::string& text, bool) {
      std::lock_guard<std::mutex> lock(mu);
      last_text_size = text.size();
      ++answers;
      answered.notify_all();
    };
  }
  ~Account() {
    if (view) view->ShutDown();
    view.reset();
    bridge.Dispose();
  }

  // Hands `bytes` to the bridge with `code` and waits for the answer.
  void Ask(const std::string& bytes, int32_t code) {
    std::unique_lock<std::mutex> lock(mu);
    const int64_t wanted = answers + 1;
    lock.unlock();
    view->handleMessageBinaryWithCode(bytes, code);
    lock.lock();
    answered.wait(lock, [&] { return answers >= wanted; });
  }

  syncer::testing::TempDir dir;
  std::string user_id;
  std::string thread_id;
  syncer::LoadData_Request request;
  ApplicationBridge bridge;
  bool initialized = false;
  std::unique_ptr<NativeBridge> view;
  std::mutex mu;
  std::condition_variable answered;
  int64_t answers = 0;
  size_t last_text_size = 0;
};

Account* ThreadAccount() {
  static Account* account = new Account(2026, true);
  return account;
}

Account* InboxAccount() {
  static Account* account = new Account(2027, false);
  return account;
}

std::string LoadMessage(const Account& account) {
  proto::bridge::FromJs message;
  message.set_op(proto::bridge::FromJs::LOAD_DATA);
  message.set_request_id(5);
  *message.mutable_load_data() = account.request;
  return message.SerializeAsString();
}

void BridgeLoad(benchmark::State& state, Account* account) {
  if (!account->initialized) {
    state.SkipWithError("the account did not open");
    return;
  }
  const std::string bytes = LoadMessage(*account);
  for (auto _ : state) account->Ask(bytes, proto::bridge::FromJs::LOAD_DATA);
  state.counters["answer_bytes"] = static_cast<double>(account->last_text_size);
}

void LoaderLoad(benchmark::State& state, Account* account) {
  if (!account->initialized) {
    state.SkipWithError("the account did not open");
    return;
  }
  syncer::LoadData_Request request = account->request;
  request.set_binary_pbs(true);
  // The handlers' own metrics buffer, as the bridge's load uses.
  syncer::Handlers* handlers = account->bridge.application()->handlers();
  size_t objects = 0;
  for (auto _ : state) {
    // Off the main thread like the bridge's pool items: the allocator
    // treats the main thread's heap differently (it gives freed memory back
    // to the system at once), which alone costs a large load twice its
    // time. A thread start is a few microseconds of milliseconds.
    std::thread([&] {
      syncer::LoadData_Response response;
      syncer::JsSyncerLoader loader(account->bridge.database(), handlers->metrics(), request,
                                    &response, handlers);
      loader.Load();
      objects = response.ByteSizeLong();
    }).join();
    benchmark::DoNotOptimize(objects);
  }
  state.counters["response_bytes"] = static_cast<double>(objects);
}

void BM_Thread_Bridge(benchmark::State& state) { BridgeLoad(state, ThreadAccount()); }
void BM_Thread_Loader(benchmark::State& state) { LoaderLoad(state, ThreadAccount()); }
void BM_Inbox_Bridge(benchmark::State& state) { BridgeLoad(state, InboxAccount()); }
void BM_Inbox_Loader(benchmark::State& state) { LoaderLoad(state, InboxAccount()); }

std::string SafeToOpenRequest(const Account& account) {
  proto::handlers::IsSafeToOpen_Request request;
  request.set_object_id(account.thread_id);
  return request.SerializeAsString();
}

void BM_SmallCall_Bridge(benchmark::State& state) {
  Account* account = ThreadAccount();
  if (!account->initialized) {
    state.SkipWithError("the account did not open");
    return;
  }
  proto::bridge::FromJs message;
  message.set_op(proto::bridge::FromJs::CALL_HANDLER);
  message.set_request_id(6);
  message.mutable_call_handler()->set_handler(proto::handlers::IS_SAFE_TO_OPEN);
  message.mutable_call_handler()->set_request_binary(SafeToOpenRequest(*account));
  const std::string bytes = message.SerializeAsString();
  for (auto _ : state) account->Ask(bytes, proto::bridge::FromJs::CALL_HANDLER);
}

void BM_SmallCall_Handlers(benchmark::State& state) {
  Account* account = ThreadAccount();
  if (!account->initialized) {
    state.SkipWithError("the account did not open");
    return;
  }
  const std::string request = SafeToOpenRequest(*account);
  for (auto _ : state) {
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    std::string response;
    benchmark::DoNotOptimize(account->bridge.application()->handlers()->Call(
        proto::handlers::IS_SAFE_TO_OPEN, request, &response, &changes, false));
  }
}

}  // namespace

BENCHMARK(BM_Thread_Loader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thread_Bridge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Inbox_Loader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Inbox_Bridge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallCall_Handlers)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SmallCall_Bridge)->Unit(benchmark::kMicrosecond)->UseRealTime();
