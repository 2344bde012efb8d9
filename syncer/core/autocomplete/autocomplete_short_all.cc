// The build of every short list at once (BuildAllShortLists), which the
// database's start-up makes before it returns, so that the first letters
// typed after it find their lists.
//
// Built term by term, a list walks the term's prefix range of the token
// tables and reads each record it finds somewhere on the heap; every
// record is read once per short term of its texts. Here the records are
// walked once, in the order they lie in (the entries through their tokens
// in id order, the threads in the order they were added), and each makes
// its items for all its short terms while it is at hand, the features that
// do not depend on the term taken once. A first walk counts the items of
// each term, so that every list is made at its final size with no other
// copy of the items, and a second one writes them; both on a few threads,
// each thread its own share of the records and its own slice of every
// list. Each list is then sorted, and a list of two characters gets its
// text groups (autocomplete_short.cc) from the members the second walk
// noted, each with its record's first word and length read while the
// record was at hand.
//
// The walks go in steps, with the lock free between two steps for the
// writers waiting for it (an apply of the loops, which the start does not
// stop): a step ends once a part sees a writer wait and the step has run
// a fraction of a millisecond (so that the build moves on however often
// writers come), so no writer waits for more than that and the parts'
// meeting. Finding the terms and the set-up's walk of the entries pause
// the same way, and the lists are sized with the lock free.
//
// A record that changes meanwhile makes no items in the second walk (its
// slots are dropped before the sort) and has its items made anew, like any
// changed record, once the lists are in; a record left with no items by
// then (removed, hidden, its text emptied) leaves its slots empty, and
// they are dropped too. The sort needs no lock: it reads only the items
// and the records' ids, which never change.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/parallel_parts.h"

namespace syncer {
namespace {

constexpr uint32_t kNoTerm = ~uint32_t{0};

// At most this many threads walk the records, and below this many records
// one does.
constexpr size_t kAllListsThreads = 8;
constexpr size_t kAllListsParallelMinimum = 4096;

}  // namespace

// static
size_t Autocomplete::AllListsParts(size_t records) {
  // One core is left to the process's other threads: a writer of the loops
  // that shared a core with a part would wait for the scheduler's next
  // tick (4 ms and more), far longer than any step holds the lock.
  if (records < kAllListsParallelMinimum) return 1;
  return std::min(kAllListsThreads, std::max<size_t>(1, CoreCount() - 1));
}

namespace {

// A part looks for a writer waiting for the lock each time it has walked
// this many records (a few microseconds), and ends the step for it once
// the step has run this long.
constexpr size_t kAllListsWaiterCheckRecords = 16;
constexpr auto kAllListsLeastStep = std::chrono::microseconds(200);

// Between two steps, a writer that waited for the lock has it, and the
// build stays out while writers come back for it, until none has waited
// for this long (a writer's next record is usually this close), or this
// long at most in all.
constexpr auto kAllListsQuiet = std::chrono::microseconds(1000);
constexpr auto kAllListsLongestYield = std::chrono::milliseconds(50);

// The numbers of the short terms, found by their bytes: a term of one or
// two ASCII bytes through a table, any other through a map.
class ShortTermNumbers {
 public:
  explicit ShortTermNumbers(const std::vector<std::string>& terms)
      : ascii_(128 + 128 * 128, kNoTerm) {
    for (uint32_t n = 0; n < terms.size(); ++n) {
      const std::string& term = terms[n];
      size_t slot;
      if (AsciiSlot(term.data(), term.size(), &slot)) {
        ascii_[slot] = n;
      } else {
        others_.emplace(term, n);
      }
    }
  }

  uint32_t Find(const char* data, size_t size) const {
    size_t slot;
    if (AsciiSlot(data, size, &slot)) return ascii_[slot];
    auto it = others_.find(std::string(data, size));
    return it == others_.end() ? kNoTerm : it->second;
  }

 private:
  static bool AsciiSlot(const char* data, size_t size, size_t* slot) {
    const auto first = static_cast<unsigned char>(data[0]);
    if (size == 1 && first < 128) {
      *slot = first;
      return true;
    }
    if (size == 2 && first < 128 && static_cast<unsigned char>(data[1]) < 128) {
      *slot = 128 + first * 128 + static_cast<unsigned char>(data[1]);
      return true;
    }
    return false;
  }

