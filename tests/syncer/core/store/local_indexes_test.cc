/*
 * Exercises the lists, counters and lookup maps of LocalIndexes, which are fed directly with
 * signals, threads, contacts and members. A test applies updates in steps to one object, so each
 * expectation builds on the steps before it. Besides the resulting order, the tests check the
 * change record passed to an update, which must name a list when it changed and stay empty when it
 * did not. Contact lists also depend on the user and company objects in storage, so these are
 * saved before the lists are rebuilt.
 */
#include "syncer/core/store/local_indexes.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/sort_value.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/test_store.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {

using testing::TestStore;
using Ids = LocalIndexes::IdList;

class LocalIndexesTest : public ::testing::Test {
 protected:
  // The store owns the object and the fixture only borrows it, so all calls within one test act on
  // the same state.
  LocalIndexes* indexes() { return store_.local_indexes(); }

  Ids List(const std::string& index_id) {
    Ids ids;
    // An index that was never set makes GetIndex return false, and this reports it. An index that
    // exists but is empty passes, which lets tests tell the two apart.
    EXPECT_TRUE(indexes()->GetIndex(index_id, &ids)) << index_id;
    return ids;
  }

  // True only if the record names the list with a change that is not in place. False covers two
  // cases: the list is not mentioned, or its change is in place.
  static bool Reloads(const Changes& changes, const std::string& index_id) {
    ChangesData data;
    changes.Serialize(&data);
    for (const auto& index : data.indexes()) {
      if (index.index_id() == index_id) return !index.in_place();
    }
    return false;
  }

  TestStore store_;
};

TEST_F(LocalIndexesTest, SetIndexReportsOnlyChangedLists) {
  Ids ids;
  // Nothing has set this list yet, so the first SetIndex below counts as a change.
  EXPECT_FALSE(indexes()->GetIndex("Contact/site", &ids));
  Changes first(Changes::SOURCE_LOCAL);
  indexes()->SetIndex("Contact/site", &first, std::make_shared<Ids>(Ids{"a", "b"}));
  EXPECT_TRUE(Reloads(first, "Contact/site"));

  Changes same(Changes::SOURCE_LOCAL);
  // The list is a new object with equal contents. Ids are compared, not pointers, so nothing is
  // reported.
  indexes()->SetIndex("Contact/site", &same, std::make_shared<Ids>(Ids{"a", "b"}));
  EXPECT_TRUE(same.empty());
  Changes reordered(Changes::SOURCE_LOCAL);
  // The same ids in another order do count as a change, because readers show the list in this
  // order.
  indexes()->SetIndex("Contact/site", &reordered, std::make_shared<Ids>(Ids{"b", "a"}));
  EXPECT_TRUE(Reloads(reordered, "Contact/site"));
  EXPECT_EQ((Ids{"b", "a"}), List("Contact/site"));
}

// The times are all plain integers, so the compiler won't notice swapped arguments: unseen,
// display, unread, then badge.
Signal MakeSignal(const std::string& id, int64_t unseen, int64_t display, int64_t unread,
                  int64_t badge = 0) {
  Signal signal;
  signal.set_id(id);
  signal.set_unseen_usec(unseen);
  signal.set_display_usec(display);
  signal.set_unread_usec(unread);
  signal.set_badge_usec(badge);
  return signal;
}

