#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/timestamp.h"
#include "tests/syncer/core/autocomplete/autocomplete_test_peer.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/search_results.h"

namespace syncer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Entry = proto::autocomplete::Results_Result_Entry;

constexpr char kOwnUserId[] = "me";
constexpr int64_t kWeekUsec = 604800000000;

std::string ThreadId(const std::string& suffix) {
  std::string id = std::string("xyzA") + ID::CharFromType(proto::id::THREAD) + suffix;
  id.resize(11, 'x');
  return id;
}

class AutocompleteSearchTest : public ::testing::Test {
 protected:
  AutocompleteSearchTest() : ac_(proto::rollouts::RolloutState(), kOwnUserId) {}

  void AddValue(uint32_t kind, const std::string& id, const std::string& text, double affinity = 0,
                bool hidden = false) {
    Lock lock(ac_.mutex());
    ac_.AddValue(kind, id, text, hidden, "", affinity);
  }

  syncer::Thread Thread(
      const std::string& id, const std::string& title,
      proto::threads::ThreadEnum_Class thread_class = proto::threads::ThreadEnum_Class_DOCUMENT) {
    syncer::Thread thread;
    thread.set_id(id);
    thread.set_thread_class(thread_class);
    thread.mutable_inbox_record()->set_effective_title(title);
    thread.set_updated_usec(1);
    return thread;
  }

  // The single group of a search, or an empty one.
  std::vector<Entry> Search(const std::string& query, uint32_t mask, int32_t limit = 0,
                            const proto::threads::ThreadQuery* thread_query = nullptr,
                            const std::vector<int32_t>* match_types = nullptr) {
    proto::autocomplete::Results results;
    ac_.Search(query, &results, mask, limit, thread_query, match_types);
    EXPECT_LE(results.results_size(), 1);
    if (results.results_size() == 0) return {};
    EXPECT_FALSE(results.results(0).has_type());
    return {results.results(0).entries().begin(), results.results(0).entries().end()};
  }

  std::vector<std::string> Ids(const std::string& query, uint32_t mask, int32_t limit = 0,
                               const std::vector<int32_t>* match_types = nullptr) {
    std::vector<std::string> ids;
    for (const Entry& e : Search(query, mask, limit, nullptr, match_types)) ids.push_back(e.id());
    return ids;
  }

  // Searches `query` as usual and in the plain form and expects equal
  // answers but for the clock; false when they differ. Adds the groups
  // answered to `answered`.
  bool QuickEqualsPlain(const std::string& query, uint32_t mask, int32_t limit,
                        const std::string& phase, int* answered) {
    AutocompleteTestPeer peer(&ac_);
    proto::autocomplete::Results quick, plain;
    peer.SearchQuickAndPlain(query, mask, limit, nullptr, &quick, &plain);
    *answered += quick.results_size();
    const std::string expected = testing::ResultsWithoutClock(plain);
    EXPECT_EQ(testing::ResultsWithoutClock(quick), expected)
        << phase << ": '" << query << "' mask " << mask << " limit " << limit;
    return testing::ResultsWithoutClock(quick) == expected;
  }

  Autocomplete ac_;
};

TEST_F(AutocompleteSearchTest, PeopleByEitherNameInAnyOrder) {
  AddValue(Autocomplete::USER, "u1", "John Smith");
  AddValue(Autocomplete::USER, "u2", "Joanna Smithers");
  AddValue(Autocomplete::USER, "u3", "Jo Brown");
  EXPECT_THAT(Ids("jo sm", Autocomplete::USER), ElementsAre("u1", "u2"));
  EXPECT_THAT(Ids("sm jo", Autocomplete::USER), ElementsAre("u1", "u2"));
  EXPECT_THAT(Ids("SMITH john", Autocomplete::USER), ElementsAre("u1"));
  EXPECT_THAT(Ids("joh smx", Autocomplete::USER), IsEmpty());
  EXPECT_THAT(Ids("xyz jo", Autocomplete::USER), IsEmpty());
  EXPECT_THAT(Ids(" ... ?! ", Autocomplete::USER), IsEmpty());

  // The fuller prefix match ranks first: 5 (user) + 45 * |query| / |text|.
  std::vector<Entry> jo = Search("jo", Autocomplete::USER);
  ASSERT_EQ(jo.size(), 3u);
  EXPECT_EQ(jo[0].id(), "u3");
  EXPECT_FLOAT_EQ(jo[0].score(), 5 + 45 * 2.0f / 8);
  EXPECT_EQ(jo[0].features().is_user(), 1);
  EXPECT_EQ(jo[0].features().value_15(), 1);
  EXPECT_FALSE(jo[0].features().has_is_user_with_affinity());
  EXPECT_FALSE(jo[0].features().has_user_affinity());
  EXPECT_EQ(jo[0].type(), proto::autocomplete::USER);
}

TEST_F(AutocompleteSearchTest, OwnUserAffinityAndCompanyMembers) {
  AddValue(Autocomplete::USER, kOwnUserId, "Maria Own");
  AddValue(Autocomplete::USER, "friend", "Mario Friend", 3);
  AddValue(Autocomplete::USER, "stranger", "Marion Stranger");
  AddValue(Autocomplete::COMPANY_MEMBER, "member", "Marius Member");

  // A non-empty query leaves the own user out unless asked.
  EXPECT_THAT(Ids("mar", Autocomplete::USER | Autocomplete::COMPANY_MEMBER),
              ElementsAre("friend", "stranger", "member"));
  std::vector<Entry> all = Search(
      "mar", Autocomplete::USER | Autocomplete::COMPANY_MEMBER | Autocomplete::INCLUDE_OWN_USER);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].id(), kOwnUserId);
  EXPECT_EQ(all[0].features().is_own_user(), 1);
  EXPECT_EQ(all[1].id(), "friend");
  EXPECT_EQ(all[1].features().is_user_with_affinity(), 1);
  EXPECT_FLOAT_EQ(all[1].features().user_affinity(), std::log1p(3.0));
  EXPECT_EQ(all[3].features().is_company_member(), 1);

  // The empty query lists the own user (first) but never company members.
  EXPECT_THAT(Ids("", Autocomplete::USER | Autocomplete::COMPANY_MEMBER),
              ElementsAre(kOwnUserId, "friend", "stranger"));
}

TEST_F(AutocompleteSearchTest, EmptyQueryListsVisibleFoldersByScoreThenId) {
  AddValue(Autocomplete::FOLDER, "fb", "Beta", 0);
  AddValue(Autocomplete::FOLDER, "fa", "Alpha", 0);
  AddValue(Autocomplete::FOLDER, "fc", "Close", 4);
  AddValue(Autocomplete::FOLDER, "fh", "Hidden", 9, /*hidden=*/true);
  AddValue(Autocomplete::FOLDER, "fr", "Removed", 9);
  ac_.Remove(std::set<std::string>{"fr"});
  AddValue(Autocomplete::WORKGROUP, "w", "Team");

  std::vector<Entry> folders = Search("", Autocomplete::FOLDER);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].id(), "fc");
  EXPECT_FLOAT_EQ(folders[0].score(), 25 + 5 * std::log1p(4.0f));
  EXPECT_EQ(folders[1].id(), "fa");
  EXPECT_EQ(folders[2].id(), "fb");
  EXPECT_TRUE(folders[2].features().has_folder_affinity());
  EXPECT_EQ(folders[2].features().folder_affinity(), 0);
  EXPECT_FALSE(folders[2].features().has_value_15());  // no query, no text features
}

TEST_F(AutocompleteSearchTest, EmojiWithLimitsAndKindOrderOnTies) {
  // Several emoji names have a token that begins with "cat".
  std::vector<std::string> all = Ids("cat", Autocomplete::EMOJI);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all.front(), "cat");  // the whole text: 45 * 3/3
  EXPECT_THAT(Ids("cat", Autocomplete::EMOJI, 3), ElementsAre(all[0], all[1], all[2]));
  EXPECT_EQ(Ids("cat", Autocomplete::EMOJI, 0), all);
  EXPECT_EQ(Ids("cat", Autocomplete::EMOJI, -1), all);
  EXPECT_THAT(Ids("cat", Autocomplete::FOLDER), IsEmpty());

  // Equal scores: the lower kind bit first, then the id.
  AddValue(Autocomplete::ELEMENT_CONFIG, "ec-cat", "cat");
  AddValue(Autocomplete::ELEMENT_CONFIG, "a-cat", "Cat");
  EXPECT_THAT(Ids("cat", Autocomplete::EMOJI | Autocomplete::ELEMENT_CONFIG, 3),
              ElementsAre("cat", "a-cat", "ec-cat"));
  std::vector<Entry> top = Search("cat", Autocomplete::EMOJI | Autocomplete::ELEMENT_CONFIG, 3);
  EXPECT_EQ(top[0].type(), proto::autocomplete::EMOJI);
  EXPECT_EQ(top[1].type(), proto::autocomplete::ELEMENT_CONFIG);
}

