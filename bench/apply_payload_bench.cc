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
// the same with Storage::set_read_every_copy_for_testing: every stored
// copy and root record read from the store, as before the key walk and the
// root memo, so that the shortcuts' gain reads in the same run. The replay benchmarks write
// the very batches an apply handed to the engine (recorded once, outside
// the timing) into a fresh raw leveldb, one write each: the engine's share
// of the apply, so the ratio to it is the store's own cost. Argument: the
// number of objects.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "bench/bench_store.h"
#include "benchmark/benchmark.h"
#include "leveldb/db.h"
#include "leveldb/write_batch.h"
#include "syncer/core/changes.h"
#include "syncer/core/checksum.h"
#include "syncer/core/database.h"
#include "syncer/core/db.h"
#include "syncer/core/keys.h"
#include "syncer/core/local_indexes.h"
#include "syncer/core/payload_visitor.h"
#include "syncer/core/presence.h"
#include "syncer/core/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::bench::RawStore;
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

void ApplyPayload(benchmark::State& state, bool again, bool every_copy = false) {
  const Account& account = AccountOf(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>();
    auto store = std::make_unique<Store>(dir->path() + "/store", account.user_id);
    if (!store->storage) {
      state.SkipWithError("open failed");
      break;
    }
    store->storage->set_read_every_copy_for_testing(every_copy);
    if (again) {
      syncer::Changes first(syncer::Changes::SOURCE_NETWORK);
      store->storage->ApplyPayload(account.payload, &first, syncer::Source_Type_PARTIAL);
    }
    state.ResumeTiming();

    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    if (!store->storage->ApplyPayload(account.payload, &changes, syncer::Source_Type_PARTIAL)) {
      state.SkipWithError("apply failed");
    }

    state.PauseTiming();
    store.reset();
    dir.reset();
    state.ResumeTiming();
  }
  Report(state, account);
}

void BM_ApplyPayload(benchmark::State& state) { ApplyPayload(state, false); }
void BM_ApplyPayloadAgain(benchmark::State& state) { ApplyPayload(state, true); }
void BM_ApplyPayloadEveryCopy(benchmark::State& state) { ApplyPayload(state, false, true); }
void BM_ApplyPayloadAgainEveryCopy(benchmark::State& state) { ApplyPayload(state, true, true); }

void BM_ApplySyncerResponse(benchmark::State& state) {
  const Account& account = AccountOf(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>();
    auto database = std::make_unique<syncer::Database>();
    if (!database->Open(account.user_id, dir->path(), "https://api.syncer.internal/", false, true,
                        false, nullptr, nullptr)) {
      state.SkipWithError("open failed");
      break;
    }
    state.ResumeTiming();

    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    if (!database->ApplySyncerResponse(account.response, &changes, syncer::Source_Type_PARTIAL)) {
      state.SkipWithError("apply failed");
    }

    state.PauseTiming();
    database.reset();
    dir.reset();
    state.ResumeTiming();
  }
  Report(state, account);
}

// Times `write` into a fresh raw leveldb per iteration; opening and
// removing the store are not timed. `write` answers false on a failed write.
template <typename Write>
void TimeRawWrites(benchmark::State& state, const Write& write) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>();
    auto store = std::make_unique<RawStore>(dir->path() + "/store");
    if (!store->db) {
      state.SkipWithError("open failed");
      break;
    }
    state.ResumeTiming();

    if (!write(store->db.get())) {
      // The timer may not be paused once the run is marked failed.
      state.SkipWithError("write failed");
      break;
    }

    state.PauseTiming();
    store.reset();
    dir.reset();
    state.ResumeTiming();
  }
}

// Raw leveldb writing the account's object keys and serialised objects, one
// write per object or (`batched`) all in one write.
void LeveldbWrite(benchmark::State& state, bool batched) {
  const Account& account = AccountOf(state.range(0));
  std::vector<std::string> keys;
  for (const auto& object : account.objects) {
    std::string key;
    syncer::ObjectKey(object.first, &key);
    keys.push_back(key);
  }
  TimeRawWrites(state, [&](leveldb::DB* db) {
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
  Report(state, account);
}

// Raw leveldb writing `batches`, one write each.
void Replay(benchmark::State& state, Batches* batches) {
  const Account& account = AccountOf(state.range(0));
  if (batches->empty()) {
    state.SkipWithError("nothing recorded");
    return;
  }
  EntryCounter counter;
  for (const leveldb::WriteBatch& batch : *batches) batch.Iterate(&counter);
  TimeRawWrites(state, [batches](leveldb::DB* db) {
    const leveldb::WriteOptions write_options;
    for (leveldb::WriteBatch& batch : *batches) {
      if (!db->Write(write_options, &batch).ok()) return false;
    }
    return true;
  });
  Report(state, account);
  state.counters["writes"] = static_cast<double>(batches->size());
  state.counters["puts"] = static_cast<double>(counter.puts);
  state.counters["deletes"] = static_cast<double>(counter.deletes);
}

void BM_ApplyPayloadReplay(benchmark::State& state) {
  Replay(state, PayloadBatchesOf(state.range(0)));
}
void BM_ApplySyncerResponseReplay(benchmark::State& state) {
  Replay(state, ResponseBatchesOf(state.range(0)));
}

void BM_LeveldbWrite(benchmark::State& state) { LeveldbWrite(state, false); }
void BM_LeveldbWriteBatched(benchmark::State& state) { LeveldbWrite(state, true); }

void Args(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1000)
      ->Arg(10000)
      ->Arg(100000)
      ->ArgName("objects")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

BENCHMARK(BM_LeveldbWrite)->Apply(Args);
BENCHMARK(BM_LeveldbWriteBatched)->Apply(Args);
BENCHMARK(BM_ApplySyncerResponseReplay)->Apply(Args);
BENCHMARK(BM_ApplySyncerResponse)->Apply(Args);
BENCHMARK(BM_ApplyPayloadReplay)->Apply(Args);
BENCHMARK(BM_ApplyPayload)->Apply(Args);
BENCHMARK(BM_ApplyPayloadAgain)->Apply(Args);
BENCHMARK(BM_ApplyPayloadEveryCopy)->Apply(Args);
BENCHMARK(BM_ApplyPayloadAgainEveryCopy)->Apply(Args);

}  // namespace