TEST_F(LocalIndexesTest, UnseenSignalsFollowAddsSeenTimeAndRemovals) {
  Payload payload;
  *payload.add_signals() = MakeSignal("s1", 100, 0, 0);
  *payload.add_signals() = MakeSignal("s2", 200, 0, 0);
  // Badged at or before the seen time: seen for the badge although unseen.
  *payload.add_signals() = MakeSignal("s3", 300, 0, 0, 50);
  Signal deleted = MakeSignal("s4", 400, 0, 0);
  deleted.set_deleted(true);
  *payload.add_signals() = deleted;
  // The seen time is set to 50 before the signals arrive. The -1 in the next call then adds
  // signals without moving it.
  indexes()->UpdateUnseenSignals(Payload(), 50);
  indexes()->UpdateUnseenSignals(payload, -1);
  // s1 and s2 count, with 100 and 200 above the seen time of 50. s3 drops out through its badge
  // time of 50, and s4 because it is deleted.
  EXPECT_EQ(2, indexes()->SignalsNumUnseen());
  // The maximum comes from s4: a deleted signal is not counted, but its time is still taken into
  // account.
  EXPECT_EQ(400, indexes()->max_signal_unseen_usec());

  // A seen time of 0 or -1 leaves everything as it was.
  indexes()->UpdateUnseenSignals(Payload(), 0);
  EXPECT_EQ(50, indexes()->seen_signals_usec());
  EXPECT_EQ(2, indexes()->SignalsNumUnseen());

  // Seen up to 250: s1 and s2 go, s3 (and its badge) stay.
  indexes()->UpdateUnseenSignals(Payload(), 250);
  EXPECT_EQ(0, indexes()->SignalsNumUnseen());
  indexes()->UpdateUnseenSignals(Payload(), 300);
  EXPECT_EQ(0, indexes()->SignalsNumUnseen());
  Payload later;
  *later.add_signals() = MakeSignal("s5", 500, 0, 0);
  indexes()->UpdateUnseenSignals(later, -1);
  // 500 lies above the seen time of 300 reached before, so this signal counts. Sending it again as
  // deleted takes it out.
  EXPECT_EQ(1, indexes()->SignalsNumUnseen());
  later.mutable_signals(0)->set_deleted(true);
  indexes()->UpdateUnseenSignals(later, -1);
  EXPECT_EQ(0, indexes()->SignalsNumUnseen());
}

TEST_F(LocalIndexesTest, UnreadSignalsListLatestFirst) {
  Payload payload;
  *payload.add_signals() = MakeSignal("early", 0, 100, 20);
  *payload.add_signals() = MakeSignal("late", 0, 300, 20);
  *payload.add_signals() = MakeSignal("read", 0, 200, 5);
  indexes()->LoadUnreadSignals(payload, 10);
  // With a read time of 10, the unread times of 20 keep "late" and "early", and the 5 drops
  // "read". The order follows the display time, 300 before 100, and not the order of arrival.
  EXPECT_EQ((Ids{"late", "early"}), List("Signal/unread"));
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(indexes()->ReadEntries("Signal/unread", &entries));
  ASSERT_EQ(2u, entries.size());
  // The entry carries the display time in the descending encoding, the same form that stored
  // indexes use for latest-first lists.
  EXPECT_EQ(EncodeSortValue(300, true), entries[0].second);
  EXPECT_FALSE(indexes()->ReadEntries("Contact/site", &entries));

  Changes added(Changes::SOURCE_NETWORK);
  indexes()->UpdateUnreadSignal(MakeSignal("middle", 0, 200, 30), 10, &added);
  EXPECT_EQ((Ids{"late", "middle", "early"}), List("Signal/unread"));
  EXPECT_TRUE(Reloads(added, "Signal/unread"));
  Changes again(Changes::SOURCE_NETWORK);
  indexes()->UpdateUnreadSignal(MakeSignal("middle", 0, 200, 30), 10, &again);
  // The same signal with the same times leaves the list as it is, so no change may be recorded.
  EXPECT_TRUE(again.empty());
  Changes read(Changes::SOURCE_NETWORK);
  // The read time of 40 is applied to the given signal only: "late", with 30, leaves the list,
  // while "early" stays although its unread time is 20.
  indexes()->UpdateUnreadSignal(MakeSignal("late", 0, 300, 30), 40, &read);
  EXPECT_EQ((Ids{"middle", "early"}), List("Signal/unread"));
  EXPECT_TRUE(Reloads(read, "Signal/unread"));

  Changes cleared(Changes::SOURCE_NETWORK);
  // Unlike the update of a single signal, this applies the new read time to the whole list. The
  // list becomes empty but still exists.
  indexes()->SetSignalsReadTime(1000, &cleared);
  EXPECT_TRUE(List("Signal/unread").empty());
  EXPECT_EQ(1000, indexes()->read_signals_usec());
  EXPECT_TRUE(Reloads(cleared, "Signal/unread"));
}

