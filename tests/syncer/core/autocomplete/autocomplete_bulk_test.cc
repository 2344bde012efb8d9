#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "tests/syncer/core/autocomplete/autocomplete_test_peer.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace {

constexpr uint32_t kAllKinds =
    Autocomplete::USER | Autocomplete::FOLDER | Autocomplete::DOCUMENT |
    Autocomplete::COMPANY_MEMBER | Autocomplete::GROUP_CHAT | Autocomplete::EMOJI |
    Autocomplete::CHANNEL | Autocomplete::WORKGROUP | Autocomplete::ELEMENT_CONFIG |
    Autocomplete::TWO_PERSON_CHAT | Autocomplete::FRAGMENT_THREAD;

// A generated account, with search data on the document threads and a few
// company members and workgroups, and the indexing calls of a start-up
// followed by updates that remove, reorder and replace tokens.
class AutocompleteBulkTest : public ::testing::Test {
 protected:
  AutocompleteBulkTest() : generator_(48) {
    generator_.Fill(testing::AccountSize::ForObjectCount(4000), &payload_);
    testing::Random* random = generator_.random();
    for (syncer::Thread& thread : *payload_.mutable_threads()) {
      if (thread.thread_class() != proto::threads::ThreadEnum_Class_DOCUMENT) continue;
      if (!random->Percent(60)) continue;
      auto* search = thread.mutable_search_data();
      // Phrases that share words and weights, so thread tokens tie on text;
      // the scores of both signs, the two zeros and NaN among them.
      const float scores[] = {0.0f, 0.25f, 0.75f, -0.0f, -0.5f, std::nanf("")};
      for (int i = 0; i < 3; ++i) {
        auto* phrase = search->add_phrases();
        phrase->set_phrase(generator_.Title());
        phrase->set_score(scores[random->Uniform(6)]);
        phrase->add_weights(0.5f);
        phrase->add_weights(0.25f);
      }
      search->add_top_document_editors()->set_user_id(generator_.NewId(proto::id::USER));
    }
    for (int i = 0; i < 40; ++i) {
      const syncer::User& user = payload_.users(i % payload_.users_size());
      syncer::CompanyMember* member = payload_.add_company_members();
      member->set_id(generator_.NewId(proto::id::COMPANY_MEMBER));
      // Half are the people already indexed as users, half are not.
      member->set_user_id(i % 2 ? user.id() : generator_.NewId(proto::id::USER));
      member->set_name(generator_.PersonName());
      member->set_email_address(generator_.Email(member->name()));
      syncer::Workgroup* workgroup = payload_.add_workgroups();
      workgroup->set_id(generator_.NewId(proto::id::WORKGROUP));
      workgroup->set_name(generator_.Title());
      if (i % 3 != 0) {
        workgroup->set_member_level(i % 3 == 1 ? proto::teams::WorkgroupMemberEnum::MEMBER
                                               : proto::teams::WorkgroupMemberEnum::REMOVED);
      }
    }

    int n = 0;
    for (syncer::Thread thread : payload_.threads()) {
      ++n;
      thread.set_updated_usec(thread.updated_usec() + 1);
      if (n % 5 == 0) {
        // Same phrases, new weights: the tokens change place in the table.
        for (auto& phrase : *thread.mutable_search_data()->mutable_phrases()) {
          phrase.set_score(phrase.score() + 0.5f);
        }
      } else if (n % 5 == 1) {
        thread.mutable_inbox_record()->set_effective_title(generator_.Title());
        thread.mutable_search_data()->mutable_phrases()->DeleteSubrange(
            0, thread.search_data().phrases_size() / 2);
      } else if (n % 5 == 2) {
        thread.set_deleted(true);
      } else {
        continue;
      }
      updated_threads_.push_back(thread);
    }
    for (int i = 0; i < payload_.folders_size(); i += 3) {
      updated_folders_.push_back(payload_.folders(i));
      updated_folders_.back().set_title(generator_.Title());
    }
    // A thread that received its real id replaces the record of its
    // temporary one.
    syncer::Thread renamed = payload_.threads(1);
    renamed.set_temp_id(renamed.id());
    renamed.set_id(generator_.NewId(proto::id::THREAD));
    renamed.set_updated_usec(renamed.updated_usec() + 2);
    updated_threads_.push_back(renamed);
  }