TEST_F(AutocompleteSearchTest, MaskOptions) {
  AddValue(Autocomplete::WORKGROUP, "w-in", "Design Team");
  AddValue(Autocomplete::WORKGROUP, "w-out", "Design Guild");
  // An id indexed as a workgroup and later as a folder keeps its
  // non-member flag.
  syncer::Workgroup workgroup;
  workgroup.set_id("f-flag");
  ac_.AddWorkgroup(workgroup);
  AddValue(Autocomplete::FOLDER, "f-flag", "Design Folder");
  AddValue(Autocomplete::FOLDER, "f-none", "Design Archive");

  uint32_t both = Autocomplete::WORKGROUP | Autocomplete::FOLDER;
  EXPECT_THAT(Ids("des", both | Autocomplete::WORKGROUP_FLAG_FILTER),
              ElementsAre("w-in", "w-out", "f-flag"));

  EXPECT_THAT(Ids("des", both), ElementsAre("w-in", "w-out", "f-flag", "f-none"));
  EXPECT_THAT(Ids("des", Autocomplete::INCLUDE_OWN_USER), IsEmpty());  // no kind bit

  syncer::Document document;
  document.set_thread_id(ThreadId("tab"));
  document.mutable_table_metadatas()->add_metadatas();
  ac_.AddDocument(document);
  ac_.AddThread(Thread(ThreadId("tab"), "Design Tables"), false);
  ac_.AddThread(Thread(ThreadId("plain"), "Design Notes"), false);
  EXPECT_THAT(Ids("des", Autocomplete::DOCUMENT | Autocomplete::ONLY_WITH_LIVE_TABLE),
              ElementsAre(ThreadId("tab")));
  // The visibility test applies when the first term admits a candidate.
  EXPECT_THAT(Ids("des no", Autocomplete::DOCUMENT | Autocomplete::ONLY_WITH_LIVE_TABLE),
              IsEmpty());
}

TEST_F(AutocompleteSearchTest, DocumentsByTitleWithTheirMatches) {
  const std::string doc = ThreadId("doc");
  ac_.AddThread(Thread(doc, "Joint Journal"), false);
  std::vector<Entry> found = Search("jo", Autocomplete::DOCUMENT);
  ASSERT_EQ(found.size(), 1u);
  const Entry& e = found[0];
  EXPECT_EQ(e.id(), doc);
  EXPECT_EQ(e.type(), proto::autocomplete::DOCUMENT);
  EXPECT_EQ(e.features().is_thread(), 1);
  EXPECT_EQ(e.features().is_document(), 1);
  EXPECT_FLOAT_EQ(e.features().thread_affinity(), std::log1p(1e-16f));
  ASSERT_EQ(e.matches_size(), 1);
  EXPECT_EQ(e.matches(0).type(), proto::autocomplete::Match_Type_MATCH_TYPE_1);
  EXPECT_EQ(e.matches(0).text(), "Joint Journal");
  EXPECT_THAT(e.matches(0).texts_3(), ElementsAre("jo", "jo"));
  EXPECT_EQ(e.matches(0).value_5(), 2);
  EXPECT_EQ(e.features().type_1_match(), 2);
  EXPECT_FLOAT_EQ(e.matches(0).value_4(), 1);  // 2 terms / 2 tokens, weight 0 counts as 1
  // 10 * 2 + 15 (thread) + 45 * 2/13 + 1 (document), in single precision.
  EXPECT_NEAR(e.score(), 20 + 15 + 45 * 2.0 / 13 + 1, 1e-4);

  EXPECT_THAT(Ids("journal joint", Autocomplete::DOCUMENT), ElementsAre(doc));
  EXPECT_THAT(Ids("journal x", Autocomplete::DOCUMENT), IsEmpty());
  EXPECT_THAT(Ids("jo", Autocomplete::CHANNEL), IsEmpty());
}

TEST_F(AutocompleteSearchTest, AuthorsEditorsAndPhrasesByMatchType) {
  AddValue(Autocomplete::USER, "ada", "Ada Lovelace");
  AddValue(Autocomplete::USER, "bob", "Bob Lovelace");
  const std::string doc = ThreadId("eng");
  syncer::Thread thread = Thread(doc, "Engine Notes");
  thread.set_author_id("ada");
  thread.mutable_search_data()->add_top_document_editors()->set_user_id("bob");
  thread.mutable_search_data()->add_top_document_editors()->set_user_id("ada");
  auto* phrase = thread.mutable_search_data()->add_phrases();
  phrase->set_phrase("analytical engine");
  phrase->set_score(0.5);
  phrase->add_weights(0.25);
  ac_.AddThread(thread, false);

  uint32_t mask = Autocomplete::DOCUMENT | Autocomplete::USER;
  EXPECT_THAT(Ids("lovelace", mask), ElementsAre("ada", "bob"));  // titles only by default
  std::vector<int32_t> editors = {1, 3};
  std::vector<Entry> by_people = Search("lovelace", mask, 0, nullptr, &editors);
  ASSERT_EQ(by_people.size(), 3u);
  const Entry* d = nullptr;
  for (const Entry& e : by_people) {
    if (e.id() == doc) d = &e;
  }
  ASSERT_NE(d, nullptr);
  // Author 1 / 2 tokens; editors bob 1 * 1/2 and ada 0.5 * 1/2.
  EXPECT_FLOAT_EQ(d->features().type_2_match(), 0.5);
  EXPECT_FLOAT_EQ(d->features().type_3_match_sum(), 0.75);
  // Sorted by type, then strength: the author, then bob's editor link.
  // Ada's editor link repeats a covered term with a text already shown.
  ASSERT_EQ(d->matches_size(), 2);
  EXPECT_EQ(d->matches(0).type(), proto::autocomplete::Match_Type_MATCH_TYPE_2);
  EXPECT_EQ(d->matches(0).text(), "Ada Lovelace");
  EXPECT_EQ(d->matches(1).type(), proto::autocomplete::Match_Type_MATCH_TYPE_3);
  EXPECT_EQ(d->matches(1).text(), "Bob Lovelace");

  EXPECT_THAT(Ids("analytical", mask), IsEmpty());
  proto::threads::ThreadQuery with_contents;
  with_contents.add_has_child_contents();
  std::vector<Entry> by_phrase = Search("analytical", mask, 0, &with_contents);
  ASSERT_EQ(by_phrase.size(), 1u);
  // Token weight 0.25 times the phrase weight 0.5.
  EXPECT_FLOAT_EQ(by_phrase[0].features().type_4_match_max(), 0.125);
  EXPECT_EQ(by_phrase[0].matches(0).type(), proto::autocomplete::Match_Type_MATCH_TYPE_4);
}

