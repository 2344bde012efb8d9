// The sync engine end to end: an application over a real store in a
// temporary folder, its API client on the loopback fake service over HTTPS,
// and the service answering as a model of the server for a generated
// account of hundreds of threads.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/win/application/windowsapi.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/account_server.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

// The address the store folder is named under, whatever server the client
// talks to.
constexpr char kProductionApiUrl[] = "https://api.example.com/";
constexpr char kToken[] = "e2e-session-token";
constexpr auto kPatience = std::chrono::seconds(60);

// Waits until `done` holds or the patience ends.
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Counts the log lines that hold the session token, over the whole
// process: the token must never reach the log.
class TokenWatch : public Log::Channel {
 public:
  static TokenWatch* Get() {
    static TokenWatch* watch = [] {
      // The first line registers the standard-error channel, which stays
      // in front of this one.
      LOG(INFO) << "Watching the log for the session token";
      auto channel = std::make_shared<TokenWatch>();
      Log::instance()->AddChannel(channel);
      return channel.get();
    }();
    return watch;
  }

  void AddMessage(const LogMessage& message) override {
    if (message.message().find(kToken) != std::string::npos) ++seen_;
  }
  int seen() const { return seen_; }

 private:
  std::atomic<int> seen_{0};
};

// The front end's side: records what the engine tells it.
class HostDelegate : public Delegate {
 public:
  struct SignOut {
    proto::api::SignOutReason_Code reason;
    std::string user_id;
  };

  void ApplyChanges(Changes*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++applied_;
  }
  void ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                           const std::string& user_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sign_outs_.push_back({reason, user_id});
  }
  void UpdateUnsavedChanges(const UnsavedChanges& unsaved) override {
    std::lock_guard<std::mutex> lock(mutex_);
    unsaved_.push_back(unsaved);
  }

  int applied() {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
  }
  std::vector<SignOut> sign_outs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sign_outs_;
  }
  std::vector<UnsavedChanges> unsaved() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unsaved_;
  }

 private:
  std::mutex mutex_;
  int applied_ = 0;
  std::vector<SignOut> sign_outs_;
  std::vector<UnsavedChanges> unsaved_;
};

// What the host creates for one account in one process, in the host's
// order: the API client, the store opened under the production address,
// thumbnail parcels, the start-up objects, the application (which
// registers with the database), its notification source, the indexes.
struct Engine {
  Engine(FakeService* service, Delegate* delegate, const std::string& user_id,
         const std::string& directory)
      : api(delegate, service->api_base_url(), kToken, service->cdn_base_url(), "e2e-agent",
            user_id) {
    opened =
        database.Open(user_id, directory, kProductionApiUrl, false, true, true, nullptr, nullptr);
    if (!opened) return;
    database.EnableThumbnailParcels();
    opened = database.InitializeObjects(&primed);
    app.reset(new Application(&api, &database, delegate, directory + "/elements", false));
    app->SetNotificationSource(Source_Type_NOTIFY);
    Changes changes(Changes::SOURCE_NETWORK);
    database.InitializeIndexes(primed, &changes);
  }
  ~Engine() { app.reset(); }

  WindowsAPI api;
  Database database;
  Payload primed;
  bool opened = false;
  std::unique_ptr<Application> app;
};

std::vector<RecordedRequest> RequestsTo(const FakeService& service, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& request : service.Requests()) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

std::vector<RecordedRequest> RequestsUnder(const FakeService& service, const std::string& prefix) {
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& request : service.Requests()) {
    if (request.path.compare(0, prefix.size(), prefix) == 0) out.push_back(request);
  }
  return out;
}

size_t CountTo(const FakeService& service, const std::string& endpoint) {
  return RequestsTo(service, FakeService::EndpointPath(endpoint)).size();
}

template <typename T>
T Parse(const RecordedRequest& request) {
  T message;
  EXPECT_TRUE(message.ParseFromString(request.body)) << request.path;
  return message;
}

