// The short lists of the autocomplete index: for every term of one or two
// characters, the records a search for that term alone finds, in the order
// of an upper bound of their score, so that the search scores the best few
// and stops (SearchShortTerm). A search for such a term otherwise scores a
// large share of the index.
//
// A list is built from the token tables: the entry tokens the term begins
// and the threads whose title holds such a token (one prefix range of each
// table). After a bulk build a thread of the index's own builds every list
// (BuildShortListsInBackground): it collects a list's items in short steps
// under the lock, sorts them without it, and puts the list in under the
// lock, with the items of the records that changed meanwhile made anew. A
// search that needs a list not built yet builds that one the same way
// before it takes the lock (PrepareShortList), in larger steps without a
// pause; the background build waits meanwhile, and leaves that list to it.
// The database's start-up holds the build instead, and its release builds
// every list at once (BuildAllShortLists, autocomplete_short_all.cc).
//
// A search for a single longer term walks the list of its first two
// characters, which holds every record the term finds, passing over the
// others (SearchSingleTerm). Its bounds hold for the longer term but where
// the record's text begins with the longer term: it raises those texts'
// feature 16, by one amount for each length of text, so the list keeps
// those records' items (its members, marked in their tags when they are
// made) aside as well, grouped by the first word of the text and its
// length, and the walk (autocomplete_short_walk.cc) merges the groups
// whose word the term begins, their bounds raised, with the rest of the
// list. The groups are made with the list, and a member item put into the
// list goes into its group at once. A term that begins few of the list's
// tokens instead scores the items a list of its own would hold, made for
// that search and taken from a heap in list order: the same bounds hold
// for a term of any length.
//
// Built lists follow the records lazily: every change to a record's tokens,
// title, kind or affinity gives it a new stamp, which leaves its items
// stale, and marks it; the marked records get their items anew in the
// built lists before a search reads them. Stale items are passed over and
// dropped once the items made since the last compaction reach a share of
// the lists. Equal items are equal in every field, so an entry's item
// made twice from the same state of its record is held once; a thread's
// bound takes its recency as of the time the item is made, so a thread may
// have two live items, and the search scores it once.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/autocomplete/autocomplete_scoring.h"
#include "syncer/core/base/bucket_sort.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/parallel_sort.h"

namespace syncer {

using autocomplete_scoring::AppendGroup;
using autocomplete_scoring::ApplyTextFeatures;
using autocomplete_scoring::Candidate;
using autocomplete_scoring::ChangedBound;
using autocomplete_scoring::CodePoints;
using autocomplete_scoring::FillEntryCandidate;
using autocomplete_scoring::FillThreadBase;
using autocomplete_scoring::FillThreadCandidate;
using autocomplete_scoring::KeepBest;
using autocomplete_scoring::kTitleTokensWeight;
using autocomplete_scoring::LowerBoundText;
using autocomplete_scoring::RanksBefore;
using autocomplete_scoring::Score;
using autocomplete_scoring::ShortBound;
using autocomplete_scoring::ScoreBelow;
using autocomplete_scoring::StartsWith;
using autocomplete_scoring::TextBegins;
using autocomplete_scoring::TextFeatureBound;

namespace {

// The least string above every string that begins with `prefix`; empty
// when there is none.
std::string PastPrefix(std::string prefix) {
  while (!prefix.empty()) {
    unsigned char last = static_cast<unsigned char>(prefix.back());
    if (last != 0xFF) {
      prefix.back() = static_cast<char>(last + 1);
      return prefix;
    }
    prefix.pop_back();
  }
  return prefix;
}

// How many entry tokens or thread titles a step of the background build
// walks under the lock, and a step of a search's own build: the longest a
// writer waits for the lock meanwhile.
constexpr size_t kStepRecords = 512;
constexpr size_t kSearchStepRecords = 8192;

// Making an item reads a record and its text, each somewhere else on the
// heap: the loops ask for the records a few items ahead, and for their
// texts once the records are in, so that the waits for memory overlap.
constexpr size_t kAhead = 8;

template <typename Record>
void PrefetchRecord(const Record* record) {
  __builtin_prefetch(record);
  __builtin_prefetch(reinterpret_cast<const char*>(record) + 64);
}

template <typename Record>
void PrefetchText(const Record* record) {
  __builtin_prefetch(record->text.data());
}

// Appends to `items` one item for each (record, detail) of `work`, made by
// make(record, detail), with the records and their texts asked for ahead.
// On the calling thread: starting threads for a few thousand items costs
// more than it saves.
template <typename Item, typename Record, typename Detail, typename Make>
void AppendItems(const std::vector<std::pair<const Record*, Detail>>& work,
                 std::vector<Item>* items, Make make) {
  const size_t base = items->size();
  const size_t count = work.size();
  items->resize(base + count);
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) PrefetchRecord(work[i + kAhead].first);
    if (i + kAhead / 2 < count) PrefetchText(work[i + kAhead / 2].first);
    (*items)[base + i] = make(*work[i].first, work[i].second);
  }
}

}  // namespace

// static
Autocomplete::KeyedShortItem Autocomplete::Keyed(const ShortItem& item, const std::string& id) {
  return KeyedShortItem{ShortItemOrder::BoundKey(item.bound), IdKey(id), item.record, item.tag,
                        item.follows};
}

// static
bool Autocomplete::KeyedBefore(const KeyedShortItem& a, const KeyedShortItem& b) {
  if (a.bound_key != b.bound_key) return a.bound_key < b.bound_key;
  if (a.kind_number() != b.kind_number()) return a.kind_number() < b.kind_number();
  if (a.id_key != b.id_key) return a.id_key < b.id_key;
  return ShortItemOrder()(a.item(), b.item());
}

void Autocomplete::SortShortItems(std::vector<KeyedShortItem>* keyed,
                                  std::vector<ShortItem>* items) {
  // Many records share a bound (equal features), and their order then
  // goes by id: the ids' first bytes spare the sort a read of most records.
  ParallelSort(keyed, KeyedBefore);
  items->clear();
  items->reserve(keyed->size());
  const KeyedShortItem* last = nullptr;
  for (const KeyedShortItem& k : *keyed) {
    // Equal items are equal in every field: each is kept once.
    if (last != nullptr && !KeyedBefore(*last, k)) continue;
    items->push_back(k.item());
    last = &k;
  }
  std::vector<KeyedShortItem>().swap(*keyed);
}

