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
// Every benchmark reports the bulk apply that wrote the account (apply_ms,
// untimed). BM_Startup also reports, untimed, the first one-letter search
// a search box makes after the start (first_query_ms). BM_PeakRss reports
// the peak resident memory and the wall time of either start, each made
// once in a fresh process of its own (this program run again), so that no
// heap of an earlier run or of the generator is counted or reused, nine
// of each in turn. It times two spans: the start alone, the store opened
// before it (time_ratio), and the whole wait before the user can type
// (full_ratio): for ours the Database made and opened, the start, and the
// loaded objects handed to the free the bridge makes (BackgroundFree, as
// ApplicationBridge::InitializeIndexes does); for raw the engine opened,
// the load, and what it loaded handed to the same free. BM_ApplyDuringStart applies
// small server answers on a thread of their own, back to back, while
// InitializeIndexes runs (the loops may write then), and the same answers
// once the start is over: the slowest apply during the start beside the
// median one after it (apply_wait_ratio), so that a write waiting for the
// start's index builds shows. Each answer is kept as the bytes the service
// sends and parsed on the applying thread just before its timed apply, as
// a sync loop parses what its request returned and applies it. As a
// control it starts again with no writer and then makes as many applies
// back to back, on a thread of their own too: the slowest of those (what
// an apply's own spikes reach with no build beside it) against the slowest
// made during the build (during_after_max_ratio).

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "bench/bench_accounts.h"
#include "benchmark/benchmark.h"
#include "leveldb/db.h"
#include "leveldb/iterator.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/background_free.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/static_tables.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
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
  // The bulk apply that wrote the account, untimed by the benchmarks.
  double apply_ms = 0;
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
  const auto apply_start = std::chrono::steady_clock::now();
  database->storage()->ApplyPayload(payload, &changes, syncer::Source_Type_PARTIAL);
  account->apply_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - apply_start)
          .count();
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
  // Compacted once, as a store is after some use, so that no start below
  // runs a compaction that the bulk apply left due: every start, ours and
  // raw alike, reads the same files and holds no compaction's buffers.
  database.reset();
  syncer::db::Options options;
  leveldb::DB* engine = nullptr;
  if (leveldb::DB::Open(options.engine(), account->path, &engine).ok()) {
    engine->CompactRange(nullptr, nullptr);
    delete engine;
  }
  // Written out before any start is timed, as a store is long after its
  // last write: the engine's open syncs its new manifest, and that sync
  // would otherwise wait for the writeback of what the apply and the
  // compaction just wrote, for ours or raw, whichever opens first (one run
  // of BM_PeakRss in four read 2.29 at 100k objects where the others read
  // 1.83-1.87).
  ::sync();
  return *account;
}

void Report(benchmark::State& state, const StoredAccount& account) {
  state.SetItemsProcessed(state.iterations() * account.startup_objects);
  state.counters["objects"] = static_cast<double>(account.objects);
  state.counters["startup_objects"] = static_cast<double>(account.startup_objects);
  state.counters["apply_ms"] = account.apply_ms;
}

// Opens the account's database in `folder`; null when it could not be
// opened.
std::unique_ptr<syncer::Database> OpenDatabase(const std::string& user_id,
                                               const std::string& folder) {
  return syncer::bench::OpenAccountDatabase(user_id, folder, kApiUrl);
}

// The raw engine over the store at `path` with the store's options; null
// when it could not be opened. `options` outlives the engine.
std::unique_ptr<leveldb::DB> OpenRaw(const std::string& path, syncer::db::Options* options) {
  options->SetMaxOpenFiles(20);
  options->SetBloomFilterBitsPerKey(10);
  leveldb::DB* opened = nullptr;
  leveldb::DB::Open(options->engine(), path, &opened);
  return std::unique_ptr<leveldb::DB>(opened);
}

