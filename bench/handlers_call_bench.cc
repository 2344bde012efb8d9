// One editor handler call through Handlers::Call, which looks the handler up
// by number, parses the serialized request, runs it and serializes the
// response, beside the same handler method run on an already parsed request,
// so that the dispatch's own cost reads as the ratio of the two. The
// handler is IS_SAFE_TO_OPEN on a stored document thread whose root is
// marked safe, so that it reads the thread and looks for the document's
// sections, over one store holding a generated account.

#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;

struct Account {
  Account() {
    syncer::Payload payload;
    AccountGenerator generator(42);
    generator.Fill(AccountSize::Medium(), &payload);
    database.Open(generator.user_id(), dir.path(), "https://api.example.com/", false, true, true,
                  nullptr, nullptr);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    database.storage()->ApplyPayload(payload, &changes, syncer::Source_Type_PARTIAL);
    for (const syncer::Thread& thread : payload.threads()) {
      if (thread.document_id().empty()) continue;
      thread_id = thread.id();
      break;
    }
    database.checksum()->MarkRootIdSafeToOpen(thread_id);
    // Without an application: the handler needs only the store.
    handlers = std::make_unique<syncer::Handlers>(&database, nullptr);
  }

  syncer::testing::TempDir dir;
  syncer::Database database;
  std::string thread_id;
  std::unique_ptr<syncer::Handlers> handlers;
};

Account* GetAccount() {
  static Account account;
  return &account;
}

void BM_CallIsSafeToOpen(benchmark::State& state) {
  Account* account = GetAccount();
  proto::handlers::IsSafeToOpen_Request request;
  request.set_object_id(account->thread_id);
  const std::string serialized = request.SerializeAsString();
  syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
  for (auto _ : state) {
    std::string response;
    if (!account->handlers->Call(proto::handlers::IS_SAFE_TO_OPEN, serialized, &response, &changes,
                                 false) ||
        response.empty()) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_CallIsSafeToOpen);

// Baseline: the method itself on the parsed request.
void BM_IsSafeToOpen(benchmark::State& state) {
  Account* account = GetAccount();
  proto::handlers::IsSafeToOpen_Request request;
  request.set_object_id(account->thread_id);
  for (auto _ : state) {
    proto::handlers::IsSafeToOpen_Response response;
    if (!account->handlers->IsSafeToOpen(request, &response, nullptr) || !response.safe_to_open()) {
      state.SkipWithError("not safe to open");
      break;
    }
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_IsSafeToOpen);

}  // namespace