// The content-network hashes of the resources the manifests of `account`
// list (the page itself is not a stored resource).
std::set<std::string> ResourceHashes(const Payload& account) {
  std::set<std::string> hashes;
  for (const Parcel& parcel : account.parcels()) {
    if (parcel.type() != Parcel::ELEMENT_RESOURCE_MANIFEST) continue;
    ElementResourceManifest manifest;
    if (!manifest.ParsePartialFromString(parcel.data())) continue;
    auto add = [&hashes](const proto::elements::StaticResource& resource) {
      if (!resource.hash().empty()) hashes.insert(resource.hash());
    };
    for (const auto& resource : manifest.js_files()) add(resource);
    for (const auto& resource : manifest.css_files()) add(resource);
    for (const auto& resource : manifest.localized_js_files()) add(resource);
    for (const auto& resource : manifest.other_resources()) add(resource);
  }
  return hashes;
}

// The replica's own notes on an object: the temporary id a saved object
// was created under and the road of the write that stored it.
void IgnoreBookkeeping(const google::protobuf::Message& object,
                       google::protobuf::util::MessageDifferencer* differencer) {
  for (const char* name : {"temp_id", "source"}) {
    const google::protobuf::FieldDescriptor* field = object.GetDescriptor()->FindFieldByName(name);
    if (field != nullptr) differencer->IgnoreField(field);
  }
}

class ApplicationE2ETest : public ::testing::Test {
 protected:
  ApplicationE2ETest() {
    TokenWatch::Get();
    AccountGenerator generator(29);
    generator.Fill(AccountSize::Medium(), &account_);
    user_id_ = generator.user_id();
    counts_ = generator.counts();
    server_.reset(new AccountServer(&service_, account_));
  }
  ~ApplicationE2ETest() override {
    engine_.reset();
    service_.ReleaseHangs();
    EXPECT_EQ(TokenWatch::Get()->seen(), 0);
  }

  void StartEngine() {
    engine_.reset(new Engine(&service_, &delegate_, user_id_, dir_.path()));
    ASSERT_TRUE(engine_->opened);
  }
  Database* database() { return &engine_->database; }
  Application* app() { return engine_->app.get(); }

  // Whether every wanted parcel, pending manifest and changed root has
  // arrived: the sync has settled.
  bool Settled() {
    std::vector<Parcel> parcels;
    if (database()->ReadPendingParcels(&parcels)) return false;
    proto::api::GetParcelsRequest wanted;
    if (database()->FillGetParcelsRequest(&wanted)) return false;
    for (const std::string& root : server_->ChangedRoots()) {
      Thread thread;
      if (!database()->LoadObject(root, &thread, false)) return false;
      if (thread.title().find("(renamed)") == std::string::npos) return false;
    }
    return CountTo(service_, "checksum") > 0;
  }

  // Starts updating a fresh replica and waits until it holds the account.
  void SyncFresh() {
    StartEngine();
    app()->StartUpdating(true);
    ASSERT_TRUE(Eventually([this] { return Settled(); }));
  }

