// The server's sync answer for a realistic account through
// Database::ApplySyncerResponse (a fresh database with every hook, index,
// checksum record and local index on) and its payload through
// Storage::ApplyPayload, beside raw leveldb writing the same object keys and
// serialised bytes with one write per object, and beside raw leveldb writing
// them all in one batch (the floor of the engine's cost), so the store's
// cost (the read of each stored copy, the keep rules, index, checksum and
// parcel hooks, change sets, cell rows) reads as the ratio of the two.
// BM_ApplyPayloadAgain applies the payload to a store that already holds
// it: every copy stays and nothing is written. The *EveryCopy forms run
// the same with Storage::set_read_every_copy_for_testing (every stored
// copy and root record read from the store, as before the key walk and the
// root memo) beside the shortcuts, so that their gain reads in the same
// run. The replay sides write the very batches an apply handed to the
// engine (recorded once, outside the timing) into a fresh raw leveldb, one
// write each: the engine's share of the apply, so the ratio to it is the
// store's own cost. The sides of each benchmark take turns iteration by
// iteration. Argument: the number of objects.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "bench/alternating.h"
#include "bench/bench_store.h"
#include "benchmark/benchmark.h"
#include "leveldb/db.h"
#include "leveldb/write_batch.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::bench::RawStore;
using syncer::bench::RunAlternating;
using syncer::bench::Stopwatch;
using syncer::bench::Store;

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;
using syncer::testing::TempDir;

struct Account {
  syncer::Payload payload;
  proto::api::SyncerResponse response;
  std::vector<std::pair<std::string, const google::protobuf::Message*>> objects;
  std::string user_id;
};

const Account& AccountOf(size_t count) {
  static std::map<size_t, std::unique_ptr<Account>> accounts;
  std::unique_ptr<Account>& account = accounts[count];
  if (!account) {
    account = std::make_unique<Account>();
    AccountGenerator generator(42);
    generator.Fill(AccountSize::ForObjectCount(count), &account->payload);
    account->user_id = generator.user_id();
    account->response = AccountGenerator::MakeSyncerResponse(account->payload);
    syncer::types::ForEachPayloadObject(account->payload,
                                        [&account](const std::string& id, const syncer::Type&,
                                                   const google::protobuf::Message& object) {
                                          account->objects.emplace_back(id, &object);
                                          return true;
                                        });
  }
  return *account;
}

// The batches one apply into a fresh store hands to the engine, in order.
using Batches = std::vector<leveldb::WriteBatch>;

// Counts the puts and deletes of batches.
class EntryCounter : public leveldb::WriteBatch::Handler {
 public:
  void Put(const leveldb::Slice&, const leveldb::Slice&) override { ++puts; }
  void Delete(const leveldb::Slice&) override { ++deletes; }
  size_t puts = 0;
  size_t deletes = 0;
};

void Record(syncer::db::DB* db, Batches* batches) {
  db->SetWriteObserver(
      [batches](const leveldb::WriteBatch& batch) { batches->push_back(batch); });
}

Batches* PayloadBatchesOf(size_t count) {
  static std::map<size_t, Batches> recorded;
  Batches& batches = recorded[count];
  if (batches.empty()) {
    TempDir dir;
    Store store(dir.path() + "/store", AccountOf(count).user_id);
    Record(store.db.get(), &batches);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    store.storage->ApplyPayload(AccountOf(count).payload, &changes, syncer::Source_Type_PARTIAL);
    store.db->SetWriteObserver(nullptr);
  }
  return &batches;
}

Batches* ResponseBatchesOf(size_t count) {
  static std::map<size_t, Batches> recorded;
  Batches& batches = recorded[count];
  if (batches.empty()) {
    TempDir dir;
    syncer::Database database;
    if (!database.Open(AccountOf(count).user_id, dir.path(), "https://api.syncer.internal/", false,
                       true, false, nullptr, nullptr)) {
      return &batches;
    }
    Record(database.db(), &batches);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    database.ApplySyncerResponse(AccountOf(count).response, &changes,
                                 syncer::Source_Type_PARTIAL);
    database.db()->SetWriteObserver(nullptr);
  }
  return &batches;
}