TEST_F(AutocompleteSearchTest, FragmentThreadsAndRecency) {
  proto::fragments::Fragment fragment;
  fragment.set_id(ThreadId("frag"));
  fragment.set_updated_usec(5);
  fragment.mutable_thread()->set_title("Offsite Agenda");
  fragment.mutable_thread()->set_secret_path("agenda-secret");
  fragment.mutable_thread()->set_thread_class(proto::threads::ThreadEnum_Class_CHANNEL);
  ac_.AddFragment(fragment, "threads");
  std::vector<Entry> found = Search("agenda", Autocomplete::CHANNEL);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].type(), proto::autocomplete::FRAGMENT_THREAD);
  EXPECT_EQ(found[0].thread_type(), proto::autocomplete::CHANNEL);
  EXPECT_EQ(found[0].text_7(), "Offsite Agenda");
  EXPECT_EQ(found[0].text_8(), "agenda-secret");
  for (bool has : {found[0].features().has_is_thread(), found[0].features().has_is_document(),
                   found[0].features().has_is_channel(), found[0].features().has_is_group_chat(),
                   found[0].features().has_is_two_person_chat()}) {
    EXPECT_FALSE(has);
  }

  // Opened a week ago: field 5 is about 1/e and counts twice in the score.
  syncer::Thread opened = Thread(ThreadId("old"), "Retro Board");
  syncer::Thread never = Thread(ThreadId("new"), "Retro Board");
  opened.mutable_search_data()->mutable_self_interaction()->set_last_opened_usec(timestamp() -
                                                                                 kWeekUsec);
  ac_.AddThread(opened, false);
  ac_.AddThread(never, false);
  std::vector<Entry> retro = Search("retro", Autocomplete::DOCUMENT);
  ASSERT_EQ(retro.size(), 2u);
  EXPECT_EQ(retro[0].id(), ThreadId("old"));
  EXPECT_NEAR(retro[0].features().thread_recency_2(), std::exp(-1.0), 1e-3);
  EXPECT_FALSE(retro[0].features().has_thread_recency_1());
  EXPECT_NEAR(retro[0].score() - retro[1].score(), 10 * std::exp(-1.0), 1e-2);
}

TEST_F(AutocompleteSearchTest, NaNScoresRankLast) {
  // An affinity below -1 has no logarithm: the score is NaN.
  for (const char* suffix : {"n1", "ok1", "n2", "ok2", "n3"}) {
    syncer::Thread thread = Thread(ThreadId(suffix), std::string("Budget ") + suffix);
    thread.set_affinity(suffix[0] == 'n' ? -5 : 1);
    ac_.AddThread(thread, false);
  }
  AddValue(Autocomplete::FOLDER, "f-nan", "Budget folder", -3);
  std::vector<Entry> found = Search("budget", Autocomplete::DOCUMENT | Autocomplete::FOLDER);
  ASSERT_EQ(found.size(), 6u);
  std::vector<std::string> ids;
  for (const Entry& e : found) ids.push_back(e.id());
  EXPECT_THAT(ids, ElementsAre(ThreadId("ok1"), ThreadId("ok2"), "f-nan", ThreadId("n1"),
                               ThreadId("n2"), ThreadId("n3")));
  EXPECT_FALSE(std::isnan(found[1].score()));
  EXPECT_TRUE(std::isnan(found[2].score()));
  EXPECT_THAT(Ids("budget", Autocomplete::DOCUMENT | Autocomplete::FOLDER, 2),
              ElementsAre(ThreadId("ok1"), ThreadId("ok2")));
}

TEST_F(AutocompleteSearchTest, ReplacedAndHiddenRecordsAreNotFound) {
  const std::string temp_id = "temp:" + std::string(1, ID::CharFromType(proto::id::THREAD)) + "tmp";
  ac_.AddThread(Thread(temp_id, "Launch Plan"), false);
  syncer::Thread real = Thread(ThreadId("real"), "Launch Plan");
  real.set_temp_id(temp_id);
  real.set_updated_usec(2);
  ac_.AddThread(real, false);
  EXPECT_THAT(Ids("launch", Autocomplete::DOCUMENT), ElementsAre(ThreadId("real")));
  EXPECT_THAT(Ids("", Autocomplete::DOCUMENT), ElementsAre(ThreadId("real")));

  AddValue(Autocomplete::FOLDER, "temp:f", "Launch Folder");
  ac_.Remove(std::set<std::string>{"temp:f"});
  EXPECT_THAT(Ids("launch", Autocomplete::FOLDER), IsEmpty());
  EXPECT_THAT(Ids("", Autocomplete::FOLDER), IsEmpty());
}

// The search processes the most selective term first and tests few
// remaining candidates directly; its answers must equal those of the plain
// walk over every term in query order.
TEST_F(AutocompleteSearchTest, QuickSearchAgreesWithThePlainWalk) {
  testing::AccountGenerator generator(7);
  std::vector<std::string> user_ids;
  std::vector<std::vector<std::string>> records;  // the tokens of each record
  for (int i = 0; i < 400; ++i) {
    std::string id = "u" + std::to_string(i);
    std::string name = generator.PersonName();
    AddValue(i % 3 ? Autocomplete::USER : Autocomplete::ADDRESS_BOOK_CONTACT, id,
             name + (i % 4 ? "" : " " + generator.Email(name)), i % 5);
    user_ids.push_back(id);
    records.emplace_back();
    Autocomplete::ForEachToken(name, [&](const std::string& t) { records.back().push_back(t); });
  }
  for (int i = 0; i < 300; ++i) {
    syncer::Thread thread = Thread(ThreadId("t" + std::to_string(i)), generator.Title(),
                                   i % 4 ? proto::threads::ThreadEnum_Class_DOCUMENT
                                         : proto::threads::ThreadEnum_Class_GROUP_CHAT);
    thread.set_author_id(user_ids[i % user_ids.size()]);
    auto* search = thread.mutable_search_data();
    for (int e = 0; e < i % 4; ++e) {
      search->add_top_document_editors()->set_user_id(user_ids[(i * 7 + e) % user_ids.size()]);
    }
    for (int p = 0; p < i % 3; ++p) {
      auto* phrase = search->add_phrases();
      phrase->set_phrase(generator.Title());
      phrase->set_score(0.1f * (p + 1));
      phrase->add_weights(0.5f);
    }
    ac_.AddThread(thread, false);
    records.emplace_back();
    Autocomplete::ForEachToken(thread.inbox_record().effective_title(),
                               [&](const std::string& t) { records.back().push_back(t); });
  }

  AutocompleteTestPeer peer(&ac_);
  testing::Random random(11);
  std::vector<int32_t> all_types = {1, 2, 3, 4};
  int compared_with_results = 0;
  for (int q = 0; q < 300; ++q) {
    // Prefixes of one record's tokens, now and then one of another record.
    std::string query;
    const auto& record = records[random.Uniform(records.size())];
    int terms = 1 + static_cast<int>(random.Uniform(4));
    for (int t = 0; t < terms; ++t) {
      const auto& source = random.Percent(85) ? record : records[random.Uniform(records.size())];
      if (source.empty()) continue;
      const std::string& word = source[random.Uniform(source.size())];
      size_t length = 1 + random.Uniform(std::min<size_t>(word.size(), 5));
      while (length < word.size() && (word[length] & 0xC0) == 0x80) ++length;  // whole characters
      query += (t ? " " : "") + word.substr(0, length);
    }
    if (q % 10 == 0) query += " " + query;  // repeated terms
    uint32_t mask =
        q % 2 ? Autocomplete::USER | Autocomplete::DOCUMENT | Autocomplete::GROUP_CHAT : ~0u;
    const std::vector<int32_t>* types = q % 3 == 0 ? &all_types : nullptr;
    proto::autocomplete::Results quick, plain;
    peer.SearchQuickAndPlain(query, mask, q % 7, types, &quick, &plain);
    EXPECT_EQ(quick.SerializeAsString(), plain.SerializeAsString()) << query;
    compared_with_results += quick.results_size();
  }
  EXPECT_GT(compared_with_results, 80);
}

