// One save cycle over the unsent edits of a realistic account: the claim
// (Storage::ClaimDirtyObjects) and the application of an answer that
// returns every object one sequence on (Storage::SavePayloads), beside raw
// leveldb doing the same store work by hand (walk the markers, read and
// parse each object, write the claimed copies in one batch, then per object
// read it again and write the returned copy with its marker deleted), so the
// save path's own cost (hooks, merge, index lists, checksum records, change
// sets) reads as the ratio of the two; the two sides take turns iteration
// by iteration. BM_SaveCycleEveryCopy runs the cycle with
// Storage::set_read_every_copy_for_testing (every root record read from the
// store, as before the root memo). Argument: the number of objects.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/alternating.h"
#include "bench/bench_store.h"
#include "benchmark/benchmark.h"
#include "leveldb/db.h"
#include "leveldb/write_batch.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::bench::RunAlternating;
using syncer::bench::SetStoreOptions;
using syncer::bench::Stopwatch;
using syncer::bench::Store;

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;
using syncer::testing::TempDir;

// The first `count` objects of a generated account, each with an unsent
// edit of its field 6.
struct Account {
  std::vector<std::unique_ptr<google::protobuf::Message>> objects;
  std::vector<const google::protobuf::Message*> pointers;
  std::string user_id;
};

const Account& AccountOf(size_t count) {
  static std::map<size_t, std::unique_ptr<Account>> accounts;
  std::unique_ptr<Account>& account = accounts[count];
  if (!account) {
    account = std::make_unique<Account>();
    syncer::Payload payload;
    AccountGenerator generator(42);
    generator.Fill(AccountSize::ForObjectCount(count + count / 4), &payload);
    account->user_id = generator.user_id();
    syncer::types::ForEachPayloadObject(payload, [&account, count](
                                                     const std::string&, const syncer::Type&,
                                                     const google::protobuf::Message& object) {
      std::unique_ptr<google::protobuf::Message> copy(object.New());
      copy->CopyFrom(object);
      const google::protobuf::FieldDescriptor* dirty = copy->GetDescriptor()->FindFieldByNumber(4);
      if (dirty != nullptr) copy->GetReflection()->AddInt32(copy.get(), dirty, 6);
      account->pointers.push_back(copy.get());
      account->objects.push_back(std::move(copy));
      return account->objects.size() < count;
    });
  }
  return *account;
}

// The server's answer: every sent object one sequence on, without the
// edit lists.
void Answer(const syncer::Payload& request, syncer::Payload* answer) {
  answer->CopyFrom(request);
  syncer::types::ForEachPayloadObject(
      *answer, [](const std::string&, const syncer::Type&, const google::protobuf::Message& o) {
        google::protobuf::Message* object = const_cast<google::protobuf::Message*>(&o);
        const google::protobuf::Reflection* reflection = object->GetReflection();
        const google::protobuf::Descriptor* descriptor = object->GetDescriptor();
        reflection->ClearField(object, descriptor->FindFieldByNumber(4));
        reflection->ClearField(object, descriptor->FindFieldByNumber(5));
        const google::protobuf::FieldDescriptor* sequence = descriptor->FindFieldByNumber(2);
        reflection->SetInt64(object, sequence, reflection->GetInt64(*object, sequence) + 1);
        return true;
      });
}

// One save cycle through the store into a fresh store holding the
// account's unsent edits; answers the seconds of the claim and the answer
// (the set-up and the answer's construction are not timed), or -1.
double TimeSaveCycle(const Account& account, bool every_copy) {
  auto dir = std::make_unique<TempDir>();
  auto store = std::make_unique<Store>(dir->path() + "/store", account.user_id);
  syncer::Changes local(syncer::Changes::SOURCE_LOCAL);
  if (!store->storage || !store->storage->SaveObjects(account.pointers, &local)) return -1;
  store->storage->set_read_every_copy_for_testing(every_copy);
  Stopwatch watch;
  watch.Start();
  syncer::Payload request;
  std::string client_id;
  int64_t sequence = 0;
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  if (!store->storage->ClaimDirtyObjects(&request, &client_id, &sequence, &changes)) return -1;
  watch.Stop();
  syncer::Payload answer;
  Answer(request, &answer);
  watch.Start();
  if (!store->storage->SavePayloads(request, answer, &changes)) return -1;
  const double seconds = watch.Stop();
  store.reset();
  dir.reset();
  return seconds;
}

