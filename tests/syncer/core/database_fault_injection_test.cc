// Failing store I/O during a server apply and during a save cycle. For
// N = 1, 2, 3 ... the N-th write, sync, file creation or rename after the
// store opened fails; the attempt either reports failure and leaves the store
// consistent (it reopens with a sound file system, everything stored before
// reads back, local edits stay marked, the sync checkpoint does not pass
// data that was not stored, and the same operation then goes through), or
// reports success, in which case everything it was given reads back. The
// loop ends at the first N the operation no longer reaches.

#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "syncer/core/changes.h"
#include "syncer/core/database.h"
#include "syncer/core/preferences.h"
#include "syncer/core/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/fault_injection_env.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::FaultInjectionEnv;

const char kUser[] = "UsrAEAAbcde";
const char kApiUrl[] = "https://api.syncer.internal/";
const char kCheckpoint[] = "update_checkpoint_usec";
constexpr int64_t kBaseCheckpoint = 1000;
constexpr int64_t kNewCheckpoint = 2000;
// Far more fault points than the small data below reaches.
constexpr int kMaxFaultPoints = 5000;

// A few threads with documents, sections and messages: every kind of write
// an apply makes, in few enough writes that each fault point gets its own
// attempt within seconds.
testing::AccountSize TinyAccount() {
  testing::AccountSize size;
  size.threads = 3;
  size.chat_percent = 34;
  size.messages = 4;
  size.sections = 3;
  size.like_percent = 50;
  size.users = 2;
  size.folders = 3;
  return size;
}

struct OpCase {
  FaultInjectionEnv::Op op;
  const char* name;
};
const OpCase kOps[] = {
    {FaultInjectionEnv::kWrite, "write"},
    {FaultInjectionEnv::kSync, "sync"},
    {FaultInjectionEnv::kCreate, "create"},
    {FaultInjectionEnv::kRename, "rename"},
};

std::unique_ptr<Database> OpenDatabase(const std::string& directory, leveldb::Env* env) {
  auto database = std::make_unique<Database>();
  if (env != nullptr) database->set_env_for_testing(env);
  EXPECT_TRUE(database->Open(kUser, directory, kApiUrl, false, true, false, nullptr, nullptr));
  return database;
}

// Whether every thread and message of `payload` is stored as sent.
bool AllStored(Database* database, const Payload& payload) {
  for (const Thread& sent : payload.threads()) {
    Thread stored;
    if (!database->storage()->Read(sent.id(), &stored, false) ||
        stored.sequence() != sent.sequence()) {
      return false;
    }
  }
  for (const Message& sent : payload.messages()) {
    Message stored;
    if (!database->storage()->Read(sent.id(), &stored, false) || stored.text() != sent.text()) {
      return false;
    }
  }
  return true;
}

Thread LocalThread(testing::AccountGenerator* generator, int i) {
  Thread thread;
  thread.set_id(generator->NewId(proto::id::THREAD));
  thread.set_sequence(1);
  thread.set_title("local " + std::to_string(i));
  thread.add_dirty(6);
  return thread;
}

// The server's answer to a save request: every claimed thread comes back as
// the server's copy one sequence later.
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

// One claim and its answer; true when both were stored.
bool SaveCycle(Database* database) {
  proto::api::SavePayloadsRequest request;
  Changes changes(Changes::SOURCE_LOCAL);
  if (!database->FillSavePayloadsRequest(&request, &changes)) return false;
  Changes answer(Changes::SOURCE_NETWORK);
  return database->ApplySavePayloadsResponse(request, AnswerFor(request), &answer);
}

