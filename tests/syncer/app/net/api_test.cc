#include "syncer/app/net/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "syncer/app/runtime/delegate.h"
#include "syncer/core/store/network_delegate.h"

namespace syncer {
namespace {

static_assert(std::is_abstract_v<API>);
static_assert(std::is_abstract_v<Delegate>);
static_assert(std::is_abstract_v<NetworkDelegate>);
static_assert(std::has_virtual_destructor_v<API>);
static_assert(std::has_virtual_destructor_v<Delegate>);
// The store never deletes its network delegate, so it has no public
// destructor.
static_assert(!std::is_destructible_v<NetworkDelegate>);

// Records every ApiCall and answers it with `answer_` (binary form), or fails
// it when `succeed_` is false.
class FakeAPI : public API {
 public:
  struct Sent {
    std::string endpoint;
    std::string body;
    bool compress = false;
    int* status_code = nullptr;
    google::protobuf::Message* response = nullptr;
  };

  FakeAPI() : API(nullptr, "https://api.test", "token", "https://cdn.test", "user") {}

  API* Copy() override {
    ADD_FAILURE() << "Copy is not part of the endpoint methods";
    return nullptr;
  }
  void StopAcceptingRequests() override { ADD_FAILURE() << "unexpected stop"; }
  void ResumeAcceptingRequests() override { ADD_FAILURE() << "unexpected resume"; }

  // A fresh description per call: the build number counts the calls.
  void FillDeviceVersion(proto::api::DeviceVersion* device_version) override {
    device_version->set_version("fake-version");
    device_version->set_build_autoincrement(++fills_);
  }

  bool ApiCall(const std::string& endpoint, const std::string& request,
               google::protobuf::Message* response, bool compress, int* status_code) override {
    sent_.push_back({endpoint, request, compress, status_code, response});
    if (status_code != nullptr) *status_code = status_;
    if (!succeed_) return false;
    return response->ParseFromString(answer_);
  }

  bool DownloadBulkPayload(const std::string& url, Payload* payload) override {
    ADD_FAILURE() << "unexpected download " << url;
    return false;
  }
  bool CdnDownloadHashToPath(const std::string& hash, const std::string& path) override {
    ADD_FAILURE() << "unexpected download " << hash;
    return false;
  }