  // The start-up's calls, then updates that meet tokens already added
  // (reordered, replaced, withdrawn, removed).
  void Fill(Autocomplete* ac) {
    for (const syncer::Thread& thread : payload_.threads()) ac->AddThread(thread, false);
    for (const syncer::Folder& folder : payload_.folders()) ac->AddFolder(folder);
    for (const syncer::Contact& contact : payload_.contacts()) ac->SetContactAffinity(contact);
    for (const syncer::CompanyMember& member : payload_.company_members()) {
      ac->AddCompanyMember(member);
    }
    for (const syncer::User& user : payload_.users()) {
      // A user after its company member takes over the member's tokens.
      Lock lock(ac->mutex());
      ac->AddUser(user, Autocomplete::USER, 0.5);
    }
    for (const syncer::Workgroup& workgroup : payload_.workgroups()) ac->AddWorkgroup(workgroup);

    for (const syncer::Thread& thread : updated_threads_) ac->AddThread(thread, false);
    for (const syncer::Folder& folder : updated_folders_) ac->AddFolder(folder);
    ac->Remove(std::set<std::string>{payload_.users(0).id(), payload_.folders(0).id()});
  }

  // Queries from the account's own words: whole tokens, their first one,
  // two and three characters, and pairs of them.
  std::vector<std::string> Queries() {
    std::vector<std::string> words;
    auto add_words = [&](const std::string& text) {
      Autocomplete::ForEachToken(text, [&](const std::string& token) { words.push_back(token); });
    };
    for (int i = 0; i < payload_.threads_size(); i += 7) {
      add_words(payload_.threads(i).inbox_record().effective_title());
    }
    for (const syncer::User& user : payload_.users()) add_words(user.name());
    std::vector<std::string> queries = {"", "a", "e", "s"};
    for (size_t i = 0; i < words.size(); i += 3) {
      const std::string& word = words[i];
      queries.push_back(word);
      // Byte prefixes of ASCII words only, so every query is valid UTF-8.
      bool ascii = true;
      for (char c : word) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      for (size_t length = 1; ascii && length <= 3 && length < word.size(); ++length) {
        queries.push_back(word.substr(0, length));
      }
      if (i + 1 < words.size()) queries.push_back(word + " " + words[i + 1]);
    }
    return queries;
  }

  testing::AccountGenerator generator_;
  syncer::Payload payload_;
  std::vector<syncer::Thread> updated_threads_;
  std::vector<syncer::Folder> updated_folders_;
};

TEST_F(AutocompleteBulkTest, SameTablesAndSearchResultsAsOneInsertPerToken) {
  Autocomplete incremental(proto::rollouts::RolloutState(), generator_.user_id());
  Autocomplete bulk(proto::rollouts::RolloutState(), generator_.user_id());
  Fill(&incremental);
  bulk.BuildInBulk([&] { Fill(&bulk); });

  AutocompleteTestPeer incremental_peer(&incremental);
  AutocompleteTestPeer bulk_peer(&bulk);
  ASSERT_EQ(incremental_peer.entry_count(), bulk_peer.entry_count());
  const std::string tables = incremental_peer.DumpTables();
  ASSERT_FALSE(tables.empty());
  EXPECT_TRUE(tables == bulk_peer.DumpTables());
  EXPECT_FALSE(bulk_peer.token_table_sizes_differ());
  bulk_peer.ThreadTokensOf(payload_.threads(0).id());  // checks order and registration

  int nonempty = 0;
  for (const std::string& query : Queries()) {
    proto::autocomplete::Results expected;
    proto::autocomplete::Results actual;
    incremental.Search(query, &expected, kAllKinds, 20, nullptr, nullptr);
    bulk.Search(query, &actual, kAllKinds, 20, nullptr, nullptr);
    EXPECT_EQ(expected.SerializePartialAsString(), actual.SerializePartialAsString()) << query;
    if (expected.results_size() > 0 && expected.results(0).entries_size() > 0) ++nonempty;
  }
  EXPECT_GT(nonempty, 50);
}

