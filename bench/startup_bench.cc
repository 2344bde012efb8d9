// The start of an account over a store that holds a realistic account:
// Database::InitializeObjects (upgrades already done, so only their marker
// reads; the start-up kinds loaded into the primed payload; every kind's
// in-memory indexes built; the safe-to-open roots loaded) and
// Database::InitializeIndexes (the autocomplete filled), beside raw leveldb
// iterating the same kinds' object records and parsing each value into a
// message of its kind, so the start-up's cost reads as the ratio of the two.
// The store is opened (and its files found) outside the timed part in both.
// BM_FirstStart is the same start on a copy of the store as the first apply
// left it, before any start: every one-time upgrade runs. Argument: the
// number of objects of the account; the 1M runs are the *Large benchmarks.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "leveldb/db.h"
#include "leveldb/iterator.h"
#include "syncer/core/changes.h"
#include "syncer/core/database.h"
#include "syncer/core/db_options.h"
#include "syncer/core/keys.h"
#include "syncer/core/log.h"
#include "syncer/core/payload_visitor.h"
#include "syncer/core/static_tables.h"
#include "syncer/core/storage.h"
#include "syncer/core/type.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;
using syncer::testing::TempDir;

const char kApiUrl[] = "https://api.example.com/";

// A store folder holding the generated account, written once per size and
// started once so that every one-time step is done.
struct StoredAccount {
  TempDir dir;
  // A copy of `dir` as the first apply left it, before the first start.
  TempDir unstarted;
  std::string user_id;
  std::string path;
  size_t objects = 0;
  size_t startup_objects = 0;
};

const StoredAccount& AccountOf(size_t count) {
  static std::map<size_t, std::unique_ptr<StoredAccount>> accounts;
  std::unique_ptr<StoredAccount>& account = accounts[count];
  if (account) return *account;
  account = std::make_unique<StoredAccount>();
  syncer::Payload payload;
  AccountGenerator generator(42);
  generator.Fill(AccountSize::ForObjectCount(count), &payload);
  account->user_id = generator.user_id();
  syncer::types::ForEachPayloadObject(
      payload, [&](const std::string&, const syncer::Type&, const google::protobuf::Message&) {
        ++account->objects;
        return true;
      });

  // The store is copied closed, so that no compaction changes its files
  // during the copy.
  auto database = std::make_unique<syncer::Database>();
  database->Open(account->user_id, account->dir.path(), kApiUrl, false, true, true, nullptr,
                 nullptr);
  account->path = database->path();
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  database->storage()->ApplyPayload(payload, &changes, syncer::Source_Type_PARTIAL);
  database.reset();
  std::filesystem::copy(account->dir.path(), account->unstarted.path(),
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing);
  database = std::make_unique<syncer::Database>();
  database->Open(account->user_id, account->dir.path(), kApiUrl, false, true, true, nullptr,
                 nullptr);
  database->EnableThumbnailParcels();
  syncer::Payload primed;
  database->InitializeObjects(&primed);
  syncer::types::ForEachPayloadObject(
      primed, [&](const std::string&, const syncer::Type&, const google::protobuf::Message&) {
        ++account->startup_objects;
        return true;
      });
  return *account;
}

void Report(benchmark::State& state, const StoredAccount& account) {
  state.SetItemsProcessed(state.iterations() * account.startup_objects);
  state.counters["objects"] = static_cast<double>(account.objects);
  state.counters["startup_objects"] = static_cast<double>(account.startup_objects);
}

// Times the start of the account's database; with `first_start`, the start
// of a fresh copy of that folder instead.
void Start(benchmark::State& state, const StoredAccount& account, const std::string* first_start) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TempDir> copy;
    std::string folder = account.dir.path();
    if (first_start != nullptr) {
      copy = std::make_unique<TempDir>();
      std::filesystem::copy(*first_start, copy->path(),
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing);
      folder = copy->path();
    }
    auto database = std::make_unique<syncer::Database>();
    if (!database->Open(account.user_id, folder, kApiUrl, false, true, true, nullptr, nullptr)) {
      state.SkipWithError("open failed");
      break;
    }
    auto primed = std::make_unique<syncer::Payload>();
    state.ResumeTiming();

    if (!database->InitializeObjects(primed.get())) {
      // The timer may not be paused once the run is marked failed.
      state.SkipWithError("start-up failed");
      break;
    }
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    changes.set_cache_policy(syncer::Changes::CACHE_EVERYTHING);
    database->InitializeIndexes(*primed, &changes);

    state.PauseTiming();
    primed.reset();
    database.reset();
    copy.reset();
    state.ResumeTiming();
  }
  Report(state, account);
}

void BM_Startup(benchmark::State& state) {
  Start(state, AccountOf(state.range(0)), nullptr);
}

void BM_FirstStart(benchmark::State& state) {
  const StoredAccount& account = AccountOf(state.range(0));
  Start(state, account, &account.unstarted.path());
}

void BM_LeveldbLoad(benchmark::State& state) {
  const StoredAccount& account = AccountOf(state.range(0));
  syncer::db::Options options;
  options.SetMaxOpenFiles(20);
  options.SetBloomFilterBitsPerKey(10);
  for (auto _ : state) {
    state.PauseTiming();
    leveldb::DB* opened = nullptr;
    leveldb::DB::Open(options.engine(), account.path, &opened);
    std::unique_ptr<leveldb::DB> db(opened);
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    auto primed = std::make_unique<syncer::Payload>();
    state.ResumeTiming();

    leveldb::ReadOptions read_options;
    read_options.fill_cache = false;
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(read_options));
    for (proto::id::Type kind : syncer::kSyncedObjectTypes) {
      std::string prefix;
      if (!syncer::ObjectKey(kind, std::string(), &prefix)) continue;
      for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
        leveldb::Slice id = it->key();
        id.remove_prefix(prefix.size());
        google::protobuf::Message* object = syncer::types::AddPayloadObjectForId(primed.get(), id);
        if (object != nullptr) {
          object->ParsePartialFromArray(it->value().data(), static_cast<int>(it->value().size()));
        }
      }
    }
    benchmark::DoNotOptimize(primed->threads_size());

    state.PauseTiming();
    it.reset();
    primed.reset();
    db.reset();
    state.ResumeTiming();
  }
  Report(state, account);
}

void Args(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(10000)->Arg(100000)->ArgName("objects")->Unit(benchmark::kMillisecond);
}

void LargeArgs(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1000000)->ArgName("objects")->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_LeveldbLoad)->Apply(Args);
BENCHMARK(BM_Startup)->Apply(Args);
BENCHMARK(BM_FirstStart)->Apply(Args);
BENCHMARK(BM_LeveldbLoad)->Name("BM_LeveldbLoadLarge")->Apply(LargeArgs);
BENCHMARK(BM_Startup)->Name("BM_StartupLarge")->Apply(LargeArgs);
BENCHMARK(BM_FirstStart)->Name("BM_FirstStartLarge")->Apply(LargeArgs);

}  // namespace
