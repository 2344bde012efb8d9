// Presence: sessions replacing, expiring and clearing, who else is active on
// a thread, and the messaging field.

#include "syncer/core/store/presence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "syncer/core/base/timestamp.h"
#include "syncer/core/store/changes.h"

namespace syncer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr int64_t kStartSeconds = 1800000000;
int64_t fake_now_usec = 0;
int64_t FakeClock() { return fake_now_usec; }

class PresenceTest : public ::testing::Test {
 protected:
  PresenceTest() : presence_("me", &FakeClock) { fake_now_usec = kStartSeconds * 1000000; }

  static int64_t NowSeconds() { return fake_now_usec / 1000000; }
  static void Advance(int64_t seconds) { fake_now_usec += seconds * 1000000; }

  // A session seen `age` seconds ago.
  static Session MakeSession(const std::string& user_id, const std::string& session_id, int64_t age,
                             const std::string& thread_id = "", bool active = true) {
    Session session;
    session.set_user_id(user_id);
    session.set_session_id(session_id);
    session.set_now((NowSeconds() - age) * 1000);
    session.set_active(active);
    if (!thread_id.empty()) session.set_thread_id(thread_id);
    return session;
  }

  static UserPresence MakePresence(const std::string& user_id, int64_t reachable_age) {
    UserPresence presence;
    presence.set_user_id(user_id);
    presence.set_last_reachable((NowSeconds() - reachable_age) * 1000);
    return presence;
  }

  // Applies the sessions and presences and returns the presence ids that
  // were reported.
  std::vector<std::string> Apply(const std::vector<Session>& sessions,
                                 const std::vector<UserPresence>& presences = {}) {
    google::protobuf::RepeatedPtrField<Session> session_field(sessions.begin(), sessions.end());
    google::protobuf::RepeatedPtrField<UserPresence> presence_field(presences.begin(),
                                                                    presences.end());
    Changes changes(Changes::SOURCE_NETWORK);
    presence_.ApplyUpdates(session_field, presence_field, &changes);
    return PresenceIds(changes);
  }

  // Clears the sessions and returns the presence ids of what was stored.
  std::vector<std::string> Clear() {
    Changes changes(Changes::SOURCE_LOCAL);
    presence_.ClearSessions(&changes);
    return PresenceIds(changes);
  }

  static std::vector<std::string> PresenceIds(const Changes& changes) {
    ChangesData data;
    changes.SerializeForJs(&data);
    return std::vector<std::string>(data.presence_ids().begin(), data.presence_ids().end());
  }

  Presence presence_;
};

TEST_F(PresenceTest, StaleSessionsAreReportedButNotKept) {
  EXPECT_THAT(Apply({MakeSession("old", "s", 61), MakeSession("recent", "s", 60)}),
              ElementsAre("old", "recent"));
  EXPECT_THAT(Clear(), ElementsAre("recent"));
  EXPECT_THAT(Clear(), IsEmpty());
}

TEST_F(PresenceTest, ActiveWhileYoungerThanTwentySeconds) {
  Apply({MakeSession("a", "s", 19, "t19"), MakeSession("b", "s", 20, "t20"),
         MakeSession("c", "s", -30, "future")});
  EXPECT_TRUE(presence_.HasOtherActiveSession("t19"));
  EXPECT_FALSE(presence_.HasOtherActiveSession("t20"));
  EXPECT_TRUE(presence_.HasOtherActiveSession("future"));
  EXPECT_TRUE(presence_.IsUserOnline("a"));
  EXPECT_FALSE(presence_.IsUserOnline("b"));

  // A session without a time is kept but never active, and never expires.
  Session timeless = MakeSession("d", "s", 0, "timeless");
  timeless.clear_now();
  Apply({timeless});
  EXPECT_FALSE(presence_.HasOtherActiveSession("timeless"));
  Advance(3600);
  Apply({});
  EXPECT_THAT(Clear(), ElementsAre("d", "timeless"));
}

TEST_F(PresenceTest, ASessionThatMovesLeavesItsOldThread) {
  Apply({MakeSession("other", "s", 0, "A")});
  EXPECT_TRUE(presence_.HasOtherActiveSession("A"));
  // The stored session is reported as well as the new one.
  EXPECT_THAT(Apply({MakeSession("other", "s", 0, "B")}), ElementsAre("other", "A", "B"));
  EXPECT_FALSE(presence_.HasOtherActiveSession("A"));
  EXPECT_TRUE(presence_.HasOtherActiveSession("B"));
}

