// The editor's content changes: UPDATE_FROM_EDITOR through Handlers::Call
// on the busy document thread (2,000 sections), beside
// Storage::UpdateFromEditor called directly with the same changes. Each
// iteration edits one section's text. The argument sets the rollout flag
// syncer_position_path_update, with which both read the document's section
// index first. The ratio is the handler's own cost: parsing the request,
// the kind checks and the copy of the rollout state.

#include <string>
#include <vector>

#include "bench/bench_accounts.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "rollouts.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;
using syncer::testing::TempDir;

// The busy thread's account in a folder of its own, its document's text
// sections and the rollout flag as the benchmark's argument sets it.
struct Account {
  explicit Account(bool position_paths) {
    syncer::testing::KeepLogQuiet();
    AccountGenerator generator(45);
    syncer::Payload payload;
    generator.Fill(syncer::bench::BusyThreadSize(), &payload);
    ok = database.Open(generator.user_id(), dir.path(), "https://api.example.com/", false, true,
                       true, nullptr, nullptr);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    ok = ok && database.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload), &changes,
                                            syncer::Source_Type_LISTEN);
    for (const syncer::Section& section : payload.sections()) {
      if (section.document_id().empty() || section.thread_id().empty()) continue;
      thread_id = section.thread_id();
      document_id = section.document_id();
      break;
    }
    for (const syncer::Section& section : payload.sections()) {
      if (section.document_id() == document_id) section_ids.push_back(section.id());
    }
    rollouts.set_syncer_position_path_update(position_paths);
    syncer::Changes preferences(syncer::Changes::SOURCE_LOCAL);
    database.preferences()->SetRolloutState(rollouts, &preferences);
    ok = ok && !section_ids.empty();
  }

  // The changes of iteration `i`: one section with a text of its own.
  syncer::DocumentData Edit(size_t i) const {
    syncer::DocumentData data;
    syncer::Section* section = data.add_sections();
    section->set_id(section_ids[i % section_ids.size()]);
    section->set_alt_rtml("<p>Revised paragraph " + std::to_string(i) +
                          ": the numbers for the third quarter are in.</p>");
    return data;
  }

  TempDir dir;
  syncer::Database database;
  std::string thread_id;
  std::string document_id;
  std::vector<std::string> section_ids;
  proto::rollouts::RolloutState rollouts;
  bool ok = false;
};

void BM_UpdateFromEditorThroughCall(benchmark::State& state) {
  Account account(state.range(0) != 0);
  if (!account.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  syncer::Handlers handlers(&account.database, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    proto::handlers::UpdateFromEditor_Request request;
    request.set_thread_id(account.thread_id);
    request.set_document_id(account.document_id);
    *request.mutable_document_data() = account.Edit(i++);
    const std::string bytes = request.SerializeAsString();
    state.ResumeTiming();
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    std::string response;
    if (!handlers.Call(proto::handlers::UPDATE_FROM_EDITOR, bytes, &response, &changes, false)) {
      state.SkipWithError("update failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UpdateFromEditorDirect(benchmark::State& state) {
  Account account(state.range(0) != 0);
  if (!account.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const syncer::DocumentData data = account.Edit(i++);
    state.ResumeTiming();
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    std::vector<std::string> ids;
    if (account.rollouts.syncer_position_path_update()) {
      account.database.indexes()->ReadIds("Section/" + account.document_id, &ids);
    }
    if (!account.database.storage()->UpdateFromEditor(account.thread_id, account.document_id, data,
                                                      &changes, ids, account.rollouts)) {
      state.SkipWithError("update failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_UpdateFromEditorThroughCall)->Arg(0)->Arg(1);
BENCHMARK(BM_UpdateFromEditorDirect)->Arg(0)->Arg(1);

}  // namespace
