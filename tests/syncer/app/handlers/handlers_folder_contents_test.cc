/*
 * Drives the handlers that change what a folder holds and how it is set up, then checks the store,
 * the dirty field numbers, the written ids and the metrics. The fixture builds one small folder
 * tree and applies it like server data; a test adds further objects in a payload of its own, which
 * has to be applied before a handler can see them. Local edits go through Call and are read back
 * with Read, Written or WrittenOf, while refusals must leave everything unchanged. The last test
 * covers two operations done by the server, with a fake service giving good, bad and hanging
 * answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/order.h"
#include "tests/syncer/app/handlers/folder_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using proto::access::Mode;

// A source folder S holding a thread and a sub-folder C (C holding G), a
// destination D with two entries, the own desktop and personal folders.
class FolderContentsTest : public FolderHandlersFixture {
 protected:
  // Parents are added before their children because a child stores its parent's id. Each
  // sub-folder is set up twice over: by its parent link and by an entry in the parent folder, and
  // the tests below tell the two apart.
  FolderContentsTest() {
    Payload payload;
    source_ = AddFolder(&payload)->id();
    destination_ = AddFolder(&payload)->id();
    desktop_ = AddFolder(&payload, FolderEnum::PRIVATE, FolderEnum::DESKTOP)->id();
    personal_ = AddFolder(&payload, FolderEnum::PRIVATE, FolderEnum::PERSONAL)->id();
    child_ = AddFolder(&payload, FolderEnum::SHARED, FolderEnum::STANDARD, source_)->id();
    grandchild_ = AddFolder(&payload, FolderEnum::SHARED, FolderEnum::STANDARD, child_)->id();
    thread_ = AddThread(&payload);
    thread_entry_ = AddEntry(&payload, source_, thread_, "m")->id();
    child_entry_ = AddEntry(&payload, source_, child_, "n")->id();
    grandchild_entry_ = AddEntry(&payload, child_, grandchild_, "m")->id();
    // Positions "t" and "c" give the destination a distinct highest and lowest entry, so an
    // appended entry shows which neighbour its key was made from.
    AddEntry(&payload, destination_, AddThread(&payload), "t");
    AddEntry(&payload, destination_, AddThread(&payload), "c");
    User* own = payload.add_users();
    *own = ServerCopy<User>(kUser, kUser);
    own->set_sequence(2);
    // The own user names both special folders; the re-parenting test shows a folder that lives on
    // the desktop inside the personal one.
    own->set_desktop_folder_id(desktop_);
    own->set_personal_folder_id(personal_);
    Apply(payload);
  }

  bool Move(const std::string& entry, const std::string& folder, bool append = false) {
    proto::handlers::MoveFolderObject_Request request;
    request.set_folder_object_id(entry);
    request.set_folder_id(folder);
    request.set_append(append);
    return Call(proto::handlers::MOVE_FOLDER_OBJECT, request);
  }
  int Count(const std::string& folder) {
    proto::handlers::FolderContainedThreadCount_Request request;
    request.set_folder_id(folder);
    proto::handlers::FolderContainedThreadCount_Response response;
    // A failed call would leave the count at its default 0, so this check keeps it from passing
    // where 0 is the expected answer.
    EXPECT_TRUE(Call(proto::handlers::FOLDER_CONTAINED_THREAD_COUNT, request, &response));
    return response.thread_count();
  }
  // The new entry the last call wrote.
  FolderObject NewEntry() {
    // A move writes the old entry, now deleted, and a new one with a temporary id. The deleted
    // check matters when an entry made by an earlier move is moved again: then both written
    // entries have temporary ids and only the live one is wanted.
    for (const FolderObject& entry : WrittenOf<FolderObject>(proto::id::FOLDER_OBJECT)) {
      if (ID::IsTempId(entry.id()) && !entry.deleted()) return entry;
    }
    // This fails the test without stopping it; the caller goes on with an empty entry.
    ADD_FAILURE() << "no new entry";
    return FolderObject();
  }

  std::string source_, destination_, desktop_, personal_, child_, grandchild_;
  std::string thread_, thread_entry_, child_entry_, grandchild_entry_;
};

TEST_F(FolderContentsTest, MoveIsDeleteAndCreateAtEitherEnd) {
  ASSERT_TRUE(Move(thread_entry_, destination_, /*append=*/true));
  EXPECT_TRUE(Read<FolderObject>(thread_entry_).deleted());
  // A move marks just the deletion, field 3, on the old entry. DELETE_FOLDER_OBJECT also clears
  // the position and so marks 9 as well.
  EXPECT_EQ(DirtyOf(Read<FolderObject>(thread_entry_).dirty()), std::vector<int>{3});
  FolderObject moved = NewEntry();
  EXPECT_EQ(moved.folder_id(), destination_);
  EXPECT_EQ(moved.object_id(), thread_);
  // With append the key lies below the lowest entry: the destination holds "t" and "c", so the
  // upper bound is "c" and there is no lower one.
  EXPECT_EQ(moved.position(), Order::Generate("", "c"));

  // Already in the destination: true, nothing written.
  const std::map<std::string, std::string> before = Dump();
  ASSERT_TRUE(Move(moved.id(), destination_));
  // The whole store is compared, so a needless rewrite of the entry or a new dirty number would
  // show here too.
  EXPECT_TRUE(Dump() == before);

  // Back to an empty folder at the top; then into a folder that already
  // holds an entry of the thread: the old one goes, no new one comes.
  Payload payload;
  const std::string empty = AddFolder(&payload)->id();
  const std::string holder = AddFolder(&payload)->id();
  // The holder gets its own entry for the same thread, which makes a second one a duplicate.
  AddEntry(&payload, holder, thread_, "m");
  Apply(payload);
  ASSERT_TRUE(Move(moved.id(), empty));
  moved = NewEntry();
  EXPECT_EQ(moved.position(), Order::Generate("", ""));
  ASSERT_TRUE(Move(moved.id(), holder));
  // One id is written, the deletion of the moved entry. A new entry would add a second id, and the
  // thread would then be in the holder twice.
  EXPECT_EQ(Written(), std::vector<std::string>{moved.id()});
}

