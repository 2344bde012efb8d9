// The editor's start-up options of a web view opened on a stored thread
// (a thread with 2,000 sections, a spreadsheet and 5,000 messages, with
// the people and folders around it), beside the editor data loader
// answering the same seed request on the same store in the same run: the
// ratio is the cost of the options themselves (the object's resolution,
// the copy of the answer into the options, their serialisation and
// base64).

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench/bench_accounts.h"
#include "benchmark/benchmark.h"
#include "desktop/win/application/applicationbridge.h"
#include "desktop/win/application/nativebridge.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/core/base/modp_b64.h"
#include "syncer/core/database/database.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_device_version.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;

// A generated account in its store, opened by an application bridge, with
// one web view.
struct Account {
  Account() {
    syncer::testing::KeepLogQuiet();
    AccountGenerator generator(2040);
    syncer::Payload payload;
    generator.Fill(syncer::bench::BusyThreadSize(), &payload);
    user_id = generator.user_id();
    thread_id = payload.threads(0).id();
    syncer::bench::StoreBridgeAccount(payload, user_id, dir.path(), thread_id,
                                      ApplicationBridge::kProductionApiUrl);
    ApplicationBridge::SetMainThread();
    syncer::testing::InitTestDeviceVersion();
    initialized = bridge.Initialize(dir.path(), user_id, "bench-token", "bench", "bench", 1,
                                    std::nullopt, "https://127.0.0.1:9", "https://web.example",
                                    "https://127.0.0.1:9", "") == ApplicationBridge::OK;
    initialized = initialized && bridge.InitializeIndexes();
    if (!initialized) return;
    view = bridge.CreateNativeBridge(1);
    // The seed request the options carry, for the baseline.
    const std::string literal = Options();
    const std::string text = literal.substr(1, literal.size() - 2);
    std::string bytes(text.size(), '\0');
    const int size = modp_b64_decode(&bytes[0], text.data(), text.size());
    syncer::InitOptions options;
    initialized = size >= 0 && options.ParseFromArray(bytes.data(), size) &&
                  options.has_seed_data();
    seed_request = options.seed_data_request();
  }
  ~Account() {
    if (view) view->ShutDown();
    view.reset();
    bridge.Dispose();
  }

  std::string Options() {
    return view->InitOptions(thread_id, std::nullopt, false, false, false, std::nullopt);
  }

  syncer::testing::TempDir dir;
  std::string user_id;
  std::string thread_id;
  ApplicationBridge bridge;
  bool initialized = false;
  std::unique_ptr<NativeBridge> view;
  syncer::LoadData_Request seed_request;
};

Account* StoredThreadAccount() {
  static Account* account = new Account;
  return account;
}

// Both run off the main thread, as the front end's page start does; the
// allocator treats the main thread's heap differently.
void BM_InitOptions(benchmark::State& state) {
  Account* account = StoredThreadAccount();
  if (!account->initialized) {
    state.SkipWithError("the account did not open");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::thread([&] { bytes = account->Options().size(); }).join();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["literal_bytes"] = static_cast<double>(bytes);
}

void BM_InitOptions_Loader(benchmark::State& state) {
  Account* account = StoredThreadAccount();
  if (!account->initialized) {
    state.SkipWithError("the account did not open");
    return;
  }
  syncer::Handlers* handlers = account->bridge.application()->handlers();
  size_t bytes = 0;
  for (auto _ : state) {
    std::thread([&] {
      syncer::LoadData_Response response;
      syncer::JsSyncerLoader loader(account->bridge.database(), handlers->metrics(),
                                    account->seed_request, &response, handlers);
      loader.Load();
      bytes = response.ByteSizeLong();
    }).join();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["response_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_InitOptions_Loader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InitOptions)->Unit(benchmark::kMillisecond)->UseRealTime();
