// The parcels and pending-parcels loops against the fake service, a real
// store and a resource folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/app/runtime/parcels_loop.h"
#include "syncer/app/runtime/pending_parcels_loop.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/runtime/loop_fixture.h"

namespace syncer {
namespace testing {
namespace {

constexpr char kConfig[] = "cfgA";

// RunNow is tried every 2 ms until it returns true, so a call made during a running cycle starts
// the next one after it. A time-out here ends only this helper: ASSERT_LT returns from the
// function it stands in, and the test goes on.
void RunWhenIdle(Loop* loop) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!loop->RunNow()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Polls `done` until it holds or the patience ends.
bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    // The deadline is looked at only after `done` has failed, so a condition that came true during
    // the last sleep still counts.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Exists(const std::string& path) {
  // The `struct` keyword is needed, since the function stat hides the type of the same name.
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

ElementResourceManifest TwoFileManifest() {
  ElementResourceManifest manifest;
  // The sequence 4 agrees with the version "4" that ManifestParcel and Want use and that the path
  // lookups ask for.
  manifest.set_resources_sequence(4);
  proto::elements::StaticResource* js = manifest.add_js_files();
  js->set_name("main.js");
  js->set_hash("hashjs");
  proto::elements::StaticResource* css = manifest.add_css_files();
  css->set_name("main.css");
  css->set_hash("hashcss");
  return manifest;
}

// `data` goes in as given, so the caller picks the encoding: pblite as the service sends it in one
// test, binary in the others.
Parcel ManifestParcel(const std::string& data) {
  Parcel parcel;
  parcel.set_type(Parcel::ELEMENT_RESOURCE_MANIFEST);
  parcel.set_key(kConfig);
  parcel.set_version("4");
  parcel.set_data(data);
  return parcel;
}

class ParcelsLoopsTest : public LoopFixture {
 protected:
  // Members are initialized in the order of their declaration, so resource_dir_ must stay ahead of
  // store_, and store_ ahead of pending_, which keeps a pointer to it.
  ParcelsLoopsTest()
      : resource_dir_(dir_.path() + "/res"),
        store_(&database_, resource_dir_),
        parcels_(&api_, &database_, &delegate_),
        pending_(&api_, &database_, &delegate_, &store_) {}
  // A failed ASSERT leaves a test early with its loops still running. They are stopped here,
  // before the store and the fixture's objects they point to are destroyed.
  ~ParcelsLoopsTest() override {
    parcels_.Stop();
    pending_.Stop();
  }

  // Queues the manifest at version "4" for the parcels loop to ask for; nothing is pending until
  // an answer has been stored.
  void Want() {
    ASSERT_TRUE(database_.storage()->QueueParcelDownloads(
        {{Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig}}, "4"));
  }

  // Reads the store afresh on each call, so WaitUntil can poll it while a loop works.
  std::vector<Parcel> Pending() {
    std::vector<Parcel> parcels;
    database_.storage()->ReadPendingParcels(&parcels);
    return parcels;
  }

  std::string resource_dir_;
  ElementResourceStore store_;
  ParcelsLoop parcels_;
  PendingParcelsLoop pending_;
};

TEST_F(ParcelsLoopsTest, WantedManifestFetchedFinalizedAndItsFilesDownloaded) {
  Want();
  proto::api::SyncerResponse answer;
  // The manifest arrives in the pblite form and is stored in binary.
  std::string pblite;
  ASSERT_TRUE(TwoFileManifest().SerializePartialToPbLiteString(&pblite));
  *answer.mutable_payloads()->add_parcels() = ManifestParcel(pblite);
  service_.AnswerWith("get-parcels", answer);
  service_.AddCdnFile("hashjs", "js bytes");
  service_.AddCdnFile("hashcss", "css bytes");

  parcels_.Start();
  RunWhenIdle(&parcels_);
  ASSERT_TRUE(WaitForRequestsTo("get-parcels", 1));
  proto::api::GetParcelsRequest request;
  ASSERT_TRUE(request.ParseFromString(RequestsTo("get-parcels")[0].body));
  EXPECT_TRUE(request.from_parcels_loop());
  ASSERT_EQ(request.parcels_size(), 1);
  EXPECT_EQ(request.parcels(0).key(), kConfig);
  // The service records the request before the answer is stored, so the test also waits for the
  // parcel to show up. Only then has the pending loop something to work on.
  ASSERT_TRUE(WaitUntil([this] { return !Pending().empty(); }));

  pending_.Start();
  RunWhenIdle(&pending_);
  ASSERT_TRUE(WaitUntil([this] { return Pending().empty(); }));
  pending_.Stop();

  EXPECT_TRUE(Exists(store_.LocalFileName(kConfig, "hashjs")));
  EXPECT_TRUE(Exists(store_.LocalFileName(kConfig, "hashcss")));
  Parcel stored;
  ASSERT_TRUE(database_.storage()->ReadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, &stored, kConfig));
  ElementResourceManifest manifest;
  // Parsing as binary succeeds only because the pblite text was converted before it was stored.
  EXPECT_TRUE(manifest.ParseFromString(stored.data()));
  EXPECT_EQ(manifest.js_files(0).hash(), "hashjs");
  std::string file;
  // The lookup goes by file name, while the file on disk is named after its hash; the manifest
  // links the two.
  EXPECT_TRUE(store_.GetLocalResourcePath(kConfig, "4", "main.css", &file));