  std::vector<Sent> sent_;
  int fills_ = 0;
  bool succeed_ = true;
  int status_ = 200;
  std::string answer_;
};

// Calls one endpoint method with an empty request (a save asks for
// compression, as the save loop's always does) and checks what went out.
using Invoke = std::function<bool(FakeAPI* api)>;

// Checks the recorded call against the request type and answer object.
template <typename Request>
void ExpectStampedBody(const FakeAPI& api, const google::protobuf::Message* response) {
  ASSERT_EQ(api.sent_.size(), 1u);
  const FakeAPI::Sent& sent = api.sent_[0];
  EXPECT_EQ(sent.response, response);
  Request body;
  ASSERT_TRUE(body.ParseFromString(sent.body));
  ASSERT_TRUE(body.has_device_version());
  EXPECT_EQ(body.device_version().version(), "fake-version");
  EXPECT_EQ(body.device_version().build_autoincrement(), api.fills_);
}

template <typename Request, typename Response>
Invoke Endpoint(bool (API::*method)(const Request&, Response*)) {
  return [method](FakeAPI* api) {
    Request request;
    Response response;
    bool result = (api->*method)(request, &response);
    ExpectStampedBody<Request>(*api, &response);
    EXPECT_FALSE(request.has_device_version());
    EXPECT_EQ(api->sent_.at(0).status_code, nullptr);
    return result;
  };
}

Invoke Endpoint(bool (API::*method)(const proto::api::SavePayloadsRequest&,
                                    proto::api::SyncerResponse*, int*)) {
  return [method](FakeAPI* api) {
    proto::api::SavePayloadsRequest request;
    request.set_compress_request(true);
    proto::api::SyncerResponse response;
    int status = 0;
    bool result = (api->*method)(request, &response, &status);
    ExpectStampedBody<proto::api::SavePayloadsRequest>(*api, &response);
    EXPECT_FALSE(request.has_device_version());
    EXPECT_EQ(api->sent_.at(0).status_code, &status);
    EXPECT_EQ(status, api->status_);
    return result;
  };
}

struct Row {
  const char* path_word;
  bool compress;
  Invoke invoke;
};

std::vector<Row> EndpointTable() {
  return {
      {"partial", false, Endpoint(&API::Partial)},
      {"zero-partial", false, Endpoint(&API::ZeroPartial)},
      {"update", false, Endpoint(&API::Update)},
      {"zero-update", false, Endpoint(&API::ZeroUpdate)},
      {"checksum-filter", false, Endpoint(&API::ChecksumFilter)},
      {"checksum", false, Endpoint(&API::Checksum)},
      {"save-payloads", true, Endpoint(&API::SavePayloads)},
      {"backlog", false, Endpoint(&API::Backlog)},
      {"metrics", false, Endpoint(&API::Metrics)},
      {"get-parcels", false, Endpoint(&API::GetParcels)},
      {"get-object", false, Endpoint(&API::GetObject)},
      {"load-object", false, Endpoint(&API::LoadObject)},
      {"request-access", false, Endpoint(&API::RequestAccess)},
      {"update-thread-insights", false, Endpoint(&API::UpdateThreadInsights)},
      {"get-thread-insights", false, Endpoint(&API::GetThreadInsights)},
      {"restore-version", false, Endpoint(&API::RestoreVersion)},
      {"restore-version-from-hash", false, Endpoint(&API::RestoreVersionFromHash)},
      {"load-document-version", false, Endpoint(&API::LoadDocumentVersion)},
      {"load-document-version-history", false, Endpoint(&API::LoadDocumentVersionHistory)},
      {"search", false, Endpoint(&API::Search)},
      {"move-folder", false, Endpoint(&API::MoveFolder)},
      {"refetch-formula-imports", false, Endpoint(&API::RefetchFormulaImports)},
      {"account", false, Endpoint(&API::Account)},
      {"invite", false, Endpoint(&API::Invite)},
      {"import-service-address-book", false, Endpoint(&API::ImportServiceAddressBook)},
      {"add-contacts", false, Endpoint(&API::AddContacts)},
      {"recover-thread", false, Endpoint(&API::RecoverThread)},
      {"wipeout-thread", false, Endpoint(&API::WipeoutThread)},
      {"element-leave-feedback", false, Endpoint(&API::ElementLeaveFeedback)},
      {"update-spreadsheet-link", false, Endpoint(&API::UpdateSpreadsheetLink)},
      {"convert-folder-to-workgroup", false, Endpoint(&API::ConvertFolderToWorkgroup)},
      {"resolve-invite-link", false, Endpoint(&API::ResolveInviteLink)},
      {"load-workgroup-data", false, Endpoint(&API::LoadWorkgroupData)},
      {"load-user-data", false, Endpoint(&API::LoadUserData)},
      {"update-workgroup-chat-thread", false, Endpoint(&API::UpdateWorkgroupChatThread)},
      {"can-externally-share", false, Endpoint(&API::CanExternallyShare)},
      {"refresh-record-links", false, Endpoint(&API::RefreshRecordLinks)},
      {"get-vantorelle-records-raw", false, Endpoint(&API::GetVantorelleRecordsRaw)},
      {"perform-zoom-action", false, Endpoint(&API::PerformZoomAction)},
      {"create-vantorelle-record-subscription", false,
       Endpoint(&API::CreateVantorelleRecordSubscription)},
      {"update-vantorelle-record-subscription", false,
       Endpoint(&API::UpdateVantorelleRecordSubscription)},
      {"delete-vantorelle-record-subscription", false,
       Endpoint(&API::DeleteVantorelleRecordSubscription)},
      {"quantify-vantorelle-record-space", false, Endpoint(&API::QuantifyVantorelleRecordSpace)},
      {"get-vantorelle-global-describe", false, Endpoint(&API::GetVantorelleGlobalDescribe)},
      {"save-vantorelle-report-subscription", false,
       Endpoint(&API::SaveVantorelleReportSubscription)},
      {"generate-vantorelle-record-subscription-template", false,
       Endpoint(&API::GenerateVantorelleRecordSubscriptionTemplate)},
      {"get-existing-chat-thread-for-recipients", false,
       Endpoint(&API::GetExistingChatThreadForRecipients)},
      {"update-magic-paste", false, Endpoint(&API::UpdateMagicPaste)},
      {"get-vantorelle-action-describe", false, Endpoint(&API::GetVantorelleActionDescribe)},
      {"submit-vantorelle-action", false, Endpoint(&API::SubmitVantorelleAction)},
      {"refresh-record-views", false, Endpoint(&API::RefreshRecordViews)},
      {"edit-vantorelle-record-view", false, Endpoint(&API::EditVantorelleRecordView)},
      {"search-autocomplete", false, Endpoint(&API::SearchAutocomplete)},
      {"debug-root", false, Endpoint(&API::DebugRoot)},
      {"join-folder", false, Endpoint(&API::JoinFolder)},
      {"get-vtrl-actions-for-record", false, Endpoint(&API::GetVtrlActionsForRecord)},
  };
}

// Every endpoint method names its endpoint, sends the stamped request with
// its row's compress flag and passes the caller's answer object through; its
// result is that of the transport.
TEST(APITest, EndpointTable) {
  for (const Row& row : EndpointTable()) {
    SCOPED_TRACE(row.path_word);
    for (bool succeed : {true, false}) {
      FakeAPI api;
      api.succeed_ = succeed;
      EXPECT_EQ(row.invoke(&api), succeed);
      ASSERT_EQ(api.sent_.size(), 1u);
      EXPECT_EQ(api.sent_[0].endpoint, row.path_word);
      EXPECT_EQ(api.sent_[0].compress, row.compress);
    }
  }
}

// The sent copy carries a device version filled for this very call and
// every field of the caller's request; the caller's message is untouched.
TEST(APITest, StampsACopyOfTheRequest) {
  FakeAPI api;
  proto::api::SavePayloadsRequest request;
  request.set_client_sequence_id("sequence");
  request.set_client_sequence(7);
  request.set_compress_request(true);
  request.mutable_payloads()->set_next_backlog_ms(1500);
  const std::string before = request.SerializePartialAsString();

  proto::api::SyncerResponse response;
  ASSERT_TRUE(api.SavePayloads(request, &response, nullptr));
  ASSERT_TRUE(api.SavePayloads(request, &response, nullptr));
  EXPECT_EQ(request.SerializePartialAsString(), before);
  EXPECT_FALSE(request.has_device_version());

  ASSERT_EQ(api.sent_.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    proto::api::SavePayloadsRequest sent;
    ASSERT_TRUE(sent.ParseFromString(api.sent_[i].body));
    EXPECT_EQ(sent.device_version().version(), "fake-version");
    EXPECT_EQ(sent.device_version().build_autoincrement(), i + 1);
    sent.clear_device_version();
    EXPECT_EQ(sent.SerializePartialAsString(), before);
  }
}

// A device version the caller set is filled over on the copy only.
TEST(APITest, RestampsACallersDeviceVersionOnTheCopy) {
  FakeAPI api;
  proto::api::PartialRequest request;
  request.mutable_device_version()->set_version("caller");
  request.mutable_device_version()->set_system_version("system");
  proto::api::SyncerResponse response;
  ASSERT_TRUE(api.Partial(request, &response));
  EXPECT_EQ(request.device_version().version(), "caller");
  EXPECT_FALSE(request.device_version().has_build_autoincrement());

  proto::api::PartialRequest sent;
  ASSERT_TRUE(sent.ParseFromString(api.sent_.at(0).body));
  EXPECT_EQ(sent.device_version().version(), "fake-version");
  EXPECT_EQ(sent.device_version().build_autoincrement(), 1);
}

// The save passes the request's own compress flag and reports the HTTP
// status of a failed call as well as of a successful one.
TEST(APITest, SavePayloadsCompressFlagAndStatus) {
  struct Case {
    bool compress_request;
    bool succeed;
    int status;
  };
  for (const Case& c : {Case{true, true, 200}, Case{false, true, 200}, Case{true, false, 503},
                        Case{false, false, 401}}) {
    SCOPED_TRACE(testing::Message() << c.compress_request << " " << c.status);
    FakeAPI api;
    api.succeed_ = c.succeed;
    api.status_ = c.status;
    proto::api::SavePayloadsRequest request;
    request.set_compress_request(c.compress_request);
    proto::api::SyncerResponse response;
    int status = -1;
    EXPECT_EQ(api.SavePayloads(request, &response, &status), c.succeed);
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(api.sent_.size(), 1u);
    EXPECT_EQ(api.sent_[0].compress, c.compress_request);
  }
}

// An answer that reports an error still is an answer: the caller reads it.
TEST(APITest, AnswerWithErrorIsReturned) {
  FakeAPI api;
  proto::api::SyncerResponse answer;
  answer.mutable_error()->set_message("no such root");
  answer.mutable_error()->set_should_retry(true);
  api.answer_ = answer.SerializeAsString();

  proto::api::SyncerResponse response;
  ASSERT_TRUE(api.Checksum(proto::api::ChecksumRequest(), &response));
  EXPECT_EQ(response.error().message(), "no such root");
  EXPECT_TRUE(response.error().should_retry());
}

TEST(APITest, GetSignOutReason) {
  struct Case {
    const char* body;
    proto::api::SignOutReason_Code reason;
  };
  for (const Case& c : {
           Case{"", proto::api::SignOutReason_Code_VALID_TOKEN},
           Case{"internal error (simple expiration)", proto::api::SignOutReason_Code_VALID_TOKEN},
           Case{"error: OAuth token is invalid or expired",
                proto::api::SignOutReason_Code_INVALID_TOKEN},
           Case{"OAuth token is invalid or expired (simple expiration)",
                proto::api::SignOutReason_Code_EXPIRED_TOKEN},
           Case{"(simple expiration) before: OAuth token is invalid or expired",
                proto::api::SignOutReason_Code_EXPIRED_TOKEN},
           Case{"oauth token is invalid or expired", proto::api::SignOutReason_Code_VALID_TOKEN},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(API::GetSignOutReason(c.body), c.reason);
  }
}

}  // namespace
}  // namespace syncer