TEST_F(PresenceTest, FolderKeysOfTheFolderUnion) {
  Session session = MakeSession("other", "s", 0);
  session.set_folder_union("AAAAAAAAAAA;BBBBBBBBBBB;CCCC");
  Apply({session});
  std::set<std::string> users;
  presence_.GetActiveSessionUsers("AAAAAAAAAAA", &users);
  presence_.GetActiveSessionUsers("BBBBBBBBBBB", &users);
  EXPECT_THAT(users, ElementsAre("other"));
  EXPECT_TRUE(presence_.HasOtherActiveSession("BBBBBBBBBBB"));
  EXPECT_FALSE(presence_.HasOtherActiveSession("CCCC"));

  session.set_folder_union("BBBBBBBBBBB;");
  Apply({session});
  EXPECT_FALSE(presence_.HasOtherActiveSession("AAAAAAAAAAA"));
  EXPECT_TRUE(presence_.HasOtherActiveSession("BBBBBBBBBBB"));
}

TEST_F(PresenceTest, AnOlderReportReplacesTheSessionButNotItsKeyEntry) {
  Session newer = MakeSession("other", "s", 1, "t");
  newer.set_messaging("t-5");
  Session older = MakeSession("other", "s", 10, "t");
  older.set_messaging("t-5");
  Apply({newer});
  Apply({older});

  // Eleven seconds later the older report is no longer active while the
  // newer one still is: the key entry kept the newer report, the user's
  // session is the older one.
  Advance(11);
  EXPECT_TRUE(presence_.HasOtherActiveSession("t"));
  std::map<std::string, int64_t> users;
  presence_.GetActiveUsers("t", &users);
  EXPECT_THAT(users, IsEmpty());
}

TEST_F(PresenceTest, SweepsAtMostEveryFiveSeconds) {
  Apply({MakeSession("u", "s", 58)});  // the first call sweeps
  Advance(4);                          // the session is stale now
  EXPECT_THAT(Apply({}), IsEmpty());
  Advance(1);
  EXPECT_THAT(Apply({}), ElementsAre("u"));
  EXPECT_THAT(Clear(), IsEmpty());
}

TEST_F(PresenceTest, SweepDropsKeyEntriesOfInactiveSessions) {
  Apply({MakeSession("other", "s", 0, "t")});
  Advance(25);
  EXPECT_THAT(Apply({}), IsEmpty());  // inactive, not stale: nothing reported
  EXPECT_FALSE(presence_.HasOtherActiveSession("t"));
  EXPECT_THAT(Clear(), ElementsAre("other", "t"));
}

TEST_F(PresenceTest, OwnSessionsCountFromTwo) {
  Apply({MakeSession("me", "one", 0, "t")});
  EXPECT_FALSE(presence_.HasOtherActiveSession("t"));
  Apply({MakeSession("me", "two", 0, "t")});
  EXPECT_TRUE(presence_.HasOtherActiveSession("t"));

  // active2 counts as active here.
  Session other = MakeSession("other", "s", 0, "u", false);
  other.set_active2(true);
  Apply({other});
  EXPECT_TRUE(presence_.HasOtherActiveSession("u"));
}

TEST_F(PresenceTest, ClearSessionsReportsEachSessionOnceAndKeepsPresences) {
  Apply({MakeSession("a", "1", 0, "t1"), MakeSession("a", "2", 0, "t2"),
         MakeSession("b", "1", 30, "t1")},
        {MakePresence("c", 10)});
  EXPECT_THAT(Clear(), ElementsAre("a", "b", "t1", "t2"));
  EXPECT_FALSE(presence_.HasOtherActiveSession("t1"));
  EXPECT_FALSE(presence_.IsUserOnline("a"));
  EXPECT_TRUE(presence_.IsUserOnline("c"));
}

TEST_F(PresenceTest, ActiveUsersOfAThread) {
  Session a = MakeSession("a", "1", 0, "x");
  a.set_messaging("t-100,u-7");
  Session b = MakeSession("b", "1", 0, "x");
  b.set_messaging("t10-5");  // names "t" only as a substring
  Session c = MakeSession("c", "1", 0, "x", false);
  c.set_active2(true);  // active2 alone does not count
  c.set_messaging("t-1");
  Session own = MakeSession("me", "1", 0, "x");
  own.set_messaging("t");
  Apply({a, b, c, own});

  std::map<std::string, int64_t> users;
  presence_.GetActiveUsers("t", &users);
  EXPECT_THAT(users, ElementsAre(Pair("a", 100), Pair("me", 0)));
}

