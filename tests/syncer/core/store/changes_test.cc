// The change set: recording objects under the cache policy, index changes,
// cell rows, parcels and presence, its summary line and its editor form.

#include "syncer/core/store/changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "syncer/core/base/log.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// A server-form id of the kind with this character.
std::string ServerId(char kind, char tail = 'a') {
  // The result has 11 characters with the kind character fifth: ServerId('D', 'b') gives
  // "abcADAabcdb". Varying the tail gives distinct ids of the same kind.
  return std::string("abcA") + kind + "Aabcd" + tail;
}

// The newest message of the log, or an empty one when the log has none.
LogMessage NewestLogMessage() {
  google::protobuf::RepeatedPtrField<LogMessage> messages;
  Log::instance()->GetRecentMessages(&messages, 1);
  return messages.empty() ? LogMessage() : messages.Get(0);
}

// The text Log writes, with the elapsed time left out; empty when Log wrote
// nothing.
std::string LoggedSummary(const Changes& changes, Source_Type source) {
  // Log may write nothing at all. The marker makes that visible: if it is still the newest message
  // afterwards, Log added no line.
  LOG(INFO) << "marker before the summary";
  changes.Log(source);
  LogMessage message = NewestLogMessage();
  if (message.message() == "marker before the summary") return std::string();
  EXPECT_EQ(LogMessage::DATA, message.level());
  // The elapsed time differs from run to run, so its form is checked here and its value is cut off
  // below.
  EXPECT_THAT(message.message(), MatchesRegex(".* total in [0-9.e+-]+ms"));
  // The search runs from the end, so the cut falls at the time: "LISTEN: 1 THREAD: 1 total in
  // 0.2ms" becomes "LISTEN: 1 THREAD: 1 total".
  return message.message().substr(0, message.message().rfind(" in "));
}

Thread MakeThread(const std::string& id) {
  Thread thread;
  thread.set_id(id);
  return thread;
}

Message MakeMessage(const std::string& id, const std::string& thread_id, bool dirty = false) {
  Message message;
  message.set_id(id);
  message.set_root_id(thread_id);
  // An entry in the dirty list is what makes the message dirty; the cache policy test relies on
  // this to have the message copied under each policy.
  if (dirty) message.add_dirty(7);
  return message;
}

Section MakeSection(const std::string& id, bool dirty = false) {
  Section section;
  section.set_id(id);
  if (dirty) section.add_dirty(8);
  return section;
}

Parcel MakeParcel(Parcel_Type type, const std::string& key) {
  Parcel parcel;
  parcel.set_type(type);
  parcel.set_key(key);
  return parcel;
}

Session MakeSession(const std::string& user_id, const std::string& thread_id,
                    const std::string& messaging = "") {
  Session session;
  session.set_user_id(user_id);
  // An empty argument leaves the field unset instead of setting it to an empty string, so a
  // session can be made without a thread.
  if (!thread_id.empty()) session.set_thread_id(thread_id);
  if (!messaging.empty()) session.set_messaging(messaging);
  return session;
}

// A thread kind whose changed-index hook reports two lists, as the thread
// kind's hook does.
class IndexedThreadType : public types::Thread {
 public:
  // Runs when AddObject is called with true as its last argument, and calls back into the same
  // change set to record the object's id in both lists.
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override {
    changes->AddIndexChange("Thread/all", id(object), true);
    changes->AddIndexChange("Thread/inbox", id(object), true);
  }
};

TEST(ChangesTest, NewChangeSetIsEmptyAndSerialisesToAnEmptyPayload) {
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(changes.empty(false));
  EXPECT_TRUE(changes.empty_ignoring_presence());
  EXPECT_EQ(Changes::SOURCE_NETWORK, changes.source());
  EXPECT_EQ(Changes::CACHE_STARTUP_AND_DIRTY, changes.cache_policy());
  EXPECT_EQ("", LoggedSummary(changes, Source_Type_PARTIAL));

  ChangesData data;
  changes.SerializeForJs(&data);
  // The payload is present even though it holds nothing. The byte comparison below shows that it
  // is also the sole field written: the result equals a ChangesData in which just the empty
  // payload was created.
  EXPECT_TRUE(data.has_data());
  EXPECT_EQ(0u, data.data().ByteSizeLong());
  ChangesData only_data;
  only_data.mutable_data();
  EXPECT_EQ(only_data.SerializeAsString(), data.SerializeAsString());
}