// Tokens added after the bulk build go straight into the tables again.
TEST_F(AutocompleteBulkTest, IndexingAfterTheBuildIsImmediate) {
  Autocomplete ac(proto::rollouts::RolloutState(), generator_.user_id());
  ac.BuildInBulk([&] {
    for (const syncer::Thread& thread : payload_.threads()) ac.AddThread(thread, false);
  });
  syncer::Workgroup workgroup;
  workgroup.set_id(generator_.NewId(proto::id::WORKGROUP));
  workgroup.set_name("Zyxwvut quarterly");
  ac.AddWorkgroup(workgroup);
  proto::autocomplete::Results results;
  ac.Search("zyxw", &results, kAllKinds, 0, nullptr, nullptr);
  ASSERT_EQ(results.results_size(), 1);
  ASSERT_EQ(results.results(0).entries_size(), 1);
  EXPECT_EQ(results.results(0).entries(0).id(), workgroup.id());
}

// A document thread whose id begins with the same eight bytes as every
// other one's, so that the order of equal tokens is decided by the thread
// id and the Value's text, with one weighted phrase.
syncer::Thread ArrayThread(int i, const std::string& title, int64_t updated_usec, float score) {
  syncer::Thread thread;
  thread.set_id("prefixAB" + std::to_string(1000 + i));
  thread.set_thread_class(proto::threads::ThreadEnum_Class_DOCUMENT);
  thread.mutable_inbox_record()->set_effective_title(title);
  thread.set_updated_usec(updated_usec);
  thread.set_author_id("author" + std::to_string(i % 5));
  auto* phrase = thread.mutable_search_data()->add_phrases();
  phrase->set_phrase("alpha plan");
  phrase->set_score(score);
  phrase->add_weights(0.5f);
  phrase->add_weights(0.25f);
  return thread;
}

// After a bulk build the tokens sit in the table's array, where erased
// ones stay (and are compared with every change near them) until the
// array is folded. Titles change twice, phrase scores change and threads
// are removed among them; the index then equals one given only the final
// threads.
TEST(AutocompleteArrayTest, ChangesAmongErasedTokensLeaveTheIndexOfTheFinalThreads) {
  constexpr int kThreads = 400;
  std::vector<syncer::Thread> final_threads;
  Autocomplete changed(proto::rollouts::RolloutState(), "me");
  changed.BuildInBulk([&] {
    for (int i = 0; i < kThreads; ++i) {
      final_threads.push_back(ArrayThread(i, "alpha m" + std::to_string(i % 7), 1, 0.5f));
      changed.AddThread(final_threads.back(), false);
    }
  });
  AutocompleteTestPeer changed_peer(&changed);
  // Fewer changes than fold the array.
  for (int i = 0; i < kThreads; i += 10) {
    changed.AddThread(ArrayThread(i, "alpha z", 2, 0.5f), false);
    final_threads[i] = ArrayThread(i, "alpha q", 3, 0.5f);
    changed.AddThread(final_threads[i], false);
  }
  for (int i = 5; i < kThreads; i += 20) {
    final_threads[i] = ArrayThread(i, final_threads[i].inbox_record().effective_title(), 2, 0.75f);
    changed.AddThread(final_threads[i], false);
  }
  const std::string some = final_threads[0].id();
  EXPECT_EQ(changed_peer.ThreadTokensOf(some).size(), 4u);  // checks order and registration
  EXPECT_FLOAT_EQ(
      changed_peer.TokenWeight(final_threads[5].id(), Autocomplete::PHRASE, "alpha plan", "alpha"),
      0.5f);
  std::set<std::string> removed;
  for (int i = 3; i < kThreads; i += 50) removed.insert(final_threads[i].id());
  changed.Remove(removed);
  changed_peer.ThreadTokensOf(some);

  Autocomplete fresh(proto::rollouts::RolloutState(), "me");
  for (const syncer::Thread& thread : final_threads) fresh.AddThread(thread, false);
  fresh.Remove(removed);
  AutocompleteTestPeer fresh_peer(&fresh);
  EXPECT_TRUE(changed_peer.DumpTables() == fresh_peer.DumpTables());
  for (const char* query : {"alpha", "alpha q", "alpha m3", "plan", "m", "z", "q"}) {
    for (int32_t largest : {Autocomplete::TITLE, Autocomplete::PHRASE}) {
      const std::vector<int32_t> types = {largest};
      proto::autocomplete::Results expected;
      proto::autocomplete::Results actual;
      fresh.Search(query, &expected, kAllKinds, 30, nullptr, &types);
      changed.Search(query, &actual, kAllKinds, 30, nullptr, &types);
      EXPECT_EQ(expected.SerializePartialAsString(), actual.SerializePartialAsString())
          << query << " " << largest;
    }
  }
}

}  // namespace
}  // namespace syncer
