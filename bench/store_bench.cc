// Batched writes of N objects of about 1 KiB through the store wrapper, and
// the same writes straight to leveldb with the same engine options, so the
// wrapper's overhead reads as the ratio of the two.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "leveldb/db.h"
#include "leveldb/write_batch.h"
#include "syncer/core/db.h"

namespace {

constexpr int kBatchObjects = 1000;
constexpr size_t kValueBytes = 1024;

struct Object {
  std::string key;
  std::string value;
};

// N objects under object keys, with values that compress about as poorly
// as serialised messages with ids and text.
const std::vector<Object>& Objects(int count) {
  static std::vector<Object> objects;
  if (static_cast<int>(objects.size()) < count) {
    std::mt19937_64 random(42);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP ";
    std::uniform_int_distribution<int> letter(0, sizeof(alphabet) - 2);
    for (int i = static_cast<int>(objects.size()); i < count; ++i) {
      char key[32];
      snprintf(key, sizeof(key), "object/A/%011d", i);
      std::string value(kValueBytes, ' ');
      for (char& c : value) c = alphabet[letter(random)];
      objects.push_back({key, std::move(value)});
    }
  }
  return objects;
}

// The account store's options: create if missing, 20 open files, a Bloom
// filter of 10 bits per key.
void SetStoreOptions(syncer::db::Options* options) {
  options->SetCreateIfMissing(true);
  options->SetMaxOpenFiles(20);
  options->SetBloomFilterBitsPerKey(10);
}

class TempStore {
 public:
  TempStore() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "store_bench.XXXXXX")
            .string();
    dir_ = mkdtemp(pattern.data());
  }
  ~TempStore() { std::filesystem::remove_all(dir_); }
  std::string path() const { return dir_ + "/store"; }

 private:
  std::string dir_;
};

// The timed loop of both benchmarks: each iteration writes the objects to a
// new store in batches of kBatchObjects. `open` makes the store at a path
// (null on failure); `write` writes one batch to it. Opening and closing the
// store are not timed.
template <typename Open, typename Write>
void RunBatchedWrites(benchmark::State& state, Open open, Write write) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<Object>& objects = Objects(count);
  for (auto _ : state) {
    state.PauseTiming();
    TempStore store;
    auto db = open(store.path());
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    state.ResumeTiming();

    leveldb::WriteBatch batch;
    for (int i = 0; i < count; ++i) {
      batch.Put(objects[i].key, objects[i].value);
      if ((i + 1) % kBatchObjects == 0 || i + 1 == count) {
        if (!write(db.get(), &batch).ok()) state.SkipWithError("write failed");
        batch.Clear();
      }
    }

    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * kValueBytes);
}

void BM_WrapperWrite(benchmark::State& state) {
  syncer::db::Options options;
  SetStoreOptions(&options);
  RunBatchedWrites(
      state,
      [&options](const std::string& path) {
        syncer::db::DB* db = nullptr;
        syncer::db::DB::Open(options, path, &db, syncer::db::LEVELDB);
        return std::unique_ptr<syncer::db::DB>(db);
      },
      [](syncer::db::DB* db, leveldb::WriteBatch* batch) {
        return db->Write(syncer::db::WriteOptions(), batch);
      });
}

void BM_LeveldbWrite(benchmark::State& state) {
  syncer::db::Options options;
  SetStoreOptions(&options);
  const leveldb::Options& engine_options = options.engine();
  const leveldb::WriteOptions write_options;
  RunBatchedWrites(
      state,
      [&engine_options](const std::string& path) {
        leveldb::DB* db = nullptr;
        leveldb::DB::Open(engine_options, path, &db);
        return std::unique_ptr<leveldb::DB>(db);
      },
      [&write_options](leveldb::DB* db, leveldb::WriteBatch* batch) {
        return db->Write(write_options, batch);
      });
}

BENCHMARK(BM_LeveldbWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapperWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
