/*
 * Checks the handlers that search and list: autocomplete, text matching, full text search and the
 * folders an object can be moved to. Requests go through Call to the fixture's local indexes, and
 * for the remote searches also to a fake service whose canned answers and recorded requests the
 * tests compare. Autocomplete joins a local group with a server group and drops server entries
 * that are already known, so what was searched locally decides what the server may add. Full text
 * search is a field by field mapping in both directions. The move tests derive the expected
 * folders from one full ordered list and take out what each case forbids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "api.pb.h"
#include "autocomplete.pb.h"
#include "syncer/app/handlers/answer_arena.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "tests/syncer/app/handlers/index_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

// The type expected on the group of server results. It is compared as an integer, with the enum
// value cast, rather than by an enum name.
constexpr uint64_t kServerGroup = 0x4000;

class SearchHandlersTest : public IndexHandlersFixture {
 protected:
  static std::vector<std::string> EntryIds(const proto::autocomplete::Results::Result& group) {
    std::vector<std::string> ids;
    for (const auto& entry : group.entries()) ids.push_back(entry.id());
    return ids;
  }
  // The fragment's own id and the user id inside it are separate. The server group test varies
  // them independently, because a match on either one makes an entry known.
  static proto::fragments::Fragment MemberFragment(const std::string& id,
                                                   const std::string& user_id,
                                                   const std::string& name) {
    proto::fragments::Fragment fragment;
    fragment.set_id(id);
    fragment.mutable_company_member()->set_user_id(user_id);
    fragment.mutable_company_member()->set_name(name);
    return fragment;
  }
  // Here too the fragment's id and the record's id differ: the record id decides whether the entry
  // is known, while the fragment's id becomes the id of the entry.
  static proto::fragments::Fragment RecordFragment(const std::string& id,
                                                   const std::string& record_id,
                                                   const std::string& name) {
    proto::fragments::Fragment fragment;
    fragment.set_id(id);
    fragment.mutable_vantorelle_record()->set_id(record_id);
    fragment.mutable_vantorelle_record()->set_name(name);
    return fragment;
  }

  // The folder ids of a GET_MOVE_TARGET_FOLDERS answer for `object_id`
  // that are among the fixture's folders, in the answer's order.
  std::vector<std::string> MoveTargets(const std::string& object_id,
                                       const std::string& current_folder_id = "") {
    proto::handlers::GetMoveTargetFolders_Request request;
    request.set_object_id(object_id);
    // An empty argument leaves the field unset, so the request names no folder to leave out.
    if (!current_folder_id.empty()) request.set_current_folder_id(current_folder_id);
    proto::handlers::GetMoveTargetFolders_Response response;
    EXPECT_TRUE(Call(proto::handlers::GET_MOVE_TARGET_FOLDERS, request, &response));
    // Keeps to the folders that a test can name, so that others in the account do not disturb the
    // comparison. The order of the answer is preserved, which lets a test check the ranking.
    const std::set<std::string> ours = {personal_,    trash_, top_,    child_,
                                        grandchild_,  other_, shared_, collection_,
                                        team_folder_, local_, tie_a_,  tie_b_};
    std::vector<std::string> ids;
    for (const std::string& id : response.folder_ids()) {
      if (ours.count(id) != 0) ids.push_back(id);
    }
    return ids;
  }

  // Filled only by the test with locally created folders, so that MoveTargets lets those through
  // as well.
  std::string local_, tie_a_, tie_b_;
};

TEST_F(SearchHandlersTest, LocalSearchAndFindMatches) {
  proto::handlers::SearchAutocomplete_Request request;
  request.set_query("Ada");
  request.set_types(Autocomplete::USER);
  proto::handlers::SearchAutocomplete_Response response;
  ASSERT_TRUE(Call(proto::handlers::SEARCH_AUTOCOMPLETE, request, &response));
  ASSERT_EQ(response.results().results_size(), 1);
  const std::vector<std::string> found = EntryIds(response.results().results(0));
  EXPECT_TRUE(Contains(found, ada_));
  EXPECT_TRUE(Contains(found, ada_lind_));
  EXPECT_EQ(RequestsTo("search-autocomplete"), 0u);

  // Asking the server without a company-member or CRM kind calls nothing.
  request.set_search_server(true);
  ASSERT_TRUE(Call(proto::handlers::SEARCH_AUTOCOMPLETE, request, &response));
  EXPECT_EQ(response.results().results_size(), 1);
  EXPECT_EQ(RequestsTo("search-autocomplete"), 0u);

  // Results the editor holds replace the local search.
  request.set_search_server(false);
  request.mutable_local_results()->add_results()->add_entries()->set_id(ada_);
  // Cleared first, since results left over from the call before would hide that this one returns
  // none.
  response.Clear();
  ASSERT_TRUE(Call(proto::handlers::SEARCH_AUTOCOMPLETE, request, &response));
  EXPECT_FALSE(response.has_results());

  proto::handlers::AutocompleteFindMatches_Request text;
  text.set_text("ping Quist about Northwind");
  text.set_types(Autocomplete::USER);
  proto::handlers::AutocompleteFindMatches_Response matches;
  ASSERT_TRUE(Call(proto::handlers::AUTOCOMPLETE_FIND_MATCHES, text, &matches));
  EXPECT_EQ(matches.matches_size(), 1);
  // The same text gives one match when users are asked for and none for folders, so the type mask
  // limits what the text is matched against.
  text.set_types(Autocomplete::FOLDER);
  matches.Clear();
  ASSERT_TRUE(Call(proto::handlers::AUTOCOMPLETE_FIND_MATCHES, text, &matches));
  EXPECT_EQ(matches.matches_size(), 0);
  EXPECT_TRUE(Written().empty());
}

// The answer is made on an arena whose first block is on the stack; one
// that outgrows it goes on in the heap, whole.
TEST_F(SearchHandlersTest, AnAnswerLargerThanTheArenasFirstBlockIsWhole) {
  proto::handlers::SearchAutocomplete_Request request;
  // An empty query with every type bit set makes the answer large; the size check below confirms
  // that it is over four times the first block.
  request.set_query("");
  request.set_types(~0u);
  proto::handlers::SearchAutocomplete_Response response;
  ASSERT_TRUE(Call(proto::handlers::SEARCH_AUTOCOMPLETE, request, &response));
  proto::autocomplete::Results direct;
  // Runs the same search without the handler, with -1 as the limit and the request's unset thread
  // query. Equal bytes then show that nothing was lost or reordered when the answer outgrew the
  // block.
  database_.local_indexes()->autocomplete()->Search("", &direct, ~0u, -1, &request.thread_query(),
                                                    nullptr);
  EXPECT_GT(direct.ByteSizeLong(), 4 * AnswerArena::kFirstBlock);
  EXPECT_EQ(response.results().SerializeAsString(), direct.SerializeAsString());
}

TEST_F(SearchHandlersTest, ServerGroupAddsWhatIsNotKnownLocally) {
  const std::string new_user = NewId(proto::id::USER);
  // The fragments cover the ways an entry can be known: a new fragment for a local user, a
  // fragment whose own id is a local user's, a member known by both, and a record that the editor
  // already holds. The fragment with no user and the thread fragment can never become entries, and
  // are left out of each answer below.
  proto::api::SearchAutocompleteResponse answer;
  *answer.add_results() = MemberFragment(NewId(proto::id::COMPANY_MEMBER), ada_, "Ada Quist");
  *answer.add_results() = MemberFragment(ada_lind_, NewId(proto::id::USER), "Id Known");
  *answer.add_results() = MemberFragment(ada_lind_member_, ada_lind_, "Ada Lind");
  *answer.add_results() = MemberFragment("cm-new", new_user, "Ada New");
  *answer.add_results() = RecordFragment("frag-rec", "qz:org/001", "Ada Ventures");
  *answer.add_results() = RecordFragment("frag-known", "qz:org/002", "Ada Known");
  proto::fragments::Fragment no_user;
  no_user.set_id("cm-no-user");
  no_user.mutable_company_member()->set_name("Ada Nobody");
  *answer.add_results() = no_user;
  proto::fragments::Fragment thread;
  thread.set_id(NewId(proto::id::THREAD));
  thread.mutable_thread()->set_title("Ada thread");
  *answer.add_results() = thread;
  service_.AnswerWith("search-autocomplete", answer);

  proto::handlers::SearchAutocomplete_Request request;
  request.set_query("Ada");
  // The high bit lies beyond 32 bits and belongs to no kind used here. The mask must reach the
  // server unchanged, so a cut to 32 bits on the way would show in the check of the sent request.
  const uint64_t types = Autocomplete::USER | Autocomplete::COMPANY_MEMBER |
                         Autocomplete::VANTORELLE_RECORD | (uint64_t{1} << 40);
  request.set_types(types);
  request.set_search_server(true);
  request.set_vantorelle_org_id("org");
  // The editor's own results, which hold the second record.
  request.mutable_local_results()->add_results()->add_entries()->set_id("qz:org/002");
  proto::handlers::SearchAutocomplete_Response response;
  ASSERT_TRUE(Call(proto::handlers::SEARCH_AUTOCOMPLETE, request, &response));
  ASSERT_EQ(response.results().results_size(), 1);
  const auto& group = response.results().results(0);
  EXPECT_EQ(static_cast<uint64_t>(group.type()), kServerGroup);
  // Nothing was searched locally, so only the editor's id is known.
  EXPECT_EQ(EntryIds(group), std::vector<std::string>({answer.results(0).id(), ada_lind_,
                                                       ada_lind_member_, "cm-new", "frag-rec"}));
  // Index 3 is "cm-new". Its name and user id go to the two text fields, the kind goes to
  // thread_type, and the entry type itself stays FRAGMENT_THREAD; the record below uses
  // VANTORELLE_RECORD for both.
  const auto& member = group.entries(3);
  EXPECT_EQ(member.type(), proto::autocomplete::FRAGMENT_THREAD);
  EXPECT_EQ(member.text_7(), "Ada New");
  EXPECT_EQ(member.text_8(), new_user);
  EXPECT_EQ(member.thread_type(), proto::autocomplete::COMPANY_MEMBER);
  EXPECT_EQ(member.fragment().id(), "cm-new");
  EXPECT_FALSE(member.has_score());
  const auto& record = group.entries(4);
  EXPECT_EQ(record.type(), proto::autocomplete::VANTORELLE_RECORD);
  EXPECT_EQ(record.text_7(), "Ada Ventures");
  EXPECT_EQ(record.text_8(), "qz:org/001");
  EXPECT_EQ(record.thread_type(), proto::autocomplete::VANTORELLE_RECORD);

  auto sent = Sent<proto::api::SearchAutocompleteRequest>("search-autocomplete");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query(), "Ada");
  EXPECT_EQ(sent[0].types(), types);
  // No limit was set on the request, and the server is told so with -1.
  EXPECT_EQ(sent[0].num_results(), -1);
  EXPECT_EQ(sent[0].vantorelle_org_id(), "org");

  // With the local search: its users and their ids are known; a limit that
  // cuts a person off lets the server's entry for them through.
  struct Case {
    int limit;  // 0: none
    std::vector<std::string> server_ids;
  };
  // Without a limit the local search finds Ada and Ada Lind, so the first three fragments are
  // dropped. With a limit of 1 it returns only Ada, and both Ada Lind fragments pass. "frag-known"
  // appears in both cases, because the editor's results are no longer in the request.
  const std::vector<Case> cases = {
      {0, {"cm-new", "frag-rec", "frag-known"}},
      {1, {ada_lind_, ada_lind_member_, "cm-new", "frag-rec", "frag-known"}},
  };
  request.clear_local_results();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // The limit stays on the request once set, so the case without one has to run first.
    if (c.limit > 0) request.set_num_results(c.limit);
    response.Clear();
    ASSERT_TRUE(Call(proto::handlers::SEARCH_AUTOCOMPLETE, request, &response));
    ASSERT_EQ(response.results().results_size(), 2);
    const std::vector<std::string> local = EntryIds(response.results().results(0));
    if (c.limit > 0) {
      ASSERT_EQ(local, std::vector<std::string>({ada_}));
    } else {
      EXPECT_TRUE(Contains(local, ada_) && Contains(local, ada_lind_));
    }
    std::vector<std::string> server = EntryIds(response.results().results(1));
    // The member of a local user (ada_) never comes back; Ada Lind's
    // fragments only when the limit cut her off.
    EXPECT_EQ(server, c.server_ids);
  }
  sent = Sent<proto::api::SearchAutocompleteRequest>("search-autocomplete");
  ASSERT_EQ(sent.size(), 3u);
  // The limit of the last case reaches the server too, and is not applied to the local search
  // alone.
  EXPECT_EQ(sent[2].num_results(), 1);
}

TEST_F(SearchHandlersTest, UnreachableServerLeavesAnEmptyServerGroup) {
  proto::handlers::SearchAutocomplete_Request request;
  request.set_query("Mia");
  request.set_types(Autocomplete::USER | Autocomplete::COMPANY_MEMBER);
  request.set_search_server(true);
  // A failed server search does not fail the call. For each kind of bad reply the local group is
  // still filled, and the server group is present but empty.
  std::vector<Reply> failures = FailedReplies(proto::api::SearchAutocompleteResponse());
  failures.push_back(Failure());
  for (const Reply& reply : failures) {
    service_.SetReply(FakeService::EndpointPath("search-autocomplete"), reply);
    proto::handlers::SearchAutocomplete_Response response;
    ASSERT_TRUE(Call(proto::handlers::SEARCH_AUTOCOMPLETE, request, &response));
    ASSERT_EQ(response.results().results_size(), 2);
    EXPECT_TRUE(Contains(EntryIds(response.results().results(0)), member_user_));
    EXPECT_EQ(static_cast<uint64_t>(response.results().results(1).type()), kServerGroup);
    EXPECT_EQ(response.results().results(1).entries_size(), 0);
  }
  // The call is stopped while the server holds its reply back, and must then answer as it does
  // after a failure, with both groups and the second one empty. The held requests are released
  // afterwards so that they can end.
  EXPECT_TRUE(CallStoppedWhileHanging("search-autocomplete", [&] {
    proto::handlers::SearchAutocomplete_Response response;
    return Call(proto::handlers::SEARCH_AUTOCOMPLETE, request, &response) &&
           response.results().results_size() == 2 &&
           response.results().results(1).entries_size() == 0;
  }));
  service_.ReleaseHangs();
}

TEST_F(SearchHandlersTest, FullTextSearchMapsRequestAndAnswer) {
  proto::api::SearchResponse answer;
  auto* hit = answer.add_hits();
  hit->set_id(table_thread_);
  hit->set_snippet_rtml("<b>Quarterly</b>");
  hit->set_hit_count(3);
  hit->set_author_id(kUser);
  // Nested hits come back as a flat list of their ids, in the same order.
  hit->add_hits()->set_id("nested-1");
  hit->add_hits()->set_id("nested-2");
  hit->add_hit_tokens("quarterly");
  hit->set_fallback_title("Numbers");
  hit->set_score("0.9");
  auto* feature = hit->add_feature_vector();
  // Only the value is set on this feature, yet the answer below has to carry a ranking feature as
  // well: the handler fills it in even when the server leaves it out.
  feature->set_value(0.5f);
  hit->set_created_usec(kStartUsec);
  hit->set_self_last_opened_seconds(77);
  hit->set_secret_path("secret-thread");
  hit->add_author_name_highlights("Own");
  hit->add_modifier_name_highlights("Ada");
  hit->add_modifier_ids(ada_);
  answer.add_hits();  // an empty hit still carries id, snippet and score
  answer.set_full_text_search_id("fts-1");
  answer.set_total_results(42);
  answer.add_people_suggestions();
  answer.add_date_opened_suggestions();
  answer.add_date_opened_suggestions();
  service_.AnswerWith("search", answer);

  proto::handlers::FullTextSearch_Request request;
  request.set_query("quarterly");
  proto::handlers::FullTextSearch_Response response;
  ASSERT_TRUE(Call(proto::handlers::FULL_TEXT_SEARCH, request, &response));
  ASSERT_EQ(response.hits_size(), 2);
  const auto& first = response.hits(0);
  EXPECT_EQ(first.id(), table_thread_);
  EXPECT_EQ(first.snippet_rtml(), "<b>Quarterly</b>");
  EXPECT_EQ(std::vector<std::string>(first.hit_ids().begin(), first.hit_ids().end()),
            std::vector<std::string>({"nested-1", "nested-2"}));
  EXPECT_EQ(first.hit_tokens_size(), 1);
  EXPECT_EQ(first.fallback_title(), "Numbers");
  EXPECT_EQ(first.score(), "0.9");
  ASSERT_EQ(first.feature_vector_size(), 1);
  EXPECT_FLOAT_EQ(first.feature_vector(0).value(), 0.5f);
  EXPECT_TRUE(first.feature_vector(0).has_ranking_feature());
  EXPECT_EQ(first.created_usec(), kStartUsec);
  EXPECT_EQ(first.self_last_opened_seconds(), 77);
  EXPECT_EQ(first.secret_path(), "secret-thread");
  EXPECT_EQ(first.author_name_highlights(0), "Own");
  EXPECT_EQ(first.modifier_name_highlights(0), "Ada");
  EXPECT_EQ(first.modifier_ids(0), ada_);
  const auto& empty = response.hits(1);
  // Three fields are set on each hit even if the server sent none of them, while the optional ones
  // stay absent, so a caller can tell a missing title from an empty one.
  EXPECT_TRUE(empty.has_id() && empty.has_snippet_rtml() && empty.has_score());
  EXPECT_FALSE(empty.has_fallback_title() || empty.has_created_usec() ||
               empty.has_self_last_opened_seconds() || empty.has_secret_path());
  EXPECT_EQ(response.full_text_search_id(), "fts-1");
  EXPECT_EQ(response.total_results(), 42);
  EXPECT_EQ(response.people_suggestions_size(), 1);
  EXPECT_EQ(response.date_opened_suggestions_size(), 2);

  // The second request sets the optional fields that the first left out. The two sent requests are
  // compared later, one for absence and one for presence.
  request.set_num_results(5);
  request.set_num_results_per_thread(2);
  // Empty messages are enough here, because the test looks only at whether the field is passed on.
  request.set_order(proto::threads::SearchOrder());
  // False is chosen on purpose: a handler that copies the field only when it is true would drop
  // it, and the check on `full` wants it present and false.
  request.set_snippets(false);
  request.set_overall_order(proto::threads::SearchOrder());
  request.set_search_session_id("session");
  request.mutable_thread_query();
  request.set_show_feature_vectors(true);
  request.set_index_name("index");
  ASSERT_TRUE(Call(proto::handlers::FULL_TEXT_SEARCH, request, &response));
  auto sent = Sent<proto::api::SearchRequest>("search");
  ASSERT_EQ(sent.size(), 2u);
  const auto& bare = sent[0];
  EXPECT_EQ(bare.query(), "quarterly");
  // No request here sets this; the handler adds it itself, to the bare search as well as the full
  // one.
  EXPECT_TRUE(bare.allow_company_guest_threads());
  EXPECT_FALSE(bare.has_num_results() || bare.has_num_results_per_thread() || bare.has_order() ||
               bare.has_snippets() || bare.has_overall_order() || bare.has_search_session_id() ||
               bare.has_thread_query() || bare.has_show_feature_vectors() ||
               bare.has_index_name() || bare.has_fragment_size() || bare.has_final_term_wildcard());
  const auto& full = sent[1];
  EXPECT_EQ(full.num_results(), 5);
  EXPECT_EQ(full.num_results_per_thread(), 2);
  EXPECT_TRUE(full.has_order() && full.has_overall_order() && full.has_thread_query());
  EXPECT_TRUE(full.has_snippets() && !full.snippets());
  EXPECT_EQ(full.search_session_id(), "session");
  EXPECT_TRUE(full.show_feature_vectors());
  EXPECT_EQ(full.index_name(), "index");
  EXPECT_TRUE(full.allow_company_guest_threads());
  EXPECT_FALSE(full.has_fragment_size() || full.has_final_term_wildcard());

  // Unlike autocomplete, this search has no local result to fall back on, so each failed reply
  // makes the call answer false.
  for (const Reply& reply : FailedReplies(answer)) {
    service_.SetReply(FakeService::EndpointPath("search"), reply);
    EXPECT_FALSE(Call(proto::handlers::FULL_TEXT_SEARCH, request, &response));
  }
}

// Scores: every folder was updated at the same time, so affinity orders
// them; the personal and trash folders carry the pinned bonus; equal
// scores list the greater id first.
TEST_F(SearchHandlersTest, MoveTargetsOfAThreadAndOfFolders) {
  // The two pinned folders have equal scores, so the greater id comes first. The ids are made at
  // run time, which is why the order is computed here and not written down.
  const std::vector<std::string> pinned = {std::max(personal_, trash_),
                                           std::min(personal_, trash_)};
  std::vector<std::string> ties = {child_, grandchild_, other_};
  // Sorting through reverse iterators gives descending order, which is what equal scores need.
  std::sort(ties.rbegin(), ties.rend());
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Removes ids without disturbing the order of the rest, so a case checks both which folders are
  // left out and that the ranking stays the same.
  auto without = [](std::vector<std::string> ids, const std::set<std::string>& left_out) {
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](const std::string& id) { return left_out.count(id) != 0; }),
              ids.end());
    return ids;
  };
  // The collection is a folder of the fixture but is in no expected list, since it is not offered
  // as a target.
  const std::vector<std::string> all = join({pinned, {top_}, ties, {shared_, team_folder_}});

  struct Case {
    const char* name;
    std::string object_id;
    std::string current_folder_id;
    std::vector<std::string> expected;
  };
  // For child_, the parent top_ is left out because the folder is already there, and grandchild_
  // because it lies inside. top_ loses its whole subtree. A collection gets an empty list but
  // still a true answer, as MoveTargets expects the call to succeed.
  const std::vector<Case> cases = {
      {"a thread", table_thread_, "", all},
      {"a thread, leaving out its folder", table_thread_, other_, without(all, {other_})},
      {"no object", "", "", all},
      {"a folder: not itself, its descendants or its parent", child_, "",
       without(all, {child_, grandchild_, top_})},
      {"a top-level folder", top_, "", without(all, {top_, child_, grandchild_})},
      {"a workgroup folder: private folders only", team_folder_, "",
       without(all, {team_folder_, shared_})},
      {"a collection", collection_, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoveTargets(c.object_id, c.current_folder_id), c.expected);
  }

  // A folder that is not stored cannot be moved.
  for (const std::string& id : {NewId(proto::id::FOLDER), ID::NewTempId(proto::id::FOLDER)}) {
    proto::handlers::GetMoveTargetFolders_Request request;
    request.set_object_id(id);
    proto::handlers::GetMoveTargetFolders_Response response;
    EXPECT_FALSE(Call(proto::handlers::GET_MOVE_TARGET_FOLDERS, request, &response));
  }
  EXPECT_TRUE(Written().empty());
}

// Folders made here have no path until the server saves them: what lies
// inside one is told by its parent chain, and moving one lists the others.
TEST_F(SearchHandlersTest, MoveTargetsWithLocallyCreatedFolders) {
  auto save_local = [this](const std::string& parent_id, const std::string& title) {
    Folder folder;
    folder.set_id(ID::NewTempId(proto::id::FOLDER));
    folder.set_parent_id(parent_id);
    folder.set_title(title);
    folder.set_updated_usec(kStartUsec);
    // The dirty mark makes this a local edit that still waits to be saved. No path is set on the
    // folder, so its parent id is the only thing that tells where it lies.
    folder.add_dirty(1);
    EXPECT_TRUE(database_.SaveObject(folder, nullptr));
    return folder.id();
  };
  local_ = save_local(top_, "Local");
  // This makes a chain of two local folders under a stored one, tie_a_ inside local_ inside top_,
  // so finding the top from tie_a_ takes two steps.
  tie_a_ = save_local(local_, "Local child");
  // Two folders whose parents name each other end the walk.
  Folder loop;
  loop.set_id(ID::NewTempId(proto::id::FOLDER));
  tie_b_ = ID::NewTempId(proto::id::FOLDER);
  loop.set_parent_id(tie_b_);
  loop.set_title("Loop a");
  loop.set_updated_usec(kStartUsec);
  ASSERT_TRUE(database_.SaveObject(loop, nullptr));
  // The parent must be set before the id is replaced, since it takes the first folder's id from
  // the same object. In the other order the second folder would name itself as its parent.
  loop.set_parent_id(loop.id());
  loop.set_id(tie_b_);
  loop.set_title("Loop b");
  ASSERT_TRUE(database_.SaveObject(loop, nullptr));

  const std::vector<std::string> listed = MoveTargets(table_thread_);
  EXPECT_TRUE(Contains(listed, local_) && Contains(listed, tie_a_) && Contains(listed, tie_b_));

  // Moving local_ leaves out the folder itself, its child tie_a_ and its present parent top_.
  // tie_b_ stays: the walk up from it goes round the loop without meeting local_, and has to stop
  // there.
  const std::vector<std::string> moving_local = MoveTargets(local_);
  EXPECT_FALSE(Contains(moving_local, local_));
  EXPECT_FALSE(Contains(moving_local, tie_a_));
  EXPECT_FALSE(Contains(moving_local, top_));
  EXPECT_TRUE(Contains(moving_local, child_) && Contains(moving_local, other_) &&
              Contains(moving_local, tie_b_));

  // Both local folders are left out, tie_a_ by way of local_, although neither has a path that
  // would place it under top_.
  const std::vector<std::string> moving_top = MoveTargets(top_);
  EXPECT_FALSE(Contains(moving_top, local_) || Contains(moving_top, tie_a_));
  EXPECT_TRUE(Contains(moving_top, other_) && Contains(moving_top, tie_b_));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
