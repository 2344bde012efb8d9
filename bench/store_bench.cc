// Batched writes of N objects of about 1 KiB through the store wrapper, and
// the same writes straight to leveldb with the same engine options, taking
// turns iteration by iteration, so the wrapper's overhead reads as the
// ratio of the two.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/alternating.h"
#include "benchmark/benchmark.h"
#include "leveldb/db.h"
#include "leveldb/write_batch.h"
#include "syncer/core/db/db.h"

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

// One repetition of either side: writes the objects to a new store in
// batches of kBatchObjects. `open` makes the store at a path (null on
// failure); `write` writes one batch to it. Opening and closing the store
// are not timed; the answer is the seconds of the writes, or -1.
template <typename Open, typename Write>
double TimeBatchedWrites(int count, Open open, Write write) {
  const std::vector<Object>& objects = Objects(count);
  TempStore store;
  auto db = open(store.path());
  if (!db) return -1;
  syncer::bench::Stopwatch watch;
  watch.Start();
  leveldb::WriteBatch batch;
  for (int i = 0; i < count; ++i) {
    batch.Put(objects[i].key, objects[i].value);
    if ((i + 1) % kBatchObjects == 0 || i + 1 == count) {
      if (!write(db.get(), &batch).ok()) return -1;
      batch.Clear();
    }
  }
  const double seconds = watch.Stop();
  db.reset();
  return seconds;
}

// The wrapper and raw leveldb with the same engine options, in turn.
void BM_WrapperWrite(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  syncer::db::Options options;
  SetStoreOptions(&options);
  const leveldb::Options& engine_options = options.engine();
  const leveldb::WriteOptions write_options;
  const auto wrapper = [&] {
    return TimeBatchedWrites(
        count,
        [&options](const std::string& path) {
          syncer::db::DB* db = nullptr;
          syncer::db::DB::Open(options, path, &db, syncer::db::LEVELDB);
          return std::unique_ptr<syncer::db::DB>(db);
        },
        [](syncer::db::DB* db, leveldb::WriteBatch* batch) {
          return db->Write(syncer::db::WriteOptions(), batch);
        });
  };
  const auto raw = [&] {
    return TimeBatchedWrites(
        count,
        [&engine_options](const std::string& path) {
          leveldb::DB* db = nullptr;
          leveldb::DB::Open(engine_options, path, &db);
          return std::unique_ptr<leveldb::DB>(db);
        },
        [&write_options](leveldb::DB* db, leveldb::WriteBatch* batch) {
          return db->Write(write_options, batch);
        });
  };
  syncer::bench::RunAlternating(state, {{"wrapper", wrapper}, {"raw", raw}});
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * kValueBytes);
}

BENCHMARK(BM_WrapperWrite)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
