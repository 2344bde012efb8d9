// What a user typing into the search box meets on a generated account: the
// autocomplete searches of one to four letters and of two words, on the
// index the database builds when it starts, beside a pre-tokenised scan of
// the same titles and names (every record's tokens normalised beforehand,
// the cheapest search without an index: each query walks them all, keeps
// the records every term begins a token of, and ranks them by affinity).
//
//   BM_TypedFirst  the query made right after the start (a fresh start per
//                  repetition), the index's deferred work included;
//   BM_TypedWarm   the same query again on a started index, once what it
//                  builds after the start is built.
//
// Ours and the scan alternate repetition by repetition, so that a change
// of the machine's load reaches both; each reports our time per query
// (manual time), the scan's (scan_us) and how many times faster ours is
// (times_faster = scan ÷ ours). Arguments: the account's object count and
// the query; the 1M runs are the *Large benchmarks.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_accounts.h"
#include "benchmark/benchmark.h"
#include "syncer/core/autocomplete.h"
#include "syncer/core/changes.h"
#include "syncer/core/database.h"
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

// A record of the scan: the tokens of its text and its affinity.
struct ScanRecord {
  std::vector<std::string> tokens;
  double affinity = 0;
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
  std::vector<ScanRecord> records;
};

void AddRecord(const std::string& text, double affinity, std::vector<ScanRecord>* records) {
  if (text.empty()) return;
  records->push_back(ScanRecord{Tokens(text), affinity});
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

const Account& AccountOf(size_t count) {
  static std::map<size_t, std::unique_ptr<Account>> accounts;
  std::unique_ptr<Account>& account = accounts[count];
  if (account) return *account;
  account = std::make_unique<Account>();
  syncer::Payload payload;
  AccountGenerator generator(42);
  generator.Fill(AccountSize::ForObjectCount(count), &payload);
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

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The scan: the records every term begins a token of, the kLimit best by
// affinity kept; returns how many matched.
size_t Scan(const std::vector<ScanRecord>& records, const std::vector<std::string>& terms,
            std::vector<const ScanRecord*>* best) {
  auto better = [](const ScanRecord* a, const ScanRecord* b) { return a->affinity > b->affinity; };
  best->clear();
  size_t matched = 0;
  for (const ScanRecord& record : records) {
    bool all = true;
    for (const std::string& term : terms) {
      all = std::any_of(record.tokens.begin(), record.tokens.end(),
                        [&](const std::string& token) { return StartsWith(token, term); });
      if (!all) break;
    }
    if (!all) continue;
    ++matched;
    if (best->size() < static_cast<size_t>(kLimit)) {
      best->push_back(&record);
      std::push_heap(best->begin(), best->end(), better);
    } else if (better(&record, best->front())) {
      std::pop_heap(best->begin(), best->end(), better);
      best->back() = &record;
      std::push_heap(best->begin(), best->end(), better);
    }
  }
  return matched;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times one search of `query`; sets `kept` to the results kept.
double TimeSearch(Autocomplete* index, const std::string& query, int* kept) {
  proto::autocomplete::Results results;
  const auto start = std::chrono::steady_clock::now();
  index->Search(query, &results, syncer::bench::kSearchBoxMask, kLimit, nullptr, nullptr);
  const double seconds = SecondsSince(start);
  *kept = results.results_size() ? results.results(0).entries_size() : 0;
  benchmark::DoNotOptimize(results);
  return seconds;
}

double TimeScan(const Account& account, const std::vector<std::string>& terms, size_t* matched) {
  std::vector<const ScanRecord*> best;
  const auto start = std::chrono::steady_clock::now();
  *matched = Scan(account.records, terms, &best);
  const double seconds = SecondsSince(start);
  benchmark::DoNotOptimize(best);
  return seconds;
}

void Report(benchmark::State& state, const Account& account, const std::string& query,
            double ours, double scan, int kept, size_t matched) {
  const double runs = static_cast<double>(state.iterations());
  state.SetLabel("'" + query + "'");
  state.counters["ours_us"] = 1e6 * ours / runs;
  state.counters["scan_us"] = 1e6 * scan / runs;
  state.counters["times_faster"] = scan / ours;
  state.counters["kept"] = kept;
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["records"] = static_cast<double>(account.records.size());
}

void BM_TypedFirst(benchmark::State& state) {
  const Account& account = AccountOf(static_cast<size_t>(state.range(0)));
  const std::string query = kQueries[state.range(1)];
  const std::vector<std::string> terms = Tokens(query);
  double ours = 0, scan = 0, ready = 0;
  int kept = 0;
  size_t matched = 0;
  for (auto _ : state) {
    std::unique_ptr<syncer::Database> database = OpenDatabase(account);
    auto primed = std::make_unique<syncer::Payload>();
    if (!database || !StartDatabase(database.get(), primed.get())) {
      state.SkipWithError("start-up failed");
      break;
    }
    const auto started = std::chrono::steady_clock::now();
    const double first = TimeSearch(database->autocomplete(), query, &kept);
    const double scanned = TimeScan(account, terms, &matched);
    database->autocomplete()->WaitForShortLists();
    ready += SecondsSince(started);
    state.SetIterationTime(first);
    ours += first;
    scan += scanned;
    primed.reset();
    database.reset();
  }
  Report(state, account, query, ours, scan, kept, matched);
  // When the lists the index builds after the start were all built, from
  // the end of the start (the first query and the scan made meanwhile).
  state.counters["lists_ready_ms"] = 1e3 * ready / static_cast<double>(state.iterations());
}

// The index of a started database of the account, kept across the warm
// runs of one size.
struct Started {
  std::unique_ptr<syncer::Database> database;
  syncer::Payload primed;
};

Autocomplete* StartedIndex(const Account& account, size_t count) {
  static std::map<size_t, std::unique_ptr<Started>> started;
  std::unique_ptr<Started>& s = started[count];
  if (!s) {
    s = std::make_unique<Started>();
    s->database = OpenDatabase(account);
    if (!s->database || !StartDatabase(s->database.get(), &s->primed)) return nullptr;
    // Warm: whatever the index builds after the start is built.
    s->database->autocomplete()->WaitForShortLists();
  }
  return s->database->autocomplete();
}

void BM_TypedWarm(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const Account& account = AccountOf(count);
  Autocomplete* index = StartedIndex(account, count);
  if (index == nullptr) {
    state.SkipWithError("start-up failed");
    return;
  }
  const std::string query = kQueries[state.range(1)];
  const std::vector<std::string> terms = Tokens(query);
  int kept = 0;
  size_t matched = 0;
  TimeSearch(index, query, &kept);  // not the first any more
  double ours = 0, scan = 0;
  for (auto _ : state) {
    const double searched = TimeSearch(index, query, &kept);
    scan += TimeScan(account, terms, &matched);
    state.SetIterationTime(searched);
    ours += searched;
  }
  Report(state, account, query, ours, scan, kept, matched);
}

void Args(benchmark::internal::Benchmark* benchmark) {
  for (int q = 0; q < kQueryCount; ++q) benchmark->Args({100000, q});
  benchmark->ArgNames({"objects", "query"})->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void LargeArgs(benchmark::internal::Benchmark* benchmark) {
  for (int q = 0; q < kQueryCount; ++q) benchmark->Args({1000000, q});
  benchmark->ArgNames({"objects", "query"})->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TypedFirst)->Apply(Args)->Iterations(3);
BENCHMARK(BM_TypedWarm)->Apply(Args)->Iterations(200);
BENCHMARK(BM_TypedFirst)->Name("BM_TypedFirstLarge")->Apply(LargeArgs)->Iterations(3);
BENCHMARK(BM_TypedWarm)->Name("BM_TypedWarmLarge")->Apply(LargeArgs)->Iterations(50);

}  // namespace
