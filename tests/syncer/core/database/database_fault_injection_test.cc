// Failing store I/O during a server apply, a save cycle and an open. For
// N = 1, 2, 3 ... the N-th write, sync, file creation or rename fails; the
// attempt either reports failure and leaves the store consistent (it reopens
// with a sound file system, everything stored before reads back, local edits
// stay marked, the sync checkpoint does not pass data that was not stored,
// and the same operation then goes through), or reports success, in which
// case everything it was given reads back. Each fault point runs twice: once
// the process stops right after the failure, once it retries in the same
// session over the sound file system, as the loops do. The loop ends at the
// first N the operation no longer reaches.
//
// The store runs with the engine's smallest memtable and the applies and
// save cycles write more than it holds, so each crosses a flush to a table
// file, a manifest write and the start of a new log. The engine renames a
// file only when it installs a new manifest, which it does on open: the open
// case reaches the rename points.

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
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
// The engine's smallest memtable.
constexpr size_t kWriteBufferSize = 64 * 1024;
// Long enough texts that an apply or a save cycle writes more than the
// memtable holds.
constexpr size_t kLongText = 12 * 1024;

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

// The account of TinyAccount with `long_messages` messages whose texts are
// long.
Payload MakePayload(testing::AccountGenerator* generator, int long_messages, int64_t checkpoint) {
  testing::AccountSize size = TinyAccount();
  size.messages = long_messages;
  Payload payload;
  generator->Fill(size, &payload);
  for (Message& message : *payload.mutable_messages()) {
    message.set_text(message.text() + std::string(kLongText, 'x'));
  }
  payload.set_update_checkpoint_usec(checkpoint);
  return payload;
}

// Opens the store, or answers null when the open failed.
std::unique_ptr<Database> TryOpenDatabase(const std::string& directory, leveldb::Env* env) {
  auto database = std::make_unique<Database>();
  if (env != nullptr) database->set_env_for_testing(env);
  database->set_write_buffer_size_for_testing(kWriteBufferSize);
  if (!database->Open(kUser, directory, kApiUrl, false, true, false, nullptr, nullptr)) {
    return nullptr;
  }
  return database;
}

std::unique_ptr<Database> OpenDatabase(const std::string& directory, leveldb::Env* env) {
  std::unique_ptr<Database> database = TryOpenDatabase(directory, env);
  EXPECT_TRUE(database);
  return database;
}

// How an attempt goes on after the failing operation returned.
enum Aftermath {
  kStop,   // the process ends
  kRetry,  // the same operation runs again over the sound file system
};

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