// Several terms take their candidates from the term that begins the
// fewest tokens and titles, test the others on each record's own tokens,
// and score exactly only the records whose bound may still rank: the
// answers must equal the plain walk's where the other terms, the title's
// first character or the thread's scores make the bound and the tests
// differ from a candidate to the next.
TEST_F(AutocompleteSearchTest, SeveralTermsAgreeWithThePlainWalk) {
  const int64_t now = timestamp();
  const struct {
    const char* title;
    double affinity;
    int64_t last_modify;  // 0: none
  } threads[] = {
      {"Design review", 0, 0},
      {"design review notes", 2, now - kWeekUsec},
      {"Review of the design", 0.5, now - 1000},
      {"-Design review", 1, 0},                             // the normal form begins with a blank
      {"R\xc3\xa9sum\xc3\xa9 design", 3, now + kWeekUsec},  // ahead of the clock
      {"\xc3\x89lan design rapide", 0, now - 3 * kWeekUsec},
      {"Design design roadmap", std::numeric_limits<double>::quiet_NaN(), 0},
      {"Sam's design retro", 40, std::numeric_limits<int64_t>::min()},
      {"Designer ranks", 1e6, now},
      // A title that begins with the query once its accent is gone, and
      // one that is shorter than the query.
      {"D\xc3\xa9sign roadmap", 5, now},
      {"Design", 4, now},
      // Equal titles with two tokens 'r' begins: the one used just now
      // ranks first by its recency alone.
      {"Design roadmap review", 0.5, 0},
      {"Design roadmap review", 0, now},
  };
  for (size_t i = 0; i < sizeof(threads) / sizeof(threads[0]); ++i) {
    syncer::Thread thread = Thread(ThreadId("w" + std::to_string(i)), threads[i].title);
    thread.set_affinity(threads[i].affinity);
    if (threads[i].last_modify != 0) {
      thread.mutable_search_data()->mutable_self_interaction()->set_last_modify_usec(
          threads[i].last_modify);
    }
    ac_.AddThread(thread, false);
  }
  AddValue(Autocomplete::USER, "u1", "Sam Design", 3);
  AddValue(Autocomplete::USER, "u2", "Design Rita", 0);
  AddValue(Autocomplete::ADDRESS_BOOK_CONTACT, "c1", "Rita Designs rita@design.example", 1);
  AddValue(Autocomplete::FOLDER, "f1", "Design resources", 0);
  AddValue(Autocomplete::FOLDER, "f2", "\xc3\x89lan", 0);

  const uint32_t kinds = Autocomplete::USER | Autocomplete::FOLDER |
                         Autocomplete::ADDRESS_BOOK_CONTACT | Autocomplete::DOCUMENT;
  const char* const queries[] = {
      "design r",        // both terms common
      "r design",        // the same terms the other way round
      "design zzz",      // a term that begins nothing
      "design design",   // a repeated term
      "des design",      // a term that begins the other
      "design desi re",  // three terms
      "sam design",      // threads and people
      "rita design",     // entries by two tokens of one kind
      "\xc3\xa9lan d",   // a title that begins with a two-byte letter
      "r\xc3\xa9s de",   // a two-byte letter within a term
      "design",          // one term, for comparison
  };
  // Each way: the candidates of the rarest term scored one by one, then
  // the walk of the terms' short lists in the order of their bounds
  // (which single-term searches build), before and after records change
  // under the built lists.
  AutocompleteTestPeer peer(&ac_);
  auto search_all = [&](const std::string& phase) {
    int answered = 0;
    for (const char* query : queries) {
      for (uint32_t mask : {kinds, static_cast<uint32_t>(Autocomplete::DOCUMENT)}) {
        for (int32_t limit : {1, 2, 3, 10}) QuickEqualsPlain(query, mask, limit, phase, &answered);
      }
    }
    EXPECT_GT(answered, 60) << phase;
  };
  search_all("one by one");
  for (const char* prefix : {"d", "de", "r", "re", "s", "sa", "ri", "\xc3\xa9", "\xc3\xa9l",
                             "r\xc3\xa9"}) {
    Search(prefix, kinds, 10);
  }
  peer.set_words_walk_floor(0);
  const size_t walks = peer.words_walks();
  search_all("lists walked");
  EXPECT_GT(peer.words_walks() - walks, 50u);
  AddValue(Autocomplete::USER, "u2", "Design Rita", 50);
  AddValue(Autocomplete::FOLDER, "f1", "Design resources and more", 2);
  syncer::Thread retitled = Thread(ThreadId("w2"), "Design records");
  retitled.set_affinity(9);
  ac_.AddThread(retitled, false);
  const size_t walks_before_changes = peer.words_walks();
  search_all("lists changed");
  EXPECT_GT(peer.words_walks() - walks_before_changes, 50u);
}