  // The next start keeps the manifest's files and removes anything else.
  std::ofstream(resource_dir_ + "/stale") << "x";
  // A second store over the same database and folder plays the part of a restarted program.
  ElementResourceStore next(&database_, resource_dir_);
  ASSERT_TRUE(next.Initialize());
  EXPECT_FALSE(Exists(resource_dir_ + "/stale"));
  EXPECT_TRUE(Exists(store_.LocalFileName(kConfig, "hashjs")));
  EXPECT_TRUE(next.GetLocalResourcePath(kConfig, "4", "main.js", &file));
}

TEST_F(ParcelsLoopsTest, AMissingFileKeepsTheManifestPendingAndOnlyItIsFetchedAgain) {
  proto::api::SyncerResponse answer;
  *answer.mutable_payloads()->add_parcels() = ManifestParcel(TwoFileManifest().SerializeAsString());
  // Puts the parcel into the store directly, so this test needs no parcels loop.
  ApplyServer(answer);
  service_.AddCdnFile("hashjs", "js bytes");  // hashcss is not served

  pending_.Start();
  RunWhenIdle(&pending_);
  const auto cdn_requests = [this](const std::string& hash) {
    size_t count = 0;
    // The comparison adds 1 for a request with exactly this path and 0 for another.
    for (const auto& request : service_.Requests()) count += request.path == "/cdn/" + hash;
    return count;
  };
  ASSERT_TRUE(WaitUntil([&] { return cdn_requests("hashcss") >= 1; }));
  // The failed cycle waits a minute; make the next one due at once.
  RunWhenIdle(&pending_);
  ASSERT_TRUE(WaitUntil([&] { return cdn_requests("hashcss") >= 2; }));
  // Stopped before counting, so that no further cycle changes the numbers.
  pending_.Stop();
  // Two cycles ran, but the first had already stored main.js, so its hash was asked for once and
  // the missing one at least twice.
  EXPECT_EQ(cdn_requests("hashjs"), 1u);
  EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(ParcelsLoopsTest, AStoreThatCannotStartLeavesParcelsPending) {
  ElementResourceStore broken(&database_, "");
  PendingParcelsLoop loop(&api_, &database_, &delegate_, &broken);
  proto::api::SyncerResponse answer;
  *answer.mutable_payloads()->add_parcels() = ManifestParcel(TwoFileManifest().SerializeAsString());
  ApplyServer(answer);
  loop.Start();
  RunWhenIdle(&loop);
  // This call is accepted only after the first cycle has ended, so at least one whole cycle has
  // met the broken store before the stop.
  RunWhenIdle(&loop);
  loop.Stop();
  EXPECT_EQ(Pending().size(), 1u);
  EXPECT_EQ(service_.RequestCount(), 0u);
}

TEST_F(ParcelsLoopsTest, AParcelTheServerNeverSendsDoesNotSpin) {
  Want();  // the default answer carries no parcel
  parcels_.Start();
  RunWhenIdle(&parcels_);
  ASSERT_TRUE(WaitForRequestsTo("get-parcels", 1));
  // That nothing more is sent can only be seen by waiting: a loop that asked again at once would
  // send many requests in this half second.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(RequestsTo("get-parcels").size(), 1u);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
