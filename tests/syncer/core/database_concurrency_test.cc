// Server applies, local saves, save cycles and autocomplete searches from
// several threads at once on one database. Run under ThreadSanitizer, this
// shows the locks of the store, the indexes and the autocomplete hold; in
// every build it shows that what each thread was told is stored reads back
// after the store reopens.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "autocomplete.pb.h"
#include "gtest/gtest.h"
#include "syncer/core/autocomplete.h"
#include "syncer/core/changes.h"
#include "syncer/core/database.h"
#include "syncer/core/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

const char kUser[] = "UsrAEAAbcde";
const char kApiUrl[] = "https://api.syncer.internal/";

constexpr int kApplyThreads = 2;
constexpr int kResponsesPerThread = 4;
constexpr int kLocalSaves = 40;
constexpr int kSearches = 60;

std::unique_ptr<Database> OpenDatabase(const std::string& directory) {
  auto database = std::make_unique<Database>();
  EXPECT_TRUE(database->Open(kUser, directory, kApiUrl, false, true, false, nullptr, nullptr));
  return database;
}

// Makes up the server's answer to a save request: every claimed thread
// comes back as the server's copy one sequence later.
proto::api::SyncerResponse AnswerFor(const proto::api::SavePayloadsRequest& request) {
  proto::api::SyncerResponse response;
  for (const Thread& sent : request.payloads().threads()) {
    Thread* returned = response.mutable_payloads()->add_threads();
    returned->set_id(sent.id());
    returned->set_sequence(sent.sequence() + 1);
    returned->set_title(sent.title());
  }
  return response;
}

TEST(DatabaseConcurrencyTest, WritersAndReadersAtOnceKeepEveryAcknowledgedObject) {
  testing::TempDir dir;
  std::unique_ptr<Database> database = OpenDatabase(dir.path());
  ASSERT_NE(database->storage(), nullptr);

  // The data is made up front: the generator is not thread-safe.
  testing::AccountGenerator generator(23);
  std::vector<std::vector<proto::api::SyncerResponse>> responses(kApplyThreads);
  for (auto& list : responses) {
    for (int i = 0; i < kResponsesPerThread; ++i) {
      Payload payload;
      generator.Fill(testing::AccountSize::Small(), &payload);
      list.push_back(testing::AccountGenerator::MakeSyncerResponse(payload));
    }
  }
  std::vector<Thread> local_threads(kLocalSaves);
  for (int i = 0; i < kLocalSaves; ++i) {
    local_threads[i].set_id(generator.NewId(proto::id::THREAD));
    local_threads[i].set_sequence(1);
    local_threads[i].set_title("local " + std::to_string(i));
    local_threads[i].add_dirty(6);
  }

  std::atomic<int> failures{0};
  std::atomic<bool> saves_done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kApplyThreads; ++t) {
    threads.emplace_back([&, t] {
      for (const proto::api::SyncerResponse& response : responses[t]) {
        Changes changes(Changes::SOURCE_NETWORK);
        if (!database->ApplySyncerResponse(response, &changes, Source_Type_PARTIAL)) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    for (const Thread& thread : local_threads) {
      Changes changes(Changes::SOURCE_LOCAL);
      if (!database->SaveObjects({&thread}, &changes)) ++failures;
    }
    saves_done = true;
  });
  threads.emplace_back([&] {
    // Claims and answers until the saver is done and nothing is left.
    for (int round = 0; round < 10000; ++round) {
      const bool last = saves_done;
      proto::api::SavePayloadsRequest request;
      Changes changes(Changes::SOURCE_LOCAL);
      if (database->FillSavePayloadsRequest(&request, &changes)) {
        Changes answer(Changes::SOURCE_NETWORK);
        if (!database->ApplySavePayloadsResponse(request, AnswerFor(request), &answer)) {
          ++failures;
        }
      } else if (last) {
        return;
      } else {
        std::this_thread::yield();
      }
    }
    ++failures;  // never drained
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kSearches; ++i) {
      proto::autocomplete::Results results;
      database->autocomplete()->Search(i % 2 ? "a" : "", &results, ~0u, 20, nullptr, nullptr);
      Thread read;
      database->LoadObject(local_threads[i % kLocalSaves].id(), &read, false);
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(database->IsDirty());

  database.reset();
  database = OpenDatabase(dir.path());
  for (const auto& list : responses) {
    for (const proto::api::SyncerResponse& response : list) {
      for (const Thread& sent : response.payloads().threads()) {
        Thread stored;
        ASSERT_TRUE(database->storage()->Read(sent.id(), &stored, false)) << sent.id();
        EXPECT_EQ(stored.sequence(), sent.sequence());
      }
      for (const Message& sent : response.payloads().messages()) {
        Message stored;
        ASSERT_TRUE(database->storage()->Read(sent.id(), &stored, false)) << sent.id();
        EXPECT_EQ(stored.text(), sent.text());
      }
    }
  }
  for (const Thread& saved : local_threads) {
    Thread stored;
    ASSERT_TRUE(database->storage()->Read(saved.id(), &stored, false)) << saved.id();
    EXPECT_EQ(stored.title(), saved.title());
    EXPECT_EQ(stored.sequence(), 2);
    EXPECT_EQ(stored.dirty_size(), 0);
    EXPECT_EQ(stored.pending_size(), 0);
  }
  EXPECT_FALSE(database->IsDirty());
}

}  // namespace
}  // namespace syncer
