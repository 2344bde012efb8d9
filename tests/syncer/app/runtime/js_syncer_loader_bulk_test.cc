// The list-screen bulk loads, answered from a real store: a generated
// account for the inbox, small hand-made screens for the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "folders_common.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/syncer/app/runtime/js_syncer_loader_test_fixture.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace {

using testing::AccountGenerator;
using testing::AccountSize;
using testing::EntryIds;
using testing::FindIndex;
using testing::IdsOf;
using testing::IndexNames;

// Builders for the folder screens. Each adds to a Payload in memory, and nothing reaches the
// database until the test calls Store, so a returned object can still be changed until then.
class LoaderBulkTest : public testing::LoaderTest {
 protected:
  Folder* AddFolder(Payload* payload) { return Add(payload->mutable_folders(), proto::id::FOLDER); }
  FolderObject* AddItem(Payload* payload, const std::string& folder_id,
                        const std::string& object_id) {
    FolderObject* item = Add(payload->mutable_folder_objects(), proto::id::FOLDER_OBJECT);
    item->set_folder_id(folder_id);
    item->set_object_id(object_id);
    // The type follows from the id itself: a folder id gives FOLDER, and an id of any other type
    // is taken as a thread.
    item->set_object_type(ID::Type(object_id) == proto::id::FOLDER
                              ? proto::folders::FolderObjectEnum::FOLDER
                              : proto::folders::FolderObjectEnum::THREAD);
    // Positions are strings, so the large offset keeps their length equal and their text order the
    // same as the number order. Sequences 9 and 10 give "p100009" and "p100010", while plain "p9"
    // would sort after "p10".
    item->set_position("p" + std::to_string(100000 + sequence_));
    item->set_created_usec(1000 + sequence_);
    return item;
  }
  // The key is the document id, not the thread id. The data repeats the key, so a test can tell
  // that an answered parcel carries its own picture.
  void AddThumbnail(Payload* payload, const std::string& document_id) {
    Parcel* parcel = payload->add_parcels();
    parcel->set_type(Parcel::THUMBNAIL);
    parcel->set_key(document_id);
    parcel->set_version("1");
    parcel->set_data("png:" + document_id);
  }
};

// ---- Inbox, over a generated account.

class LoaderInboxTest : public LoaderBulkTest {
 protected:
  // The payload is finished before anything is opened, because the store is opened for the user
  // the generator made and Store then writes the payload there.
  void SetUp() override {
    AccountGenerator generator(5);
    AccountSize size = AccountSize::Small();
    size.threads = 50;
    size.users = 12;
    generator.Fill(size, &payload_);
    // The inbox pictures two people per thread; the thread's search data
    // stays native.
    for (int i = 0; i < payload_.threads_size(); ++i) {
      Thread* thread = payload_.mutable_threads(i);
      // User 0 is never pictured, and the indexes wrap over the others. With 12 users, thread 0
      // pictures users 1 and 4, and thread 9 pictures users 10 and 2. Neighbouring threads
      // therefore repeat people, which the once-per-person check needs. The payload must hold at
      // least two users, or the modulo divides by zero.
      auto* pictured = thread->mutable_inbox_record()->mutable_snippet_picture_user_ids();
      *pictured->Add() = payload_.users(1 + i % (payload_.users_size() - 1)).id();
      *pictured->Add() = payload_.users(1 + (i + 3) % (payload_.users_size() - 1)).id();
      thread->mutable_search_data()->add_phrases();
    }
    Open(generator.user_id());
    Store(payload_);
  }
  Payload payload_;
};

