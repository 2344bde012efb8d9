// The editor data loader's two heaviest answers from a real store filled
// with generated accounts: the thread screen of a thread with 2,000
// sections, a spreadsheet and 5,000 messages, and the inbox over 10,000
// threads. Beside each, raw leveldb reading the same stored bytes in the
// same run: point reads of every object and cell chunk the answer holds,
// and those reads plus a scan of every index the answer holds, so the
// loader's own cost reads as the ratio. Each load runs with its answer on
// the heap, on an arena (as the native bridge builds it) and reused.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_accounts.h"
#include "bench/bench_store.h"
#include "benchmark/benchmark.h"
#include "google/protobuf/arena.h"
#include "leveldb/db.h"
#include "leveldb/iterator.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/payload_visitor.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;
using syncer::testing::TempDir;

constexpr char kApiUrl[] = "https://api.example.com/";

// One generated account in its store folder, the request to answer, and
// the store keys that answer reads.
struct Account {
  TempDir dir;
  std::string user_id;
  std::string store_path;
  syncer::LoadData_Request request;
  std::vector<std::string> object_keys;     // objects and cell chunks
  std::vector<std::string> index_prefixes;  // "index/" + name + "/"
  size_t objects = 0;
};

// The loads log a line per thread and per cell load; the benchmark keeps
// them off the terminal but still pays for them.
class DiscardChannel : public syncer::Log::Channel {
 public:
  void AddMessage(const syncer::LogMessage&) override {}
};

void QuietLog() {
  static const bool added = [] {
    syncer::Log::instance()->AddChannel(std::make_shared<DiscardChannel>());
    return true;
  }();
  (void)added;
}

bool OpenDatabase(const Account& account, syncer::Database* database) {
  if (!database->Open(account.user_id, account.dir.path(), kApiUrl, false, false, true, nullptr,
                      nullptr)) {
    return false;
  }
  syncer::Payload primed;
  return database->InitializeObjects(&primed);
}

// Stores `payload`, then answers the request once to learn what it reads.
void Build(Account* account, const syncer::Payload& payload, const std::string& safe_root) {
  syncer::Database::StoreFolder(account->user_id, account->dir.path(), kApiUrl, "2.0",
                                &account->store_path);
  syncer::Database database;
  if (!database.Open(account->user_id, account->dir.path(), kApiUrl, false, true, true, nullptr,
                     nullptr)) {
    return;
  }
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  database.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload), &changes,
                               syncer::Source_Type_CHECKSUM);
  // Element resource manifests arrive pending; their loop finishes them.
  std::vector<syncer::Parcel> pending;
  database.ReadPendingParcels(&pending);
  for (const syncer::Parcel& parcel : pending) database.SaveParcel(parcel, &changes);
  if (!safe_root.empty()) database.MarkRootIdSafeToOpen(safe_root);

  syncer::Metrics metrics;
  syncer::LoadData_Response response;
  syncer::JsSyncerLoader loader(&database, &metrics, account->request, &response);
  loader.Load();
  syncer::types::ForEachPayloadObject(
      response.objects(),
      [account](const leveldb::Slice& id, const syncer::Type&, const google::protobuf::Message&) {
        std::string key;
        if (syncer::ObjectKey(id.ToString(), &key)) account->object_keys.push_back(key);
        ++account->objects;
        return true;
      });
  for (const auto& group : response.objects().document_cell_sections()) {
    std::set<std::string> rows;
    for (const syncer::Section& cell : group.cell_sections()) {
      rows.insert(syncer::ID::GetRowId(cell.id()));
      ++account->objects;
    }
    for (const std::string& row : rows) {
      account->object_keys.push_back(syncer::ChunkKey(group.thread_id(), row));
    }
  }
  for (const auto& index : response.indexes()) {
    account->index_prefixes.push_back("index/" + index.name() + "/");
  }
}

const Account& ThreadAccount() {
  static Account* account = [] {
    QuietLog();
    auto* built = new Account;
    AccountGenerator generator(2026);
    const AccountSize size = syncer::bench::BusyThreadSize();
    syncer::Payload payload;
    generator.Fill(size, &payload);
    built->user_id = generator.user_id();
    // The spreadsheet's cells are kept apart from the document.
    for (syncer::Document& document : *payload.mutable_documents()) {
      document.set_has_10x_format(true);
    }
    const std::string thread_id = payload.threads(0).id();
    auto* bulk = built->request.add_bulk_loads();
    bulk->set_type(syncer::LoadData_Request_BulkLoad_Type_THREAD_COPY);
    bulk->set_arg0(thread_id);
    Build(built, payload, thread_id);
    return built;
  }();
  return *account;
}