TEST_F(LocalIndexesTest, UnreadChatsCountOnlyVisibleUnreadChats) {
  // Builds a thread that meets every condition for being counted if its class is a chat. The cases
  // below each take one condition away.
  auto chat = [](const std::string& id, proto::threads::ThreadEnum_Class thread_class) {
    Thread thread;
    thread.set_id(id);
    thread.set_thread_class(thread_class);
    thread.set_inbox_position(10);
    thread.set_unread_count(2);
    return thread;
  };
  const ThreadMember none;
  indexes()->UpdateUnreadThread(chat("t1", proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT), none);
  indexes()->UpdateUnreadThread(chat("t2", proto::threads::ThreadEnum_Class_GROUP_CHAT), none);
  indexes()->UpdateUnreadThread(chat("t3", proto::threads::ThreadEnum_Class_CHANNEL), none);
  indexes()->UpdateUnreadThread(chat("t4", proto::threads::ThreadEnum_Class_DOCUMENT), none);
  Thread outside_inbox = chat("t5", proto::threads::ThreadEnum_Class_GROUP_CHAT);
  outside_inbox.clear_inbox_position();
  indexes()->UpdateUnreadThread(outside_inbox, none);
  Thread hidden = chat("t6", proto::threads::ThreadEnum_Class_GROUP_CHAT);
  hidden.mutable_notification_settings()->set_show_in_inbox(false);
  indexes()->UpdateUnreadThread(hidden, none);
  // Only t1 and t2 count. t3 and t4 have other classes, t5 has no inbox position and t6 is hidden
  // from the inbox.
  EXPECT_EQ(2, indexes()->NumUnreadChats());
  EXPECT_EQ(1, indexes()->NumUnreadTwoPersonChats());

  // With an inbox record, the member's seen sequence counts as well.
  Thread read = chat("t1", proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT);
  read.mutable_inbox_record()->set_max_inbox_visible_message_sequence(9);
  read.set_seen_message_sequence(3);
  ThreadMember member;
  member.set_id("TmbAFmember");
  member.set_seen_message_sequence(9);
  // The thread's own seen sequence of 3 is behind the newest visible message, 9, so it is unread.
  // The member's 9 reaches it and makes the thread read.
  EXPECT_TRUE(LocalIndexes::IsThreadUnread(read, none));
  EXPECT_FALSE(LocalIndexes::IsThreadUnread(read, member));
  // The thread has the id of t1, so this replaces what was known about it, and both counters drop
  // by one.
  indexes()->UpdateUnreadThread(read, member);
  EXPECT_EQ(1, indexes()->NumUnreadChats());
  EXPECT_EQ(0, indexes()->NumUnreadTwoPersonChats());
}

// Leaves the contact's id unset. The index assigns it, as the check of merged.id() in the test
// shows.
proto::users::AddressBookContact Person(const std::string& name,
                                        const std::vector<std::string>& emails,
                                        const std::vector<std::string>& phones,
                                        double affinity = 0) {
  proto::users::AddressBookContact contact;
  contact.set_name(name);
  for (const auto& email : emails) contact.add_emails(email);
  for (const auto& phone : phones) contact.add_phone_numbers(phone);
  contact.set_affinity(affinity);
  return contact;
}