// A single term of three characters or more walks the list of its first
// two, the bounds of the records whose text begins with those two raised
// for the term, one amount for each length of text: the answers must
// equal the plain walk's where several words share the two characters,
// texts begin with the term at several lengths, entries of several kinds
// and threads of every class take part, and records change between the
// searches (renamed, hidden, removed, retitled), so that items go stale
// and the groups of texts are made anew. Filled one record at a time and
// in bulk (where the tables' sizes decide which terms walk the list).
TEST_F(AutocompleteSearchTest, LongerSingleTermsAgreeWithThePlainWalk) {
  const int64_t now = timestamp();
  using Class = proto::threads::ThreadEnum_Class;
  const Class document = proto::threads::ThreadEnum_Class_DOCUMENT;
  const Class group = proto::threads::ThreadEnum_Class_GROUP_CHAT;
  const Class channel = proto::threads::ThreadEnum_Class_CHANNEL;
  const Class two_person = proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT;
  const struct {
    const char* title;
    Class thread_class;
    double affinity;
    int64_t last_modify;  // 0: none
  } threads[] = {
      // Texts that begin with 'des' at several lengths, some of equal length.
      {"Des", document, 0, 0},
      {"Desi", document, 0, now - kWeekUsec},
      {"Desk", channel, 1, 0},
      {"Design", document, 0, 0},
      {"Designs", group, 2, now},
      {"Design review", document, 0, 0},
      {"Design review notes", document, 0.5, now - 1000},
      {"Design sprint notes", two_person, 0, now - 2 * kWeekUsec},
      {"Designer handbook for the whole team", document, 3, 0},
      {"DESIGN", document, 0, 0},
      // Texts that begin with 'de' but not with 'des', tokens that do.
      {"Deadline", document, 4, 0},
      {"Decision log", document, 0, now},
      {"Demo day design", channel, 1, 0},
      {"Delivery plan design", group, 0, 0},
      {"Dev desk move", document, 6, now - kWeekUsec},
      // First words that begin with 'des' or only with 'de', at equal and
      // at several lengths, some ended by a hyphen or a slash, some the
      // whole text.
      {"Desk lamps", document, 2, 0},
      {"Desi lamps", group, 0, now - 1000},
      {"Dead lamps", document, 5, 0},
      {"Desk-move plan", document, 0, now},
      {"Design/build notes", channel, 1, 0},
      {"Dea/ops", document, 3, 0},
      {"Deskset", two_person, 0, 0},
      {"Destiny", document, 0.5, 0},
      {"Dessert-menu", group, 0, now - kWeekUsec},
      // Texts that begin with neither.
      {"Team design", document, 8, 0},
      {"Weekly desk review", document, 0, now - 1000},
      {"-Design review", document, 1, 0},  // the normal form begins with a blank
      {"D\xc3\xa9sir design", document, 0, 0},
      {"R\xc3\xa9sum\xc3\xa9 des demos", channel, 0.5, 0},
  };
  const struct {
    uint32_t kind;
    const char* id;
    const char* text;
    double affinity;
  } entries[] = {
      {Autocomplete::USER, "u1", "Desmond Dean", 3},
      {Autocomplete::USER, "u2", "Dean Desai", 0},
      {Autocomplete::USER, "u3", "Des", 1},
      {Autocomplete::USER, kOwnUserId, "Desi Me", 0},
      {Autocomplete::ADDRESS_BOOK_CONTACT, "c1", "Desi Delgado desi@design.example", 2},
      {Autocomplete::ADDRESS_BOOK_CONTACT, "c2", "Dee Demo", 5},
      {Autocomplete::FOLDER, "f1", "Design", 1},
      {Autocomplete::FOLDER, "f2", "Designs and demos", 0},
      {Autocomplete::FOLDER, "f3", "Deadlines", 2},
      {Autocomplete::WORKGROUP, "w1", "Design team", 0},
      {Autocomplete::COMPANY_MEMBER, "m1", "Desiree Demo", 0},
      {Autocomplete::ELEMENT_CONFIG, "e1", "Desk booking", 0},
      {Autocomplete::VANTORELLE_RECORD, "v1", "Design partner", 0},
      {Autocomplete::FOLDER, "f5", "Desk/notes", 4},
      {Autocomplete::FOLDER, "f6", "Deal/notes", 1},
      {Autocomplete::WORKGROUP, "w2", "Dessert-team", 2},
  };
  const char* const queries[] = {
      "des",   "desi",   "desig",  "design", "desk", "dea",   "dead",          "deadl",
      "dem",   "demo",   "dex",    "dexyz",  "qqq",  "team",  "d\xc3\xa9s", "d\xc3\xa9si",
      "desmo", "designe", "rev",   "revi",   "desks", "deskm", "dess", "dest",
      "deal",  "dea/o",  "desk-m",
  };
  const uint32_t masks[] = {
      ~0u,
      Autocomplete::USER | Autocomplete::FOLDER | Autocomplete::DOCUMENT,
      Autocomplete::DOCUMENT | Autocomplete::GROUP_CHAT | Autocomplete::CHANNEL,
      Autocomplete::USER | Autocomplete::INCLUDE_OWN_USER,
  };
  for (bool bulk : {false, true}) {
    Autocomplete ac(proto::rollouts::RolloutState(), kOwnUserId);
    std::vector<syncer::Thread> added;
    auto add_value = [&](uint32_t kind, const std::string& id, const std::string& text,
                         double affinity, bool hidden) {
      Lock lock(ac.mutex());
      ac.AddValue(kind, id, text, hidden, "", affinity);
    };
    auto add_thread = [&](syncer::Thread thread) {
      ac.AddThread(thread, false);
      added.push_back(std::move(thread));
    };
    auto fill = [&] {
      for (size_t i = 0; i < sizeof(threads) / sizeof(threads[0]); ++i) {
        syncer::Thread thread =
            Thread(ThreadId("l" + std::to_string(i)), threads[i].title, threads[i].thread_class);
        thread.set_affinity(threads[i].affinity);
        if (threads[i].last_modify != 0) {
          thread.mutable_search_data()->mutable_self_interaction()->set_last_modify_usec(
              threads[i].last_modify);
        }
        add_thread(thread);
      }
      for (const auto& e : entries) add_value(e.kind, e.id, e.text, e.affinity, false);
      // Another kind for an unchanged text keeps the tokens of the old one.
      add_value(Autocomplete::ADDRESS_BOOK_CONTACT, "u3", "Des", 1, false);
    };
    if (bulk) {
      ac.BuildInBulk(fill);
      ac.WaitForShortLists();
    } else {
      fill();
    }
    AutocompleteTestPeer peer(&ac);
    int answered = 0;
    auto expect_quick_equals_plain = [&](const std::string& phase) {
      for (const char* query : queries) {
        for (uint32_t mask : masks) {
          for (int32_t limit : {1, 2, 3, 5, 10}) {
            proto::autocomplete::Results quick, plain;
            peer.SearchQuickAndPlain(query, mask, limit, nullptr, &quick, &plain);
            answered += quick.results_size();
            EXPECT_EQ(testing::ResultsWithoutClock(quick), testing::ResultsWithoutClock(plain))
                << (bulk ? "bulk, " : "") << phase << ": '" << query << "' mask " << mask
                << " limit " << limit;
          }
        }
      }
    };
    expect_quick_equals_plain("as filled");
    // Renamed out of the term and into it, hidden, removed, retitled, and
    // re-weighed.
    add_value(Autocomplete::USER, "u1", "Dean Moss", 3, false);
    add_value(Autocomplete::USER, "u2", "Desai Designer", 7, false);
    add_value(Autocomplete::FOLDER, "f1", "Design", 1, true);
    ac.Remove(std::set<std::string>{"c1", added[1].id()});
    for (size_t i : {3, 5, 11}) {
      syncer::Thread& thread = added[i];
      thread.set_updated_usec(thread.updated_usec() + 1);
      thread.mutable_inbox_record()->set_effective_title(i == 11 ? "Design decisions"
                                                                 : "Deadline review");
      ac.AddThread(thread, false);
    }
    added[8].set_updated_usec(added[8].updated_usec() + 1);
    added[8].set_affinity(40);
    ac.AddThread(added[8], false);
    expect_quick_equals_plain("after changes");
    // New texts that begin with the term, at lengths of their own.
    add_thread(Thread(ThreadId("n1"), "Design system of the quarter", document));
    add_thread(Thread(ThreadId("n2"), "Desks", group));
    add_value(Autocomplete::FOLDER, "f4", "Designers", 9, false);
    expect_quick_equals_plain("after additions");
    // Renamed from one first word to another of the same prefix, at the
    // same length and at others, and back.
    const struct {
      size_t thread;  // in `threads`
      const char* title;
    } moves[] = {
        {15, "Dead lamps"}, {16, "Desk lamps"}, {17, "Dessert-lamp"},
        {20, "Design/ops"}, {18, "Deal-move plan"}, {21, "Desk"},
    };
    for (int round = 0; round < 2; ++round) {
      for (const auto& move : moves) {
        syncer::Thread& thread = added[move.thread];
        thread.set_updated_usec(thread.updated_usec() + 1);
        thread.mutable_inbox_record()->set_effective_title(
            round == 0 ? move.title : threads[move.thread].title);
        ac.AddThread(thread, false);
      }
      add_value(Autocomplete::FOLDER, "f5", round == 0 ? "Deal/notes" : "Desk/notes", 4, false);
      add_value(Autocomplete::FOLDER, "f6", round == 0 ? "Desk/notes" : "Deal/notes", 1, false);
      const std::string phase = round == 0 ? "after moves" : "after moves back";
      expect_quick_equals_plain(phase);
      peer.CompactShortLists();
      expect_quick_equals_plain(phase + ", compacted");
    }
    EXPECT_GT(answered, 500) << (bulk ? "bulk" : "one at a time");
  }
}

// Short prefixes and common words admit thousands of candidates of which
// the search scores exactly only those that may rank among the kept ones
// (one-character terms from lists kept in bound order as the index
// changes); over an account shaped like the benchmark's (people, contacts
// with e-mail addresses, document titles, many equal scores) its answers
// must equal those of the plain walk that scores every candidate: after a
// bulk build, after incremental inserts, and after updates and removals.
class AutocompleteTopResultsTest : public AutocompleteSearchTest {
 protected:
  AutocompleteTopResultsTest() : generator_(20260101), random_(5) {}

  // Adds `count` records: every fifth and fourth a document, every third
  // an address-book contact with an e-mail address, the rest users.
  void AddRecords(int count) {
    for (int i = 0; i < count; ++i, ++added_) {
      int slot = added_ % 5;
      std::string text;
      if (slot == 3 || slot == 4) {
        text = generator_.Title();
        if (shared_prefixes_) ShareTitlePrefixes(&text);
        syncer::Thread thread = Thread(ThreadId("d" + std::to_string(added_)), text);
        thread.set_author_id(author_);
        if (random_.Percent(30)) thread.set_affinity(static_cast<double>(random_.Uniform(50)));
        // Now and then one below -1, which has no logarithm: a NaN score.
        if (random_.Percent(2)) thread.set_affinity(-3);
        ac_.AddThread(thread, false);
        threads_.push_back(thread);
      } else {
        std::string id = "p" + std::to_string(added_);
        std::string name = generator_.PersonName();
        text = slot == 2 ? name + " " + generator_.Email(name) : name;
        double affinity = random_.Percent(40) ? static_cast<double>(random_.Uniform(100)) : 0;
        AddValue(slot == 2 ? Autocomplete::ADDRESS_BOOK_CONTACT : Autocomplete::USER, id, text,
                 affinity);
        if (author_.empty()) author_ = id;
        people_.emplace_back(id, text);
      }
      records_.emplace_back();
      Autocomplete::ForEachToken(text, [&](const std::string& t) { records_.back().push_back(t); });
    }
  }

  // Renames four title words to begin with 'de', as 'design' does, so that
  // titles hold several tokens of one two-letter prefix.
  static void ShareTitlePrefixes(std::string* title) {
    const std::pair<const char*, const char*> renamed[] = {{"Review", "Decision"},
                                                           {"Summary", "Deadline"},
                                                           {"Planning", "Demo"},
                                                           {"Research", "Delivery"}};
    for (const auto& [from, to] : renamed) {
      const std::string word = from;
      for (size_t at = title->find(word); at != std::string::npos; at = title->find(word, at)) {
        title->replace(at, word.size(), to);
        at += std::strlen(to);
      }
    }
  }