  // Every object, cell and manifest the server holds is in the replica as
  // the server sent it.
  void ExpectReplicaHoldsAccount() {
    const Payload expected = server_->Current();
    size_t compared = 0;
    std::vector<std::string> mismatched;
    types::ForEachPayloadObject(
        expected, [&](const std::string& id, const Type&, const google::protobuf::Message& object) {
          std::unique_ptr<google::protobuf::Message> stored(object.New());
          if (!database()->LoadObject(id, stored.get(), false)) {
            mismatched.push_back(id + " (missing)");
            return true;
          }
          std::string difference;
          google::protobuf::util::MessageDifferencer differencer;
          differencer.ReportDifferencesToString(&difference);
          IgnoreBookkeeping(object, &differencer);
          if (!differencer.Compare(object, *stored)) mismatched.push_back(id + ": " + difference);
          ++compared;
          return true;
        });
    for (const Payload::DocumentCellSections& cells : expected.document_cell_sections()) {
      for (const Section& cell : cells.cell_sections()) {
        Section stored;
        if (!database()->LoadCellSection(cell.id(), &stored)) {
          mismatched.push_back(cell.id() + " (cell missing)");
          continue;
        }
        std::string difference;
        google::protobuf::util::MessageDifferencer differencer;
        differencer.ReportDifferencesToString(&difference);
        IgnoreBookkeeping(cell, &differencer);
        if (!differencer.Compare(cell, stored)) mismatched.push_back(cell.id() + ": " + difference);
        ++compared;
      }
    }
    for (const Parcel& manifest : expected.parcels()) {
      Parcel stored;
      if (!database()->ReadParcel(manifest.type(), manifest.key(), &stored)) {
        mismatched.push_back("manifest " + manifest.key() + " (missing)");
      }
    }
    EXPECT_GT(compared, counts_.threads + counts_.messages);
    EXPECT_TRUE(mismatched.empty())
        << mismatched.size()
        << " differ, the first: " << (mismatched.empty() ? "" : mismatched.front());
  }

  // A new message of a seeded thread, with more than 1 KiB of text, stored
  // as the editor's handler stores it: under a temporary id, dirty.
  Message NewMessage(const std::string& thread_id) {
    Message message;
    message.set_id(ID::NewTempId(proto::id::MESSAGE));
    message.set_thread_id(thread_id);
    message.set_root_id(thread_id);
    message.set_author_id(user_id_);
    message.set_created_usec(1700000000000000 + 5);
    message.set_text(std::string(3000, 'w') + " the new plan, in full");
    message.add_dirty(Message::kTextFieldNumber);
    message.add_dirty(Message::kThreadIdFieldNumber);
    Changes changes(Changes::SOURCE_LOCAL);
    EXPECT_TRUE(database()->SaveObject(message, &changes));
    return message;
  }

  std::string FirstThread() const { return account_.threads(0).id(); }