TEST(ChangesTest, SummaryLineOfSeveralKinds) {
  Changes changes(Changes::SOURCE_NETWORK);
  const types::Thread thread_type;
  const types::Message message_type;
  const std::string thread_id = ServerId('A');
  changes.AddObject(thread_type, MakeThread(thread_id), false);
  changes.AddObject(thread_type, MakeThread(ServerId('A', 'b')), false);
  // Five tails give five distinct message ids. Equal ids would be recorded once and the count
  // would be lower.
  for (char tail : std::string("abcde")) {
    changes.AddObject(message_type, MakeMessage(ServerId('D', tail), thread_id), false);
  }
  changes.AddCellRow("document", "container", "row");
  changes.AddParcel(MakeParcel(Parcel_Type_THUMBNAIL, "one"));
  changes.AddParcel(MakeParcel(Parcel_Type_ELEMENT_RESOURCE_MANIFEST, "manifest"));
  changes.AddParcel(MakeParcel(Parcel_Type_THUMBNAIL, "two"));
  changes.AddPendingParcel(Parcel_Type_ELEMENT_RESOURCE_MANIFEST);

  // The numbers in parentheses split up the parcel counts and are not added again: 2 + 5 + 1 + 3 +
  // 1 makes the total of 12. Pending parcels form a group of their own, apart from the parcels
  // that have arrived.
  EXPECT_EQ(
      "PARTIAL: 2 THREAD, 5 MESSAGE, 1 CELL ROW, 3 PARCEL (2 THUMBNAIL, "
      "1 ELEMENT_RESOURCE_MANIFEST), 1 PENDING_PARCEL (1 ELEMENT_RESOURCE_MANIFEST): 12 total",
      LoggedSummary(changes, Source_Type_PARTIAL));
}

TEST(ChangesTest, SummaryNamesWhatTheEnumerationsLack) {
  Changes changes(Changes::SOURCE_LOCAL);
  // Kind character "G" is kind 6, which the kind enumeration does not name.
  const types::UnknownType unknown_type(6);
  Thread odd = MakeThread(ServerId('G'));
  changes.AddObject(unknown_type, odd, false);
  changes.AddObject(
      types::Document(),
      [] {
        Document document;
        document.set_id(ServerId('B'));
        return document;
      }(),
      false);
  // This value has no name in the parcel enumeration, so both calls end up under UNKNOWN.
  changes.AddPendingParcel(static_cast<Parcel_Type>(1));
  changes.AddPendingParcel(static_cast<Parcel_Type>(1));
  changes.AddPendingParcel(Parcel_Type_THUMBNAIL);

  // The source value 15 has no name either, so the line starts with the bare colon. The groups do
  // not follow the order of the calls: the unknown object was added first but comes after the
  // document, and the thumbnail was added last but comes before the unnamed parcels. The total is
  // 1 + 1 + 3 = 5.
  EXPECT_EQ(": 1 DOCUMENT, 1 UNKNOWN, 3 PENDING_PARCEL (1 THUMBNAIL, 2 UNKNOWN): 5 total",
            LoggedSummary(changes, static_cast<Source_Type>(15)));
}

TEST(ChangesTest, SummaryOfOneThreadHasOnePart) {
  Changes changes(Changes::SOURCE_NETWORK);
  changes.AddObject(types::Thread(), MakeThread(ServerId('A')), false);
  EXPECT_EQ("LISTEN: 1 THREAD: 1 total", LoggedSummary(changes, Source_Type_LISTEN));
}

TEST(ChangesTest, CellRowsAreKeptOnceButCountedPerCall) {
  Changes changes(Changes::SOURCE_LOCAL);
  changes.AddCellRow("document", "container", "row");
  changes.AddCellRow("document", "container", "row");
  // The summary counts calls, so adding the same row twice gives 2, while the serialised form
  // below holds the row once.
  EXPECT_EQ("SAVE_PAYLOADS: 2 CELL ROW: 2 total",
            LoggedSummary(changes, Source_Type_SAVE_PAYLOADS));

  ChangesData data;
  changes.Serialize(&data);
  ASSERT_EQ(1, data.cell_sections_size());
  EXPECT_EQ(1, data.cell_sections(0).changed_rows_size());
}

