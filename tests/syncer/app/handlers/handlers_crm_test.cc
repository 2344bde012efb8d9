/*
 * Checks the CRM handlers by calling them against a generated account and a fake service. The
 * fixture's constructor stores a record and a thread, and the tests then look at what a call left
 * in the store, what request reached the service and what came back in the response. Edits of a
 * record and removals of a subscription stay local and mark the object dirty. Parcel requests look
 * in the store first and go to the service when nothing is found there. A reply set on the fake
 * service stays in force for later calls, so a test sets the one it needs before the call it is
 * meant for.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using proto::handlers::Handler;

// A generated account with a stored CRM record and a thread holding three
// record subscriptions, two of them with the same id.
class CrmHandlersTest : public ChatHandlersFixture {
 protected:
  CrmHandlersTest() : record_("qz:org-1/0061Acme"), thread_(NewId(proto::id::THREAD)) {
    Payload payload;
    VantorelleRecord* record =
        AddServerCopy(payload.mutable_vantorelle_records(), record_, record_);
    record->mutable_record()->set_name("Acme Corp");
    Thread thread = ServerThread(thread_);
    for (const char* id : {"sub-a", "sub-b", "sub-a"}) {
      auto* subscription = thread.add_vantorelle_record_subscriptions();
      subscription->set_subscription_id(id);
      // The size is read after the addition, so the names end in the position counted from 1:
      // sub-a-1, sub-b-2, sub-a-3. The names tell apart the two subscriptions that share the id
      // sub-a.
      subscription->set_name(std::string(id) + "-" +
                             std::to_string(thread.vantorelle_record_subscriptions_size()));
    }
    AddTo(thread, &payload);
    Apply(payload);
  }

  // Lists names and not ids, because after a removal the ids alone would not say which of the two
  // sub-a subscriptions is left.
  std::vector<std::string> SubscriptionNames(const Thread& thread) {
    std::vector<std::string> names;
    for (const auto& subscription : thread.vantorelle_record_subscriptions()) {
      names.push_back(subscription.name());
    }
    return names;
  }

  // A parcel of `type` under `key` holding `content`.
  static Parcel MakeParcel(Parcel_Type type, const std::string& key,
                           const google::protobuf::MessageLite& content) {
    // The content's own serialised bytes become the parcel's data, so a handler has to parse the
    // content separately from the answer that brought the parcel. A test may overwrite the data
    // afterwards to get a parcel that is found but cannot be read.
    Parcel parcel;
    parcel.set_type(type);
    parcel.set_key(key);
    parcel.set_version("1");
    parcel.set_data(content.SerializeAsString());
    return parcel;
  }
  static proto::api::SyncerResponse ParcelAnswer(const std::vector<Parcel>& parcels) {
    // Parcels keep the order given, which matters where a handler has to look past the first one.
    // An empty vector gives an answer with no payloads at all.
    proto::api::SyncerResponse answer;
    for (const Parcel& parcel : parcels) *answer.mutable_payloads()->add_parcels() = parcel;
    return answer;
  }
  bool ParcelStored(Parcel_Type type, const std::string& key) {
    Parcel parcel;
    return database_.ReadParcel(type, key, &parcel);
  }

  const std::string record_;
  const std::string thread_;
};

// An edit is kept beside the record, not written into it: the record's name stays Acme Corp while
// the edits say Acme Inc.
TEST_F(CrmHandlersTest, UpdateRecordStoresTheEditsAsDirtyAndKeepsTheRecord) {
  proto::handlers::UpdateVantorelleRecord_Request request;
  request.set_record_id(record_);
  request.mutable_edits()->set_name("Acme Inc");
  ASSERT_TRUE(Call(proto::handlers::UPDATE_VANTORELLE_RECORD, request));
  VantorelleRecord stored = Read<VantorelleRecord>(record_);
  EXPECT_EQ(stored.record().name(), "Acme Corp");
  EXPECT_EQ(stored.edits().name(), "Acme Inc");
  EXPECT_EQ(DirtyOf(stored.dirty()), std::vector<int>({7}));
  EXPECT_TRUE(Dirty(record_));
  EXPECT_EQ(Written(), std::vector<std::string>({record_}));

  // Without edits the record's edits are emptied.
  request.clear_edits();
  ASSERT_TRUE(Call(proto::handlers::UPDATE_VANTORELLE_RECORD, request));
  stored = Read<VantorelleRecord>(record_);
  EXPECT_FALSE(stored.edits().has_name());
  EXPECT_EQ(RequestsTo("save-payloads"), 0u);
}

// Each handler gets four ids: one of a stored object of the wrong kind, none, a well-formed one
// that is not stored, and one that is no id. The wrong kind is the thread for the record handler
// and the record for the thread handler.
TEST_F(CrmHandlersTest, LocalEditsRefuseIdsOfOtherKindsAndMissingObjects) {
  const auto before = Dump();
  for (const std::string& id :
       {thread_, std::string(), std::string("qz:org-1/missing"), std::string("garbage")}) {
    SCOPED_TRACE(id);
    proto::handlers::UpdateVantorelleRecord_Request update;
    update.set_record_id(id);
    update.mutable_edits()->set_name("x");
    EXPECT_FALSE(Call(proto::handlers::UPDATE_VANTORELLE_RECORD, update));
  }
  for (const std::string& id :
       {record_, std::string(), NewId(proto::id::THREAD), std::string("garbage")}) {
    SCOPED_TRACE(id);
    proto::handlers::DeleteVantorelleRecordSubscription_Request remove;
    remove.set_thread_id(id);
    remove.set_subscription_id("sub-a");
    EXPECT_FALSE(Call(proto::handlers::DELETE_VANTORELLE_RECORD_SUBSCRIPTION, remove));
  }
  EXPECT_EQ(Dump(), before);
}

// An unknown subscription id is a success that changes nothing and leaves the thread without the
// mark a real removal sets. The known id sub-a matches the first and third subscriptions; one call
// takes away sub-a-1 and leaves sub-b-2 and sub-a-3 in their order.
TEST_F(CrmHandlersTest, DeleteSubscriptionRemovesTheFirstMatchOnly) {
  proto::handlers::DeleteVantorelleRecordSubscription_Request request;
  request.set_thread_id(thread_);
  request.set_subscription_id("sub-unknown");
  ASSERT_TRUE(Call(proto::handlers::DELETE_VANTORELLE_RECORD_SUBSCRIPTION, request));
  Thread thread = Read<Thread>(thread_);
  EXPECT_EQ(SubscriptionNames(thread), std::vector<std::string>({"sub-a-1", "sub-b-2", "sub-a-3"}));
  EXPECT_FALSE(HasDirty(thread.dirty(), 87));

  request.set_subscription_id("sub-a");
  proto::handlers::DeleteVantorelleRecordSubscription_Response response;
  ASSERT_TRUE(Call(proto::handlers::DELETE_VANTORELLE_RECORD_SUBSCRIPTION, request, &response));
  EXPECT_EQ(response.ByteSizeLong(), 0u);
  thread = Read<Thread>(thread_);
  EXPECT_EQ(SubscriptionNames(thread), std::vector<std::string>({"sub-b-2", "sub-a-3"}));
  EXPECT_TRUE(HasDirty(thread.dirty(), 87));
  EXPECT_TRUE(Dirty(thread_));
  EXPECT_EQ(Written(), std::vector<std::string>({thread_}));
}

// The handler is expected to answer true and touch neither the store nor the service, even when it
// is given the id of a stored thread.
TEST_F(CrmHandlersTest, UpdateObjectTagDoesNothing) {
  proto::handlers::UpdateObjectTag_Request request;
  request.set_text_1(thread_);
  const auto before = Dump();
  proto::handlers::UpdateObjectTag_Response response;
  ASSERT_TRUE(Call(proto::handlers::UPDATE_OBJECT_TAG, request, &response));
  EXPECT_EQ(response.ByteSizeLong(), 0u);
  EXPECT_EQ(Dump(), before);
  EXPECT_TRUE(service_.Requests().empty());
}

// One block for each handler, each calling it and reading back what the service was sent. Many
// checks are about presence: a field the editor left out is filled in for some fields and left
// absent for others, and the two groups must not be mixed up.
TEST_F(CrmHandlersTest, ServerRequestsCarryTheMappedFields) {
  {
    proto::handlers::CreateVantorelleRecordSubscription_Request request;
    request.set_thread_id(thread_);
    request.set_vantorelle_org_id("org-1");
    request.add_rules()->set_name("changed");
    request.add_rules()->set_name("created");
    ASSERT_TRUE(Call(proto::handlers::CREATE_VANTORELLE_RECORD_SUBSCRIPTION, request));
    // Calling the mutable accessors creates empty messages, so the second request differs from the
    // first in presence alone. The two fields must reach the service the second time and be absent
    // the first time.
    request.mutable_record_space_change_alert_rule();
    request.mutable_staleness_checker_params();
    ASSERT_TRUE(Call(proto::handlers::CREATE_VANTORELLE_RECORD_SUBSCRIPTION, request));
    auto sent = Sent<proto::api::CreateVantorelleRecordSubscriptionRequest>(
        "create-vantorelle-record-subscription");
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& one : sent) {
      EXPECT_EQ(one.thread_id(), thread_);
      EXPECT_EQ(one.vantorelle_org_id(), "org-1");
      // None of these, nor the record space below, was set in the request. The handler sends them
      // all the same, so the service finds the fields present in both calls.
      EXPECT_TRUE(one.has_record_type() && one.has_name() && one.has_creation_reason());
      EXPECT_TRUE(one.has_record_space());
      ASSERT_EQ(one.rules_size(), 2);
      EXPECT_EQ(one.rules(1).name(), "created");
      EXPECT_TRUE(one.has_device_version());
    }
    EXPECT_FALSE(sent[0].has_record_space_change_alert_rule());
    EXPECT_FALSE(sent[0].has_staleness_checker_params());
    EXPECT_TRUE(sent[1].has_record_space_change_alert_rule());
    EXPECT_TRUE(sent[1].has_staleness_checker_params());
  }
  {
    proto::handlers::UpdateVantorelleRecordSubscription_Request request;
    request.set_subscription_id("sub-a");
    proto::api::UpdateVantorelleRecordSubscriptionResponse good;
    // An answer with success false makes this handler return false, as the test for refused calls
    // shows, so a good answer is set up before the call.
    good.set_success(true);
    service_.AnswerWith("update-vantorelle-record-subscription", good);
    ASSERT_TRUE(Call(proto::handlers::UPDATE_VANTORELLE_RECORD_SUBSCRIPTION, request));
    auto sent = Sent<proto::api::UpdateVantorelleRecordSubscriptionRequest>(
        "update-vantorelle-record-subscription");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].has_enabled() && !sent[0].enabled());
    EXPECT_TRUE(sent[0].has_record_space());
    EXPECT_FALSE(sent[0].has_record_space_change_alert_rule());
    EXPECT_TRUE(sent[0].has_delete_all_rules() && sent[0].has_hide_changes_made_by_self());
  }
  {
    // At most one template source: the first the request names.
    struct Case {
      std::function<void(proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Request*)>
          fill;
      std::string object_type, list_view_id, report_id, message_id;
    };
    using Request = proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Request;
    // The order of preference is object type, list view, report, shared message. The first row
    // sets Account and lv and only Account is sent; the third sets rep and m and only rep is sent.
    // With no source set, none is sent and the call still goes through.
    const std::vector<Case> cases = {
        {[](Request* r) { r->set_object_type("Account"), r->set_list_view_id("lv"); }, "Account",
         "", "", ""},
        {[](Request* r) { r->set_list_view_id("lv"), r->set_report_id("rep"); }, "", "lv", "", ""},
        {[](Request* r) { r->set_report_id("rep"), r->set_shared_subscription_message_id("m"); },
         "", "", "rep", ""},
        {[](Request* r) { r->set_shared_subscription_message_id("m"); }, "", "", "", "m"},
        {[](Request*) {}, "", "", "", ""},
    };
    for (const Case& c : cases) {
      // The fake service keeps its requests from row to row; without clearing them the second row
      // would find two where it expects one.
      service_.ClearRequests();
      Request request;
      request.set_vantorelle_org_id("org-1");
      c.fill(&request);
      ASSERT_TRUE(Call(proto::handlers::GENERATE_VANTORELLE_RECORD_SUBSCRIPTION_TEMPLATE, request));
      auto sent = Sent<proto::api::GenerateVantorelleRecordSubscriptionTemplateRequest>(
          "generate-vantorelle-record-subscription-template");
      ASSERT_EQ(sent.size(), 1u);
      const auto& one = sent[0];
      EXPECT_EQ(one.vantorelle_org_id(), "org-1");
      EXPECT_TRUE(one.has_creation_reason());
      EXPECT_EQ(one.has_object_type(), !c.object_type.empty());
      EXPECT_EQ(one.object_type(), c.object_type);
      EXPECT_EQ(one.has_list_view_id(), !c.list_view_id.empty());
      EXPECT_EQ(one.list_view_id(), c.list_view_id);
      EXPECT_EQ(one.has_report_id(), !c.report_id.empty());
      EXPECT_EQ(one.has_shared_subscription_message_id(), !c.message_id.empty());
    }
  }
  {
    // Record actions name their org in field 2 and the record in field 3.
    proto::handlers::GetVtrlActionsForRecord_Request request;
    request.set_org_id("org-2");
    request.set_record_id("rec-9");
    ASSERT_TRUE(Call(proto::handlers::GET_VTRL_ACTIONS_FOR_RECORD, request));
    auto sent = Sent<proto::api::GetVtrlActionsForRecordRequest>("get-vtrl-actions-for-record");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].org_id(), "org-2");
    EXPECT_EQ(sent[0].record_id(), "rec-9");
  }
  {
    proto::handlers::SubmitVantorelleAction_Request request;
    request.set_org_id("org-1");
    request.set_action_name("Close");
    ASSERT_TRUE(Call(proto::handlers::SUBMIT_VANTORELLE_ACTION, request));
    request.set_object_type("Opportunity");
    request.set_context_record_id("rec-1");
    request.add_form_fields()->set_name("Stage");
    ASSERT_TRUE(Call(proto::handlers::SUBMIT_VANTORELLE_ACTION, request));
    auto sent = Sent<proto::api::SubmitVantorelleActionRequest>("submit-vantorelle-action");
    ASSERT_EQ(sent.size(), 2u);
    // The action type is sent though the request has none, while object type and context record
    // stay absent until the editor gives them.
    EXPECT_TRUE(sent[0].has_action_type());
    EXPECT_FALSE(sent[0].has_object_type() || sent[0].has_context_record_id());
    EXPECT_EQ(sent[1].object_type(), "Opportunity");
    EXPECT_EQ(sent[1].context_record_id(), "rec-1");
    ASSERT_EQ(sent[1].form_fields_size(), 1);
  }
  {
    proto::handlers::RefreshRecordViews_Request request;
    request.set_thread_id(thread_);
    // The editor asks for ownership in both calls, as the request is reused, but the field must
    // not be passed on in either. The other two options are passed on once they are set.
    request.set_take_ownership(true);
    ASSERT_TRUE(Call(proto::handlers::REFRESH_RECORD_VIEWS, request));
    request.set_refresh_now(true);
    request.set_record_view_id("view-1");
    ASSERT_TRUE(Call(proto::handlers::REFRESH_RECORD_VIEWS, request));
    auto sent = Sent<proto::api::RefreshRecordViewsRequest>("refresh-record-views");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].has_refresh_now() || sent[0].has_record_view_id());
    EXPECT_FALSE(sent[0].has_take_ownership() || sent[1].has_take_ownership());
    EXPECT_TRUE(sent[1].refresh_now());
    EXPECT_EQ(sent[1].record_view_id(), "view-1");
  }
}

// Every server handler on a good answer, failing answers and a stopped
// client: most answer false after a failure; the four whose outcome the
// editor reads from the response answer true and empty.
TEST_F(CrmHandlersTest, ServerHandlersAnswerGoodAndFailedCalls) {
  struct Case {
    std::string endpoint;
    std::function<bool(std::string* response)> call;
    std::string good;         // the answer serialised
    bool after_failure;       // the handler's answer to a failed call
    std::string expect_good;  // a text the good response carries
  };
  // Turns a handler id and a request into a call that can be repeated. The request is serialised
  // at once and the bytes are held by the returned function, so later changes to the message have
  // no effect. Each call clears the response and uses a Changes of its own, so nothing is carried
  // over from the reply tried before.
  auto handler = [this](Handler id, const google::protobuf::MessageLite& request) {
    return [this, id, bytes = request.SerializeAsString()](std::string* response) {
      response->clear();
      Changes changes(Changes::SOURCE_LOCAL);
      return app_->handlers()->Call(id, bytes, response, &changes, false);
    };
  };
  proto::handlers::GetVantorelleRecordsRaw_Request raw;
  raw.set_org_id("org");
  proto::api::GetVantorelleRecordsRawResponse raw_good;
  raw_good.add_records()->set_name("Raw Record");
  proto::handlers::PerformZoomAction_Request zoom;
  zoom.set_thread_id(thread_);
  proto::api::PerformZoomActionResponse zoom_good;
  zoom_good.set_success(true);
  zoom_good.mutable_start_meeting_response();
  proto::handlers::QuantifyVantorelleRecordSpace_Request quantify;
  proto::api::QuantifyVantorelleRecordSpaceResponse quantify_good;
  quantify_good.set_size(1234);
  proto::handlers::GetVantorelleGlobalDescribe_Request global;
  proto::api::GetVantorelleGlobalDescribeResponse global_good;
  global_good.add_object_describes()->set_name("GlobalType");
  proto::handlers::SaveVantorelleReportSubscription_Request report;
  proto::api::SaveVantorelleReportSubscriptionResponse report_good;
  report_good.set_success(true);
  proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Request generate;
  proto::api::GenerateVantorelleRecordSubscriptionTemplateResponse generate_good;
  generate_good.mutable_subscription_template();
  proto::handlers::GetVantorelleActionDescribe_Request describe;
  proto::api::GetVantorelleActionDescribeResponse describe_good;
  describe_good.mutable_action_describe()->set_label("DescribedAction");
  proto::handlers::SubmitVantorelleAction_Request submit;
  proto::api::SubmitVantorelleActionResponse submit_good;
  submit_good.set_success(true);
  submit_good.set_success_message("Submitted!");
  proto::handlers::EditVantorelleRecordView_Request edit;
  proto::api::SyncerResponse edit_good;
  // The good answer for this handler is one that carries an error: its text must reach the editor
  // in the response, and the call counts as answered.
  edit_good.mutable_error()->set_message("field locked");
  proto::handlers::GetVtrlActionsForRecord_Request actions;
  proto::api::GetVtrlActionsForRecordResponse actions_good;
  actions_good.add_action_describes()->set_label("RecordAction");
  proto::handlers::RefreshRecordLinks_Request links;
  links.set_thread_id(thread_);
  const std::vector<Case> cases = {
      {"get-vantorelle-records-raw", handler(proto::handlers::GET_VANTORELLE_RECORDS_RAW, raw),
       raw_good.SerializeAsString(), false, "Raw Record"},
      {"perform-zoom-action", handler(proto::handlers::PERFORM_ZOOM_ACTION, zoom),
       zoom_good.SerializeAsString(), false, ""},
      {"quantify-vantorelle-record-space",
       handler(proto::handlers::QUANTIFY_VANTORELLE_RECORD_SPACE, quantify),
       quantify_good.SerializeAsString(), false, ""},
      {"get-vantorelle-global-describe",
       handler(proto::handlers::GET_VANTORELLE_GLOBAL_DESCRIBE, global),
       global_good.SerializeAsString(), false, "GlobalType"},
      {"save-vantorelle-report-subscription",
       handler(proto::handlers::SAVE_VANTORELLE_REPORT_SUBSCRIPTION, report),
       report_good.SerializeAsString(), false, ""},
      {"generate-vantorelle-record-subscription-template",
       handler(proto::handlers::GENERATE_VANTORELLE_RECORD_SUBSCRIPTION_TEMPLATE, generate),
       generate_good.SerializeAsString(), false, ""},
      {"refresh-record-links", handler(proto::handlers::REFRESH_RECORD_LINKS, links), "", false,
       ""},
      {"get-vantorelle-action-describe",
       handler(proto::handlers::GET_VANTORELLE_ACTION_DESCRIBE, describe),
       describe_good.SerializeAsString(), true, "DescribedAction"},
      {"submit-vantorelle-action", handler(proto::handlers::SUBMIT_VANTORELLE_ACTION, submit),
       submit_good.SerializeAsString(), true, "Submitted!"},
      {"edit-vantorelle-record-view", handler(proto::handlers::EDIT_VANTORELLE_RECORD_VIEW, edit),
       edit_good.SerializeAsString(), true, "field locked"},
      {"get-vtrl-actions-for-record",
       handler(proto::handlers::GET_VTRL_ACTIONS_FOR_RECORD, actions),
       actions_good.SerializeAsString(), true, "RecordAction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const std::string path = FakeService::EndpointPath(c.endpoint);
    Reply good;
    good.body = c.good;
    std::vector<Reply> failures = {Failure()};
    // An answer without a body leaves nothing to garble or cut short, so refresh-record-links is
    // tried with Failure() alone, while the other rows also get a body that does not parse and a
    // good body that is truncated.
    if (!c.good.empty()) {
      Reply garbage;
      garbage.body = "\xff\xff\xff\xff";
      Reply cut = good;
      cut.damage = Reply::Damage::kTruncatedBody;
      failures.push_back(garbage);
      failures.push_back(cut);
    }
    std::string response;
    for (const Reply& failure : failures) {
      // The order is failures, then a hanging call that is stopped, then the good answer. Coming
      // last, the good call also shows that the failures before it left nothing behind that blocks
      // the handler.
      service_.SetReply(path, failure);
      EXPECT_EQ(c.call(&response), c.after_failure);
      EXPECT_TRUE(response.empty());
    }
    EXPECT_EQ(CallStoppedWhileHanging(c.endpoint,
                                      [&] {
                                        std::string stopped;
                                        const bool answered = c.call(&stopped);
                                        EXPECT_TRUE(stopped.empty());
                                        return answered;
                                      }),
              c.after_failure);
    service_.ReleaseHangs();
    service_.SetReply(path, good);
    EXPECT_TRUE(c.call(&response));
    // Strings are stored as plain bytes in the binary form, so the text can be looked for without
    // parsing each handler's own response type.
    EXPECT_NE(response.find(c.expect_good), std::string::npos);
  }
}

// A refusal is reported in two ways. The update and the report subscription turn success false
// into a false result, whereas the creation returns true and copies success, message and
// subscription id into the response.
TEST_F(CrmHandlersTest, SuccessFalseAnswers) {
  proto::api::UpdateVantorelleRecordSubscriptionResponse update_answer;
  update_answer.set_success(false);
  update_answer.set_error_message("denied");
  service_.AnswerWith("update-vantorelle-record-subscription", update_answer);
  EXPECT_FALSE(Call(proto::handlers::UPDATE_VANTORELLE_RECORD_SUBSCRIPTION,
                    proto::handlers::UpdateVantorelleRecordSubscription_Request()));
  proto::api::SaveVantorelleReportSubscriptionResponse save_answer;
  save_answer.set_success(false);
  service_.AnswerWith("save-vantorelle-report-subscription", save_answer);
  EXPECT_FALSE(Call(proto::handlers::SAVE_VANTORELLE_REPORT_SUBSCRIPTION,
                    proto::handlers::SaveVantorelleReportSubscription_Request()));

  // A creation the server refuses reports it and applies nothing.
  const std::string fetched = NewId(proto::id::THREAD);
  proto::api::CreateVantorelleRecordSubscriptionResponse create_answer;
  create_answer.set_success(false);
  create_answer.set_error_message("too many");
  create_answer.set_subscription_id("sub-new");
  *create_answer.mutable_syncer_response()->mutable_payloads()->add_threads() =
      ServerThread(fetched);
  service_.AnswerWith("create-vantorelle-record-subscription", create_answer);
  proto::handlers::CreateVantorelleRecordSubscription_Response response;
  ASSERT_TRUE(Call(proto::handlers::CREATE_VANTORELLE_RECORD_SUBSCRIPTION,
                   proto::handlers::CreateVantorelleRecordSubscription_Request(), &response));
  EXPECT_FALSE(response.success());
  EXPECT_EQ(response.error_message(), "too many");
  EXPECT_EQ(response.subscription_id(), "sub-new");
  EXPECT_FALSE(Stored(fetched));

  // The answer is the same but for success, with the error text still in it, so the thread now
  // being stored is owed to that flag alone.
  create_answer.set_success(true);
  service_.AnswerWith("create-vantorelle-record-subscription", create_answer);
  ASSERT_TRUE(Call(proto::handlers::CREATE_VANTORELLE_RECORD_SUBSCRIPTION,
                   proto::handlers::CreateVantorelleRecordSubscription_Request(), &response));
  EXPECT_TRUE(response.success());
  EXPECT_TRUE(Stored(fetched));
}

// Refreshes whose answer reports an error did not happen.
TEST_F(CrmHandlersTest, RefreshesAnswerFalseOnAnErrorAnswer) {
  // The reply arrives and parses; what makes both refreshes fail is the error inside it. In the
  // table above, the record view edit treats such an error as an answer to pass on.
  proto::api::SyncerResponse error;
  error.mutable_error()->set_message("no access");
  service_.AnswerWith("refresh-record-links", error);
  service_.AnswerWith("refresh-record-views", error);
  proto::handlers::RefreshRecordLinks_Request links;
  links.set_thread_id(thread_);
  links.add_org_ids("org-1");
  links.set_manual(true);
  EXPECT_FALSE(Call(proto::handlers::REFRESH_RECORD_LINKS, links));
  proto::handlers::RefreshRecordViews_Request views;
  views.set_thread_id(thread_);
  EXPECT_FALSE(Call(proto::handlers::REFRESH_RECORD_VIEWS, views));

  service_.ClearReplies();
  EXPECT_TRUE(Call(proto::handlers::REFRESH_RECORD_LINKS, links));
  EXPECT_TRUE(Call(proto::handlers::REFRESH_RECORD_VIEWS, views));
  auto sent = Sent<proto::api::RefreshRecordLinksRequest>("refresh-record-links");
  // The failed call was sent too, so two requests are found: index 0 is the refused one and index
  // 1 the one that succeeded.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].thread_id(), thread_);
  EXPECT_EQ(std::vector<std::string>(sent[1].org_ids().begin(), sent[1].org_ids().end()),
            std::vector<std::string>({"org-1"}));
  EXPECT_FALSE(sent[1].has_manual());
}

// The parcel handlers: a stored parcel answers without a call; a missing
// one is fetched once and stored; only a parcel of the asked type and key
// answers.
TEST_F(CrmHandlersTest, ParcelHandlersAnswerTheirOwnParcel) {
  proto::vantorelle::RecordDescribe describe;
  describe.set_name("Account");
  proto::threads::RedactedVantorelleMessageData redacted;
  // This value serves as a marker: get_data compares it with what comes back to tell that the
  // content was really parsed from the parcel.
  redacted.set_error_state(proto::threads::RedactedVantorelleMessageData::MESSAGE_LOADING_ERROR);
  const Parcel_Type kDescribe = Parcel_Type_VANTORELLE_RECORD_DESCRIBE;
  const Parcel_Type kData = Parcel_Type_VANTORELLE_MESSAGE_DATA;

  // Returns the handler's result and copies out the describe in either case, so the caller should
  // look at the output only after a true result.
  auto get_describe = [&](const std::string& key, proto::vantorelle::RecordDescribe* out) {
    proto::handlers::GetVantorelleRecordDescribe_Request request;
    request.set_key(key);
    proto::handlers::GetVantorelleRecordDescribe_Response response;
    const bool answered = Call(proto::handlers::GET_VANTORELLE_RECORD_DESCRIBE, request, &response);
    *out = response.record_describe();
    return answered;
  };
  auto get_data = [&](const std::string& key) {
    proto::handlers::GetRedactedVantorelleData_Request request;
    request.set_key(key);
    proto::handlers::GetRedactedVantorelleData_Response response;
    return Call(proto::handlers::GET_REDACTED_VANTORELLE_DATA, request, &response) &&
           response.redacted_data().error_state() == redacted.error_state();
  };
  const std::string path = FakeService::EndpointPath("get-parcels");

  // Fetched once, then answered from the store.
  service_.AnswerWith("get-parcels", ParcelAnswer({MakeParcel(kDescribe, "Account", describe)}));
  proto::vantorelle::RecordDescribe got;
  ASSERT_TRUE(get_describe("Account", &got));
  EXPECT_EQ(got.name(), "Account");
  ASSERT_TRUE(get_describe("Account", &got));
  auto sent = Sent<proto::api::GetParcelsRequest>("get-parcels");
  // Two calls but one request: the first fetched the parcel and stored it, the second found it in
  // the store.
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].parcels_size(), 1);
  EXPECT_EQ(sent[0].parcels(0).type(), kDescribe);
  EXPECT_EQ(sent[0].parcels(0).key(), "Account");
  // The fetch asks for the parcel by type and key, names no version and is not flagged as coming
  // from the parcels loop.
  EXPECT_FALSE(sent[0].parcels(0).has_version());
  EXPECT_FALSE(sent[0].has_from_parcels_loop());

  // An answer of another type or key answers false, but what it brought
  // is stored.
  service_.ClearRequests();
  // The answer crosses types and keys. Asking for the describe of Contact meets a describe under
  // Lead and message data under Contact, each matching by half, and asking for the data of Lead
  // meets the same two. A handler that compared only type or only key would answer wrongly.
  service_.AnswerWith("get-parcels", ParcelAnswer({MakeParcel(kDescribe, "Lead", describe),
                                                   MakeParcel(kData, "Contact", redacted)}));
  EXPECT_FALSE(get_describe("Contact", &got));
  EXPECT_FALSE(get_data("Lead"));
  EXPECT_TRUE(ParcelStored(kDescribe, "Lead"));
  EXPECT_TRUE(ParcelStored(kData, "Contact"));
  EXPECT_FALSE(ParcelStored(kDescribe, "Contact"));
  EXPECT_EQ(service_.Requests().size(), 2u);
  // Those stored now answer without a call.
  service_.ClearRequests();
  EXPECT_TRUE(get_data("Contact"));
  ASSERT_TRUE(get_describe("Lead", &got));
  EXPECT_TRUE(service_.Requests().empty());

  // The right parcel after another one in the same answer.
  service_.AnswerWith("get-parcels", ParcelAnswer({MakeParcel(kDescribe, "Deal", describe),
                                                   MakeParcel(kData, "Deal", redacted)}));
  // The key Deal is used for both types, and the message data comes second, so the handler must go
  // through the answer and not stop at the first parcel with the right key.
  EXPECT_TRUE(get_data("Deal"));

  // No parcel, a failed call, content that does not parse: false.
  service_.AnswerWith("get-parcels", ParcelAnswer({}));
  EXPECT_FALSE(get_data("Empty"));
  // Type and key are right and only the data is broken. The parcel is stored all the same,
  // although the call answers false.
  Parcel bad = MakeParcel(kData, "Bad", redacted);
  bad.set_data("\xff\xff\xff");
  service_.AnswerWith("get-parcels", ParcelAnswer({bad}));
  EXPECT_FALSE(get_data("Bad"));
  EXPECT_TRUE(ParcelStored(kData, "Bad"));
  // These replies are failing versions of an answer that would have served, so a false result is
  // due to the failure and not to a wrong parcel; afterwards nothing may be stored under Gone.
  for (const Reply& reply : FailedReplies(ParcelAnswer({MakeParcel(kData, "Gone", redacted)}))) {
    service_.SetReply(path, reply);
    EXPECT_FALSE(get_data("Gone"));
  }
  EXPECT_FALSE(ParcelStored(kData, "Gone"));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
