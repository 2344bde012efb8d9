/*
 * Runs the folder handlers from request to stored result: a test puts server objects in a Payload,
 * applies them, calls a handler and then reads back the stored objects, the ids written and the
 * logged metric. The constructor lays down the folders, entries and own user the tests start from,
 * and a test that needs more applies a second payload before its call. Created objects are checked
 * together with the folder entries that place them in a parent. Refused requests go through
 * ExpectRefusedUnchanged, mostly with ids that are unknown or of the wrong kind.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "syncer/core/base/id.h"
#include "syncer/core/base/order.h"
#include "tests/syncer/app/handlers/folder_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

// A shared standard folder with two entries, an empty private one, a
// collection, the starred folder and the own archive.
class FolderCreationTest : public FolderHandlersFixture {
 protected:
  // The shared folder's entries stand at "t" and "c". A larger position string is nearer the top,
  // so "t" is the first entry and "c" the last, which the top and bottom cases of the child folder
  // test rely on.
  FolderCreationTest() {
    Payload payload;
    shared_ = AddFolder(&payload)->id();
    private_ = AddFolder(&payload, FolderEnum::PRIVATE)->id();
    collection_ = AddFolder(&payload, FolderEnum::SHARED, FolderEnum::COLLECTION)->id();
    starred_ = AddFolder(&payload, FolderEnum::PRIVATE, FolderEnum::STARRED)->id();
    archive_ = AddFolder(&payload, FolderEnum::PRIVATE, FolderEnum::ARCHIVE)->id();
    thread_ = AddThread(&payload);
    other_thread_ = AddThread(&payload);
    high_ = AddEntry(&payload, shared_, thread_, "t")->id();
    low_ = AddEntry(&payload, shared_, other_thread_, "c")->id();
    User* own = payload.add_users();
    *own = ServerCopy<User>(kUser, kUser);
    // The own user is sent with its archive folder id, which is where delete-and-archive finds its
    // target. A later test sends sequence 3 with the field unset to take the archive away again.
    own->set_sequence(2);
    own->set_archive_folder_id(archive_);
    Apply(payload);
  }

  std::string shared_, private_, collection_, starred_, archive_;
  // high_ and low_ are ids of folder entries, while thread_ and other_thread_ are the objects
  // those entries point to. Requests that take entry ids and requests that take object ids must
  // not mix them up.
  std::string thread_, other_thread_, high_, low_;
};

// The parent's type is passed on by a standard folder only: the child of the shared collection is
// expected to be PRIVATE although its parent is SHARED.
TEST_F(FolderCreationTest, ChildFolderTakesItsTypeFromItsParentAndItsPlaceFromTheRequest) {
  struct Case {
    const char* name;
    std::string parent;
    bool append;
    FolderEnum::Type type;
    std::string position;  // "" when above/below the parent's entries
  };
  // Generate takes the lower and the upper neighbour, with "" for none: the top place lies above
  // "t", the bottom place below "c", and an empty parent has no neighbours. The second case runs
  // with the first case's new entry still in the shared folder, but that one lies above "t", so
  // "c" is still the lowest.
  const Case cases[] = {
      {"shared standard, top", shared_, false, FolderEnum::SHARED, Order::Generate("t", "")},
      {"shared standard, bottom", shared_, true, FolderEnum::SHARED, Order::Generate("", "c")},
      {"private, empty", private_, false, FolderEnum::PRIVATE, Order::Generate("", "")},
      {"shared collection", collection_, true, FolderEnum::PRIVATE, Order::Generate("", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::handlers::CreateChildFolder_Request request;
    request.set_parent_id(c.parent);
    request.set_title("Plans");
    request.set_append(c.append);
    proto::handlers::CreateChildFolder_Response response;
    ASSERT_TRUE(Call(proto::handlers::CREATE_CHILD_FOLDER, request, &response));
    ASSERT_TRUE(ID::IsTempId(response.folder_id()));
    const Folder folder = Read<Folder>(response.folder_id());
    EXPECT_EQ(folder.parent_id(), c.parent);
    EXPECT_EQ(folder.folder_type(), c.type);
    EXPECT_EQ(folder.title(), "Plans");
    EXPECT_FALSE(folder.has_color());
    // A child's full path is left empty here, unlike that of a new shared folder or collection,
    // which is its own id.
    EXPECT_TRUE(folder.full_path().empty());
    // The whole list is compared, so an extra dirty mark fails the test just as a missing one
    // does.
    EXPECT_EQ(DirtyOf(folder.dirty()), std::vector<int>{1});
    // The size is 1 in each of the four cases, so WrittenOf covers the latest call and not the
    // entries made by earlier cases.
    const auto entries = WrittenOf<FolderObject>(proto::id::FOLDER_OBJECT);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].folder_id(), c.parent);
    EXPECT_EQ(entries[0].object_id(), folder.id());
    EXPECT_EQ(entries[0].position(), c.position);
    EXPECT_EQ(MetricArg("create_folder", "folder_id"), folder.id());
    // Metric arguments are strings and carry enum values as numbers, so SHARED is expected as "1".
    EXPECT_EQ(MetricArg("create_folder", "folder_type"), std::to_string(c.type));
    EXPECT_EQ(MetricArg("create_folder", "folder_class"), "0");
  }
}

// The request names no parent, so there is nowhere to place the folder and no folder entry is
// made: the folder is the only object written. The title stays unset rather than becoming an empty
// string.
TEST_F(FolderCreationTest, SharedFolderIsItsOwnRootWithNothingElse) {
  proto::handlers::CreateSharedFolder_Request request;
  request.set_color(FolderEnum::RED);
  proto::handlers::CreateSharedFolder_Response response;
  ASSERT_TRUE(Call(proto::handlers::CREATE_SHARED_FOLDER, request, &response));
  const Folder folder = Read<Folder>(response.folder_id());
  EXPECT_EQ(folder.full_path(), folder.id());
  EXPECT_EQ(folder.folder_type(), FolderEnum::SHARED);
  EXPECT_EQ(folder.color(), FolderEnum::RED);
  EXPECT_FALSE(folder.has_title());
  EXPECT_EQ(Written(), std::vector<std::string>{folder.id()});
  EXPECT_EQ(MetricArg("create_folder", "folder_type"), "1");
}

TEST_F(FolderCreationTest, CollectionMovesEntriesInAndChecksEveryInputFirst) {
  proto::handlers::CreateCollection_Request empty;
  empty.set_parent_id(starred_);
  proto::handlers::CreateCollection_Response response;
  ASSERT_TRUE(Call(proto::handlers::CREATE_COLLECTION, empty, &response));
  // The two writes are the new folder and its entry in the starred folder. Having a parent does
  // not change the path: a collection is still the root of its own full path.
  ASSERT_EQ(Written().size(), 2u);
  const Folder made = Read<Folder>(response.folder_id());
  EXPECT_EQ(made.folder_class(), FolderEnum::COLLECTION);
  EXPECT_EQ(made.full_path(), made.id());
  EXPECT_EQ(made.parent_id(), starred_);

  proto::handlers::CreateCollection_Request request;
  request.set_parent_id(starred_);
  request.set_position("k");
  request.add_folder_object_ids(high_);
  request.add_folder_object_ids(high_);  // named twice, moved once
  request.add_object_ids(other_thread_);
  ASSERT_TRUE(Call(proto::handlers::CREATE_COLLECTION, request, &response));
  // Five writes: the collection, its entry in the starred folder, the deleted entry high_, and one
  // new entry inside for each of the two threads. A second move for the repeated id would make it
  // more.
  ASSERT_EQ(Written().size(), 5u);
  // Moving an entry deletes the old one and makes a new one in the collection for the same object.
  // An object named by its own id is only added: low_, which shows other_thread_ in the shared
  // folder, is not among the five writes.
  EXPECT_TRUE(Read<FolderObject>(high_).deleted());
  EXPECT_EQ(DirtyOf(Read<FolderObject>(high_).dirty()), std::vector<int>{3});
  std::set<std::string> in_collection;
  for (const FolderObject& entry : WrittenOf<FolderObject>(proto::id::FOLDER_OBJECT)) {
    // The requested position is for the collection's own entry in its parent. The entries inside
    // the collection get no position at all.
    if (entry.folder_id() == starred_) {
      EXPECT_EQ(entry.position(), "k");
    }
    if (entry.folder_id() == response.folder_id()) {
      EXPECT_TRUE(entry.position().empty());
      in_collection.insert(entry.object_id());
    }
  }
  EXPECT_EQ(in_collection, (std::set<std::string>{thread_, other_thread_}));

  // Each bad input refuses the whole request before anything is written.
  const std::string message = NewId(proto::id::MESSAGE);
  // An empty entry or object leaves that field out of the request. The first three cases fail on
  // the parent, the others have a good parent and fail on what is to be put in, including a shared
  // folder's id that exists but is no entry.
  const struct {
    const char* name;
    std::string parent;
    std::string entry;
    std::string object;
  } bad[] = {
      {"ordinary folder", shared_, "", ""},
      {"unknown folder", NewId(proto::id::FOLDER), "", ""},
      {"thread as folder", thread_, "", ""},
      {"message to add", starred_, "", message},
      {"unknown entry", starred_, NewId(proto::id::FOLDER_OBJECT), ""},
      {"folder id as entry", starred_, shared_, ""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    proto::handlers::CreateCollection_Request refused;
    refused.set_parent_id(c.parent);
    if (!c.entry.empty()) refused.add_folder_object_ids(c.entry);
    if (!c.object.empty()) refused.add_object_ids(c.object);
    ExpectRefusedUnchanged([&] { return Call(proto::handlers::CREATE_COLLECTION, refused); });
  }
}

TEST_F(FolderCreationTest, CollectionRefusesAStoredEntryOfAMessage) {
  Payload payload;
  // The entry id itself is valid and stored, so the request can be refused only after the entry
  // has been read and the kind of the object behind it checked. The "message to add" case above
  // names the message directly instead.
  FolderObject* odd = AddEntry(&payload, shared_, NewId(proto::id::MESSAGE), "e");
  Apply(payload);
  proto::handlers::CreateCollection_Request request;
  request.set_parent_id(starred_);
  request.add_folder_object_ids(odd->id());
  ExpectRefusedUnchanged([&] { return Call(proto::handlers::CREATE_COLLECTION, request); });
}

// The folder is shown in a shared and in a private folder, and both entries have to go with it.
// Otherwise one parent would keep an entry that points to a deleted folder.
TEST_F(FolderCreationTest, DeleteFolderRemovesItFromBothParentsInOneWrite) {
  Payload payload;
  const std::string doomed =
      AddFolder(&payload, FolderEnum::SHARED, FolderEnum::STANDARD, shared_)->id();
  const std::string in_shared = AddEntry(&payload, shared_, doomed, "m")->id();
  const std::string in_private = AddEntry(&payload, private_, doomed, "m")->id();
  const std::string inside = AddEntry(&payload, doomed, thread_, "m")->id();
  Apply(payload);
  proto::handlers::DeleteFolder_Request request;
  request.set_folder_id(doomed);
  ASSERT_TRUE(Call(proto::handlers::DELETE_FOLDER, request));
  EXPECT_TRUE(Read<Folder>(doomed).deleted());
  for (const std::string& id : {in_shared, in_private}) {
    const FolderObject entry = Read<FolderObject>(id);
    EXPECT_TRUE(entry.deleted());
    // Deleting an entry also clears its position, here from "m" to "".
    EXPECT_EQ(entry.position(), "");
    EXPECT_EQ(DirtyOf(entry.dirty()), (std::vector<int>{9, 3}));
  }
  // The deleted folder's own content is left alone, so the writes are the folder and its two
  // entries in the parents, three in all.
  EXPECT_FALSE(Read<FolderObject>(inside).deleted());
  EXPECT_EQ(Written().size(), 3u);
  EXPECT_EQ(MetricArg("delete_folder", "folder_id"), doomed);

  for (const std::string& id : {NewId(proto::id::FOLDER), thread_, std::string()}) {
    request.set_folder_id(id);
    ExpectRefusedUnchanged([&] { return Call(proto::handlers::DELETE_FOLDER, request); });
  }
}

// Archiving takes the folder out of the parent that showed it, removes the other members and moves
// it under the own archive folder. The own membership must survive.
TEST_F(FolderCreationTest, DeleteAndArchiveKeepsTheOwnMembershipAndOneArchiveEntry) {
  Payload payload;
  Folder* folder = AddFolder(&payload, FolderEnum::SHARED, FolderEnum::STANDARD, shared_);
  const std::string id = folder->id();
  const std::string shown = AddEntry(&payload, shared_, id, "m")->id();
  const std::string own = AddMember(&payload, id, kUser)->id();
  const std::string other = AddMember(&payload, id, NewId(proto::id::USER))->id();
  const std::string invited_id = NewId(proto::id::INVITED_FOLDER_MEMBER);
  AddServerCopy(payload.mutable_invited_folder_members(), invited_id, id)->set_folder_id(id);
  Apply(payload);

  proto::handlers::FolderDeleteAndArchive_Request request;
  request.set_folder_id(id);
  ASSERT_TRUE(Call(proto::handlers::FOLDER_DELETE_AND_ARCHIVE, request));
  const Folder archived = Read<Folder>(id);
  EXPECT_TRUE(archived.delete_and_archive());
  EXPECT_EQ(archived.parent_id(), archive_);
  EXPECT_EQ(DirtyOf(archived.dirty()), std::vector<int>{10});
  EXPECT_TRUE(Read<FolderObject>(shown).deleted());
  EXPECT_FALSE(Read<FolderMember>(own).deleted());
  EXPECT_TRUE(Read<FolderMember>(other).deleted());
  // An invited member is not deleted like a stored member but kept with its level set to REMOVED.
  EXPECT_EQ(Read<InvitedFolderMember>(invited_id).level(),
            proto::folders::InvitedFolderMemberEnum::REMOVED);
  // This index key lists the entries of the archive folder. The list is kept to compare with the
  // one after the second call, so replacing the entry by one with a new id would fail too, not
  // just adding another.
  const std::vector<std::string> in_archive = Ids("FolderObject/folder/" + archive_);
  ASSERT_EQ(in_archive.size(), 1u);

  // Again: already archived, no second entry, the parent not marked again.
  ASSERT_TRUE(Call(proto::handlers::FOLDER_DELETE_AND_ARCHIVE, request));
  EXPECT_EQ(Ids("FolderObject/folder/" + archive_), in_archive);
  EXPECT_EQ(DirtyOf(Read<Folder>(id).dirty()), std::vector<int>{10});

  // A private folder, an unknown one, and a user without an archive folder.
  request.set_folder_id(private_);
  ExpectRefusedUnchanged([&] { return Call(proto::handlers::FOLDER_DELETE_AND_ARCHIVE, request); });
  request.set_folder_id(NewId(proto::id::FOLDER));
  ExpectRefusedUnchanged([&] { return Call(proto::handlers::FOLDER_DELETE_AND_ARCHIVE, request); });
  // The own user is sent again with a higher sequence and without an archive folder id. This case
  // comes last because the archive is gone for any call after it.
  Payload no_archive;
  User* user = no_archive.add_users();
  *user = ServerCopy<User>(kUser, kUser);
  user->set_sequence(3);
  Apply(no_archive);
  request.set_folder_id(shared_);
  ExpectRefusedUnchanged([&] { return Call(proto::handlers::FOLDER_DELETE_AND_ARCHIVE, request); });
}

}  // namespace
}  // namespace testing
}  // namespace syncer