TEST_F(FolderContentsTest, MoveReparentsAFolderOnlyInTheTwoCases) {
  // The child lives in the source folder: it follows.
  ASSERT_TRUE(Move(child_entry_, destination_));
  // The entry left source_ and the child's parent was source_ as well, so the parent link moves
  // along with the entry. Field 10 is the parent's dirty number.
  EXPECT_EQ(Read<Folder>(child_).parent_id(), destination_);
  EXPECT_TRUE(HasDirty(Read<Folder>(child_).dirty(), 10));

  // A desktop folder shown in the personal folder follows too; one whose
  // parent is elsewhere stays.
  Payload payload;
  // Parent desktop_, entry in personal_: the two differ, yet this pair counts as living in the
  // folder the entry is moved out of.
  const std::string on_desktop =
      AddFolder(&payload, FolderEnum::PRIVATE, FolderEnum::STANDARD, desktop_)->id();
  const std::string elsewhere =
      AddFolder(&payload, FolderEnum::PRIVATE, FolderEnum::STANDARD, source_)->id();
  const std::string shown = AddEntry(&payload, personal_, on_desktop, "m")->id();
  // Here the parent is source_ while the entry is in personal_, so the entry is just a place where
  // the folder is shown, and moving it must leave the parent alone.
  const std::string shown_elsewhere = AddEntry(&payload, personal_, elsewhere, "n")->id();
  Apply(payload);
  ASSERT_TRUE(Move(shown, destination_));
  EXPECT_EQ(Read<Folder>(on_desktop).parent_id(), destination_);
  ASSERT_TRUE(Move(shown_elsewhere, destination_));
  EXPECT_EQ(Read<Folder>(elsewhere).parent_id(), source_);
  // The two writes are the deleted old entry and the new one; a re-parented folder would make it
  // three.
  EXPECT_EQ(Written().size(), 2u);
}