TEST(ChangesTest, AnObjectIsRecordedOnceWithItsFirstCopy) {
  Changes changes(Changes::SOURCE_NETWORK);
  const types::Thread thread_type;
  Thread first = MakeThread(ServerId('A'));
  first.set_unread_count(1);
  // Both objects carry the same id and differ in the unread count alone, which shows below whose
  // copy was kept.
  Thread second = first;
  second.set_unread_count(2);
  changes.AddObject(thread_type, first, false);
  changes.AddObject(thread_type, second, false);

  // Unlike a cell row, an object added again does not raise the count. The second call changes
  // nothing, and the copy with unread count 1 remains.
  EXPECT_EQ("LISTEN: 1 THREAD: 1 total", LoggedSummary(changes, Source_Type_LISTEN));
  ChangesData data;
  changes.Serialize(&data);
  EXPECT_THAT(data.ids(), ElementsAre(first.id()));
  ASSERT_EQ(1, data.data().threads_size());
  EXPECT_EQ(1, data.data().threads(0).unread_count());
}

TEST(ChangesTest, CachePolicyChoosesTheCopies) {
  // One row per policy, with the copies it should make of objects that are not of a start-up kind.
  // Dirty messages have no column because each of the three policies copies them.
  struct Case {
    Changes::CachePolicy policy;
    bool section_copied;        // a section that is not dirty
    bool dirty_section_copied;  // a dirty section
    bool message_copied;        // a message that is not dirty
  };
  const Case cases[] = {
      {Changes::CACHE_STARTUP_AND_DIRTY, false, true, false},
      {Changes::CACHE_ALL_BUT_SECTIONS, false, true, true},
      {Changes::CACHE_EVERYTHING, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    Changes changes(Changes::SOURCE_LOCAL);
    changes.set_cache_policy(c.policy);
    changes.AddObject(types::Section(), MakeSection(ServerId('C', 'a')), false);
    changes.AddObject(types::Section(), MakeSection(ServerId('C', 'b'), true), false);
    changes.AddObject(types::Message(), MakeMessage(ServerId('D'), ServerId('A')), false);
    changes.AddObject(types::Message(), MakeMessage(ServerId('D', 'z'), ServerId('A'), true),
                      false);
    // A start-up kind is always copied.
    changes.AddObject(types::Thread(), MakeThread(ServerId('A')), false);

    ChangesData data;
    changes.Serialize(&data);
    // The policy decides about copies and not about ids: the two sections, two messages and one
    // thread are listed under each policy, and a reader has to fetch whatever was not copied.
    EXPECT_EQ(5, data.ids_size());
    std::vector<std::string> sections, messages;
    for (const Section& s : data.data().sections()) sections.push_back(s.id());
    for (const Message& m : data.data().messages()) messages.push_back(m.id());
    std::vector<std::string> expected_sections, expected_messages;
    if (c.section_copied) expected_sections.push_back(ServerId('C', 'a'));
    if (c.dirty_section_copied) expected_sections.push_back(ServerId('C', 'b'));
    if (c.message_copied) expected_messages.push_back(ServerId('D'));
    // Added without a condition, since a dirty message is copied under each policy.
    expected_messages.push_back(ServerId('D', 'z'));
    EXPECT_EQ(expected_sections, sections);
    EXPECT_EQ(expected_messages, messages);
    EXPECT_EQ(1, data.data().threads_size());
  }
}

TEST(ChangesTest, RefusedObjects) {
  Changes changes(Changes::SOURCE_NETWORK);
  // The most generous policy is set so that a missing copy below can't be explained by the policy.
  changes.set_cache_policy(Changes::CACHE_EVERYTHING);

  // A cell section is recorded through AddCellRow only.
  Section cell = MakeSection("s:row;col");
  changes.AddObject(types::CellSection(), cell, false);
  EXPECT_EQ("AddObject should not be called on cell: s:row;col", NewestLogMessage().message());
  EXPECT_EQ(LogMessage::WARN, NewestLogMessage().level());
  // The refusal leaves no trace in the change set, neither an id nor a copy.
  EXPECT_TRUE(changes.empty(false));

  // A message whose id names a thread is recorded, but its copy would not
  // fit the thread list and is dropped.
  Message misnamed = MakeMessage(ServerId('A'), ServerId('A'));
  changes.AddObject(types::Message(), misnamed, false);
  ChangesData data;
  changes.Serialize(&data);
  // The id is still reported, so a reader learns of the change even though the payload carries
  // neither a thread nor a message for it.
  EXPECT_THAT(data.ids(), ElementsAre(misnamed.id()));
  EXPECT_EQ(0, data.data().threads_size());
  EXPECT_EQ(0, data.data().messages_size());
}

TEST(ChangesTest, ChangedIndexesOfTheKindHook) {
  Changes changes(Changes::SOURCE_NETWORK);
  const IndexedThreadType type;
  changes.AddObject(type, MakeThread(ServerId('A', 'a')), true);
  // With false the hook is not run, so this thread appears in neither list although the object
  // itself is recorded.
  changes.AddObject(type, MakeThread(ServerId('A', 'b')), false);
  changes.AddObject(type, MakeThread(ServerId('A', 'a')), true);  // already recorded

  EXPECT_THAT(changes.GetIndexIds("Thread/all"), ElementsAre(ServerId('A', 'a')));
  EXPECT_THAT(changes.GetIndexIds("Thread/inbox"), ElementsAre(ServerId('A', 'a')));
  // Asking for a list that was never touched gives an empty result and not an error.
  EXPECT_THAT(changes.GetIndexIds("Thread/none"), IsEmpty());
}

TEST(ChangesTest, IndexListsInPlaceOrReloaded) {
  Changes changes(Changes::SOURCE_LOCAL);
  // The third argument says whether the change was made in place. The ids are added as "b" then
  // "a" to show that the serialised list comes out sorted.
  changes.AddIndexChange("in-place", "b", true);
  changes.AddIndexChange("in-place", "a", true);
  // The next four calls mix both kinds of change on one list in either order. A single change that
  // is not in place is enough to clear in_place for the whole list, and no later call sets it
  // again.
  changes.AddIndexChange("in-place-then-written", "a", true);
  changes.AddIndexChange("in-place-then-written", "b", false);
  changes.AddIndexChange("written-then-in-place", "a", false);
  changes.AddIndexChange("written-then-in-place", "b", true);
  changes.ReloadIndex("reloaded");
  // A list marked for reloading stays marked when in-place changes follow.
  changes.ReloadIndex("reloaded-then-in-place");
  changes.AddIndexChange("reloaded-then-in-place", "a", true);

  // A temporary id that already has its real id is recorded as the real id.
  changes.AddTempId("temp:Aabcdefg", "real");
  changes.AddIndexChange("in-place", "temp:Aabcdefg", true);
  // This temporary id has no real id recorded, so it is kept as it stands.
  changes.AddIndexChange("in-place", "temp:Aother", true);

  ChangesData data;
  changes.Serialize(&data);
  // The lists come out sorted by index id and not in call order: "written-then-in-place" was
  // touched before "reloaded" but is last. The five names stand for the eight index changes and
  // two reloads made above.
  ASSERT_EQ(5, data.indexes_size());
  struct Expected {
    const char* index_id;
    bool in_place;
    std::vector<std::string> ids;
  };
  // A reloaded list has in_place false and no ids of its own. If an in-place change follows, its
  // id is listed but the flag stays false, so a reader must not take the ids as the full change.
  const Expected expected[] = {
      {"in-place", true, {"a", "b", "real", "temp:Aother"}},
      {"in-place-then-written", false, {"a", "b"}},
      {"reloaded", false, {}},
      {"reloaded-then-in-place", false, {"a"}},
      {"written-then-in-place", false, {"a", "b"}},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].index_id);
    EXPECT_EQ(expected[i].index_id, data.indexes(i).index_id());
    EXPECT_EQ(expected[i].in_place, data.indexes(i).in_place());
    EXPECT_EQ(expected[i].ids,
              std::vector<std::string>(data.indexes(i).ids().begin(), data.indexes(i).ids().end()));
    EXPECT_EQ(0, data.indexes(i).changed_entries_size());
    // A reload shows through in_place being false; the separate reload field stays unset.
    EXPECT_FALSE(data.indexes(i).has_reload());
  }

  // The editor's form names the lists only.
  ChangesData for_js;
  changes.SerializeForJs(&for_js);
  ASSERT_EQ(5, for_js.indexes_size());
  // The ids are left out of this form, so its reader has to look up the list again by name.
  for (const ChangesData_Index& index : for_js.indexes()) EXPECT_EQ(0, index.ids_size());
}