// The records one cycle writes per object (the raw baseline writes three:
// the claimed copy, the answer and the marker's delete).
double RecordsPerObject(const Account& account) {
  TempDir dir;
  Store store(dir.path() + "/store", account.user_id);
  syncer::Changes local(syncer::Changes::SOURCE_LOCAL);
  if (!store.storage || !store.storage->SaveObjects(account.pointers, &local)) return 0;
  syncer::bench::RecordCounter counter(store.db.get());
  syncer::Payload request;
  std::string client_id;
  int64_t sequence = 0;
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  store.storage->ClaimDirtyObjects(&request, &client_id, &sequence, &changes);
  syncer::Payload answer;
  Answer(request, &answer);
  store.storage->SavePayloads(request, answer, &changes);
  return counter.PerObject(account.objects.size());
}

// Object key -> a message of its class, for parsing.
using Prototypes = std::map<std::string, const google::protobuf::Message*>;

Prototypes PrototypesOf(const Account& account) {
  Prototypes prototypes;
  for (const google::protobuf::Message* object : account.pointers) {
    std::string key;
    syncer::ObjectKey(
        object->GetReflection()->GetString(*object, object->GetDescriptor()->FindFieldByNumber(1)),
        &key);
    prototypes[key] = object;
  }
  return prototypes;
}

// The same store work by raw leveldb into a fresh store holding the objects
// and their markers; answers the seconds of the claim and the answer, or -1.
double TimeLeveldbSaveCycle(const Prototypes& prototypes) {
  syncer::db::Options options;
  SetStoreOptions(&options);
  const leveldb::WriteOptions write_options;
  auto dir = std::make_unique<TempDir>();
  leveldb::DB* opened = nullptr;
  leveldb::DB::Open(options.engine(), dir->path() + "/store", &opened);
  std::unique_ptr<leveldb::DB> db(opened);
  if (!db) return -1;
  {
    leveldb::WriteBatch batch;
    for (const auto& entry : prototypes) {
      batch.Put(entry.first, entry.second->SerializePartialAsString());
      batch.Put("dirty/" + entry.first, leveldb::Slice());
    }
    if (!db->Write(write_options, &batch).ok()) return -1;
  }
  Stopwatch watch;
  watch.Start();

  // Claim: walk the markers, read and parse each object, write the
  // claimed copies in one batch.
  std::vector<std::unique_ptr<google::protobuf::Message>> claimed;
  leveldb::WriteBatch claim;
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
  for (it->Seek("dirty/"); it->Valid() && it->key().starts_with("dirty/"); it->Next()) {
    leveldb::Slice key = it->key();
    key.remove_prefix(6);
    const std::string object_key = key.ToString();
    std::string value;
    db->Get(leveldb::ReadOptions(), object_key, &value);
    std::unique_ptr<google::protobuf::Message> object(prototypes.at(object_key)->New());
    object->ParsePartialFromString(value);
    claim.Put(object_key, object->SerializePartialAsString());
    claimed.push_back(std::move(object));
  }
  it.reset();
  db->Write(write_options, &claim);
  // Answer: per object, read the stored copy and write the returned one
  // with its marker deleted.
  for (const auto& object : claimed) {
    std::string key;
    syncer::ObjectKey(
        object->GetReflection()->GetString(*object, object->GetDescriptor()->FindFieldByNumber(1)),
        &key);
    std::string value;
    db->Get(leveldb::ReadOptions(), key, &value);
    std::unique_ptr<google::protobuf::Message> stored(object->New());
    stored->ParsePartialFromString(value);
    leveldb::WriteBatch batch;
    batch.Put(key, object->SerializePartialAsString());
    batch.Delete("dirty/" + key);
    db->Write(write_options, &batch);
  }
  const double seconds = watch.Stop();
  db.reset();
  dir.reset();
  return seconds;
}

// Ours (with or without every copy read from the store) and raw leveldb in
// turn, iteration by iteration.
void SaveCycle(benchmark::State& state, bool every_copy) {
  const Account& account = AccountOf(state.range(0));
  const Prototypes prototypes = PrototypesOf(account);
  RunAlternating(state, {{"ours", [&] { return TimeSaveCycle(account, every_copy); }},
                         {"raw", [&] { return TimeLeveldbSaveCycle(prototypes); }}});
  state.SetItemsProcessed(state.iterations() * account.objects.size());
  state.counters["records_per_object"] = RecordsPerObject(account);
}

void BM_SaveCycle(benchmark::State& state) { SaveCycle(state, false); }
void BM_SaveCycleEveryCopy(benchmark::State& state) { SaveCycle(state, true); }

BENCHMARK(BM_SaveCycle)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SaveCycleEveryCopy)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