TEST_F(LocalIndexesTest, AddressBookMergesPeopleAndListsThemByAffinity) {
  auto service_import = std::make_shared<ServiceImport>();
  *service_import->add_contacts() = Person("Ana", {}, {"+4912345"}, 0.5);
  *service_import->add_contacts() = Person("Ana Lopez", {"ana@work.example"}, {"+4912345"});
  // Already a contact of the account: dropped although its phone matches.
  *service_import->add_contacts() = Person("Known", {"known@work.example"}, {"+4912345"});
  *service_import->add_contacts() = Person("", {"noname@x.example"}, {});
  *service_import->add_contacts() = Person("Bo", {"bo@other.example"}, {}, 0.9);
  // This address removes the whole "Known" entry before merging, so its phone number can't draw it
  // into Ana's contact.
  service_import->add_existing_contact_emails("known@work.example");
  Changes changes(Changes::SOURCE_LOCAL);
  indexes()->SetServiceImports({service_import}, store_.storage(), &changes);

  proto::users::AddressBookContact merged;
  // The two entries for Ana share a phone number and become one contact. It can be found by that
  // number although its id is an e-mail address.
  ASSERT_TRUE(indexes()->GetAddressBookContact("+4912345", &merged));
  EXPECT_EQ("Ana Lopez", merged.name());
  EXPECT_EQ(1, merged.emails_size());
  // Keyed by its first e-mail address, which the merge brought.
  EXPECT_EQ("ana@work.example", merged.id());
  EXPECT_FALSE(indexes()->GetAddressBookContact("known@work.example", &merged));
  EXPECT_FALSE(indexes()->GetAddressBookContact("noname@x.example", &merged));
  // Bo's 0.9 comes before Ana's 0.5, an affinity that only the phone-only entry for Ana had.
  EXPECT_EQ((Ids{"bo@other.example", "ana@work.example"}), List("AddressBookContact/affinity"));
  // Without company domains everybody is at the site.
  EXPECT_EQ((Ids{"bo@other.example", "ana@work.example"}), List("AddressBookContact/site"));
  EXPECT_TRUE(Reloads(changes, "AddressBookContact/affinity"));
  EXPECT_TRUE(Reloads(changes, "AddressBookContact/site"));

  // With the own company's domains, only their addresses are at the site
  // (a substring test: "work.example.org" matches too).
  User user;
  user.set_id(store_.user_id());
  user.set_company_id("CmpAcompany");
  Company company;
  company.set_id("CmpAcompany");
  company.set_domain("work.example");
  Changes saved(Changes::SOURCE_NETWORK);
  // The user and the company must be in storage before the contacts are set, because the site list
  // takes the company's domain from there.
  ASSERT_TRUE(store_.storage()->SaveObjects({&user, &company}, &saved));
  auto device = std::make_shared<proto::users::AddressBookContact>(
      Person("Cy", {"cy@work.example.org"}, {}, 0.1));
  // A null change record is accepted when nobody needs to know which lists changed.
  indexes()->SetDeviceContacts({device}, store_.storage(), nullptr);
  // Ana still precedes Cy, with the merged 0.5 against 0.1. Bo's address contains no company
  // domain, so he appears in the affinity list alone.
  EXPECT_EQ((Ids{"ana@work.example", "cy@work.example.org"}), List("AddressBookContact/site"));
  EXPECT_EQ(3u, List("AddressBookContact/affinity").size());

  proto::handlers::AutocompleteFindMatches_Response matches;
  indexes()->autocomplete()->FindMatches("Lopez", &matches, LocalIndexes::kAddressBookContactKind);
  EXPECT_EQ(1, matches.matches_size());

  // A replaced book takes its people out of the autocomplete as well; the
  // service import's stay.
  const auto found = [&](const std::string& text) {
    proto::handlers::AutocompleteFindMatches_Response response;
    indexes()->autocomplete()->FindMatches(text, &response, LocalIndexes::kAddressBookContactKind);
    return response.matches_size();
  };
  // This has to hold first, or the 0 after the replacement would prove nothing.
  ASSERT_EQ(1, found("Cy"));
  // Setting a book replaces it as a whole, so an empty list clears the device contacts. The
  // service imports are a separate book and keep their people.
  indexes()->SetDeviceContacts({}, store_.storage(), nullptr);
  EXPECT_EQ(0, found("Cy"));
  EXPECT_EQ(1, found("Lopez"));
  indexes()->SetServiceImports({}, store_.storage(), nullptr);
  EXPECT_EQ(0, found("Lopez"));
  EXPECT_EQ(0, found("Bo"));
}