TEST(ChangesTest, EmptyOnEachKindOfContent) {
  // Each row makes one kind of change on a fresh change set and gives the expected answers of both
  // emptiness checks. The two differ for sessions and presence users alone: these count as content
  // for empty(false) but not for empty_ignoring_presence().
  struct Case {
    const char* what;
    std::function<void(Changes*)> add;
    bool empty;
    bool empty_ignoring_presence;
  };
  const Case cases[] = {
      {"object",
       [](Changes* c) { c->AddObject(types::Message(), MakeMessage(ServerId('D'), "t"), false); },
       false, false},
      {"index change", [](Changes* c) { c->AddIndexChange("Thread/all", "t", true); }, false,
       false},
      {"index reload", [](Changes* c) { c->ReloadIndex("Thread/all"); }, false, false},
      {"cell row", [](Changes* c) { c->AddCellRow("d", "c", "r"); }, false, false},
      {"parcel", [](Changes* c) { c->AddParcel(MakeParcel(Parcel_Type_THUMBNAIL, "k")); }, false,
       false},
      {"pending parcel", [](Changes* c) { c->AddPendingParcel(Parcel_Type_THUMBNAIL); }, false,
       false},
      {"unread count", [](Changes* c) { c->set_unread_count_changed(); }, false, false},
      {"write error", [](Changes* c) { c->set_leveldb_write_error(); }, false, false},
      {"session", [](Changes* c) { c->AddPresence(MakeSession("u", "")); }, false, true},
      {"presence user",
       [](Changes* c) {
         UserPresence presence;
         presence.set_user_id("u");
         c->AddPresenceUser(presence);
       },
       false, true},
      // Not reported on their own: temporary ids come with the objects
      // written under their real ids, tombstones with their lists.
      {"temp id", [](Changes* c) { c->AddTempId("temp:Aabcdefg", "real"); }, true, true},
      {"index temp id", [](Changes* c) { c->AddIndexTempId("a/temp:Aabcdefg", "a/real"); }, true,
       true},
      {"tombstoned ids",
       [](Changes* c) {
         c->AddTombstonedIds(std::vector<std::string>{"a", "b"});
       },
       true, true},
      {"rollout state", [](Changes* c) { c->SetRolloutState(proto::rollouts::RolloutState()); },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Changes changes(Changes::SOURCE_NETWORK);
    c.add(&changes);
    EXPECT_EQ(c.empty, changes.empty(false));
    EXPECT_EQ(c.empty_ignoring_presence, changes.empty_ignoring_presence());
  }
}

TEST(ChangesTest, PresenceIds) {
  Changes changes(Changes::SOURCE_NETWORK);
  // "t2" is both a session's thread and named in its messaging field.
  changes.AddPresence(MakeSession("u2", "t2", "t2-5,t9,t1-x"));
  changes.AddPresence(MakeSession("u1", "t1"));
  Session folders = MakeSession("u3", "");
  // Folder ids are taken as 11 bytes each with one separator between them: 11 + 1 + 11 = 23.
  folders.set_folder_union("AAAAAAAAAAA;BBBBBBBBBBB");  // 23 bytes: two ids
  changes.AddPresence(folders);
  Session short_union = MakeSession("u3", "");
  // One byte short of a single id, so nothing is taken from it; the user of the session still
  // counts.
  short_union.set_folder_union("CCCCCCCCCC");  // 10 bytes: none
  changes.AddPresence(short_union);
  UserPresence presence;
  presence.set_user_id("u4");
  changes.AddPresenceUser(presence);

  EXPECT_TRUE(changes.empty_ignoring_presence());
  EXPECT_FALSE(changes.empty(false));
  ChangesData data;
  changes.SerializeForJs(&data);
  // The groups follow one another: users, session threads, folders, then threads named just in a
  // messaging field. Users and session threads are sorted. An id appears once, so u3 is listed
  // once for its two sessions, and t1 and t2 from the messaging field add nothing, which leaves t9
  // at the end.
  EXPECT_THAT(data.presence_ids(),
              ElementsAre("u1", "u2", "u3", "u4", "t1", "t2", "AAAAAAAAAAA", "BBBBBBBBBBB", "t9"));
}

TEST(ChangesTest, SerializeForJsThroughTheBinaryForm) {
  Changes changes(Changes::SOURCE_LOCAL);
  const std::string thread_id = ServerId('A');
  changes.AddObject(types::Thread(), MakeThread(thread_id), false);
  // The message is dirty because the default policy is in force. It would otherwise be recorded by
  // id without a copy in the payload.
  changes.AddObject(types::Message(), MakeMessage(ServerId('D'), thread_id, true), false);
  changes.AddIndexChange("Message/" + thread_id, ServerId('D'), false);
  changes.AddTempId("temp:Dabcdefg", ServerId('D'));
  changes.AddIndexTempId("Message/temp:Aabcdefg", "Message/" + thread_id);
  // Rows and containers are added in reverse order to show that the output is sorted: "another"
  // before "box", and row1 before row2.
  changes.AddCellRow("doc", "box", "row2");
  changes.AddCellRow("doc", "box", "row1");
  changes.AddCellRow("doc", "another", "row1");
  changes.AddParcel(MakeParcel(Parcel_Type_THUMBNAIL, "key"));
  proto::rollouts::RolloutState state;
  state.set_syncer_position_path_update(true);
  changes.SetRolloutState(state);
  changes.AddPresence(MakeSession("user", thread_id));
  changes.set_unread_count_changed();

  // Lists are appended to what the target holds; its payload is replaced.
  ChangesData target;
  target.add_ids("earlier");
  target.mutable_data()->add_users()->set_id("earlier user");
  changes.SerializeForJs(&target);
  ChangesData data;
  // The target goes through its bytes before it is checked, so the expectations hold for what a
  // reader of the binary form receives and not just for the object in memory.
  ASSERT_TRUE(data.ParseFromString(target.SerializeAsString()));

  EXPECT_THAT(data.ids(), ElementsAre("earlier", thread_id, ServerId('D')));
  ASSERT_EQ(1, data.indexes_size());
  EXPECT_EQ("Message/" + thread_id, data.indexes(0).index_id());
  // The flag is written even when it is false, so a reader can tell "not in place" from "not
  // stated".
  EXPECT_TRUE(data.indexes(0).has_in_place());
  EXPECT_FALSE(data.indexes(0).in_place());
  ASSERT_EQ(1, data.temp_ids_size());
  EXPECT_EQ("temp:Dabcdefg", data.temp_ids(0).temp_id());
  EXPECT_EQ(ServerId('D'), data.temp_ids(0).real_id());
  ASSERT_EQ(1, data.index_temp_ids_size());
  EXPECT_EQ("Message/" + thread_id, data.index_temp_ids(0).real_id());
  // Both ids come from the one session, the user first and then its thread.
  EXPECT_THAT(data.presence_ids(), ElementsAre("user", thread_id));
  ASSERT_EQ(2, data.cell_sections_size());
  EXPECT_EQ("another", data.cell_sections(0).container_id());
  EXPECT_EQ("box", data.cell_sections(1).container_id());
  EXPECT_EQ("doc", data.cell_sections(1).document_id());
  ASSERT_EQ(2, data.cell_sections(1).changed_rows_size());
  EXPECT_EQ("row1", data.cell_sections(1).changed_rows(0).row_id());
  EXPECT_EQ("row2", data.cell_sections(1).changed_rows(1).row_id());
  // The user that was in the payload beforehand is gone, whereas the id "earlier" above survived.
  // A caller that reuses a target must expect both effects.
  EXPECT_EQ(0, data.data().users_size());
  EXPECT_EQ(1, data.data().threads_size());
  EXPECT_EQ(1, data.data().messages_size());
  EXPECT_EQ(1, data.data().parcels_size());
  EXPECT_TRUE(data.data().rollout_state().syncer_position_path_update());
  EXPECT_TRUE(data.unread_count_changed());
  // The error flag is left unset when no write failed, unlike in_place, which is written when
  // false.
  EXPECT_FALSE(data.has_leveldb_write_error());
  EXPECT_EQ(0, data.fragment_collections_size());
}

TEST(ChangesTest, ACopySharesNothingWithTheOriginal) {
  Changes original(Changes::SOURCE_NETWORK);
  original.AddIndexChange("list", "a", true);
  Changes copy = original;
  // This change is not in place, so if the two sets shared their lists it would both add "b" to
  // the original and clear the original's in_place flag.
  copy.AddIndexChange("list", "b", false);
  EXPECT_THAT(original.GetIndexIds("list"), ElementsAre("a"));
  EXPECT_THAT(copy.GetIndexIds("list"), ElementsAre("a", "b"));

  ChangesData data;
  original.Serialize(&data);
  EXPECT_TRUE(data.indexes(0).in_place());
}

TEST(ChangesDeathTest, SerializeWithoutTarget) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which matters when other threads may be running in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Changes changes(Changes::SOURCE_NETWORK);
  // A missing target is a programming error: the process stops at a check and no error is
  // returned.
  EXPECT_DEATH(changes.SerializeForJs(nullptr), "CHECK failed: changes_data");
}

}  // namespace
}  // namespace syncer
