// Local saves of the objects of a realistic account through
// Storage::SaveObjects, beside raw leveldb writing the same object keys and
// serialised bytes with the same number of writes, so the store's cost (the
// read of each stored copy, dirty markers, checksum records, hooks and
// change sets) reads as the ratio of the two. Arguments: the number of
// objects and the objects per save (one write each).

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_store.h"
#include "benchmark/benchmark.h"
#include "leveldb/db.h"
#include "leveldb/write_batch.h"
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

using syncer::bench::SetStoreOptions;
using syncer::bench::Store;

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;
using syncer::testing::TempDir;

// The first `count` objects of a generated account, in payload order.
struct Account {
  syncer::Payload payload;
  std::vector<const google::protobuf::Message*> objects;
  std::string user_id;
};

const Account& AccountOf(size_t count) {
  static std::map<size_t, std::unique_ptr<Account>> accounts;
  std::unique_ptr<Account>& account = accounts[count];
  if (!account) {
    account = std::make_unique<Account>();
    AccountGenerator generator(42);
    // Cell sections and parcels count in the size but are not objects.
    generator.Fill(AccountSize::ForObjectCount(count + count / 4), &account->payload);
    account->user_id = generator.user_id();
    syncer::types::ForEachPayloadObject(
        account->payload, [&account, count](const leveldb::Slice&, const syncer::Type&,
                                            const google::protobuf::Message& object) {
          account->objects.push_back(&object);
          return account->objects.size() < count;
        });
  }
  return *account;
}

void Report(benchmark::State& state, size_t objects) {
  state.SetItemsProcessed(state.iterations() * objects);
  state.counters["objects"] = static_cast<double>(objects);
}

// Saves every object of `account`, `per_save` objects per call.
bool SaveAll(const Account& account, size_t per_save, syncer::Storage* storage) {
  bool saved = true;
  for (size_t i = 0; i < account.objects.size(); i += per_save) {
    const size_t end = std::min(account.objects.size(), i + per_save);
    std::vector<const google::protobuf::Message*> save(account.objects.begin() + i,
                                                       account.objects.begin() + end);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    saved = storage->SaveObjects(save, &changes) && saved;
  }
  return saved;
}

void BM_SaveObjects(benchmark::State& state) {
  const Account& account = AccountOf(state.range(0));
  const size_t per_save = state.range(1);
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>();
    auto store = std::make_unique<Store>(dir->path() + "/store", account.user_id);
    if (!store->storage) {
      state.SkipWithError("open failed");
      break;
    }
    state.ResumeTiming();

    if (!SaveAll(account, per_save, store->storage.get())) state.SkipWithError("save failed");

    state.PauseTiming();
    store.reset();
    dir.reset();
    state.ResumeTiming();
  }
  Report(state, account.objects.size());
  // Outside the timing: the records the store writes per object (the raw
  // baseline writes one), which is what the ratio mostly measures.
  TempDir dir;
  Store store(dir.path() + "/store", account.user_id);
  if (!store.storage) return;
  syncer::bench::RecordCounter counter(store.db.get());
  SaveAll(account, per_save, store.storage.get());
  state.counters["records_per_object"] = counter.PerObject(account.objects.size());
}

void BM_LeveldbWrite(benchmark::State& state) {
  const Account& account = AccountOf(state.range(0));
  const size_t per_save = state.range(1);
  std::vector<std::string> keys;
  for (const google::protobuf::Message* object : account.objects) {
    std::string key;
    syncer::ObjectKey(
        object->GetReflection()->GetString(*object, object->GetDescriptor()->FindFieldByNumber(1)),
        &key);
    keys.push_back(key);
  }
  syncer::db::Options options;
  SetStoreOptions(&options);
  const leveldb::WriteOptions write_options;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>();
    leveldb::DB* opened = nullptr;
    leveldb::DB::Open(options.engine(), dir->path() + "/store", &opened);
    std::unique_ptr<leveldb::DB> db(opened);
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    state.ResumeTiming();

    leveldb::WriteBatch batch;
    for (size_t i = 0; i < account.objects.size(); ++i) {
      batch.Put(keys[i], account.objects[i]->SerializePartialAsString());
      if ((i + 1) % per_save == 0 || i + 1 == account.objects.size()) {
        if (!db->Write(write_options, &batch).ok()) state.SkipWithError("write failed");
        batch.Clear();
      }
    }

    state.PauseTiming();
    db.reset();
    dir.reset();
    state.ResumeTiming();
  }
  Report(state, account.objects.size());
}

void Args(benchmark::internal::Benchmark* benchmark) {
  for (int64_t count : {10000, 100000}) {
    for (int64_t per_save : {1, 100}) benchmark->Args({count, per_save});
  }
  benchmark->ArgNames({"objects", "per_save"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LeveldbWrite)->Apply(Args);
BENCHMARK(BM_SaveObjects)->Apply(Args);

}  // namespace