Thread LocalThread(testing::AccountGenerator* generator, int i, size_t title_padding) {
  Thread thread;
  thread.set_id(generator->NewId(proto::id::THREAD));
  thread.set_sequence(1);
  thread.set_title("local " + std::to_string(i) + std::string(title_padding, 'y'));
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

// One kind of failing operation and how the attempt goes on after it; each
// pair is a test of its own so that they run side by side.
class DatabaseFaultInjectionTest
    : public ::testing::TestWithParam<std::tuple<FaultInjectionEnv::Op, Aftermath>> {
 protected:
  const OpCase& op() const {
    for (const OpCase& op : kOps) {
      if (op.op == std::get<0>(GetParam())) return op;
    }
    return kOps[0];
  }
  Aftermath aftermath() const { return std::get<1>(GetParam()); }
};

std::string ParamName(
    const ::testing::TestParamInfo<std::tuple<FaultInjectionEnv::Op, Aftermath>>& info) {
  std::string name;
  for (const OpCase& op : kOps) {
    if (op.op == std::get<0>(info.param)) name = op.name;
  }
  return name + (std::get<1>(info.param) == kRetry ? "_retried" : "");
}

void ReportFaultPoints(const std::string& operation, const OpCase& op, int n) {
  EXPECT_LE(n, kMaxFaultPoints);
  std::string property = operation + "_" + op.name + "_fault_points";
  std::replace(property.begin(), property.end(), ' ', '_');
  ::testing::Test::RecordProperty(property, n);
  std::printf("%s: %s fault points tried: %d\n", operation.c_str(), op.name, n);
}

TEST_P(DatabaseFaultInjectionTest, FailedApplyLosesNothingAndKeepsTheCheckpoint) {
  testing::AccountGenerator generator(23);
  const Payload base = MakePayload(&generator, 2, kBaseCheckpoint);
  const Payload next = MakePayload(&generator, 6, kNewCheckpoint);
  ASSERT_GT(next.ByteSizeLong(), kWriteBufferSize);
  const Thread edit = LocalThread(&generator, 0, 0);
  const proto::api::SyncerResponse base_response =
      testing::AccountGenerator::MakeSyncerResponse(base);
  const proto::api::SyncerResponse next_response =
      testing::AccountGenerator::MakeSyncerResponse(next);

  const OpCase& op = this->op();
  const Aftermath aftermath = this->aftermath();
  int n = 1;
  for (; n <= kMaxFaultPoints; ++n) {
    bool reached = false;
    SCOPED_TRACE(std::string(op.name) + " #" + std::to_string(n) +
                 (aftermath == kRetry ? " retried" : ""));
    testing::TempDir dir;
    FaultInjectionEnv env;
    std::unique_ptr<Database> database = OpenDatabase(dir.path(), &env);
    ASSERT_TRUE(database);
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database->ApplySyncerResponse(base_response, &changes, Source_Type_PARTIAL));
    Changes local(Changes::SOURCE_LOCAL);
    ASSERT_TRUE(database->SaveObject(edit, &local));

    env.FailNth(op.op, n);
    bool applied = database->ApplySyncerResponse(next_response, &changes, Source_Type_PARTIAL);
    if (aftermath == kRetry) {
      env.Reset();
      if (!applied) {
        applied = database->ApplySyncerResponse(next_response, &changes, Source_Type_PARTIAL);
      }
    }
    // Closing waits for the engine's background work, which counts.
    database.reset();
    reached = env.failures(op.op) != 0;
    env.Reset();

    database = OpenDatabase(dir.path(), nullptr);
    ASSERT_TRUE(database);
    ASSERT_TRUE(AllStored(database.get(), base));
    Thread stored_edit;
    ASSERT_TRUE(database->storage()->Read(edit.id(), &stored_edit, false));
    EXPECT_EQ(stored_edit.dirty_size(), 1);
    EXPECT_TRUE(database->IsDirty());
    const bool next_stored = AllStored(database.get(), next);
    if (applied) {
      EXPECT_TRUE(next_stored) << "success reported for unstored data";
    }
    const std::string checkpoint = database->preferences()->Read(kCheckpoint);
    if (checkpoint == std::to_string(kNewCheckpoint)) {
      EXPECT_TRUE(next_stored) << "checkpoint past unstored data";
    } else {
      // The checkpoint write's result is not checked: a checkpoint that
      // stayed behind only fetches the same answer again.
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
  ReportFaultPoints(aftermath == kRetry ? "apply retried" : "apply", op, n);
}

TEST_P(DatabaseFaultInjectionTest, FailedSaveCycleKeepsEveryEditPending) {
  testing::AccountGenerator generator(24);
  const Payload base = MakePayload(&generator, 2, kBaseCheckpoint);
  // Each edit is written by the claim and again by the answer.
  std::vector<Thread> edits;
  for (int i = 0; i < 4; ++i) edits.push_back(LocalThread(&generator, i, kLongText));
  const proto::api::SyncerResponse base_response =
      testing::AccountGenerator::MakeSyncerResponse(base);

  const OpCase& op = this->op();
  const Aftermath aftermath = this->aftermath();
  int n = 1;
  for (; n <= kMaxFaultPoints; ++n) {
    bool reached = false;
    SCOPED_TRACE(std::string(op.name) + " #" + std::to_string(n) +
                 (aftermath == kRetry ? " retried" : ""));
    testing::TempDir dir;
    FaultInjectionEnv env;
    std::unique_ptr<Database> database = OpenDatabase(dir.path(), &env);
    ASSERT_TRUE(database);
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database->ApplySyncerResponse(base_response, &changes, Source_Type_PARTIAL));
    for (const Thread& edit : edits) {
      Changes local(Changes::SOURCE_LOCAL);
      ASSERT_TRUE(database->SaveObject(edit, &local));
    }

    env.FailNth(op.op, n);
    bool saved = SaveCycle(database.get());
    if (aftermath == kRetry) {
      env.Reset();
      if (!saved) saved = SaveCycle(database.get());
    }
    database.reset();
    reached = env.failures(op.op) != 0;
    env.Reset();

    database = OpenDatabase(dir.path(), nullptr);
    ASSERT_TRUE(database);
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
  ReportFaultPoints(aftermath == kRetry ? "save cycle retried" : "save cycle", op, n);
}

// The open after a crash replays the log into a table, writes a new
// manifest and renames it into place; any of those failing fails the open
// or leaves it sound, and the next open finds everything.
class DatabaseOpenFaultInjectionTest : public ::testing::TestWithParam<FaultInjectionEnv::Op> {
 protected:
  const OpCase& op() const {
    for (const OpCase& op : kOps) {
      if (op.op == GetParam()) return op;
    }
    return kOps[0];
  }
};

TEST_P(DatabaseOpenFaultInjectionTest, FailedOpenLosesNothing) {
  testing::AccountGenerator generator(25);
  const Payload base = MakePayload(&generator, 6, kBaseCheckpoint);
  const Thread edit = LocalThread(&generator, 0, 0);
  const proto::api::SyncerResponse base_response =
      testing::AccountGenerator::MakeSyncerResponse(base);

  const OpCase& op = this->op();
  int n = 1;
  for (; n <= kMaxFaultPoints; ++n) {
    SCOPED_TRACE(std::string(op.name) + " #" + std::to_string(n));
    testing::TempDir dir;
    {
      std::unique_ptr<Database> database = OpenDatabase(dir.path(), nullptr);
      ASSERT_TRUE(database);
      Changes changes(Changes::SOURCE_NETWORK);
      ASSERT_TRUE(database->ApplySyncerResponse(base_response, &changes, Source_Type_PARTIAL));
      Changes local(Changes::SOURCE_LOCAL);
      ASSERT_TRUE(database->SaveObject(edit, &local));
    }

    FaultInjectionEnv env;
    env.FailNth(op.op, n);
    std::unique_ptr<Database> database = TryOpenDatabase(dir.path(), &env);
    const bool reached = env.failures(op.op) != 0;
    env.Reset();
    if (database) {
      // An open that reported success reads and writes.
      EXPECT_TRUE(AllStored(database.get(), base));
      Changes local(Changes::SOURCE_LOCAL);
      EXPECT_TRUE(database->SaveObject(LocalThread(&generator, 1, 0), &local));
    }
    database.reset();

    database = OpenDatabase(dir.path(), nullptr);
    ASSERT_TRUE(database);
    EXPECT_TRUE(AllStored(database.get(), base));
    Thread stored_edit;
    ASSERT_TRUE(database->storage()->Read(edit.id(), &stored_edit, false));
    EXPECT_EQ(stored_edit.dirty_size(), 1);
    EXPECT_EQ(database->preferences()->Read(kCheckpoint), std::to_string(kBaseCheckpoint));
    if (!reached) break;
  }
  ReportFaultPoints("open", op, n);
}

INSTANTIATE_TEST_SUITE_P(
    AllOperations, DatabaseFaultInjectionTest,
    ::testing::Combine(::testing::Values(FaultInjectionEnv::kWrite, FaultInjectionEnv::kSync,
                                         FaultInjectionEnv::kCreate, FaultInjectionEnv::kRename),
                       ::testing::Values(kStop, kRetry)),
    ParamName);
INSTANTIATE_TEST_SUITE_P(AllOperations, DatabaseOpenFaultInjectionTest,
                         ::testing::Values(FaultInjectionEnv::kWrite, FaultInjectionEnv::kSync,
                                           FaultInjectionEnv::kCreate, FaultInjectionEnv::kRename),
                         [](const ::testing::TestParamInfo<FaultInjectionEnv::Op>& info) {
                           return std::string(kOps[info.index].name);
                         });

}  // namespace
}  // namespace syncer