  TempDir dir_;
  FakeService service_;
  Payload account_;
  std::string user_id_;
  AccountCounts counts_;
  std::unique_ptr<AccountServer> server_;
  HostDelegate delegate_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(ApplicationE2ETest, FreshStartSyncsTheWholeAccount) {
  ASSERT_GE(counts_.threads, 100u);
  ASSERT_GT(counts_.documents, 0u);
  ASSERT_GT(counts_.element_configs, 0u);
  StartEngine();
  // Recorded while nothing runs: goes out with the metrics loop's first
  // cycle.
  app()->RecordMetric("e2e_first_start", {{"objects", std::to_string(counts_.total())}});
  app()->StartUpdating(true);
  ASSERT_TRUE(Eventually([this] { return Settled(); }));
  ASSERT_TRUE(Eventually([this] {
    return CountTo(service_, "metrics") > 0 &&
           RequestsUnder(service_, "/cdn/").size() >= ResourceHashes(account_).size();
  })) << RequestsUnder(service_, "/cdn/").size()
      << " of " << ResourceHashes(account_).size();
  app()->StopUpdating(false, false);
  const std::vector<RecordedRequest> requests = service_.Requests();

  // The save loop ran and found nothing to save.
  EXPECT_EQ(CountTo(service_, "save-payloads"), 0u);

  // One inbox update, a zero-partial: nothing was stored before.
  EXPECT_EQ(CountTo(service_, "zero-partial"), 1u);
  EXPECT_EQ(CountTo(service_, "partial"), 0u);

  // Every bulk payload once; the token only to the API's own host.
  const std::vector<RecordedRequest> bulk = RequestsUnder(service_, "/bulk/");
  EXPECT_EQ(bulk.size(), static_cast<size_t>(server_->bulk_payload_count()));
  std::set<std::string> bulk_paths;
  for (const RecordedRequest& request : bulk) {
    bulk_paths.insert(request.path);
    SCOPED_TRACE(request.path + " on " + request.Header("Host"));
    if (request.Header("Host").find("127.0.0.1") == 0) {
      EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kToken);
    } else {
      EXPECT_FALSE(request.HasHeader("Authorization"));
    }
  }
  EXPECT_EQ(bulk_paths.size(), bulk.size());
  for (const RecordedRequest& request : requests) {
    if (request.path.compare(0, 3, "/2/") != 0) continue;
    EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kToken) << request.path;
  }

  // The checksum pass follows the last bulk payload and starts from the full
  // root list; the server finds the changed roots out of date and the
  // checksum call fetches just them.
  size_t last_bulk = 0, first_filter = requests.size();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].path.compare(0, 6, "/bulk/") == 0) last_bulk = i;
    if (requests[i].path == FakeService::EndpointPath("checksum-filter") &&
        first_filter == requests.size()) {
      first_filter = i;
    }
  }
  ASSERT_LT(first_filter, requests.size());
  EXPECT_GT(first_filter, last_bulk);
  // The server asked for the next pass in ten minutes.
  EXPECT_EQ(CountTo(service_, "checksum-filter"), 1u);
  const auto filter = Parse<proto::api::ChecksumRequest>(requests[first_filter]);
  EXPECT_FALSE(filter.has_filter_base_checksum());
  std::set<std::string> listed;
  for (const auto& data : filter.root_data()) listed.insert(data.root_id());
  for (const std::string& root : server_->RootIds()) EXPECT_EQ(listed.count(root), 1u) << root;
  const std::vector<RecordedRequest> checksum =
      RequestsTo(service_, FakeService::EndpointPath("checksum"));
  ASSERT_EQ(checksum.size(), 1u);
  std::set<std::string> synced;
  const auto checksum_request = Parse<proto::api::ChecksumRequest>(checksum[0]);
  for (const auto& data : checksum_request.root_data()) {
    synced.insert(data.root_id());
  }
  const std::vector<std::string> changed = server_->ChangedRoots();
  EXPECT_EQ(synced, std::set<std::string>(changed.begin(), changed.end()));

  // Thumbnails of the documents through get-parcels.
  std::set<std::string> thumbnails;
  for (const RecordedRequest& request :
       RequestsTo(service_, FakeService::EndpointPath("get-parcels"))) {
    const auto parcels = Parse<proto::api::GetParcelsRequest>(request);
    EXPECT_TRUE(parcels.from_parcels_loop());
    for (const Parcel& parcel : parcels.parcels()) {
      if (parcel.type() == Parcel::THUMBNAIL) thumbnails.insert(parcel.key());
    }
  }
  std::set<std::string> documents;
  for (const Document& document : account_.documents()) documents.insert(document.id());
  EXPECT_EQ(thumbnails, documents);
  for (const Document& document : account_.documents()) {
    Parcel thumbnail;
    EXPECT_TRUE(database()->ReadParcel(Parcel::THUMBNAIL, document.id(), &thumbnail))
        << document.id();
  }

  // Every resource of the manifests from the content network, once, with
  // no token, and on disk.
  const std::set<std::string> hashes = ResourceHashes(account_);
  ASSERT_FALSE(hashes.empty());
  std::set<std::string> fetched;
  for (const RecordedRequest& request : RequestsUnder(service_, "/cdn/")) {
    EXPECT_TRUE(fetched.insert(request.path.substr(5)).second) << request.path;
    EXPECT_FALSE(request.HasHeader("Authorization")) << request.path;
  }
  EXPECT_EQ(fetched, hashes);

  // The metric recorded before the start goes out with the first upload.
  const std::vector<RecordedRequest> metrics =
      RequestsTo(service_, FakeService::EndpointPath("metrics"));
  ASSERT_FALSE(metrics.empty());
  const auto uploaded = Parse<proto::api::RecordMetricsRequest>(metrics[0]);
  ASSERT_GE(uploaded.metrics_size(), 1);
  EXPECT_EQ(uploaded.metrics(0).name(), "e2e_first_start");

  ExpectReplicaHoldsAccount();
}