  // Renames, re-weighs, removes and hides a share of the records, and gives
  // some threads recent use.
  void UpdateRecords() {
    const int64_t now = timestamp();
    for (size_t i = 0; i < people_.size(); i += 7) {
      const std::string& id = people_[i].first;
      // Now and then another kind: an unchanged text keeps the tokens of
      // the old kind.
      const uint32_t kind = i % 2 ? Autocomplete::USER : Autocomplete::ADDRESS_BOOK_CONTACT;
      switch (i % 4) {
        case 0:  // the affinity alone
          AddValue(kind, id, people_[i].second, static_cast<double>(1 + i % 90));
          break;
        case 1:
          ac_.Remove(std::set<std::string>{id});
          break;
        case 2:
          AddValue(kind, id, "Sam " + generator_.PersonName(), 0);
          break;
        default:
          AddValue(kind, id, generator_.PersonName(), static_cast<double>(i % 90));
      }
    }
    for (size_t i = 0; i < threads_.size(); i += 5) {
      syncer::Thread& thread = threads_[i];
      thread.set_updated_usec(thread.updated_usec() + 1);
      if (i % 4 == 0) {
        thread.mutable_inbox_record()->set_effective_title(generator_.Title() + " summary");
      } else if (i % 4 == 1) {
        thread.set_deleted(true);
      } else if (i % 4 == 2) {
        thread.set_affinity(60);
      } else {
        auto* self = thread.mutable_search_data()->mutable_self_interaction();
        self->set_last_modify_usec(now - static_cast<int64_t>(i) * 3600000000);
        if (i % 3 == 0) self->set_last_opened_usec(now - kWeekUsec);
      }
      ac_.AddThread(thread, false);
    }
  }

  // Every letter, one- to three-term prefixes of sampled records, and
  // three common title words begun.
  std::vector<std::string> Queries() const {
    std::vector<std::string> queries;
    for (char c = 'a'; c <= 'z'; ++c) queries.emplace_back(1, c);
    // Two letters, from lists of their own.
    for (char c = 'a'; c <= 'z'; ++c) {
      for (char d : {'a', 'e', 'o', 'r'}) queries.push_back(std::string{c, d});
    }
    queries.push_back("\xc3\xa9");   // a letter of two bytes
    queries.push_back("s\xc3\xa9");  // two letters, one of two bytes
    queries.push_back("S");          // normalises to a one-letter term
    queries.push_back(".s");         // does not
    for (size_t i = 7; i < records_.size(); i += 97) {
      const auto& tokens = records_[i];
      std::string query;
      for (size_t t = 0; t < tokens.size() && t < 1 + i % 3; ++t) {
        size_t length = std::min<size_t>(tokens[t].size(), 1 + i % 4);
        while (length < tokens[t].size() && (tokens[t][length] & 0xC0) == 0x80) ++length;
        query += (t ? " " : "") + tokens[t].substr(0, length);
      }
      queries.push_back(query);
    }
    // Single terms of three to five characters.
    for (size_t i = 11; i < records_.size(); i += 151) {
      if (records_[i].empty()) continue;
      const std::string& token = records_[i][0];
      size_t length = std::min<size_t>(token.size(), 3 + i % 3);
      while (length < token.size() && (token[length] & 0xC0) == 0x80) ++length;
      queries.push_back(token.substr(0, length));
    }
    for (size_t i = 3; i < records_.size(); i += 5 * 61) {
      const auto& tokens = records_[i];
      if (tokens.size() < 3) continue;
      queries.push_back(tokens[0].substr(0, 4) + " " + tokens[1].substr(0, 4) + " " +
                        tokens[2].substr(0, 4));
    }
    if (shared_prefixes_) {
      for (const char* query : {"dea", "dec", "del", "dem", "des", "deli", "demo", "desi", "design",
                                "des r", "dem d"}) {
        queries.emplace_back(query);
      }
    }
    return queries;
  }

  void ExpectQuickEqualsPlain(const std::string& phase) {
    const uint32_t bench_mask =
        Autocomplete::USER | Autocomplete::ADDRESS_BOOK_CONTACT | Autocomplete::DOCUMENT;
    const uint32_t kinds = Autocomplete::USER | Autocomplete::ADDRESS_BOOK_CONTACT |
                           Autocomplete::DOCUMENT | Autocomplete::EMOJI |
                           Autocomplete::INCLUDE_OWN_USER;
    int nonempty = 0;
    for (const std::string& query : Queries()) {
      for (uint32_t mask : {bench_mask, kinds, ~0u}) {
        for (int32_t limit : {1, 10, 37}) {
          if (!QuickEqualsPlain(query, mask, limit, phase, &nonempty)) return;
        }
      }
    }
    EXPECT_GT(nonempty, 200) << phase;
  }

  // Fills the index in bulk, then adds records and changes some, with the
  // answers compared with the plain walk's at each step: the first while
  // the short lists are built in the background.
  void ExpectEachStepQuickEqualsPlain() {
    ac_.BuildInBulk([&] { AddRecords(2400); });
    ExpectQuickEqualsPlain("bulk build");
    ac_.WaitForShortLists();
    ExpectQuickEqualsPlain("background build");
    AddRecords(1200);
    ExpectQuickEqualsPlain("incremental inserts");
    UpdateRecords();
    ExpectQuickEqualsPlain("updates and removals");
  }

  testing::AccountGenerator generator_;
  testing::Random random_;
  bool shared_prefixes_ = false;
  int added_ = 0;
  std::string author_;
  std::vector<std::pair<std::string, std::string>> people_;  // id, text
  std::vector<syncer::Thread> threads_;
  std::vector<std::vector<std::string>> records_;
};

TEST_F(AutocompleteTopResultsTest, CommonQueriesAgreeWithThePlainWalk) {
  // Searches of several terms walk their short lists whenever they can.
  AutocompleteTestPeer(&ac_).set_words_walk_floor(0);
  ExpectEachStepQuickEqualsPlain();
}

// Titles where several words share their first two letters hold several
// tokens of one two-letter list: a longer term's walk of it passes over the
// records by the letter after the two and by the title tokens it cannot
// begin, and the answers must still equal the plain walk's.
TEST_F(AutocompleteTopResultsTest, WordsThatShareTheirFirstLettersAgreeWithThePlainWalk) {
  shared_prefixes_ = true;
  ExpectEachStepQuickEqualsPlain();
}

// The short lists are built on a thread of the index's own after a bulk
// build, in steps, while writes and searches go on: the lists must follow
// the records written meanwhile (those changed while a list's items were
// collected included), and a second bulk build while the first one's
// lists are still being built must leave none of its records out.
TEST_F(AutocompleteTopResultsTest, ListsBuiltInTheBackgroundFollowTheWritesMadeMeanwhile) {
  ac_.BuildInBulk([&] { AddRecords(6000); });
  std::thread searcher([&] {
    for (int i = 0; i < 60; ++i) {
      proto::autocomplete::Results results;
      const std::string query = i % 2 ? std::string(1, static_cast<char>('a' + i % 26))
                                      : std::string{static_cast<char>('a' + i % 26), 'e'};
      ac_.Search(query, &results, ~0u, 10, nullptr, nullptr);
    }
  });
  UpdateRecords();
  AddRecords(400);
  ac_.BuildInBulk([&] { AddRecords(400); });
  UpdateRecords();
  searcher.join();
  ac_.WaitForShortLists();
  ExpectQuickEqualsPlain("writes during the background build");
}

// A list build held through a bulk build (the database's start-up holds it)
// begins only once released; searches meanwhile build the lists they need.
TEST_F(AutocompleteTopResultsTest, HeldListBuildBeginsWhenReleased) {
  AutocompleteTestPeer peer(&ac_);
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(2400); });
  EXPECT_FALSE(peer.short_building());
  EXPECT_EQ(peer.short_list_count(), 0u);
  proto::autocomplete::Results results;
  ac_.Search("s", &results, ~0u, 10, nullptr, nullptr);
  EXPECT_EQ(peer.short_list_count(), 1u);
  ac_.ReleaseShortListBuild();
  ac_.WaitForShortLists();
  EXPECT_GT(peer.short_list_count(), 26u);
  ExpectQuickEqualsPlain("after a held build");
}

// The release of a held build builds every list at once, in walks over
// the records on a few threads: each list must hold what the list built
// on its own from the token tables holds, and the searches must then agree
// with the plain walk, before and after writes.
// In one part, in several, or as the machine's cores allow.
class AutocompleteListsAtOnceTest : public AutocompleteTopResultsTest,
                                    public ::testing::WithParamInterface<size_t> {};

