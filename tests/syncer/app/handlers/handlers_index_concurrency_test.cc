// Searches and lookups run on several pool threads while server answers
// feed the autocomplete index and the device's address book is rebuilt:
// each index operation holds the index's lock for its own run, the search
// handler calls the server with no lock held, and the local indexes' lock
// is only ever taken before the index's. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/syncer/app/handlers/index_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

// The number of server answers and of turns in each calling thread. The checks at the end count on
// it too: 3 + 15 = 18 folders under the top folder and 15 users found.
constexpr int kRounds = 15;

class IndexConcurrencyTest : public IndexHandlersFixture {
 protected:
  // Calls a handler the way a client does, with serialized bytes. The changes and the response
  // live on the caller's stack, so threads running this at once share only the application. The
  // response is dropped and just success is reported, because its content depends on how far the
  // other threads have got.
  bool CallBytes(proto::handlers::Handler id, const google::protobuf::MessageLite& request) {
    Changes changes(Changes::SOURCE_LOCAL);
    std::string response;
    return app_->handlers()->Call(id, request.SerializeAsString(), &response, &changes, false);
  }
};

TEST_F(IndexConcurrencyTest, SearchesAndLookupsWhileTheIndexIsFed) {
  // The canned server answer is set before any thread starts, since the search thread asks the
  // server in each of its turns.
  proto::api::SearchAutocompleteResponse server_answer;
  auto* fragment = server_answer.add_results();
  fragment->set_id(NewId(proto::id::COMPANY_MEMBER));
  fragment->mutable_company_member()->set_user_id(NewId(proto::id::USER));
  fragment->mutable_company_member()->set_name("Ada Remote");
  service_.AnswerWith("search-autocomplete", server_answer);

  // The answers the network thread applies: new people, members and
  // folders, each round also touching the fixture's folders and threads.
  std::vector<proto::api::SyncerResponse> answers;
  // All answers are built up front on the main thread, so the network thread does nothing but
  // apply them and overlaps the other threads more closely.
  for (int i = 0; i < kRounds; ++i) {
    Payload payload;
    const std::string user = NewId(proto::id::USER);
    AddUser(&payload, user, "Ada Round" + std::to_string(i));
    AddMember(&payload, NewId(proto::id::COMPANY_MEMBER), user, "Ada Round" + std::to_string(i));
    Folder* folder = AddFolder(&payload, NewId(proto::id::FOLDER), "", 0.1 * i);
    // The full path starts with the top folder, which makes the new folder part of what the lookup
    // by root folder returns.
    folder->set_full_path(top_ + "," + folder->id());
    folder->set_parent_id(top_);
    Thread thread = ServerThread(table_thread_);
    // The sequence rises from 10 to 24, so each answer carries a newer state of the same thread.
    thread.set_sequence(10 + i);
    thread.set_title("Quarterly Numbers " + std::to_string(i));
    // The path is repeated in each answer because another thread resolves it all the while and
    // counts a false answer as a failure.
    thread.set_secret_path("secret-thread");
    AddTo(thread, &payload);
    answers.push_back(AccountGenerator::MakeSyncerResponse(payload));
  }

  // Five threads add to this counter, so it must be atomic. They only count, and the main thread
  // checks the sum once they are done.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (const auto& answer : answers) {
      Changes changes(Changes::SOURCE_NETWORK);
      if (!database_.ApplySyncerResponse(answer, &changes, Source_Type_LISTEN)) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      proto::handlers::SaveDeviceContacts_Request book;
      // The address book grows by one contact a round, from 1 to 15, and each save hands over the
      // whole book again.
      for (int j = 0; j <= i; ++j) {
        auto* contact = book.add_contacts();
        contact->set_name("Ada Book" + std::to_string(j));
        contact->add_emails("ada.book" + std::to_string(j) + "@mail.test");
      }
      if (!CallBytes(proto::handlers::SAVE_DEVICE_CONTACTS, book)) ++failures;
    }
  });
  threads.emplace_back([&] {
    proto::handlers::SearchAutocomplete_Request request;
    request.set_query("Ada");
    request.set_types(Autocomplete::USER | Autocomplete::COMPANY_MEMBER |
                      Autocomplete::ADDRESS_BOOK_CONTACT);
    request.set_search_server(true);
    proto::handlers::AutocompleteFindMatches_Request matches;
    // Ada Round3 comes with the fourth answer and Ada Book2 with the third address book, so early
    // calls may find neither. The call has to succeed all the same.
    matches.set_text("Ada Round3 and Ada Book2");
    matches.set_types(Autocomplete::USER | Autocomplete::ADDRESS_BOOK_CONTACT);
    for (int i = 0; i < kRounds; ++i) {
      if (!CallBytes(proto::handlers::SEARCH_AUTOCOMPLETE, request)) ++failures;
      if (!CallBytes(proto::handlers::AUTOCOMPLETE_FIND_MATCHES, matches)) ++failures;
    }
  });
  threads.emplace_back([&] {
    proto::handlers::GetMoveTargetFolders_Request request;
    request.set_object_id(child_);
    for (int i = 0; i < kRounds; ++i) {
      if (!CallBytes(proto::handlers::GET_MOVE_TARGET_FOLDERS, request)) ++failures;
    }
  });
  // These lookups ask for ids the fixture stored before the threads began. Each has to succeed at
  // any moment, also while the folders and the thread it reads are being updated.
  threads.emplace_back([&] {
    proto::handlers::ResolveSecretPath_Request path;
    path.set_secret_path("secret-thread");
    proto::handlers::GetHovercardInfo_Request hovercard;
    hovercard.set_user_id(workgroup_user_);
    proto::handlers::GetThreadIdsWithTablesFromList_Request tables;
    tables.add_thread_ids(table_thread_);
    tables.add_thread_ids(plain_thread_);
    proto::handlers::GetFolderIdsByRootFolderId_Request root;
    root.set_root_folder_id(top_);
    proto::handlers::ContactGet_Request contact;
    contact.set_user_id(ada_);
    for (int i = 0; i < kRounds; ++i) {
      if (!CallBytes(proto::handlers::RESOLVE_SECRET_PATH, path)) ++failures;
      if (!CallBytes(proto::handlers::GET_HOVERCARD_INFO, hovercard)) ++failures;
      if (!CallBytes(proto::handlers::GET_THREAD_IDS_WITH_TABLES_FROM_LIST, tables)) ++failures;
      if (!CallBytes(proto::handlers::GET_FOLDER_IDS_BY_ROOT_FOLDER_ID, root)) ++failures;
      if (!CallBytes(proto::handlers::CONTACT_GET, contact)) ++failures;
    }
  });
  // The threads hold references to locals of this test, so they must end before it returns, and
  // before the final state is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  // What the network fed is found afterwards.
  proto::handlers::GetFolderIdsByRootFolderId_Request root;
  root.set_root_folder_id(top_);
  proto::handlers::GetFolderIdsByRootFolderId_Response folders;
  ASSERT_TRUE(Call(proto::handlers::GET_FOLDER_IDS_BY_ROOT_FOLDER_ID, root, &folders));
  // The 3 are the fixture's top folder, its child and its grandchild; each round added one more.
  EXPECT_EQ(folders.folder_ids_size(), 3 + kRounds);
  proto::handlers::SearchAutocomplete_Request search;
  search.set_query("Ada Round");
  search.set_types(Autocomplete::USER);
  proto::handlers::SearchAutocomplete_Response found;
  ASSERT_TRUE(Call(proto::handlers::SEARCH_AUTOCOMPLETE, search, &found));
  // The types are limited to USER, which leaves out the company members of the same names. All
  // users found share a single result, with one entry for each round.
  ASSERT_EQ(found.results().results_size(), 1);
  EXPECT_EQ(found.results().results(0).entries_size(), kRounds);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
