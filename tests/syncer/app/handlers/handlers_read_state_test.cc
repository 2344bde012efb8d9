/*
 * Runs the handlers that mark threads, all threads and signals as read or unread, and the inbox
 * update, against a fixture store, and checks what each leaves behind. A fixture constructor
 * builds a payload and applies it as server data; a test then sends a request through Call and
 * reads the objects back. Three kinds of trace are compared: the stored fields, the field numbers
 * in an object's dirty list, and the change set with the ids written. Dump taken before and after
 * a call shows that a refused or needless call left the store alone. Several tests make calls in
 * sequence on one store, so the order of their cases matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/keys.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

// Differs from 0 and from kStartUsec, so one look at a read time tells the three outcomes apart: 5
// was left alone, kStartUsec was stamped by reading, and 0 was cleared by unreading.
constexpr int64_t kReadUsec = 5;

// A group chat of 40 messages (sequence i for the i-th, one of them sent
// with a much later sequence), read up to message 20, the newest 35
// visible in the inbox, and a reply chain on message 5 whose newest reply
// has sequence 45; every message carries a read time. The user's
// membership is also read up to 20.
class ReadStateTest : public ChatHandlersFixture {
 protected:
  // The thread and member ids are made before the body runs because the messages, the thread and
  // the member record all refer to them.
  ReadStateTest() : thread_(NewId(proto::id::THREAD)), member_(NewId(proto::id::THREAD_MEMBER)) {
    Payload payload;
    for (int i = 1; i <= 40; ++i) {
      Message message = ServerMessage(NewId(proto::id::MESSAGE), thread_, kStartUsec + i);
      message.set_sequence(i);
      message.set_read_usec(kReadUsec);
      // Message 10 arrived late: the 31st newest, so only the unread walk
      // reaches it; message 9 is beyond both walks.
      if (i == 9 || i == 10) message.set_sent_sequence(100);
      messages_.push_back(message.id());
      AddTo(message, &payload);
    }
    // Both replies lie above the marker of 20, but only the second is flagged as the last for its
    // annotation. That lets the tests show that the older reply, 44, keeps its read time while 45
    // changes.
    for (int i = 0; i < 2; ++i) {
      Message reply = ServerMessage(NewId(proto::id::MESSAGE), thread_, kStartUsec + 50 + i);
      reply.set_sequence(44 + i);
      reply.set_sent_sequence(44 + i);
      reply.set_read_usec(kReadUsec);
      reply.mutable_annotation()->set_id(messages_[4]);
      reply.mutable_annotation()->set_is_last_for_annotation(i == 1);
      replies_.push_back(reply.id());
      AddTo(reply, &payload);
    }
    Thread thread = ServerThread(thread_);
    thread.set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
    thread.set_inbox_position(kStartUsec);
    thread.set_member_id(member_);
    thread.add_reachable_permits(proto::access::ALL);
    thread.set_seen_message_sequence(20);
    // The count, the flag and the deprecated read state below are set so that a test can see them
    // being cleared; left unset, the checks for their absence would pass without the handler doing
    // anything.
    thread.set_unread_count(3);
    thread.set_from_mark_as_unread(true);
    Thread_InboxRecord* inbox = thread.mutable_inbox_record();
    inbox->set_deprecated_read_state(Thread::UNREAD);
    // Marking as unread takes its limit from this number less one: 36 gives 35, so messages 36 to
    // 40 lie above the limit.
    inbox->set_max_inbox_visible_message_sequence(36);
    Message* snippet = inbox->mutable_snippet_message();
    // The two snippet numbers differ, so a test can tell which of them a handler used: 33 means
    // the sent sequence, 31 the plain one.
    snippet->set_sequence(31);
    snippet->set_sent_sequence(33);
    AddTo(thread, &payload);
    ThreadMember* member = AddServerCopy(payload.mutable_thread_members(), member_, thread_);
    member->set_thread_id(thread_);
    member->set_user_id(kUser);
    // The member record holds a marker of its own beside the thread's. Reading leaves it at 20,
    // while unreading moves it, so both have to be checked.
    member->set_seen_message_sequence(20);
    Apply(payload);
  }

  // Changes the stored thread as a server answer would.
  template <typename Edit>
  void EditThread(const Edit& edit) {
    Thread thread = Read<Thread>(thread_);
    edit(&thread);
    // The sequence goes up by one so that the edited copy counts as newer than the stored one when
    // the payload is applied.
    thread.set_sequence(thread.sequence() + 1);
    Payload payload;
    AddTo(thread, &payload);
    Apply(payload);
  }

  bool MarkRead(int64_t sequence) {
    proto::handlers::ThreadMarkAsRead_Request request;
    request.set_thread_id(thread_);
    // Zero stands for no sequence: the field stays unset, which asks the handler to read up to the
    // newest message instead of a given one.
    if (sequence != 0) request.set_sequence(sequence);
    return Call(proto::handlers::THREAD_MARK_AS_READ, request);
  }
  bool MarkUnread() {
    proto::handlers::ThreadMarkAsUnread_Request request;
    request.set_thread_id(thread_);
    return Call(proto::handlers::THREAD_MARK_AS_UNREAD, request);
  }

  // The read times of messages 1..40, then of the two replies.
  std::vector<int64_t> ReadTimes() {
    std::vector<int64_t> times;
    for (const std::string& id : messages_) times.push_back(Read<Message>(id).read_usec());
    for (const std::string& id : replies_) times.push_back(Read<Message>(id).read_usec());
    return times;
  }
  // Read times where messages `from`..`to` (1-based) and the listed
  // replies have `changed`, all others the fixture's.
  static std::vector<int64_t> Expected(int from, int to, std::vector<int> also, int64_t changed,
                                       bool newest_reply) {
    // The 42 slots follow the order of ReadTimes: message i is at index i - 1, and the replies are
    // at 40 and 41. A range with `from` above `to`, such as (1, 0), changes nothing, which is how
    // the tests say that no read time moved.
    std::vector<int64_t> times(42, kReadUsec);
    for (int i = from; i <= to; ++i) times[i - 1] = changed;
    for (int i : also) times[i - 1] = changed;
    if (newest_reply) times[41] = changed;
    return times;
  }
  // Read times are stored without marking the messages dirty; only the thread carries the change
  // to be saved. A dirty message here would mean that the handler had queued an edit for it.
  void ExpectNoMessageDirty() {
    for (const std::string& id : messages_) EXPECT_FALSE(Dirty(id)) << id;
    for (const std::string& id : replies_) EXPECT_FALSE(Dirty(id)) << id;
  }

  const std::string thread_;
  const std::string member_;
  std::vector<std::string> messages_;
  std::vector<std::string> replies_;
};

TEST_F(ReadStateTest, ReadingStampsTheThirtyNewestAboveTheMarkerAndTheNewestReply) {
  ASSERT_TRUE(MarkRead(0));
  // Messages 11..40 are loaded; 21..40 and the newest reply are above the
  // marker. Message 10 (sent late) is beyond the walk.
  EXPECT_EQ(ReadTimes(), Expected(21, 40, {}, kStartUsec, true));
  ExpectNoMessageDirty();
  const Thread thread = Read<Thread>(thread_);
  // The marker goes to 45, the sequence of the newest reply, and not to 40, the last message of
  // the main run.
  EXPECT_EQ(thread.seen_message_sequence(), 45);
  EXPECT_FALSE(thread.has_unread_count());
  EXPECT_FALSE(thread.has_from_mark_as_unread());
  EXPECT_FALSE(thread.inbox_record().has_deprecated_read_state());
  // The vectors are compared in order, so a handler that lists the same field numbers in another
  // order fails here.
  EXPECT_EQ(DirtyOf(thread.dirty()), (std::vector<int>{16, 13, 17}));
  EXPECT_TRUE(Dirty(thread_));
  EXPECT_TRUE(changes_->unread_count_changed());
  // Reading moves the thread's marker only; the member record keeps its 20.
  EXPECT_EQ(Read<ThreadMember>(member_).seen_message_sequence(), 20);
  EXPECT_TRUE(Contains(Written(), thread_));
  EXPECT_FALSE(Contains(Written(), messages_[9]));  // below the marker
}

TEST_F(ReadStateTest, AGivenSequenceMovesOnlyTheMarker) {
  struct Case {
    int64_t sequence;
    bool moves;
  } cases[] = {{30, true}, {20, false}, {10, false}};
  // The cases share one store, so their order counts. The first moves the marker from 20 to 30; 20
  // and 10 then both lie below it and must leave the store as it was, though the call still
  // answers true.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    const auto before = Dump();
    ASSERT_TRUE(MarkRead(c.sequence));
    EXPECT_EQ(ReadTimes(), Expected(1, 0, {}, 0, false));
    if (!c.moves) {
      EXPECT_EQ(Dump(), before);
      EXPECT_TRUE(changes_->empty());
      continue;
    }
    const Thread thread = Read<Thread>(thread_);
    EXPECT_EQ(thread.seen_message_sequence(), c.sequence);
    // Just the thread is written: with a given sequence the messages are not touched, even those
    // between the old marker and the new one.
    EXPECT_EQ(Written(), std::vector<std::string>{thread_});
  }
}

TEST_F(ReadStateTest, AMemberWithoutTheActivityPermitReadsUpToTheSnippet) {
  // The member id stays and the permits shrink to READ_DOCUMENT. The call then no longer reaches
  // the messages: the marker stops at the snippet's 33 instead of the newest reply's 45, and no
  // read time changes.
  EditThread([](Thread* thread) {
    thread->clear_reachable_permits();
    thread->add_reachable_permits(proto::access::READ_DOCUMENT);
  });
  ASSERT_TRUE(MarkRead(0));
  EXPECT_EQ(Read<Thread>(thread_).seen_message_sequence(), 33);  // the snippet's sent sequence
  EXPECT_EQ(ReadTimes(), Expected(1, 0, {}, 0, false));
  EXPECT_EQ(Written(), std::vector<std::string>{thread_});
}

TEST_F(ReadStateTest, ANonMemberReadsTheMessagesWhateverThePermits) {
  // With the member id gone the permits no longer decide. They are cleared altogether here, yet
  // the marker still reaches 45, as it does for a member with ALL.
  EditThread([](Thread* thread) {
    thread->clear_member_id();
    thread->clear_reachable_permits();
  });
  ASSERT_TRUE(MarkRead(0));
  EXPECT_EQ(Read<Thread>(thread_).seen_message_sequence(), 45);
}

TEST_F(ReadStateTest, UnreadingClearsTheThirtyOneNewestAboveTheLimitAndMovesBothMarkers) {
  // Raises the thread's marker above the limit of 35. With the fixture's 20 the handler would
  // leave the thread alone, and the checks on it below could not hold.
  EditThread([](Thread* thread) { thread->set_seen_message_sequence(40); });
  ASSERT_TRUE(MarkUnread());
  // Limit 35: of the 31 newest (10..40) and the newest reply, those whose
  // top sequence is above 35 lose their read time; message 10 by its sent
  // sequence.
  EXPECT_EQ(ReadTimes(), Expected(36, 40, {10}, 0, true));
  ExpectNoMessageDirty();
  // ReadTimes gives 0 both for a field set to zero and for one that is absent; this check shows
  // that the read time is removed.
  EXPECT_FALSE(Read<Message>(messages_[39]).has_read_usec());
  const ThreadMember member = Read<ThreadMember>(member_);
  // The member's marker is set to the limit whichever side it was on: here it goes up from 20 to
  // 35, while the thread's comes down from 40.
  EXPECT_EQ(member.seen_message_sequence(), 35);
  EXPECT_EQ(member.dirty_size(), 0);
  EXPECT_FALSE(Dirty(member_));
  const Thread thread = Read<Thread>(thread_);
  EXPECT_EQ(thread.seen_message_sequence(), 35);
  // The count becomes 1 whatever it was before and however many messages turned unread: the
  // fixture stored 3, and five messages of the main run lie above the limit.
  EXPECT_EQ(thread.unread_count(), 1);
  EXPECT_TRUE(thread.from_mark_as_unread());
  EXPECT_FALSE(thread.inbox_record().has_deprecated_read_state());
  EXPECT_EQ(DirtyOf(thread.dirty()), (std::vector<int>{16, 13, 17}));
  EXPECT_TRUE(Contains(Written(), member_));
  EXPECT_TRUE(changes_->unread_count_changed());
}

TEST_F(ReadStateTest, UnreadingBelowTheLimitLeavesTheThreadButNotTheMessages) {
  // The marker (20) is below the limit (35): the thread stays.
  const Thread before = Read<Thread>(thread_);
  ASSERT_TRUE(MarkUnread());
  // The serialized bytes are compared, so a change to any field of the thread would show, its
  // dirty list included.
  EXPECT_EQ(Read<Thread>(thread_).SerializeAsString(), before.SerializeAsString());
  EXPECT_EQ(ReadTimes(), Expected(36, 40, {10}, 0, true));
  EXPECT_EQ(Read<ThreadMember>(member_).seen_message_sequence(), 35);
}

TEST_F(ReadStateTest, UnreadingWithoutAnInboxRecordUsesMinusOne) {
  // Without the record the highest visible sequence reads as 0, and 0 less one gives a limit of
  // -1. Each of the 31 messages walked is above that, so 10 to 40 lose their read time, while 1 to
  // 9 are out of reach.
  EditThread([](Thread* thread) { thread->clear_inbox_record(); });
  ASSERT_TRUE(MarkUnread());
  EXPECT_EQ(ReadTimes(), Expected(10, 40, {}, 0, true));
  EXPECT_EQ(Read<ThreadMember>(member_).seen_message_sequence(), -1);
  const Thread thread = Read<Thread>(thread_);
  EXPECT_EQ(thread.seen_message_sequence(), -1);
  EXPECT_EQ(thread.unread_count(), 1);
  // The record was removed by the edit above and is there again after the call, so code that asks
  // whether a thread has one gets a different answer after an unread.
  EXPECT_TRUE(thread.has_inbox_record());
}

TEST_F(ReadStateTest, GuestThreadsMissingMessagesAndBadIdsChangeNothing) {
  // A message record gone from under its index entry.
  Thread guest = ServerThread(NewId(proto::id::THREAD));
  guest.set_is_guest(true);
  guest.set_unread_count(1);
  Payload payload;
  AddTo(guest, &payload);
  Apply(payload);
  // Each id is tried with both calls: a guest thread, ids of a message and a member, an empty
  // string, a malformed temporary id and a thread id that was never stored. The dump is compared
  // once, after the whole list.
  for (bool unread : {false, true}) {
    SCOPED_TRACE(unread);
    const auto before = Dump();
    for (const std::string& id :
         {guest.id(), messages_[0], member_, std::string(), std::string("temp:xyz"),
          NewId(proto::id::THREAD)}) {
      SCOPED_TRACE(id);
      proto::handlers::ThreadMarkAsRead_Request read;
      read.set_thread_id(id);
      proto::handlers::ThreadMarkAsUnread_Request unread_request;
      unread_request.set_thread_id(id);
      EXPECT_FALSE(unread ? Call(proto::handlers::THREAD_MARK_AS_UNREAD, unread_request)
                          : Call(proto::handlers::THREAD_MARK_AS_READ, read));
      EXPECT_TRUE(changes_->empty());
    }
    EXPECT_EQ(Dump(), before);
  }
  // Deletes the record of message 31 straight from the database, so what the store keeps about it
  // elsewhere stays. Message 31 lies in the range of both walks, 11 to 40 for reading and 10 to 40
  // for unreading, so each meets the gap and must fail before it writes anything.
  leveldb::WriteBatch gone;
  gone.Delete(ObjectKey(proto::id::MESSAGE, messages_[30]));
  ASSERT_TRUE(database_.storage()->db()->Write(db::WriteOptions(), &gone).ok());
  EditThread([](Thread* thread) { thread->set_seen_message_sequence(40); });
  const auto before = Dump();
  EXPECT_FALSE(MarkRead(0));
  EXPECT_FALSE(MarkUnread());
  EXPECT_EQ(Dump(), before);
}

// Each call appends its three field numbers without looking for earlier ones. Code that reads the
// dirty list has to cope with repeats.
TEST_F(ReadStateTest, TwoReadsBeforeASaveListTheNumbersTwice) {
  ASSERT_TRUE(MarkRead(30));
  ASSERT_TRUE(MarkRead(35));
  EXPECT_EQ(DirtyOf(Read<Thread>(thread_).dirty()), (std::vector<int>{16, 13, 17, 16, 13, 17}));
}

// MARK_ALL_THREADS_READ over the generated account and threads of each
// kind the inbox-only choice skips.
class MarkAllReadTest : public ChatHandlersFixture {
 protected:
  MarkAllReadTest() {
    Payload payload;
    // Builds a thread that counts as unread, with two unread messages and a snippet at 9 beyond
    // the marker at 4. `edit` runs last and can override any of these defaults, so each named
    // thread differs from the first in a single respect.
    auto add = [&](const std::string& name, const std::function<void(Thread*)>& edit) {
      Thread thread = ServerThread(NewId(proto::id::THREAD));
      thread.set_inbox_position(kStartUsec);
      thread.set_unread_count(2);
      thread.set_seen_message_sequence(4);
      thread.mutable_inbox_record()->set_deprecated_read_state(Thread::UNREAD);
      Message* snippet = thread.mutable_inbox_record()->mutable_snippet_message();
      snippet->set_sequence(9);
      snippet->set_sent_sequence(3);  // the scan reads `sequence`
      edit(&thread);
      ids_[name] = thread.id();
      AddTo(thread, &payload);
    };
    add("unread", [](Thread*) {});
    add("hidden", [](Thread* t) { t->set_notification_level(proto::users::NotificationLevel::HIDDEN); });
    add("not_in_inbox", [](Thread* t) { t->mutable_notification_settings()->set_show_in_inbox(false); });
    add("deleted", [](Thread* t) { t->set_deleted(true); });
    add("guest", [](Thread* t) { t->set_is_guest(true); });
    add("no_position", [](Thread* t) { t->clear_inbox_position(); });
    // This thread and the next two are left alone in both modes: one has no unread count, one has
    // its marker level with the snippet (9 against 9), and one has no snippet to compare with.
    add("read_count", [](Thread* t) { t->set_unread_count(0); });
    add("snippet_seen", [](Thread* t) { t->set_seen_message_sequence(9); });
    add("no_snippet", [](Thread* t) { t->mutable_inbox_record()->clear_snippet_message(); });
    Apply(payload);
  }

  std::map<std::string, std::string> ids_;
};

TEST_F(MarkAllReadTest, MarksTheUnreadThreadsAndSkipsWhatTheInboxDoesNotShow) {
  struct Case {
    bool inbox_only;
    std::vector<std::string> marked;
  } cases[] = {
      {true, {"unread"}},
      {false, {"unread", "hidden", "not_in_inbox", "deleted", "guest", "no_position"}},
  };
  // The inbox-only case must come first, since the wider one marks what it has to skip. In the
  // second round "unread" is already read; its dirty list still holds three numbers and not six,
  // which shows that the call passed it over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inbox_only);
    metrics_.clear();
    proto::handlers::MarkAllThreadsRead_Request request;
    request.set_inbox_only(c.inbox_only);
    ASSERT_TRUE(Call(proto::handlers::MARK_ALL_THREADS_READ, request));
    EXPECT_EQ(MetricCount("mark_all_threads_read"), 1);
    for (const auto& entry : ids_) {
      SCOPED_TRACE(entry.first);
      const Thread thread = Read<Thread>(entry.second);
      const bool marked = std::find(c.marked.begin(), c.marked.end(), entry.first) != c.marked.end();
      if (!marked) {
        EXPECT_FALSE(thread.from_mark_all_as_read());
        EXPECT_EQ(thread.dirty_size(), 0);
        continue;
      }
      EXPECT_TRUE(thread.from_mark_all_as_read());
      EXPECT_EQ(thread.seen_message_sequence(), 9);
      EXPECT_FALSE(thread.has_unread_count());
      EXPECT_FALSE(thread.inbox_record().has_deprecated_read_state());
      // The last number is 29, where reading a single thread gives 17; the first two are the same.
      EXPECT_EQ(DirtyOf(thread.dirty()), (std::vector<int>{16, 13, 29}));
    }
    // Looks at the ids written as well, because a skipped thread that was rewritten without any
    // change would pass the field checks above.
    for (const std::string& id : Written()) {
      for (const auto& entry : ids_) {
        const bool marked =
            std::find(c.marked.begin(), c.marked.end(), entry.first) != c.marked.end();
        if (!marked) {
          EXPECT_NE(id, entry.second) << entry.first;
        }
      }
    }
  }
  // No thread of the store is left unread beyond its snippet.
  database_.storage()->ReadType(
      proto::id::THREAD, [](const leveldb::Slice& id, const google::protobuf::Message& object) {
        // The scan is limited to THREAD records, which is what makes the cast valid. It covers the
        // account's generated threads too, not only the nine named ones.
        const Thread& thread = static_cast<const Thread&>(object);
        EXPECT_FALSE(thread.unread_count() >= 1 && thread.inbox_record().has_snippet_message() &&
                     thread.inbox_record().snippet_message().sequence() >
                         thread.seen_message_sequence())
            << id.ToString();
      });
  // Nothing left: true, the metric, no write.
  metrics_.clear();
  // This request leaves inbox_only unset. After the wider round nothing unread remains, so the
  // change set stays empty.
  ASSERT_TRUE(Call(proto::handlers::MARK_ALL_THREADS_READ,
                   proto::handlers::MarkAllThreadsRead_Request()));
  EXPECT_TRUE(changes_->empty());
  EXPECT_EQ(MetricCount("mark_all_threads_read"), 1);
}

TEST_F(MarkAllReadTest, AnEmptyStoreRecordsTheMetricAndAnswersTrue) {
  // `dir` is declared before the database so that it is destroyed after it; the files are still
  // there when the database closes.
  TempDir dir;
  Database empty;
  ASSERT_TRUE(empty.Open(kUser, dir.path(), "https://api.example.com/", false, true, true,
                         nullptr, nullptr));
  // Call works on the fixture's own database, so the handler is built here on the empty one and
  // invoked directly.
  Handlers on_empty(&empty, app_.get());
  Changes changes(Changes::SOURCE_LOCAL);
  proto::handlers::MarkAllThreadsRead_Response response;
  EXPECT_TRUE(on_empty.MarkAllThreadsRead(proto::handlers::MarkAllThreadsRead_Request(), &response,
                                          &changes));
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(MetricCount("mark_all_threads_read"), 1);
}

TEST_F(MarkAllReadTest, ANewerServerCopyAppliedDuringTheCallIsNeverWrittenOver) {
  // A server answer that reads the thread on the server's side races with
  // the call. When the answer was stored (it is refused once the call has
  // stored its dirty copy), the server's title must survive: the call may
  // not write back the copy its scan saw before the answer.
  const std::string thread_id = ids_["unread"];
  int server_first = 0;
  // Which side wins depends on timing, so the race is run 40 times. Each round first stores an
  // unread copy (marker 4, count 2), then offers a newer one that is already read (marker 9, count
  // 0) with a title that names the round.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Thread server = Read<Thread>(thread_id);
    server.clear_dirty();
    server.clear_from_mark_all_as_read();
    server.set_sequence(server.sequence() + 1);
    server.set_seen_message_sequence(4);
    server.set_unread_count(2);
    // Stored clean, as after a save, so that every round can race.
    ASSERT_TRUE(database_.SaveObject(server, nullptr));
    server.set_sequence(server.sequence() + 1);
    server.set_seen_message_sequence(9);
    server.set_unread_count(0);
    server.set_title("server " + std::to_string(round));
    Payload read;
    AddTo(server, &read);
    // Written by the network thread and read here only after join(), so it needs no lock. An
    // ASSERT that fails inside the lambda leaves only the lambda, and `stored` then stays false.
    bool stored = false;
    std::thread network([&] {
      Changes changes(Changes::SOURCE_NETWORK);
      ASSERT_TRUE(database_.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(read),
                                                &changes, Source_Type_LISTEN));
      ChangesData data;
      changes.Serialize(&data);
      // The change set lists the thread only when the server's copy was taken, which tells the two
      // outcomes apart.
      stored = std::find(data.ids().begin(), data.ids().end(), thread_id) != data.ids().end();
    });
    ASSERT_TRUE(Call(proto::handlers::MARK_ALL_THREADS_READ,
                     proto::handlers::MarkAllThreadsRead_Request()));
    network.join();
    const Thread thread = Read<Thread>(thread_id);
    // The call came first: its dirty copy was in place and the server's answer was refused, so the
    // flag must be set.
    if (!stored) {
      EXPECT_TRUE(thread.from_mark_all_as_read());
      continue;
    }
    ++server_first;
    // The server's copy came first. Its marker of 9 is level with the snippet, so the call has
    // nothing left to mark, and neither its flag nor an older title may appear.
    EXPECT_EQ(thread.title(), server.title());
    EXPECT_FALSE(thread.from_mark_all_as_read());
  }
  // Recorded and not asserted, because a run in which the server never wins a round is still
  // valid.
  RecordProperty("server_first", server_first);
}

// Signals (activity notifications) seen and read.
class SignalsTest : public ChatHandlersFixture {
 protected:
  SignalsTest() {
    Payload payload;
    for (int i = 0; i < 3; ++i) {
      Signal* signal = AddServerCopy(payload.mutable_signals(), NewId(proto::id::SIGNAL), kUser);
      signal->set_read(false);
      // Both times are nonzero and differ from each other and from kStartUsec, so zeroing them or
      // stamping a new time is visible.
      signal->set_unread_usec(kStartUsec - 10);
      signal->set_unseen_usec(kStartUsec - 20);
      signals_.push_back(signal->id());
    }
    Apply(payload);
  }
  std::vector<std::string> signals_;
};

TEST_F(SignalsTest, SeenAndReadSetTheirFieldsOnStoredSignalsOnly) {
  const std::string unknown = NewId(proto::id::SIGNAL);
  proto::handlers::MarkSignalsAsSeen_Request seen;
  // The list mixes two stored signals with an unknown id, a repeat of the first and an id of
  // another kind. The last two and the unknown one must add nothing: two ids are written, each
  // once.
  for (const std::string& id : {signals_[0], unknown, signals_[1], signals_[0], std::string(kUser)}) {
    seen.add_signal_ids(id);
  }
  ASSERT_TRUE(Call(proto::handlers::MARK_SIGNALS_AS_SEEN, seen));
  std::vector<std::string> written = Written();
  std::sort(written.begin(), written.end());
  std::vector<std::string> expected{signals_[0], signals_[1]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
  for (int i = 0; i < 2; ++i) {
    const Signal signal = Read<Signal>(signals_[i]);
    EXPECT_TRUE(signal.read());
    EXPECT_TRUE(signal.has_read());
    EXPECT_EQ(signal.unread_usec(), 0);
    // The time is set to zero and stays present, unlike a message's read time, which marking as
    // unread removes.
    EXPECT_TRUE(signal.has_unseen_usec());
    EXPECT_EQ(signal.unseen_usec(), 0);
    // The first signal was named twice in the request, yet its dirty list has each number once.
    EXPECT_EQ(DirtyOf(signal.dirty()), (std::vector<int>{11, 23, 22}));
  }
  EXPECT_FALSE(Read<Signal>(signals_[2]).read());

  struct Case {
    bool read;
    int64_t unread_usec;
  } cases[] = {{false, kStartUsec}, {true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    proto::handlers::SetSignalsRead_Request request;
    request.add_signal_ids(signals_[2]);
    request.add_signal_ids(unknown);
    request.set_read(c.read);
    ASSERT_TRUE(Call(proto::handlers::SET_SIGNALS_READ, request));
    const Signal signal = Read<Signal>(signals_[2]);
    EXPECT_EQ(signal.read(), c.read);
    EXPECT_EQ(signal.unread_usec(), c.unread_usec);
    EXPECT_EQ(Written(), std::vector<std::string>{signals_[2]});
  }
  // Two calls append two numbers each, and the order differs from seen: 22 comes before 23 here.
  EXPECT_EQ(DirtyOf(Read<Signal>(signals_[2]).dirty()), (std::vector<int>{22, 23, 22, 23}));

  // Only unknown ids: an empty write, true.
  proto::handlers::MarkSignalsAsSeen_Request none;
  none.add_signal_ids(unknown);
  const auto before = Dump();
  EXPECT_TRUE(Call(proto::handlers::MARK_SIGNALS_AS_SEEN, none));
  EXPECT_EQ(Dump(), before);
}

// UPDATE_INBOX hands over to the application's inbox update.
class UpdateInboxTest : public ChatHandlersFixture {};

TEST_F(UpdateInboxTest, AnswersWhatTheInboxUpdateAnswers) {
  proto::api::SyncerResponse answer;
  // This time becomes the sync time the inbox lacks at first, so the second call below goes to
  // "partial" instead of "zero-partial".
  answer.mutable_payloads()->set_min_updated_usec(kStartUsec);
  const std::string fetched = NewId(proto::id::THREAD);
  *answer.mutable_payloads()->add_threads() = ServerThread(fetched);
  service_.AnswerWith("zero-partial", answer);
  service_.AnswerWith("partial", proto::api::SyncerResponse());
  proto::handlers::UpdateInbox_Request request;
  request.set_user_initiated(true);
  // No sync time yet: a zero-partial, whose objects come as a network
  // update, not through the handler's change set.
  ASSERT_TRUE(Call(proto::handlers::UPDATE_INBOX, request));
  EXPECT_TRUE(Stored(fetched));
  EXPECT_TRUE(changes_->empty());
  ASSERT_EQ(Sent<proto::api::PartialRequest>("zero-partial").size(), 1u);
  EXPECT_TRUE(Sent<proto::api::PartialRequest>("zero-partial")[0].user_initiated());
  // Then a partial.
  ASSERT_TRUE(Call(proto::handlers::UPDATE_INBOX, proto::handlers::UpdateInbox_Request()));
  ASSERT_EQ(Sent<proto::api::PartialRequest>("partial").size(), 1u);
  EXPECT_FALSE(Sent<proto::api::PartialRequest>("partial")[0].user_initiated());
  // A failed call.
  service_.SetReply(FakeService::EndpointPath("partial"), Failure());
  EXPECT_FALSE(Call(proto::handlers::UPDATE_INBOX, request));

  // With no application behind it the handler has nothing to hand the request to: it answers
  // false, and the request count shows that nothing was sent.
  Handlers handlers(&database_, nullptr);
  Changes changes(Changes::SOURCE_LOCAL);
  proto::handlers::UpdateInbox_Response response;
  const size_t sent = service_.RequestCount();
  EXPECT_FALSE(handlers.UpdateInbox(request, &response, &changes));
  EXPECT_EQ(service_.RequestCount(), sent);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
