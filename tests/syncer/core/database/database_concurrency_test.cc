// Server applies, local saves, save cycles and autocomplete searches from
// several threads at once on one database. Run under ThreadSanitizer, this
// shows the locks of the store, the indexes and the autocomplete hold; in
// every build it shows that what each thread was told is stored reads back
// after the store reopens.

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "autocomplete.pb.h"
#include "gtest/gtest.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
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

// A saver creates threads under temporary ids and, like a handler that read
// one before its save answer arrived, saves an edit of that copy under the
// temporary id again, while a save loop claims and answers with real ids.
// No temporary id may reach the server twice, and every edit ends on the
// real id.
TEST(DatabaseConcurrencyTest, SavesUnderTempIdsRacingTheirAnswersSendEachTempIdOnce) {
  constexpr int kNewThreads = 60;
  testing::TempDir dir;
  std::unique_ptr<Database> database = OpenDatabase(dir.path());
  ASSERT_NE(database->storage(), nullptr);
  testing::AccountGenerator generator(31);
  std::vector<std::string> temp_ids;
  std::map<std::string, std::string> real_ids;
  for (int i = 0; i < kNewThreads; ++i) {
    char temp[32];
    std::snprintf(temp, sizeof(temp), "temp:Anew%05d", i);
    temp_ids.push_back(temp);
    real_ids[temp] = generator.NewId(proto::id::THREAD);
  }

  std::atomic<int> failures{0};
  std::atomic<bool> saves_done{false};
  std::map<std::string, int> temp_sends;  // the save loop's alone
  std::thread saver([&] {
    for (int i = 0; i < kNewThreads; ++i) {
      Thread thread;
      thread.set_id(temp_ids[i]);
      thread.set_title("new " + std::to_string(i));
      thread.add_dirty(6);
      Changes changes(Changes::SOURCE_LOCAL);
      if (!database->SaveObjects({&thread}, &changes)) ++failures;
      Thread stale;
      if (!database->storage()->Read(temp_ids[i], &stale, false)) stale = thread;
      std::this_thread::yield();
      stale.set_title("edited " + std::to_string(i));
      stale.clear_dirty();
      stale.clear_pending();
      stale.add_dirty(6);
      Changes edit(Changes::SOURCE_LOCAL);
      if (!database->SaveObjects({&stale}, &edit)) ++failures;
    }
    saves_done = true;
  });
  std::thread save_loop([&] {
    for (int round = 0; round < 100000; ++round) {
      const bool last = saves_done;
      proto::api::SavePayloadsRequest request;
      Changes changes(Changes::SOURCE_LOCAL);
      if (database->FillSavePayloadsRequest(&request, &changes)) {
        proto::api::SyncerResponse response = AnswerFor(request);
        for (Thread& returned : *response.mutable_payloads()->mutable_threads()) {
          const auto real = real_ids.find(returned.id());
          if (real == real_ids.end()) continue;
          ++temp_sends[returned.id()];
          returned.set_temp_id(returned.id());
          returned.set_id(real->second);
        }
        Changes answer(Changes::SOURCE_NETWORK);
        if (!database->ApplySavePayloadsResponse(request, response, &answer)) ++failures;
      } else if (last) {
        return;
      } else {
        std::this_thread::yield();
      }
    }
    ++failures;  // never drained
  });
  saver.join();
  save_loop.join();
  EXPECT_EQ(failures.load(), 0);
  for (const auto& sends : temp_sends) EXPECT_EQ(sends.second, 1) << sends.first;
  EXPECT_EQ(temp_sends.size(), static_cast<size_t>(kNewThreads));
  EXPECT_FALSE(database->IsDirty());

  database.reset();
  database = OpenDatabase(dir.path());
  for (int i = 0; i < kNewThreads; ++i) {
    Thread stored;
    EXPECT_FALSE(database->storage()->Read(temp_ids[i], &stored, false)) << temp_ids[i];
    ASSERT_TRUE(database->storage()->Read(real_ids[temp_ids[i]], &stored, false));
    EXPECT_EQ(stored.title(), "edited " + std::to_string(i));
  }
}

}  // namespace
}  // namespace syncer