// static
void Autocomplete::SortShortList(std::vector<ShortItem>* items) {
  const size_t n = items->size();
  if (n < 2) return;
  // Each item's bound and kind as one key, made once, with its bucket:
  // +inf; as many equal spans of the finite bounds as there are items,
  // from the highest down; -inf; NaN. The keys move to their buckets with
  // the items' places, so that the sort of each bucket compares keys held
  // side by side and moves small pairs; the items move once, at the end.
  struct Keyed {
    uint64_t key;
    uint32_t at;
    uint32_t bucket;
  };
  float high = -std::numeric_limits<float>::infinity();
  float low = std::numeric_limits<float>::infinity();
  for (const ShortItem& item : *items) {
    if (!std::isfinite(item.bound)) continue;
    high = std::max(high, item.bound);
    low = std::min(low, item.bound);
  }
  const size_t spans = n;
  const double scale =
      high > low ? static_cast<double>(spans - 1) / (static_cast<double>(high) - low) : 0;
  std::vector<Keyed> keyed(n);
  for (uint32_t i = 0; i < n; ++i) {
    const ShortItem& item = (*items)[i];
    const float bound = item.bound;
    size_t bucket;
    if (std::isnan(bound)) {
      bucket = spans + 2;
    } else if (std::isinf(bound)) {
      bucket = bound > 0 ? 0 : spans + 1;
    } else {
      const auto span = static_cast<size_t>((static_cast<double>(high) - bound) * scale);
      bucket = 1 + std::min(spans - 1, span);
    }
    keyed[i] = Keyed{ShortItemOrder::BoundAndKindKey(item), i, static_cast<uint32_t>(bucket)};
  }
  auto bucket_at = [&keyed](size_t i) -> size_t { return keyed[i].bucket; };
  const std::vector<size_t> starts = BucketStarts(n, spans + 3, bucket_at);
  std::vector<Keyed> placed(n);
  {
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    for (const Keyed& k : keyed) placed[next[k.bucket]++] = k;
  }
  std::vector<Keyed>().swap(keyed);
  SortEachBucket(&placed, starts, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  // Each run of equal bounds and kinds by id, the first bytes of each
  // read once (many records share a bound).
  std::vector<std::pair<uint64_t, uint32_t>> run;
  constexpr size_t kAhead = 8;
  for (size_t begin = 0; begin < n;) {
    size_t end = begin + 1;
    while (end < n && placed[end].key == placed[begin].key) ++end;
    if (end - begin > 1) {
      run.clear();
      for (size_t i = begin; i < end; ++i) {
        if (i + kAhead < end) __builtin_prefetch((*items)[placed[i + kAhead].at].record);
        run.emplace_back(IdKey((*items)[placed[i].at].id()), placed[i].at);
      }
      std::sort(run.begin(), run.end(), [items](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return ShortItemOrder()((*items)[a.second], (*items)[b.second]);
      });
      for (size_t i = begin; i < end; ++i) placed[i].at = run[i - begin].second;
    }
    begin = end;
  }
  std::vector<ShortItem> sorted;
  sorted.reserve(n);
  for (const Keyed& k : placed) sorted.push_back((*items)[k.at]);
  items->swap(sorted);
}

// static
size_t Autocomplete::PrefixSize(const std::string& text, size_t characters) {
  size_t size = 0;
  for (size_t n = 0; n < characters; ++n) {
    if (size == text.size()) return 0;
    ++size;
    while (size < text.size() && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) ++size;
  }
  return size;
}

// static
bool Autocomplete::IsShortTerm(const std::string& term) {
  for (size_t characters = 1; characters <= kShortCharacters; ++characters) {
    if (PrefixSize(term, characters) == term.size()) return !term.empty();
  }
  return false;
}

bool Autocomplete::ShortListsMayBeRead() const {
  // A list the background build puts in during a bulk build lacks the
  // pending tokens: their records get their items once the bulk ends.
  return !index_->short_lists_.empty() || short_building_;
}

void Autocomplete::MarkShortDirty(const Entry* entry) {
  ++entry->short_state.stamp;
  if (short_staging_ > 0) short_changed_.emplace_back(entry, false);
  if (ShortListsMayBeRead()) QueueShortRefresh(entry);
}

void Autocomplete::MarkShortDirty(const ThreadEntry* thread) {
  ++thread->short_state.stamp;
  if (short_staging_ > 0) short_changed_.emplace_back(thread, true);
  if (ShortListsMayBeRead()) QueueShortRefresh(thread);
}

void Autocomplete::QueueShortRefresh(const Entry* entry) {
  if (entry->short_state.dirty) return;
  entry->short_state.dirty = true;
  short_dirty_entries_.push_back(entry);
}

void Autocomplete::QueueShortRefresh(const ThreadEntry* thread) {
  if (thread->short_state.dirty) return;
  thread->short_state.dirty = true;
  short_dirty_threads_.push_back(thread);
}

template <typename F>
void Autocomplete::ForEachTokenKindBegun(const Entry& entry, const std::string& term,
                                         F f) const {
  const auto& by_id = index_->tokens_by_id_;
  for (auto it = by_id.lower_bound(Token{0, &entry.id, term});
       it != by_id.end() && it->entry == &entry && StartsWith(it->text, term); ++it) {
    if (!f(it->kind, it->text)) return;
  }
}

void Autocomplete::ShortItemsOf(const Entry& entry, const std::string& term,
                                std::vector<ShortItem>* items) {
  std::vector<std::pair<uint32_t, uint32_t>> kinds;  // kind, follows
  ForEachTokenKindBegun(entry, term, [&](uint32_t kind, const std::string& text) {
    auto at =
        std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
    if (at == kinds.end()) at = kinds.insert(kinds.end(), {kind, 0});
    at->second |= FollowsOf(text, term.size());
    return true;
  });
  for (const auto& [kind, follows] : kinds) {
    items->push_back(MakeShortItem(kind, entry, term, follows));
  }
}

// static
int32_t Autocomplete::TitleTokensBegun(const ThreadEntry& thread, const std::string& term,
                                       uint32_t* follows) {
  int32_t count = 0;
  for (const auto& v : thread.values) {
    if (v->match_type != TITLE) break;  // the titles come first
    if (!v->linked) continue;
    const auto& texts = v->token_texts;
    for (auto it = LowerBoundText(texts, term);
         it != texts.end() && StartsWith((*it)->first, term); ++it) {
      ++count;
      if (follows != nullptr) *follows |= FollowsOf((*it)->first, term.size());
    }
  }
  return count;
}

void Autocomplete::ShortItemsOf(const ThreadEntry& thread, const std::string& term,
                                std::vector<ShortItem>* items) {
  uint32_t follows = 0;
  const int32_t count = TitleTokensBegun(thread, term, &follows);
  if (count == 0) return;
  const int64_t now = search_clock_.Now();
  latest_bound_usec_ = std::max(latest_bound_usec_, now);
  items->push_back(MakeShortItem(thread, count, term, now, follows));
}

void Autocomplete::RefreshShortLists() {
  if (short_dirty_entries_.empty() && short_dirty_threads_.empty()) return;
  auto& lists = index_->short_lists_;
  std::vector<NewShortItem> added;
  std::vector<ShortItem> items;
  std::vector<std::string> terms;
  // The built lists of the short terms of `text`.
  auto add_terms = [&](const std::string& text) {
    ForEachShortPrefix(text, [&](size_t size) {
      std::string term = text.substr(0, size);
      if (lists.count(term) && std::find(terms.begin(), terms.end(), term) == terms.end()) {
        terms.push_back(std::move(term));
      }
    });
  };
  auto add_items = [&](const std::string& term) {
    ShortList* list = &lists.find(term)->second;
    for (const ShortItem& item : items) added.push_back(NewShortItem{list, item});
    items.clear();
  };
  const auto& by_id = index_->tokens_by_id_;
  for (const Entry* entry : short_dirty_entries_) {
    entry->short_state.dirty = false;
    terms.clear();
    for (auto it = by_id.lower_bound(Token{0, &entry->id, std::string()});
         it != by_id.end() && it->entry == entry; ++it) {
      add_terms(it->text);
    }
    for (const std::string& term : terms) {
      ShortItemsOf(*entry, term, &items);
      add_items(term);
    }
  }
  short_dirty_entries_.clear();
  for (const ThreadEntry* thread : short_dirty_threads_) {
    thread->short_state.dirty = false;
    terms.clear();
    for (const auto& v : thread->values) {
      if (v->match_type != TITLE || !v->linked) continue;
      for (const ThreadText* text : v->token_texts) add_terms(text->first);
    }
    for (const std::string& term : terms) {
      ShortItemsOf(*thread, term, &items);
      add_items(term);
    }
  }
  short_dirty_threads_.clear();
  short_made_ += added.size();

  // Into the lists list by list in their order: a run that is large for
  // its list is merged in at once, a small one inserted item by item.
  // Items equal in this order are equal in every field, so an unstable
  // sort on a few threads orders them as one sort would.
  ParallelSort(&added, [](const NewShortItem& a, const NewShortItem& b) {
    if (a.list != b.list) return std::less<const ShortList*>()(a.list, b.list);
    return ShortItemOrder()(a.item, b.item);
  });
  std::vector<ShortItem> run;
  for (size_t begin = 0; begin < added.size();) {
    ShortList* list = added[begin].list;
    size_t end = begin;
    while (end < added.size() && added[end].list == list) ++end;
    if (end - begin >= list->items.size() / 8) {
      run.clear();
      for (size_t i = begin; i < end; ++i) run.push_back(added[i].item);
      list->items.InsertSorted(&run);
    } else {
      for (size_t i = begin; i < end; ++i) list->items.insert(added[i].item);
    }
    // The same for the members: a move of every member's place for each
    // one put in, or the groups made anew.
    size_t members = 0;
    for (size_t i = begin; i < end; ++i) members += added[i].item.member() ? 1 : 0;
    if (list->grouped && members >= list->members.size() / 8 && members > 0) {
      GroupShortText(list);
    } else if (list->grouped) {
      for (size_t i = begin; i < end; ++i) {
        if (added[i].item.member()) AddShortMember(added[i].item, list);
      }
    }
    begin = end;
  }
  MaybeCompactShortLists();
}

void Autocomplete::MaybeCompactShortLists() {
  if (short_made_ < 4096 || short_made_ < short_compacted_size_ / 4) return;
  size_t held = 0;
  std::vector<ShortItem> live;
  for (auto& term_list : index_->short_lists_) {
    ShortList& list = term_list.second;
    live.clear();
    for (const ShortItem& item : list.items) {
      if (!item.stale()) live.push_back(item);
    }
    if (live.size() == list.items.size()) {
      held += live.size();
      continue;
    }
    held += live.size();
    list.items.clear();
    list.items.InsertSorted(&live);
    DropStaleMembers(&list);
  }
  short_made_ = 0;
  short_compacted_size_ = held;
}

Autocomplete::ShortList* Autocomplete::BuiltShortList(const std::string& term) {
  auto& lists = index_->short_lists_;
  auto found = lists.find(term);
  if (found != lists.end()) return &found->second;
  std::vector<KeyedShortItem> keyed;
  keyed.reserve(EstimatedShortItems(term));
  ShortCollection at;
  CollectShortItems(term, 0, &at, &keyed);
  if (keyed.empty()) return nullptr;
  std::vector<ShortItem> items;
  SortShortItems(&keyed, &items);
  ShortList* list = &lists[term];
  list->items.AssignSorted(&items);
  if (GroupsShortText(term)) GroupShortText(list);
  short_compacted_size_ += list->items.size();
  return list;
}

void Autocomplete::CollectShortItems(const std::string& term, size_t budget,
                                     ShortCollection* at, std::vector<KeyedShortItem>* items) {
  size_t walked = 0;
  auto more = [&](size_t records) {
    walked += records;
    return budget == 0 || walked <= budget;
  };
  if (!at->texts) {
    const auto& by_text = index_->tokens_by_text_;
    if (at->text.empty()) at->text = term;
    // An entry has a token kind once however many tokens the term begins,
    // with the follows of them all.
    std::vector<std::pair<const Entry*, std::pair<uint32_t, uint32_t>>> found;  // kind, follows
    auto make_items = [&]() {
      std::sort(found.begin(), found.end());
      size_t kept = 0;
      for (size_t i = 0; i < found.size(); ++i) {
        if (kept != 0 && found[kept - 1].first == found[i].first &&
            found[kept - 1].second.first == found[i].second.first) {
          found[kept - 1].second.second |= found[i].second.second;
        } else {
          found[kept++] = found[i];
        }
      }
      found.resize(kept);
      AppendItems(found, items, [&](const Entry& entry, std::pair<uint32_t, uint32_t> detail) {
        return Keyed(MakeShortItem(detail.first, entry, term, detail.second), entry.id);
      });
    };
    // Sized once: a large allocation is slow right after the start, when
    // the heap holds much that the start let go.
    size_t tokens = 0;
    for (auto it = by_text.lower_bound(Token{0, &at->id, at->text});
         it != by_text.end() && StartsWith(it->text, term) && (budget == 0 || tokens < budget);
         ++it) {
      ++tokens;
    }
    found.reserve(tokens);
    auto it = by_text.lower_bound(Token{0, &at->id, at->text});
    for (; it != by_text.end() && StartsWith(it->text, term); ++it) {
      if (!more(1)) {
        at->id = *it->id;
        at->text = it->text;
        make_items();
        return;
      }
      found.push_back({it->entry, {it->kind, FollowsOf(it->text, term.size())}});
    }
    make_items();
    at->texts = true;
    at->text = term;
  }
  // The texts of thread Values (never erased), each with the threads whose
  // titles hold it now, once per title: a thread comes as often as its
  // titles' tokens begin with the term.
  auto& postings = index_->thread_texts_;
  if (!at->counting) {
    size_t added = 0, step = walked;
    for (auto it = postings.lower_bound(at->text);
         it != postings.end() && StartsWith(it->first, term); ++it) {
      const size_t size = it->second.threads.Sorted().size();
      step += 1 + size;
      if (budget != 0 && step > budget && step - walked > 1 + size) break;
      added += size;
    }
    at->threads.reserve(at->threads.size() + added);
    for (auto it = postings.lower_bound(at->text);
         it != postings.end() && StartsWith(it->first, term); ++it) {
      const auto& posting = it->second.threads.Sorted();
      if (!more(1 + posting.size()) && walked > 1 + posting.size()) {
        at->text = it->first;
        return;
      }
      const uint32_t follows = FollowsOf(it->first, term.size());
      for (const ThreadEntry* thread : posting) at->threads.emplace_back(thread, follows);
    }
    std::sort(at->threads.begin(), at->threads.end());
    at->counting = true;
  }
  // One item a thread. A thread that changed while the texts were walked
  // may be counted from two states: the caller makes its item anew.
  const auto& threads = at->threads;
  std::vector<std::pair<const ThreadEntry*, ShortTermCount>> counted;
  counted.reserve(budget == 0 ? threads.size() - at->made
                              : std::min(budget, threads.size() - at->made));
  while (at->made < threads.size()) {
    const ThreadEntry* thread = threads[at->made].first;
    ShortTermCount count{&term, 0, 0};
    size_t end = at->made;
    for (; end < threads.size() && threads[end].first == thread; ++end) {
      count.follows |= threads[end].second;
    }
    if (!more(1)) break;
    count.title_tokens = static_cast<int32_t>(end - at->made);
    counted.emplace_back(thread, count);
    at->made = end;
  }
  const int64_t now = search_clock_.Now();
  if (!counted.empty()) latest_bound_usec_ = std::max(latest_bound_usec_, now);
  AppendItems(counted, items, [&](const ThreadEntry& thread, const ShortTermCount& count) {
    ShortItem item;
    MakeShortItems(thread, &count, 1, now, &item);
    return Keyed(item, thread.id);
  });
  if (at->made < threads.size()) return;
  std::vector<std::pair<const ThreadEntry*, uint32_t>>().swap(at->threads);
  at->done = true;
}

size_t Autocomplete::EstimatedShortItems(const std::string& term) const {
  const std::string* terms[] = {&term};
  size_t estimate = 0;
  EstimatedShortItems(terms, 1, &estimate);
  return estimate;
}

void Autocomplete::EstimatedShortItems(const std::string* const* terms, size_t count,
                                       size_t* estimates) const {
  assert(count <= kMaxEstimated);
  // From the tables' arrays: the entry tokens and thread title tokens each
  // term begins (0 for a term of bytes 0xFF alone), the ranks of the term
  // and of the least text past it. The searches of one table are made
  // together: right after an idle spell each step of each is a wait for
  // memory.
  std::string past[kMaxEstimated];
  const std::string none;
  Token token_probes[2 * kMaxEstimated];
  ThreadToken title_probes[2 * kMaxEstimated];
  for (size_t i = 0; i < count; ++i) {
    past[i] = PastPrefix(*terms[i]);
    // The term itself stands for an empty past: both ranks are the same.
    const std::string& end = past[i].empty() ? *terms[i] : past[i];
    token_probes[2 * i] = Token{0, &none, *terms[i]};
    token_probes[2 * i + 1] = Token{0, &none, end};
    title_probes[2 * i] = ThreadToken{nullptr, terms[i]};
    title_probes[2 * i + 1] = ThreadToken{nullptr, &end};
  }
  size_t token_ranks[2 * kMaxEstimated];
  size_t title_ranks[2 * kMaxEstimated];
  index_->tokens_by_text_.ApproximateRanks(token_probes, 2 * count, token_ranks);
  index_->thread_tokens_.ApproximateRanks(title_probes, 2 * count, title_ranks);
  for (size_t i = 0; i < count; ++i) {
    estimates[i] = token_ranks[2 * i + 1] - token_ranks[2 * i] + title_ranks[2 * i + 1] -
                   title_ranks[2 * i];
  }
}

std::vector<std::string> Autocomplete::ShortTerms(const std::function<void()>& after_each) const {
  std::vector<std::string> terms;
  auto add = [&](const std::string& text) {
    // Returns where the walk goes on: past the text's longest short term,
    // or, for a text shorter than that, just past the text.
    std::string longest;
    for (size_t characters = 1; characters <= kShortCharacters; ++characters) {
      const size_t size = PrefixSize(text, characters);
      if (size == 0) return text + std::string(1, '\0');
      longest = text.substr(0, size);
      terms.push_back(longest);
    }
    return PastPrefix(longest);
  };
  const auto& by_text = index_->tokens_by_text_;
  const std::string none;
  std::string from;
  for (auto it = by_text.lower_bound(Token{0, &none, from}); it != by_text.end();
       it = by_text.lower_bound(Token{0, &none, from})) {
    from = add(it->text);
    if (from.empty()) break;
    if (after_each) after_each();
  }
  const auto& postings = index_->thread_texts_;
  for (auto it = postings.begin(); it != postings.end(); it = postings.lower_bound(from)) {
    from = add(it->first);
    if (from.empty()) break;
    if (after_each) after_each();
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::vector<std::string> Autocomplete::ShortTermsInBuildOrder() const {
  std::vector<std::string> terms = ShortTerms();
  // One-character terms first, and the large lists before the small ones:
  // those are the ones that a search which comes first would take longest
  // to build. The sizes are estimated from the tables' arrays.
  std::vector<std::pair<size_t, std::string>> sized;
  sized.reserve(terms.size());
  for (std::string& term : terms) {
    const size_t size = EstimatedShortItems(term);
    sized.emplace_back(size, std::move(term));
  }
  std::sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) {
    const bool a_one = PrefixSize(a.second, 2) == 0, b_one = PrefixSize(b.second, 2) == 0;
    if (a_one != b_one) return a_one;
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  terms.clear();
  for (auto& term : sized) terms.push_back(std::move(term.second));
  return terms;
}

void Autocomplete::StartShortBuilder() {
  if (short_building_) return;
  // A build that has ended takes the lock no more, so it is joined at once.
  if (short_builder_.joinable()) short_builder_.join();
  short_stop_ = false;
  short_building_ = true;
  short_builder_ = std::thread([this] { BuildShortListsInBackground(); });
}

void Autocomplete::StopShortBuilder() {
  if (!short_builder_.joinable()) return;
  {
    Lock lock(&mutex_);
    short_stop_ = true;
  }
  short_builder_.join();
}

void Autocomplete::HoldShortListBuild() {
  Lock lock(&mutex_);
  short_build_held_ = true;
}

void Autocomplete::ReleaseShortListBuild() {
  {
    Lock lock(&mutex_);
    short_build_held_ = false;
    if (!short_build_due_) return;
    short_build_due_ = false;
  }
  // Every list is built now, unless another bulk build has begun since
  // (its end starts the background build).
  BuildAllShortLists();
}

void Autocomplete::WaitForShortLists() {
  if (short_builder_.joinable()) short_builder_.join();
}

void Autocomplete::BuildShortListsInBackground() {
  std::vector<std::string> terms;
  {
    Lock lock(&mutex_);
    if (!short_stop_) terms = ShortTermsInBuildOrder();
  }
  for (const std::string& term : terms) {
    if (!BuildShortListAside(term, /*for_search=*/false)) break;
  }
  Lock lock(&mutex_);
  short_building_ = false;
}

void Autocomplete::PrepareShortList(const std::string& query,
                                    const std::vector<std::string>& terms, int32_t limit,
                                    int32_t largest_match_type) {
  // The conditions of SearchShortTerm that do not depend on the index.
  if (terms.size() != 1 || limit <= 0 || largest_match_type != TITLE ||
      NormalizeString(query) != terms[0]) {
    return;
  }
  // A longer term may walk the list of its first two characters.
  const std::string& term = terms[0];
  const size_t size = IsShortTerm(term) ? term.size() : PrefixSize(term, kShortCharacters);
  if (size != 0) BuildShortListAside(term.substr(0, size), /*for_search=*/true);
}

bool Autocomplete::BuildShortListAside(const std::string& term, bool for_search) {
  std::vector<KeyedShortItem> keyed;
  ShortCollection at;
  // Where the records changed while this list is collected begin in
  // short_changed_.
  size_t changed_from = 0;
  bool staged = false;
  auto unstage = [&]() {
    if (!staged) return;
    staged = false;
    if (for_search) {
      short_search_terms_.erase(
          std::find(short_search_terms_.begin(), short_search_terms_.end(), term));
    }
    if (--short_staging_ == 0) std::vector<std::pair<const void*, bool>>().swap(short_changed_);
  };
  size_t step = for_search ? kSearchStepRecords : kStepRecords;
  std::function<void()> between_steps;
  while (!at.done) {
    if (between_steps) between_steps();
    {
      Lock lock(&mutex_);
      if (!for_search && short_stop_) {
        unstage();
        return false;
      }
      if (!staged) {
        // A search reads no list during a bulk build, nor in its plain form.
        if (index_->short_lists_.count(term) ||
            (for_search && (bulk_ || plain_search_for_testing_))) {
          return true;
        }
        ++short_staging_;
        staged = true;
        changed_from = short_changed_.size();
        if (for_search) {
          short_search_terms_.push_back(term);
          between_steps = between_search_steps_for_testing_;
          if (search_step_records_for_testing_ != 0) step = search_step_records_for_testing_;
        }
        // Sized once: a large allocation is slow right after the start,
        // when the heap holds much that the start let go.
        keyed.reserve(EstimatedShortItems(term));
      }
      // The background build leaves the lock to a search building a list,
      // and leaves the list to it when it is this one (rather than hold
      // what it collected beside the search's own collection).
      if (!for_search && std::find(short_search_terms_.begin(), short_search_terms_.end(),
                                   term) != short_search_terms_.end()) {
        unstage();
        return true;
      }
      if (for_search || short_search_terms_.empty()) CollectShortItems(term, step, &at, &keyed);
    }
    if (for_search) continue;
    // Lets a thread waiting for the lock take it before the next step: a
    // waiter woken by the release needs a moment to be scheduled, and the
    // lock is not fair.
    std::this_thread::sleep_for(std::chrono::microseconds(30));
  }
  std::vector<ShortItem> items;
  SortShortItems(&keyed, &items);

  Lock lock(&mutex_);
  if (!for_search && short_stop_) {
    unstage();
    return false;
  }
  // Another build may have put it in meanwhile.
  if (index_->short_lists_.count(term)) {
    unstage();
    return true;
  }
  // The records changed since the collection began get their items anew
  // (the ones collected before the change are stale).
  std::vector<ShortItem> changed;
  for (size_t i = changed_from; i < short_changed_.size(); ++i) {
    const auto& record = short_changed_[i];
    if (record.second) {
      ShortItemsOf(*static_cast<const ThreadEntry*>(record.first), term, &changed);
    } else {
      ShortItemsOf(*static_cast<const Entry*>(record.first), term, &changed);
    }
  }
  unstage();
  if (items.empty() && changed.empty()) return true;
  ShortList* list = &index_->short_lists_[term];
  list->items.AssignSorted(&items);
  for (const ShortItem& item : changed) list->items.insert(item);
  if (GroupsShortText(term)) GroupShortText(list);
  short_compacted_size_ += list->items.size();
  return true;
}

const std::string& Autocomplete::ShortItem::id() const {
  return thread() ? static_cast<const ThreadEntry*>(record)->id
                  : static_cast<const Entry*>(record)->id;
}

const std::string& Autocomplete::ShortItem::text() const {
  return thread() ? static_cast<const ThreadEntry*>(record)->text
                  : static_cast<const Entry*>(record)->text;
}

namespace {

// The bits of a record's stamp that its short items keep, and where.
constexpr uint32_t kShortStampMask = (uint32_t{1} << 25) - 1;
constexpr int kShortStampShift = 7;
constexpr uint32_t kShortMemberBit = 0x40;

}  // namespace

bool Autocomplete::ShortItem::stale() const {
  const uint32_t stamp = thread() ? static_cast<const ThreadEntry*>(record)->short_state.stamp
                                  : static_cast<const Entry*>(record)->short_state.stamp;
  return (tag >> kShortStampShift) != (stamp & kShortStampMask);
}

bool Autocomplete::ShortItemOrder::operator()(const ShortItem& a, const ShortItem& b) const {
  if (BoundBefore(a.bound, b.bound)) return true;
  if (BoundBefore(b.bound, a.bound)) return false;
  if (a.kind() != b.kind()) return a.kind() < b.kind();
  if (a.record != b.record) {
    const int c = a.id().compare(b.id());
    if (c != 0) return c < 0;
    return std::less<const void*>()(a.record, b.record);
  }
  return a.tag < b.tag;
}

namespace {

// Appends the first word of the normal form of `text` to `out`: up to its
// first blank, or all of it. Empty when the text has no normal form, and
// so no text features for any term. A term holds no blank, so the normal
// form begins with a term exactly when this word does.
void AppendFirstNormalWord(const std::string& text, std::string* out) {
  // The common case, an ASCII head up to a blank, slash or hyphen, whose
  // normal form is its lower case.
  size_t end = 0;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0x80) == 0 &&
         text[end] != ' ' && text[end] != '/' && text[end] != '-') {
    ++end;
  }
  if (end == text.size() || (static_cast<unsigned char>(text[end]) & 0x80) == 0) {
    for (size_t i = 0; i < end; ++i) {
      const char ch = text[i];
      out->push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    }
    return;
  }
  std::string normal;
  AppendNormalized(text, &normal);
  out->append(normal, 0, std::min(normal.size(), normal.find(' ')));
}

// Sets the text features of `c` at their largest for `term` alone; both
// are 0 when the text does not begin with the term. Whether it does.
bool SetShortTextBound(const std::string& term, const std::string& text, float* f) {
  if (!TextBegins(term, text)) return false;
  f[16] = TextFeatureBound(term.size(), text);
  f[15] = f[16] > 0 ? 1 : 0;
  return true;
}

}  // namespace

// static
float Autocomplete::TitleBound(const ShortItem& item, float bound) {
  if (!item.thread()) return bound;
  const int other_classes = FollowClasses(item.follows) - 1;
  if (other_classes <= 0) return bound;
  return ChangedBound(
      bound, -static_cast<double>(kTitleTokensWeight) * static_cast<double>(other_classes));
}

namespace {

// An item's tag (see ShortItem). Every kind is a single bit.
uint32_t ShortTag(uint32_t stamp, uint32_t kind, bool thread, bool member) {
  CHECK(kind != 0 && (kind & (kind - 1)) == 0);
  return ((stamp & kShortStampMask) << kShortStampShift) | (member ? kShortMemberBit : 0u) |
         (static_cast<uint32_t>(__builtin_ctz(kind)) << 1) | (thread ? 1u : 0u);
}

}  // namespace

Autocomplete::ShortItem Autocomplete::MakeShortItem(uint32_t kind, const Entry& entry,
                                                    const std::string& term,
                                                    uint32_t follows) const {
  Candidate c;
  FillEntryCandidate(kind, entry, user_id_, &c);
  const bool member = SetShortTextBound(term, entry.text, c.f);
  return ShortItem{&entry, ShortBound(Score(c.f)),
                   ShortTag(entry.short_state.stamp, kind, false, member), follows};
}

Autocomplete::ShortItem Autocomplete::MakeShortItem(const ThreadEntry& thread, int32_t title_tokens,
                                                    const std::string& term, int64_t now,
                                                    uint32_t follows) const {
  const ShortTermCount count{&term, title_tokens, follows};
  ShortItem item;
  MakeShortItems(thread, &count, 1, now, &item);
  return item;
}

void Autocomplete::MakeShortItems(const ThreadEntry& thread, const ShortTermCount* terms,
                                  size_t count, int64_t now, ShortItem* items) const {
  Candidate c;
  // The recency features as of `now`: they only fall as time goes on, and
  // the search takes them only at times no earlier than the latest time a
  // listed thread's bound was taken at (latest_bound_usec_, which the
  // caller raises to `now`).
  FillThreadBase(thread, now, &c);
  for (size_t i = 0; i < count; ++i) {
    float f[sizeof c.f / sizeof c.f[0]];
    std::copy(std::begin(c.f), std::end(c.f), f);
    f[1] = static_cast<float>(terms[i].title_tokens);
    const bool member = SetShortTextBound(*terms[i].term, thread.text, f);
    items[i] =
        ShortItem{&thread, ShortBound(Score(f)),
                  ShortTag(thread.short_state.stamp, c.kind, true, member), terms[i].follows};
  }
}

template <typename NextItem>
void Autocomplete::ScoreShortItems(const std::string& term_text, uint32_t mask, int32_t limit,
                                   int64_t now, bool from_shorter_list, NextItem next_item,
                                   proto::autocomplete::Results* results, double* floor) {
  const std::string* term = &term_text;
  const size_t kept = static_cast<size_t>(limit);
  std::vector<Candidate>& top = top_;
  top.clear();
  // The matches of the threads scored; the candidates point into them.
  ShortMatches& matches = short_matches_;
  matches.Clear();
  // A thread's bound takes its recency at the time the item was made, so
  // a thread may have more than one item that is not stale: it is scored
  // once (marked as Gather marks).
  const uint64_t mark = ++gather_mark_;
  for (const ShortItem* next = next_item(); next != nullptr; next = next_item()) {
    const ShortItem& item = *next;
    // The items come in the order of their bounds, ties in the order of
    // the answer, and no record scores above its bound: once the kept
    // ones are full, an item that would rank after the worst of them even
    // at its bound ends the walk.
    // Whether a record of the item's kind and id whose score is at most
    // `bound` ranks after the worst of the kept ones, once they are full.
    auto after_worst = [&](double bound) {
      if (top.size() != kept) return false;
      const Candidate& worst = top.front();
      if (ScoreBelow(bound, worst.score)) return true;
      return !ScoreBelow(worst.score, bound) &&
             (item.kind() > worst.kind || (item.kind() == worst.kind && item.id() > *worst.id));
    };
    if (after_worst(item.bound)) break;
    if (item.stale()) continue;
    Candidate& c = *candidate_room_->Fresh();
    if (item.thread()) {
      const ThreadEntry& thread = *static_cast<const ThreadEntry*>(item.record);
      if (thread.gather_mark == mark) continue;
      thread.gather_mark = mark;
      if (!IsVisible(mask, thread.kind, thread.id)) continue;
      // A raised bound holds a margin, so records of equal scores all come
      // before the walk can stop: the thread's own bound for the term, as
      // of now, spares most of them the making of their matches.
      if (from_shorter_list && top.size() == kept) {
        const int32_t title_tokens = TitleTokensBegun(thread, *term);
        if (title_tokens == 0) continue;
        if (after_worst(MakeShortItem(thread, title_tokens, *term, now, 0).bound)) continue;
      }
      const size_t run = matches.End();
      for (const auto& v : thread.values) {
        if (v->match_type != TITLE) break;  // the titles come first
        const auto& texts = v->token_texts;
        for (auto it = LowerBoundText(texts, *term);
             it != texts.end() && StartsWith((*it)->first, *term); ++it) {
          matches.Add(run, v.get(), term, &(*it)->first);
        }
      }
      if (matches.End() == run) continue;  // not found by the term after all
      FillThreadCandidate(thread, matches.Since(run), 1, now, &short_tokens_, &c);
    } else {
      const Entry& entry = *static_cast<const Entry*>(item.record);
      if (!IsVisible(mask, item.kind(), entry.id)) continue;
      bool found = !from_shorter_list;
      if (!found) {
        ForEachTokenKindBegun(entry, *term, [&](uint32_t kind, const std::string&) {
          found = kind == item.kind();
          return !found;
        });
        if (!found) continue;
      }
      FillEntryCandidate(item.kind(), entry, user_id_, &c);
    }
    ApplyTextFeatures(*term, *c.text, &short_text_, &c);
    c.score = Score(c.f);
    KeepBest(kept, &c, &top);
    if (floor != nullptr && top.size() == kept) *floor = top.front().score;
  }
  if (top.empty()) return;
  std::sort(top.begin(), top.end(), RanksBefore);
  AppendGroup(&top, top.size(), results);
  candidate_room_->GiveBack(&top);
}

bool Autocomplete::SearchShortTerm(const std::string& query, const std::string* term,
                                   uint32_t mask, int32_t limit,
                                   proto::autocomplete::Results* results) {
  if (bulk_ || NormalizeString(query) != *term) return false;
  if (!IsShortTerm(*term)) return SearchSingleTerm(*term, mask, limit, results);
  RefreshShortLists();
  const ShortList* list = BuiltShortList(*term);
  // After the build, whose items were made no later than this.
  const int64_t now = search_clock_.Now();
  if (now < latest_bound_usec_) return false;
  if (list == nullptr) return true;
  auto it = list->items.begin();
  const auto end = list->items.end();
  // Walked a few items ahead of the scoring, so that their records are
  // in by the time they are scored (right after the start, few are in
  // any cache).
  ShortReadAhead ahead([&]() -> const ShortItem* {
    if (it == end) return nullptr;
    const ShortItem* item = &*it;
    ++it;
    return item;
  });
  ShortItem item;
  ScoreShortItems(
      *term, mask, limit, now, /*from_shorter_list=*/false,
      [&]() { return ahead.Take(&item); },
      results);
  return true;
}

// static
bool Autocomplete::GroupsShortText(const std::string& term) {
  return PrefixSize(term, kShortCharacters) == term.size() &&
         PrefixSize(term, kShortCharacters - 1) != term.size();
}

// static
Autocomplete::ShortMember Autocomplete::NoteShortMember(const ShortItem& item, uint32_t list,
                                                        std::string* words) {
  const std::string& text = item.text();
  const size_t at = words->size();
  AppendFirstNormalWord(text, words);
  return ShortMember{item, IdKey(item.id()), list, static_cast<uint32_t>(at),
                     static_cast<uint32_t>(words->size() - at),
                     static_cast<uint32_t>(CodePoints(text))};
}

// static
bool Autocomplete::MemberBefore(const ShortMember& a, const ShortMember& b) {
  const uint64_t a_bound = ShortItemOrder::BoundKey(a.item.bound);
  const uint64_t b_bound = ShortItemOrder::BoundKey(b.item.bound);
  if (a_bound != b_bound) return a_bound < b_bound;
  if (a.item.kind() != b.item.kind()) return a.item.kind() < b.item.kind();
  if (a.id_key != b.id_key) return a.id_key < b.id_key;
  return ShortItemOrder()(a.item, b.item);
}

namespace {

bool GroupKeyBefore(std::string_view word, size_t code_points, std::string_view other_word,
                    size_t other_code_points) {
  const int c = word.compare(other_word);
  return c != 0 ? c < 0 : code_points < other_code_points;
}

}  // namespace

// static
void Autocomplete::SetShortGroups(std::vector<ShortMember>* members, const std::string& words,
                                  ShortList* list) {
  auto word = [&words](const ShortMember& m) {
    return std::string_view(words).substr(m.word_at, m.word_size);
  };
  // Each member's group, numbered as first met, then the groups in their
  // order: a count of the members of each lays out the places in the
  // order of the groups, list order within each.
  struct Key {
    std::string_view word;
    uint32_t code_points;
    bool operator==(const Key& other) const {
      return code_points == other.code_points && word == other.word;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<std::string_view>()(k.word) ^ (size_t{k.code_points} * 0x9E3779B97F4A7C15u);
    }
  };
  std::unordered_map<Key, uint32_t, KeyHash> numbers;
  std::vector<Key> keys;
  std::vector<uint32_t>& member_groups = list->member_groups;
  member_groups.resize(members->size());
  for (size_t i = 0; i < members->size(); ++i) {
    const ShortMember& m = (*members)[i];
    const Key key{word(m), m.code_points};
    auto found = numbers.emplace(key, static_cast<uint32_t>(keys.size()));
    if (found.second) keys.push_back(key);
    member_groups[i] = found.first->second;
  }
  std::vector<uint32_t> order(keys.size());
  for (uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return GroupKeyBefore(keys[a].word, keys[a].code_points, keys[b].word, keys[b].code_points);
  });
  std::vector<uint32_t> renumbered(keys.size());
  auto& groups = list->text_groups;
  groups.clear();
  groups.reserve(keys.size());
  for (uint32_t g : order) {
    renumbered[g] = static_cast<uint32_t>(groups.size());
    groups.push_back(ShortTextGroup{std::string(keys[g].word), keys[g].code_points, 0, 0, 0});
  }
  for (size_t i = 0; i < member_groups.size(); ++i) {
    uint32_t& g = member_groups[i];
    g = renumbered[g];
    ++groups[g].end;
    groups[g].follows |= (*members)[i].item.follows;
  }
  uint32_t slots = 0;
  for (ShortTextGroup& group : groups) {
    const uint32_t size = group.end;
    group.begin = group.end = slots;
    slots += size;
  }
  std::vector<uint32_t>& grouped = list->grouped_members;
  grouped.resize(members->size());
  for (uint32_t i = 0; i < member_groups.size(); ++i) grouped[groups[member_groups[i]].end++] = i;
  list->members.clear();
  list->members.reserve(members->size());
  for (const ShortMember& m : *members) list->members.push_back(m.item);
  std::vector<ShortMember>().swap(*members);
  list->grouped = true;
}