TEST_F(FolderContentsTest, MoveRefusesCyclesAndDestinationsThatAreNotFolders) {
  Payload payload;
  // An entry may be stored although its object is neither a thread nor a folder; moving it has to
  // be refused by looking at the object, not just at the entry.
  FolderObject* odd = AddEntry(&payload, source_, NewId(proto::id::MESSAGE), "e");
  odd->set_object_type(EntryType::CONTACT);
  const std::string odd_entry = odd->id();
  Apply(payload);
  // Except for the empty ids, each case pairs one bad choice with an otherwise usable id, so a
  // refusal has a single cause. The descendant case would close a loop: child_ would get
  // grandchild_ as its parent, whose own parent is child_.
  const struct {
    const char* name;
    std::string entry;
    std::string destination;
  } cases[] = {
      {"into itself", child_entry_, child_},
      {"into its descendant", child_entry_, grandchild_},
      {"unknown destination", thread_entry_, NewId(proto::id::FOLDER)},
      {"thread as destination", thread_entry_, thread_},
      {"entry as destination", thread_entry_, child_entry_},
      {"unknown entry", NewId(proto::id::FOLDER_OBJECT), destination_},
      {"folder as entry", destination_, source_},
      {"stored entry of a message", odd_entry, destination_},
      {"empty ids", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedUnchanged([&] { return Move(c.entry, c.destination); });
  }
}

TEST_F(FolderContentsTest, UpdateAndDeleteEntries) {
  proto::handlers::UpdateFolderObject_Request update;
  update.set_folder_object_id(thread_entry_);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_FOLDER_OBJECT, update));
  EXPECT_EQ(Written(), std::vector<std::string>{thread_entry_});
  // An update that sets no position still succeeds and writes the entry, but marks no field as
  // changed. Once a position is given, field 9 is marked.
  EXPECT_TRUE(Read<FolderObject>(thread_entry_).dirty().empty());
  update.set_position("q");
  ASSERT_TRUE(Call(proto::handlers::UPDATE_FOLDER_OBJECT, update));
  EXPECT_EQ(Read<FolderObject>(thread_entry_).position(), "q");
  EXPECT_EQ(DirtyOf(Read<FolderObject>(thread_entry_).dirty()), std::vector<int>{9});

  // Whether an entry can be removed depends on the class of the folder that holds it, not on the
  // entry, which is for the same thread in every round.
  const struct {
    FolderEnum::Class folder_class;
    bool removable;
  } classes[] = {
      {FolderEnum::STANDARD, true},   {FolderEnum::DESKTOP, true},
      {FolderEnum::ARCHIVE, true},    {FolderEnum::PERSONAL, true},
      {FolderEnum::COLLECTION, true}, {FolderEnum::SIDEBAR, false},
      {FolderEnum::STARRED, false},   {FolderEnum::TRASH, false},
      {FolderEnum::SHORTCUTS, false}, {FolderEnum::DEPRECATED_WORKGROUP, false},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.folder_class);
    Payload payload;
    // A new folder per round keeps the entries left by earlier rounds out of the way.
    const std::string folder = AddFolder(&payload, FolderEnum::PRIVATE, c.folder_class)->id();
    const std::string entry = AddEntry(&payload, folder, thread_, "m")->id();
    Apply(payload);
    proto::handlers::DeleteFolderObject_Request request;
    request.set_folder_object_id(entry);
    if (!c.removable) {
      ExpectRefusedUnchanged([&] { return Call(proto::handlers::DELETE_FOLDER_OBJECT, request); });
      continue;
    }
    ASSERT_TRUE(Call(proto::handlers::DELETE_FOLDER_OBJECT, request));
    const FolderObject removed = Read<FolderObject>(entry);
    EXPECT_TRUE(removed.deleted());
    EXPECT_EQ(removed.position(), "");
    // The list is compared in order: 9 for the emptied position, then 3 for the deletion.
    EXPECT_EQ(DirtyOf(removed.dirty()), (std::vector<int>{9, 3}));
  }
}

