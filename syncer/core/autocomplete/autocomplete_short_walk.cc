// The walks of a short list that a search for a longer term makes
// (SearchSingleTerm, autocomplete_short.cc): RaisedShortWalk merges the
// list's items with the text groups whose word the term begins, their
// bounds changed for the term; TitleOrderedWalk gives those items in the
// order of their title bounds; ShortReadAhead reads the items of either
// walk, or of a list, a few ahead of the scoring. Every walk reads the
// index under its lock and keeps nothing past the search but the room of
// the scratch it is handed.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/autocomplete/autocomplete_scoring.h"

namespace syncer {

using autocomplete_scoring::ChangedBound;
using autocomplete_scoring::ScoreBelow;
using autocomplete_scoring::StartsWith;
using autocomplete_scoring::TextFeatureBound;

double Autocomplete::RaisedShortWalk::Change::At(size_t code_points, bool begins) const {
  const double query = begins ? times * TextFeatureBound(query_size, code_points) : 0;
  return 45.0 * (query - static_cast<double>(TextFeatureBound(list_term_size, code_points)));
}

Autocomplete::RaisedShortWalk::RaisedShortWalk(const ShortList& list, const std::string& term,
                                               uint32_t need, Change change, Scratch* scratch,
                                               const double* floor)
    : list_(list),
      need_(need),
      change_(change),
      floor_(floor),
      heads_(scratch->heads),
      heap_(scratch->heap),
      item_(list.items.begin()),
      items_end_(list.items.end()) {
  const auto& groups = list.text_groups;
  const auto first_group =
      std::lower_bound(groups.begin(), groups.end(), term,
                       [](const ShortTextGroup& g, const std::string& t) { return g.word < t; });
  auto end_group = first_group;
  while (end_group != groups.end() && StartsWith(end_group->word, term)) ++end_group;
  first_raised_ = static_cast<uint32_t>(first_group - groups.begin());
  raised_ = static_cast<uint32_t>(end_group - first_group);
  heads_.clear();
  heap_.clear();
  heads_.reserve(groups.size());
  heap_.reserve(groups.size());
  // The raised groups' first places, then their first members, asked for
  // all together before the first group goes in: right after an idle
  // spell, the waits for them overlap instead of adding up.
  for (auto group = first_group; group != end_group; ++group) {
    __builtin_prefetch(&list.grouped_members[group->begin]);
  }
  for (auto group = first_group; group != end_group; ++group) {
    if (group->begin != group->end) {
      __builtin_prefetch(&list.members[list.grouped_members[group->begin]]);
    }
  }
  for (auto group = first_group; group != end_group; ++group) {
    PushGroup(*group, change_.At(group->code_points, true), change_.At(group->code_points, false));
  }
  SkipPassedOver();
}

bool Autocomplete::RaisedShortWalk::HeadAfter(const HeapEntry& a, const HeapEntry& b) const {
  if (a.key != b.key) return a.key > b.key;
  return ShortItemOrder()(heads_[b.head].item, heads_[a.head].item);
}

void Autocomplete::RaisedShortWalk::SiftDownTop() {
  const size_t size = heap_.size();
  const HeapEntry moved = heap_[0];
  size_t at = 0;
  while (true) {
    size_t child = 2 * at + 1;
    if (child >= size) break;
    if (child + 1 < size && HeadAfter(heap_[child], heap_[child + 1])) ++child;
    if (!HeadAfter(moved, heap_[child])) break;
    heap_[at] = heap_[child];
    at = child;
  }
  heap_[at] = moved;
}

bool Autocomplete::RaisedShortWalk::BelowFloor(double bound) const {
  return floor_ != nullptr && ScoreBelow(bound, *floor_);
}

bool Autocomplete::RaisedShortWalk::TitleBelowFloor(const ShortItem& item, float bound) const {
  // Nothing is below a NaN floor: the walk's first items, before the
  // search has kept enough to have one, are spared their TitleBound.
  if (floor_ == nullptr || std::isnan(*floor_)) return false;
  return ScoreBelow(TitleBound(item, bound), *floor_);
}

bool Autocomplete::RaisedShortWalk::AdvanceHead(GroupHead* head) const {
  for (; head->next != head->end; ++head->next) {
    const ShortItem& member = list_.members[*head->next];
    if (!Passes(member)) continue;
    const float changed = ChangedBound(member.bound, head->change);
    // The group's members come in list order, so in the order of their
    // changed bounds too: once those are below the floor, so is the rest.
    if (BelowFloor(changed)) break;
    if (TitleBelowFloor(member, changed)) continue;
    head->item = member;
    head->item.bound = changed;
    head->list_bound = member.bound;
    // The group's next member is read when this one is taken, most likely
    // after other groups' members.
    if (++head->next != head->end) __builtin_prefetch(&list_.members[*head->next]);
    return true;
  }
  head->next = head->end;
  return false;
}

bool Autocomplete::RaisedShortWalk::PushGroup(const ShortTextGroup& group, double change,
                                              double lowered) {
  if (!Passes(group)) return false;
  GroupHead head{ShortItem(),
                 list_.grouped_members.data() + group.begin,
                 list_.grouped_members.data() + group.end,
                 change,
                 lowered,
                 0};
  if (!AdvanceHead(&head)) return false;
  heads_.push_back(head);
  heap_.push_back(
      {ShortItemOrder::BoundAndKindKey(head.item), static_cast<uint32_t>(heads_.size() - 1)});
  std::push_heap(heap_.begin(), heap_.end(),
                 [this](const HeapEntry& a, const HeapEntry& b) { return HeadAfter(a, b); });
  return true;
}

void Autocomplete::RaisedShortWalk::ReadGroupsAhead() const {
  // A group goes in when the walk meets its first member, which reads the
  // group and then the group's first place, each waiting for the one
  // before. Both are asked for ahead: the group of the member
  // kGroupsAhead on, and the first place of the group of the member half
  // as far on, whose group was asked for a few members before.
  const size_t members = list_.members.size();
  if (member_ + kGroupsAhead < members) {
    __builtin_prefetch(&list_.text_groups[list_.member_groups[member_ + kGroupsAhead]]);
  }
  if (member_ + kGroupsAhead / 2 < members) {
    const ShortTextGroup& group = list_.text_groups[list_.member_groups[member_ + kGroupsAhead / 2]];
    __builtin_prefetch(&list_.grouped_members[group.begin]);
  }
}

void Autocomplete::RaisedShortWalk::SkipPassedOver() {
  for (; item_ != items_end_; ++item_) {
    const ShortItem& item = *item_;
    if (item.member() || !Passes(item)) continue;
    // In list order, so once an item is below the floor the rest is too.
    if (BelowFloor(item.bound)) {
      item_ = items_end_;
      return;
    }
    if (!TitleBelowFloor(item, item.bound)) return;
  }
}

const Autocomplete::ShortItem* Autocomplete::RaisedShortWalk::Peek() {
  // Comparing items of equal bounds reads their records' ids: the next
  // one is found once.
  if (peeked_) return next_;
  peeked_ = true;
  const uint32_t members = static_cast<uint32_t>(list_.members.size());
  while (true) {
    const ShortItem* next = item_ != items_end_ ? &*item_ : nullptr;
    if (!heap_.empty() && (next == nullptr || ShortItemOrder()(Top().item, *next))) {
      next = &Top().item;
    }
    // The groups of the members whose bounds are not below the next
    // item's go in first (by bound alone: one more group in is no harm).
    bool pushed = false;
    for (; member_ < members; ++member_) {
      ReadGroupsAhead();
      const float bound = list_.members[member_].bound;
      if (next != nullptr && ShortItemOrder::BoundBefore(next->bound, bound)) break;
      // A group the term's word does not begin falls: none of the groups
      // met from here on reaches the floor.
      if (BelowFloor(bound)) {
        member_ = members;
        break;
      }
      const uint32_t number = list_.member_groups[member_];
      if (number - first_raised_ < raised_) continue;
      const ShortTextGroup& group = list_.text_groups[number];
      if (!Passes(group)) continue;
      // A group's places are in list order: it goes in at its first.
      if (list_.grouped_members[group.begin] != member_) continue;
      const double lowered = change_.At(group.code_points, false);
      pushed = PushGroup(group, lowered, lowered);
      if (!pushed) continue;
      ++member_;
      break;
    }
    if (!pushed) {
      next_ = next;
      return next;
    }
  }
}

float Autocomplete::RaisedShortWalk::PeekedUnraisedBound() const {
  if (heap_.empty() || next_ != &Top().item) return next_->bound;
  const GroupHead& head = Top();
  if (head.lowered == head.change) return head.item.bound;
  return ChangedBound(head.list_bound, head.lowered);
}

void Autocomplete::RaisedShortWalk::Pop() {
  const ShortItem* next = Peek();
  if (next == nullptr) return;
  peeked_ = false;
  if (heap_.empty() || next != &Top().item) {
    ++item_;
    SkipPassedOver();
    return;
  }
  GroupHead& head = heads_[heap_.front().head];
  if (AdvanceHead(&head)) {
    heap_.front().key = ShortItemOrder::BoundAndKindKey(head.item);
  } else {
    heap_.front() = heap_.back();
    heap_.pop_back();
    if (heap_.empty()) return;
  }
  SiftDownTop();
}

Autocomplete::TitleOrderedWalk::TitleOrderedWalk(RaisedShortWalk* walk, const double* floor,
                                                 std::vector<Held>* held)
    : walk_(walk), floor_(floor), held_(*held) {
  held_.clear();
}

// static
bool Autocomplete::TitleOrderedWalk::After(const Held& a, const Held& b) {
  if (a.key != b.key) return a.key > b.key;
  return ShortItemOrder()(b.item, a.item);
}

const Autocomplete::ShortItem* Autocomplete::TitleOrderedWalk::Next() {
  // An item the walk has not given yet has a TitleBound no above its
  // bound, which is no above that of the walk's next item: once the first
  // held item comes before that one, it comes before all of them.
  for (const ShortItem* item = walk_->Peek();
       item != nullptr && (held_.empty() || !ShortItemOrder()(held_.front().item, *item));
       item = walk_->Peek()) {
    // Built in place: the item Peek gives changes once the walk moves on.
    const float bound = TitleBound(*item, item->bound);
    if (!ScoreBelow(bound, *floor_)) {
      held_.push_back({*item, 0});
      Held& held = held_.back();
      held.item.bound = bound;
      held.key = ShortItemOrder::BoundAndKindKey(held.item);
      std::push_heap(held_.begin(), held_.end(), After);
    }
    walk_->Pop();
  }
  if (held_.empty()) return nullptr;
  std::pop_heap(held_.begin(), held_.end(), After);
  next_ = held_.back().item;
  held_.pop_back();
  return &next_;
}

Autocomplete::ShortReadAhead::ShortReadAhead(std::function<const ShortItem*()> next,
                                             size_t depth)
    : next_(std::move(next)) {
  SetDepth(depth);
  Fill();
  // The first items reach the walk before Pop's stages would read them:
  // their stages are read here, each for all of them before the next, so
  // that the waits of the items overlap instead of adding up.
  for (size_t k = 0; k < size_; ++k) {
    if (const ThreadEntry* t = ThreadAt(k)) __builtin_prefetch(t->values.data());
  }
  for (size_t k = 0; k < size_; ++k) {
    const ThreadEntry* t = ThreadAt(k);
    if (t == nullptr || t->values.empty()) continue;
    __builtin_prefetch(t->values.front().get());
    __builtin_prefetch(t->text.data());
  }
  for (size_t k = 0; k < size_; ++k) {
    const ThreadEntry* t = ThreadAt(k);
    if (t == nullptr || t->values.empty()) continue;
    __builtin_prefetch(t->values.front()->token_texts.data());
  }
}

const Autocomplete::ThreadEntry* Autocomplete::ShortReadAhead::ThreadAt(size_t k) const {
  if (k >= size_ || !At(k).thread()) return nullptr;
  return static_cast<const ThreadEntry*>(At(k).record);
}

void Autocomplete::ShortReadAhead::Fill() {
  while (size_ < depth_ && !ended_) {
    const ShortItem* item = next_();
    if (item == nullptr) {
      ended_ = true;
      break;
    }
    ShortItem& slot = ring_[(begin_ + size_++) % kMaxDepth];
    slot = *item;
    __builtin_prefetch(slot.record);
    __builtin_prefetch(static_cast<const char*>(slot.record) + 64);
  }
}

void Autocomplete::ShortReadAhead::Pop() {
  begin_ = (begin_ + 1) % kMaxDepth;
  --size_;
  Fill();
  // The stages of the items that the walk reaches soon: each reads what
  // the stage before asked for a few items earlier.
  if (const ThreadEntry* t = ThreadAt(far_)) __builtin_prefetch(t->values.data());
  if (const ThreadEntry* t = ThreadAt(mid_); t != nullptr && !t->values.empty()) {
    __builtin_prefetch(t->values.front().get());
    __builtin_prefetch(t->text.data());
  }
  if (const ThreadEntry* t = ThreadAt(1); t != nullptr && !t->values.empty()) {
    __builtin_prefetch(t->values.front()->token_texts.data());
  }
}

}  // namespace syncer
