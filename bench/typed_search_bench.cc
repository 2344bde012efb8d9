// What a user typing into the search box meets on a generated account: the
// autocomplete searches of one to four letters and of two words, on the
// index the database builds when it starts, beside two plain scans of the
// same titles and names, every record's tokens normalised beforehand:
//
//   flat    the tokens laid end to end in one buffer, with their offsets
//           and each record's first token in two arrays beside it; each
//           query walks every record, keeps those every term begins a
//           token of, and ranks them by affinity;
//   column  the same, with the first byte of every token in an array of
//           its own: memchr finds the tokens the first term's first byte
//           begins, and only their records are tested and ranked the
//           same way (the fastest search without an index).
//
//   BM_TypedFirst  the first query after the start, made as the front end
//                  makes it: the start returned and its loaded objects
//                  handed to the free the bridge makes (BackgroundFree, as
//                  ApplicationBridge::InitializeIndexes does), then 0, 5,
//                  50 or 300 ms later the query (a fresh start per
//                  repetition);
//   BM_TypedWarm   the same query again on a started index, once what it
//                  builds after the start is built: one search;
//   BM_TypedPaused the same, 300 ms after whatever ran before (the
//                  longest delay of BM_TypedFirst): the first query at
//                  that delay would take this long if the start left
//                  nothing behind, for an idle spell cools the caches
//                  of index and scan alike.
//
// The scans of a query that waits get the same wait before each of them.
//
// As in the bridge, the start runs on the front end's thread (here the
// benchmark's) and each query is a handler call on a worker of the pool
// (ThreadPool::Default()) that was running before the start.
//
// Ours and the scans take turns repetition by repetition, which of them
// goes first alternating (in BM_TypedFirst the scans of an odd repetition
// run before the start, so that ours still comes when it would), so that
// a change of the machine's load reaches all; each reports our time per
// query (manual time), the scans' (flat_us, column_us) and how many times
// faster ours is than each (ratio = scan ÷ ours). Arguments: the account's
// object count, the vocabulary (0: the generator's, where 'de' begins only
// 'design'; 1: four more title words renamed to begin with 'de', so that a
// prefix is shared by several words), the query and, for BM_TypedFirst,
// the delay in ms; the 1M runs are the *Large benchmarks.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_accounts.h"
#include "benchmark/benchmark.h"
#include "desktop/win/application/threadpool.h"
#include "syncer/app/handlers/answer_arena.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/background_free.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::Autocomplete;
using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;
using syncer::testing::TempDir;

const char kApiUrl[] = "https://api.example.com/";

constexpr int32_t kLimit = 10;

// One to four letters, as a word is typed, and two words.
const char* const kQueries[] = {"s", "sa", "de", "q3", "des", "desi", "design r"};
constexpr int kQueryCount = sizeof(kQueries) / sizeof(kQueries[0]);

// The delays of the first query after the start, in ms.
const int kFirstDelaysMs[] = {0, 5, 50, 300};
constexpr int kFirstDelayCount = sizeof(kFirstDelaysMs) / sizeof(kFirstDelaysMs[0]);

// The title words renamed in the shared-prefix vocabulary.
const std::pair<const char*, const char*> kSharedPrefixWords[] = {{"Review", "Decision"},
                                                                  {"Summary", "Deadline"},
                                                                  {"Planning", "Demo"},
                                                                  {"Research", "Delivery"}};

// The records of the scans: their normalised tokens end to end in one
// buffer, token t at [token_ends[t - 1], token_ends[t]) (the first at 0),
// record r's tokens [first_tokens[r], first_tokens[r + 1]), and each
// record's affinity; for the column scan, each token's first byte and its
// record.
struct FlatRecords {
  std::string text;
  std::vector<uint32_t> token_ends;
  std::vector<uint32_t> first_tokens{0};
  std::vector<double> affinities;
  std::string first_bytes;
  std::vector<uint32_t> token_records;

  size_t size() const { return affinities.size(); }
};

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  Autocomplete::ForEachToken(text, [&](const std::string& t) { tokens.push_back(t); });
  return tokens;
}

