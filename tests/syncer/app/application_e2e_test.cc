// The sync engine end to end: an application over a real store in a
// temporary folder, its API client on the loopback fake service over HTTPS,
// and the service answering as a model of the server for a generated
// account of hundreds of threads.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "syncer/app/application.h"
#include "syncer/app/delegate.h"
#include "syncer/core/changes.h"
#include "syncer/core/database.h"
#include "syncer/core/id.h"
#include "syncer/core/local_indexes.h"
#include "syncer/core/payload_visitor.h"
#include "syncer/core/storage.h"
#include "syncer/core/type.h"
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
    if (!manifest.ParsePartialFromPbLiteString(parcel.data())) continue;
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

class ApplicationE2ETest : public ::testing::Test {
 protected:
  ApplicationE2ETest() {
    AccountGenerator generator(29);
    generator.Fill(AccountSize::Medium(), &account_);
    user_id_ = generator.user_id();
    counts_ = generator.counts();
    server_.reset(new AccountServer(&service_, account_));
  }
  ~ApplicationE2ETest() override {
    engine_.reset();
    service_.ReleaseHangs();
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
  })) << RequestsUnder(service_, "/cdn/").size() << " of " << ResourceHashes(account_).size();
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

}  // namespace
}  // namespace testing
}  // namespace syncer