TEST_P(AutocompleteListsAtOnceTest, HoldWhatEachListBuiltAloneHolds) {
  AutocompleteTestPeer peer(&ac_);
  peer.set_all_lists_parts(GetParam());
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(6000); });
  ac_.ReleaseShortListBuild();
  const std::vector<std::string> terms = peer.ShortListTerms();
  ASSERT_GT(terms.size(), 100u);
  for (const std::string& term : terms) {
    const auto at_once = peer.ShortListItems(term);
    peer.RebuildShortList(term);
    ASSERT_EQ(at_once, peer.ShortListItems(term)) << "'" << term << "'";
  }
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(6000); });
  ac_.ReleaseShortListBuild();
  ExpectQuickEqualsPlain("lists built at once");
  UpdateRecords();
  ExpectQuickEqualsPlain("updates after the lists were built at once");
}

INSTANTIATE_TEST_SUITE_P(Parts, AutocompleteListsAtOnceTest, ::testing::Values(0, 1, 3));

// The build of every list at once lets go of the lock between its steps,
// so writes come between them: the records written between the steps of
// either walk (renamed, re-weighed, removed, added, threads retitled) must
// be found as the plain walk finds them once the lists are in.
TEST_F(AutocompleteTopResultsTest, ListsBuiltAtOnceFollowTheWritesBetweenTheirSteps) {
  AutocompleteTestPeer peer(&ac_);
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(6000); });
  int steps = 0;
  // Steps 3 and 4 are in the first walk; every tenth after them reaches
  // the second walk too (each walk takes 12 steps on 8 cores).
  peer.set_all_lists_steps(64, [&] {
    ++steps;
    if (steps == 3 || steps % 10 == 3) {
      UpdateRecords();
      AddRecords(100);
    } else if (steps == 4) {
      UpdateRecords();
    }
  });
  ac_.ReleaseShortListBuild();
  EXPECT_GT(steps, 20);
  EXPECT_GT(peer.short_list_count(), 100u);
  peer.set_all_lists_steps(0, nullptr);
  ExpectQuickEqualsPlain("writes between the steps of the build at once");
}

// A record that the first walk counted and that has no items by the time
// the second walk reaches it (removed, hidden, its text emptied, a thread
// deleted or retitled to no token) must leave no empty item in a list,
// whichever pause of the build the removals come in. Each part walks its
// share in three steps a walk, so the build pauses five times: twice in
// the first walk, once between the two, twice in the second.
class AutocompleteRemovedDuringBuildTest : public AutocompleteTopResultsTest,
                                           public ::testing::WithParamInterface<int> {
 public:
  static constexpr int kRecords = 4800;
  static constexpr int kPauses = 5;

 protected:
  void RemoveShare() {
    for (size_t i = 0; i < people_.size(); i += 3) {
      const std::string& id = people_[i].first;
      switch (i % 4) {
        case 0:
          ac_.Remove(std::set<std::string>{id});
          break;
        case 1:
          AddValue(Autocomplete::USER, id, people_[i].second, 0, /*hidden=*/true);
          break;
        default:
          AddValue(Autocomplete::USER, id, "", 0);
      }
    }
    for (size_t i = 0; i < threads_.size(); i += 3) {
      syncer::Thread& thread = threads_[i];
      thread.set_updated_usec(thread.updated_usec() + 1);
      if (i % 2) {
        thread.set_deleted(true);
      } else {
        thread.mutable_inbox_record()->set_effective_title("-");
      }
      ac_.AddThread(thread, false);
    }
  }
};

TEST_P(AutocompleteRemovedDuringBuildTest, LeavesNoEmptyItem) {
  AutocompleteTestPeer peer(&ac_);
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(kRecords); });
  int pauses = 0;
  peer.set_all_lists_steps(peer.AllListsStepFor(3), [&] {
    if (++pauses == GetParam()) RemoveShare();
  });
  ac_.ReleaseShortListBuild();
  peer.set_all_lists_steps(0, nullptr);
  ASSERT_EQ(pauses, kPauses);
  ASSERT_GT(peer.short_list_count(), 100u);
  EXPECT_EQ(peer.ShortItemsWithoutRecord(), 0u);
  ExpectQuickEqualsPlain("after removals between the steps");
}

INSTANTIATE_TEST_SUITE_P(AtEachPause, AutocompleteRemovedDuringBuildTest,
                         ::testing::Range(1, AutocompleteRemovedDuringBuildTest::kPauses + 1));

// The build also lets go of the lock before its walks: while it finds the
// terms, in its set-up's walk of the entries, and while it sizes the lists.
// Records removed and added then are found as the plain walk finds them,
// and leave no empty item.
class AutocompleteRemovedOutsideTheWalksTest : public AutocompleteRemovedDuringBuildTest {
 protected:
  enum Place { kSetUp, kSizing, kTerms };
};

TEST_P(AutocompleteRemovedOutsideTheWalksTest, LeavesNoEmptyItem) {
  AutocompleteTestPeer peer(&ac_);
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(kRecords); });
  const int place = GetParam();
  // With one part the set-up has no walk: its part begins at the first.
  const bool setup_walks = peer.AllListsParts() > 1;
  if (place == kSetUp && !setup_walks) GTEST_SKIP() << "one part: the set-up walks nothing";
  int let_goes[3] = {0, 0, 0};
  bool written = false;
  // The walks' steps tell the set-up (before the first) from the sizing;
  // the lists are staged once the terms are found.
  int steps = 0;
  peer.set_all_lists_steps(peer.AllListsStepFor(3), [&] { ++steps; });
  // The terms are fewer than the entries.
  const size_t setup_step = place == kTerms ? 8 : peer.entry_count() / 8;
  peer.set_all_lists_let_go(setup_step, [&] {
    const int at = !peer.short_staging() ? kTerms : steps > 0 ? kSizing : kSetUp;
    ++let_goes[at];
    if (written || at != place) return;
    written = true;
    RemoveShare();
    AddRecords(100);
  });
  ac_.ReleaseShortListBuild();
  peer.set_all_lists_let_go(0, nullptr);
  peer.set_all_lists_steps(0, nullptr);
  if (setup_walks) {
    EXPECT_GE(let_goes[kSetUp], 2);
  }
  EXPECT_EQ(let_goes[kSizing], 1);
  ASSERT_TRUE(written);
  ASSERT_GT(peer.short_list_count(), 100u);
  EXPECT_EQ(peer.ShortItemsWithoutRecord(), 0u);
  ExpectQuickEqualsPlain("after removals outside the walks");
}

INSTANTIATE_TEST_SUITE_P(TermsSetUpAndSizing, AutocompleteRemovedOutsideTheWalksTest,
                         ::testing::Values(0, 1, 2));

// The same with a writer on a thread of its own, which waits for the lock
// while the build holds it.
TEST_F(AutocompleteTopResultsTest, ListsBuiltAtOnceWhileAWriterWaits) {
  AutocompleteTestPeer peer(&ac_);
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(6000); });
  peer.set_all_lists_steps(64, nullptr);
  std::thread writer([&] {
    for (int round = 0; round < 3; ++round) {
      UpdateRecords();
      AddRecords(200);
    }
  });
  ac_.ReleaseShortListBuild();
  writer.join();
  EXPECT_GT(peer.short_list_count(), 100u);
  peer.set_all_lists_steps(0, nullptr);
  ExpectQuickEqualsPlain("a writer during the build at once");
}

// Between its steps the build lets a writer that waits for the lock have
// it: some of the writer's writes land in the build's pauses, while the
// lists are being collected, not all once the walks are over.
TEST_F(AutocompleteTopResultsTest, AWriterGetsTheLockDuringTheBuildAtOnce) {
  AutocompleteTestPeer peer(&ac_);
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(6000); });
  std::atomic<bool> built{false};
  int in_pauses = 0;
  std::thread writer([&] {
    for (int i = 0; i < 20000 && !built.load(); ++i) {
      AddValue(Autocomplete::USER, "w" + std::to_string(i), "Wren " + std::to_string(i % 50));
      if (peer.short_staging() && peer.short_build_writer_pauses() > 0) ++in_pauses;
    }
  });
  ac_.ReleaseShortListBuild();
  built = true;
  writer.join();
  EXPECT_GT(peer.short_build_writer_pauses(), 0u);
  EXPECT_GT(in_pauses, 0);
  peer.set_all_lists_steps(0, nullptr);
  ExpectQuickEqualsPlain("a writer let in during the build at once");
}

