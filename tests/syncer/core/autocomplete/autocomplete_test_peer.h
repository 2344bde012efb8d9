// Read access to the tables of an Autocomplete for its tests.

#ifndef TESTS_SYNCER_CORE_AUTOCOMPLETE_AUTOCOMPLETE_TEST_PEER_H_
#define TESTS_SYNCER_CORE_AUTOCOMPLETE_AUTOCOMPLETE_TEST_PEER_H_

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"

namespace syncer {

class AutocompleteTestPeer {
 public:
  struct EntryView {
    uint32_t kind = 0;
    std::string text;
    std::string alternative_text;
    bool hidden = false;
    double affinity = 0;
    int32_t token_count = 0;
  };

  // (token text, match type, weight, thread id, value text) of one thread token.
  using ThreadTokenView = std::tuple<std::string, int32_t, double, std::string, std::string>;

  explicit AutocompleteTestPeer(Autocomplete* autocomplete) : ac_(autocomplete) {}

  // The short terms that have a list, and whether the background build of
  // the lists runs.
  size_t short_list_count() {
    Lock lock(&ac_->mutex_);
    return ac_->index_->short_lists_.size();
  }
  bool short_building() {
    Lock lock(&ac_->mutex_);
    return ac_->short_building_;
  }

  // The terms that have a short list, in byte order.
  std::vector<std::string> ShortListTerms() {
    Lock lock(&ac_->mutex_);
    std::vector<std::string> terms;
    for (const auto& list : ac_->index_->short_lists_) terms.push_back(list.first);
    std::sort(terms.begin(), terms.end());
    return terms;
  }
  // The live items of the list of `term` as (id, kind, bound), sorted; a
  // thread's bound as 0, since it takes the time the item was made at.
  std::vector<std::tuple<std::string, uint32_t, float>> ShortListItems(const std::string& term) {
    Lock lock(&ac_->mutex_);
    std::vector<std::tuple<std::string, uint32_t, float>> items;
    auto it = ac_->index_->short_lists_.find(term);
    if (it == ac_->index_->short_lists_.end()) return items;
    for (const auto& item : it->second.items) {
      if (!item.stale()) items.emplace_back(item.id(), item.kind(), item.thread() ? 0 : item.bound);
    }
    std::sort(items.begin(), items.end());
    return items;
  }
  // The parts the build of every list at once walks the records in.
  size_t AllListsParts() {
    Lock lock(&ac_->mutex_);
    return Autocomplete::AllListsParts(ac_->entries_.size() + ac_->threads_.size());
  }
  // The step size at which that build walks each part's share of the
  // records (the entries, the emoji names among them, and the threads) in
  // `steps` steps.
  size_t AllListsStepFor(size_t steps) {
    Lock lock(&ac_->mutex_);
    const size_t records = ac_->entries_.size() + ac_->threads_.size();
    const size_t parts = Autocomplete::AllListsParts(records);
    const size_t largest_share = (records + parts - 1) / parts;
    return (largest_share + steps - 1) / steps;
  }
  // Whether a list is being collected: the build of every list at once
  // (or a search's own list build) has begun and not ended.
  bool short_staging() {
    Lock lock(&ac_->mutex_);
    return ac_->short_staging_ > 0;
  }
  // The pauses of the build of every list at once that let writers in.
  size_t short_build_writer_pauses() {
    Lock lock(&ac_->mutex_);
    return ac_->short_build_writer_pauses_;
  }
  void set_clock_held(bool held) {
    Lock lock(&ac_->mutex_);
    ac_->search_clock_.set_held_for_testing(held);
  }
  // Moves the real-time clock the index reads by `usec` (negative: back).
  void set_clock_offset(int64_t usec) {
    Lock lock(&ac_->mutex_);
    ac_->search_clock_.set_real_time_offset_for_testing(usec);
  }