// The baseline: every start-up kind's object records iterated and parsed
// into a message of the kind.
void LoadRaw(leveldb::DB* db, syncer::Payload* primed) {
  leveldb::ReadOptions read_options;
  read_options.fill_cache = false;
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(read_options));
  for (proto::id::Type kind : syncer::kSyncedObjectTypes) {
    std::string prefix;
    if (!syncer::ObjectKey(kind, std::string(), &prefix)) continue;
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
      leveldb::Slice id = it->key();
      id.remove_prefix(prefix.size());
      google::protobuf::Message* object = syncer::types::AddPayloadObjectForId(primed, id);
      if (object != nullptr) {
        object->ParsePartialFromArray(it->value().data(), static_cast<int>(it->value().size()));
      }
    }
  }
  benchmark::DoNotOptimize(primed->threads_size());
}

// Times the start of the account's database; with `first_start`, the start
// of a fresh copy of that folder instead.
void Start(benchmark::State& state, const StoredAccount& account, const std::string* first_start) {
  double first_query_ms = 0;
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
    std::unique_ptr<syncer::Database> database = OpenDatabase(account.user_id, folder);
    if (!database) {
      state.SkipWithError("open failed");
      break;
    }
    auto primed = std::make_unique<syncer::Payload>();
    state.ResumeTiming();

    if (!syncer::bench::StartAccountDatabase(database.get(), primed.get())) {
      // The timer may not be paused once the run is marked failed.
      state.SkipWithError("start-up failed");
      break;
    }

    state.PauseTiming();
    const auto query_start = std::chrono::steady_clock::now();
    proto::autocomplete::Results results;
    database->autocomplete()->Search("s", &results, syncer::bench::kSearchBoxMask, 10, nullptr,
                                     nullptr);
    benchmark::DoNotOptimize(results);
    first_query_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               query_start)
                         .count();
    primed.reset();
    database.reset();
    copy.reset();
    state.ResumeTiming();
  }
  Report(state, account);
  state.counters["first_query_ms"] = first_query_ms;
}

void BM_Startup(benchmark::State& state) {
  Start(state, AccountOf(state.range(0)), nullptr);
}

void BM_FirstStart(benchmark::State& state) {
  const StoredAccount& account = AccountOf(state.range(0));
  Start(state, account, &account.unstarted.path());
}

// The server answer of apply `round`: `count` threads of `primed` from
// the round's place on, each retitled and a step newer, as the loops
// apply what changed on the server.
proto::api::SyncerResponse UpdateAnswer(const syncer::Payload& primed, int round, int count) {
  syncer::Payload payload;
  for (int i = 0; i < count && primed.threads_size() > 0; ++i) {
    syncer::Thread* thread = payload.add_threads();
    *thread = primed.threads((round * count + i) % primed.threads_size());
    thread->set_updated_usec(thread->updated_usec() + 1000 + round);
    thread->mutable_inbox_record()->set_effective_title("Sample update " +
                                                        std::to_string(round));
  }
  return AccountGenerator::MakeSyncerResponse(payload);
}

// The wall time of one apply of `answer`, in ms; negative when it failed.
double TimeApply(syncer::Database* database, const proto::api::SyncerResponse& answer) {
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  const auto start = std::chrono::steady_clock::now();
  const bool applied =
      database->ApplySyncerResponse(answer, &changes, syncer::Source_Type_PARTIAL);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return applied ? ms : -1;
}

// A started database of `account` with the applies its writer makes: the
// answers are made before, as the service's bytes, so that the applies
// time nothing but themselves.
struct ApplyRun {
  std::unique_ptr<syncer::Database> database;
  std::unique_ptr<syncer::Payload> primed;
  std::vector<std::string> answers;
};

bool BeginApplyRun(const StoredAccount& account, size_t applies, ApplyRun* run) {
  constexpr int kThreadsPerApply = 200;
  run->database = OpenDatabase(account.user_id, account.dir.path());
  run->primed = std::make_unique<syncer::Payload>();
  if (!run->database || !run->database->InitializeObjects(run->primed.get())) return false;
  run->answers.clear();
  for (size_t round = 0; round < applies; ++round) {
    run->answers.push_back(
        UpdateAnswer(*run->primed, static_cast<int>(round), kThreadsPerApply).SerializeAsString());
  }
  return true;
}

void EndStart(syncer::Database* database, const syncer::Payload& primed) {
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  changes.set_cache_policy(syncer::Changes::CACHE_EVERYTHING);
  database->InitializeIndexes(primed, &changes);
}

