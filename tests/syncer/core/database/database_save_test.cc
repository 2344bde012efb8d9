/*
 * Follows local changes through a save to the server. Fields marked dirty are claimed by
 * FillSavePayloadsRequest, and the claim then ends in one of two ways: ApplySavePayloadsResponse
 * settles it from the answer, or UnclaimDirtyObjects gives it back. An answer is applied together
 * with the request that made the claim, so that request has to be kept until then. The database
 * runs on a fault-injecting environment, which lets a test fail one chosen write.
 */
#include <string>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "rollouts.pb.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/fault_injection_env.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

const char kUser[] = "UsrAEAAbcde";
const char kThread[] = "aaaAAthread";
const char kGuestThread[] = "aaaAAguest1";
const char kPlainThread[] = "aaaAAplain1";
const char kMessage[] = "aaaADmessag";
const char kFolderObject[] = "aaaAQentry1";

// The thread has no dirty fields; a test that wants it in a save request adds them itself.
Thread MakeThread(const std::string& id, const std::string& secret_path) {
  Thread thread;
  thread.set_id(id);
  thread.set_sequence(1);
  if (!secret_path.empty()) thread.set_secret_path(secret_path);
  return thread;
}

class DatabaseSaveTest : public ::testing::Test {
 protected:
  DatabaseSaveTest() {
    // Set before Open, so that the files opened there already go through env_.
    database_.set_env_for_testing(&env_);
    // Fatal assertions cannot be used in a constructor because they return from the function, so
    // after a failed open the test body still runs.
    EXPECT_TRUE(database_.Open(kUser, dir_.path(), "https://api.syncer.internal/", false, true,
                               false, nullptr, nullptr));
  }

  // The directory and the environment are declared before database_ and so outlive it; the
  // database holds a pointer to env_.
  testing::TempDir dir_;
  testing::FaultInjectionEnv env_;
  Database database_;
  Changes changes_{Changes::SOURCE_LOCAL};
};

TEST_F(DatabaseSaveTest, NothingToSaveFillsNothing) {
  proto::api::SavePayloadsRequest request;
  EXPECT_FALSE(database_.FillSavePayloadsRequest(&request, &changes_));
  EXPECT_FALSE(request.has_client_sequence_id());
  EXPECT_FALSE(request.has_compress_request());
}

TEST_F(DatabaseSaveTest, RequestCarriesTheSecretPathOfEveryTouchedThreadOnce) {
  // A dirty message and the dirty thread itself touch kThread twice; a
  // folder entry names the guest thread; the plain thread has no secret.
  Thread thread = MakeThread(kThread, "secret-1");
  thread.add_dirty(6);
  Message message;
  message.set_id(kMessage);
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.add_dirty(8);
  FolderObject entry;
  entry.set_id(kFolderObject);
  entry.set_object_id(kGuestThread);
  entry.add_dirty(7);
  Thread plain = MakeThread(kPlainThread, "");
  plain.add_dirty(6);
  ASSERT_TRUE(database_.SaveObjects({&thread, &message, &entry, &plain}, &changes_));
  // Saved with nothing dirty: this thread is known to the request only through the folder entry's
  // object_id.
  ASSERT_TRUE(database_.SaveObject(MakeThread(kGuestThread, "secret-2"), &changes_));

  proto::api::SavePayloadsRequest request;
  ASSERT_TRUE(database_.FillSavePayloadsRequest(&request, &changes_));
  EXPECT_TRUE(request.compress_request());
  EXPECT_EQ(request.client_sequence_id().size(), 32u);
  EXPECT_GT(request.client_sequence(), 0);
  // Two of the three stored threads: kThread and the plain one are dirty, while the guest thread
  // contributes just its secret path.
  EXPECT_EQ(request.payloads().threads_size(), 2);
  ASSERT_EQ(request.secret_paths_size(), 2);
  // The guest thread comes first although it was saved last, which agrees with id order:
  // aaaAAguest1 sorts before aaaAAthread.
  EXPECT_EQ(request.secret_paths(0).thread_id(), kGuestThread);
  EXPECT_EQ(request.secret_paths(0).secret_path(), "secret-2");
  EXPECT_EQ(request.secret_paths(1).thread_id(), kThread);
  EXPECT_EQ(request.secret_paths(1).secret_path(), "secret-1");
}