TEST_F(LoaderInboxTest, ThirtyThreadsWithTheirPicturedUsersAndTheWholeList) {
  std::vector<std::pair<std::string, std::string>> stored;
  // The expected order is read back from the stored index instead of being worked out here, so the
  // test does not depend on how threads are sorted.
  database_.ReadIndexEntries("Thread/all", &stored);
  ASSERT_EQ(stored.size(), 50u);
  Thread kept;
  ASSERT_TRUE(database_.LoadObject(stored[0].first, &kept, true));
  // Shows that search data did reach the database. Without this, its absence from the answer below
  // would prove nothing.
  ASSERT_TRUE(kept.has_search_data());

  LoadData_Request request = Bulk(LoadData_Request_BulkLoad_Type_INBOX);
  request.set_mobile(true);
  const LoadData_Response response = Answer(request);

  ASSERT_EQ(IndexNames(response), std::vector<std::string>{"Thread/all"});
  const auto& index = response.indexes(0);
  EXPECT_TRUE(index.numeric());
  // The index lists all 50 threads although only 30 of them come as objects.
  ASSERT_EQ(index.entries_size(), 50);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(index.entries(i).object_id(), stored[i].first);
    EXPECT_TRUE(index.entries(i).has_sort_value());
  }

  // The first thirty rows, each followed by its pictured people, each
  // person once.
  std::vector<std::string> threads, users;
  for (int i = 0; i < 30; ++i) threads.push_back(stored[i].first);
  const auto& loaded = response.objects().threads();
  EXPECT_EQ(IdsOf(loaded), threads);
  for (const Thread& thread : loaded) {
    EXPECT_FALSE(thread.has_search_data()) << thread.id();
    for (const std::string& id : thread.inbox_record().snippet_picture_user_ids()) {
      // A linear search keeps the users in order of first appearance, which the comparison below
      // relies on; a set would lose that order.
      if (std::find(users.begin(), users.end(), id) == users.end()) users.push_back(id);
    }
  }
  EXPECT_EQ(IdsOf(response.objects().users()), users);
  // Bulk loads are never deferred, mobile or not.
  EXPECT_FALSE(response.has_followup_request());
  EXPECT_EQ(response.parcels_size(), 0);
}

// ---- Sidebar.

TEST_F(LoaderBulkTest, SidebarLoadsTheUserItsCompanyAccountsAndStarredFolder) {
  Payload payload;
  const std::string user_id = testing::TestStore::kUserId;
  const std::string other_account = Id(proto::id::USER);
  const std::string company_id = Id(proto::id::COMPANY);
  Folder* sidebar = AddFolder(&payload);
  Folder* starred = AddFolder(&payload);
  User* user = payload.add_users();
  user->set_id(user_id);
  user->set_sequence(NextSequence());
  user->set_part_checksum(sequence_);
  user->mutable_company_data()->set_id(company_id);
  // The user is among its own accounts, as well as being the user asked for. The answer must still
  // hold it only once, followed by the other account.
  user->add_accounts()->set_user_id(user_id);
  user->add_accounts()->set_user_id(other_account);
  user->set_sidebar_folder_id(sidebar->id());
  user->set_starred_folder_id(starred->id());
  User* other = payload.add_users();
  other->set_id(other_account);
  other->set_sequence(NextSequence());
  other->set_part_checksum(sequence_);
  Company* company = payload.add_companies();
  company->set_id(company_id);
  company->set_sequence(NextSequence());
  company->set_part_checksum(sequence_);
  const Thread* shown = AddDocumentThread(&payload);
  const Thread* hidden = AddDocumentThread(&payload);
  const std::string shown_item = AddItem(&payload, starred->id(), shown->id())->id();
  FolderObject* hidden_item = AddItem(&payload, starred->id(), hidden->id());
  // Hiding affects the item, not its thread: the item is still expected in the answer, while the
  // thread it points to is not.
  hidden_item->set_visibility(proto::folders::FolderObjectEnum::HIDE);
  // The ids are copied out before Store, so the checks below need no pointers into the payload.
  const std::string hidden_item_id = hidden_item->id();
  const std::string shown_id = shown->id();
  const std::string sidebar_id = sidebar->id();
  const std::string starred_id = starred->id();
  Store(payload);

  const LoadData_Response response = Answer(Bulk(LoadData_Request_BulkLoad_Type_SIDEBAR, user_id));

  EXPECT_EQ(IdsOf(response.objects().users()), (std::vector<std::string>{user_id, other_account}));
  EXPECT_EQ(IdsOf(response.objects().companies()), std::vector<std::string>{company_id});
  // The comparison is exact, so order counts and nothing extra may appear. The sidebar folder is
  // loaded as an object, but its item index is not among the names.
  EXPECT_EQ(IndexNames(response), (std::vector<std::string>{"Signal/all", "UserRequest/all",
                                                            "FolderObject/folder/" + starred_id}));
  EXPECT_EQ(IdsOf(response.objects().folders()),
            (std::vector<std::string>{sidebar_id, starred_id}));
  // Every starred item, and what it shows unless it is hidden; no document
  // or thumbnail, as the starred list is not a grid.
  const auto* items = FindIndex(response, "FolderObject/folder/" + starred_id);
  // Ends the test when the index is absent, since the pointer is dereferenced next.
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(EntryIds(*items), StoredIndex("FolderObject/folder/" + starred_id));
  EXPECT_EQ(items->entries_size(), 2);
  std::vector<std::string> item_ids = IdsOf(response.objects().folder_objects());
  // Both sides are sorted, so this checks which items are sent but not their order. The order is
  // checked only for the index entries above.
  std::sort(item_ids.begin(), item_ids.end());
  std::vector<std::string> expected_items = {shown_item, hidden_item_id};
  std::sort(expected_items.begin(), expected_items.end());
  EXPECT_EQ(item_ids, expected_items);
  EXPECT_EQ(IdsOf(response.objects().threads()), std::vector<std::string>{shown_id});
  EXPECT_EQ(response.objects().documents_size(), 0);
  EXPECT_EQ(response.parcels_size(), 0);
}