void BM_ApplyDuringStart(benchmark::State& state) {
  const StoredAccount& account = AccountOf(state.range(0));
  constexpr size_t kMostApplies = 400;
  constexpr size_t kIdleApplies = 60;
  std::vector<double> during;
  std::vector<double> idle;
  std::vector<double> after;
  bool failed = false;
  // Parses the answer on the calling thread, then times its apply.
  auto apply = [&failed](syncer::Database* database, const std::string& bytes,
                         std::vector<double>* times) {
    proto::api::SyncerResponse answer;
    const double ms = answer.ParseFromString(bytes) ? TimeApply(database, answer) : -1;
    if (ms < 0) failed = true;
    times->push_back(ms);
  };
  for (auto _ : state) {
    ApplyRun run;
    if (!BeginApplyRun(account, kMostApplies + kIdleApplies, &run)) {
      state.SkipWithError("start-up failed");
      return;
    }
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    size_t round = 0;
    const size_t during_before = during.size();
    std::thread writer([&] {
      while (!started.load()) std::this_thread::yield();
      while (!done.load() && round < kMostApplies) {
        apply(run.database.get(), run.answers[round++], &during);
      }
    });
    started.store(true);
    EndStart(run.database.get(), *run.primed);
    done.store(true);
    writer.join();
    for (size_t i = 0; i < kIdleApplies; ++i) {
      apply(run.database.get(), run.answers[round++], &idle);
    }
    const size_t applied = during.size() - during_before;
    run = ApplyRun();
    // The control: the same number of applies from a writer that begins
    // once a start with no writer is over, with no build beside it.
    if (!BeginApplyRun(account, applied, &run)) {
      state.SkipWithError("start-up failed");
      return;
    }
    EndStart(run.database.get(), *run.primed);
    std::thread control([&] {
      for (size_t i = 0; i < applied; ++i) apply(run.database.get(), run.answers[i], &after);
    });
    control.join();
    if (failed || applied == 0) {
      state.SkipWithError("an apply failed");
      return;
    }
  }
  std::sort(during.begin(), during.end());
  std::sort(idle.begin(), idle.end());
  std::sort(after.begin(), after.end());
  state.counters["applies_during"] = static_cast<double>(during.size());
  state.counters["during_max_ms"] = during.back();
  state.counters["during_median_ms"] = during[during.size() / 2];
  state.counters["idle_median_ms"] = idle[idle.size() / 2];
  state.counters["idle_max_ms"] = idle.back();
  state.counters["apply_wait_ratio"] = during.back() / idle[idle.size() / 2];
  state.counters["after_max_ms"] = after.back();
  state.counters["during_after_max_ratio"] = during.back() / after.back();
}

void BM_LeveldbLoad(benchmark::State& state) {
  const StoredAccount& account = AccountOf(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    syncer::db::Options options;
    std::unique_ptr<leveldb::DB> db = OpenRaw(account.path, &options);
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    auto primed = std::make_unique<syncer::Payload>();
    state.ResumeTiming();

    LoadRaw(db.get(), primed.get());

    state.PauseTiming();
    primed.reset();
    db.reset();
    state.ResumeTiming();
  }
  Report(state, account);
}

// A start made in a process of its own: this program run with kChildFlag,
// the start (kOurs or kRaw), the store's folder, the engine's path and the
// user id. It prints the resident memory before the store is opened, its
// peak once the objects are loaded and after the start (for ours, through
// the first typed queries of a search box and the lists the index builds
// after the start), in kB, the start's wall time and processor time in ms
// (the store opened outside it, as in Start), and the wall time of the
// whole wait in ms: the store opened, the start, and the loaded objects
// handed to a thread of their own that frees them (as the bridge does,
// and raw the same).
constexpr char kChildFlag[] = "--peak_rss_child";
constexpr char kOurs[] = "ours";
constexpr char kRaw[] = "raw";

// A "Vm...:" line of /proc/self/status in kB; -1 when it is not there.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  return -1;
}

// The processor time of every thread of this process so far, in ms.
double ProcessCpuMs() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