// A generated account in a store folder, started once so that every
// one-time step is done, with the titles and names the index holds.
struct Account {
  TempDir dir;
  std::string user_id;
  FlatRecords records;
};

void AddRecord(const std::string& text, double affinity, FlatRecords* records) {
  if (text.empty()) return;
  for (const std::string& token : Tokens(text)) {
    records->text += token;
    records->token_ends.push_back(static_cast<uint32_t>(records->text.size()));
    records->first_bytes.push_back(token[0]);
    records->token_records.push_back(static_cast<uint32_t>(records->affinities.size()));
  }
  records->first_tokens.push_back(static_cast<uint32_t>(records->token_ends.size()));
  records->affinities.push_back(affinity);
}

bool IndexedClass(proto::threads::ThreadEnum_Class thread_class) {
  return thread_class == proto::threads::ThreadEnum_Class_DOCUMENT ||
         thread_class == proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT ||
         thread_class == proto::threads::ThreadEnum_Class_GROUP_CHAT ||
         thread_class == proto::threads::ThreadEnum_Class_CHANNEL;
}

std::unique_ptr<syncer::Database> OpenDatabase(const Account& account) {
  return syncer::bench::OpenAccountDatabase(account.user_id, account.dir.path(), kApiUrl);
}

bool StartDatabase(syncer::Database* database, syncer::Payload* primed) {
  return syncer::bench::StartAccountDatabase(database, primed);
}

// Renames the words of kSharedPrefixWords in every thread title.
void ShareTitlePrefixes(syncer::Payload* payload) {
  for (syncer::Thread& thread : *payload->mutable_threads()) {
    std::string* title = thread.mutable_inbox_record()->mutable_effective_title();
    for (const auto& [from, to] : kSharedPrefixWords) {
      const std::string word = from;
      for (size_t at = title->find(word); at != std::string::npos; at = title->find(word, at)) {
        title->replace(at, word.size(), to);
        at += std::strlen(to);
      }
    }
  }
}

const Account& AccountOf(size_t count, int vocabulary) {
  static std::map<std::pair<size_t, int>, std::unique_ptr<Account>> accounts;
  std::unique_ptr<Account>& account = accounts[{count, vocabulary}];
  if (account) return *account;
  account = std::make_unique<Account>();
  syncer::Payload payload;
  AccountGenerator generator(42);
  generator.Fill(AccountSize::ForObjectCount(count), &payload);
  if (vocabulary == 1) ShareTitlePrefixes(&payload);
  account->user_id = generator.user_id();
  {
    auto database = OpenDatabase(*account);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    database->storage()->ApplyPayload(payload, &changes, syncer::Source_Type_PARTIAL);
  }
  // The texts the index tokenises: people's and members' names, folders',
  // configurations' and workgroups' names, and the titles of the threads
  // of the indexed classes.
  for (const syncer::User& user : payload.users()) {
    if (!user.deleted()) AddRecord(user.name(), 0, &account->records);
  }
  for (const syncer::CompanyMember& member : payload.company_members()) {
    AddRecord(member.name(), 0, &account->records);
  }
  for (const syncer::Folder& folder : payload.folders()) {
    AddRecord(folder.title(), 0, &account->records);
  }
  for (const syncer::ElementConfig& config : payload.element_configs()) {
    AddRecord(config.name(), 0, &account->records);
  }
  for (const syncer::Workgroup& workgroup : payload.workgroups()) {
    AddRecord(workgroup.name(), 0, &account->records);
  }
  for (const syncer::Thread& thread : payload.threads()) {
    if (thread.deleted() || !IndexedClass(thread.thread_class())) continue;
    AddRecord(thread.inbox_record().effective_title(), thread.affinity(), &account->records);
  }
  // Started once, so that the starts measured make no one-time upgrade.
  auto database = OpenDatabase(*account);
  syncer::Payload primed;
  StartDatabase(database.get(), &primed);
  return *account;
}