void Report(benchmark::State& state, const Account& account) {
  state.SetItemsProcessed(state.iterations() * account.objects.size());
  state.counters["objects"] = static_cast<double>(account.objects.size());
}

// One apply of the payload into a fresh store (holding it already when
// `again`); answers the seconds of the apply alone, or -1.
double TimeApplyPayload(const Account& account, bool again, bool every_copy) {
  auto dir = std::make_unique<TempDir>();
  auto store = std::make_unique<Store>(dir->path() + "/store", account.user_id);
  if (!store->storage) return -1;
  store->storage->set_read_every_copy_for_testing(every_copy);
  if (again) {
    syncer::Changes first(syncer::Changes::SOURCE_NETWORK);
    if (!store->storage->ApplyPayload(account.payload, &first, syncer::Source_Type_PARTIAL)) {
      return -1;
    }
  }
  Stopwatch watch;
  watch.Start();
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  if (!store->storage->ApplyPayload(account.payload, &changes, syncer::Source_Type_PARTIAL)) {
    return -1;
  }
  const double seconds = watch.Stop();
  store.reset();
  dir.reset();
  return seconds;
}

// One apply of the sync answer into a fresh database; answers its seconds,
// or -1.
double TimeApplySyncerResponse(const Account& account) {
  auto dir = std::make_unique<TempDir>();
  auto database = std::make_unique<syncer::Database>();
  if (!database->Open(account.user_id, dir->path(), "https://api.syncer.internal/", false, true,
                      false, nullptr, nullptr)) {
    return -1;
  }
  Stopwatch watch;
  watch.Start();
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  if (!database->ApplySyncerResponse(account.response, &changes, syncer::Source_Type_PARTIAL)) {
    return -1;
  }
  const double seconds = watch.Stop();
  database.reset();
  dir.reset();
  return seconds;
}

// Times `write` into a fresh raw leveldb; opening and removing the store
// are not timed. `write` answers false on a failed write; the answer is
// the seconds, or -1.
template <typename Write>
double TimeRawWrites(const Write& write) {
  auto dir = std::make_unique<TempDir>();
  auto store = std::make_unique<RawStore>(dir->path() + "/store");
  if (!store->db) return -1;
  Stopwatch watch;
  watch.Start();
  if (!write(store->db.get())) return -1;
  const double seconds = watch.Stop();
  store.reset();
  dir.reset();
  return seconds;
}

// Raw leveldb writing the account's object keys and serialised objects, one
// write per object or (`batched`) all in one write.
double TimeLeveldbWrite(const Account& account, const std::vector<std::string>& keys,
                        bool batched) {
  return TimeRawWrites([&](leveldb::DB* db) {
    const leveldb::WriteOptions write_options;
    if (batched) {
      leveldb::WriteBatch batch;
      for (size_t i = 0; i < account.objects.size(); ++i) {
        batch.Put(keys[i], account.objects[i].second->SerializePartialAsString());
      }
      return db->Write(write_options, &batch).ok();
    }
    for (size_t i = 0; i < account.objects.size(); ++i) {
      leveldb::WriteBatch batch;
      batch.Put(keys[i], account.objects[i].second->SerializePartialAsString());
      if (!db->Write(write_options, &batch).ok()) return false;
    }
    return true;
  });
}

// Raw leveldb writing `batches`, one write each.
double TimeReplay(Batches* batches) {
  return TimeRawWrites([batches](leveldb::DB* db) {
    const leveldb::WriteOptions write_options;
    for (leveldb::WriteBatch& batch : *batches) {
      if (!db->Write(write_options, &batch).ok()) return false;
    }
    return true;
  });
}

std::vector<std::string> KeysOf(const Account& account) {
  std::vector<std::string> keys;
  for (const auto& object : account.objects) {
    std::string key;
    syncer::ObjectKey(object.first, &key);
    keys.push_back(key);
  }
  return keys;
}