TEST(DatabaseFaultInjectionTest, FailedApplyLosesNothingAndKeepsTheCheckpoint) {
  testing::AccountGenerator generator(23);
  Payload base;
  generator.Fill(TinyAccount(), &base);
  base.set_update_checkpoint_usec(kBaseCheckpoint);
  Payload next;
  generator.Fill(TinyAccount(), &next);
  next.set_update_checkpoint_usec(kNewCheckpoint);
  const Thread edit = LocalThread(&generator, 0);
  const proto::api::SyncerResponse base_response =
      testing::AccountGenerator::MakeSyncerResponse(base);
  const proto::api::SyncerResponse next_response =
      testing::AccountGenerator::MakeSyncerResponse(next);

  for (const OpCase& op : kOps) {
    int n = 1;
    for (; n <= kMaxFaultPoints; ++n) {
      SCOPED_TRACE(std::string(op.name) + " #" + std::to_string(n));
      testing::TempDir dir;
      FaultInjectionEnv env;
      std::unique_ptr<Database> database = OpenDatabase(dir.path(), &env);
      Changes changes(Changes::SOURCE_NETWORK);
      ASSERT_TRUE(database->ApplySyncerResponse(base_response, &changes, Source_Type_PARTIAL));
      Changes local(Changes::SOURCE_LOCAL);
      ASSERT_TRUE(database->SaveObject(edit, &local));

      env.FailNth(op.op, n);
      const bool applied =
          database->ApplySyncerResponse(next_response, &changes, Source_Type_PARTIAL);
      const bool reached = env.failures(op.op) != 0;
      env.Reset();
      database.reset();

      database = OpenDatabase(dir.path(), nullptr);
      ASSERT_TRUE(AllStored(database.get(), base));
      Thread stored_edit;
      ASSERT_TRUE(database->storage()->Read(edit.id(), &stored_edit, false));
      EXPECT_EQ(stored_edit.dirty_size(), 1);
      EXPECT_TRUE(database->IsDirty());
      const bool next_stored = AllStored(database.get(), next);
      if (applied) EXPECT_TRUE(next_stored) << "success reported for unstored data";
      const std::string checkpoint = database->preferences()->Read(kCheckpoint);
      if (checkpoint == std::to_string(kNewCheckpoint)) {
        EXPECT_TRUE(next_stored) << "checkpoint past unstored data";
      } else {
        EXPECT_EQ(checkpoint, std::to_string(kBaseCheckpoint));
      }
      if (!applied) {
        // The answer is fetched again and then goes through.
        ASSERT_TRUE(database->ApplySyncerResponse(next_response, &changes, Source_Type_PARTIAL));
        EXPECT_TRUE(AllStored(database.get(), next));
        EXPECT_EQ(database->preferences()->Read(kCheckpoint), std::to_string(kNewCheckpoint));
      }
      if (!reached) break;
    }
    EXPECT_LE(n, kMaxFaultPoints);
    RecordProperty(std::string("apply_") + op.name + "_fault_points", n);
    std::printf("apply: %s fault points tried: %d\n", op.name, n);
  }
}

TEST(DatabaseFaultInjectionTest, FailedSaveCycleKeepsEveryEditPending) {
  testing::AccountGenerator generator(24);
  Payload base;
  generator.Fill(TinyAccount(), &base);
  std::vector<Thread> edits;
  for (int i = 0; i < 5; ++i) edits.push_back(LocalThread(&generator, i));
  const proto::api::SyncerResponse base_response =
      testing::AccountGenerator::MakeSyncerResponse(base);

  for (const OpCase& op : kOps) {
    int n = 1;
    for (; n <= kMaxFaultPoints; ++n) {
      SCOPED_TRACE(std::string(op.name) + " #" + std::to_string(n));
      testing::TempDir dir;
      FaultInjectionEnv env;
      std::unique_ptr<Database> database = OpenDatabase(dir.path(), &env);
      Changes changes(Changes::SOURCE_NETWORK);
      ASSERT_TRUE(database->ApplySyncerResponse(base_response, &changes, Source_Type_PARTIAL));
      for (const Thread& edit : edits) {
        Changes local(Changes::SOURCE_LOCAL);
        ASSERT_TRUE(database->SaveObject(edit, &local));
      }

      env.FailNth(op.op, n);
      const bool saved = SaveCycle(database.get());
      const bool reached = env.failures(op.op) != 0;
      env.Reset();
      database.reset();

      database = OpenDatabase(dir.path(), nullptr);
      ASSERT_TRUE(AllStored(database.get(), base));
      for (const Thread& edit : edits) {
        Thread stored;
        ASSERT_TRUE(database->storage()->Read(edit.id(), &stored, false)) << edit.id();
        EXPECT_EQ(stored.title(), edit.title());
        const bool answered = stored.sequence() == 2;
        const bool still_pending = stored.dirty_size() != 0 || stored.pending_size() != 0;
        if (saved) {
          EXPECT_TRUE(answered && !still_pending) << edit.id();
        } else {
          // An edit is either saved or still waiting to be sent; never
          // neither.
          EXPECT_TRUE(answered || still_pending) << edit.id();
        }
      }
      if (!saved) {
        // The next cycle over a sound file system sends what is left.
        SaveCycle(database.get());
        EXPECT_FALSE(database->IsDirty());
        for (const Thread& edit : edits) {
          Thread stored;
          ASSERT_TRUE(database->storage()->Read(edit.id(), &stored, false));
          EXPECT_EQ(stored.sequence(), 2) << edit.id();
        }
      }
      if (!reached) break;
    }
    EXPECT_LE(n, kMaxFaultPoints);
    RecordProperty(std::string("save_") + op.name + "_fault_points", n);
    std::printf("save cycle: %s fault points tried: %d\n", op.name, n);
  }
}

}  // namespace
}  // namespace syncer
