/*
 * Checks what saving users, contacts, signals, user requests and service imports does to the
 * stored lists and to the local indexes. Tests build objects with the makers below, write them
 * with Save and read the result back: Ids for a stored list, LocalList for a local one. Counts and
 * changes_ are read straight after the Save they belong to, so the order of saves and expectations
 * matters. Two tests reopen the store and call the start-up or rebuild step by hand.
 */
#include <string>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/type_hooks_test_util.h"

namespace syncer {
namespace type_hooks_test {
namespace {

const std::string kThread = ServerId(proto::id::THREAD, "thread");
const std::string kOther = ServerId(proto::id::USER, "other1");

User MakeUser(const std::string& id, const std::string& name) {
  User user;
  user.set_id(id);
  user.set_sequence(1);
  user.set_name(name);
  return user;
}

// Site invites are switched off here, so a contact appears in "Contact/siteInvite" only when a
// test opts in. The last message time stays unset.
Contact MakeContact(const std::string& tail, const std::string& user_id, double affinity) {
  Contact contact;
  contact.set_id(ServerId(proto::id::CONTACT, tail));
  contact.set_sequence(1);
  contact.set_user_id(user_id);
  contact.set_affinity(affinity);
  contact.set_site_invite_candidate(false);
  return contact;
}

// One time fills all three fields, so a single number compares with the user's seen and read
// times: against 100, a signal at 200 is unseen and unread and one at 50 is neither.
Signal MakeSignal(const std::string& tail, int64_t usec) {
  Signal signal;
  signal.set_id(ServerId(proto::id::SIGNAL, tail));
  signal.set_sequence(1);
  signal.set_display_usec(usec);
  signal.set_unseen_usec(usec);
  signal.set_unread_usec(usec);
  return signal;
}

class UserHooksTest : public TypeHooksTest {
 protected:
  std::vector<std::string> LocalList(const std::string& name) {
    std::vector<std::string> ids;
    local_indexes()->GetIndex(name, &ids);
    return ids;
  }
};

TEST_F(UserHooksTest, ContactsByAffinityRecentAndInvitable) {
  const int64_t now = timestamp();
  Contact close = MakeContact("close1", kOther, 0.9);
  // An hour in microseconds. The LL suffix forces 64-bit arithmetic, since 3600 * 1000000 exceeds
  // a 32-bit int.
  close.set_last_direct_message_usec(now - 3600LL * 1000000);
  close.set_site_invite_candidate(true);
  Contact far = MakeContact("far001", ServerId(proto::id::USER, "absent"), 0.2);
  far.set_last_direct_message_usec(now - 48LL * 3600 * 1000000);
  // With 0.95 the robot would lead the affinity list if robots were not left out of it; the recent
  // list does take it.
  Contact robot = MakeContact("robot1", kOther, 0.95);
  robot.set_robot(true);
  robot.set_last_direct_message_usec(now);
  Contact disabled = MakeContact("disabl", kOther, 0.7);
  disabled.set_disabled(true);
  Contact deleted = MakeContact("delete", kOther, 0.8);
  deleted.set_deleted(true);
  deleted.set_last_direct_message_usec(now);
  deleted.set_site_invite_candidate(true);
  // Saved first, so that the user is already stored when the contacts that name it are written.
  Save(MakeUser(kOther, "Ines Okafor"));
  Save({&close, &far, &robot, &disabled, &deleted});

  EXPECT_EQ((std::vector<std::string>{close.id(), far.id()}), Ids("Contact/affinity"));
  // Far's message is 48 hours old and drops out. The order is not newest first: close wrote an
  // hour ago, robot just now.
  EXPECT_EQ((std::vector<std::string>{close.id(), robot.id()}), LocalList("Contact/recent"));
  EXPECT_EQ(std::vector<std::string>{close.id()}, LocalList("Contact/siteInvite"));
  // A contact whose user is stored indexes that user; one whose user is not
  // still records its affinity.
  std::string contact_id;
  EXPECT_TRUE(local_indexes()->autocomplete()->GetContactIdForUserId(kOther, &contact_id));
  double affinity = 0;
  EXPECT_TRUE(local_indexes()->autocomplete()->GetAffinity(far.user_id(), &affinity));
  EXPECT_DOUBLE_EQ(0.2, affinity);
}

TEST_F(UserHooksTest, SignalListsAndCounts) {
  User own = MakeUser(kOwnUserId, "Own User");
  own.set_seen_signals_usec(100);
  own.set_read_signals_usec(100);
  Save(own);

  Signal in_thread = MakeSignal("signa1", 200);
  in_thread.set_thread_id(kThread);
  Signal old = MakeSignal("signa2", 50);
  Save({&in_thread, &old});
  EXPECT_EQ((std::vector<std::string>{in_thread.id(), old.id()}), Ids("Signal/all"));
  EXPECT_EQ(std::vector<std::string>{in_thread.id()}, Ids("Signal/thread/" + kThread));
  // Two keys in "Signal/all" and one in the thread's list; the user adds none.
  EXPECT_EQ(3u, NumIndexKeys());
  EXPECT_EQ(1, local_indexes()->SignalsNumUnseen());
  EXPECT_TRUE(changes_->unread_count_changed());
  EXPECT_EQ(std::vector<std::string>{in_thread.id()}, LocalList("Signal/unread"));

  in_thread.set_deleted(true);
  Save(in_thread);
  EXPECT_EQ(std::vector<std::string>{old.id()}, Ids("Signal/all"));
  EXPECT_TRUE(Ids("Signal/thread/" + kThread).empty());
  EXPECT_EQ(0, local_indexes()->SignalsNumUnseen());
  EXPECT_TRUE(LocalList("Signal/unread").empty());
}

// Only the signed-in user's own times move its signal state.
TEST_F(UserHooksTest, OtherUsersReadTimesLeaveTheOwnSignalStateAlone) {
  User own = MakeUser(kOwnUserId, "Own User");
  own.set_seen_signals_usec(100);
  own.set_read_signals_usec(100);
  Save(own);
  Save(MakeSignal("signa1", 200));
  ASSERT_EQ(1u, LocalList("Signal/unread").size());

  User other = MakeUser(kOther, "Ines Okafor");
  other.set_read_signals_usec(900);
  other.set_seen_signals_usec(900);
  Save(other);
  // Had the other user's 900 been applied, the signal at 200 would have counted as read and seen.
  EXPECT_EQ(1u, LocalList("Signal/unread").size());
  EXPECT_EQ(100, local_indexes()->read_signals_usec());
  EXPECT_EQ(1, local_indexes()->SignalsNumUnseen());
  EXPECT_FALSE(changes_->unread_count_changed());

  // Rewriting the own user with the same times touches nothing.
  Save(own);
  EXPECT_FALSE(changes_->unread_count_changed());
  EXPECT_EQ(1u, LocalList("Signal/unread").size());

  // Moving both times from 100 to 300 passes the signal at 200, which empties the list and the
  // count.
  own.set_read_signals_usec(300);
  own.set_seen_signals_usec(300);
  Save(own);
  EXPECT_TRUE(LocalList("Signal/unread").empty());
  EXPECT_EQ(0, local_indexes()->SignalsNumUnseen());
  EXPECT_TRUE(changes_->unread_count_changed());
}

TEST_F(UserHooksTest, SignalsAreLoadedAtStartUpOnlyWithTheOwnUser) {
  Payload primed;
  *primed.add_signals() = MakeSignal("signa1", 200);
  *primed.add_signals() = MakeSignal("signa2", 50);
  // The payload is handed straight to the start-up step and never saved, so the counts below come
  // from it alone. With no own user stored, nothing is loaded.
  types::Signal().InitializeLocalIndexes(storage(), local_indexes(), primed);
  EXPECT_EQ(0, local_indexes()->SignalsNumUnseen());

  User own = MakeUser(kOwnUserId, "Own User");
  own.set_seen_signals_usec(100);
  own.set_read_signals_usec(100);
  Save(own);
  store_.Reopen();
  types::Signal().InitializeLocalIndexes(storage(), local_indexes(), primed);
  EXPECT_EQ(1, local_indexes()->SignalsNumUnseen());
  EXPECT_EQ(1u, LocalList("Signal/unread").size());
}

TEST_F(UserHooksTest, OpenUserRequestsOldestFirst) {
  UserRequest later;
  later.set_id(ServerId(proto::id::USER_REQUEST, "later1"));
  later.set_sequence(1);
  later.set_created_usec(20);
  UserRequest earlier = later;
  earlier.set_id(ServerId(proto::id::USER_REQUEST, "early1"));
  earlier.set_created_usec(10);
  UserRequest answered = later;
  answered.set_id(ServerId(proto::id::USER_REQUEST, "answer"));
  // Presence decides, not value: a response that was set takes the request off the open list even
  // when it equals the default.
  answered.set_user_response(proto::user_requests::Button_Type_HIDE);  // the default, set
  Save({&later, &earlier, &answered});
  EXPECT_EQ((std::vector<std::string>{earlier.id(), later.id()}), Ids("UserRequest/all"));
  EXPECT_EQ(2u, NumIndexKeys());
}

TEST_F(UserHooksTest, ServiceImportsFillTheAddressBookOnRebuildNotAtStartUp) {
  ServiceImport service_import;
  service_import.set_id(ServerId(proto::id::SERVICE_IMPORT, "import"));
  service_import.set_sequence(1);
  proto::users::AddressBookContact* person = service_import.add_contacts();
  person->set_name("Bo Lindqvist");
  person->add_emails("bo@other.example");
  person->set_affinity(0.4);
  Save(service_import);
  EXPECT_EQ(std::vector<std::string>{"bo@other.example"}, LocalList("AddressBookContact/affinity"));

  store_.Reopen();
  types::ServiceImport().InitializeLocalIndexes(storage(), local_indexes(), Payload());
  // The saved import is still in the store, but start-up does not read it into the address book;
  // the rebuild does, and lists the person by e-mail address.
  EXPECT_TRUE(LocalList("AddressBookContact/affinity").empty());
  types::ServiceImport().RebuildLocalIndexes(storage(), local_indexes(), nullptr);
  EXPECT_EQ(std::vector<std::string>{"bo@other.example"}, LocalList("AddressBookContact/affinity"));
}

}  // namespace
}  // namespace type_hooks_test
}  // namespace syncer