  // The items of every list that hold no record (none may).
  size_t ShortItemsWithoutRecord() {
    Lock lock(&ac_->mutex_);
    size_t count = 0;
    for (const auto& [term, list] : ac_->index_->short_lists_) {
      for (const auto& item : list.items) count += item.record == nullptr;
    }
    return count;
  }
  // Whether a search for `query` is answered from the short lists (or the
  // items a list of its single term would hold) rather than by the general
  // path, as Search would ask.
  bool AnswersFromShortItems(const std::string& query, uint32_t mask, int32_t limit) {
    std::vector<std::string> terms;
    Autocomplete::ForEachToken(query, [&](const std::string& term) { terms.push_back(term); });
    if (terms.size() != 1) return false;
    ac_->PrepareShortList(query, terms, limit, Autocomplete::TITLE);
    Lock lock(&ac_->mutex_);
    proto::autocomplete::Results results;
    return ac_->SearchShortTerm(query, &terms[0], mask, limit, &results);
  }

  // Brings the lists up to date with the records and compacts them now:
  // their stale items go, and the groups left empty with them.
  void CompactShortLists() {
    Lock lock(&ac_->mutex_);
    ac_->RefreshShortLists();
    ac_->short_made_ = ~size_t{0};
    ac_->MaybeCompactShortLists();
  }

  // Drops the list of `term` and builds it anew on its own.
  void RebuildShortList(const std::string& term) {
    Lock lock(&ac_->mutex_);
    ac_->index_->short_lists_.erase(term);
    ac_->BuiltShortList(term);
  }

  size_t entry_count() {
    Lock lock(&ac_->mutex_);
    return ac_->entries_.size();
  }

  bool GetEntry(const std::string& id, EntryView* view) {
    Lock lock(&ac_->mutex_);
    auto it = ac_->entries_.find(id);
    if (it == ac_->entries_.end()) return false;
    const auto& e = it->second;
    *view = EntryView{e.kind, e.text, e.alternative_text, e.hidden, e.affinity, e.token_count};
    return true;
  }

  // Every entry id of a kind, in id order.
  std::vector<std::string> EntryIdsOfKind(uint32_t kind) {
    Lock lock(&ac_->mutex_);
    std::vector<std::string> ids;
    for (const auto& e : ac_->entries_) {
      if (e.second.kind == kind) ids.push_back(e.first);
    }
    return ids;
  }

  // The token texts of `id` from the by-id table, checked against the
  // by-text table; "kind:text" when `with_kind`.
  std::vector<std::string> TokensOf(const std::string& id, bool with_kind = false) {
    Lock lock(&ac_->mutex_);
    std::vector<std::string> texts;
    for (const auto& t : ac_->index_->tokens_by_id_) {
      if (*t.id != id) continue;
      if (ac_->index_->tokens_by_text_.count(t) != 1) texts.push_back("<missing by text>");
      texts.push_back(with_kind ? std::to_string(t.kind) + ":" + t.text : t.text);
    }
    return texts;
  }

  // The entry ids with a token that begins with `prefix` (the prefix walk).
  std::set<std::string> IdsWithTokenPrefix(const std::string& prefix) {
    Lock lock(&ac_->mutex_);
    std::set<std::string> ids;
    const auto& by_text = ac_->index_->tokens_by_text_;
    const std::string none;
    for (auto it = by_text.lower_bound(Autocomplete::Token{0, &none, prefix});
         it != by_text.end() && it->text.compare(0, prefix.size(), prefix) == 0; ++it) {
      ids.insert(*it->id);
    }
    return ids;
  }

  size_t token_table_sizes_differ() {
    Lock lock(&ac_->mutex_);
    return ac_->index_->tokens_by_id_.size() != ac_->index_->tokens_by_text_.size();
  }