// ---- Folders and grids.

TEST_F(LoaderBulkTest, FolderLoadsThirtySixItemsWithThumbnailsAndTheRestAlone) {
  Payload payload;
  Folder* folder = AddFolder(&payload);
  const std::string folder_id = folder->id();
  const std::string subfolder_id = AddFolder(&payload)->id();
  // One subfolder and 39 threads make 40 items, four more than the 36 that bring their objects
  // along.
  AddItem(&payload, folder_id, subfolder_id);
  for (int i = 0; i < 39; ++i) {
    const Thread* thread = AddDocumentThread(&payload);
    // Every other document has its thumbnail stored.
    if (i % 2 == 0) AddThumbnail(&payload, thread->document_id());
    AddItem(&payload, folder_id, thread->id());
  }
  // The expected values below are built from this copy, so they hold whatever Store does to the
  // payload it is given.
  const Payload stored_payload = payload;
  Store(payload);
  const std::vector<std::string> items = StoredIndex("FolderObject/folder/" + folder_id);
  ASSERT_EQ(items.size(), 40u);

  const LoadData_Response response = Answer(Bulk(LoadData_Request_BulkLoad_Type_FOLDER, folder_id));

  ASSERT_EQ(IndexNames(response), std::vector<std::string>{"FolderObject/folder/" + folder_id});
  EXPECT_EQ(EntryIds(response.indexes(0)), items);
  EXPECT_FALSE(response.indexes(0).has_numeric());
  EXPECT_EQ(response.indexes(0).entries(0).has_sort_value(), false);
  // The folder first, then the items in index order; the first 36 bring
  // what they show (a thread with its document and thumbnail, or a folder).
  EXPECT_EQ(IdsOf(response.objects().folder_objects()), items);
  // These tables follow the same path as the loader, from item to object to document to thumbnail,
  // and the expected answer is computed from them.
  std::map<std::string, std::string> shown;  // item -> object
  for (const FolderObject& item : stored_payload.folder_objects())
    shown[item.id()] = item.object_id();
  std::map<std::string, std::string> document_of;
  for (const Thread& thread : stored_payload.threads())
    document_of[thread.id()] = thread.document_id();
  std::set<std::string> thumbnails;
  for (const Parcel& parcel : stored_payload.parcels()) thumbnails.insert(parcel.key());

  std::vector<std::string> threads, documents, folders = {folder_id}, missing;
  std::vector<std::string> parcels;
  // Works out what the first 36 items should bring. If the index follows the order of adding,
  // these are the subfolder and threads 0 to 34, of which the 18 even ones have a thumbnail and
  // the 17 odd ones do not.
  for (size_t i = 0; i < 36; ++i) {
    const std::string& object = shown[items[i]];
    if (ID::Type(object) == proto::id::FOLDER) {
      // A subfolder adds to the folder list only, after the opened folder. It brings no document
      // and no parcel entry, not even an empty one.
      folders.push_back(object);
      continue;
    }
    threads.push_back(object);
    documents.push_back(document_of[object]);
    // A thread without a thumbnail still takes a place, with an empty key, so the parcels stay in
    // step with the threads.
    parcels.push_back(thumbnails.count(document_of[object]) ? document_of[object] : "");
    if (!thumbnails.count(document_of[object])) missing.push_back(document_of[object]);
  }
  EXPECT_EQ(IdsOf(response.objects().threads()), threads);
  EXPECT_EQ(IdsOf(response.objects().documents()), documents);
  EXPECT_EQ(IdsOf(response.objects().folders()), folders);
  std::vector<std::string> answered;
  for (const Parcel& parcel : response.parcels()) {
    answered.push_back(parcel.key());
    // Entries with an empty key are placeholders and have no picture to compare.
    if (!parcel.key().empty()) {
      EXPECT_EQ(parcel.data(), "png:" + parcel.key());
    }
  }
  EXPECT_EQ(answered, parcels);
  // The missing thumbnails are queued for download, nothing else.
  std::vector<std::string> expected_queue;
  // The queue is expected in id order, not in the order in which the items were loaded.
  std::sort(missing.begin(), missing.end());
  for (const std::string& key : missing) expected_queue.push_back("0:" + key + ":0");
  EXPECT_EQ(QueuedDownloads(), expected_queue);
}