int RunChild(const std::string& start, const std::string& folder, const std::string& path,
             const std::string& user_id) {
  const long base_kb = StatusKb("VmRSS");
  auto primed = std::make_unique<syncer::Payload>();
  std::chrono::steady_clock::time_point start_time;
  double start_cpu_ms = 0;
  long objects_kb = 0;
  double full_ms = 0;
  const auto span_start = std::chrono::steady_clock::now();
  auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
        .count();
  };
  if (start == kOurs) {
    std::unique_ptr<syncer::Database> database = OpenDatabase(user_id, folder);
    if (!database) return 1;
    start_time = std::chrono::steady_clock::now();
    start_cpu_ms = ProcessCpuMs();
    if (!database->InitializeObjects(primed.get())) return 1;
    objects_kb = StatusKb("VmHWM");
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    changes.set_cache_policy(syncer::Changes::CACHE_EVERYTHING);
    database->InitializeIndexes(*primed, &changes);
    const double ms = since(start_time);
    syncer::BackgroundFree free;
    free.Free(std::move(primed));
    full_ms = since(span_start);
    const double cpu_ms = ProcessCpuMs() - start_cpu_ms;
    // The peak runs through the first typed queries and the lists the
    // index builds after the start.
    for (const char* query : {"s", "sa", "sam"}) {
      proto::autocomplete::Results results;
      database->autocomplete()->Search(query, &results, syncer::bench::kSearchBoxMask, 10,
                                       nullptr, nullptr);
    }
    database->autocomplete()->WaitForShortLists();
    free.Wait();
    std::printf("%ld %ld %ld %f %f %f\n", base_kb, objects_kb, StatusKb("VmHWM"), ms, cpu_ms,
                full_ms);
    return 0;
  } else {
    syncer::db::Options options;
    std::unique_ptr<leveldb::DB> db = OpenRaw(path, &options);
    if (!db) return 1;
    start_time = std::chrono::steady_clock::now();
    start_cpu_ms = ProcessCpuMs();
    LoadRaw(db.get(), primed.get());
    objects_kb = StatusKb("VmHWM");
  }
  const double ms = since(start_time);
  // The same free as ours: what raw loaded goes to a thread of its own.
  syncer::BackgroundFree free;
  free.Free(std::move(primed));
  full_ms = since(span_start);
  const double cpu_ms = ProcessCpuMs() - start_cpu_ms;
  free.Wait();
  std::printf("%ld %ld %ld %f %f %f\n", base_kb, objects_kb, StatusKb("VmHWM"), ms, cpu_ms,
              full_ms);
  return 0;
}

struct Rss {
  double base_mb = 0;
  // The peak once the objects are loaded, before the indexes are filled.
  double objects_mb = 0;
  double peak_mb = 0;
  // The start's wall time in its process, and the processor time of all
  // its threads meanwhile.
  double ms = 0;
  double cpu_ms = 0;
  // The whole wait: the store opened, the start, the loaded objects freed.
  double full_ms = 0;
};

// Runs `start` over the account in a child process; false when the child
// failed.
bool MeasureInChild(const char* start, const StoredAccount& account, Rss* rss) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const char* argv[] = {self.c_str(),         kChildFlag,          start,
                        account.dir.path().c_str(), account.path.c_str(), account.user_id.c_str(),
                        nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(out[0], buffer, sizeof(buffer))) > 0) output.append(buffer, n);
  close(out[0]);
  if (spawned != 0) return false;
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status) ||
      WEXITSTATUS(wait_status) != 0) {
    return false;
  }
  long base_kb = 0;
  long objects_kb = 0;
  long peak_kb = 0;
  if (std::sscanf(output.c_str(), "%ld %ld %ld %lf %lf %lf", &base_kb, &objects_kb, &peak_kb,
                  &rss->ms, &rss->cpu_ms, &rss->full_ms) != 6) {
    return false;
  }
  rss->base_mb = base_kb / 1024.0;
  rss->objects_mb = objects_kb / 1024.0;
  rss->peak_mb = peak_kb / 1024.0;
  return true;
}

// The run of `runs` whose start's wall time is the median.
Rss Median(std::vector<Rss> runs) {
  std::sort(runs.begin(), runs.end(), [](const Rss& a, const Rss& b) { return a.ms < b.ms; });
  return runs[runs.size() / 2];
}