// static
void Autocomplete::GroupShortText(ShortList* list) {
  // Only the members' records are read: the walk over the items reads
  // their tags.
  std::vector<ShortMember> members;
  std::string words;
  for (const ShortItem& item : list->items) {
    if (item.member() && !item.stale()) members.push_back(NoteShortMember(item, 0, &words));
  }
  SetShortGroups(&members, words, list);
}

// static
void Autocomplete::AddShortMember(const ShortItem& item, ShortList* list) {
  if (!list->grouped) return;
  auto& members = list->members;
  const auto place = std::lower_bound(members.begin(), members.end(), item, ShortItemOrder());
  if (place != members.end() && !ShortItemOrder()(item, *place)) return;  // held already
  const auto at = static_cast<uint32_t>(place - members.begin());
  std::string words;
  const ShortMember m = NoteShortMember(item, 0, &words);
  auto& groups = list->text_groups;
  auto group = std::lower_bound(groups.begin(), groups.end(), m,
                                [&words](const ShortTextGroup& g, const ShortMember& k) {
                                  return GroupKeyBefore(g.word, g.code_points, words,
                                                        k.code_points);
                                });
  const auto number = static_cast<uint32_t>(group - groups.begin());
  if (group == groups.end() || group->word != words || group->code_points != m.code_points) {
    // A group of its own, where the one before it ends: the groups after
    // it move up by one.
    const uint32_t from = group == groups.begin() ? 0 : (group - 1)->end;
    groups.insert(group, ShortTextGroup{std::move(words), m.code_points, from, from, 0});
    for (uint32_t& g : list->member_groups) g += g >= number ? 1 : 0;
  }
  // The members from `at` on move up by one place, and the groups after
  // this one by one slot.
  std::vector<uint32_t>& grouped = list->grouped_members;
  for (uint32_t& i : grouped) i += i >= at ? 1 : 0;
  ShortTextGroup& target = groups[number];
  const auto slot = std::lower_bound(grouped.begin() + target.begin, grouped.begin() + target.end, at);
  grouped.insert(slot, at);
  ++target.end;
  target.follows |= item.follows;
  for (size_t g = number + 1; g < groups.size(); ++g) {
    ++groups[g].begin;
    ++groups[g].end;
  }
  members.insert(place, item);
  list->member_groups.insert(list->member_groups.begin() + at, number);
}