// The entries an apply hands to the engine, per object.
void ReportBatches(benchmark::State& state, const Account& account, const Batches& batches) {
  EntryCounter counter;
  for (const leveldb::WriteBatch& batch : batches) batch.Iterate(&counter);
  const double objects = static_cast<double>(account.objects.size());
  state.counters["writes"] = static_cast<double>(batches.size());
  state.counters["puts_per_object"] = static_cast<double>(counter.puts) / objects;
  state.counters["deletes_per_object"] = static_cast<double>(counter.deletes) / objects;
}

// The raw baseline's time over ours, the figure the goals name.
void ReportRawPerOurs(benchmark::State& state) {
  const auto ours = state.counters.find("ours_ms");
  const auto raw = state.counters.find("raw_ms");
  if (ours != state.counters.end() && raw != state.counters.end() && ours->second.value > 0) {
    state.counters["raw_per_ours"] = raw->second.value / ours->second.value;
  }
}

// The apply of the payload beside raw leveldb writing only the objects
// (one write each, and all in one batch) and beside the replay of the very
// batches the apply writes, in turn.
void BM_ApplyPayload(benchmark::State& state) {
  const Account& account = AccountOf(state.range(0));
  const std::vector<std::string> keys = KeysOf(account);
  Batches* batches = PayloadBatchesOf(state.range(0));
  if (batches->empty()) {
    state.SkipWithError("nothing recorded");
    return;
  }
  RunAlternating(state, {{"ours", [&] { return TimeApplyPayload(account, false, false); }},
                         {"raw", [&] { return TimeLeveldbWrite(account, keys, false); }},
                         {"raw_batched", [&] { return TimeLeveldbWrite(account, keys, true); }},
                         {"replay", [&] { return TimeReplay(batches); }}});
  Report(state, account);
  ReportRawPerOurs(state);
  ReportBatches(state, account, *batches);
}

// The apply to a store that already holds the payload beside raw leveldb
// writing only the objects.
void BM_ApplyPayloadAgain(benchmark::State& state) {
  const Account& account = AccountOf(state.range(0));
  const std::vector<std::string> keys = KeysOf(account);
  RunAlternating(state, {{"ours", [&] { return TimeApplyPayload(account, true, false); }},
                         {"raw", [&] { return TimeLeveldbWrite(account, keys, false); }}});
  Report(state, account);
  ReportRawPerOurs(state);
}

// Every stored copy read from the store beside the shortcuts, into a fresh
// store (`again` false) or one that holds the payload.
void EveryCopy(benchmark::State& state, bool again) {
  const Account& account = AccountOf(state.range(0));
  RunAlternating(state, {{"every_copy", [&] { return TimeApplyPayload(account, again, true); }},
                         {"ours", [&] { return TimeApplyPayload(account, again, false); }}});
  Report(state, account);
}

void BM_ApplyPayloadEveryCopy(benchmark::State& state) { EveryCopy(state, false); }
void BM_ApplyPayloadAgainEveryCopy(benchmark::State& state) { EveryCopy(state, true); }

// The sync answer through the database beside raw leveldb writing only the
// objects and beside the replay of the batches the database writes.
void BM_ApplySyncerResponse(benchmark::State& state) {
  const Account& account = AccountOf(state.range(0));
  const std::vector<std::string> keys = KeysOf(account);
  Batches* batches = ResponseBatchesOf(state.range(0));
  if (batches->empty()) {
    state.SkipWithError("nothing recorded");
    return;
  }
  RunAlternating(state, {{"ours", [&] { return TimeApplySyncerResponse(account); }},
                         {"raw", [&] { return TimeLeveldbWrite(account, keys, false); }},
                         {"replay", [&] { return TimeReplay(batches); }}});
  Report(state, account);
  ReportRawPerOurs(state);
  ReportBatches(state, account, *batches);
}

void Args(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1000)
      ->Arg(10000)
      ->Arg(100000)
      ->ArgName("objects")
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

BENCHMARK(BM_ApplyPayload)->Apply(Args);
BENCHMARK(BM_ApplySyncerResponse)->Apply(Args);
BENCHMARK(BM_ApplyPayloadAgain)->Apply(Args);
BENCHMARK(BM_ApplyPayloadEveryCopy)->Apply(Args);
BENCHMARK(BM_ApplyPayloadAgainEveryCopy)->Apply(Args);

}  // namespace
