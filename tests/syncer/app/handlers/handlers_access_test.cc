// The access and sharing handlers through Handlers::Call: answering stored
// access requests, and the three that ask the service.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "tests/syncer/app/handlers/forwarding_handlers_fixture.h"
#include "user_requests_common.pb.h"

namespace syncer {
namespace testing {
namespace {

using proto::user_requests::Button;

// The constructor stores two access requests, a contact and a thread as server copies before each
// test, so tests name stored objects through the members and use NewId for ids the store does not
// hold.
class AccessHandlersTest : public ForwardingHandlersFixture {
 protected:
  static constexpr char kRequestAccess[] = "request-access";
  static constexpr char kResolve[] = "resolve-invite-link";
  static constexpr char kCanShare[] = "can-externally-share";

  AccessHandlersTest() {
    Payload payload;
    // Looping over pointers to the members lets one body create both requests and record their
    // generated ids. They start as VIEW, which differs from both ACCEPT and HIDE, so either answer
    // shows up as a change.
    for (std::string* id : {&first_, &second_}) {
      UserRequest* request = AddNew(payload.mutable_user_requests(), proto::id::USER_REQUEST);
      request->set_user_response(Button::VIEW);
      // This mark exists before any handler runs, so a test can tell whether a handler adds to the
      // list or replaces it.
      request->add_dirty(5);
      *id = request->id();
    }
    contact_ = AddNew(payload.mutable_contacts(), proto::id::CONTACT)->id();
    thread_ = AddNew(payload.mutable_threads(), proto::id::THREAD)->id();
    Apply(payload);
  }