TEST_F(LoaderBulkTest, GridThreadsShareADocumentAndSkipTemporaryThumbnails) {
  Payload payload;
  const Thread* first = AddDocumentThread(&payload);
  const std::string first_id = first->id();
  const std::string document_id = first->document_id();
  // A second thread on the same document, so the answer can be checked for sending and queueing
  // that document only once.
  const std::string second_id = AddThread(&payload, document_id)->id();
  // A thread whose document is still being created here.
  Thread* fresh = AddThread(&payload);
  // Only the id is made: no document with it is added to the payload.
  const std::string temp_document = ID::NewTempId(proto::id::DOCUMENT);
  fresh->set_document_id(temp_document);
  const std::string fresh_id = fresh->id();
  Store(payload);

  LoadData_Request request = Bulk(LoadData_Request_BulkLoad_Type_FOLDER_GRID_SCROLL);
  request.add_object_ids(first_id);
  request.add_object_ids(second_id);
  request.add_object_ids(fresh_id);
  const LoadData_Response response = Answer(request);

  EXPECT_EQ(IdsOf(response.objects().threads()),
            (std::vector<std::string>{first_id, second_id, fresh_id}));
  // The temporary document is not stored: it is sent empty.
  EXPECT_EQ(IdsOf(response.objects().documents()), (std::vector<std::string>{document_id, ""}));
  // One empty entry per grid thread; only the real document is queued.
  ASSERT_EQ(response.parcels_size(), 3);
  // No thumbnail was stored for the real document either, so all three entries are empty. The
  // count follows the threads, not the documents.
  for (const Parcel& parcel : response.parcels()) EXPECT_FALSE(parcel.has_key());
  EXPECT_EQ(QueuedDownloads(), std::vector<std::string>{"0:" + document_id + ":0"});
}