TEST_F(DatabaseSaveTest, AnswerClearsWhatWasSaved) {
  Thread thread = MakeThread(kThread, "");
  thread.set_title("local");
  thread.add_dirty(6);
  ASSERT_TRUE(database_.SaveObject(thread, &changes_));
  proto::api::SavePayloadsRequest request;
  ASSERT_TRUE(database_.FillSavePayloadsRequest(&request, &changes_));

  proto::api::SyncerResponse response;
  Thread* returned = response.mutable_payloads()->add_threads();
  *returned = MakeThread(kThread, "");
  // Sequence 2 is newer than the stored 1, and the title equals the local one, so the answer
  // confirms the change.
  returned->set_sequence(2);
  returned->set_title("local");
  Changes answer(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(database_.ApplySavePayloadsResponse(request, response, &answer));
  std::string value;
  // The dirty marker is a record of its own beside the object. It has to go as well, and the next
  // fill then finds nothing to claim.
  EXPECT_TRUE(database_.db()->Get(db::ReadOptions(), DirtyKey(kThread), &value).IsNotFound());
  proto::api::SavePayloadsRequest next;
  EXPECT_FALSE(database_.FillSavePayloadsRequest(&next, &changes_));
}

TEST_F(DatabaseSaveTest, FailedSaveCallGivesTheClaimBack) {
  Thread thread = MakeThread(kThread, "");
  thread.add_dirty(6);
  ASSERT_TRUE(database_.SaveObject(thread, &changes_));
  proto::api::SavePayloadsRequest request;
  ASSERT_TRUE(database_.FillSavePayloadsRequest(&request, &changes_));
  ASSERT_TRUE(database_.UnclaimDirtyObjects());
  Thread stored;
  ASSERT_TRUE(database_.storage()->Read(kThread, &stored, false));
  // Both lists are checked: the field must be dirty again and must not also remain pending, so
  // that a later save can claim it.
  ASSERT_EQ(stored.dirty_size(), 1);
  EXPECT_EQ(stored.dirty(0), 6);
  EXPECT_EQ(stored.pending_size(), 0);
}

TEST_F(DatabaseSaveTest, RolloutStateIsStoredEvenWhenTheMergeFails) {
  Thread thread = MakeThread(kThread, "");
  thread.add_dirty(6);
  ASSERT_TRUE(database_.SaveObject(thread, &changes_));
  proto::api::SavePayloadsRequest request;
  ASSERT_TRUE(database_.FillSavePayloadsRequest(&request, &changes_));

  proto::api::SyncerResponse response;
  // The rollout state and the thread arrive in one response but are stored by separate writes, so
  // one can succeed without the other.
  response.mutable_payloads()->mutable_rollout_state()->set_syncer_position_path_update(true);
  Thread* returned = response.mutable_payloads()->add_threads();
  *returned = MakeThread(kThread, "");
  returned->set_sequence(2);
  // The rollout state's write (one log record: a header and a payload
  // append) goes through; the object's write fails.
  env_.FailNth(testing::FaultInjectionEnv::kWrite, 3, ".log");
  // Counting writes to .log files from here, 1 and 2 are the rollout state's header and payload
  // and 3 is the first of the object's record. The number must follow if more is written before
  // the object.
  Changes answer(Changes::SOURCE_NETWORK);
  EXPECT_FALSE(database_.ApplySavePayloadsResponse(request, response, &answer));
  env_.Reset();
  proto::rollouts::RolloutState state;
  database_.preferences()->GetRolloutState(&state);
  EXPECT_TRUE(state.syncer_position_path_update());
  // Reads the raw preference too, which shows that the state was stored under this name.
  EXPECT_FALSE(database_.preferences()->Read("rollout_state").empty());
}

}  // namespace
}  // namespace syncer