TEST_F(PresenceTest, OnlineAndPresenceInfo) {
  EXPECT_TRUE(presence_.IsUserOnline("me"));
  Session web = MakeSession("a", "1", 0, "t");
  web.set_active2(true);
  web.set_device(proto::http::Device_Type_WEB);
  web.set_mode(Session_Mode_DOCUMENT_MODE);
  web.set_document_id("editing");
  web.set_editing(true);
  Session phone = MakeSession("a", "2", 0, "t");
  phone.set_active2(true);
  phone.set_device(proto::http::Device_Type_IPHONE);
  phone.set_mode(Session_Mode_THREAD_MODE);
  phone.set_document_id("viewing");
  Session desktop_not_active2 = MakeSession("a", "3", 0, "t");
  desktop_not_active2.set_device(proto::http::Device_Type_MAC);
  Apply({web, phone, desktop_not_active2}, {MakePresence("b", 10), MakePresence("c", 400)});

  Presence::Info a;
  presence_.GetPresenceInfo("a", &a);
  EXPECT_TRUE(a.online);
  EXPECT_EQ(proto::http::Device_Type_WEB, a.device);
  EXPECT_THAT(a.editing_document_ids, ElementsAre("editing"));
  EXPECT_THAT(a.active_document_ids, ElementsAre("viewing"));

  Presence::Info b;
  presence_.GetPresenceInfo("b", &b);
  EXPECT_TRUE(b.online);
  EXPECT_EQ(0, b.last_online);
  EXPECT_TRUE(presence_.IsUserOnline("b"));

  // Unreachable: offline since the later of its two times.
  UserPresence c_presence = MakePresence("c", 400);
  c_presence.set_last_active((NowSeconds() - 350) * 1000 + 999);
  Apply({}, {c_presence});
  Presence::Info c;
  presence_.GetPresenceInfo("c", &c);
  EXPECT_FALSE(c.online);
  EXPECT_EQ(NowSeconds() - 350, c.last_online);
  EXPECT_FALSE(presence_.IsUserOnline("c"));
}

// Writers and readers on several threads at once, as the network, host and
// handler threads use it.
TEST(PresenceThreadsTest, UpdatesAndQuestionsFromSeveralThreads) {
  Presence presence("me");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&presence, t] {
      for (int i = 0; i < 500; ++i) {
        google::protobuf::RepeatedPtrField<Session> sessions;
        Session* session = sessions.Add();
        session->set_user_id("user" + std::to_string(t));
        session->set_session_id(std::to_string(i % 7));
        session->set_thread_id("thread" + std::to_string(i % 3));
        session->set_messaging("thread" + std::to_string(i % 3) + "-" + std::to_string(i));
        session->set_active(true);
        session->set_now(timestamp() / 1000);
        Changes changes(Changes::SOURCE_NETWORK);
        presence.ApplyUpdates(sessions, {}, &changes);
        presence.HasOtherActiveSession("thread1");
        std::map<std::string, int64_t> users;
        presence.GetActiveUsers("thread2", &users);
        if (i % 100 == 99) presence.ClearSessions(&changes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Changes changes(Changes::SOURCE_LOCAL);
  presence.ClearSessions(&changes);
  presence.ClearSessions(&changes);
  EXPECT_FALSE(presence.HasOtherActiveSession("thread1"));
}

TEST(PresenceParseMessagingTest, Entries) {
  struct Case {
    const char* messaging;
    std::map<std::string, int64_t> entries;
  };
  const Case cases[] = {
      {"t1-123,t2,t3-x", {{"t1", 123}, {"t2", 0}, {"t3", 0}}},
      {"", {{"", 0}}},
      {"t-1,t-2", {{"t", 2}}},
      {"t- 42abc,u--3,v-", {{"t", 42}, {"u", -3}, {"v", 0}}},
      {"a,", {{"a", 0}, {"", 0}}},
      {"t-9223372036854775807", {{"t", INT64_MAX}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, int64_t> entries;
    Presence::ParseMessaging(c.messaging, &entries);
    EXPECT_EQ(c.entries, entries) << c.messaging;
  }
}

}  // namespace
}  // namespace syncer