  std::string first_, second_, contact_, thread_;
};

TEST_F(AccessHandlersTest, AnsweringAccessRequestsSavesTheStoredOnesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    bool has_response;
    Button::Type response;
    std::vector<std::string> written;
    Button::Type stored;  // what the written ones then hold
  };
  // This id has the right kind but is never applied to the store, so the handler has to skip it
  // without failing the call or dropping the ids around it.
  const std::string unknown = NewId(proto::id::USER_REQUEST);
  // The cases share one store and run in order: the first request is ACCEPT after the first case
  // and HIDE after the second. Where nothing is written, the last value is not looked at.
  const Case cases[] = {
      {"accept",
       {second_, unknown, first_},
       true,
       Button::ACCEPT,
       {first_, second_},
       Button::ACCEPT},
      {"no answer hides", {first_}, false, Button::VIEW, {first_}, Button::HIDE},
      {"none stored", {unknown}, true, Button::ACCEPT, {}, Button::HIDE},
      {"nothing named", {}, true, Button::ACCEPT, {}, Button::HIDE},
      // A contact or a thread is not rewritten as a request.
      {"other kinds", {contact_, thread_, ""}, true, Button::ACCEPT, {}, Button::HIDE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::handlers::RespondToAccessRequests_Request request;
    for (const std::string& id : c.ids) request.add_user_request_ids(id);
    if (c.has_response) request.set_user_response(c.response);
    request.set_text_3("ignored");
    const auto before = Dump();
    ASSERT_TRUE(Call(proto::handlers::RESPOND_TO_ACCESS_REQUESTS, request));
    std::vector<std::string> written = Written();
    // Sorting both sides leaves the change set's order out of the comparison, while a missing,
    // extra or repeated id still fails it.
    std::sort(written.begin(), written.end());
    std::vector<std::string> expected = c.written;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    // The change set lists only what the call reported, so the whole store is compared as well to
    // catch a write that was not reported.
    if (c.written.empty()) {
      EXPECT_EQ(Dump(), before);
    }
    for (const std::string& id : c.written) {
      // Three things must agree after an answer: the stored value, the marks inside the object,
      // and the separate dirty key that Dirty looks up in the database.
      const UserRequest stored = Read<UserRequest>(id);
      EXPECT_EQ(stored.user_response(), c.stored);
      EXPECT_TRUE(HasDirty(stored.dirty(), 16));
      EXPECT_TRUE(HasDirty(stored.dirty(), 5));  // earlier marks are kept
      EXPECT_TRUE(Dirty(id));
    }
  }
  // Read also fails the test if the contact can no longer be read, so this covers the record
  // itself as well as its flags.
  EXPECT_FALSE(Read<Contact>(contact_).has_deleted());
  EXPECT_FALSE(Dirty(contact_));
}

TEST_F(AccessHandlersTest, ForwardingHandlersSucceedOnlyWithAGoodAnswer) {
  const std::string folder_thread = NewId(proto::id::THREAD);
  proto::api::ResolveInviteLinkResponse resolved;
  *resolved.mutable_syncer_response() = ThreadAnswer(folder_thread);
  resolved.set_folder_id(NewId(proto::id::FOLDER));
  proto::api::CanShareResponse can_share;
  // The long id gives the body enough bytes that a connection closed halfway through loses part of
  // the field.
  can_share.add_allowed_user_ids(std::string(100, 'u'));
  proto::api::GenericResponse generic;
  // A message with no field set serializes to zero bytes, which would leave the truncated reply
  // nothing to lose.
  generic.set_unused(true);

  proto::handlers::RequestAccess_Request access;
  access.set_object_id(thread_);
  proto::handlers::ResolveInviteLink_Request link;
  link.set_invite_code("code");
  proto::handlers::CanShare_Request share;
  share.set_object_id(thread_);
  // An empty last member skips the store checks. Only the resolve case names a thread, which must
  // be absent after the failed calls and present after the good one.
  const ServerCase cases[] = {
      {"request access", proto::handlers::REQUEST_ACCESS, kRequestAccess,
       access.SerializeAsString(), generic.SerializeAsString(), ""},
      {"resolve", proto::handlers::RESOLVE_INVITE_LINK, kResolve, link.SerializeAsString(),
       resolved.SerializeAsString(), folder_thread},
      {"can share", proto::handlers::CAN_SHARE, kCanShare, share.SerializeAsString(),
       can_share.SerializeAsString(), ""},
  };
  // Each case makes five calls: three with failing replies, one stopped while hanging, one with
  // the good answer. The helper clears its replies at the end, so the next case starts without
  // them.
  for (const ServerCase& c : cases) ExpectOnlyTheGoodAnswerSucceeds(c);
}

TEST_F(AccessHandlersTest, RequestAccessSendsTheObjectAndFailsOnAnError) {
  proto::handlers::RequestAccess_Request request;
  request.set_object_id(thread_);
  // No reply is set for these two calls, so they rely on the fake service's default answer
  // counting as success.
  ASSERT_TRUE(Call(proto::handlers::REQUEST_ACCESS, request));
  ASSERT_TRUE(Call(proto::handlers::REQUEST_ACCESS, proto::handlers::RequestAccess_Request()));
  const auto sent = Sent<proto::api::AccessRequest>(kRequestAccess);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(sent[0].object_ids().begin(), sent[0].object_ids().end()),
            std::vector<std::string>{thread_});
  // An absent id is still sent, as an empty one.
  ASSERT_EQ(sent[1].object_ids_size(), 1);
  EXPECT_EQ(sent[1].object_ids(0), "");

