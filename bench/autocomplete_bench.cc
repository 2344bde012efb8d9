// Autocomplete searches over 10^5 and 10^6 generated entries (people's
// names, address-book contacts with their e-mail addresses, document
// titles), each beside a linear scan over the same entries that finds the
// same candidates without the index:
//
//   Scan           normalises and tokenises every entry's text per query,
//                  as a search without an index has to;
//   ScanTokenised  walks token lists normalised beforehand (a scan that
//                  keeps a second copy of every token, the cheapest scan).
//
// Queries: a selective one-token prefix (about 0.1% of the entries), a
// selective three-token query (a contact's first name, last name and
// e-mail address begun), a one-letter prefix that matches a large share of
// the entries, and three common title words that few titles hold together. The one-letter
// case measures ranking, not lookup: a search that scored every candidate would score a
// quarter of the entries to keep ten.
// Build measures filling the index, one insertion per token and in bulk,
// each with the first one-letter search after it, and the heap the index
// holds afterwards.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>

#include "benchmark/benchmark.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "tests/testing/account_generator.h"

namespace {

using syncer::Autocomplete;

constexpr uint32_t kMask =
    Autocomplete::USER | Autocomplete::ADDRESS_BOOK_CONTACT | Autocomplete::DOCUMENT;
constexpr int32_t kLimit = 10;

struct Item {
  uint32_t kind;
  std::string id;
  std::string text;
};

struct Corpus {
  std::vector<Item> items;
  std::vector<std::vector<std::string>> tokens;  // per item, normalised
  std::string selective_one;
  std::string selective_three;
  std::string one_letter;
  std::string common_three;
};

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  Autocomplete::ForEachToken(text, [&](const std::string& t) { tokens.push_back(t); });
  return tokens;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Number of items with a token that begins with `prefix`, from the sorted
// (token, item) pairs.
size_t CountPrefix(const std::vector<std::pair<std::string, uint32_t>>& pairs,
                   const std::string& prefix) {
  auto it = std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(prefix, uint32_t{0}));
  std::vector<uint32_t> items;
  for (; it != pairs.end() && StartsWith(it->first, prefix); ++it) items.push_back(it->second);
  std::sort(items.begin(), items.end());
  return std::unique(items.begin(), items.end()) - items.begin();
}

