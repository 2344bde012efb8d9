// The contact and address-book handlers through Handlers::Call: the
// device's address book in the local indexes, removing a stored contact,
// and the three that ask the service.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/core/store/local_indexes.h"
#include "tests/syncer/app/handlers/forwarding_handlers_fixture.h"
#include "tests/testing/log_capture.h"
#include "users_common.pb.h"

namespace syncer {
namespace testing {
namespace {

using proto::users::AddressBookContact;

constexpr char kAffinity[] = "AddressBookContact/affinity";
constexpr char kSite[] = "AddressBookContact/site";

// Starts each test from a store holding one contact and one user request, applied in the
// constructor, so a test has at hand an id of the right kind and a real id of a wrong kind. The
// constructor saves no device contacts; a test that needs them saves a DeviceBook().
class ContactHandlersTest : public ForwardingHandlersFixture {
 protected:
  static constexpr char kAddContacts[] = "add-contacts";
  static constexpr char kInvite[] = "invite";
  static constexpr char kImport[] = "import-service-address-book";

  ContactHandlersTest() {
    Payload payload;
    Contact* contact = AddNew(payload.mutable_contacts(), proto::id::CONTACT);
    contact->set_affinity(2.5);
    contact_ = contact->id();
    request_ = AddNew(payload.mutable_user_requests(), proto::id::USER_REQUEST)->id();
    Apply(payload);
  }

  // `count` device contacts made from the generator's names and addresses,
  // each with a phone number of its own; the first has two addresses.
  proto::handlers::SaveDeviceContacts_Request DeviceBook(int count) {
    // The phone numbers restart with each call: contact 0 gets +15551000000 and contact 1234 gets
    // +15551001234 in whatever book it is. They are distinct within a book, but two books share
    // the numbers of their common positions, so a check that an old book is gone must ask for a
    // position beyond the new book's size.
    proto::handlers::SaveDeviceContacts_Request request;
    for (int i = 0; i < count; ++i) {
      AddressBookContact* contact = request.add_contacts();
      contact->set_name(generator_.PersonName());
      // The first contact has fixed addresses so that a test can ask for them by literal;
      // first.two is added before first.one, so a lookup by a second address is covered as well.
      contact->add_emails(i == 0 ? "first.two@example.org" : generator_.Email(contact->name()));
      if (i == 0) contact->add_emails("first.one@example.org");
      contact->add_phone_numbers("+1555" + std::to_string(1000000 + i));
      contact->set_affinity(i % 7);
    }
    return request;
  }

  bool Lookup(const std::string& key, AddressBookContact* contact) {
    return database_.local_indexes()->GetAddressBookContact(key, contact);
  }
  std::vector<std::string> List(const std::string& index) {
    LocalIndexes::IdList ids;
    database_.local_indexes()->GetIndex(index, &ids);
    return ids;
  }
  // The index lists the last call marked for reloading.
  std::vector<std::string> Reloaded() {
    ChangesData data;
    changes_->Serialize(&data);
    std::vector<std::string> ids;
    for (const auto& index : data.indexes()) {
      if (!index.in_place()) ids.push_back(index.index_id());
    }
    return ids;
  }

