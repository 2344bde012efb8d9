// What a user typing into the search box meets on a generated account: the
// autocomplete searches of one to four letters and of two words, on the
// index the database builds when it starts, beside a flat scan of the same
// titles and names: every record's tokens normalised beforehand and laid
// end to end in one buffer, with their offsets and each record's first
// token in two arrays beside it (the cheapest search without an index:
// each query walks them all, keeps the records every term begins a token
// of, and ranks them by affinity).
//
//   BM_TypedFirst  the query made right after the start (a fresh start per
//                  repetition): ours is that one search, the start and its
//                  deferred work outside the span;
//   BM_TypedWarm   the same query again on a started index, once what it
//                  builds after the start is built: one search.
//
// Ours and the scan take turns repetition by repetition, which of them
// goes first alternating (in BM_TypedFirst the scan of an odd repetition
// runs before the start, so that ours still comes right after it), so that
// a change of the machine's load reaches both; each reports our time per
// query (manual time), the scan's (scan_us) and how many times faster ours
// is (times_faster = scan ÷ ours). Arguments: the account's object count
// and the query; the 1M runs are the *Large benchmarks.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_accounts.h"
#include "benchmark/benchmark.h"
#include "syncer/core/autocomplete/autocomplete.h"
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

// The records of the scan: their normalised tokens end to end in one
// buffer, token t at [token_ends[t - 1], token_ends[t]) (the first at 0),
// record r's tokens [first_tokens[r], first_tokens[r + 1]), and each
// record's affinity.
struct FlatRecords {
  std::string text;
  std::vector<uint32_t> token_ends;
  std::vector<uint32_t> first_tokens{0};
  std::vector<double> affinities;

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

// The scan: the records every term begins a token of, the kLimit best by
// affinity kept (their numbers); returns how many matched.
size_t Scan(const FlatRecords& records, const std::vector<std::string>& terms,
            std::vector<uint32_t>* best) {
  const double* affinities = records.affinities.data();
  auto better = [affinities](uint32_t a, uint32_t b) { return affinities[a] > affinities[b]; };
  const char* text = records.text.data();
  const uint32_t* ends = records.token_ends.data();
  const uint32_t* firsts = records.first_tokens.data();
  best->clear();
  size_t matched = 0;
  const uint32_t count = static_cast<uint32_t>(records.size());
  for (uint32_t r = 0; r < count; ++r) {
    bool all = true;
    for (const std::string& term : terms) {
      all = false;
      for (uint32_t t = firsts[r]; t < firsts[r + 1] && !all; ++t) {
        const uint32_t begin = t == 0 ? 0 : ends[t - 1];
        all = ends[t] - begin >= term.size() && text[begin] == term[0] &&
              std::memcmp(text + begin, term.data(), term.size()) == 0;
      }
      if (!all) break;
    }
    if (!all) continue;
    ++matched;
    if (best->size() < static_cast<size_t>(kLimit)) {
      best->push_back(r);
      std::push_heap(best->begin(), best->end(), better);
    } else if (better(r, best->front())) {
      std::pop_heap(best->begin(), best->end(), better);
      best->back() = r;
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
  std::vector<uint32_t> best;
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
  bool scan_first = false;
  for (auto _ : state) {
    double scanned = scan_first ? TimeScan(account, terms, &matched) : 0;
    std::unique_ptr<syncer::Database> database = OpenDatabase(account);
    auto primed = std::make_unique<syncer::Payload>();
    if (!database || !StartDatabase(database.get(), primed.get())) {
      state.SkipWithError("start-up failed");
      break;
    }
    const auto started = std::chrono::steady_clock::now();
    const double first = TimeSearch(database->autocomplete(), query, &kept);
    if (!scan_first) scanned = TimeScan(account, terms, &matched);
    scan_first = !scan_first;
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
  bool scan_first = false;
  for (auto _ : state) {
    if (scan_first) scan += TimeScan(account, terms, &matched);
    const double searched = TimeSearch(index, query, &kept);
    if (!scan_first) scan += TimeScan(account, terms, &matched);
    scan_first = !scan_first;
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