  std::vector<uint32_t> ascii_;
  std::unordered_map<std::string, uint32_t> others_;
};

}  // namespace

void Autocomplete::BuildAllShortLists() {
  mutex_.Lock();
  auto& lists = index_->short_lists_;
  // Tests make the walks outside the parts let go every this many records.
  const size_t setup_step = all_lists_setup_step_for_testing_;
  // Whether a step of such a walk, begun at `begin`, ends at its
  // `walked`-th record: a writer waits and the step has run long enough.
  auto pause_due = [&](size_t walked, std::chrono::steady_clock::time_point begin) {
    if (setup_step != 0) return walked % setup_step == 0;
    return walked % kAllListsWaiterCheckRecords == 0 && mutex_.HasWaiters() &&
           std::chrono::steady_clock::now() - begin >= kAllListsLeastStep;
  };
  // Finding the terms looks up each one's place in the token tables (a
  // fraction of a millisecond at a million objects): it lets waiting
  // writers in as the walks do.
  size_t terms_walked = 0;
  auto terms_begin = std::chrono::steady_clock::now();
  std::vector<std::string> terms = ShortTerms([&]() NO_THREAD_SAFETY_ANALYSIS {
    if (!pause_due(++terms_walked, terms_begin)) return;
    LetShortBuildGo();
    terms_begin = std::chrono::steady_clock::now();
  });
  terms.erase(std::remove_if(terms.begin(), terms.end(),
                             [&](const std::string& term) { return lists.count(term) != 0; }),
              terms.end());
  if (bulk_ || terms.empty()) {
    mutex_.Unlock();
    return;
  }
  const ShortTermNumbers numbers(terms);
  // Calls f(term number) for each short term of `text` that has a number.
  auto for_terms_of = [&](const std::string& text, auto f) {
    ForEachShortPrefix(text, [&](size_t size) {
      const uint32_t n = numbers.Find(text.data(), size);
      if (n != kNoTerm) f(n);
    });
  };

  // The records changed from here on (the set-up's pauses included) are
  // listed in short_changed_; those listed by the start of a step make no
  // items in it.
  ++short_staging_;
  const size_t changed_from = short_changed_.size();
  size_t changed_seen = changed_from;
  std::unordered_set<const void*> changed;
  auto note_changes = [&] {
    for (; changed_seen < short_changed_.size(); ++changed_seen) {
      changed.insert(short_changed_[changed_seen].first);
    }
  };
  // A bulk build begun in a pause ends the build: its end starts the
  // background build.
  std::atomic<bool> abandoned{false};

  // The shares: the records as one sequence, the entries (in id order)
  // then the threads, cut into runs of about as many records. A part's
  // entries begin at the id of its first one, and its tokens there.
  const size_t entry_count = entries_.size();
  const size_t thread_count = threads_.size();
  const size_t records = entry_count + thread_count;
  const size_t parts =
      all_lists_parts_for_testing_ != 0 ? all_lists_parts_for_testing_ : AllListsParts(records);
  std::vector<size_t> entry_begin(parts + 1), thread_begin(parts + 1);
  for (size_t part = 0; part <= parts; ++part) {
    const size_t from = records * part / parts;
    entry_begin[part] = std::min(from, entry_count);
    thread_begin[part] = from - entry_begin[part];
  }
  // Tests make each step walk this many records a part.
  const size_t step_records = all_lists_step_records_for_testing_;
  // The first id of each part's entries; none for a part without entries,
  // nor past the last part. The walk of the map reads every entry once,
  // each somewhere on the heap (milliseconds at a million objects): it
  // lets waiting writers in as the walks do. Entries are never erased, so
  // the walk's place survives a pause; the entries added meanwhile only
  // move the shares' seams.
  std::vector<const std::string*> first_ids(parts + 1, nullptr);
  {
    auto step_begin = std::chrono::steady_clock::now();
    size_t part = 0, position = 0;
    for (auto it = entries_.begin(); it != entries_.end() && part < parts; ++it, ++position) {
      while (part < parts && entry_begin[part] == position && position < entry_count) {
        first_ids[part++] = &it->first;
      }
      if (!pause_due(position + 1, step_begin)) continue;
      LetShortBuildGo();
      if (bulk_) {
        abandoned.store(true);
        break;
      }
      step_begin = std::chrono::steady_clock::now();
    }
  }

  // Each part's place in every list: its count after the first walk, its
  // next slot in the second, and the end of its slots.
  std::vector<std::vector<size_t>> places(parts, std::vector<size_t>(terms.size(), 0));
  std::vector<std::vector<size_t>> ends(parts, std::vector<size_t>(terms.size(), 0));
  std::vector<std::vector<ShortItem>> items(terms.size());
  // The lists that have text groups, the members each part wrote and
  // their words (a record is a member of one such list, where it has a
  // text), and each such list's members and groups.
  std::vector<char> grouped(terms.size());
  for (size_t n = 0; n < terms.size(); ++n) grouped[n] = GroupsShortText(terms[n]);
  std::vector<std::vector<ShortMember>> members(parts);
  std::vector<std::string> member_words(parts);
  std::vector<std::unique_ptr<ShortList>> groups(terms.size());
  const int64_t now = search_clock_.Now();
  if (thread_count != 0) latest_bound_usec_ = std::max(latest_bound_usec_, now);

  // Some slot of a list was left empty (its record changed meanwhile).
  std::atomic<bool> holes{false};
  // A part saw a writer wait: every part ends the step.
  std::atomic<bool> cut{false};

  // Where each part's walk goes on at its next step: the id of its next
  // entry (none once its entries are walked), then its next thread.
  struct Cursor {
    const std::string* entry_id = nullptr;
    size_t thread = 0;
  };
  std::vector<Cursor> cursors(parts);
  // Whether each part has walked its share in the current walk.
  std::vector<char> walked(parts, 0);
  auto rewind = [&] {
    for (size_t part = 0; part < parts; ++part) {
      cursors[part].entry_id =
          entry_begin[part] < entry_begin[part + 1] ? first_ids[part] : nullptr;
      cursors[part].thread = thread_begin[part];
      walked[part] = 0;
    }
  };
  rewind();
  // Whether a step begun at `begin` is to end after one more record, the
  // `records`-th: a writer waits and the step has run long enough (or the
  // tests' step size is reached).
  auto step_ends = [&](std::chrono::steady_clock::time_point begin,
                       size_t* records) NO_THREAD_SAFETY_ANALYSIS {
    ++*records;
    if (step_records != 0) return *records >= step_records;
    if (*records % kAllListsWaiterCheckRecords != 0) return false;
    if (cut.load(std::memory_order_relaxed)) return true;
    if (!mutex_.HasWaiters() || std::chrono::steady_clock::now() - begin < kAllListsLeastStep) {
      return false;
    }
    cut.store(true, std::memory_order_relaxed);
    return true;
  };

  // One step of a walk of a part's share: counts the items of each term,
  // or (when `write`) makes them at the part's places, until the step
  // ends or the share is walked (the records added meanwhile included).
  auto walk_step = [&](size_t part, bool write) {
    std::vector<size_t>& place = places[part];
    Cursor& cursor = cursors[part];
    const bool check = write && !changed.empty();
    auto skip = [&](const void* record) {
      if (!check || changed.count(record) == 0) return false;
      holes.store(true, std::memory_order_relaxed);
      return true;
    };
    auto put = [&](uint32_t n, const ShortItem& item) {
      if (place[n] < ends[part][n]) {
        items[n][place[n]++] = item;
        if (item.member() && grouped[n]) {
          members[part].push_back(NoteShortMember(item, n, &member_words[part]));
        }
      } else {
        holes.store(true, std::memory_order_relaxed);
      }
    };
    const auto begin = std::chrono::steady_clock::now();
    size_t records = 0;
    bool ended = false;
    if (cursor.entry_id != nullptr) {
      // An entry's tokens lie together in id order; it has one item per
      // term and token kind, with the follows of all its tokens of the
      // kind that the term begins.
      struct Found {
        uint32_t n;
        uint32_t kind;
        uint32_t follows;
      };
      std::vector<Found> found;
      const auto& by_id = index_->tokens_by_id_;
      const std::string* end_id = first_ids[part + 1];
      auto it = by_id.lower_bound(Token{0, cursor.entry_id, std::string()});
      for (; !ended && it != by_id.end() && (end_id == nullptr || *it->id < *end_id);
           ended = step_ends(begin, &records)) {
        const Entry* entry = it->entry;
        found.clear();
        for (; it != by_id.end() && it->entry == entry; ++it) {
          const uint32_t kind = it->kind;
          for_terms_of(it->text, [&](uint32_t n) {
            auto at = std::find_if(found.begin(), found.end(),
                                   [&](const Found& f) { return f.n == n && f.kind == kind; });
            if (at == found.end()) at = found.insert(found.end(), Found{n, kind, 0});
            at->follows |= FollowsOf(it->text, terms[n].size());
          });
        }
        if (skip(entry)) continue;
        for (const Found& f : found) {
          const uint32_t n = f.n;
          if (write) {
            put(n, MakeShortItem(f.kind, *entry, terms[n], f.follows));
          } else {
            ++place[n];
          }
        }
      }
      const bool entries_walked = it == by_id.end() || (end_id != nullptr && !(*it->id < *end_id));
      cursor.entry_id = entries_walked ? nullptr : it->id;
      if (!entries_walked) return;
    }
    // A thread has one item per term, with the number of its title tokens
    // the term begins and their follows.
    std::vector<std::pair<uint32_t, ShortTermCount>> found;  // term, its count
    std::vector<ShortTermCount> counts;
    std::vector<ShortItem> made;
    for (; !ended && cursor.thread < thread_begin[part + 1];
         ++cursor.thread, ended = step_ends(begin, &records)) {
      const ThreadEntry& thread = threads_.at(cursor.thread);
      found.clear();
      for (const auto& v : thread.values) {
        if (v->match_type != TITLE || !v->linked) continue;
        for (const ThreadText* text : v->token_texts) {
          for_terms_of(text->first, [&](uint32_t n) {
            auto at = std::find_if(found.begin(), found.end(),
                                   [n](const auto& f) { return f.first == n; });
            if (at == found.end()) {
              at = found.insert(found.end(), {n, ShortTermCount{&terms[n], 0, 0}});
            }
            ++at->second.title_tokens;
            at->second.follows |= FollowsOf(text->first, terms[n].size());
          });
        }
      }
      if (found.empty()) continue;
      if (!write) {
        for (const auto& f : found) ++place[f.first];
        continue;
      }
      if (skip(&thread)) continue;
      counts.clear();
      for (const auto& f : found) counts.push_back(f.second);
      made.resize(counts.size());
      MakeShortItems(thread, counts.data(), counts.size(), now, made.data());
      for (size_t i = 0; i < found.size(); ++i) put(found[i].first, made[i]);
    }
    walked[part] = cursor.thread >= thread_begin[part + 1];
  };
  auto all_walked = [&] {
    return std::all_of(walked.begin(), walked.end(), [](char w) { return w != 0; });
  };

  // The phases: the steps of the first walk, each followed by a pause for
  // the writers waiting, until every part has walked its share; the
  // sizing; the steps of the second walk, with a pause between two; then
  // the lock let go and the lists sorted.
  enum Phase : size_t { kCount, kCountPause, kSize, kWrite, kWritePause, kLetGo, kSort };
  auto next_phase = [&](size_t phase) -> size_t {
    if (abandoned) return kNoMorePhases;
    switch (phase) {
      case kCount:
        return kCountPause;
      case kCountPause:
        return all_walked() ? kSize : kCount;
      case kSize:
        return kWrite;
      case kWrite:
        if (!all_walked()) return kWritePause;
        // A record counted in the first walk that has no items by the
        // second (removed, hidden, its text emptied, a thread retitled to
        // no token) leaves its slots unwritten.
        if (places != ends) holes.store(true, std::memory_order_relaxed);
        return kLetGo;
      case kWritePause:
        return kWrite;
      case kLetGo:
        return kSort;
      default:
        return kNoMorePhases;
    }
  };

  // The lists sorted last, the largest first, each by the next part free.
  std::vector<uint32_t> order;
  std::atomic<size_t> next{0};
  auto run_phase = [&](size_t phase, size_t part) NO_THREAD_SAFETY_ANALYSIS {
    switch (phase) {
      case kCount:
        walk_step(part, /*write=*/false);
        break;
      case kSize:
        // About one member a record.
        members[part].reserve(entry_begin[part + 1] - entry_begin[part] +
                              thread_begin[part + 1] - thread_begin[part]);
        // Each part sizes a share of the lists, which only the build sees:
        // the lock is free meanwhile (zeroing the lists' slots takes
        // milliseconds at a million objects). Each part's places in a list
        // begin after those of the parts before it.
        if (part == 0) {
          mutex_.Unlock();
          if (all_lists_let_go_for_testing_) all_lists_let_go_for_testing_();
        }
        for (size_t n = terms.size() * part / parts; n < terms.size() * (part + 1) / parts; ++n) {
          size_t size = 0;
          for (size_t p = 0; p < parts; ++p) {
            const size_t count = places[p][n];
            places[p][n] = size;
            size += count;
            ends[p][n] = size;
          }
          items[n].resize(size);
        }
        if (part == 0) {
          rewind();
          mutex_.Lock();
          note_changes();
          abandoned.store(bulk_);
        }
        break;
      case kWrite:
        if (part == 0 && order.empty()) {
          for (uint32_t n = 0; n < terms.size(); ++n) {
            if (!items[n].empty()) order.push_back(n);
          }
          std::sort(order.begin(), order.end(),
                    [&](uint32_t a, uint32_t b) { return items[a].size() > items[b].size(); });
        }
        walk_step(part, /*write=*/true);
        break;
      case kCountPause:
      case kWritePause:
        if (part != 0) break;
        PauseShortBuild();
        cut.store(false, std::memory_order_relaxed);
        note_changes();
        abandoned.store(bulk_);
        break;
      case kLetGo:
        if (part == 0) mutex_.Unlock();
        // Each part's members by list, for the sorts to find.
        std::sort(members[part].begin(), members[part].end(),
                  [](const ShortMember& a, const ShortMember& b) { return a.list < b.list; });
        break;
      case kSort:
        for (size_t i = next++; i < order.size(); i = next++) {
          const uint32_t n = order[i];
          std::vector<ShortItem>& list = items[n];
          if (holes.load(std::memory_order_relaxed)) {
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [](const ShortItem& item) { return item.record == nullptr; }),
                       list.end());
          }
          SortShortList(&list);
          if (!grouped[n]) continue;
          // The list's members, from every part, in list order. With one
          // part their words stay where that part wrote them.
          std::vector<ShortMember> of_list;
          std::string words;
          const std::string* words_of = parts == 1 ? &member_words[0] : &words;
          for (size_t p = 0; p < parts; ++p) {
            const std::vector<ShortMember>& of_part = members[p];
            auto at = std::lower_bound(of_part.begin(), of_part.end(), n,
                                       [](const ShortMember& m, uint32_t k) { return m.list < k; });
            for (; at != of_part.end() && at->list == n; ++at) {
              of_list.push_back(*at);
              if (parts == 1) continue;
              of_list.back().word_at = static_cast<uint32_t>(words.size());
              words.append(member_words[p], at->word_at, at->word_size);
            }
          }
          std::sort(of_list.begin(), of_list.end(), MemberBefore);
          groups[n] = std::make_unique<ShortList>();
          SetShortGroups(&of_list, *words_of, groups[n].get());
        }
        break;
    }
  };
  if (!abandoned) RunPhasesInParts(kCount, parts, run_phase, next_phase);
  // The lock is let go only once every step has run.
  if (!abandoned) mutex_.Lock();
  if (bulk_) abandoned.store(true);

  // The records changed since the build began get their items anew (the
  // ones made before the change are stale), as any changed record does.
  for (size_t i = changed_from; i < short_changed_.size(); ++i) {
    const auto& record = short_changed_[i];
    if (record.second) {
      QueueShortRefresh(static_cast<const ThreadEntry*>(record.first));
    } else {
      QueueShortRefresh(static_cast<const Entry*>(record.first));
    }
  }
  if (--short_staging_ == 0) std::vector<std::pair<const void*, bool>>().swap(short_changed_);
  if (!abandoned) {
    for (uint32_t n : order) {
      // A search may have built one of the lists meanwhile.
      if (lists.count(terms[n]) != 0 || items[n].empty()) continue;
      ShortList* list = &lists[terms[n]];
      list->items.AssignSorted(&items[n]);
      if (groups[n]) list->SwapGroups(groups[n].get());
      short_compacted_size_ += list->items.size();
    }
  }
  mutex_.Unlock();
}

void Autocomplete::PauseShortBuild() {
  if (between_all_list_steps_for_testing_) {
    mutex_.Unlock();
    between_all_list_steps_for_testing_();
    mutex_.Lock();
    return;
  }
  if (mutex_.HasWaiters()) LetWritersIn();
}

void Autocomplete::LetShortBuildGo() {
  if (all_lists_let_go_for_testing_) {
    mutex_.Unlock();
    all_lists_let_go_for_testing_();
    mutex_.Lock();
    return;
  }
  LetWritersIn();
}

void Autocomplete::LetWritersIn() {
  ++short_build_writer_pauses_;
  mutex_.Unlock();
  const auto begin = std::chrono::steady_clock::now();
  auto waited = begin;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const auto now = std::chrono::steady_clock::now();
    if (mutex_.HasWaiters()) waited = now;
    if (now - waited >= kAllListsQuiet || now - begin >= kAllListsLongestYield) break;
  }
  mutex_.Lock();
}

}  // namespace syncer