// The real-time clock may be set back after the lists were built (a time
// server's correction, a clock set by hand, a resumed virtual machine):
// the one- and two-letter and single-term searches stay on the short
// lists and agree with the plain walk.
TEST_F(AutocompleteTopResultsTest, AClockSetBackKeepsTheShortPath) {
  AutocompleteTestPeer peer(&ac_);
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(2400); });
  UpdateRecords();  // recent use for some threads
  ac_.ReleaseShortListBuild();
  const uint32_t mask =
      Autocomplete::USER | Autocomplete::ADDRESS_BOOK_CONTACT | Autocomplete::DOCUMENT;
  for (int64_t back_usec : {int64_t{300000000}, int64_t{3600000000}}) {
    const std::string name = std::to_string(back_usec / 60000000) + " min back";
    peer.set_clock_offset(-back_usec);
    for (const char* query : {"s", "sa", "m", "des", "summ"}) {
      EXPECT_TRUE(peer.AnswersFromShortItems(query, mask, 10)) << name << ": '" << query << "'";
    }
    ExpectQuickEqualsPlain(name);
    UpdateRecords();  // items made anew at the clock set back
    ExpectQuickEqualsPlain(name + ", after updates");
  }
}

// A thread's own times may lie ahead of this machine's clock (a server
// clock ahead of ours, a clock stepped back, a bogus value), or at either
// end of the range. Its recency features still fall as the clock moves
// on, so its items' bounds hold: the searches must stay on the short
// lists and agree with the plain walk.
TEST_F(AutocompleteTopResultsTest, ThreadsDatedAtAnyTimeKeepTheShortPath) {
  AutocompleteTestPeer peer(&ac_);
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(2400); });
  ac_.ReleaseShortListBuild();
  const uint32_t mask =
      Autocomplete::USER | Autocomplete::ADDRESS_BOOK_CONTACT | Autocomplete::DOCUMENT;
  // The times set, from the clock's time now. The ends of the range come
  // from the server as any other time: the features must not overflow.
  const struct {
    const char* name;
    int64_t (*time)(int64_t now);
  } cases[] = {
      {"a second ahead", [](int64_t now) { return now + 1000000; }},
      {"a day ahead", [](int64_t now) { return now + 86400000000; }},
      {"the far future", [](int64_t now) { return now + std::numeric_limits<int64_t>::max() / 2; }},
      {"the latest time", [](int64_t) { return std::numeric_limits<int64_t>::max(); }},
      {"the earliest time", [](int64_t) { return std::numeric_limits<int64_t>::min(); }},
      {"just after the earliest", [](int64_t) { return std::numeric_limits<int64_t>::min() + 1; }},
  };
  for (const auto& c : cases) {
    const int64_t now = timestamp();
    for (size_t i = 0; i < threads_.size(); i += 7) {
      syncer::Thread& thread = threads_[i];
      thread.set_updated_usec(thread.updated_usec() + 1);
      auto* self = thread.mutable_search_data()->mutable_self_interaction();
      self->set_last_modify_usec(c.time(now));
      if (i % 2 == 0) self->set_last_opened_usec(c.time(now));
      ac_.AddThread(thread, false);
    }
    for (const char* query : {"s", "sa", "m", "des", "summ"}) {
      EXPECT_TRUE(peer.AnswersFromShortItems(query, mask, 10)) << c.name << ": '" << query << "'";
    }
    ExpectQuickEqualsPlain(c.name);
  }
}

// The short lists sort by an integer key of the bound: its order must be
// the bound order (NaN last, +0 and -0 together), and the bound read back
// from it must keep its place.
TEST(AutocompleteShortListTest, BoundKeysOrderAsTheBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double bounds[] = {-inf,   -1e300, -45.5, -1,   -tiny, -0.0, 0.0, tiny,
                           1e-300, 0.5,    1,     45.5, 1e300, inf,  nan, -nan};
  for (double a : bounds) {
    const uint64_t key = AutocompleteTestPeer::BoundKey(a);
    const double back = AutocompleteTestPeer::KeyBound(key);
    EXPECT_EQ(AutocompleteTestPeer::BoundKey(back), key) << a;
    EXPECT_EQ(std::isnan(back), std::isnan(a)) << a;
    if (!std::isnan(a)) {
      EXPECT_EQ(back, a) << a;
    }
    for (double b : bounds) {
      EXPECT_EQ(AutocompleteTestPeer::BoundBefore(a, b), key < AutocompleteTestPeer::BoundKey(b))
          << a << " " << b;
    }
  }
}

// The short lists' sort goes by buckets of bound spans, then by keys, then
// by ids for equal keys: it must give the order itself whatever the
// bounds (infinite, NaN, both zeros, all equal, one far from the rest).
TEST(AutocompleteShortListTest, SortGivesTheListOrder) {
  using Item = AutocompleteTestPeer::SortedItem;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<Item> items;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one", {{"a", 1, 0}}},
      {"infinite and NaN bounds",
       {{"b", nan, 0}, {"a", -inf, 1}, {"c", inf, 0}, {"a", nan, 2}, {"d", 3, 0},
        {"e", inf, 0}, {"f", -inf, 0}, {"g", nan, 0}}},
      {"both zeros and equal bounds by kind and id",
       {{"b", 0.0f, 0}, {"a", -0.0f, 0}, {"c", 0.0f, 1}, {"a", 0.0f, 1}, {"d", -1, 0}}},
      {"all equal, ids sharing their first bytes",
       {{"shared-prefix-2", 5, 3}, {"shared-prefix-1", 5, 3}, {"shared-prefix-3", 5, 3},
        {"shared-prefix", 5, 3}, {"shared-p", 5, 3}}},
  };
  // Many bounds packed together and one far above them, and many repeats.
  Case skewed{"skewed", {}};
  Case repeats{"repeats", {}};
  for (int i = 0; i < 3000; ++i) {
    skewed.items.push_back({"s" + std::to_string(i * 7919 % 3001), 25.0f + (i % 97) * 0.01f,
                            static_cast<uint32_t>(i % 3)});
    repeats.items.push_back(
        {"r" + std::to_string(i), static_cast<float>(i % 5), static_cast<uint32_t>(i % 2)});
  }
  skewed.items.push_back({"far", 6000, 0});
  repeats.items.push_back({"nan", nan, 0});
  cases.push_back(skewed);
  cases.push_back(repeats);
  for (const Case& c : cases) {
    EXPECT_TRUE(AutocompleteTestPeer::SortShortListAsTheOrder(c.items)) << c.name;
  }
}

// A search that needs a list builds it itself in steps with the lock free
// between them, so writes go on meanwhile: the records written between
// its steps (renamed, re-weighed, removed, added, threads retitled) must
// be in the list it puts in, with no background build to catch them.
TEST_F(AutocompleteTopResultsTest, ASearchBuildsItsListInStepsThatWritesComeBetween) {
  AutocompleteTestPeer peer(&ac_);
  ac_.HoldShortListBuild();
  ac_.BuildInBulk([&] { AddRecords(2400); });
  int steps = 0;
  peer.set_search_steps(64, [&] {
    if (++steps != 3) return;
    UpdateRecords();
    AddRecords(300);
  });
  for (const char* query : {"s", "ma"}) {
    proto::autocomplete::Results results;
    ac_.Search(query, &results, ~0u, 10, nullptr, nullptr);
  }
  EXPECT_GT(steps, 6);
  EXPECT_EQ(peer.short_list_count(), 2u);
  peer.set_search_steps(0, nullptr);
  ExpectQuickEqualsPlain("writes between a search's steps");
}

// An index destroyed while its lists are being built stops the build.
TEST(AutocompleteShortListTest, DestroyedWhileItsListsAreBuilt) {
  testing::AccountGenerator generator(7);
  for (int round = 0; round < 3; ++round) {
    Autocomplete ac(proto::rollouts::RolloutState(), kOwnUserId);
    ac.BuildInBulk([&] {
      Lock lock(ac.mutex());
      for (int i = 0; i < 5000; ++i) {
        ac.AddValue(Autocomplete::USER, "u" + std::to_string(i), generator.PersonName(), false, "",
                    0);
      }
    });
  }
}

}  // namespace
}  // namespace syncer