const Account& InboxAccount() {
  static Account* account = [] {
    QuietLog();
    auto* built = new Account;
    AccountGenerator generator(2027);
    const AccountSize size = syncer::bench::LargeInboxSize();
    syncer::Payload payload;
    generator.Fill(size, &payload);
    built->user_id = generator.user_id();
    // Each inbox row pictures the people of its latest messages.
    syncer::bench::PictureThreeUsersPerThread(&payload);
    built->request.add_bulk_loads()->set_type(syncer::LoadData_Request_BulkLoad_Type_INBOX);
    Build(built, payload, std::string());
    return built;
  }();
  return *account;
}

void Report(benchmark::State& state, const Account& account) {
  state.counters["objects"] = static_cast<double>(account.objects);
  state.counters["keys"] = static_cast<double>(account.object_keys.size());
  state.counters["indexes"] = static_cast<double>(account.index_prefixes.size());
}

// Where each iteration's answer lives.
enum class AnswerMemory {
  kHeap,    // a new answer on the heap
  kArena,   // a new answer on an arena of the iteration, as the bridge builds it
  kReused,  // one answer cleared between iterations, which keeps its
            // cleared elements and string buffers for the next answer
};

void Load(benchmark::State& state, const Account& account, AnswerMemory memory) {
  QuietLog();
  syncer::Database database;
  if (!OpenDatabase(account, &database)) {
    state.SkipWithError("open failed");
    return;
  }
  syncer::Metrics metrics;
  syncer::LoadData_Response reused;
  for (auto _ : state) {
    google::protobuf::Arena arena;
    std::unique_ptr<syncer::LoadData_Response> on_heap;
    syncer::LoadData_Response* response = &reused;
    if (memory == AnswerMemory::kArena) {
      response = google::protobuf::Arena::CreateMessage<syncer::LoadData_Response>(&arena);
    } else if (memory == AnswerMemory::kHeap) {
      on_heap = std::make_unique<syncer::LoadData_Response>();
      response = on_heap.get();
    }
    reused.Clear();
    syncer::JsSyncerLoader loader(&database, &metrics, account.request, response);
    loader.Load();
    benchmark::DoNotOptimize(response->objects().threads_size());
  }
  Report(state, account);
}

// Raw leveldb on the same store: a point read of every object and cell
// chunk the answer holds and, with `scan_indexes`, a walk over every index
// it holds.
void Raw(benchmark::State& state, const Account& account, bool scan_indexes) {
  syncer::db::Options options;
  syncer::bench::SetStoreOptions(&options);
  leveldb::DB* opened = nullptr;
  leveldb::DB::Open(options.engine(), account.store_path, &opened);
  std::unique_ptr<leveldb::DB> db(opened);
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  const leveldb::ReadOptions read_options;
  std::string value;
  for (auto _ : state) {
    if (scan_indexes) {
      for (const std::string& prefix : account.index_prefixes) {
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(read_options));
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
          value.assign(it->value().data(), it->value().size());
          benchmark::DoNotOptimize(value.data());
        }
      }
    }
    for (const std::string& key : account.object_keys) {
      db->Get(read_options, key, &value);
      benchmark::DoNotOptimize(value.data());
    }
  }
  Report(state, account);
}

void BM_LoadThread(benchmark::State& state) { Load(state, ThreadAccount(), AnswerMemory::kHeap); }
void BM_LoadThreadOnArena(benchmark::State& state) {
  Load(state, ThreadAccount(), AnswerMemory::kArena);
}
void BM_LoadThreadReused(benchmark::State& state) {
  Load(state, ThreadAccount(), AnswerMemory::kReused);
}
void BM_LoadThread_LeveldbPointReads(benchmark::State& state) {
  Raw(state, ThreadAccount(), false);
}
void BM_LoadThread_LeveldbReadsAndIndexScans(benchmark::State& state) {
  Raw(state, ThreadAccount(), true);
}
void BM_LoadInbox(benchmark::State& state) { Load(state, InboxAccount(), AnswerMemory::kHeap); }
void BM_LoadInboxOnArena(benchmark::State& state) {
  Load(state, InboxAccount(), AnswerMemory::kArena);
}
void BM_LoadInboxReused(benchmark::State& state) {
  Load(state, InboxAccount(), AnswerMemory::kReused);
}
void BM_LoadInbox_LeveldbPointReads(benchmark::State& state) { Raw(state, InboxAccount(), false); }
void BM_LoadInbox_LeveldbReadsAndIndexScans(benchmark::State& state) {
  Raw(state, InboxAccount(), true);
}

BENCHMARK(BM_LoadThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadThreadOnArena)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadThreadReused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadThread_LeveldbPointReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadThread_LeveldbReadsAndIndexScans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInbox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInboxOnArena)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInboxReused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInbox_LeveldbPointReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInbox_LeveldbReadsAndIndexScans)->Unit(benchmark::kMillisecond);

}  // namespace