// The median of the runs' whole waits.
double MedianFullMs(const std::vector<Rss>& runs) {
  std::vector<double> full;
  for (const Rss& run : runs) full.push_back(run.full_ms);
  std::sort(full.begin(), full.end());
  return full[full.size() / 2];
}

void BM_PeakRss(benchmark::State& state) {
  const StoredAccount& account = AccountOf(state.range(0));
  // Nine starts of each, taken in turn (which side goes first alternates),
  // so that a change of the machine's load reaches both.
  constexpr int kRuns = 9;
  Rss ours;
  Rss raw;
  double ours_full_ms = 0;
  double raw_full_ms = 0;
  for (auto _ : state) {
    std::vector<Rss> our_runs(kRuns);
    std::vector<Rss> raw_runs(kRuns);
    for (int i = 0; i < kRuns; ++i) {
      const bool ours_first = i % 2 == 0;
      if (!MeasureInChild(ours_first ? kOurs : kRaw, account,
                          ours_first ? &our_runs[i] : &raw_runs[i]) ||
          !MeasureInChild(ours_first ? kRaw : kOurs, account,
                          ours_first ? &raw_runs[i] : &our_runs[i])) {
        state.SkipWithError("start in a child process failed");
        return;
      }
    }
    ours = Median(our_runs);
    raw = Median(raw_runs);
    ours_full_ms = MedianFullMs(our_runs);
    raw_full_ms = MedianFullMs(raw_runs);
  }
  state.counters["ours_peak_mb"] = ours.peak_mb;
  state.counters["raw_peak_mb"] = raw.peak_mb;
  state.counters["peak_ratio"] = ours.peak_mb / raw.peak_mb;
  // Above the process's own resident memory before the store is opened.
  state.counters["ours_grown_mb"] = ours.peak_mb - ours.base_mb;
  state.counters["raw_grown_mb"] = raw.peak_mb - raw.base_mb;
  state.counters["grown_ratio"] = (ours.peak_mb - ours.base_mb) / (raw.peak_mb - raw.base_mb);
  // The peak once InitializeObjects returned (the objects loaded and the
  // index filled from them), and what the start holds beyond raw's.
  state.counters["ours_objects_mb"] = ours.objects_mb;
  state.counters["extra_mb"] = ours.peak_mb - raw.peak_mb;
  // Each start timed once in a process of its own, caches cold but the
  // system's.
  state.counters["ours_ms"] = ours.ms;
  state.counters["raw_ms"] = raw.ms;
  state.counters["time_ratio"] = ours.ms / raw.ms;
  // The whole wait of each (medians of their own), as the user meets it.
  state.counters["ours_full_ms"] = ours_full_ms;
  state.counters["raw_full_ms"] = raw_full_ms;
  state.counters["full_ratio"] = ours_full_ms / raw_full_ms;
  // The same starts' processor time, every thread's: what the start costs
  // beside what it makes the user wait.
  state.counters["ours_cpu_ms"] = ours.cpu_ms;
  state.counters["raw_cpu_ms"] = raw.cpu_ms;
  state.counters["cpu_ratio"] = ours.cpu_ms / raw.cpu_ms;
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
BENCHMARK(BM_PeakRss)->Apply(Args)->Iterations(1);
BENCHMARK(BM_LeveldbLoad)->Name("BM_LeveldbLoadLarge")->Apply(LargeArgs);
BENCHMARK(BM_Startup)->Name("BM_StartupLarge")->Apply(LargeArgs);
BENCHMARK(BM_FirstStart)->Name("BM_FirstStartLarge")->Apply(LargeArgs);
BENCHMARK(BM_PeakRss)->Name("BM_PeakRssLarge")->Apply(LargeArgs);
BENCHMARK(BM_ApplyDuringStart)->Apply(Args)->Iterations(1);
BENCHMARK(BM_ApplyDuringStart)->Name("BM_ApplyDuringStartLarge")->Apply(LargeArgs);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], kChildFlag) == 0) {
    return RunChild(argv[2], argv[3], argv[4], argv[5]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
