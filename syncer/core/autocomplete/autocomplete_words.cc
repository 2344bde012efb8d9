// The search for several terms at the default largest match type
// (SearchWords). Every record the terms admit together holds, for each
// term, a token that the term begins.
//
// The search walks the short lists of the terms' first characters at
// once, in the order of their bounds, as a search for one term walks one
// (autocomplete_short.cc). A record's score for the query is at most the
// mean of its bounds in those lists: the share of title tokens the terms
// begin (feature 1) is the mean of the tokens each term begins, no more
// than its list's term begins; the other features but the text ones are
// the same in every list; and the text features, which only the records
// whose text begins with the whole query get, are made up for by raising
// those records' bounds in the first term's list (the groups whose word
// the first term begins) by the difference, times the number of terms.
// So once the kept candidates are full and the mean of the lists' next
// bounds is below the worst of them, no record left can rank among them.
// A thread so raised whose text turns out not to begin with the query is
// held back with the bound it has without the raise, and taken again if
// that bound still comes first: most such texts go on with another word,
// and holding them spares their scores and lets the walk stop sooner.
//
// Where the walk does not apply (a first term of one character, a list
// not built) or passes over more items than the rarest term has records,
// the candidates are taken from the term that begins the fewest tokens
// and titles alone: the entries of its entry tokens and the threads of
// its title postings. Either way each candidate is tested for the terms on
// its own tokens (an entry's tokens by id, a thread's title token texts),
// and is scored only when a bound of its score that costs little may
// still rank it among the kept ones: the text features at their largest
// (TextFeatureBound) and, for a thread, the affinity and recency features
// at bounds that cost no logarithm or exponential (FillThreadBase). The
// matches of a thread, which the score does not need at this match type,
// are gathered for the threads kept.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/autocomplete/autocomplete_scoring.h"
#include "syncer/core/autocomplete/normal_form.h"

namespace syncer {

using autocomplete_scoring::AppendGroup;
using autocomplete_scoring::ApplyTextFeatures;
using autocomplete_scoring::Candidate;
using autocomplete_scoring::EmptyText;
using autocomplete_scoring::FillEntryCandidate;
using autocomplete_scoring::FillThreadBase;
using autocomplete_scoring::FillThreadCandidate;
using autocomplete_scoring::KeepBest;
using autocomplete_scoring::LowerBoundText;
using autocomplete_scoring::RanksBefore;
using autocomplete_scoring::Score;
using autocomplete_scoring::ScoreBelow;
using autocomplete_scoring::StartsWith;
using autocomplete_scoring::TextBegins;
using autocomplete_scoring::TextFeatureBound;

namespace {

// Whether the normal form of `text` may begin with `normalized_query`.
// The normal form maps each code point on its own, so a text whose first
// character is ASCII and maps to one byte begins with that byte; only
// then is the answer false, and the text features are then not set.
bool MayBeginWith(const std::string& text, const std::string& normalized_query) {
  // The normal form of each ASCII character when it is one byte, else -1.
  static const std::array<int, 128> first_bytes = [] {
    std::array<int, 128> bytes;
    std::string normalized;
    for (int c = 0; c < 128; ++c) {
      normalized.clear();
      AppendNormalized(std::string(1, static_cast<char>(c)), &normalized);
      bytes[static_cast<size_t>(c)] =
          normalized.size() == 1 ? static_cast<unsigned char>(normalized[0]) : -1;
    }
    return bytes;
  }();
  if (normalized_query.empty() || text.empty()) return true;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (first >= 128 || first_bytes[first] < 0) return true;
  return first_bytes[first] == static_cast<unsigned char>(normalized_query[0]);
}

// The score of `c` with its text features at their largest for the query.
double BoundWithText(const std::string& normalized_query, Candidate c) {
  if (!MayBeginWith(*c.text, normalized_query)) return Score(c.f);
  const float bound = TextFeatureBound(normalized_query.size(), *c.text);
  if (bound > 0) {
    c.Set(15, 1);
    c.Set(16, bound);
  }
  return Score(c.f);
}

// The number of token texts of `value` that `term` begins.
template <typename V>
int32_t TokensBegun(const V& value, const std::string& term) {
  const auto& texts = value.token_texts;
  int32_t count = 0;
  for (auto it = LowerBoundText(texts, term); it != texts.end() && StartsWith((*it)->first, term);
       ++it) {
    ++count;
  }
  return count;
}

}  // namespace

size_t Autocomplete::WordCandidatesUpTo(const std::string& term, size_t cap) const {
  size_t count = 0;
  const auto& texts = index_->thread_texts_;
  for (auto it = texts.lower_bound(term);
       count < cap && it != texts.end() && StartsWith(it->first, term); ++it) {
    // A text counts itself: the walk passes over it.
    count += 1 + it->second.threads.size();
  }
  const auto& by_text = index_->tokens_by_text_;
  for (auto it = by_text.lower_bound(Token{0, &EmptyText(), term});
       count < cap && it != by_text.end() && StartsWith(it->text, term); ++it) {
    ++count;
  }
  return count;
}

class Autocomplete::WordsSearch {
 public:
  // `fewest`: the candidates of the rarest term, which bounds the texts
  // the terms begin that are worth listing (see tokens_begun).
  WordsSearch(Autocomplete* index, const std::string& query, const std::vector<std::string>& terms,
              uint32_t mask, int32_t limit, size_t fewest);

