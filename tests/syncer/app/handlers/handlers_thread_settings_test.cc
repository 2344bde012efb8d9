/*
 * Covers starring, updating, deleting, recovering and wiping out threads, from the request to what
 * ends up in the store. The first fixture applies one payload with a small folder graph and three
 * threads. Its tests send requests through Call and then compare the stored objects, their dirty
 * numbers, the written ids and the metrics. The second fixture puts a fake service behind the
 * handlers and checks which answers get applied and what was sent. Refusals are mostly checked by
 * dumping the store before and after, so a snapshot has to be taken after the setup writes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using proto::access::LinkSettings;

// The user's starred, trash and sidebar folders; a collection in the
// starred folder and two collections that list each other; a document
// thread filed in a standard folder and in the collection, with the user's
// membership; a chat and a channel filed in the standard folder.
class ThreadSettingsTest : public ChatHandlersFixture {
 protected:
  // The ids are made before any object because the objects refer to one another: the user names
  // folders, entries name folders and threads, and two collections name each other.
  ThreadSettingsTest()
      : starred_(NewId(proto::id::FOLDER)),
        trash_(NewId(proto::id::FOLDER)),
        sidebar_(NewId(proto::id::FOLDER)),
        standard_(NewId(proto::id::FOLDER)),
        collection_(NewId(proto::id::FOLDER)),
        loop_a_(NewId(proto::id::FOLDER)),
        loop_b_(NewId(proto::id::FOLDER)),
        thread_(NewId(proto::id::THREAD)),
        chat_(NewId(proto::id::THREAD)),
        channel_(NewId(proto::id::THREAD)),
        member_(NewId(proto::id::THREAD_MEMBER)),
        message_(NewId(proto::id::MESSAGE)) {
    Payload payload;
    User* own = AddServerCopy(payload.mutable_users(), kUser, kUser);
    // A later test applies a user copy with sequence 3 to replace this one.
    own->set_sequence(2);
    own->set_name("Own User");
    own->set_starred_folder_id(starred_);
    own->set_trash_folder_id(trash_);
    own->set_sidebar_folder_id(sidebar_);
    for (const std::string& id : {starred_, trash_, sidebar_, standard_, collection_, loop_a_,
                                  loop_b_}) {
      Folder* folder = AddServerCopy(payload.mutable_folders(), id, id);
      // Only these three are collections. The search for an entry goes down into collections, so
      // the class decides which entries can be reached from the starred folder.
      if (id == collection_ || id == loop_a_ || id == loop_b_) {
        folder->set_folder_class(proto::folders::FolderEnum::COLLECTION);
      }
    }
    // This entry puts the collection's contents within reach of a search that starts at the
    // starred folder.
    File(&payload, starred_, collection_);
    // These two entries form a cycle. A search that did not remember the folders it had visited
    // would go round it for ever.
    File(&payload, loop_a_, loop_b_);
    File(&payload, loop_b_, loop_a_);
    // The thread has two entries, one reachable from the starred folder and one not. Their ids are
    // kept so that tests can tell which of them a handler removed.
    in_collection_ = File(&payload, collection_, thread_);
    in_standard_ = File(&payload, standard_, thread_);
    File(&payload, standard_, chat_);
    File(&payload, standard_, channel_);

    Thread thread = ServerThread(thread_);
    // Having a document sends a deletion down another path: the thread is filed in the trash,
    // which does not happen for the chat and the channel.
    thread.set_document_id(NewId(proto::id::DOCUMENT));
    thread.set_personal(true);
    // These names are what the effective title falls back to when the title is emptied.
    thread.mutable_inbox_record()->set_title_from_other_user_names("Ada, Bob");
    // An arbitrary time that differs from kStartUsec, so a kept mark can be told from a fresh
    // stamp.
    thread.set_template_marked_usec(77);
    AddTo(thread, &payload);
    Thread chat = ServerThread(chat_);
    chat.set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
    AddTo(chat, &payload);
    Thread channel = ServerThread(channel_);
    channel.set_thread_class(proto::threads::ThreadEnum::CHANNEL);
    AddTo(channel, &payload);
    // Only thread_ gets a membership. The chat and the channel have none, and the refusal cases
    // use the chat for that reason.
    ThreadMember* member = AddServerCopy(payload.mutable_thread_members(), member_, thread_);
    member->set_thread_id(thread_);
    member->set_user_id(kUser);
    // Stored in advance so that an update of other notification settings can be seen to merge with
    // this value and not replace it.
    member->mutable_notification_settings()->set_desktop_notify_thread_opens(false);
    AddTo(ServerMessage(message_, thread_, kStartUsec), &payload);
    Apply(payload);
  }

  // Files `object_id` in `folder_id` at position "m"; returns the entry id.
  std::string File(Payload* payload, const std::string& folder_id, const std::string& object_id) {
    // The entry id is returned because a removed entry drops out of its folder's listing and can
    // then be read only by id.
    const std::string id = NewId(proto::id::FOLDER_OBJECT);
    FolderObject* entry = AddServerCopy(payload->mutable_folder_objects(), id, folder_id);
    entry->set_folder_id(folder_id);
    entry->set_object_id(object_id);
    entry->set_object_type(ID::Type(object_id) == proto::id::FOLDER
                               ? proto::folders::FolderObjectEnum::FOLDER
                               : proto::folders::FolderObjectEnum::THREAD);
    // All entries of the fixture share this position, so an entry filed at the top of a folder has
    // to come before "m".
    entry->set_position("m");
    return id;
  }

  bool Star(const std::string& object_id, bool starred, const std::string& folder_id = "") {
    proto::handlers::Star_Request request;
    request.set_object_id(object_id);
    request.set_starred(starred);
    // An empty folder id means that the field is not set at all, which makes the handler use the
    // starred folder.
    if (!folder_id.empty()) request.set_folder_id(folder_id);
    return Call(proto::handlers::STAR, request);
  }
  // The live entry of `object_id` listed first in `folder_id`; an empty
  // entry when there is none.
  FolderObject EntryIn(const std::string& folder_id, const std::string& object_id) {
    // The listing gives the order, so the first match wins. Callers detect a missing entry by the
    // empty id of the default object.
    for (const std::string& id : Ids("FolderObject/folder/" + folder_id)) {
      FolderObject entry = Read<FolderObject>(id);
      if (entry.object_id() == object_id) return entry;
    }
    return FolderObject();
  }
  // `dirty` is what the entry listed before its removal.
  void ExpectRemoved(const std::string& entry_id, std::vector<int> dirty = {}) {
    // A removed entry stays stored, marked deleted and with its position emptied. Removal appends
    // 9 and then 3 to the dirty list: a clean server entry ends with {9, 3}, and one created by a
    // star, which lists {1}, ends with {1, 9, 3}.
    const FolderObject entry = Read<FolderObject>(entry_id);
    EXPECT_TRUE(entry.deleted());
    EXPECT_EQ(entry.position(), "");
    dirty.push_back(9);
    dirty.push_back(3);
    EXPECT_EQ(DirtyOf(entry.dirty()), dirty);
  }

  const std::string starred_, trash_, sidebar_, standard_, collection_, loop_a_, loop_b_;
  const std::string thread_, chat_, channel_, member_, message_;
  // Not const, unlike the ids above, because File returns them only while the constructor body
  // fills the payload.
  std::string in_collection_, in_standard_;
};

TEST_F(ThreadSettingsTest, StarringAFolderFilesItAtTheTopOfTheStarredFolder) {
  ASSERT_TRUE(Star(standard_, true));
  const std::vector<std::string> ids = Ids("FolderObject/folder/" + starred_);
  // The fixture's entry for the collection and the new one, which must come first.
  ASSERT_EQ(ids.size(), 2u);
  const FolderObject entry = Read<FolderObject>(ids[0]);
  EXPECT_EQ(entry.object_id(), standard_);
  EXPECT_EQ(entry.object_type(), proto::folders::FolderObjectEnum::FOLDER);
  EXPECT_EQ(DirtyOf(entry.dirty()), std::vector<int>{1});
  // Starring a folder writes the new entry alone. Neither the starred folder nor the starred one
  // is saved again.
  EXPECT_EQ(Written(), std::vector<std::string>{entry.id()});
  EXPECT_EQ(MetricArg("star_folder", "folder_id"), standard_);
  EXPECT_EQ(MetricCount("star_thread"), 0);
}

TEST_F(ThreadSettingsTest, StarringAThreadInACollectionMovesItsEntryToTheTop) {
  ASSERT_TRUE(Star(thread_, true));
  // The old entry is not edited in place: it is removed, and a new one is made in the starred
  // folder. The entry in the standard folder stays because the starred folder does not lead to it.
  ExpectRemoved(in_collection_);
  EXPECT_FALSE(Read<FolderObject>(in_standard_).deleted());
  const FolderObject entry = EntryIn(starred_, thread_);
  EXPECT_EQ(entry.thread_access_level(), proto::access::ThreadAccess::OWN);
  EXPECT_EQ(Ids("FolderObject/folder/" + starred_)[0], entry.id());
  const Thread thread = Read<Thread>(thread_);
  EXPECT_TRUE(thread.starred());
  // The mark is saved on the thread without a dirty number, so the thread does not count as
  // changed locally. The entries carry the change.
  EXPECT_EQ(thread.dirty_size(), 0);
  EXPECT_FALSE(Dirty(thread_));
  EXPECT_EQ(MetricArg("star_thread", "thread_id"), thread_);

  // Unstarring finds the new entry.
  ASSERT_TRUE(Star(thread_, false));
  // The new entry already listed 1 from its creation, so the full list is {1, 9, 3}.
  ExpectRemoved(entry.id(), {1});
  EXPECT_FALSE(Read<Thread>(thread_).starred());
  EXPECT_EQ(MetricArg("unstar_thread", "thread_id"), thread_);
}

TEST_F(ThreadSettingsTest, UnstarringWithoutAnEntryClearsTheMarkAndAnswersFalse) {
  ASSERT_TRUE(Star(chat_, true, standard_));  // a second entry in the standard folder
  // With no folder given, the search starts at the starred folder, where the chat has no entry.
  // The mark is still cleared and saved, and only the thread is written, although the call answers
  // false.
  EXPECT_FALSE(Star(chat_, false));
  EXPECT_FALSE(Read<Thread>(chat_).starred());
  EXPECT_EQ(Written(), std::vector<std::string>{chat_});
  EXPECT_EQ(MetricCount("unstar_thread"), 0);
  // Field 7 names the folder to use.
  ASSERT_TRUE(Star(chat_, false, standard_));
  EXPECT_EQ(MetricCount("unstar_thread"), 1);
}

TEST_F(ThreadSettingsTest, CollectionsThatListEachOtherEndTheSearch) {
  // Puts the chat in loop_a_ only, so that it can be found from loop_b_ just by going down one
  // collection.
  ASSERT_TRUE(Star(chat_, true, loop_a_));
  FolderObject entry;
  // The thread is in neither collection. The search goes from loop_a_ to loop_b_, meets loop_a_
  // again and has to give up.
  EXPECT_FALSE(app_->handlers()->FindFolderObjectInFolder(thread_, loop_a_, &entry));
  EXPECT_TRUE(app_->handlers()->FindFolderObjectInFolder(chat_, loop_b_, &entry));
  // The entry found is the one in the nested collection, so its folder differs from the folder the
  // search started in.
  EXPECT_EQ(entry.folder_id(), loop_a_);
}

TEST_F(ThreadSettingsTest, StarRefusesIdsOfOtherKindsAndNeedsTheStarredFolder) {
  const auto before = Dump();
  // The first five cases name something other than a thread or a folder, among them an empty id
  // and bytes that are no id. The last two pair a valid thread with a target that is not a folder.
  struct Case {
    std::string object_id;
    std::string folder_id;
  } cases[] = {{message_, ""},   {kUser, ""},     {member_, ""},     {"", ""},
               {"\xff\x01", ""}, {thread_, chat_}, {thread_, kUser}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object_id + " " + c.folder_id);
    proto::handlers::Star_Request request;
    request.set_object_id(c.object_id);
    request.set_starred(true);
    if (!c.folder_id.empty()) request.set_folder_id(c.folder_id);
    EXPECT_FALSE(Call(proto::handlers::STAR, request));
    EXPECT_TRUE(changes_->empty());
  }
  EXPECT_EQ(Dump(), before);

  // A user without a starred folder stars nothing, also with field 7.
  Payload payload;
  User* own = AddServerCopy(payload.mutable_users(), kUser, kUser);
  // Sequence 3 is above the fixture's 2, so this copy replaces the stored user, and it sets no
  // starred folder.
  own->set_sequence(3);
  Apply(payload);
  // A second snapshot is needed because applying the new user copy has itself changed the store.
  const auto without = Dump();
  // The standard folder exists and would do as a target, so the refusal comes from the missing
  // starred folder alone.
  EXPECT_FALSE(Star(thread_, true, standard_));
  EXPECT_EQ(Dump(), without);
}

// One UPDATE_THREAD case: the request beyond the thread id, what the
// thread and the membership list as dirty, the link metric and a check.
struct UpdateCase {
  const char* name;
  std::function<void(proto::handlers::UpdateThread_Request*)> request;
  // Null when the case starts from the fixture's thread as it is.
  std::function<void(Thread*)> before;  // the stored thread before the call
  // Compared in order and with repeats: two fields that share a number list it twice.
  std::vector<int> thread_dirty;
  std::vector<int> member_dirty;  // empty: the membership is not written
  // The one metric that the call records. Its name depends on whether the request switches a link
  // on, switches it off or leaves the link mode alone.
  const char* metric;
  // Receives both objects as read back from the store after the call, not the copies that were
  // saved before it.
  std::function<void(const Thread&, const ThreadMember&)> check;
};

TEST_F(ThreadSettingsTest, UpdateThreadAppliesEachFieldWithItsDirtyNumbers) {
  // Each case lists the name, the request, the change made to the stored thread beforehand, the
  // dirty numbers of thread and membership, the metric and the check. A request with nothing but
  // the id still succeeds: it adds no dirty number, yet leaves link settings present on the
  // thread.
  const UpdateCase cases[] = {
      {"only the id", [](auto*) {}, nullptr, {}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) { EXPECT_TRUE(t.has_link_settings()); }},
      {"level and settings",
       [](auto* r) {
         r->set_notification_level(proto::users::NotificationLevel::HIDDEN);
         r->mutable_notification_settings()->set_show_in_inbox(false);
         // This field is sent but must not be stored. The check below expects it unset, while the
         // desktop value from the fixture survives.
         r->mutable_notification_settings()->set_mobile_notify_thread_opens(false);
       },
       nullptr, {12, 41}, {14, 19}, "edit_link",
       [](const Thread& t, const ThreadMember& m) {
         EXPECT_EQ(m.notification_level(), proto::users::NotificationLevel::HIDDEN);
         EXPECT_FALSE(m.notification_settings().show_in_inbox());
         EXPECT_FALSE(m.notification_settings().has_mobile_notify_thread_opens());
         EXPECT_FALSE(m.notification_settings().desktop_notify_thread_opens());
         // The thread carries a copy of the membership's merged settings, not just the fields of
         // the request, so the two must match byte for byte.
         EXPECT_EQ(t.notification_settings().SerializeAsString(),
                   m.notification_settings().SerializeAsString());
         EXPECT_EQ(t.notification_level(), proto::users::NotificationLevel::HIDDEN);
       }},
      {"guest view link gets the view defaults",
       [](auto* r) {
         // With guests allowed, the mode lands in guest_mode. The request names no view settings,
         // so the defaults are filled in.
         r->set_link_mode(proto::access::VIEW);
         r->set_allow_guests(true);
       },
       nullptr, {14, 21}, {}, "enable_link",
       [](const Thread& t, const ThreadMember&) {
         const LinkSettings& link = t.link_settings();
         EXPECT_TRUE(link.allow_guests());
         EXPECT_EQ(link.guest_mode(), proto::access::VIEW);
         EXPECT_FALSE(link.view_settings().show_conversation());
         // Tells a conversation setting stored as false from one that was never set.
         EXPECT_TRUE(link.view_settings().has_show_conversation());
         EXPECT_TRUE(link.view_settings().show_diffs());
         EXPECT_TRUE(link.view_settings().allow_messages());
         EXPECT_TRUE(link.view_settings().allow_comments());
         EXPECT_FALSE(t.personal());
       }},
      {"workgroup editor link",
       [](auto* r) {
         // The editor link has settings of its own on the thread and lists 71 where the reader
         // link lists 21.
         r->set_link_type(LinkSettings::EDITOR_LINK);
         r->set_link_mode(proto::access::EDIT);
         r->set_workgroup_id("WrkAEAAwork");
       },
       nullptr, {14, 71}, {}, "enable_link",
       [](const Thread& t, const ThreadMember&) {
         const LinkSettings& link = t.edit_link_settings();
         EXPECT_EQ(link.workgroup_mode(), proto::access::EDIT);
         EXPECT_EQ(link.workgroup_id(), "WrkAEAAwork");
         // The request says nothing about guests, yet both guest fields end up explicitly set,
         // with guests not allowed.
         EXPECT_TRUE(link.has_allow_guests());
         EXPECT_FALSE(link.allow_guests());
         EXPECT_TRUE(link.has_guest_mode());
         // The mode must not leak into the reader link's settings.
         EXPECT_FALSE(t.link_settings().has_workgroup_mode());
       }},
      {"link switched off",
       [](auto* r) { r->set_link_mode(proto::access::NONE); },
       [](Thread* t) {
         // The case starts with a workgroup link, so that there is something to clear.
         t->mutable_link_settings()->set_workgroup_mode(proto::access::VIEW);
         t->mutable_link_settings()->set_workgroup_id("WrkAEAAwork");
       },
       {21}, {}, "disable_link",
       [](const Thread& t, const ThreadMember&) {
         // Switching off removes the mode and the workgroup and does not store NONE as a mode.
         EXPECT_FALSE(t.link_settings().has_workgroup_mode());
         EXPECT_FALSE(t.link_settings().has_workgroup_id());
         EXPECT_TRUE(t.personal());
       }},
      {"a title on a workgroup-linked thread edits the link",
       [](auto* r) { r->set_title("Plans"); },
       [](Thread* t) { t->mutable_link_settings()->set_workgroup_mode(proto::access::VIEW); },
       {6}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) {
         // A new title is written twice, to the thread and to the effective title of its inbox
         // record. The link that was there before stays as it was, and the metric is an edit
         // because no link mode was sent.
         EXPECT_EQ(t.title(), "Plans");
         EXPECT_EQ(t.inbox_record().effective_title(), "Plans");
         EXPECT_EQ(t.link_settings().workgroup_mode(), proto::access::VIEW);
       }},
      {"an empty title falls back to the names",
       [](auto* r) { r->set_title(""); },
       [](Thread* t) { t->set_title("Old"); },
       {6}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) {
         // An empty title clears the field instead of storing an empty string, and the effective
         // title becomes "Ada, Bob".
         EXPECT_FALSE(t.has_title());
         EXPECT_EQ(t.inbox_record().effective_title(), "Ada, Bob");
       }},
      {"reader view settings and request access",
       [](auto* r) {
         // Without a link type these fields go to the reader link. Each of them lists 21, which
         // gives {21, 21}.
         r->mutable_view_settings()->set_show_diffs(false);
         r->set_enable_request_access(false);
       },
       nullptr, {21, 21}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) {
         EXPECT_FALSE(t.link_settings().view_settings().show_diffs());
         EXPECT_FALSE(t.link_settings().enable_request_access());
       }},
      {"avatar set",
       [](auto* r) {
         r->mutable_avatar()->set_icon("rocket");
         r->mutable_avatar()->set_color(proto::folders::FolderEnum::RED);
       },
       nullptr, {95}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) {
         EXPECT_EQ(t.avatar().icon(), "rocket");
         EXPECT_EQ(t.avatar().color(), proto::folders::FolderEnum::RED);
       }},
      {"avatar cleared",
       [](auto* r) { r->mutable_avatar()->set_color(proto::folders::FolderEnum::RED); },
       [](Thread* t) { t->mutable_avatar()->set_icon("rocket"); },
       {95}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) {
         // The request sends a colour but no icon, and that clears the whole avatar: the sent
         // colour is not kept either.
         EXPECT_FALSE(t.avatar().has_icon());
         EXPECT_FALSE(t.avatar().has_color());
       }},
      {"thread updates replaced, then one removed",
       [](auto* r) {
         // The list is replaced by a and b first, and then a is taken out, which leaves b.
         // Removing before replacing would leave both. Each of the two steps lists 57.
         r->add_thread_updates()->set_added_user_id("a");
         r->add_thread_updates()->set_added_user_id("b");
         r->mutable_removed_thread_update()->set_added_user_id("a");
       },
       nullptr, {57, 57}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) {
         ASSERT_EQ(t.thread_updates_size(), 1);
         EXPECT_EQ(t.thread_updates(0).added_user_id(), "b");
       }},
      {"draft keeps its marked time",
       [](auto* r) { r->set_template_mode(proto::threads::DRAFT); },
       nullptr, {97, 96}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) {
         // The stored 77 is kept, and 99 is missing from the dirty list because no time was
         // written.
         EXPECT_EQ(t.template_marked_usec(), 77);
         EXPECT_EQ(t.draft_template_creator_id(), kUser);
       }},
      {"draft stamps a time",
       [](auto* r) { r->set_template_mode(proto::threads::DRAFT); },
       [](Thread* t) { t->clear_template_marked_usec(); },
       {97, 99, 96}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) {
         // With the mark cleared beforehand, the handler stamps the current time, and 99 appears
         // between 97 and 96.
         EXPECT_EQ(t.template_marked_usec(), kStartUsec);
       }},
      {"record layouts",
       [](auto* r) { r->add_record_layouts()->set_object_type("Account"); },
       nullptr, {98}, {}, "edit_link",
       [](const Thread& t, const ThreadMember&) {
         EXPECT_EQ(t.vtrl_record_layouts(0).object_type(), "Account");
       }},
  };
  // Read once and restored for each case, so changes made to the thread by one case do not reach
  // the next.
  const Thread original = Read<Thread>(thread_);
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Thread stored = original;
    if (c.before) c.before(&stored);
    // The membership is read anew and loses only its dirty list, so notification settings stored
    // by an earlier case stay. Without the clearing, their numbers would show up in later cases.
    ThreadMember member = Read<ThreadMember>(member_);
    member.clear_dirty();
    ASSERT_TRUE(database_.SaveObject(stored, nullptr));  // clean copy, no dirty numbers
    ASSERT_TRUE(database_.SaveObject(member, nullptr));
    // Drops the metrics of the previous case, both those already collected and those still waiting
    // to be taken, so that the count of one below covers this call alone.
    metrics_.clear();
    TakeMetrics();
    metrics_.clear();

    proto::handlers::UpdateThread_Request request;
    request.set_thread_id(thread_);
    c.request(&request);
    ASSERT_TRUE(Call(proto::handlers::UPDATE_THREAD, request));
    const Thread thread = Read<Thread>(thread_);
    const ThreadMember saved = Read<ThreadMember>(member_);
    // The saved copies had no dirty numbers, so what is listed now was added by this call.
    EXPECT_EQ(DirtyOf(thread.dirty()), c.thread_dirty);
    EXPECT_EQ(DirtyOf(saved.dirty()), c.member_dirty);
    // The thread comes first and the membership follows, and only when a notification field was
    // sent.
    std::vector<std::string> written{thread_};
    if (!c.member_dirty.empty()) written.push_back(member_);
    EXPECT_EQ(Written(), written);
    EXPECT_EQ(MetricCount(c.metric), 1);
    EXPECT_EQ(TakeMetrics().size(), 1u);
    EXPECT_EQ(MetricArg(c.metric, "thread_id"), thread_);
    c.check(thread, saved);
  }
}

TEST_F(ThreadSettingsTest, TheLinkMetricCarriesTheRequestsLinkFields) {
  proto::handlers::UpdateThread_Request request;
  request.set_thread_id(thread_);
  request.set_link_mode(proto::access::EDIT);
  request.set_allow_guests(false);
  request.set_workgroup_id("WrkAEAAwork");
  request.mutable_view_settings()->set_show_diffs(true);
  request.mutable_view_settings()->set_allow_comments(false);
  request.set_enable_request_access(true);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_THREAD, request));
  const auto& metric = TakeMetrics().back();
  std::map<std::string, std::string> args;
  // Collected into a map so that the order of the arguments does not matter.
  for (const auto& argument : metric.arguments()) args[argument.name()] = argument.value();
  EXPECT_EQ(metric.name(), "enable_link");
  // The whole map is compared, so an argument for a field that was not sent, such as
  // show_conversation, would fail the test. The workgroup id is sent but gets no argument.
  // Booleans appear as 1 or 0, and the mode EDIT appears as 2.
  EXPECT_EQ(args, (std::map<std::string, std::string>{{"show_diff", "1"},
                                                      {"allow_comments", "0"},
                                                      {"enable_request_access", "1"},
                                                      {"link_sharing_mode", "2"},
                                                      {"allow_access_outside_domain", "0"},
                                                      {"thread_id", thread_}}));
}

TEST_F(ThreadSettingsTest, RefusedUpdatesSaveNothing) {
  const std::function<void(proto::handlers::UpdateThread_Request*)> cases[] = {
      [](auto* r) {  // editor link with reader view settings
        // View settings belong to the reader link, so combining them with an editor link is
        // refused and not ignored.
        r->set_link_type(LinkSettings::EDITOR_LINK);
        r->mutable_view_settings()->set_show_diffs(true);
      },
      [](auto* r) {  // editor link with request access
        r->set_link_type(LinkSettings::EDITOR_LINK);
        r->set_enable_request_access(true);
      },
      [](auto* r) { r->set_link_mode(proto::access::EDIT); },  // workgroup link, no workgroup
      [](auto* r) {  // a view editor link without view settings
        // Guests are allowed here, so no workgroup is needed, and the refusal has to do with the
        // view settings instead.
        r->set_link_type(LinkSettings::EDITOR_LINK);
        r->set_link_mode(proto::access::VIEW);
        r->set_allow_guests(true);
      },
      [this](auto* r) {  // no membership
        // The level is stored on the user's membership, which the chat does not have.
        r->set_thread_id(chat_);
        r->set_notification_level(proto::users::NotificationLevel::HIDDEN);
      },
      [this](auto* r) {
        // The settings need the membership as well, and each field is tried alone so that one
        // refusal cannot hide the other.
        r->set_thread_id(chat_);
        r->mutable_notification_settings()->set_show_in_inbox(false);
      },
      [this](auto* r) { r->set_thread_id(message_); },
      [this](auto* r) { r->set_thread_id(member_); },
      [](auto* r) { r->set_thread_id(""); },
      [this](auto* r) { r->set_thread_id(NewId(proto::id::THREAD)); },
  };
  // One snapshot serves all ten requests: a write by any of them would show in the comparison
  // after the loop.
  const auto before = Dump();
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(i);
    proto::handlers::UpdateThread_Request request;
    // A valid default that the cases about ids overwrite, so the other cases can fail only for the
    // fields they set.
    request.set_thread_id(thread_);
    cases[i](&request);
    EXPECT_FALSE(Call(proto::handlers::UPDATE_THREAD, request));
    EXPECT_TRUE(changes_->empty());
  }
  EXPECT_EQ(Dump(), before);
  // Only the membership lookup for field 11 comes after the link metric.
  EXPECT_EQ(TakeMetrics().size(), 1u);
}

TEST_F(ThreadSettingsTest, DeletingADocumentThreadFilesItInTheTrashInOneWrite) {
  proto::handlers::DeleteThread_Request request;
  request.set_thread_id(thread_);
  ASSERT_TRUE(Call(proto::handlers::DELETE_THREAD, request));
  const Thread thread = Read<Thread>(thread_);
  EXPECT_TRUE(thread.deleted());
  EXPECT_EQ(DirtyOf(thread.dirty()), std::vector<int>{3});
  // One deletion id ties together the thread, its two removed entries and the new entry in the
  // trash.
  const std::string deletion_id = thread.deletion_id();
  ASSERT_EQ(deletion_id.size(), 12u);
  // Together with the length check this fixes the format: twelve lowercase hex digits.
  EXPECT_EQ(deletion_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const std::string& id : {in_collection_, in_standard_}) {
    ExpectRemoved(id);
    EXPECT_EQ(Read<FolderObject>(id).deletion_id(), deletion_id);
  }
  const FolderObject trash = EntryIn(trash_, thread_);
  EXPECT_EQ(trash.deletion_id(), deletion_id);
  // The trash entry is new, so it lists 1, like an entry created by a star.
  EXPECT_EQ(DirtyOf(trash.dirty()), std::vector<int>{1});
  // The thread, its two old entries and the trash entry.
  EXPECT_EQ(Written().size(), 4u);
  EXPECT_EQ(MetricArg("delete_thread", "thread_id"), thread_);
}

TEST_F(ThreadSettingsTest, DeletingChatsAndChannels) {
  struct Case {
    std::string thread_id;
    bool sidebar;
  } cases[] = {{chat_, false}, {channel_, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread_id);
    proto::handlers::DeleteThread_Request request;
    request.set_thread_id(c.thread_id);
    ASSERT_TRUE(Call(proto::handlers::DELETE_THREAD, request));
    const Thread thread = Read<Thread>(c.thread_id);
    // The deletion id is set but empty, which has_deletion_id tells from one that was never set.
    EXPECT_TRUE(thread.has_deletion_id());
    EXPECT_EQ(thread.deletion_id(), "");
    EXPECT_EQ(EntryIn(standard_, c.thread_id).id(), "");
    // Unlike a document thread, neither kind is filed in the trash. The entry in the standard
    // folder is simply removed.
    EXPECT_EQ(EntryIn(trash_, c.thread_id).id(), "");
    EXPECT_EQ(Contains(Written(), sidebar_), c.sidebar);
    // The thread and its removed entry make two. For a channel the sidebar folder is written as
    // well, which makes three.
    EXPECT_EQ(Written().size(), c.sidebar ? 3u : 2u);
  }
  // The sidebar folder was saved again for the channel, but without a dirty number.
  EXPECT_EQ(Read<Folder>(sidebar_).dirty_size(), 0);
}

TEST_F(ThreadSettingsTest, DeletingByAReplacedTemporaryIdUsesTheRealId) {
  const std::string temp_id = SaveLocalThread();
  Thread local = Read<Thread>(temp_id);
  // A document is needed for the deletion to go through the trash, which the last check looks at.
  local.set_document_id(NewId(proto::id::DOCUMENT));
  ASSERT_TRUE(database_.SaveObject(local, nullptr));
  const std::string real_id = NewId(proto::id::THREAD);
  // After this the thread lives under its real id, and the temporary id remains only as an old
  // name for it.
  SaveRoundTrip<Thread>(temp_id, real_id);
  Payload payload;
  // Filed under the real id, so the entry is found only if the handler translates the id before it
  // looks for entries.
  const std::string entry_id = File(&payload, standard_, real_id);
  Apply(payload);

  proto::handlers::DeleteThread_Request request;
  request.set_thread_id(temp_id);
  // The request still carries the temporary id, as a caller that has not learnt the new one would
  // send it.
  ASSERT_TRUE(Call(proto::handlers::DELETE_THREAD, request));
  EXPECT_TRUE(Read<Thread>(real_id).deleted());
  ExpectRemoved(entry_id);
  EXPECT_EQ(EntryIn(trash_, real_id).deletion_id(), Read<Thread>(real_id).deletion_id());
}

TEST_F(ThreadSettingsTest, AFailedDeletionWriteLeavesTheStoreUnchanged) {
  const auto before = Dump();
  // Fails the first write to a log file. The deletion touches four objects in one write, so this
  // single failure must keep all of them from changing.
  env_.FailNth(FaultInjectionEnv::kWrite, 1, ".log");
  proto::handlers::DeleteThread_Request request;
  request.set_thread_id(thread_);
  EXPECT_FALSE(Call(proto::handlers::DELETE_THREAD, request));
  EXPECT_EQ(Dump(), before);
  // The failure is also noted in the change set, so a caller can tell it from a refused id.
  EXPECT_TRUE(changes_->leveldb_write_error());

  // A message, a membership, an empty id and a thread that is not stored. The first snapshot still
  // applies, because nothing has been written since.
  for (const std::string& id : {message_, member_, std::string(), NewId(proto::id::THREAD)}) {
    SCOPED_TRACE(id);
    request.set_thread_id(id);
    EXPECT_FALSE(Call(proto::handlers::DELETE_THREAD, request));
  }
  EXPECT_EQ(Dump(), before);
}

// RECOVER_THREAD and WIPEOUT_THREAD through the loopback service.
class ThreadLifecycleServerTest : public ChatHandlersFixture {
 protected:

  // Runs `call` against failing answers, an error answer and a stopped
  // client, checking that `fetched` never lands; then with `good`.
  template <typename Answer>
  void ExpectOnlyAGoodAnswerApplies(const std::string& endpoint, const Answer& good,
                                    const Answer& error, const std::string& fetched,
                                    const std::function<bool()>& call) {
    // The failing replies are built from the good answer, so applying one by mistake would store
    // the fetched object and be noticed.
    std::vector<Reply> failures = FailedReplies(good);
    failures.push_back(Reply::Message(error));
    for (const Reply& reply : failures) {
      SCOPED_TRACE(reply.status);
      service_.SetReply(FakeService::EndpointPath(endpoint), reply);
      EXPECT_FALSE(call());
      EXPECT_FALSE(Stored(fetched));
    }
    // The call is stopped while the service holds back its answer. It has to return false and not
    // wait for the reply.
    EXPECT_FALSE(CallStoppedWhileHanging(endpoint, call));
    EXPECT_FALSE(Stored(fetched));
    // The held request is let go and the earlier replies are dropped before the good answer is
    // set, so that neither gets in the way of the last call.
    service_.ReleaseHangs();
    service_.ClearReplies();
    service_.AnswerWith(endpoint, good);
    // The good answer has to come last: once the fetched object is stored, the earlier checks that
    // it is absent could no longer hold.
    EXPECT_TRUE(call());
    EXPECT_TRUE(Stored(fetched));
  }
};

TEST_F(ThreadLifecycleServerTest, RecoverSendsItsFieldsAndAnswersTheDeletingUser) {
  // This thread is never stored locally, so recovery must work from the id alone. The service
  // answers with a different thread, whose arrival shows that the payload was applied.
  const std::string thread_id = NewId(proto::id::THREAD);
  const std::string fetched = NewId(proto::id::THREAD);
  proto::api::RecoverThreadResponse good;
  *good.mutable_syncer_response()->mutable_payloads()->add_threads() = ServerThread(fetched);
  good.mutable_syncer_response()->mutable_payloads()->mutable_threads(0)->set_title(
      std::string(200, 't'));
  good.set_deleted_user_id("UsrAEAAdel");
  // Copied after the good answer is complete, so it holds the same payload and user. The error
  // message alone has to stop it from being applied.
  proto::api::RecoverThreadResponse error = good;
  error.mutable_syncer_response()->mutable_error()->set_message("gone");
  proto::handlers::RecoverThread_Request request;
  request.set_thread_id(thread_id);
  request.set_recover_access_check(true);
  proto::handlers::RecoverThread_Response response;
  ExpectOnlyAGoodAnswerApplies<proto::api::RecoverThreadResponse>(
      "recover-thread", good, error, fetched,
      [&] { return Call(proto::handlers::RECOVER_THREAD, request, &response); });
  // The helper ends with the good answer, so the response still holds the result of that last
  // call.
  EXPECT_EQ(response.deleted_user_id(), "UsrAEAAdel");
  EXPECT_TRUE(changes_->empty());  // a network update, not the handler's
  const auto sent = Sent<proto::api::RecoverThreadRequest>("recover-thread");
  EXPECT_EQ(sent.back().thread_id(), thread_id);
  EXPECT_TRUE(sent.back().recover_access_check());

  // Without field 2 none is sent; an empty answer gives an empty user.
  request.clear_recover_access_check();
  // An answer without payload, error or user still counts as a success.
  service_.AnswerWith("recover-thread", proto::api::RecoverThreadResponse());
  ASSERT_TRUE(Call(proto::handlers::RECOVER_THREAD, request, &response));
  EXPECT_EQ(response.deleted_user_id(), "");
  // Checks presence and not value, because an unset field and one sent as false would both read as
  // false.
  EXPECT_FALSE(Sent<proto::api::RecoverThreadRequest>("recover-thread").back()
                   .has_recover_access_check());
}

TEST_F(ThreadLifecycleServerTest, WipeoutSendsTheThreadAndAppliesAGoodAnswerOnly) {
  const std::string thread_id = NewId(proto::id::THREAD);
  const std::string fetched = NewId(proto::id::THREAD);
  // The service answers a wipeout with the syncer response itself, not wrapped as for a recovery,
  // so payload and error sit at the top level.
  proto::api::SyncerResponse good;
  *good.mutable_payloads()->add_threads() = ServerThread(fetched);
  good.mutable_payloads()->mutable_threads(0)->set_title(std::string(200, 't'));
  proto::api::SyncerResponse error = good;
  error.mutable_error()->set_message("gone");
  proto::handlers::WipeoutThread_Request request;
  request.set_thread_id(thread_id);
  ExpectOnlyAGoodAnswerApplies<proto::api::SyncerResponse>(
      "wipeout-thread", good, error, fetched,
      [&] { return Call(proto::handlers::WIPEOUT_THREAD, request); });
  // The last request sent is the one that got the good answer, and it names the thread to wipe
  // out, not the fetched one.
  EXPECT_EQ(Sent<proto::api::WipeoutThreadRequest>("wipeout-thread").back().thread_id(),
            thread_id);
}

TEST_F(ThreadLifecycleServerTest, BadIdsAndNoApplicationAskNoServer) {
  // An empty id, a user id and a message id are each tried on both handlers.
  for (const std::string& id : {std::string(), std::string(kUser), NewId(proto::id::MESSAGE)}) {
    proto::handlers::RecoverThread_Request recover;
    recover.set_thread_id(id);
    EXPECT_FALSE(Call(proto::handlers::RECOVER_THREAD, recover));
    proto::handlers::WipeoutThread_Request wipeout;
    wipeout.set_thread_id(id);
    EXPECT_FALSE(Call(proto::handlers::WIPEOUT_THREAD, wipeout));
  }
  // Built on the same database but without an application. The ids used from here on are valid
  // thread ids, so these refusals come from the missing application.
  Handlers handlers(&database_, nullptr);
  Changes changes(Changes::SOURCE_LOCAL);
  proto::handlers::RecoverThread_Request recover;
  recover.set_thread_id(NewId(proto::id::THREAD));
  proto::handlers::RecoverThread_Response recovered;
  EXPECT_FALSE(handlers.RecoverThread(recover, &recovered, &changes));
  proto::handlers::WipeoutThread_Request wipeout;
  wipeout.set_thread_id(recover.thread_id());
  proto::handlers::WipeoutThread_Response wiped;
  EXPECT_FALSE(handlers.WipeoutThread(wipeout, &wiped, &changes));
  // Covers all eight calls above: each has to be refused before a request goes out.
  EXPECT_EQ(service_.RequestCount(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
