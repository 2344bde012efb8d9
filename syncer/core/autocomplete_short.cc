// The short lists of the autocomplete index: for every one-character term,
// the records a search for that term alone finds, in the order of an upper
// bound of their score, so that the search scores the best few and stops
// (SearchShortTerm). A search for one character otherwise scores a large
// share of the index.
//
// The lists follow the token tables lazily: every change to a record's
// tokens, title, kind or affinity marks the record, and the marked records
// get their items anew before a search reads the lists. After a bulk build
// every record is marked, so the first one-character search builds the lists
// in one pass and a start that never makes one never builds them. Each record has one item per distinct first character of its
// tokens (of its title's tokens for a thread), so the lists hold at most
// as many items as the token tables hold tokens.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/autocomplete.h"
#include "syncer/core/parallel_sort.h"

namespace syncer {

// static
size_t Autocomplete::FirstCharacterSize(const std::string& text) {
  if (text.empty()) return 0;
  size_t size = 1;
  while (size < text.size() && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) ++size;
  return size;
}

void Autocomplete::MarkShortDirty(const Entry* entry) {
  if (entry->short_state.dirty) return;
  entry->short_state.dirty = true;
  short_dirty_entries_.push_back(entry);
}

void Autocomplete::MarkShortDirty(const ThreadEntry* thread) {
  if (thread->short_state.dirty) return;
  thread->short_state.dirty = true;
  short_dirty_threads_.push_back(thread);
}

namespace {

// Takes a record's items out of their lists.
template <typename State>
void ClearItems(State* state) {
  for (uint32_t i = 0; i < state->count; ++i) state->refs[i].list->erase(state->refs[i].item);
  state->Reserve(0);
}

}  // namespace

void Autocomplete::RefreshShortLists() {
  if (short_dirty_entries_.empty() && short_dirty_threads_.empty()) return;
  std::vector<NewShortItem> added;
  for (const Entry* entry : short_dirty_entries_) ClearItems(&entry->short_state);
  const auto& by_id = index_->tokens_by_id_;
  // Many marked entries (a bulk build) take their tokens in one pass over
  // the table, few look theirs up.
  if (short_dirty_entries_.size() > by_id.size() / 64) {
    for (auto it = by_id.begin(); it != by_id.end();) {
      auto end = it;
      while (end != by_id.end() && end->entry == it->entry) ++end;
      if (it->entry->short_state.dirty) AddShortItems(*it->entry, it, end, &added);
      it = end;
    }
  } else {
    for (const Entry* entry : short_dirty_entries_) {
      auto begin = by_id.lower_bound(Token{0, &entry->id, std::string()});
      auto end = begin;
      while (end != by_id.end() && end->entry == entry) ++end;
      AddShortItems(*entry, begin, end, &added);
    }
  }
  for (const Entry* entry : short_dirty_entries_) entry->short_state.dirty = false;
  short_dirty_entries_.clear();
  for (const ThreadEntry* thread : short_dirty_threads_) {
    ClearItems(&thread->short_state);
    AddShortItems(*thread, &added);
    thread->short_state.dirty = false;
  }
  short_dirty_threads_.clear();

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
    if (end - begin >= list->size() / 8) {
      run.clear();
      for (size_t i = begin; i < end; ++i) run.push_back(added[i].item);
      list->InsertSorted(&run);
    } else {
      for (size_t i = begin; i < end; ++i) list->insert(added[i].item);
    }
    for (size_t i = begin; i < end; ++i) {
      const ShortItem& item = added[i].item;
      ShortState& state = item.thread ? static_cast<const ThreadEntry*>(item.record)->short_state
                                      : static_cast<const Entry*>(item.record)->short_state;
      // The record's array has room for every item made for it.
      state.Add(ShortRef{list, item});
    }
    begin = end;
  }
}

void Autocomplete::AddShortItems(const Entry& entry, TokenIterator begin, TokenIterator end,
                                 std::vector<NewShortItem>* added) {
  // (first character, token kind) of every token, each once.
  std::vector<std::pair<std::string, uint32_t>> keys;
  for (auto it = begin; it != end; ++it) {
    keys.emplace_back(it->text.substr(0, FirstCharacterSize(it->text)), it->kind);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  entry.short_state.Reserve(keys.size());
  for (const auto& key : keys) {
    NewShortItem added_item;
    added_item.list = &index_->short_lists_[key.first];
    added_item.item.bound = ShortBound(key.second, entry, key.first.size());
    added_item.item.record = &entry;
    added_item.item.kind = key.second;
    added->push_back(added_item);
  }
}

void Autocomplete::AddShortItems(const ThreadEntry& thread, std::vector<NewShortItem>* added) {
  // First character to the most tokens of one title that begin with it.
  std::vector<std::pair<std::string, int32_t>> counts;
  for (const auto& v : thread.values) {
    if (v->match_type != TITLE) continue;
    if (!v->linked) continue;
    std::vector<std::pair<std::string, int32_t>> own;
    for (const ThreadText* token_text : v->token_texts) {
      const std::string& text = token_text->first;
      std::string first = text.substr(0, FirstCharacterSize(text));
      if (own.empty() || own.back().first != first) own.emplace_back(std::move(first), 0);
      ++own.back().second;  // the texts are sorted, so equal first characters are adjacent
    }
    for (auto& key : own) {
      auto known = std::find_if(counts.begin(), counts.end(),
                                [&](const auto& c) { return c.first == key.first; });
      if (known == counts.end()) {
        counts.push_back(std::move(key));
      } else {
        known->second = std::max(known->second, key.second);
      }
    }
  }
  if (counts.empty()) return;
  latest_recency_usec_ =
      std::max({latest_recency_usec_, thread.last_modify_usec, thread.last_opened_usec});
  thread.short_state.Reserve(counts.size());
  for (const auto& count : counts) {
    NewShortItem added_item;
    added_item.list = &index_->short_lists_[count.first];
    added_item.item.bound = ShortBound(thread, count.second, count.first.size());
    added_item.item.record = &thread;
    added_item.item.thread = true;
    added->push_back(added_item);
  }
}

}  // namespace syncer