// Whether token `t` of `records` begins with `term`.
inline bool TokenBegins(const FlatRecords& records, uint32_t t, const std::string& term) {
  const uint32_t* ends = records.token_ends.data();
  const char* text = records.text.data();
  const uint32_t begin = t == 0 ? 0 : ends[t - 1];
  return ends[t] - begin >= term.size() && text[begin] == term[0] &&
         std::memcmp(text + begin, term.data(), term.size()) == 0;
}

// Whether record `r` has a token that `term` begins.
inline bool RecordHas(const FlatRecords& records, uint32_t r, const std::string& term) {
  const uint32_t* firsts = records.first_tokens.data();
  for (uint32_t t = firsts[r]; t < firsts[r + 1]; ++t) {
    if (TokenBegins(records, t, term)) return true;
  }
  return false;
}

// Keeps record `r` among the kLimit best by affinity in `best`, a heap
// with the worst kept on top.
inline void KeepBest(const FlatRecords& records, uint32_t r, std::vector<uint32_t>* best) {
  const double* affinities = records.affinities.data();
  auto better = [affinities](uint32_t a, uint32_t b) { return affinities[a] > affinities[b]; };
  if (best->size() < static_cast<size_t>(kLimit)) {
    best->push_back(r);
    std::push_heap(best->begin(), best->end(), better);
  } else if (better(r, best->front())) {
    std::pop_heap(best->begin(), best->end(), better);
    best->back() = r;
    std::push_heap(best->begin(), best->end(), better);
  }
}

// The flat scan: the records every term begins a token of, the kLimit best
// by affinity kept (their numbers); returns how many matched.
size_t Scan(const FlatRecords& records, const std::vector<std::string>& terms,
            std::vector<uint32_t>* best) {
  best->clear();
  size_t matched = 0;
  const uint32_t count = static_cast<uint32_t>(records.size());
  for (uint32_t r = 0; r < count; ++r) {
    bool all = true;
    for (size_t i = 0; i < terms.size() && all; ++i) all = RecordHas(records, r, terms[i]);
    if (!all) continue;
    ++matched;
    KeepBest(records, r, best);
  }
  return matched;
}