  std::string contact_;
  std::string request_;
};

// Runs three saves in a row, of 3000, 2 and 0 contacts. After the second and third, a number from
// the book before must be gone, which shows that a save replaces the address book instead of
// adding to it.
TEST_F(ContactHandlersTest, DeviceContactsReplaceTheAddressBookAndAreFoundByAddressAndPhone) {
  const proto::handlers::SaveDeviceContacts_Request book = DeviceBook(3000);
  {
    LogCapture log;
    ASSERT_TRUE(Call(proto::handlers::SAVE_DEVICE_CONTACTS, book));
    EXPECT_EQ(log.Count(LOG_INFO, "Saving 3000 device contacts"), 1);
  }
  EXPECT_EQ(Reloaded(), (std::vector<std::string>{kAffinity, kSite}));
  EXPECT_TRUE(Written().empty());
  EXPECT_FALSE(List(kAffinity).empty());

  // One entry per string found, in the request's order: the first contact
  // by both its addresses, then by its phone, nothing for an unknown one.
  proto::handlers::AddressBookContactGet_Request get;
  get.add_ids("first.one@example.org");
  get.add_ids("nobody@example.org");
  get.add_ids("first.two@example.org");
  get.add_ids(book.contacts(1234).phone_numbers(0));
  get.add_ids(book.contacts(2999).emails(0));
  proto::handlers::AddressBookContactGet_Response found;
  ASSERT_TRUE(Call(proto::handlers::ADDRESS_BOOK_CONTACT_GET, get, &found));
  // Five strings are asked for and one is unknown, so four entries come back. The first contact
  // takes places 0 and 1 because two of its addresses were asked for: a contact is repeated for
  // each string that finds it, not merged. Contact 1234, found by phone, takes place 2 and contact
  // 2999, found by address, place 3.
  ASSERT_EQ(found.contacts_size(), 4);
  EXPECT_EQ(found.contacts(0).name(), book.contacts(0).name());
  EXPECT_EQ(found.contacts(1).name(), book.contacts(0).name());
  EXPECT_EQ(found.contacts(0).emails_size(), 2);
  EXPECT_TRUE(std::count(found.contacts(2).phone_numbers().begin(),
                         found.contacts(2).phone_numbers().end(),
                         book.contacts(1234).phone_numbers(0)));
  EXPECT_TRUE(std::count(found.contacts(3).emails().begin(), found.contacts(3).emails().end(),
                         book.contacts(2999).emails(0)));
  EXPECT_TRUE(changes_->empty());

  // The binary form is read whatever the caller says.
  const proto::handlers::SaveDeviceContacts_Request smaller = DeviceBook(2);
  std::string answer;
  // This call goes to Handlers::Call directly in order to pass pblite as true, so the test
  // supplies a fresh Changes itself; the bytes are still the binary form.
  changes_.reset(new Changes(Changes::SOURCE_LOCAL));
  ASSERT_TRUE(app_->handlers()->Call(proto::handlers::SAVE_DEVICE_CONTACTS,
                                     smaller.SerializeAsString(), &answer, changes_.get(),
                                     /*pblite=*/true));
  AddressBookContact contact;
  // Position 2999 exists in the large book only, so its number, +15551002999, can tell the two
  // books apart.
  EXPECT_FALSE(Lookup(book.contacts(2999).phone_numbers(0), &contact));
  EXPECT_TRUE(Lookup(smaller.contacts(1).phone_numbers(0), &contact));

  // An empty book removes every device contact.
  {
    LogCapture log;
    ASSERT_TRUE(
        Call(proto::handlers::SAVE_DEVICE_CONTACTS, proto::handlers::SaveDeviceContacts_Request()));
    EXPECT_EQ(log.Count(LOG_INFO, "Saving 0 device contacts"), 1);
  }
  EXPECT_EQ(Reloaded(), (std::vector<std::string>{kAffinity, kSite}));
  EXPECT_FALSE(Lookup(smaller.contacts(0).phone_numbers(0), &contact));
  EXPECT_FALSE(Lookup("first.one@example.org", &contact));
  EXPECT_TRUE(List(kAffinity).empty());
  EXPECT_TRUE(List(kSite).empty());
  // The same five strings find nothing now. That is a successful call with an empty list, not a
  // failure.
  ASSERT_TRUE(Call(proto::handlers::ADDRESS_BOOK_CONTACT_GET, get, &found));
  EXPECT_EQ(found.contacts_size(), 0);
}

// Goes through ids that must be refused without a trace and ends with the one stored contact. The
// refused ones are a fresh contact id nothing is stored under, no id at all, the id of a stored
// object of another kind, and bytes that are no id. The stored contact stays last because the
// checks after the loop look at what its removal wrote.
TEST_F(ContactHandlersTest, RemovingAContactMarksOnlyAStoredContactDeleted) {
  struct Case {
    const char* name;
    std::string id;
    bool result;
  };
  const Case cases[] = {
      {"unknown", NewId(proto::id::CONTACT), false},
      {"empty", "", false},
      {"a user request", request_, false},
      {"garbage", "\xff/x", false},
      {"stored", contact_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::handlers::RemoveContact_Request request;
    request.set_contact_id(c.id);
    const auto before = Dump();
    EXPECT_EQ(Call(proto::handlers::REMOVE_CONTACT, request), c.result);
    if (!c.result) {
      EXPECT_EQ(Dump(), before);
      EXPECT_TRUE(changes_->empty());
    }
  }
  EXPECT_EQ(Written(), std::vector<std::string>{contact_});
  // The contact can still be read after its removal: it is flagged as deleted, not erased, and
  // keeps the affinity of 2.5 the constructor gave it.
  const Contact removed = Read<Contact>(contact_);
  EXPECT_TRUE(removed.deleted());
  EXPECT_EQ(removed.affinity(), 2.5);
  EXPECT_TRUE(HasDirty(removed.dirty(), 3));
  EXPECT_TRUE(Dirty(contact_));
  EXPECT_FALSE(Read<UserRequest>(request_).deleted());
}

TEST_F(ContactHandlersTest, ForwardingHandlersSucceedOnlyWithAGoodAnswer) {
  // Each answer brings a thread with an id of its own, so a thread stored by one row cannot make
  // another row pass.
  const std::string added = NewId(proto::id::THREAD);
  proto::api::AddContactsResponse add;
  *add.mutable_updates() = ThreadAnswer(added);
  const std::string invited = NewId(proto::id::THREAD);
  proto::api::InviteResponse invite;
  *invite.mutable_updates() = ThreadAnswer(invited);
  const std::string imported = NewId(proto::id::THREAD);
  proto::api::ImportAddressBookResponse import;
  *import.mutable_updates() = ThreadAnswer(imported);

  proto::handlers::AddContacts_Request add_request;
  add_request.add_infos("x@example.com");
  proto::handlers::InviteAddressBookContacts_Request invite_request;
  invite_request.add_contacts()->add_emails("x@example.com");
  const ServerCase cases[] = {
      {"add", proto::handlers::ADD_CONTACTS, kAddContacts, add_request.SerializeAsString(),
       add.SerializeAsString(), added},
      {"invite", proto::handlers::INVITE_ADDRESS_BOOK_CONTACTS, kInvite,
       invite_request.SerializeAsString(), invite.SerializeAsString(), invited},
      {"import", proto::handlers::IMPORT_SERVICE_ADDRESS_BOOK, kImport, "",
       import.SerializeAsString(), imported},
  };
  for (const ServerCase& c : cases) ExpectOnlyTheGoodAnswerSucceeds(c);
}

// The four answers all carry the same thread next to an error, and the thread must not be stored
// after any of them. The handlers differ in what they return: an invite error with a message is
// passed on as a success carrying the text, the others give false.
TEST_F(ContactHandlersTest, AnswersReportingAnErrorApplyNothing) {
  struct Case {
    const char* name;
    proto::handlers::Handler id;
    const char* endpoint;
    std::string answer;
    bool result;
    std::string error_message;
  };
  const std::string thread = NewId(proto::id::THREAD);
  proto::api::AddContactsResponse add;
  *add.mutable_updates() = ThreadAnswer(thread);
  add.mutable_error()->set_message("no");
  proto::api::InviteResponse invite;
  *invite.mutable_updates() = ThreadAnswer(thread);
  invite.mutable_error()->set_should_retry(true);
  // Copied before the message is set, so the two invite answers differ in the message alone, and
  // that alone turns the result from false to true.
  proto::api::InviteResponse explained = invite;
  explained.mutable_error()->set_message("Too many invitations today");
  // The error added to this answer has no field set. Its presence is enough to fail the call,
  // whatever suggestions and updates come with it.
  proto::api::ImportAddressBookResponse import;
  *import.mutable_updates() = ThreadAnswer(thread);
  import.add_invite_suggestions()->set_name("Somebody");
  import.mutable_error();
  const Case cases[] = {
      {"add", proto::handlers::ADD_CONTACTS, kAddContacts, add.SerializeAsString(), false, ""},
      {"invite", proto::handlers::INVITE_ADDRESS_BOOK_CONTACTS, kInvite, invite.SerializeAsString(),
       false, ""},
      // The service's explanation reaches the editor as a successful answer.
      {"invite explained", proto::handlers::INVITE_ADDRESS_BOOK_CONTACTS, kInvite,
       explained.SerializeAsString(), true, "Too many invitations today"},
      {"import", proto::handlers::IMPORT_SERVICE_ADDRESS_BOOK, kImport, import.SerializeAsString(),
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    reply.body = c.answer;
    service_.SetReply(FakeService::EndpointPath(c.endpoint), reply);
    std::string answer;
    EXPECT_EQ(CallBytes(c.id, "", &answer), c.result);
    EXPECT_FALSE(Stored(thread));
    // Only the explained invite gets here, so the response type can be fixed. A new row that
    // succeeds through another handler would need its own parsing.
    if (c.result) {
      proto::handlers::InviteAddressBookContacts_Response response;
      ASSERT_TRUE(response.ParseFromString(answer));
      EXPECT_EQ(response.error_message(), c.error_message);
    }
  }
}

TEST_F(ContactHandlersTest, ServerRequestsCarryTheEditorsFields) {
  proto::handlers::AddContacts_Request add;
  add.add_infos("a@example.com");
  add.add_infos("+15550000");
  ASSERT_TRUE(Call(proto::handlers::ADD_CONTACTS, add));
  // The request is reused, so the second call repeats both infos and adds a source. Even NONE must
  // arrive as a field that is set.
  add.set_source(proto::users::ContactSource::NONE);
  ASSERT_TRUE(Call(proto::handlers::ADD_CONTACTS, add));
  const auto added = Sent<proto::api::AddContactsRequest>(kAddContacts);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(added[0].infos().begin(), added[0].infos().end()),
            (std::vector<std::string>{"a@example.com", "+15550000"}));
  EXPECT_FALSE(added[0].has_source());
  EXPECT_TRUE(added[1].has_source());

  proto::handlers::InviteAddressBookContacts_Request invite;
  for (const char* name : {"Ann", "Bo"}) {
    AddressBookContact* contact = invite.add_contacts();
    contact->set_name(name);
    contact->add_phone_numbers(std::string("+1") + name);
  }
  ASSERT_TRUE(Call(proto::handlers::INVITE_ADDRESS_BOOK_CONTACTS, invite));
  // A message set to nothing differs from no message: the service must see the field as present
  // the second time and as absent the first.
  invite.set_message("");
  ASSERT_TRUE(Call(proto::handlers::INVITE_ADDRESS_BOOK_CONTACTS, invite));
  const auto invited = Sent<proto::api::InviteRequest>(kInvite);
  ASSERT_EQ(invited.size(), 2u);
  ASSERT_EQ(invited[0].contacts_size(), 2);
  EXPECT_EQ(invited[0].contacts(1).name(), "Bo");
  EXPECT_EQ(invited[0].contacts(1).phone_numbers(0), "+1Bo");
  EXPECT_FALSE(invited[0].has_message());
  EXPECT_TRUE(invited[1].has_message());

  // No service is chosen for the first import, yet the request sent has the field. Unlike the
  // source and the message above, it is filled in by the handler when the editor leaves it out.
  proto::handlers::ImportServiceAddressBook_Request import;
  ASSERT_TRUE(Call(proto::handlers::IMPORT_SERVICE_ADDRESS_BOOK, import));
  import.set_service(proto::users::ServiceImportEnum::OUTLOOK);
  ASSERT_TRUE(Call(proto::handlers::IMPORT_SERVICE_ADDRESS_BOOK, import));
  const auto imports = Sent<proto::api::ImportServiceAddressBookRequest>(kImport);
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_TRUE(imports[0].has_service());
  EXPECT_EQ(imports[1].service(), proto::users::ServiceImportEnum::OUTLOOK);
}

// The suggestions must come through with their order, their values and the presence of their
// fields. One contact suggestion is full and one nearly bare, so that both copied and unset fields
// are seen.
TEST_F(ContactHandlersTest, ImportCopiesTheSuggestionsAsSent) {
  proto::api::ImportAddressBookResponse answer;
  auto* full = answer.add_contact_suggestions();
  full->set_user_id("UsrAEAAann");
  full->set_name("Ann");
  full->set_info("ann@example.com");
  full->add_pictures()->set_url("https://pictures.example.com/ann");
  full->add_pictures()->set_width(64);
  auto* bare = answer.add_contact_suggestions();
  // The name is set though it holds no text, while user id and info stay unset; the response must
  // keep that difference.
  bare->set_name("");
  answer.add_invite_suggestions()->set_name("Cy");
  answer.add_invite_suggestions()->add_emails("dee@example.com");
  service_.AnswerWith(kImport, answer);  // no updates: an empty one is applied

  proto::handlers::ImportServiceAddressBook_Response response;
  ASSERT_TRUE(Call(proto::handlers::IMPORT_SERVICE_ADDRESS_BOOK,
                   proto::handlers::ImportServiceAddressBook_Request(), &response));
  ASSERT_EQ(response.contact_suggestions_size(), 2);
  const auto& first = response.contact_suggestions(0);
  EXPECT_EQ(first.user_id(), "UsrAEAAann");
  EXPECT_EQ(first.name(), "Ann");
  EXPECT_EQ(first.info(), "ann@example.com");
  ASSERT_EQ(first.pictures_size(), 2);
  EXPECT_EQ(first.pictures(0).url(), "https://pictures.example.com/ann");
  EXPECT_EQ(first.pictures(1).width(), 64);
  const auto& second = response.contact_suggestions(1);
  EXPECT_FALSE(second.has_user_id());
  EXPECT_TRUE(second.has_name());
  EXPECT_FALSE(second.has_info());
  ASSERT_EQ(response.invite_suggestions_size(), 2);
  EXPECT_EQ(response.invite_suggestions(0).name(), "Cy");
  EXPECT_EQ(response.invite_suggestions(1).emails(0), "dee@example.com");
  EXPECT_TRUE(changes_->empty());
}

TEST_F(ContactHandlersTest, WithoutAnApplicationTheServerHandlersFail) {
  ExpectFailWithoutApplication({proto::handlers::ADD_CONTACTS,
                                proto::handlers::INVITE_ADDRESS_BOOK_CONTACTS,
                                proto::handlers::IMPORT_SERVICE_ADDRESS_BOOK});
}

}  // namespace
}  // namespace testing
}  // namespace syncer
