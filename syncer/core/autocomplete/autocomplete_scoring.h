// The scoring kernel of the autocomplete: the features of a result, its
// linear score, the order of results and the keeping of the best, which
// the general search (autocomplete.cc) and the short lists' searches
// (autocomplete_short.cc) share. Internal to the autocomplete's files:
// nothing outside this folder includes it.

#ifndef SYNCER_CORE_AUTOCOMPLETE_AUTOCOMPLETE_SCORING_H_
#define SYNCER_CORE_AUTOCOMPLETE_AUTOCOMPLETE_SCORING_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"

namespace syncer {
namespace autocomplete_scoring {

// Weights in descending order with NaN after every number, so that a
// weight from outside never breaks the order of a set.
bool WeightAfter(double a, double b);

// An empty text that lives as long as the program.
const std::string& EmptyText();

// The first of `texts` (sorted by text) that is not before `term`.
template <typename Texts>
auto LowerBoundText(const Texts& texts, const std::string& term) {
  return std::lower_bound(texts.begin(), texts.end(), term,
                          [](const auto* text, const std::string& t) { return text->first < t; });
}

// Seven days in microseconds: the time scale of the recency features.
constexpr double kRecencyScaleUsec = 604800000000.0;

// The recency feature of a time `usec` as of `now`: 1 at now, falling by e
// each scale before it. The times come from the server: the difference is
// held at the ends of int64_t rather than wrapped, which keeps the feature
// falling as `now` moves on.
inline float Recency(int64_t usec, int64_t now) {
  int64_t since_now;
  if (__builtin_sub_overflow(usec, now, &since_now)) {
    since_now =
        usec < now ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return static_cast<float>(std::exp(static_cast<double>(since_now) / kRecencyScaleUsec));
}

// An upper bound of Recency(usec, now) without an exponential: for a time
// no later than `now`, e^x <= 1 / (1 - x) with x <= 0, raised by far more
// than the rounding of either side, and at most 1, which the exponential
// of x <= 0 never exceeds; a later time gives the recency itself.
inline float RecencyBound(int64_t usec, int64_t now) {
  if (usec > now) return Recency(usec, now);
  int64_t since_now;
  if (__builtin_sub_overflow(usec, now, &since_now)) {
    since_now = std::numeric_limits<int64_t>::min();
  }
  const double x = static_cast<double>(since_now) / kRecencyScaleUsec;
  return static_cast<float>(std::min(1.0, 1.0 / (1.0 - x) * (1.0 + 1e-9)));
}

// One match of a thread candidate while the search ranks it; it becomes a
// Match message only when its thread is kept.
struct RankedMatch {
  int32_t type = 0;
  const std::string* text = nullptr;
  float strength = 0;  // field 4
  float share = 0;     // field 5
  const std::vector<const std::string*>* terms = nullptr;
};

// One result while the search ranks it: the features by field number (a
// bit of `set` for each field the answer carries) and what the answer
// needs besides. The answer message is built only for the kept results.
struct Candidate {
  const std::string* id = nullptr;
  uint32_t kind = 0;
  // The text the text features (15, 16) are taken from.
  const std::string* text = nullptr;
  // A group or two-person chat: repeated terms never keep a match.
  bool chat = false;
  // A thread result, whose matches are selected when it is kept.
  bool thread_result = false;
  float f[27] = {};
  uint32_t set = 0;
  double score = 0;
  const std::string* display_text = nullptr;  // field 7
  const std::string* secret_path = nullptr;   // field 8
  uint32_t thread_kind = 0;                   // field 9 when not 0
  std::vector<RankedMatch> matches;

  void Set(int field, float value) {
    f[field] = value;
    set |= 1u << field;
  }
};

void SetFeature(proto::autocomplete::MatchFeatureVector* v, int field, float value);

// The linear score of the features, summed in single precision in a fixed
// order; the fractional weights are applied in double precision. Field 5
// (the last opened time) weighs twice: once in its place and once where
// field 9, which nothing sets, would be.
double Score(const float* f);
// The weight of field 1, the share of title tokens the query begins (for a
// short list's bound, the number of them).
constexpr float kTitleTokensWeight = 10;

// Whether score `a` is below `b`, NaN below every number. Inline: the
// walks of the short lists ask it of every item they pass.
inline bool ScoreBelow(double a, double b) {
  const bool a_nan = std::isnan(a), b_nan = std::isnan(b);
  if (a_nan != b_nan) return a_nan;
  return !a_nan && a < b;
}

// Best first: score descending with NaN below every number, then kind bit
// and id ascending.
bool RanksBefore(const Candidate& a, const Candidate& b);

bool StartsWith(const std::string& text, const std::string& prefix);

// Whether the normal form of `text` begins with `term`, itself normal.
// The normal form maps each code point to one, so it does only when that
// of as many of the text's first characters as the term has does: an
// ASCII head is compared byte by byte, any other normalized alone.
bool TextBegins(const std::string& term, const std::string& text);

// Features 15 and 16: the normalised text begins with the normalised query.
void ApplyTextFeatures(const std::string& normalized_query, const std::string& text,
                       std::string* scratch, Candidate* candidate);

bool ContainsText(const std::vector<const std::string*>& texts, const std::string& text);

// Orders a thread result's matches (type, strength descending, text) and
// keeps those that cover a new query term, and those that repeat a covered
// term of three bytes or more (titles and people of documents and
// channels) with a text not shown yet. The matches do not enter the score,
// so only the kept results need this.
void SelectMatches(Candidate* c);

// Scores every candidate and moves the best `kept` of them, best first, to
// the front.
void RankAll(const std::string& normalized_query, size_t kept, std::vector<Candidate>* candidates);

// The largest value feature 16 can take for `text`: the normal form maps
// every code point to one code point (or fails and sets no feature), so it
// is at least as long as the text has code points.
float TextFeatureBound(size_t normalized_query_size, const std::string& text);
// The same for a text of `code_points` code points.
float TextFeatureBound(size_t normalized_query_size, size_t code_points);
// The number of code points of the UTF-8 `text`.
size_t CodePoints(const std::string& text);

// A short list item's bound: `bound` rounded up to a float, so still a
// bound (NaN stays NaN). Inline, as the two below: the walks of the short
// lists ask them of every item they pass.
inline float ShortBound(double bound) {
  float rounded = static_cast<float>(bound);
  if (static_cast<double>(rounded) < bound) {
    rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
  }
  return rounded;
}

// The bound of an item's record for a longer term whose text feature 16
// rises by `raise` (times its weight) over the item's term: the item's
// bound raised, with a margin for the rounding of Score, which sums some
// twenty-five terms in single precision, each off by at most half a unit
// in the last place of the running sum. That sum stays within a few
// hundred of the score (the only features below 0, the logarithm of a
// thread's or folder's affinity, are above -40), so a hundred thousandth
// of the score and five hundred is far more. An infinite or NaN bound
// stays as it is, as does the score.
inline float RaisedBound(float bound, double raise) {
  if (!std::isfinite(bound)) return bound;
  const double raised = static_cast<double>(bound) + raise;
  return ShortBound(raised + 1e-5 * (std::fabs(raised) + 512));
}

// The same for a change of either sign: a bound that falls by less than
// the margin stays as it was.
inline float ChangedBound(float bound, double change) {
  const float changed = RaisedBound(bound, change);
  return change < 0 ? std::min(bound, changed) : changed;
}

// The same result as RankAll when `kept` is smaller than the number of
// candidates, with the text features (which normalise the candidate's
// text) computed for few candidates: feature 15 is at most 1, feature 16
// at most TextFeatureBound, both weigh non-negatively and every step of
// Score is monotonic, so the score with them at their bounds bounds a
// candidate's score from above (NaN exactly when the score is NaN). Candidates are scored exactly
// in the order of their bounds until the kept-th best exact score is above the best bound left
// (ties of bounds are not ordered by kind and id, so an equal bound is still scored).
void RankTop(const std::string& normalized_query, size_t kept, std::vector<Candidate>* candidates);

// The features of an Entry found under the kind of its token, all but the
// text features.
template <typename EntryRecord>
void FillEntryCandidate(uint32_t kind, const EntryRecord& entry, const std::string& user_id,
                        Candidate* c) {
  c->id = &entry.id;
  c->kind = kind;
  c->text = &entry.text;
  switch (kind) {
    case Autocomplete::USER:
      c->Set(11, 1);
      if (entry.id == user_id) {
        c->Set(10, 1);
      } else if (entry.affinity > 0) {
        c->Set(14, 1);
        c->Set(23, static_cast<float>(std::log1p(entry.affinity)));
      }
      break;
    case Autocomplete::FOLDER:
      c->Set(12, 1);
      c->Set(24, static_cast<float>(std::log1p(entry.affinity)));
      break;
    case Autocomplete::COMPANY_MEMBER:
      c->Set(25, 1);
      break;
    case Autocomplete::ADDRESS_BOOK_CONTACT:
      if (entry.affinity > 0) c->Set(22, static_cast<float>(std::log1p(entry.affinity)));
      break;
    case Autocomplete::WORKGROUP:
      c->Set(17, 1);
      break;
    case Autocomplete::VANTORELLE_RECORD:
      c->display_text = &entry.text;
      break;
    default:
      break;
  }
}

// The features of a thread that do not depend on its matches or the query
// text; `now` is the time the recency features are taken at. With
// `bound`, the affinity and recency features are upper bounds of theirs
// that cost no logarithm or exponential: log1p(x) <= x (NaN stays NaN),
// and RecencyBound.
template <typename ThreadRecord>
void FillThreadBase(const ThreadRecord& t, int64_t now, Candidate* c, bool bound = false) {
  const uint32_t fragment = Autocomplete::FRAGMENT_THREAD;
  c->id = &t.id;
  c->kind = (t.kind & fragment) ? fragment : t.kind;
  c->text = &t.text;
  c->thread_result = true;
  c->chat = t.kind == Autocomplete::GROUP_CHAT || t.kind == Autocomplete::TWO_PERSON_CHAT;
  c->Set(3, static_cast<float>(bound ? t.affinity : std::log1p(t.affinity)));
  switch (c->kind) {
    case Autocomplete::CHANNEL:
      c->Set(13, 1);
      c->Set(19, 1);
      break;
    case Autocomplete::DOCUMENT:
      c->Set(13, 1);
      c->Set(18, 1);
      break;
    case Autocomplete::GROUP_CHAT:
      c->Set(13, 1);
      c->Set(20, 1);
      break;
    case Autocomplete::TWO_PERSON_CHAT:
      c->Set(13, 1);
      c->Set(21, 1);
      break;
    case Autocomplete::FRAGMENT_THREAD:
      c->display_text = &t.text;
      c->secret_path = t.alternative_text ? t.alternative_text.get() : &EmptyText();
      c->thread_kind = t.kind & ~fragment;
      break;
    default:
      break;
  }
  auto recency = [&](int64_t usec) { return bound ? RecencyBound(usec, now) : Recency(usec, now); };
  if (t.last_modify_usec != 0) c->Set(4, recency(t.last_modify_usec));
  if (t.last_opened_usec != 0) c->Set(5, recency(t.last_opened_usec));
}

// A thread candidate: its base features and one ranked match per matched
// Value, with the match features. `tokens` is scratch space.
template <typename ThreadRecord, typename Matches>
void FillThreadCandidate(const ThreadRecord& t, const Matches& matches, int32_t term_count,
                         int64_t now, std::vector<const std::string*>* tokens, Candidate* c) {
  FillThreadBase(t, now, c);
  for (const auto& matched : matches) {
    const auto& value = *matched.second.value;
    const auto& q = matched.second;
    RankedMatch match;
    match.type = value.match_type;
    match.text = &value.text();
    match.terms = &q.terms;
    match.share = static_cast<float>(q.terms.size()) / static_cast<float>(term_count);
    // The strength: the weights of the distinct matched tokens, else the
    // share of the Value's tokens that the terms matched.
    double strength = 0;
    if (value.weights && !value.weights->tokens.empty()) {
      *tokens = q.tokens;
      std::sort(tokens->begin(), tokens->end(),
                [](const std::string* a, const std::string* b) { return *a < *b; });
      tokens->erase(
          std::unique(tokens->begin(), tokens->end(),
                      [](const std::string* a, const std::string* b) { return *a == *b; }),
          tokens->end());
      for (const std::string* token : *tokens) {
        auto text = LowerBoundText(value.token_texts, *token);
        if (text != value.token_texts.end() && (*text)->first == *token) {
          strength += value.weights->tokens[static_cast<size_t>(text - value.token_texts.begin())];
        }
      }
    }
    if (strength <= 0) {
      strength = static_cast<double>(q.terms.size()) / static_cast<double>(value.token_count);
    }
    double weight = value.weight == 0 ? 1 : value.weight;
    match.strength = static_cast<float>(strength * weight);
    switch (value.match_type) {
      case Autocomplete::TITLE:
        c->Set(1, match.share);
        break;
      case Autocomplete::AUTHOR:
        c->Set(6, match.strength);
        break;
      case Autocomplete::EDITOR:
        c->Set(7, c->f[7] + match.strength);
        break;
      case Autocomplete::PHRASE:
        c->Set(8, std::max(c->f[8], match.strength));
        break;
    }
    c->matches.push_back(match);
  }
}

// Appends one group with the first `kept` of `candidates`, ranked best
// first, selecting the matches of the threads among them.
void AppendGroup(std::vector<Candidate>* candidates, size_t kept,
                 proto::autocomplete::Results* results);

// Keeps the `kept` best of the candidates `top` already holds and `c`, the
// worst of them on top of the heap.
void KeepBest(size_t kept, Candidate c, std::vector<Candidate>* top);
// The same, leaving in `c` the candidate let go (the worst kept before, or
// `c` itself), whose matches' room the caller may use again.
void KeepBest(size_t kept, Candidate* c, std::vector<Candidate>* top);

// A candidate to fill and the room of candidates' matches, kept from one
// search to the next: right after an idle spell each block the allocator
// hands out is a wait for memory, and most candidates have one match.
// Holds the room of at most `kept` candidates besides its own.
class CandidateRoom {
 public:
  explicit CandidateRoom(size_t kept) : kept_(kept) { room_.reserve(kept); }
  // The room's candidate, with nothing set and empty matches that have
  // its room or some given back. KeepBest(kept, candidate, top) may swap
  // it for another, whose room it then takes.
  Candidate* Fresh();
  // Takes the room of the matches of the candidates in `top`, then
  // empties it.
  void GiveBack(std::vector<Candidate>* top);

 private:
  const size_t kept_;
  Candidate candidate_;
  std::vector<std::vector<RankedMatch>> room_;
};

}  // namespace autocomplete_scoring
}  // namespace syncer

#endif  // SYNCER_CORE_AUTOCOMPLETE_AUTOCOMPLETE_SCORING_H_