// The column scan: the same records and ranking as Scan, from the tokens
// whose first byte is the first term's (memchr over the column of first
// bytes); each record is tested once, at its first such token.
size_t ColumnScan(const FlatRecords& records, const std::vector<std::string>& terms,
                  std::vector<uint32_t>* best) {
  const uint32_t* firsts = records.first_tokens.data();
  const char* column = records.first_bytes.data();
  const uint32_t* owners = records.token_records.data();
  const size_t tokens = records.first_bytes.size();
  best->clear();
  if (terms.empty()) return 0;
  size_t matched = 0;
  const char first = terms[0][0];
  for (size_t t = 0; t < tokens;) {
    const void* hit = std::memchr(column + t, first, tokens - t);
    if (hit == nullptr) break;
    t = static_cast<size_t>(static_cast<const char*>(hit) - column);
    const uint32_t r = owners[t];
    if (!TokenBegins(records, static_cast<uint32_t>(t), terms[0])) {
      ++t;
      continue;
    }
    t = firsts[r + 1];  // the record is decided here
    bool all = true;
    for (size_t i = 1; i < terms.size() && all; ++i) all = RecordHas(records, r, terms[i]);
    if (!all) continue;
    ++matched;
    KeepBest(records, r, best);
  }
  return matched;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times one search of `query`; sets `kept` to the results kept. The
// answer is made on an AnswerArena, as the handler's is.
double TimeSearch(Autocomplete* index, const std::string& query, int* kept) {
  syncer::AnswerArena arena;
  proto::autocomplete::Results* results = arena.Create<proto::autocomplete::Results>();
  const auto start = std::chrono::steady_clock::now();
  index->Search(query, results, syncer::bench::kSearchBoxMask, kLimit, nullptr, nullptr);
  const double seconds = SecondsSince(start);
  *kept = results->results_size() ? results->results(0).entries_size() : 0;
  benchmark::DoNotOptimize(results);
  return seconds;
}

// TimeSearch as a handler call on the pool's worker, which the front end's
// calls before the start have started.
double TimeSearchOnPool(Autocomplete* index, const std::string& query, int* kept) {
  double seconds = 0;
  ThreadPool::Default()->Queue([&] { seconds = TimeSearch(index, query, kept); });
  ThreadPool::Default()->WaitIdle();
  return seconds;
}

// Starts the pool's worker, as the front end's calls before the start do.
void StartPoolWorker() {
  ThreadPool::Default()->Queue([] {});
  ThreadPool::Default()->WaitIdle();
}

// The two scans' times of one query, in seconds.
struct ScanTimes {
  double flat = 0;
  double column = 0;

  void Add(const ScanTimes& other) {
    flat += other.flat;
    column += other.column;
  }
};

// Times both scans, in turns: which goes first alternates with `flat_first`.
// Each scan comes `pause` after whatever ran before it, as ours does in the
// benchmarks that pause: a query typed after an idle spell meets a machine
// whose caches other work has taken, for a scan as for the index.
ScanTimes TimeScans(const Account& account, const std::vector<std::string>& terms, bool flat_first,
                    std::chrono::milliseconds pause, size_t* matched) {
  ScanTimes times;
  std::vector<uint32_t> best;
  size_t column_matched = 0;
  for (int turn = 0; turn < 2; ++turn) {
    const bool flat = (turn == 0) == flat_first;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const auto start = std::chrono::steady_clock::now();
    if (flat) {
      *matched = Scan(account.records, terms, &best);
      times.flat = SecondsSince(start);
    } else {
      column_matched = ColumnScan(account.records, terms, &best);
      times.column = SecondsSince(start);
    }
    benchmark::DoNotOptimize(best);
  }
  if (column_matched != *matched) *matched = ~size_t{0};  // shown as a fault
  return times;
}

void Report(benchmark::State& state, const Account& account, const std::string& query, double ours,
            const ScanTimes& scans, int kept, size_t matched) {
  const double runs = static_cast<double>(state.iterations());
  state.SetLabel("'" + query + "'");
  state.counters["ours_us"] = 1e6 * ours / runs;
  state.counters["flat_us"] = 1e6 * scans.flat / runs;
  state.counters["column_us"] = 1e6 * scans.column / runs;
  state.counters["flat_ratio"] = scans.flat / ours;
  state.counters["column_ratio"] = scans.column / ours;
  state.counters["kept"] = kept;
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["records"] = static_cast<double>(account.records.size());
}

void BM_TypedFirst(benchmark::State& state) {
  const Account& account =
      AccountOf(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string query = kQueries[state.range(2)];
  const auto delay = std::chrono::milliseconds(state.range(3));
  const std::vector<std::string> terms = Tokens(query);
  double ours = 0, ready = 0;
  ScanTimes scans;
  int kept = 0;
  size_t matched = 0;
  bool scans_first = false;
  for (auto _ : state) {
    const bool flat_first = state.iterations() % 4 < 2;
    ScanTimes scanned;
    if (scans_first) scanned = TimeScans(account, terms, flat_first, delay, &matched);
    StartPoolWorker();
    syncer::BackgroundFree free;
    std::unique_ptr<syncer::Database> database = OpenDatabase(account);
    auto primed = std::make_unique<syncer::Payload>();
    if (!database || !StartDatabase(database.get(), primed.get())) {
      state.SkipWithError("start-up failed");
      break;
    }
    // As the bridge ends its start: the loaded objects go to the free.
    free.Free(std::move(primed));
    const auto started = std::chrono::steady_clock::now();
    if (delay.count() > 0) std::this_thread::sleep_until(started + delay);
    const double first = TimeSearchOnPool(database->autocomplete(), query, &kept);
    if (!scans_first) scanned = TimeScans(account, terms, flat_first, delay, &matched);
    scans_first = !scans_first;
    database->autocomplete()->WaitForShortLists();
    ready += SecondsSince(started);
    state.SetIterationTime(first);
    ours += first;
    scans.Add(scanned);
    free.Wait();
    database.reset();
  }
  Report(state, account, query, ours, scans, kept, matched);
  // When the lists the index builds after the start were all built, from
  // the end of the start (the first query and the scans made meanwhile).
  state.counters["lists_ready_ms"] = 1e3 * ready / static_cast<double>(state.iterations());
}

// The index of a started database of the account, kept across the warm
// runs of one size.
struct Started {
  std::unique_ptr<syncer::Database> database;
  syncer::Payload primed;
};

Autocomplete* StartedIndex(const Account& account) {
  static std::map<const Account*, std::unique_ptr<Started>> started;
  std::unique_ptr<Started>& s = started[&account];
  if (!s) {
    s = std::make_unique<Started>();
    s->database = OpenDatabase(account);
    if (!s->database || !StartDatabase(s->database.get(), &s->primed)) return nullptr;
    // Warm: whatever the index builds after the start is built.
    s->database->autocomplete()->WaitForShortLists();
  }
  return s->database->autocomplete();
}

// Times the query on the started index, `pause` after whatever ran before
// it (the scans each get the same pause).
void RunWarm(benchmark::State& state, std::chrono::milliseconds pause) {
  const Account& account =
      AccountOf(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1)));
  Autocomplete* index = StartedIndex(account);
  if (index == nullptr) {
    state.SkipWithError("start-up failed");
    return;
  }
  const std::string query = kQueries[state.range(2)];
  const std::vector<std::string> terms = Tokens(query);
  int kept = 0;
  size_t matched = 0;
  TimeSearchOnPool(index, query, &kept);  // not the first any more
  double ours = 0;
  ScanTimes scans;
  bool scans_first = false;
  for (auto _ : state) {
    const bool flat_first = state.iterations() % 4 < 2;
    if (scans_first) scans.Add(TimeScans(account, terms, flat_first, pause, &matched));
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const double searched = TimeSearchOnPool(index, query, &kept);
    if (!scans_first) scans.Add(TimeScans(account, terms, flat_first, pause, &matched));
    scans_first = !scans_first;
    state.SetIterationTime(searched);
    ours += searched;
  }
  Report(state, account, query, ours, scans, kept, matched);
}