TEST_F(FolderContentsTest, CountWalksChildrenOnceEvenOnCycles) {
  Payload payload;
  const std::string top = AddFolder(&payload)->id();
  const std::string sub = AddFolder(&payload, FolderEnum::SHARED, FolderEnum::STANDARD, top)->id();
  const std::string shown = AddFolder(&payload)->id();  // shown in top, not its child
  AddEntry(&payload, top, AddThread(&payload), "a");
  AddEntry(&payload, top, AddThread(&payload), "b");
  AddEntry(&payload, top, sub, "c");
  AddEntry(&payload, top, shown, "d");
  AddEntry(&payload, sub, AddThread(&payload), "a");
  AddEntry(&payload, shown, AddThread(&payload), "a");
  // An entry with an empty position, like a deleted one, does not count, although its thread
  // exists. Removal leaves entries with just such a position.
  AddEntry(&payload, sub, AddThread(&payload), "")->set_position("");
  AddEntry(&payload, sub, AddThread(&payload), "b")->set_deleted(true);
  // Two folders whose parent links form a cycle, each shown in the other.
  Folder* a = AddFolder(&payload);
  Folder* b = AddFolder(&payload, FolderEnum::SHARED, FolderEnum::STANDARD, a->id());
  // The loop can be closed only now, as the second folder's id is not known until it has been
  // added.
  a->set_parent_id(b->id());
  const std::string a_id = a->id();
  AddEntry(&payload, a_id, b->id(), "m");
  AddEntry(&payload, b->id(), a_id, "m");
  AddEntry(&payload, b->id(), AddThread(&payload), "n");
  Apply(payload);
  // Two threads lie directly in top and one live, positioned thread in sub, which makes 3. The
  // thread in shown is left out: an entry alone does not make a folder part of the walk, its
  // parent must be top too.
  EXPECT_EQ(Count(top), 3);
  // The walk goes from the first folder to the second, finds the one thread there and meets the
  // first again. Visiting a folder once ends the walk and keeps the thread from being counted
  // twice.
  EXPECT_EQ(Count(a_id), 1);
  // An unknown or empty folder id is answered with 0 and a successful call, not with a refusal.
  EXPECT_EQ(Count(NewId(proto::id::FOLDER)), 0);
  EXPECT_EQ(Count(""), 0);
  EXPECT_TRUE(changes_->empty());
}