// static
void Autocomplete::DropStaleMembers(ShortList* list) {
  if (!list->grouped) return;
  // The members' new places, and the groups' new numbers once the empty
  // ones are dropped.
  constexpr uint32_t kDropped = ~uint32_t{0};
  std::vector<uint32_t> placed(list->members.size(), kDropped);
  size_t kept = 0;
  for (size_t i = 0; i < list->members.size(); ++i) {
    if (list->members[i].stale()) continue;
    placed[i] = static_cast<uint32_t>(kept);
    list->members[kept++] = list->members[i];
  }
  list->members.resize(kept);
  auto& groups = list->text_groups;
  std::vector<uint32_t>& grouped = list->grouped_members;
  std::vector<uint32_t> renumbered(groups.size());
  size_t kept_groups = 0, slots = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    const uint32_t from = static_cast<uint32_t>(slots);
    uint32_t follows = 0;
    for (uint32_t i = groups[g].begin; i < groups[g].end; ++i) {
      const uint32_t place = placed[grouped[i]];
      if (place == kDropped) continue;
      grouped[slots++] = place;
      follows |= list->members[place].follows;
    }
    renumbered[g] = static_cast<uint32_t>(kept_groups);
    if (slots == from) continue;
    if (kept_groups != g) groups[kept_groups] = std::move(groups[g]);
    groups[kept_groups].begin = from;
    groups[kept_groups].end = static_cast<uint32_t>(slots);
    groups[kept_groups].follows = follows;
    ++kept_groups;
  }
  groups.resize(kept_groups);
  grouped.resize(slots);
  size_t at = 0;
  for (size_t i = 0; i < placed.size(); ++i) {
    if (placed[i] != kDropped) list->member_groups[at++] = renumbered[list->member_groups[i]];
  }
  list->member_groups.resize(at);
}