TEST_F(ApplicationE2ETest, LaterChecksumPassesSendOnlyWhatChangedSinceTheFilterBase) {
  AccountServer::Options options;
  options.checksum_schedule_seconds = 1;  // the loop waits its own minimum
  server_.reset(new AccountServer(&service_, account_, options));
  SyncFresh();
  ASSERT_TRUE(Eventually([this] { return CountTo(service_, "checksum-filter") >= 2; }));
  app()->StopUpdating(false, false);

  // The second pass builds on the base the first one left: only the roots
  // whose receipts the checksum call renewed, nothing removed, and the
  // server finds nothing out of date.
  const std::vector<RecordedRequest> filters =
      RequestsTo(service_, FakeService::EndpointPath("checksum-filter"));
  const auto first = Parse<proto::api::ChecksumRequest>(filters[0]);
  const auto second = Parse<proto::api::ChecksumRequest>(filters[1]);
  EXPECT_FALSE(first.has_filter_base_checksum());
  EXPECT_NE(second.filter_base_checksum(), 0u);
  std::set<std::string> sent;
  for (const auto& data : second.root_data()) sent.insert(data.root_id());
  const std::vector<std::string> changed = server_->ChangedRoots();
  EXPECT_EQ(sent, std::set<std::string>(changed.begin(), changed.end()));
  EXPECT_EQ(second.remove_roots_from_filter_base_size(), 0);
  EXPECT_EQ(CountTo(service_, "checksum"), 1u);
}

TEST_F(ApplicationE2ETest, LocalEditIsSavedAndItsTemporaryIdReplacedEverywhere) {
  SyncFresh();
  const std::string thread_id = FirstThread();
  const Message edit = NewMessage(thread_id);
  // The store asks for a save; the save loop sends it and stores the answer.
  std::string real_id;
  ASSERT_TRUE(Eventually([&] {
    const auto assigned = server_->AssignedIds();
    auto found = assigned.find(edit.id());
    if (found == assigned.end()) return false;
    real_id = found->second;
    Message stored;
    return database()->LoadObject(real_id, &stored, false) && !database()->IsDirty();
  }));
  app()->StopUpdating(false, false);

  // One request, gzip-compressed (over 1 KiB), carrying the edit.
  const std::vector<RecordedRequest> saves =
      RequestsTo(service_, FakeService::EndpointPath("save-payloads"));
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].Header("Content-Encoding"), "gzip");
  EXPECT_LT(std::stoul(saves[0].Header("Content-Length")), saves[0].body.size());
  const auto request = Parse<proto::api::SavePayloadsRequest>(saves[0]);
  EXPECT_TRUE(request.compress_request());
  ASSERT_EQ(request.payloads().messages_size(), 1);
  EXPECT_EQ(request.payloads().messages(0).id(), edit.id());
  EXPECT_EQ(request.payloads().messages(0).text(), edit.text());

  // The message lives under its server id, saved; the temporary id only
  // leads there.
  Message stored;
  ASSERT_TRUE(database()->LoadObject(real_id, &stored, false));
  EXPECT_EQ(stored.text(), edit.text());
  EXPECT_EQ(stored.thread_id(), thread_id);
  EXPECT_EQ(stored.dirty_size(), 0);
  EXPECT_EQ(stored.pending_size(), 0);
  Message by_temp_id;
  EXPECT_FALSE(database()->LoadObject(edit.id(), &by_temp_id, false));
  ASSERT_TRUE(database()->LoadObject(edit.id(), &by_temp_id, true));
  EXPECT_EQ(by_temp_id.id(), real_id);
  std::vector<std::string> listed;
  database()->ReadIndex("Message/" + thread_id, &listed);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), real_id), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), edit.id()), 0);
  std::string temp_id;
  ASSERT_TRUE(database()->local_indexes()->GetTempIdForId(real_id, &temp_id));
  EXPECT_EQ(temp_id, edit.id());
  // Replica and server agree, the saved message included.
  ExpectReplicaHoldsAccount();
}