TEST_F(LocalIndexesTest, ContactListsFollowCompanyMembershipAndAffinity) {
  User user;
  user.set_id(store_.user_id());
  // The company id is set through company_data here, whereas the address book test sets
  // company_id. Both ways lead to the user's company.
  user.mutable_company_data()->set_id("CmpAcompany");
  std::vector<Contact> contacts(4);
  const char* ids[] = {"CntAJcolleg", "CntAJfriend", "CntAJstrang", "CntAJrobot1"};
  const double affinities[] = {0.2, 0.7, 0.0, 0.9};
  // The list holds pointers into contacts, which has its full size from the start, since growing
  // it would move the elements. Setting the robot flag after the loop still reaches the saved
  // object for the same reason.
  std::vector<const google::protobuf::Message*> objects = {&user};
  for (int i = 0; i < 4; ++i) {
    contacts[i].set_id(ids[i]);
    contacts[i].set_user_id(std::string("UsrAE") + std::to_string(i));
    // The number ties a contact to its user: "UsrAE0" is the colleague who becomes a company
    // member below.
    contacts[i].set_affinity(affinities[i]);
    objects.push_back(&contacts[i]);
  }
  contacts[3].set_robot(true);
  Changes saved(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(store_.storage()->SaveObjects(objects, &saved));
  CompanyMember member;
  member.set_user_id("UsrAE0");
  member.set_company_id("CmpAcompany");
  indexes()->UpdateCompanyMember(member);
  EXPECT_TRUE(indexes()->IsCompanyMember("UsrAE0", "CmpAcompany"));

  Changes changes(Changes::SOURCE_LOCAL);
  indexes()->RebuildContactIndexes(store_.storage(), &changes);
  // Membership alone decides here: the friend has the higher affinity but belongs to no company.
  EXPECT_EQ((Ids{"CntAJcolleg"}), List("Contact/site"));
  // The order is 0.7 before 0.2. The stranger is left out with an affinity of 0, and the robot in
  // spite of the highest one.
  EXPECT_EQ((Ids{"CntAJfriend", "CntAJcolleg"}), List("Contact/sharing"));
  // The save already built "Contact/sharing" (by affinity alone) through
  // the contact kind's rebuild; the new colleague changes the site list.
  EXPECT_TRUE(Reloads(changes, "Contact/site"));

  // A removed member leaves the site list.
  member.set_level(proto::teams::CompanyMemberEnum_Level_REMOVED);
  // The member is not deleted but has its level set to removed, and this alone ends the
  // membership. The lookup shows it at once, and the site list is checked after a rebuild.
  indexes()->UpdateCompanyMember(member);
  EXPECT_FALSE(indexes()->IsCompanyMember("UsrAE0", "CmpAcompany"));
  indexes()->RebuildContactIndexes(store_.storage(), nullptr);
  EXPECT_TRUE(List("Contact/site").empty());
}

TEST_F(LocalIndexesTest, LookupMaps) {
  indexes()->SetThreadIdForDocumentId("DocABdocume", "ThrAAthread");
  std::string value;
  ASSERT_TRUE(indexes()->GetThreadIdForDocumentId("DocABdocume", &value));
  EXPECT_EQ("ThrAAthread", value);

  WorkgroupMember member;
  member.set_id("WgmASmember");
  member.set_user_id("UsrAEuser01");
  indexes()->UpdateWorkgroupMember(member);
  // The map leads from the user's id to the member's id, so an update finds its entry through the
  // user.
  ASSERT_TRUE(indexes()->GetWorkgroupMemberId("UsrAEuser01", &value));
  EXPECT_EQ("WgmASmember", value);
  member.set_deleted(true);
  // A deleted member takes its entry out of the map, so the lookup returns false instead of an
  // outdated id.
  indexes()->UpdateWorkgroupMember(member);
  EXPECT_FALSE(indexes()->GetWorkgroupMemberId("UsrAEuser01", &value));

  // The temporary id is the first argument here, but the lookup goes the other way, from the real
  // id back to the temporary one.
  indexes()->SetTempIdForId("temp:A1", "ThrAAthread");
  ASSERT_TRUE(indexes()->GetTempIdForId("ThrAAthread", &value));
  EXPECT_EQ("temp:A1", value);
}

}  // namespace
}  // namespace syncer