bool Autocomplete::SearchSingleTerm(const std::string& term, uint32_t mask, int32_t limit,
                                    proto::autocomplete::Results* results) {
  // Every record the term finds is in the list of its first two
  // characters. The walk over that list passes over the records the term
  // does not find: it pays off when the term begins a good share of the
  // list's tokens.
  const std::string prefix = term.substr(0, PrefixSize(term, kShortCharacters));
  const std::string* estimated[] = {&term, &prefix};
  size_t estimates[2];
  EstimatedShortItems(estimated, 2, estimates);
  if (estimates[0] * kWalkedShare < estimates[1]) {
    return SearchSingleTermByItems(term, mask, limit, results);
  }
  RefreshShortLists();
  ShortList* list = BuiltShortList(prefix);
  const int64_t now = search_clock_.Now();
  if (now < latest_bound_usec_) return false;
  if (list == nullptr) return true;
  // A record's features for the term are those for the prefix but the
  // title tokens the term begins (no more than the prefix begins) and the
  // text features. For a record whose text does not begin with the term
  // those fall to 0 or stay 0, so its item's bound holds for the term, and
  // a member's (whose text begins with the prefix) falls by its feature
  // 16 for the prefix; for one whose text does, feature 16's bound rises
  // with the term's length. Both amounts depend on the text's code points
  // alone. The records whose text the term begins are the items of the
  // groups whose word it begins, a run of the groups: the walk merges, in
  // bound order, the groups with their bounds changed by their amounts
  // and the list's other items.
  double floor = std::numeric_limits<double>::quiet_NaN();
  RaisedShortWalk walk(*list, term, FollowsOf(term, prefix.size()),
                       {prefix.size(), term.size(), 1.0}, &raised_walk_scratch_, &floor);
  // In the order of the bounds without the title tokens the term cannot
  // begin, so that the first items scored are likely to rank, and the
  // walk stops at those bounds; walked a few items ahead of the scoring,
  // so that their records are in by the time they are scored.
  TitleOrderedWalk ordered(&walk, &floor, &title_walk_held_);
  ShortReadAhead ahead([&]() { return ordered.Next(); }, ShortReadAhead::kOrderedDepth);
  // Until the kept ones are full, the items read ahead are all likely to
  // be scored. After, each may end the search, and one read ahead for
  // nothing may have taken the walk further into its list: the read-ahead
  // shrinks to the items still to keep, and two.
  const size_t kept = static_cast<size_t>(limit);
  size_t taken = 0;
  ShortItem item;
  ScoreShortItems(
      term, mask, limit, now, /*from_shorter_list=*/true,
      [&]() {
        const size_t left = kept - std::min(taken++, kept);
        ahead.SetDepth(std::min(left + ShortReadAhead::kOrderedEndDepth,
                                ShortReadAhead::kOrderedDepth));
        return ahead.Take(&item);
      },
      results, &floor);
  return true;
}