TEST_F(ApplicationE2ETest, ThreeFailedSavesBackOffAndReportTheUnsavedEdit) {
  SyncFresh();
  Reply error;
  error.status = 500;
  // Three failures, and a fourth should the test be slow to look (the
  // fourth attempt comes 8 seconds after the third).
  for (int i = 0; i < 4; ++i) {
    service_.QueueReply(FakeService::EndpointPath("save-payloads"), error);
  }
  const Message edit = NewMessage(FirstThread());
  ASSERT_TRUE(Eventually([this] { return CountTo(service_, "save-payloads") >= 1; }));
  // A second edit during the back-off asks for a save; it does not come
  // earlier.
  const Message second = NewMessage(FirstThread());
  // Two failures report nothing.
  ASSERT_TRUE(Eventually([this] { return CountTo(service_, "save-payloads") >= 2; }));
  EXPECT_TRUE(delegate_.unsaved().empty());

  ASSERT_TRUE(Eventually([this] { return !delegate_.unsaved().empty(); }));
  const std::vector<RecordedRequest> saves =
      RequestsTo(service_, FakeService::EndpointPath("save-payloads"));
  ASSERT_GE(saves.size(), 3u);
  // 2 seconds after the first failure, 4 after the second; the third is
  // the first one that names the unsaved edits.
  const double first_gap =
      std::chrono::duration<double>(saves[1].received - saves[0].received).count();
  const double second_gap =
      std::chrono::duration<double>(saves[2].received - saves[1].received).count();
  EXPECT_GE(first_gap, 2.0 - 0.05);
  EXPECT_GE(second_gap, 4.0 - 0.05);
  const std::vector<UnsavedChanges> unsaved = delegate_.unsaved();
  ASSERT_FALSE(unsaved.empty());
  EXPECT_EQ(unsaved[0].most_recent_response_status_code(), 500);
  ASSERT_EQ(unsaved[0].unsaved_changes_size(), 1);
  const auto& change = unsaved[0].unsaved_changes(0);
  EXPECT_EQ(change.thread_id(), FirstThread());
  std::set<std::string> messages(change.message_ids().begin(), change.message_ids().end());
  EXPECT_EQ(messages, (std::set<std::string>{edit.id(), second.id()}));
  app()->StopUpdating(false, false);
  // Nothing was lost: both edits wait for the next save.
  EXPECT_TRUE(database()->IsDirty());
  Message stored;
  ASSERT_TRUE(database()->LoadObject(edit.id(), &stored, false));
  EXPECT_GT(stored.dirty_size(), 0);
}

TEST_F(ApplicationE2ETest, TokenErrorsAskTheHostToSignOutWithTheirReason) {
  // The inbox update meets an expired token, the checksum loop's call then
  // an invalid one.
  service_.QueueReply(FakeService::EndpointPath("zero-partial"), Reply::TokenError(true));
  service_.QueueReply(FakeService::EndpointPath("checksum-filter"), Reply::TokenError(false));
  StartEngine();
  app()->StartUpdating(true);
  ASSERT_TRUE(Eventually([this] { return delegate_.sign_outs().size() >= 2; }));
  app()->StopUpdating(false, false);
  const std::vector<HostDelegate::SignOut> sign_outs = delegate_.sign_outs();
  ASSERT_EQ(sign_outs.size(), 2u);
  EXPECT_EQ(sign_outs[0].reason, proto::api::SignOutReason_Code_EXPIRED_TOKEN);
  EXPECT_EQ(sign_outs[1].reason, proto::api::SignOutReason_Code_INVALID_TOKEN);
  for (const auto& sign_out : sign_outs) EXPECT_EQ(sign_out.user_id, user_id_);
  // The failed inbox update stored nothing.
  EXPECT_TRUE(database()->Empty());
}