  // The thread tokens of `thread_id` in table order; checks that the table
  // is ordered and that every Value's token set matches it.
  std::vector<ThreadTokenView> ThreadTokensOf(const std::string& thread_id) {
    Lock lock(&ac_->mutex_);
    std::vector<ThreadTokenView> tokens;
    const auto& table = ac_->index_->thread_tokens_;
    Autocomplete::ThreadTokenLess less;
    const Autocomplete::ThreadToken* previous = nullptr;
    size_t registered = 0;
    for (size_t n = 0; n < ac_->threads_.size(); ++n) {
      for (const auto& value : ac_->threads_.at(n).values) {
        if (value->linked) registered += value->token_texts.size();
      }
    }
    EXPECT_EQ(registered, table.size());
    for (const auto& t : table) {
      if (previous) {
        EXPECT_TRUE(less(*previous, t));
      }
      previous = &t;
      const auto& texts = t.value->token_texts;
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                              [&](const auto* text) { return &text->first == t.text; }));
      if (t.value->record->id != thread_id) continue;
      tokens.emplace_back(*t.text, t.value->match_type, t.value->weight, t.value->record->id,
                          t.value->text());
    }
    return tokens;
  }

  struct ThreadView {
    uint32_t kind = 0;
    std::string text;
    std::string alternative_text;
    bool hidden = false;
    double affinity = 0;
    int64_t last_modify_usec = 0;
    int64_t last_opened_usec = 0;
    std::vector<std::string> values;                    // "type:text:weight"
    std::vector<std::pair<std::string, double>> links;  // ("type:entry", weight)
  };

  bool GetThread(const std::string& id, ThreadView* view) {
    Lock lock(&ac_->mutex_);
    const auto* found = ac_->threads_.Find(id);
    if (found == nullptr) return false;
    const auto& t = *found;
    *view = ThreadView();
    view->kind = t.kind;
    view->text = t.text;
    if (t.alternative_text) view->alternative_text = *t.alternative_text;
    view->hidden = t.hidden;
    view->affinity = t.affinity;
    view->last_modify_usec = t.last_modify_usec;
    view->last_opened_usec = t.last_opened_usec;
    for (const auto& v : t.values) {
      std::ostringstream s;
      s << v->match_type << ":" << v->text() << ":" << v->weight;
      view->values.push_back(s.str());
    }
    for (const auto& l : t.links) {
      view->links.emplace_back(std::to_string(l->match_type) + ":" + l->entry_id, l->weight);
      // The link is also listed under its entry.
      auto linked = ac_->index_->linked_entries_.find(l->entry_id);
      EXPECT_TRUE(linked != ac_->index_->linked_entries_.end() &&
                  std::count(linked->second.links.Sorted().begin(),
                             linked->second.links.Sorted().end(), l.get()) == 1);
    }
    return true;
  }

  // The thread ids linked from entry `entry_id`.
  std::set<std::string> ThreadsLinkedTo(const std::string& entry_id) {
    Lock lock(&ac_->mutex_);
    std::set<std::string> ids;
    auto it = ac_->index_->linked_entries_.find(entry_id);
    if (it == ac_->index_->linked_entries_.end()) return ids;
    for (const auto* link : it->second.links.Sorted()) ids.insert(link->record->id);
    return ids;
  }

  float TokenWeight(const std::string& thread_id, int32_t match_type, const std::string& text,
                    const std::string& token) {
    Lock lock(&ac_->mutex_);
    for (const auto& value : ac_->threads_.Find(thread_id)->values) {
      if (value->match_type != match_type || value->text() != text || !value->weights) continue;
      const auto& texts = value->token_texts;
      const auto& sums = value->weights->tokens;
      for (size_t i = 0; i < texts.size() && i < sums.size(); ++i) {
        if (texts[i]->first == token) return sums[i];
      }
    }
    return -1;
  }

  bool IsWorkgroupNonMember(const std::string& id, bool* flag) {
    Lock lock(&ac_->mutex_);
    auto it = ac_->index_->workgroup_non_member_.find(id);
    if (it == ac_->index_->workgroup_non_member_.end()) return false;
    *flag = it->second;
    return true;
  }

  // Both token tables and the thread-token table, each in table order, one
  // line per token; tokens of kind and entry, thread tokens of their Value.
  std::string DumpTables() {
    Lock lock(&ac_->mutex_);
    std::ostringstream out;
    for (const auto& t : ac_->index_->tokens_by_id_) {
      out << "id " << *t.id << " " << t.text << " " << t.kind << " " << t.entry->kind << "\n";
    }
    for (const auto& t : ac_->index_->tokens_by_text_) {
      out << "text " << t.text << " " << *t.id << " " << t.kind << " " << t.entry->kind << "\n";
    }
    for (const auto& t : ac_->index_->thread_tokens_) {
      out << "thread " << *t.text << " " << t.value->match_type << " " << t.value->weight << " "
          << t.value->record->id << " " << t.value->text() << " " << t.value->token_count << "\n";
    }
    return out.str();
  }

  // Makes the search walk every term in query order over the whole token
  // tables, the form the quicker search must agree with.
  void set_plain_search(bool plain) { ac_->plain_search_for_testing_ = plain; }
  // The search made both ways, with recency scored at one time for both
  // (the clock moving between them could reorder nearly equal scores).
  void SearchQuickAndPlain(const std::string& query, uint32_t mask, int32_t limit,
                           const std::vector<int32_t>* match_types,
                           proto::autocomplete::Results* quick,
                           proto::autocomplete::Results* plain) {
    set_clock_held(true);
    set_plain_search(false);
    ac_->Search(query, quick, mask, limit, nullptr, match_types);
    set_plain_search(true);
    ac_->Search(query, plain, mask, limit, nullptr, match_types);
    set_plain_search(false);
    set_clock_held(false);
  }

  // The order of short-list bounds and its integer keys.
  static bool BoundBefore(double a, double b) {
    return Autocomplete::ShortItemOrder::BoundBefore(a, b);
  }
  static uint64_t BoundKey(double bound) { return Autocomplete::ShortItemOrder::BoundKey(bound); }
  static double KeyBound(uint64_t key) { return Autocomplete::ShortItemOrder::KeyBound(key); }

  // One item of a short list for SortShortListAsTheOrder: its entry's id,
  // its bound and the number of its kind's bit.
  struct SortedItem {
    std::string id;
    float bound;
    uint32_t kind_bit;
  };
  // Whether the short lists' sort puts items of entries with these ids,
  // bounds and kinds in the order std::sort gives them.
  static bool SortShortListAsTheOrder(const std::vector<SortedItem>& given) {
    std::vector<Autocomplete::Entry> entries(given.size());
    std::vector<Autocomplete::ShortItem> items(given.size());
    for (size_t i = 0; i < given.size(); ++i) {
      entries[i].id = given[i].id;
      items[i].record = &entries[i];
      items[i].bound = given[i].bound;
      items[i].tag = given[i].kind_bit << 1;
    }
    std::vector<Autocomplete::ShortItem> expected = items;
    std::sort(expected.begin(), expected.end(), Autocomplete::ShortItemOrder());
    Autocomplete::SortShortList(&items);
    if (items.size() != expected.size()) return false;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].record != expected[i].record || items[i].tag != expected[i].tag) return false;
    }
    return true;
  }

  // Makes a search's own build of a short list walk `records` a step (0:
  // the usual size) and call `between` after each step, lock not held.
  void set_search_steps(size_t records, std::function<void()> between) {
    Lock lock(&ac_->mutex_);
    ac_->search_step_records_for_testing_ = records;
    ac_->between_search_steps_for_testing_ = std::move(between);
  }
  // The same for the build of every list at once.
  void set_all_lists_steps(size_t records, std::function<void()> between) {
    Lock lock(&ac_->mutex_);
    ac_->all_lists_step_records_for_testing_ = records;
    ac_->between_all_list_steps_for_testing_ = std::move(between);
  }
  // The parts that build walks in (0: as many as the cores allow).
  void set_all_lists_parts(size_t parts) {
    Lock lock(&ac_->mutex_);
    ac_->all_lists_parts_for_testing_ = parts;
  }
  // The entries a step of that build's set-up walks (0: the usual), and a
  // call each time the build lets go of the lock outside its walks.
  void set_all_lists_let_go(size_t setup_step, std::function<void()> let_go) {
    Lock lock(&ac_->mutex_);
    ac_->all_lists_setup_step_for_testing_ = setup_step;
    ac_->all_lists_let_go_for_testing_ = std::move(let_go);
  }
  // The rarest term's records from which a search of several terms walks
  // their short lists (0: whenever it can, never giving up), and the
  // searches the walk answered.
  void set_words_walk_floor(size_t records) {
    Lock lock(&ac_->mutex_);
    ac_->words_walk_floor_for_testing_ = records;
  }
  size_t words_walks() {
    Lock lock(&ac_->mutex_);
    return ac_->words_walks_for_testing_;
  }

 private:
  Autocomplete* const ac_;
};

}  // namespace syncer

#endif  // TESTS_SYNCER_CORE_AUTOCOMPLETE_AUTOCOMPLETE_TEST_PEER_H_