  // The walk of the terms' short lists; false when it does not apply or
  // passed over `budget` items, with nothing kept.
  bool WalkLists(size_t budget);
  // The candidates of the `seed` term alone.
  void ScoreSeedCandidates(size_t seed);
  // Appends the kept ones to `results`, the threads with their matches.
  void Append(proto::autocomplete::Results* results);

 private:
  // Whether every term but the `skip`-th begins a token of `entry` of
  // `kind`.
  bool EntryHasTerms(uint32_t kind, const Entry& entry, size_t skip);
  // Scores `entry` under `kind` and keeps it when it ranks among the best.
  void ScoreEntry(uint32_t kind, const Entry& entry);
  // The same for `thread`, when every term begins one of its title tokens.
  void ScoreThread(const ThreadEntry& thread);
  // The title tokens of `value` that the `i`-th term begins.
  int32_t TokensBegun(const Value& value, size_t i) const;
  // Whether a bound of a score can no longer rank among the kept ones.
  bool OutOfReach(double bound) const {
    return top_.size() == kept_ && ScoreBelow(bound, top_.front().score);
  }

  Autocomplete* const index_;
  const std::vector<std::string>& terms_;
  const uint32_t mask_;
  const std::string normalized_query_;
  const size_t kept_;
  std::vector<Candidate>& top_;
  WordsScratch& scratch_;
  int64_t now_;
  uint64_t mark_;
};

Autocomplete::WordsSearch::WordsSearch(Autocomplete* index, const std::string& query,
                                       const std::vector<std::string>& terms, uint32_t mask,
                                       int32_t limit, size_t fewest)
    : index_(index),
      terms_(terms),
      mask_(mask),
      normalized_query_(NormalizeString(query)),
      kept_(static_cast<size_t>(limit)),
      top_(index->top_),
      scratch_(index->words_),
      now_(index->search_clock_.Now()),
      mark_(++index->gather_mark_) {
  top_.clear();
  top_.reserve(kept_ + 1);
  // The interned texts each term begins, when they are few beside the
  // threads to test: a title's texts are then looked up by address, which
  // reads none of them.
  const auto& texts = index_->index_->thread_texts_;
  auto& begun_texts = scratch_.texts;
  if (begun_texts.size() < terms_.size()) begun_texts.resize(terms_.size());
  scratch_.by_address.assign(terms_.size(), 1);
  const size_t most_texts = 2 * fewest + 64;
  for (size_t i = 0; i < terms_.size(); ++i) {
    std::vector<const ThreadText*>& begun = begun_texts[i];
    begun.clear();
    for (auto text = texts.lower_bound(terms_[i]);
         text != texts.end() && StartsWith(text->first, terms_[i]); ++text) {
      if (begun.size() == most_texts) {
        scratch_.by_address[i] = 0;
        break;
      }
      begun.push_back(&*text);
    }
    std::sort(begun.begin(), begun.end());
  }
  std::vector<Token>& probes = scratch_.probes;
  probes.resize(terms_.size());
  for (size_t i = 0; i < terms_.size(); ++i) probes[i].text = terms_[i];
}

int32_t Autocomplete::WordsSearch::TokensBegun(const Value& value, size_t i) const {
  if (!scratch_.by_address[i]) return ::syncer::TokensBegun(value, terms_[i]);
  const std::vector<const ThreadText*>& begun = scratch_.texts[i];
  int32_t count = 0;
  for (const ThreadText* text : value.token_texts) {
    count += std::binary_search(begun.begin(), begun.end(), text);
  }
  return count;
}

bool Autocomplete::WordsSearch::EntryHasTerms(uint32_t kind, const Entry& entry, size_t skip) {
  const auto& by_id = index_->index_->tokens_by_id_;
  for (size_t i = 0; i < terms_.size(); ++i) {
    if (i == skip) continue;
    Token& probe = scratch_.probes[i];
    probe.id = &entry.id;
    bool found = false;
    for (auto t = by_id.lower_bound(probe);
         t != by_id.end() && *t->id == entry.id && StartsWith(t->text, terms_[i]); ++t) {
      if (t->kind == kind) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

void Autocomplete::WordsSearch::ScoreEntry(uint32_t kind, const Entry& entry) {
  Candidate c;
  FillEntryCandidate(kind, entry, index_->user_id_, &c);
  if (OutOfReach(BoundWithText(normalized_query_, c))) return;
  if (MayBeginWith(*c.text, normalized_query_)) {
    ApplyTextFeatures(normalized_query_, *c.text, &scratch_.text, &c);
  }
  c.score = Score(c.f);
  KeepBest(kept_, std::move(c), &top_);
}

void Autocomplete::WordsSearch::ScoreThread(const ThreadEntry& thread) {
  // Feature 1 is the share of the terms' matches in the last title Value
  // that any term matched (a thread has one title).
  std::vector<char>& found = scratch_.found;
  found.assign(terms_.size(), 0);
  int32_t matches = 0;
  for (const auto& v : thread.values) {
    if (v->match_type != TITLE) break;  // the titles come first
    if (!v->linked) continue;
    int32_t count = 0;
    for (size_t i = 0; i < terms_.size(); ++i) {
      const int32_t begun = TokensBegun(*v, i);
      if (begun > 0) found[i] = 1;
      count += begun;
    }
    if (count > 0) matches = count;
  }
  if (std::find(found.begin(), found.end(), 0) != found.end()) return;
  const float share = static_cast<float>(matches) / static_cast<float>(terms_.size());
  Candidate c;
  FillThreadBase(thread, now_, &c, /*bound=*/true);
  c.Set(1, share);
  if (OutOfReach(BoundWithText(normalized_query_, c))) return;
  c = Candidate();
  FillThreadBase(thread, now_, &c);
  c.Set(1, share);
  if (MayBeginWith(*c.text, normalized_query_)) {
    ApplyTextFeatures(normalized_query_, *c.text, &scratch_.text, &c);
  }
  c.score = Score(c.f);
  KeepBest(kept_, std::move(c), &top_);
}

bool Autocomplete::WordsSearch::WalkLists(size_t budget) {
  Autocomplete& index = *index_;
  const std::string& first = terms_[0];
  const size_t first_size = PrefixSize(first, kShortCharacters);
  // A text that begins with the query has the first term as the start of
  // its first word: it is in one of the first list's groups.
  const std::string& query = normalized_query_;
  if (first_size == 0 || query.size() <= first.size() || query.compare(0, first.size(), first) != 0 ||
      query[first.size()] != ' ') {
    return false;
  }
  index.RefreshShortLists();
  now_ = index.search_clock_.Now();
  if (now_ < index.latest_bound_usec_) return false;
  auto& lists = index.index_->short_lists_;
  const size_t n = terms_.size();
  std::vector<ShortList*> walked(n);
  for (size_t i = 0; i < n; ++i) {
    size_t size = PrefixSize(terms_[i], kShortCharacters);
    if (size == 0) size = terms_[i].size();
    auto list = lists.find(terms_[i].substr(0, size));
    if (list == lists.end()) return false;
    walked[i] = &list->second;
  }
  const std::string first_prefix = first.substr(0, first_size);
  const double terms = static_cast<double>(n);
  // A record holds a token the first term begins: where the term is
  // longer than its list's, the walk passes over the items that cannot.
  const uint32_t need = FollowsOf(first, first_size);
  RaisedShortWalk first_walk(*walked[0], first, need, {first_prefix.size(), query.size(), terms},
                             &index.raised_walk_scratch_);
  using ListIterator = decltype(walked[1]->items.begin());
  std::vector<std::pair<ListIterator, ListIterator>> rest;
  rest.reserve(n - 1);
  for (size_t i = 1; i < n; ++i) rest.emplace_back(walked[i]->items.begin(), walked[i]->items.end());
  // The first list raises the records whose text begins with its term as
  // if their texts began with the whole query. A thread whose text turns
  // out not to is held back with the bound it has without that raise, so
  // that the walk's bounds fall as they would have had the lists known.
  std::vector<float>& unraised = scratch_.unraised;
  std::vector<ShortItem>& held = scratch_.held;
  unraised.clear();
  held.clear();
  size_t unraised_taken = 0;
  auto held_after = [](const ShortItem& a, const ShortItem& b) { return ShortItemOrder()(b, a); };
  ShortItem first_item;
  std::vector<ShortReadAhead> heads;
  heads.reserve(n);
  heads.emplace_back([&]() -> const ShortItem* {
    const ShortItem* item = first_walk.Peek();
    if (item == nullptr) return nullptr;
    first_item = *item;
    unraised.push_back(first_walk.PeekedUnraisedBound());
    first_walk.Pop();
    return &first_item;
  });
  for (size_t i = 1; i < n; ++i) {
    auto* at = &rest[i - 1];
    heads.emplace_back([at]() -> const ShortItem* {
      if (at->first == at->second) return nullptr;
      const ShortItem* item = &*at->first;
      ++at->first;
      return item;
    });
  }
  auto head = [&](size_t i) -> const ShortItem* {
    const ShortItem* item = heads[i].Front();
    if (i != 0 || held.empty()) return item;
    if (item == nullptr || ShortItemOrder()(held.front(), *item)) return &held.front();
    return item;
  };
  size_t passed = 0;
  while (true) {
    // A list at its end has given every record that holds its term, and
    // so every candidate.
    size_t next = 0;
    double sum = 0;
    const ShortItem* taken = nullptr;
    for (size_t i = 0; i < n; ++i) {
      const ShortItem* item = head(i);
      if (item == nullptr) return true;
      sum += static_cast<double>(item->bound);
      if (taken == nullptr || ShortItemOrder::BoundBefore(item->bound, taken->bound)) {
        taken = item;
        next = i;
      }
    }
    if (top_.size() == kept_) {
      // The mean, with the margin of a raised bound for the rounding of
      // the scores summed in single precision (NaN stays NaN: no record
      // left scores a number).
      const double mean = sum / terms;
      if (ScoreBelow(mean + 1e-5 * (std::fabs(mean) + 512), top_.front().score)) return true;
    }
    if (++passed > budget) {
      top_.clear();
      return false;
    }
    ShortItem item = *taken;
    float unraised_bound = item.bound;
    if (!held.empty() && taken == &held.front()) {
      std::pop_heap(held.begin(), held.end(), held_after);
      held.pop_back();
    } else {
      heads[next].Pop();
      if (next == 0) unraised_bound = unraised[unraised_taken++];
    }
    if (item.stale()) continue;
    if (item.thread()) {
      const ThreadEntry& thread = *static_cast<const ThreadEntry*>(item.record);
      if (thread.gather_mark == mark_) continue;
      if (unraised_bound < item.bound && !TextBegins(normalized_query_, thread.text)) {
        item.bound = unraised_bound;
        held.push_back(item);
        std::push_heap(held.begin(), held.end(), held_after);
        continue;
      }
      thread.gather_mark = mark_;
      if (index.IsVisible(mask_, thread.kind, thread.id)) ScoreThread(thread);
      continue;
    }
    // An entry is scored under each kind of the tokens the first term
    // begins, all at once.
    const Entry& entry = *static_cast<const Entry*>(item.record);
    if (entry.gather_mark == mark_) continue;
    entry.gather_mark = mark_;
    uint32_t kinds = 0;
    Token& probe = scratch_.probes[0];
    probe.id = &entry.id;
    const auto& by_id = index.index_->tokens_by_id_;
    for (auto t = by_id.lower_bound(probe);
         t != by_id.end() && t->entry == &entry && StartsWith(t->text, first); ++t) {
      kinds |= t->kind;
    }
    for (uint32_t left = kinds; left != 0; left &= left - 1) {
      const uint32_t kind = left & (~left + 1);
      if (index.IsVisible(mask_, kind, entry.id) && EntryHasTerms(kind, entry, 0)) {
        ScoreEntry(kind, entry);
      }
    }
  }
}

void Autocomplete::WordsSearch::ScoreSeedCandidates(size_t seed) {
  // A walk given up may have marked records: a new mark.
  mark_ = ++index_->gather_mark_;
  top_.clear();
  const std::string& seed_term = terms_[seed];
  // Entries: each (token kind, entry) once.
  auto& entries = scratch_.entries;
  entries.clear();
  const auto& by_text = index_->index_->tokens_by_text_;
  for (auto it = by_text.lower_bound(Token{0, &EmptyText(), seed_term});
       it != by_text.end() && StartsWith(it->text, seed_term); ++it) {
    entries.emplace_back(it->kind, it->entry);
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  for (const auto& key : entries) {
    const Entry& entry = *key.second;
    if (!index_->IsVisible(mask_, key.first, entry.id)) continue;
    if (EntryHasTerms(key.first, entry, seed)) ScoreEntry(key.first, entry);
  }
  // Threads: each once, from the postings of the seed's title texts.
  const auto& texts = index_->index_->thread_texts_;
  for (auto text = texts.lower_bound(seed_term);
       text != texts.end() && StartsWith(text->first, seed_term); ++text) {
    for (const ThreadEntry* thread : text->second.threads.items()) {
      if (thread->gather_mark == mark_) continue;
      thread->gather_mark = mark_;
      if (index_->IsVisible(mask_, thread->kind, thread->id)) ScoreThread(*thread);
    }
  }
}

bool Autocomplete::SearchWords(const std::string& query, const std::vector<std::string>& terms,
                               uint32_t mask, int32_t limit,
                               proto::autocomplete::Results* results) {
  // The title postings are complete but while a bulk build runs.
  if (bulk_ || terms.size() < 2 || limit <= 0) return false;
  size_t seed = 0;
  size_t fewest = WordCandidatesUpTo(terms[0], SIZE_MAX);
  for (size_t i = 1; i < terms.size() && fewest > 0; ++i) {
    const size_t count = WordCandidatesUpTo(terms[i], fewest);
    if (count < fewest) {
      fewest = count;
      seed = i;
    }
  }
  WordsSearch search(this, query, terms, mask, limit, fewest);
  // The walk passes over at most as many items as the seed has
  // candidates, which costs about what scoring those does.
  const size_t floor = words_walk_floor_for_testing_;
  if (fewest >= floor && search.WalkLists(floor == 0 ? SIZE_MAX : fewest)) {
    ++words_walks_for_testing_;
  } else {
    search.ScoreSeedCandidates(seed);
  }
  search.Append(results);
  return true;
}

void Autocomplete::WordsSearch::Append(proto::autocomplete::Results* results) {
  std::vector<Candidate>& top = top_;
  const std::vector<std::string>& terms = terms_;
  const std::string& normalized_query = normalized_query_;
  const int64_t now = now_;
  if (top.empty()) return;
  std::sort(top.begin(), top.end(), RanksBefore);

  // The kept threads with their matches, each Value's terms in query
  // order.
  ShortMatches& matches = index_->short_matches_;
  matches.Clear();
  for (Candidate& c : top) {
    if (!c.thread_result) continue;
    const ThreadEntry& thread = *index_->threads_.Find(*c.id);
    const size_t run = matches.End();
    for (const auto& v : thread.values) {
      if (v->match_type != TITLE) break;
      if (!v->linked) continue;
      const auto& token_texts = v->token_texts;
      for (const std::string& term : terms) {
        for (auto it = LowerBoundText(token_texts, term);
             it != token_texts.end() && StartsWith((*it)->first, term); ++it) {
          matches.Add(run, v.get(), &term, &(*it)->first);
        }
      }
    }
    Candidate& matched = *index_->candidate_room_->Fresh();
    FillThreadCandidate(thread, matches.Since(run), static_cast<int32_t>(terms.size()), now,
                        &index_->short_tokens_, &matched);
    ApplyTextFeatures(normalized_query, *matched.text, &scratch_.text, &matched);
    matched.score = Score(matched.f);
    std::swap(c, matched);
  }
  AppendGroup(&top, top.size(), results);
  index_->candidate_room_->GiveBack(&top);
}

}  // namespace syncer
