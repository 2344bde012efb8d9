/*
 * Checks the builders that make new local objects: folder entries, members and invitations, plus
 * the title given to an untitled thread. The builders are called directly with made-up ids,
 * without a database. ExpectNew holds what the new objects have in common, and each test then
 * checks the fields of its own kind. Presence is tested along with values, because an unset field
 * and one set to its default read the same through a getter.
 */
#include "syncer/app/handlers/local_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syncer/core/base/id.h"
#include "syncer/core/base/timestamp.h"
#include "tests/testing/log_capture.h"

namespace syncer {
namespace {

// Builds an id in the server's form, with the character for the kind at index 4, after four fixed
// characters. A temporary id has that character at index 5, right after "temp:".
std::string ServerId(proto::id::Type kind, const std::string& tail) {
  return std::string("aaaA") + ID::CharFromType(kind) + tail;
}

// A new object's id, dirty list and root as every builder leaves them.
template <typename Object>
void ExpectNew(const Object& object, proto::id::Type kind, const std::string& root_id) {
  // The 37 characters are 5 for "temp:", 1 for the kind and 31 for the rest.
  EXPECT_EQ(object.id().size(), 37u);
  EXPECT_EQ(object.id().compare(0, 5, "temp:"), 0);
  EXPECT_EQ(object.id()[5], ID::CharFromType(kind));
  EXPECT_EQ(ID::Type(object.id()), kind);
  // A new object lists 1 and no other entry, however many fields the builder filled in.
  EXPECT_EQ(std::vector<int>(object.dirty().begin(), object.dirty().end()), std::vector<int>{1});
  EXPECT_EQ(object.root_id(), root_id);
}

TEST(LocalObjectsTest, FolderEntriesTakeTheirObjectsKind) {
  const std::string folder = ServerId(proto::id::FOLDER, "fold01");
  struct Case {
    std::string object_id;
    proto::folders::FolderObjectEnum_Type type;
    bool has_level;
  };
  // The object type follows from the kind in the object's id, in server form as well as in
  // temporary form. The short temporary id shows that the kind is read without regard to the id's
  // length.
  const Case cases[] = {
      {ServerId(proto::id::THREAD, "thrd01"), proto::folders::FolderObjectEnum::THREAD, true},
      {"temp:" + std::string(1, ID::CharFromType(proto::id::THREAD)) + "0123",
       proto::folders::FolderObjectEnum::THREAD, true},
      {ServerId(proto::id::FOLDER, "fold02"), proto::folders::FolderObjectEnum::FOLDER, false},
      {ServerId(proto::id::CONTACT, "cont01"), proto::folders::FolderObjectEnum::CONTACT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object_id);
    auto entry = CreateFolderObject(folder, c.object_id, proto::access::ThreadAccess::EDIT);
    ASSERT_NE(entry, nullptr);
    ExpectNew(*entry, proto::id::FOLDER_OBJECT, folder);
    EXPECT_EQ(entry->folder_id(), folder);
    EXPECT_EQ(entry->object_id(), c.object_id);
    EXPECT_TRUE(entry->has_object_type());
    EXPECT_EQ(entry->object_type(), c.type);
    // An access level is passed in for all four rows but kept for threads alone; folder and
    // contact entries must leave it unset.
    EXPECT_EQ(entry->has_thread_access_level(), c.has_level);
    if (c.has_level) {
      EXPECT_EQ(entry->thread_access_level(), proto::access::ThreadAccess::EDIT);
    }
    EXPECT_FALSE(entry->has_position());
  }
}

// Editor and server ids of other kinds reach the builder: no entry, a log
// line, and the process goes on.
TEST(LocalObjectsTest, FolderEntriesOfOtherKindsAreRefused) {
  for (const std::string& id :
       {ServerId(proto::id::MESSAGE, "mesg01"), ServerId(proto::id::USER, "user01"), std::string(),
        std::string("not an id\nERROR forged")}) {
    SCOPED_TRACE(id);
    // Created inside the loop and before the call, so that the single line expected below belongs
    // to this id.
    testing::LogCapture log;
    EXPECT_EQ(CreateFolderObject(ServerId(proto::id::FOLDER, "fold01"), id,
                                 proto::access::ThreadAccess::OWN),
              nullptr);
    const std::vector<std::string> lines = log.Messages(LOG_ERROR);
    ASSERT_EQ(lines.size(), 1u);
    // The message gives the kind as a number and leaves the id out. The last id contains a line
    // break, which would otherwise end up in the log and look like a second entry.
    EXPECT_EQ(lines[0], "A folder cannot hold an object of kind " +
                            std::to_string(static_cast<int>(ID::Type(id))));
  }
}

TEST(LocalObjectsTest, MembersAreNewWithTheirLevels) {
  const std::string thread = ServerId(proto::id::THREAD, "thrd01");
  const std::string folder = ServerId(proto::id::FOLDER, "fold01");
  const std::string workgroup = ServerId(proto::id::WORKGROUP, "work01");
  const std::string company = ServerId(proto::id::COMPANY, "comp01");
  const std::string user = ServerId(proto::id::USER, "user01");
  // Taken before the builders run, so their time stamps can be bounded without a fake clock:
  // before <= added_usec <= now.
  const int64_t before = timestamp();

  auto thread_member = CreateThreadMember(thread, user, proto::access::ThreadAccess::COMMENT);
  ExpectNew(*thread_member, proto::id::THREAD_MEMBER, thread);
  EXPECT_EQ(thread_member->thread_id(), thread);
  EXPECT_EQ(thread_member->user_id(), user);
  EXPECT_GE(thread_member->added_usec(), before);
  EXPECT_LE(thread_member->added_usec(), timestamp());
  EXPECT_TRUE(thread_member->has_level());
  EXPECT_EQ(thread_member->level(), proto::threads::ThreadMemberEnum::RECIPIENT);
  EXPECT_EQ(thread_member->seen_message_sequence(), -1);
  EXPECT_EQ(thread_member->thread_access_level(), proto::access::ThreadAccess::COMMENT);

  auto folder_member = CreateFolderMember(folder, user);
  ExpectNew(*folder_member, proto::id::FOLDER_MEMBER, folder);
  EXPECT_EQ(folder_member->folder_id(), folder);
  EXPECT_EQ(folder_member->user_id(), user);
  EXPECT_GE(folder_member->created_usec(), before);
  EXPECT_TRUE(folder_member->has_level());
  EXPECT_EQ(folder_member->level(), proto::folders::FolderMemberEnum::MEMBER);

  auto workgroup_member = CreateWorkgroupMember(workgroup, user);
  ExpectNew(*workgroup_member, proto::id::WORKGROUP_MEMBER, workgroup);
  EXPECT_EQ(workgroup_member->workgroup_id(), workgroup);
  EXPECT_EQ(workgroup_member->user_id(), user);
  EXPECT_TRUE(workgroup_member->has_level());
  EXPECT_EQ(workgroup_member->level(), proto::teams::WorkgroupMemberEnum::MEMBER);

  auto bare = CreateInvitedCompanyMember(company);
  ExpectNew(*bare, proto::id::INVITED_COMPANY_MEMBER, company);
  // The full message is compared, with the random id copied over from the result. A builder that
  // began to set one more field, such as a level, would fail here though single checks would miss
  // it.
  InvitedCompanyMember expected;
  expected.set_id(bare->id());
  expected.add_dirty(1);
  expected.set_root_id(company);
  expected.set_company_id(company);
  EXPECT_EQ(bare->SerializeAsString(), expected.SerializeAsString());

  // The overload for a known user stores the user id and no e-mail address; the one for a contact,
  // tested below, does the reverse.
  auto known = CreateInvitedCompanyMember(company, user);
  ExpectNew(*known, proto::id::INVITED_COMPANY_MEMBER, company);
  EXPECT_EQ(known->company_id(), company);
  EXPECT_EQ(known->user_id(), user);
  EXPECT_FALSE(known->has_email());

  // Each builder draws a new id.
  EXPECT_NE(CreateFolderMember(folder, user)->id(), folder_member->id());
}

// The invitee fields as the three invitation kinds copy them from a contact.
TEST(LocalObjectsTest, InvitationsCopyTheContact) {
  struct Case {
    const char* what;
    std::vector<std::string> emails;
    std::vector<std::string> phones;
    const char* name;  // null: unset
    bool suppress;
    // Expected; null: unset.
    const char* email;
    const char* phone;
    const char* contact_info;
  };
  const Case cases[] = {
      {"nothing", {}, {}, nullptr, false, nullptr, nullptr, nullptr},
      {"e-mails", {"a@x.com", "b@x.com"}, {}, "Ann", false, "a@x.com", nullptr, "a@x.com"},
      {"phone wins", {"a@x.com", "b@x.com"}, {"+1555"}, "Ann", true, "a@x.com", "+1555", "+1555"},
      {"phone only", {}, {"+1555", "+1666"}, "", true, nullptr, "+1555", "+1555"},
  };
  const std::string thread = ServerId(proto::id::THREAD, "thrd01");
  const std::string folder = ServerId(proto::id::FOLDER, "fold01");
  const std::string company = ServerId(proto::id::COMPANY, "comp01");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proto::users::AddressBookContact contact;
    for (const std::string& email : c.emails) contact.add_emails(email);
    for (const std::string& phone : c.phones) contact.add_phone_numbers(phone);
    if (c.name != nullptr) contact.set_name(c.name);
    if (c.suppress) contact.set_suppress_invite_notification(true);

    // A generic lambda, because the three invitation types are separate message classes that share
    // just the names of these accessors.
    auto check = [&](const auto& invited) {
      EXPECT_EQ(invited.has_email(), c.email != nullptr);
      // The guard is needed: comparing a std::string with a null char pointer is undefined
      // behaviour.
      if (c.email != nullptr) {
        EXPECT_EQ(invited.email(), c.email);
      }
      EXPECT_EQ(invited.has_phone(), c.phone != nullptr);
      if (c.phone != nullptr) {
        EXPECT_EQ(invited.phone(), c.phone);
      }
      EXPECT_EQ(invited.has_contact_info(), c.contact_info != nullptr);
      if (c.contact_info != nullptr) {
        EXPECT_EQ(invited.contact_info(), c.contact_info);
      }
      EXPECT_EQ(invited.has_name(), c.name != nullptr);
      if (c.name != nullptr) {
        EXPECT_EQ(invited.name(), c.name);
      }
      // Set only when asked for, never cleared explicitly.
      EXPECT_EQ(invited.has_suppress_notification(), c.suppress);
      EXPECT_EQ(invited.suppress_notification(), c.suppress);
      // Unlike the member builders, which set a level, the invitation builders leave it unset.
      EXPECT_FALSE(invited.has_level());
    };
    auto to_thread = CreateInvitedThreadMember(thread, contact, proto::access::ThreadAccess::VIEW);
    ExpectNew(*to_thread, proto::id::INVITED_THREAD_MEMBER, thread);
    EXPECT_EQ(to_thread->thread_id(), thread);
    // The access level is a matter of the thread invitation alone, so it is checked here and not
    // in the shared lambda.
    EXPECT_EQ(to_thread->thread_access_level(), proto::access::ThreadAccess::VIEW);
    check(*to_thread);

    auto to_folder = CreateInvitedFolderMember(folder, contact);
    ExpectNew(*to_folder, proto::id::INVITED_FOLDER_MEMBER, folder);
    EXPECT_EQ(to_folder->folder_id(), folder);
    check(*to_folder);

    auto to_company = CreateInvitedCompanyMember(company, contact);
    ExpectNew(*to_company, proto::id::INVITED_COMPANY_MEMBER, company);
    EXPECT_EQ(to_company->company_id(), company);
    EXPECT_FALSE(to_company->has_user_id());
    check(*to_company);
  }
}

// The title goes into the inbox record's effective title, the field this helper fills for a thread
// without a title of its own.
TEST(LocalObjectsTest, NewThreadsAreUntitled) {
  Thread_InboxRecord record;
  SetUntitledTitle(&record);
  EXPECT_EQ(record.effective_title(), "Untitled");
}

}  // namespace
}  // namespace syncer