TEST_F(LoaderBulkTest, GridPageWithFolderItemsLeavesListedThreadsPlain) {
  Payload payload;
  const std::string folder_id = AddFolder(&payload)->id();
  const Thread* in_folder = AddDocumentThread(&payload);
  const std::string in_folder_id = in_folder->id();
  const std::string in_folder_document = in_folder->document_id();
  const std::string item_id = AddItem(&payload, folder_id, in_folder_id)->id();
  const std::string listed_id = AddDocumentThread(&payload)->id();
  Store(payload);

  LoadData_Request request = Bulk(LoadData_Request_BulkLoad_Type_FOLDER_GRID_SCROLL);
  // The listed thread is asked for first but expected last among the threads below, since the
  // folder item is handled before the plain object list.
  request.add_object_ids(listed_id);
  request.add_object_ids(item_id);
  const LoadData_Response response = Answer(request);

  // The item brings its thread with document and thumbnail entry; the
  // listed thread comes only from the object list, after the bulk load.
  EXPECT_EQ(IdsOf(response.objects().folder_objects()), std::vector<std::string>{item_id});
  EXPECT_EQ(IdsOf(response.objects().threads()),
            (std::vector<std::string>{in_folder_id, listed_id}));
  // The listed thread has a document too, but here it comes without it, unlike the same kind of
  // thread in a grid request that holds no folder items.
  EXPECT_EQ(IdsOf(response.objects().documents()), std::vector<std::string>{in_folder_document});
  EXPECT_EQ(response.parcels_size(), 1);
}

// ---- Message lists.

TEST_F(LoaderBulkTest, ScrollLoadsMessagesThenRepliesAndAnnotationLists) {
  Payload payload;
  const std::string thread_id = AddThread(&payload)->id();
  // A message with seven replies, one marked as having replies that has
  // none stored, and a comment that is the last of its annotation.
  Message* parent = AddMessage(&payload, thread_id);
  parent->set_has_replies(true);
  const std::string parent_id = parent->id();
  std::vector<std::string> replies;
  for (int i = 0; i < 7; ++i) {
    Message* reply = AddMessage(&payload, thread_id);
    // A reply names its parent's message id as its annotation. The index "Message/annotation/"
    // followed by an id therefore lists replies for a message id and comments for an annotation
    // id.
    reply->mutable_annotation()->set_id(parent_id);
    replies.push_back(reply->id());
  }
  Message* lonely = AddMessage(&payload, thread_id);
  lonely->set_has_replies(true);
  const std::string lonely_id = lonely->id();
  const std::string annotation_id = "ann-" + Id(proto::id::SECTION);
  Message* comment = AddMessage(&payload, thread_id);
  comment->mutable_annotation()->set_id(annotation_id);
  comment->mutable_annotation()->set_is_last_for_annotation(true);
  const std::string comment_id = comment->id();
  // This message is not requested. It should show up only as the second entry of the annotation's
  // index, never as an object.
  Message* earlier = AddMessage(&payload, thread_id);
  earlier->mutable_annotation()->set_id(annotation_id);
  const std::string earlier_id = earlier->id();
  Store(payload);
  // Confirms that the index holds the replies oldest first. The expected list below depends on
  // this when it takes them from the end.
  ASSERT_EQ(StoredIndex("Message/annotation/" + parent_id), replies);

  LoadData_Request request = Bulk(LoadData_Request_BulkLoad_Type_MESSAGE_LIST_SCROLL);
  request.add_object_ids(comment_id);
  request.add_object_ids(thread_id);  // not a message: left to the object list
  request.add_object_ids(parent_id);
  request.add_object_ids(lonely_id);
  const LoadData_Response response = Answer(request);

  // Reply parents in id order after the annotation lists; the last five
  // replies newest first; the annotation's entries are not loaded.
  std::vector<std::string> parents = {parent_id, lonely_id};
  // Which parent comes first depends on the generated ids, not on the order of the request, so the
  // expected names are sorted the same way.
  std::sort(parents.begin(), parents.end());
  std::vector<std::string> names = {"Message/annotation/" + annotation_id};
  for (const std::string& id : parents) names.push_back("Message/annotation/" + id);
  EXPECT_EQ(IndexNames(response), names);
  const auto* comments = FindIndex(response, "Message/annotation/" + annotation_id);
  ASSERT_NE(comments, nullptr);
  EXPECT_EQ(comments->entries_size(), 2);
  const auto* none = FindIndex(response, "Message/annotation/" + lonely_id);
  // A parent marked as having replies gets an index even when none are stored. The list is sent
  // empty, not left out.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->entries_size(), 0);

  std::vector<std::string> messages = {comment_id, parent_id, lonely_id};
  // Runs from index 6 down to 2, so five of the seven replies are expected and the two oldest, 0
  // and 1, are not.
  for (int i = 6; i >= 2; --i) messages.push_back(replies[i]);
  EXPECT_EQ(IdsOf(response.objects().messages()), messages);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), earlier_id), 0);
  EXPECT_EQ(IdsOf(response.objects().threads()), std::vector<std::string>{thread_id});
}