  proto::api::GenericResponse refused;
  // This answer parses, unlike the damaged ones, so the call has to fail because of the error it
  // contains.
  refused.mutable_error()->set_message("no access for you");
  service_.AnswerWith(kRequestAccess, refused);
  EXPECT_FALSE(Call(proto::handlers::REQUEST_ACCESS, request));
}

TEST_F(AccessHandlersTest, ResolvingALinkAppliesTheAnswerUnlessItReportsAnError) {
  proto::handlers::ResolveInviteLink_Request request;
  request.set_url_slug("team-space");
  const std::string folder = NewId(proto::id::FOLDER);
  const std::string refused_thread = NewId(proto::id::THREAD);

  proto::api::ResolveInviteLinkResponse refused;
  *refused.mutable_syncer_response() = ErrorThreadAnswer(refused_thread);
  // The error sits in the nested sync response while the outer message still carries a folder id,
  // so a folder id alone must not make the call succeed.
  refused.set_folder_id(folder);
  service_.AnswerWith(kResolve, refused);
  EXPECT_FALSE(Call(proto::handlers::RESOLVE_INVITE_LINK, request));
  EXPECT_FALSE(Stored(refused_thread));

  // A second thread id keeps the two answers apart: the refused thread was checked before this one
  // is applied.
  const std::string thread = NewId(proto::id::THREAD);
  proto::api::ResolveInviteLinkResponse answer;
  *answer.mutable_syncer_response() = ThreadAnswer(thread);
  answer.set_folder_id(folder);
  service_.AnswerWith(kResolve, answer);
  proto::handlers::ResolveInviteLink_Response response;
  ASSERT_TRUE(Call(proto::handlers::RESOLVE_INVITE_LINK, request, &response));
  EXPECT_EQ(response.folder_id(), folder);
  EXPECT_TRUE(Stored(thread));
  // The thread is stored, yet the handler's own change set stays empty, because the answer is
  // applied as a network update.
  EXPECT_TRUE(changes_->empty());

  // No folder id, no sync response: nothing to apply, no folder answered.
  service_.AnswerWith(kResolve, proto::api::ResolveInviteLinkResponse());
  // The response object is reused; parsing clears it first, so the folder id of the previous call
  // cannot linger and hide a wrong answer.
  ASSERT_TRUE(Call(proto::handlers::RESOLVE_INVITE_LINK, request, &response));
  EXPECT_FALSE(response.has_folder_id());

  // All three calls sent the same request, so looking at the last one is enough. The caller never
  // set an invite code, yet the field must be present in what is sent.
  const auto sent = Sent<proto::api::ResolveInviteLinkRequest>(kResolve);
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent.back().has_invite_code());  // set, empty
  EXPECT_EQ(sent.back().invite_code(), "");
  EXPECT_EQ(sent.back().url_slug(), "team-space");
}

TEST_F(AccessHandlersTest, CanShareSendsEveryFieldAndAnswersInTheServersOrder) {
  proto::handlers::CanShare_Request request;
  request.set_company_id("company");
  request.set_object_id(thread_);
  proto::api::CanShareResponse answer;
  // The ids are deliberately unsorted: sorting would give aa, mm, zz instead of zz, aa, mm, so any
  // reordering on the way back fails the comparison.
  for (const char* id : {"UsrAEAAzz", "UsrAEAAaa", "UsrAEAAmm"}) answer.add_allowed_user_ids(id);
  answer.add_disallowed_user_ids("UsrAEAAxx");
  service_.AnswerWith(kCanShare, answer);

  // No users nor addresses: still asked, with the company and the object.
  proto::handlers::CanShare_Response response;
  ASSERT_TRUE(Call(proto::handlers::CAN_SHARE, request, &response));
  EXPECT_EQ(std::vector<std::string>(response.allowed_user_ids().begin(),
                                     response.allowed_user_ids().end()),
            (std::vector<std::string>{"UsrAEAAzz", "UsrAEAAaa", "UsrAEAAmm"}));
  ASSERT_EQ(response.disallowed_user_ids_size(), 1);
  EXPECT_EQ(response.disallowed_user_ids(0), "UsrAEAAxx");

  // Again out of order, b before a, this time to check the order in the request that is sent. The
  // company and object set earlier stay in place.
  request.add_user_ids("UsrAEAAb");
  request.add_user_ids("UsrAEAAa");
  request.add_user_emails("x@example.com");
  ASSERT_TRUE(Call(proto::handlers::CAN_SHARE, request, &response));
  const auto sent = Sent<proto::api::CanShareRequest>(kCanShare);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].company_id(), "company");
  EXPECT_EQ(sent[0].object_id(), thread_);
  EXPECT_EQ(sent[0].user_ids_size(), 0);
  EXPECT_EQ(std::vector<std::string>(sent[1].user_ids().begin(), sent[1].user_ids().end()),
            (std::vector<std::string>{"UsrAEAAb", "UsrAEAAa"}));
  EXPECT_EQ(sent[1].user_emails(0), "x@example.com");

  // With nothing set by the caller, both ids must still be marked present in the sent request.
  proto::handlers::CanShare_Request bare;
  ASSERT_TRUE(Call(proto::handlers::CAN_SHARE, bare, &response));
  const auto last = Sent<proto::api::CanShareRequest>(kCanShare).back();
  EXPECT_TRUE(last.has_company_id());
  EXPECT_TRUE(last.has_object_id());
}

TEST_F(AccessHandlersTest, WithoutAnApplicationTheServerHandlersFail) {
  // The helper expects the service to have received no request at all, so this test must not make
  // a server call before it.
  ExpectFailWithoutApplication({proto::handlers::REQUEST_ACCESS,
                                proto::handlers::RESOLVE_INVITE_LINK, proto::handlers::CAN_SHARE});
}

}  // namespace
}  // namespace testing
}  // namespace syncer
