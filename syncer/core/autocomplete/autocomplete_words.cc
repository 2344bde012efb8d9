// The search for several terms at the default largest match type
// (SearchWords). Every record the terms admit together holds, for each
// term, a token that the term begins, so the candidates are taken from
// the term that begins the fewest tokens and titles alone: the entries of
// its entry tokens and the threads of its title postings. Each candidate
// is tested for the other terms on its own tokens (an entry's tokens by
// id, a thread's title token texts), and is scored only when a bound of
// its score that costs little may still rank it among the kept ones: the
// text features at their largest (TextFeatureBound) and, for a thread,
// the affinity and recency features at bounds that cost no logarithm or
// exponential (FillThreadBase). The matches of a thread, which the score
// does not need at this match type, are gathered for the threads kept.

#include <algorithm>
#include <array>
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
  const std::string& seed_term = terms[seed];
  const std::string normalized_query = NormalizeString(query);
  const size_t kept = static_cast<size_t>(limit);
  std::vector<Candidate>& top = top_;
  top.clear();
  top.reserve(kept + 1);
  // Whether a bound of a score can no longer rank among the kept ones.
  auto out_of_reach = [&](double bound) {
    return top.size() == kept && ScoreBelow(bound, top.front().score);
  };

  // Entries: each (token kind, entry) once, and only when every term
  // begins one of its tokens of that kind.
  auto& entries = words_.entries;
  entries.clear();
  const auto& by_text = index_->tokens_by_text_;
  for (auto it = by_text.lower_bound(Token{0, &EmptyText(), seed_term});
       it != by_text.end() && StartsWith(it->text, seed_term); ++it) {
    entries.emplace_back(it->kind, it->entry);
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::vector<Token>& probes = words_.probes;
  probes.resize(terms.size());
  for (size_t i = 0; i < terms.size(); ++i) probes[i].text = terms[i];
  const auto& by_id = index_->tokens_by_id_;
  for (const auto& key : entries) {
    const Entry& entry = *key.second;
    if (!IsVisible(mask, key.first, entry.id)) continue;
    bool admitted = true;
    for (size_t i = 0; admitted && i < terms.size(); ++i) {
      if (i == seed) continue;
      Token& probe = probes[i];
      probe.id = &entry.id;
      admitted = false;
      for (auto t = by_id.lower_bound(probe);
           t != by_id.end() && *t->id == entry.id && StartsWith(t->text, terms[i]); ++t) {
        if (t->kind == key.first) {
          admitted = true;
          break;
        }
      }
    }
    if (!admitted) continue;
    Candidate c;
    FillEntryCandidate(key.first, entry, user_id_, &c);
    if (out_of_reach(BoundWithText(normalized_query, c))) continue;
    if (MayBeginWith(*c.text, normalized_query)) {
      ApplyTextFeatures(normalized_query, *c.text, &words_.text, &c);
    }
    c.score = Score(c.f);
    KeepBest(kept, std::move(c), &top);
  }

  // Threads: each once (marked as Gather marks), from the postings of the
  // seed's title texts, when every term begins one of its title tokens.
  const int64_t now = search_clock_.Now();
  const uint64_t mark = ++gather_mark_;
  const float term_count = static_cast<float>(terms.size());
  std::vector<char>& found = words_.found;
  // The interned texts each term begins, when they are few beside the
  // threads to test: a title's texts are then looked up by address, which
  // reads none of them.
  const auto& texts = index_->thread_texts_;
  std::vector<std::vector<const ThreadText*>>& begun_texts = words_.texts;
  if (begun_texts.size() < terms.size()) begun_texts.resize(terms.size());
  std::vector<char>& by_address = words_.by_address;
  by_address.assign(terms.size(), 1);
  const size_t most_texts = 2 * fewest + 64;
  for (size_t i = 0; i < terms.size(); ++i) {
    std::vector<const ThreadText*>& begun = begun_texts[i];
    begun.clear();
    for (auto text = texts.lower_bound(terms[i]);
         text != texts.end() && StartsWith(text->first, terms[i]); ++text) {
      if (begun.size() == most_texts) {
        by_address[i] = 0;
        break;
      }
      begun.push_back(&*text);
    }
    std::sort(begun.begin(), begun.end());
  }
  auto tokens_begun = [&](const Value& value, size_t i) {
    if (!by_address[i]) return TokensBegun(value, terms[i]);
    const std::vector<const ThreadText*>& begun = begun_texts[i];
    int32_t count = 0;
    for (const ThreadText* text : value.token_texts) {
      count += std::binary_search(begun.begin(), begun.end(), text);
    }
    return count;
  };
  for (auto text = texts.lower_bound(seed_term);
       text != texts.end() && StartsWith(text->first, seed_term); ++text) {
    for (const ThreadEntry* thread : text->second.threads.items()) {
      if (thread->gather_mark == mark) continue;
      thread->gather_mark = mark;
      if (!IsVisible(mask, thread->kind, thread->id)) continue;
      // Feature 1 is the share of the terms' matches in the last title
      // Value that any term matched (a thread has one title).
      found.assign(terms.size(), 0);
      int32_t matches = 0;
      for (const auto& v : thread->values) {
        if (v->match_type != TITLE) break;  // the titles come first
        if (!v->linked) continue;
        int32_t count = 0;
        for (size_t i = 0; i < terms.size(); ++i) {
          const int32_t begun = tokens_begun(*v, i);
          if (begun > 0) found[i] = 1;
          count += begun;
        }
        if (count > 0) matches = count;
      }
      if (std::find(found.begin(), found.end(), 0) != found.end()) continue;
      const float share = static_cast<float>(matches) / term_count;
      Candidate c;
      FillThreadBase(*thread, now, &c, /*bound=*/true);
      c.Set(1, share);
      if (out_of_reach(BoundWithText(normalized_query, c))) continue;
      c = Candidate();
      FillThreadBase(*thread, now, &c);
      c.Set(1, share);
      if (MayBeginWith(*c.text, normalized_query)) {
        ApplyTextFeatures(normalized_query, *c.text, &words_.text, &c);
      }
      c.score = Score(c.f);
      KeepBest(kept, std::move(c), &top);
    }
  }
  if (top.empty()) return true;
  std::sort(top.begin(), top.end(), RanksBefore);

  // The kept threads with their matches, terms in query order.
  std::vector<std::shared_ptr<ValueMatches>> thread_matches;
  std::vector<const std::string*> tokens;
  const ThreadCandidates none;
  for (Candidate& c : top) {
    if (!c.thread_result) continue;
    const ThreadEntry& thread = *threads_.Find(*c.id);
    ThreadCandidates local;
    for (const std::string& term : terms) {
      for (const auto& v : thread.values) {
        if (v->match_type != TITLE) break;
        if (!v->linked) continue;
        const auto& token_texts = v->token_texts;
        for (auto it = LowerBoundText(token_texts, term);
             it != token_texts.end() && StartsWith((*it)->first, term); ++it) {
          AddThreadMatch(&local, none, &thread, v.get(), true, &term, &(*it)->first);
        }
      }
    }
    thread_matches.push_back(local.begin()->second);
    Candidate matched;
    FillThreadCandidate(thread, *thread_matches.back(), static_cast<int32_t>(terms.size()), now,
                        &tokens, &matched);
    ApplyTextFeatures(normalized_query, *matched.text, &words_.text, &matched);
    matched.score = Score(matched.f);
    c = std::move(matched);
  }
  AppendGroup(&top, top.size(), results);
  top.clear();
  return true;
}

}  // namespace syncer