TEST_F(ApplicationE2ETest, HangingCallsDoNotHoldStopUpdating) {
  Reply hang;
  hang.hang = true;
  service_.QueueReply(FakeService::EndpointPath("checksum-filter"), hang);
  service_.QueueReply(FakeService::EndpointPath("save-payloads"), hang);
  StartEngine();
  app()->StartUpdating(true);
  // The bulk payloads are in when the checksum pass starts.
  ASSERT_TRUE(service_.WaitForHanging(1));
  const Message edit = NewMessage(FirstThread());
  ASSERT_TRUE(service_.WaitForHanging(2));
  // Both calls are cancelled instead of waited out.
  app()->StopUpdating(false, false);
  EXPECT_EQ(service_.HangingCount(), 2u);
  // The cancelled save gave its edit back.
  EXPECT_TRUE(database()->IsDirty());
  Message stored;
  ASSERT_TRUE(database()->LoadObject(edit.id(), &stored, false));
  EXPECT_GT(stored.dirty_size(), 0);
  EXPECT_EQ(stored.pending_size(), 0);

  // The next start sends it at once, and it is saved.
  engine_.reset();
  StartEngine();
  app()->StartUpdating(false);
  ASSERT_TRUE(Eventually([&] {
    const auto assigned = server_->AssignedIds();
    auto found = assigned.find(edit.id());
    Message saved;
    return found != assigned.end() && database()->LoadObject(found->second, &saved, false) &&
           !database()->IsDirty();
  }));
  app()->StopUpdating(false, false);
}

TEST_F(ApplicationE2ETest, RestartResumesFromTheCheckpointsAndRefetchesTheQueuedBulkPayloads) {
  ASSERT_GE(server_->bulk_payload_count(), 4);
  // The first run stops while the third bulk payload downloads; the fourth
  // is still queued behind it.
  Reply hang;
  hang.hang = true;
  service_.QueueReply("/bulk/" + AccountServer::BulkName(2), hang);
  StartEngine();
  app()->StartUpdating(true);
  ASSERT_TRUE(service_.WaitForHanging(1));
  app()->StopUpdating(false, false);
  engine_.reset();
  service_.ReleaseHangs();
  std::set<std::string> first_run;
  for (const RecordedRequest& request : RequestsUnder(service_, "/bulk/")) {
    first_run.insert(request.path);
  }
  EXPECT_EQ(first_run, (std::set<std::string>{"/bulk/" + AccountServer::BulkName(0),
                                              "/bulk/" + AccountServer::BulkName(1),
                                              "/bulk/" + AccountServer::BulkName(2)}));
  EXPECT_EQ(CountTo(service_, "checksum-filter"), 0u);
  service_.ClearRequests();

  // The second run on the same store: a partial from the stored sync time,
  // whose answer names the two payloads not yet downloaded.
  StartEngine();
  app()->StartUpdating(true);
  ASSERT_TRUE(Eventually([this] { return Settled(); }));
  app()->StopUpdating(false, false);
  EXPECT_EQ(CountTo(service_, "zero-partial"), 0u);
  const std::vector<RecordedRequest> partial =
      RequestsTo(service_, FakeService::EndpointPath("partial"));
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(Parse<proto::api::PartialRequest>(partial[0]).min_updated_usec(),
            AccountServer::Options().min_updated_usec);
  std::multiset<std::string> second_run;
  for (const RecordedRequest& request : RequestsUnder(service_, "/bulk/")) {
    second_run.insert(request.path);
  }
  EXPECT_EQ(second_run, (std::multiset<std::string>{"/bulk/" + AccountServer::BulkName(2),
                                                    "/bulk/" + AccountServer::BulkName(3)}));
  // The checksum pass fetches only what changed on the server.
  const std::vector<RecordedRequest> checksum =
      RequestsTo(service_, FakeService::EndpointPath("checksum"));
  ASSERT_EQ(checksum.size(), 1u);
  EXPECT_EQ(Parse<proto::api::ChecksumRequest>(checksum[0]).root_data_size(),
            static_cast<int>(server_->ChangedRoots().size()));
  ExpectReplicaHoldsAccount();
}

}  // namespace
}  // namespace testing
}  // namespace syncer