TEST_F(FolderContentsTest, UpdateFolderSettingsAndItsLinkMetric) {
  Payload payload;
  Folder* with_workgroup_link = AddFolder(&payload);
  with_workgroup_link->mutable_link_settings()->set_workgroup_mode(proto::access::EDIT);
  const std::string workgroup_linked = with_workgroup_link->id();
  const std::string private_folder =
      AddFolder(&payload, FolderEnum::PRIVATE, FolderEnum::STANDARD, source_)->id();
  Apply(payload);

  struct Case {
    const char* name;
    std::string folder;
    // Tells a request without a link mode from one that sends NONE. The first leaves the link
    // alone and reports "edit_link", the second turns it off and reports "disable_link".
    bool has_mode;
    Mode mode;
    bool outside;
    const char* metric;
  };
  const Case cases[] = {
      {"title only, workgroup link", workgroup_linked, false, proto::access::NONE, false,
       "edit_link"},
      {"title only", source_, false, proto::access::NONE, false, "edit_link"},
      {"link off", workgroup_linked, true, proto::access::NONE, false, "disable_link"},
      {"guest link", private_folder, true, proto::access::VIEW, true, "enable_link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called for its side effect: names recorded so far are dropped, so the check after the call
    // sees just this call's metrics.
    NewMetricNames();
    proto::handlers::UpdateFolder_Request request;
    request.set_folder_id(c.folder);
    request.set_title("");
    if (c.has_mode) {
      request.set_link_sharing_mode(c.mode);
      request.set_allow_access_outside_domain(c.outside);
    }
    ASSERT_TRUE(Call(proto::handlers::UPDATE_FOLDER, request));
    EXPECT_EQ(NewMetricNames(), std::vector<std::string>{c.metric});
    const Folder folder = Read<Folder>(c.folder);
    // An empty title removes the field instead of storing an empty string, and 6 is still marked
    // so that the change is kept as an edit.
    EXPECT_FALSE(folder.has_title());
    EXPECT_TRUE(HasDirty(folder.dirty(), 6));
    EXPECT_TRUE(folder.has_link_settings());
    // Field 53 goes with the link settings. They are present after a title-only update too, but
    // are marked as changed only when the request carried a mode.
    EXPECT_EQ(HasDirty(folder.dirty(), 53), c.has_mode);
  }
  const Folder shared = Read<Folder>(private_folder);
  // Opening a private folder by link shares it, and it leaves its private parent source_ link
  // behind: the parent is cleared, not changed.
  EXPECT_EQ(shared.folder_type(), FolderEnum::SHARED);
  EXPECT_FALSE(shared.has_parent_id());
  EXPECT_TRUE(shared.link_settings().allow_guests());
  EXPECT_EQ(shared.link_settings().guest_mode(), proto::access::VIEW);
  // The metric holds the mode as its number, 1 for VIEW, and a true flag as "1".
  EXPECT_EQ(MetricArg("enable_link", "link_sharing_mode"), "1");
  EXPECT_EQ(MetricArg("enable_link", "allow_access_outside_domain"), "1");

  // A reset of inheritance asks for the own membership once, also on a
  // folder shared now; and not when the user is a member already.
  proto::handlers::UpdateFolder_Request reset;
  reset.set_folder_id(private_folder);
  reset.set_inherit_mode(FolderEnum::RESET);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_FOLDER, reset));
  // The guest link case above has shared this folder already, so the reset finds the own user as a
  // member and writes no second membership.
  EXPECT_TRUE(WrittenOf<FolderMember>(proto::id::FOLDER_MEMBER).empty());
  Payload fresh;
  const std::string other_private = AddFolder(&fresh, FolderEnum::PRIVATE)->id();
  Apply(fresh);
  reset.set_folder_id(other_private);
  reset.set_link_sharing_mode(proto::access::EDIT);
  reset.set_allow_access_outside_domain(true);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_FOLDER, reset));
  // This request both shares a private folder and resets inheritance. Each of them calls for the
  // own membership, but one is created.
  EXPECT_EQ(WrittenOf<FolderMember>(proto::id::FOLDER_MEMBER).size(), 1u);

  // A company link needs the company; bad folder ids are refused.
  NewMetricNames();
  proto::handlers::UpdateFolder_Request company;
  company.set_folder_id(source_);
  // With access outside the domain not asked for, the mode is meant for the company, so the
  // request is refused until a company id is set.
  company.set_link_sharing_mode(proto::access::EDIT);
  ExpectRefusedUnchanged([&] { return Call(proto::handlers::UPDATE_FOLDER, company); });
  EXPECT_TRUE(NewMetricNames().empty());
  company.set_company_id("co");
  ASSERT_TRUE(Call(proto::handlers::UPDATE_FOLDER, company));
  EXPECT_EQ(Read<Folder>(source_).link_settings().company_mode(), proto::access::EDIT);
  EXPECT_EQ(Read<Folder>(source_).link_settings().company_id(), "co");
  for (const std::string& id : {thread_entry_, NewId(proto::id::FOLDER), std::string()}) {
    proto::handlers::UpdateFolder_Request bad;
    bad.set_folder_id(id);
    ExpectRefusedUnchanged([&] { return Call(proto::handlers::UPDATE_FOLDER, bad); });
  }
}