bool Autocomplete::SearchSingleTermByItems(const std::string& term, uint32_t mask, int32_t limit,
                                           proto::autocomplete::Results* results) {
  // The items a list of the term would hold, made now and taken from a
  // heap in the list's order: the walk stops after few of them.
  std::vector<KeyedShortItem> keyed;
  keyed.reserve(EstimatedShortItems(term));
  ShortCollection at;
  CollectShortItems(term, 0, &at, &keyed);
  const int64_t now = search_clock_.Now();
  if (now < latest_bound_usec_) return false;
  auto after = [](const KeyedShortItem& a, const KeyedShortItem& b) { return KeyedBefore(b, a); };
  std::make_heap(keyed.begin(), keyed.end(), after);
  size_t left = keyed.size();
  ShortItem item;
  ScoreShortItems(
      term, mask, limit, now, /*from_shorter_list=*/false,
      [&]() -> const ShortItem* {
        if (left == 0) return nullptr;
        std::pop_heap(keyed.begin(), keyed.begin() + left, after);
        item = keyed[--left].item();
        return &item;
      },
      results);
  return true;
}

Autocomplete::ShortMatches::ShortMatches(size_t threads) : entries_(threads) {
  for (Entry& entry : entries_) {
    entry.second.terms.reserve(2);
    entry.second.tokens.reserve(2);
  }
}

void Autocomplete::ShortMatches::Clear() {
  used_ = 0;
  if (entries_.size() > kKeptEntries) entries_.resize(kKeptEntries);
}

void Autocomplete::ShortMatches::Add(size_t first, const Value* value, const std::string* term,
                                     const std::string* token) {
  // A record's Values are in ValueMatches order, one to a key: a Value's
  // entry is the run's last one or a new one after it.
  const std::pair<int32_t, const std::string*> key(value->match_type, &value->text());
  const ValueKeyLess less;
  if (used_ == first || less(entries_[used_ - 1].first, key)) {
    if (used_ == entries_.size()) entries_.emplace_back();
    Entry& fresh = entries_[used_++];
    fresh.first = key;
    fresh.second.value = value;
    fresh.second.terms.clear();
    fresh.second.tokens.clear();
  }
  QueryTermMatches& matched = entries_[used_ - 1].second;
  matched.terms.push_back(term);
  matched.tokens.push_back(token);
}

}  // namespace syncer
