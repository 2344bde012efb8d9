/*
 * Turns the features of each search result into one score, orders the results and writes the best
 * into the answer message. Text features must be in place before Score runs, and RanksBefore then
 * gives the one order that RankAll, RankTop and KeepBest share. RankAll and RankTop leave the best
 * first, while KeepBest leaves a heap that has to be sorted before AppendGroup reads it by
 * position. Candidates point at ids, texts and terms owned elsewhere, which have to stay alive
 * until AppendGroup has written them out.
 */
#include "syncer/core/autocomplete/autocomplete_scoring.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "syncer/core/autocomplete/normal_form.h"

namespace syncer {
namespace autocomplete_scoring {

// `a` is tested first so that two NaNs give false both ways and count as equal. With the tests
// swapped each NaN would come before the other, which breaks the strict weak ordering std::sort
// requires.
bool WeightAfter(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

const std::string& EmptyText() {
  // Never deleted, so pointers to it stay usable even while other statics are destroyed at exit.
  static const std::string* const empty = new std::string();
  return *empty;
}

// A field number without a case, such as 2, is dropped silently, so a new feature needs a case
// here as well as a weight in Score.
void SetFeature(proto::autocomplete::MatchFeatureVector* v, int field, float value) {
  switch (field) {
    case 1:
      v->set_type_1_match(value);
      break;
    case 3:
      v->set_thread_affinity(value);
      break;
    case 4:
      v->set_thread_recency_1(value);
      break;
    case 5:
      v->set_thread_recency_2(value);
      break;
    case 6:
      v->set_type_2_match(value);
      break;
    case 7:
      v->set_type_3_match_sum(value);
      break;
    case 8:
      v->set_type_4_match_max(value);
      break;
    case 9:
      v->set_value_9(value);
      break;
    case 10:
      v->set_is_own_user(value);
      break;
    case 11:
      v->set_is_user(value);
      break;
    case 12:
      v->set_is_folder(value);
      break;
    case 13:
      v->set_is_thread(value);
      break;
    case 14:
      v->set_is_user_with_affinity(value);
      break;
    case 15:
      v->set_value_15(value);
      break;
    case 16:
      v->set_value_16(value);
      break;
    case 17:
      v->set_is_workgroup(value);
      break;
    case 18:
      v->set_is_document(value);
      break;
    case 19:
      v->set_is_channel(value);
      break;
    case 20:
      v->set_is_group_chat(value);
      break;
    case 21:
      v->set_is_two_person_chat(value);
      break;
    case 22:
      v->set_address_book_contact_affinity(value);
      break;
    case 23:
      v->set_user_affinity(value);
      break;
    case 24:
      v->set_folder_affinity(value);
      break;
    case 25:
      v->set_is_company_member(value);
      break;
    case 26:
      v->set_value_26(value);
      break;
  }
}

// `f` is indexed by field number and read up to f[25]. Each step rounds to float, so reordering
// the lines can change the last bits of a score and with them the ties. RankTop relies on the
// weights of f[15] and f[16] not being negative.
double Score(const float* f) {
  // Rounds once, after the addition; a float weight would already carry its own rounding of, say,
  // 0.7.
  auto fractional = [](float sum, double weight, float feature) {
    return static_cast<float>(static_cast<double>(sum) + weight * static_cast<double>(feature));
  };
  float sum = 0;
  sum += kTitleTokensWeight * f[1];
  sum += 5 * f[3];
  sum += 5 * f[4];
  sum += 5 * f[5];
  sum += 3 * f[6];
  sum += 2 * f[7];
  sum += f[8];
  sum += 5 * f[5];
  sum += 50 * f[10];
  sum += 5 * f[11];
  sum += 25 * f[12];
  sum += 15 * f[13];
  sum = fractional(sum, 15.8, f[14]);
  sum += 0 * f[15];
  // A text that begins with the query earns its points here: 3 query bytes against 12 normalized
  // text bytes give 0.25, so 11.25 points.
  sum += 45 * f[16];
  sum += 45 * f[17];
  sum += f[18];
  sum = fractional(sum, 0.7, f[19]);
  sum = fractional(sum, 0.5, f[20]);
  sum += 0 * f[21];
  sum = fractional(sum, 0.1, f[22]);
  sum += 7 * f[23];
  sum += 5 * f[24];
  sum = fractional(sum, 0.7, f[25]);
  return sum;
}

bool RanksBefore(const Candidate& a, const Candidate& b) {
  bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
  // When just one score is NaN, `b_nan` is true exactly when `a` is the number, which goes first.
  // Two NaNs fall through to kind and id, so the order stays total for distinct results.
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  if (a.kind != b.kind) return a.kind < b.kind;
  return *a.id < *b.id;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool TextBegins(const std::string& term, const std::string& text) {
  size_t characters = 0;
  bool ascii_term = true;
  for (char ch : term) {
    // Counts each byte that is not a UTF-8 continuation byte, so a two-byte letter counts once.
    // For an ASCII term the count equals its size, which keeps term[i] below in range.
    characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    ascii_term = ascii_term && (static_cast<unsigned char>(ch) & 0x80) == 0;
  }
  // The common case, an ASCII head, compared byte by byte in its normal
  // form (lower case, slash and hyphen as blanks) without a copy.
  if (ascii_term && text.size() >= characters) {
    bool ascii_head = true;
    bool begins = true;
    // A mismatch only clears `begins`; the loop runs on because the result counts only if the
    // whole head is ASCII. Term "a b" against "A-B x" compares 'a', ' ' and 'b' and gives true. An
    // empty term skips the loop and matches every text.
    for (size_t i = 0; i < characters && ascii_head; ++i) {
      char ch = text[i];
      if ((static_cast<unsigned char>(ch) & 0x80) != 0) {
        ascii_head = false;
        break;
      }
      if (ch == '/' || ch == '-') {
        ch = ' ';
      } else if (ch >= 'A' && ch <= 'Z') {
        ch = static_cast<char>(ch - 'A' + 'a');
      }
      begins = begins && ch == term[i];
    }
    if (ascii_head) return begins;
  }
  size_t end = 0;
  // Stops at the first byte of the character after the head, so the cut never splits a character.
  // With one character wanted from a two-byte letter followed by "a", `end` stops at 2.
  for (size_t seen = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
    if (seen++ == characters) break;
  }
  std::string head;
  AppendNormalized(text.substr(0, end), &head);
  return StartsWith(head, term);
}

// `scratch` is a buffer reused between calls, cleared first because the normal form is appended to
// it. Without a match the candidate's features stay untouched.
void ApplyTextFeatures(const std::string& normalized_query, const std::string& text,
                       std::string* scratch, Candidate* candidate) {
  if (normalized_query.empty()) return;
  scratch->clear();
  AppendNormalized(text, scratch);
  if (!StartsWith(*scratch, normalized_query)) return;
  candidate->Set(15, 1);
  // Both sizes are in bytes. The divisor can't be 0, since the text begins with a non-empty query,
  // and the share reaches 1 when the two are equal.
  candidate->Set(16,
                 static_cast<float>(normalized_query.size()) / static_cast<float>(scratch->size()));
}

// Compares the strings, not the pointers, so equal terms held at different addresses count as one.
bool ContainsText(const std::vector<const std::string*>& texts, const std::string& text) {
  for (const std::string* t : texts) {
    if (*t == text) return true;
  }
  return false;
}

void SelectMatches(Candidate* c) {
  // A single match with a term covers it: it stays, with nothing to
  // order or compare it with (most results of a search box).
  if (c->matches.size() == 1 && !c->matches.front().terms->empty()) return;
  std::sort(c->matches.begin(), c->matches.end(), [](const RankedMatch& a, const RankedMatch& b) {
    if (a.type != b.type) return a.type < b.type;
    // Asked both ways to tell a tie from an order; only equal strengths, or two NaNs, go on to the
    // text.
    if (WeightAfter(a.strength, b.strength)) return true;
    if (WeightAfter(b.strength, a.strength)) return false;
    return *a.text < *b.text;
  });
  std::vector<const std::string*> covered;
  std::vector<std::string> kept_texts;
  std::vector<RankedMatch> selected;
  for (const RankedMatch& match : c->matches) {
    enum { NONE, NEW, REPEAT } mode = NONE;
    // A covered term leaves the mode as it was for a phrase match, for a chat and for terms under
    // three bytes. A match that has only such terms, or none, ends as NONE and is dropped.
    for (const std::string* term : *match.terms) {
      if (!ContainsText(covered, *term)) {
        covered.push_back(term);
        mode = NEW;
      } else if (match.type != Autocomplete::PHRASE && term->size() >= 3 && !c->chat) {
        mode = REPEAT;
      }
    }
    if (mode == NONE) continue;
    std::string normalized = NormalizeString(*match.text);
    // Only a REPEAT match is checked against the texts kept so far, but each kept match records
    // its text, so a later repeat with the same normal form is dropped.
    if (mode == REPEAT &&
        std::find(kept_texts.begin(), kept_texts.end(), normalized) != kept_texts.end()) {
      continue;
    }
    kept_texts.push_back(std::move(normalized));
    selected.push_back(match);
  }
  c->matches.swap(selected);
}

// `kept` must not exceed the number of candidates. The vector keeps its size, and what follows the
// first `kept` is in no particular order.
void RankAll(const std::string& normalized_query, size_t kept, std::vector<Candidate>* candidates) {
  std::string scratch;
  for (Candidate& c : *candidates) {
    ApplyTextFeatures(normalized_query, *c.text, &scratch, &c);
    c.score = Score(c.f);
  }
  std::partial_sort(candidates->begin(), candidates->begin() + kept, candidates->end(),
                    RanksBefore);
}

size_t CodePoints(const std::string& text) {
  size_t code_points = 0;
  for (char c : text) code_points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return code_points;
}

float TextFeatureBound(size_t normalized_query_size, const std::string& text) {
  return TextFeatureBound(normalized_query_size, CodePoints(text));
}

float TextFeatureBound(size_t normalized_query_size, size_t code_points) {
  // Also keeps the division below from dividing by zero.
  if (code_points == 0) return 0;
  // Three query bytes over 12 code points give 0.25; over 2 they give 1.5, held at 1 because a
  // matching text is never shorter than the query.
  float bound = static_cast<float>(normalized_query_size) / static_cast<float>(code_points);
  return std::min(bound, 1.0f);
}

// `kept` must be at least 1, as best.front() is read once `best` holds that many. Unlike RankAll,
// this leaves only the kept candidates in the vector.
void RankTop(const std::string& normalized_query, size_t kept,
             std::vector<Candidate>* candidates) {
  const size_t n = candidates->size();
  // The bound of each candidate; the heap holds their positions, best
  // bound on top.
  std::vector<double> bounds(n);
  for (size_t i = 0; i < n; ++i) {
    const Candidate& c = (*candidates)[i];
    float f[27];
    // The bounds go into a copy, so a candidate whose text turns out not to match keeps no trace
    // of them.
    std::copy(std::begin(c.f), std::end(c.f), f);
    if (!normalized_query.empty()) {
      f[16] = TextFeatureBound(normalized_query.size(), *c.text);
      f[15] = f[16] > 0 ? 1 : 0;
    }
    bounds[i] = Score(f);
  }
  std::vector<size_t> pending(n);
  for (size_t i = 0; i < n; ++i) pending[i] = i;
  auto bound_after = [&](size_t a, size_t b) { return ScoreBelow(bounds[a], bounds[b]); };
  std::make_heap(pending.begin(), pending.end(), bound_after);
  // The best exact results so far, the worst of them on top.
  std::vector<size_t> best;
  // With RanksBefore as the heap's "less", the front is the candidate that ranks after all others
  // in `best`.
  auto exact_before = [&](size_t a, size_t b) {
    return RanksBefore((*candidates)[a], (*candidates)[b]);
  };
  std::string scratch;
  while (!pending.empty()) {
    size_t next = pending.front();
    // With `kept` 1 and bounds 60, 40 and 30, a first exact score of 45 ends the walk, as 40 is
    // below it. Until `best` is full nothing stops the walk, so low and NaN scores still fill the
    // places.
    if (best.size() == kept && ScoreBelow(bounds[next], (*candidates)[best.front()].score)) break;
    std::pop_heap(pending.begin(), pending.end(), bound_after);
    pending.pop_back();
    Candidate& c = (*candidates)[next];
    ApplyTextFeatures(normalized_query, *c.text, &scratch, &c);
    c.score = Score(c.f);
    if (best.size() < kept) {
      best.push_back(next);
      std::push_heap(best.begin(), best.end(), exact_before);
    } else if (RanksBefore(c, (*candidates)[best.front()])) {
      // Moves the worst to the back, where its position is overwritten before the heap is
      // restored.
      std::pop_heap(best.begin(), best.end(), exact_before);
      best.back() = next;
      std::push_heap(best.begin(), best.end(), exact_before);
    }
  }
  std::sort(best.begin(), best.end(), exact_before);
  std::vector<Candidate> top;
  top.reserve(best.size());
  // Candidates move only now, since both heaps hold positions in the vector.
  for (size_t i : best) top.push_back(std::move((*candidates)[i]));
  candidates->swap(top);
}

// Needs at least `kept` candidates. A group is added even when `kept` is 0.
void AppendGroup(std::vector<Candidate>* candidates, size_t kept,
                 proto::autocomplete::Results* results) {
  proto::autocomplete::Results_Result* group = results->add_results();
  group->mutable_entries()->Reserve(static_cast<int>(kept));
  for (size_t i = 0; i < kept; ++i) {
    Candidate& c = (*candidates)[i];
    // Has to come before the loop over the matches, which writes whatever is left in them.
    if (c.thread_result) SelectMatches(&c);
    proto::autocomplete::Results_Result_Entry* entry = group->add_entries();
    entry->set_id(*c.id);
    entry->set_score(c.score);
    for (const RankedMatch& m : c.matches) {
      proto::autocomplete::Match* match = entry->add_matches();
      match->set_type(static_cast<proto::autocomplete::Match_Type>(m.type));
      match->set_text(*m.text);
      for (const std::string* term : *m.terms) match->add_texts_3(*term);
      match->set_value_4(m.strength);
      match->set_value_5(m.share);
    }
    proto::autocomplete::MatchFeatureVector* features = entry->mutable_features();
    for (int field = 1; field <= 26; ++field) {
      // The bit decides, not the value: a feature set to 0 is written, one never set is left out.
      if (c.set & (1u << field)) SetFeature(features, field, c.f[field]);
    }
    entry->set_type(static_cast<proto::autocomplete::Type>(c.kind));
    if (c.display_text) entry->set_text_7(*c.display_text);
    if (c.secret_path) entry->set_text_8(*c.secret_path);
    if (c.thread_kind) {
      entry->set_thread_type(static_cast<proto::autocomplete::Type>(c.thread_kind));
    }
  }
}

void KeepBest(size_t kept, Candidate c, std::vector<Candidate>* top) { KeepBest(kept, &c, top); }

// `top` has to be empty or built by these calls, and `kept` at least 1. With `kept` 2 and scores 9
// and 5 held, a 7 replaces the 5, which ends up in `*c`. While there is room `*c` is moved from,
// so it needs a reset before it is filled again.
void KeepBest(size_t kept, Candidate* c, std::vector<Candidate>* top) {
  if (top->size() < kept) {
    top->push_back(std::move(*c));
    std::push_heap(top->begin(), top->end(), RanksBefore);
  } else if (RanksBefore(*c, top->front())) {
    std::pop_heap(top->begin(), top->end(), RanksBefore);
    std::swap(top->back(), *c);
    std::push_heap(top->begin(), top->end(), RanksBefore);
  }
}

Candidate* CandidateRoom::Fresh() {
  // Taken out before the reset below, which would otherwise free the storage.
  std::vector<RankedMatch> matches = std::move(candidate_.matches);
  // No capacity means the storage left with a candidate that KeepBest took, so a returned one is
  // used if there is any.
  if (matches.capacity() == 0 && !room_.empty()) {
    matches = std::move(room_.back());
    room_.pop_back();
  }
  matches.clear();
  candidate_ = Candidate();
  candidate_.matches = std::move(matches);
  return &candidate_;
}

// Call it only once the results in `top` have been written out. Storage beyond `kept_` blocks is
// freed by the clear. The old matches stay in the blocks with pointers that may be stale, until
// Fresh clears them.
void CandidateRoom::GiveBack(std::vector<Candidate>* top) {
  for (Candidate& c : *top) {
    if (room_.size() == kept_) break;
    if (c.matches.capacity() != 0) room_.push_back(std::move(c.matches));
  }
  top->clear();
}

}  // namespace autocomplete_scoring
}  // namespace syncer