TEST_F(FolderContentsTest, ServerFolderOperationsSendEveryFieldAndApplyGoodAnswers) {
  const std::string moved = NewId(proto::id::FOLDER);
  const proto::api::SyncerResponse answer = FolderAnswer(moved);
  Folder stored;

  // Both requests stay empty during the loop, which lets the checks on the sent messages show that
  // fields are set even when their value is empty.
  proto::handlers::MoveFolder_Request move;
  proto::handlers::ConvertFolderToWorkgroup_Request convert;
  const struct {
    const char* endpoint;
    proto::handlers::Handler id;
    std::string bytes;
  } handlers_[] = {
      {"move-folder", proto::handlers::MOVE_FOLDER, move.SerializeAsString()},
      {"convert-folder-to-workgroup", proto::handlers::CONVERT_FOLDER_TO_WORKGROUP,
       convert.SerializeAsString()},
  };
  for (const auto& h : handlers_) {
    SCOPED_TRACE(h.endpoint);
    for (const Reply& reply : FailedOrRefused(answer)) {
      service_.SetReply(FakeService::EndpointPath(h.endpoint), reply);
      std::string out;
      Changes changes(Changes::SOURCE_LOCAL);
      EXPECT_FALSE(app_->handlers()->Call(h.id, h.bytes, &out, &changes, false));
      // The answer carries this folder, so finding it in the store would mean that a failed or
      // refused reply had been applied.
      EXPECT_FALSE(database_.storage()->Read(moved, &stored, false));
    }
    EXPECT_FALSE(CallStoppedWhileHanging(h.endpoint, [&] {
      std::string out;
      Changes changes(Changes::SOURCE_LOCAL);
      return app_->handlers()->Call(h.id, h.bytes, &out, &changes, false);
    }));
    // The hang and the replies set for this endpoint are cleared before the next round and before
    // the good answer below.
    service_.ReleaseHangs();
    service_.ClearReplies();
  }
  const auto sent_move = Sent<proto::api::MoveFolderRequest>("move-folder");
  ASSERT_FALSE(sent_move.empty());
  EXPECT_TRUE(sent_move[0].has_folder_id() && sent_move[0].has_new_parent_id() &&
              sent_move[0].has_current_folder_id() && sent_move[0].has_action());
  const auto sent_convert =
      Sent<proto::api::ConvertFolderToWorkgroupRequest>("convert-folder-to-workgroup");
  ASSERT_FALSE(sent_convert.empty());
  EXPECT_TRUE(sent_convert[0].has_folder_id());

  service_.AnswerWith("move-folder", answer);
  move.set_folder_id(moved);
  move.set_new_parent_id(destination_);
  move.set_current_folder_id(source_);
  move.set_action("move");
  ASSERT_TRUE(Call(proto::handlers::MOVE_FOLDER, move));
  EXPECT_TRUE(database_.storage()->Read(moved, &stored, false));
  // The folder from the answer is stored, but the caller's changes stay empty: they do not list
  // what the server sent.
  EXPECT_TRUE(changes_->empty());
  // The bad replies above left earlier requests in the record, so the one with real values is the
  // last.
  const auto last = Sent<proto::api::MoveFolderRequest>("move-folder").back();
  EXPECT_EQ(last.folder_id(), moved);
  EXPECT_EQ(last.new_parent_id(), destination_);
  EXPECT_EQ(last.current_folder_id(), source_);
  EXPECT_EQ(last.action(), "move");
}

}  // namespace
}  // namespace testing
}  // namespace syncer