// ---- Workgroups and all documents.

TEST_F(LoaderBulkTest, WorkgroupLoadsItsThreadListFolderAndRecordsTheVisit) {
  Payload payload;
  const std::string folder_id = AddFolder(&payload)->id();
  const Thread* thread = AddDocumentThread(&payload);
  const std::string thread_id = thread->id();
  const std::string item_id = AddItem(&payload, folder_id, thread_id)->id();
  Workgroup* with_folder = payload.add_workgroups();
  with_folder->set_id(Id(proto::id::WORKGROUP));
  with_folder->set_sequence(NextSequence());
  with_folder->set_part_checksum(sequence_);
  with_folder->set_folder_id(folder_id);
  const std::string with_folder_id = with_folder->id();
  // This workgroup has no folder and no member thread, so its answer should hold just the
  // workgroup and an empty thread index.
  Workgroup* bare = payload.add_workgroups();
  bare->set_id(Id(proto::id::WORKGROUP));
  bare->set_sequence(NextSequence());
  bare->set_part_checksum(sequence_);
  const std::string bare_id = bare->id();
  // This is the payload's only thread, the one held above as a const pointer, fetched again so
  // that it can be changed.
  Thread* member_thread = payload.mutable_threads(0);
  auto* entity = member_thread->add_workgroup_entities();
  // The membership entry ties the thread to the first workgroup, whose "Thread/workgroup/" index
  // is expected to list it.
  entity->set_workgroup_id(with_folder_id);
  entity->set_self_is_member(true);
  Store(payload);

  // Each case gives a request and the exact lists expected in its answer. WORKGROUP and
  // WORKGROUP_HOMEPAGE expect the same for one workgroup, and the last case shows what remains
  // without a folder.
  struct Case {
    LoadData_Request_BulkLoad_Type type;
    std::string workgroup;
    std::vector<std::string> indexes;
    std::vector<std::string> folders;
    std::vector<std::string> threads;
  } cases[] = {
      {LoadData_Request_BulkLoad_Type_WORKGROUP,
       with_folder_id,
       {"Thread/workgroup/" + with_folder_id, "FolderObject/folder/" + folder_id},
       {folder_id},
       {thread_id}},
      {LoadData_Request_BulkLoad_Type_WORKGROUP_HOMEPAGE,
       with_folder_id,
       {"Thread/workgroup/" + with_folder_id, "FolderObject/folder/" + folder_id},
       {folder_id},
       {thread_id}},
      {LoadData_Request_BulkLoad_Type_WORKGROUP, bare_id, {"Thread/workgroup/" + bare_id}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workgroup);
    const LoadData_Response response = Answer(Bulk(c.type, c.workgroup));
    EXPECT_EQ(IdsOf(response.objects().workgroups()), std::vector<std::string>{c.workgroup});
    EXPECT_EQ(IndexNames(response), c.indexes);
    EXPECT_TRUE(response.indexes(0).numeric());
    EXPECT_EQ(IdsOf(response.objects().folders()), c.folders);
    EXPECT_EQ(IdsOf(response.objects().threads()), c.threads);
    // Only the workgroup with a folder has a thread and an item to compare; the bare one is
    // covered by the empty lists above.
    if (!c.folders.empty()) {
      EXPECT_EQ(EntryIds(response.indexes(0)), std::vector<std::string>{thread_id});
      EXPECT_EQ(IdsOf(response.objects().folder_objects()), std::vector<std::string>{item_id});
    }
    proto::api::RecordMetricsRequest recorded;
    // The cases share metrics_, so each pass must take its own record. One left behind would make
    // the count in the next pass two.
    ASSERT_TRUE(metrics_.TakeRequest(&recorded));
    ASSERT_EQ(recorded.metrics_size(), 1);
    EXPECT_EQ(recorded.metrics(0).name(), "open_workgroup");
    EXPECT_EQ(recorded.metrics(0).arguments_size(), 0);
  }
}

