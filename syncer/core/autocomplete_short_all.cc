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
// list. Each list is then sorted.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syncer/core/autocomplete.h"
#include "syncer/core/parallel_parts.h"
#include "syncer/core/timestamp.h"

namespace syncer {
namespace {

constexpr uint32_t kNoTerm = ~uint32_t{0};

// At most this many threads walk the records, and below this many records
// one does.
constexpr size_t kAllListsThreads = 8;
constexpr size_t kAllListsParallelMinimum = 4096;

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
  auto& lists = index_->short_lists_;
  std::vector<std::string> terms = ShortTerms();
  terms.erase(std::remove_if(terms.begin(), terms.end(),
                             [&](const std::string& term) { return lists.count(term) != 0; }),
              terms.end());
  if (terms.empty()) return;
  const ShortTermNumbers numbers(terms);
  // Calls f(term number) for each short term of `text` that has a number.
  auto for_terms_of = [&](const std::string& text, auto f) {
    ForEachShortPrefix(text, [&](size_t size) {
      const uint32_t n = numbers.Find(text.data(), size);
      if (n != kNoTerm) f(n);
    });
  };

  // The shares: the records as one sequence, the entries (in id order)
  // then the threads, cut into runs of about as many records. A part's
  // entries begin at the id of its first one, and its tokens there.
  const size_t entry_count = entries_.size();
  const size_t thread_count = threads_.size();
  const size_t records = entry_count + thread_count;
  const size_t parts =
      records < kAllListsParallelMinimum ? 1 : std::min(kAllListsThreads, CoreCount());
  std::vector<size_t> entry_begin(parts + 1), thread_begin(parts + 1);
  for (size_t part = 0; part <= parts; ++part) {
    const size_t from = records * part / parts;
    entry_begin[part] = std::min(from, entry_count);
    thread_begin[part] = from - entry_begin[part];
  }
  // The first id of each part's entries; none past the last entry.
  std::vector<const std::string*> first_ids(parts + 1, nullptr);
  {
    size_t part = 0, position = 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++it, ++position) {
      while (part <= parts && entry_begin[part] == position) first_ids[part++] = &it->first;
    }
  }
  // Each part's place in every list: its count after the first walk, its
  // next slot in the second.
  std::vector<std::vector<size_t>> places(parts, std::vector<size_t>(terms.size(), 0));
  std::vector<std::vector<ShortItem>> items(terms.size());
  std::vector<int64_t> latest(parts, 0);
  const int64_t now = timestamp();

  // One walk of a part's share: counts the items of each term, or (when
  // `write`) makes them at the part's places.
  auto walk = [&](size_t part, bool write) {
    std::vector<size_t>& place = places[part];
    auto put = [&](uint32_t n, const ShortItem& item) { items[n][place[n]++] = item; };
    if (entry_begin[part] < entry_begin[part + 1]) {
      // An entry's tokens lie together in id order; it has one item per
      // term and token kind.
      std::vector<std::pair<uint32_t, uint32_t>> found;  // term, kind
      const auto& by_id = index_->tokens_by_id_;
      const std::string* end_id = first_ids[part + 1];
      for (auto it = by_id.lower_bound(Token{0, first_ids[part], std::string()});
           it != by_id.end() && (end_id == nullptr || *it->id < *end_id);) {
        const Entry* entry = it->entry;
        found.clear();
        for (; it != by_id.end() && it->entry == entry; ++it) {
          const uint32_t kind = it->kind;
          for_terms_of(it->text, [&](uint32_t n) {
            const std::pair<uint32_t, uint32_t> key(n, kind);
            if (std::find(found.begin(), found.end(), key) == found.end()) found.push_back(key);
          });
        }
        for (const auto& [n, kind] : found) {
          if (write) {
            put(n, MakeShortItem(kind, *entry, terms[n]));
          } else {
            ++place[n];
          }
        }
      }
    }
    // A thread has one item per term, with the number of its title tokens
    // the term begins.
    std::vector<std::pair<uint32_t, int32_t>> found;  // term, title tokens
    std::vector<ShortTermCount> counts;
    std::vector<ShortItem> made;
    for (size_t t = thread_begin[part]; t < thread_begin[part + 1]; ++t) {
      const ThreadEntry& thread = threads_.at(t);
      found.clear();
      for (const auto& v : thread.values) {
        if (v->match_type != TITLE || !v->linked) continue;
        for (const ThreadText* text : v->token_texts) {
          for_terms_of(text->first, [&](uint32_t n) {
            auto at = std::find_if(found.begin(), found.end(),
                                   [n](const auto& f) { return f.first == n; });
            if (at == found.end()) {
              found.emplace_back(n, 1);
            } else {
              ++at->second;
            }
          });
        }
      }
      if (found.empty()) continue;
      if (!write) {
        for (const auto& f : found) ++place[f.first];
        continue;
      }
      counts.clear();
      for (const auto& [n, title_tokens] : found) {
        counts.push_back(ShortTermCount{&terms[n], title_tokens});
      }
      made.resize(counts.size());
      MakeShortItems(thread, counts.data(), counts.size(), now, made.data());
      for (size_t i = 0; i < found.size(); ++i) put(found[i].first, made[i]);
      latest[part] = std::max(latest[part], ShortRecency(thread, now));
    }
  };

  // The lists sorted last, the largest first, each by the next part free.
  std::vector<uint32_t> order;
  std::atomic<size_t> next{0};
  RunPhasesInParts(4, parts, [&](size_t phase, size_t part) {
    switch (phase) {
      case 0:
        walk(part, /*write=*/false);
        break;
      case 1:
        // Each part sizes a share of the lists; each part's places in a
        // list begin after those of the parts before it.
        for (size_t n = terms.size() * part / parts; n < terms.size() * (part + 1) / parts; ++n) {
          size_t size = 0;
          for (size_t p = 0; p < parts; ++p) {
            const size_t count = places[p][n];
            places[p][n] = size;
            size += count;
          }
          items[n].resize(size);
        }
        break;
      case 2:
        if (part == 0) {
          for (uint32_t n = 0; n < terms.size(); ++n) {
            if (!items[n].empty()) order.push_back(n);
          }
          std::sort(order.begin(), order.end(),
                    [&](uint32_t a, uint32_t b) { return items[a].size() > items[b].size(); });
        }
        walk(part, /*write=*/true);
        break;
      case 3:
        for (size_t i = next++; i < order.size(); i = next++) {
          std::vector<ShortItem>& list = items[order[i]];
          std::sort(list.begin(), list.end(), ShortItemOrder());
        }
        break;
    }
  });
  for (int64_t l : latest) latest_recency_usec_ = std::max(latest_recency_usec_, l);
  for (uint32_t n : order) {
    ShortList* list = &lists[terms[n]];
    list->AssignSorted(&items[n]);
    short_compacted_size_ += list->size();
  }
}

}  // namespace syncer