// Every query term must begin one of the entry's tokens.
bool Matches(const std::vector<std::string>& terms, const std::vector<std::string>& tokens) {
  for (const std::string& term : terms) {
    bool found = false;
    for (const std::string& token : tokens) {
      if (StartsWith(token, term)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

const Corpus& GetCorpus(int n) {
  static std::map<int, std::unique_ptr<Corpus>> corpora;
  std::unique_ptr<Corpus>& corpus = corpora[n];
  if (corpus) return *corpus;
  corpus = std::make_unique<Corpus>();
  syncer::testing::AccountGenerator generator(20260101 + n);
  for (int i = 0; i < n; ++i) {
    Item item;
    int slot = i % 5;
    if (slot < 2) {
      item.kind = Autocomplete::USER;
      item.id = generator.NewId(proto::id::USER);
      item.text = generator.PersonName();
    } else if (slot == 2) {
      item.kind = Autocomplete::ADDRESS_BOOK_CONTACT;
      item.id = "abc" + std::to_string(i);
      std::string name = generator.PersonName();
      item.text = name + " " + generator.Email(name);
    } else {
      item.kind = Autocomplete::DOCUMENT;
      item.id = generator.NewId(proto::id::THREAD);
      item.text = generator.Title();
    }
    corpus->tokens.push_back(Tokens(item.text));
    corpus->items.push_back(std::move(item));
  }

  std::vector<std::pair<std::string, uint32_t>> pairs;
  for (uint32_t i = 0; i < corpus->tokens.size(); ++i) {
    for (const std::string& t : corpus->tokens[i]) pairs.emplace_back(t, i);
  }
  std::sort(pairs.begin(), pairs.end());

  // The one-token prefix of letters whose match count is nearest 0.1% of
  // the entries, among prefixes of tokens of every 997th item.
  auto letters = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  size_t target = std::max<size_t>(1, n / 1000), best_distance = SIZE_MAX;
  for (size_t i = 0; i < corpus->tokens.size(); i += 997) {
    for (const std::string& t : corpus->tokens[i]) {
      for (size_t len = 2; len <= std::min<size_t>(t.size(), 6); ++len) {
        std::string prefix = t.substr(0, len);
        if (!letters(prefix)) break;
        size_t count = CountPrefix(pairs, prefix);
        size_t distance = count > target ? count - target : target - count;
        if (distance < best_distance) {
          best_distance = distance;
          corpus->selective_one = prefix;
        }
      }
    }
  }
  // A contact typed as people do: the start of the first name, of the last
  // name and of the e-mail address.
  for (size_t i = n / 2 + 2; i < corpus->items.size(); i += 5) {
    const auto& t = corpus->tokens[i];
    if (t.size() == 3 && t[0].size() >= 4 && t[1].size() >= 4 && t[2].size() >= 8 &&
        letters(t[0]) && letters(t[1])) {
      corpus->selective_three =
          t[0].substr(0, 4) + " " + t[1].substr(0, 4) + " " + t[2].substr(0, 8);
      break;
    }
  }
  // Three common title words that few titles hold together: four-letter
  // prefixes of three words of a title, the candidate with the fewest
  // matches (at least one) among a few dozen.
  size_t fewest = SIZE_MAX;
  for (size_t i = 3, tried = 0; i < corpus->items.size() && tried < 40; i += 5 * 1999) {
    const auto& t = corpus->tokens[i];
    if (t.size() < 3 || !letters(t[0].substr(0, 4)) || !letters(t[1].substr(0, 4)) ||
        !letters(t[2].substr(0, 4))) {
      continue;
    }
    ++tried;
    std::string query = t[0].substr(0, 4) + " " + t[1].substr(0, 4) + " " + t[2].substr(0, 4);
    std::vector<std::string> terms = Tokens(query);
    size_t count = 0;
    for (const auto& tokens : corpus->tokens) count += Matches(terms, tokens);
    if (count >= 1 && count < fewest) {
      fewest = count;
      corpus->common_three = query;
    }
  }
  // The letter that begins the most entries' tokens.
  size_t most = 0;
  for (char c = 'a'; c <= 'z'; ++c) {
    size_t count = CountPrefix(pairs, std::string(1, c));
    if (count > most) {
      most = count;
      corpus->one_letter = std::string(1, c);
    }
  }
  return *corpus;
}

void Fill(const Corpus& corpus, Autocomplete* index) {
  for (const Item& item : corpus.items) {
    if (item.kind == Autocomplete::DOCUMENT) {
      syncer::Thread thread;
      thread.set_id(item.id);
      thread.set_thread_class(proto::threads::ThreadEnum_Class_DOCUMENT);
      thread.mutable_inbox_record()->set_effective_title(item.text);
      thread.set_updated_usec(1);
      thread.set_author_id(corpus.items[0].id);
      index->AddThread(thread, false);
    } else {
      syncer::Lock lock(index->mutex());
      index->AddValue(item.kind, item.id, item.text, false, std::string(), 0);
    }
  }
}

Autocomplete& GetIndex(int n) {
  static std::map<int, std::unique_ptr<Autocomplete>> indexes;
  std::unique_ptr<Autocomplete>& index = indexes[n];
  if (!index) {
    index = std::make_unique<Autocomplete>(proto::rollouts::RolloutState(), "own-user");
    Fill(GetCorpus(n), index.get());
  }
  return *index;
}

enum Query { kSelectiveOne, kSelectiveThree, kOneLetter, kCommonThree };

const std::string& QueryText(const Corpus& corpus, int query) {
  switch (query) {
    case kSelectiveOne:
      return corpus.selective_one;
    case kSelectiveThree:
      return corpus.selective_three;
    case kCommonThree:
      return corpus.common_three;
    default:
      return corpus.one_letter;
  }
}

void BM_Search(benchmark::State& state) {
  const Corpus& corpus = GetCorpus(static_cast<int>(state.range(0)));
  Autocomplete& index = GetIndex(static_cast<int>(state.range(0)));
  const std::string& query = QueryText(corpus, static_cast<int>(state.range(1)));
  size_t results = 0;
  for (auto _ : state) {
    proto::autocomplete::Results answer;
    index.Search(query, &answer, kMask, kLimit, nullptr, nullptr);
    results = answer.results_size() ? answer.results(0).entries_size() : 0;
    benchmark::DoNotOptimize(answer);
  }
  state.SetLabel("'" + query + "'");
  state.counters["kept"] = static_cast<double>(results);
}

void BM_Scan(benchmark::State& state) {
  const Corpus& corpus = GetCorpus(static_cast<int>(state.range(0)));
  const std::string& query = QueryText(corpus, static_cast<int>(state.range(1)));
  std::vector<std::string> terms = Tokens(query);
  size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const Item& item : corpus.items) {
      if (Matches(terms, Tokens(item.text))) ++matches;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetLabel("'" + query + "'");
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_ScanTokenised(benchmark::State& state) {
  const Corpus& corpus = GetCorpus(static_cast<int>(state.range(0)));
  const std::string& query = QueryText(corpus, static_cast<int>(state.range(1)));
  std::vector<std::string> terms = Tokens(query);
  size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const auto& tokens : corpus.tokens) {
      if (Matches(terms, tokens)) ++matches;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetLabel("'" + query + "'");
  state.counters["matches"] = static_cast<double>(matches);
}

// One insertion per token (BM_Build) or the bulk build the database uses
// at start-up (BM_BuildInBulk), over the same calls, then the first search
// (which brings whatever the index defers up to date).
void RunBuild(benchmark::State& state, bool bulk) {
  const Corpus& corpus = GetCorpus(static_cast<int>(state.range(0)));
  size_t index_bytes = 0;
  for (auto _ : state) {
    const size_t heap_before = mallinfo2().uordblks;
    auto index = std::make_unique<Autocomplete>(proto::rollouts::RolloutState(), "own-user");
    if (bulk) {
      index->BuildInBulk([&] { Fill(corpus, index.get()); });
    } else {
      Fill(corpus, index.get());
    }
    proto::autocomplete::Results first;
    index->Search(corpus.one_letter, &first, kMask, kLimit, nullptr, nullptr);
    benchmark::DoNotOptimize(first);
    state.PauseTiming();
    first.Clear();
    index_bytes = mallinfo2().uordblks - heap_before;
    index.reset();
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(corpus.items.size());
  state.counters["index_bytes_per_entry"] =
      static_cast<double>(index_bytes) / static_cast<double>(corpus.items.size());
  state.counters["seconds_per_entry"] = benchmark::Counter(
      static_cast<double>(corpus.items.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Build(benchmark::State& state) { RunBuild(state, false); }
void BM_BuildInBulk(benchmark::State& state) { RunBuild(state, true); }

void QueryArgs(benchmark::internal::Benchmark* b) {
  for (int n : {100000, 1000000}) {
    for (int q : {kSelectiveOne, kSelectiveThree, kOneLetter, kCommonThree}) b->Args({n, q});
  }
}

BENCHMARK(BM_Search)->Apply(QueryArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scan)->Apply(QueryArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanTokenised)->Apply(QueryArgs)->Unit(benchmark::kMicrosecond);
// Both builds of one size run before the next size: the heap that a
// destroyed 10^6 index leaves behind slows a smaller build that follows.
BENCHMARK(BM_Build)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildInBulk)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Build)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildInBulk)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Build)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildInBulk)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