TEST_F(LoaderBulkTest, AllDocumentsLoadsEightSharedFoldersEveryWorkgroupAndSharedEntries) {
  Payload payload;
  std::vector<std::string> shared;
  for (int i = 0; i < 10; ++i) {
    Folder* folder = AddFolder(&payload);
    folder->set_is_root_shared_folder(true);
    // Affinities run from 0.5 to 9.5, so no two folders tie. The ten folders are two more than the
    // answer may load.
    folder->set_affinity(0.5 + i);
    shared.push_back(folder->id());
  }
  const std::string workgroup_folder = AddFolder(&payload)->id();
  Workgroup* workgroup = payload.add_workgroups();
  workgroup->set_id(Id(proto::id::WORKGROUP));
  workgroup->set_sequence(NextSequence());
  workgroup->set_part_checksum(sequence_);
  // The workgroup's folder is not marked as shared, so it can reach the answer only through its
  // workgroup.
  workgroup->set_folder_id(workgroup_folder);
  const std::string workgroup_id = workgroup->id();
  Thread* shared_thread = AddThread(&payload);
  // Marks the thread as shared with the user, which should place it in the "Thread/shared" index.
  shared_thread->set_shared_with_me(true);
  shared_thread->set_member_added_usec(5000);
  const std::string shared_thread_id = shared_thread->id();
  Store(payload);
  const std::vector<std::string> stored_shared = StoredIndex("Folder/standard/shared");

  const LoadData_Response response = Answer(Bulk(LoadData_Request_BulkLoad_Type_ALL_DOCUMENTS));

  EXPECT_EQ(IndexNames(response),
            (std::vector<std::string>{"Folder/standard/shared", "Workgroup/all", "Thread/shared"}));
  EXPECT_EQ(IdsOf(response.objects().workgroups()), std::vector<std::string>{workgroup_id});
  // Takes the first eight in stored index order. The min keeps the range valid if the index holds
  // fewer, and the workgroup's folder then follows as the ninth.
  std::vector<std::string> folders(
      stored_shared.begin(), stored_shared.begin() + std::min<size_t>(8, stored_shared.size()));
  folders.push_back(workgroup_folder);
  EXPECT_EQ(IdsOf(response.objects().folders()), folders);
  const auto* threads = FindIndex(response, "Thread/shared");
  ASSERT_NE(threads, nullptr);
  EXPECT_EQ(EntryIds(*threads), std::vector<std::string>{shared_thread_id});
  // Shared threads are sent as index entries alone, without the thread objects.
  EXPECT_EQ(response.objects().threads_size(), 0);
}

}  // namespace
}  // namespace syncer