void BM_TypedWarm(benchmark::State& state) { RunWarm(state, std::chrono::milliseconds(0)); }

// The warm query after the user's pause: what the first query at the
// longest delay would cost if the start had left nothing behind.
void BM_TypedPaused(benchmark::State& state) {
  RunWarm(state, std::chrono::milliseconds(kFirstDelaysMs[kFirstDelayCount - 1]));
}

// Every vocabulary and query at `objects`; with the delays when `first`.
void QueryArgs(benchmark::internal::Benchmark* benchmark, int64_t objects, bool first) {
  for (int vocabulary = 0; vocabulary < 2; ++vocabulary) {
    for (int q = 0; q < kQueryCount; ++q) {
      if (!first) {
        benchmark->Args({objects, vocabulary, q});
        continue;
      }
      for (int delay : kFirstDelaysMs) benchmark->Args({objects, vocabulary, q, delay});
    }
  }
  std::vector<std::string> names = {"objects", "vocabulary", "query"};
  if (first) names.push_back("delay_ms");
  benchmark->ArgNames(names)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TypedFirst)->Apply([](auto* b) { QueryArgs(b, 100000, true); }) -> Iterations(4);
BENCHMARK(BM_TypedWarm)->Apply([](auto* b) { QueryArgs(b, 100000, false); }) -> Iterations(200);
BENCHMARK(BM_TypedFirst)
    ->Name("BM_TypedFirstLarge")
    ->Apply([](auto* b) { QueryArgs(b, 1000000, true); }) -> Iterations(4);
BENCHMARK(BM_TypedWarm)
    ->Name("BM_TypedWarmLarge")
    ->Apply([](auto* b) { QueryArgs(b, 1000000, false); }) -> Iterations(50);
BENCHMARK(BM_TypedPaused)->Apply([](auto* b) { QueryArgs(b, 100000, false); }) -> Iterations(8);
BENCHMARK(BM_TypedPaused)
    ->Name("BM_TypedPausedLarge")
    ->Apply([](auto* b) { QueryArgs(b, 1000000, false); }) -> Iterations(8);

}  // namespace
