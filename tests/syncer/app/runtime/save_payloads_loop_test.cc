#include "syncer/app/runtime/save_payloads_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "syncer/core/base/id.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/runtime/loop_fixture.h"

namespace syncer {
namespace testing {
namespace {

using syncer::testing::RecordedRequest;
using syncer::testing::Reply;

constexpr char kThread[] = "aaaAAthread";
constexpr char kSection[] = "aaaACsect01";
constexpr char kEndpoint[] = "save-payloads";

Section MakeSection(const std::string& id, int64_t sequence, const std::string& text) {
  Section section;
  section.set_id(id);
  section.set_thread_id(kThread);
  section.set_sequence(sequence);
  section.set_alt_rtml(text);
  return section;
}

// The server's answer that saves `section` at `sequence`.
proto::api::SyncerResponse Saved(const Section& section, int64_t sequence) {
  proto::api::SyncerResponse response;
  Section* saved = response.mutable_payloads()->add_sections();
  *saved = section;
  saved->clear_dirty();
  saved->set_sequence(sequence);
  return response;
}

proto::api::SavePayloadsRequest ParseSave(const RecordedRequest& request) {
  proto::api::SavePayloadsRequest save;
  EXPECT_TRUE(save.ParseFromString(request.body));
  return save;
}

class SavePayloadsLoopTest : public LoopFixture {
 protected:
  SavePayloadsLoopTest() : loop_(&api_, &database_, &delegate_, &metrics_) {
    proto::api::SyncerResponse server;
    Thread* thread = server.mutable_payloads()->add_threads();
    thread->set_id(kThread);
    thread->set_sequence(1);
    *server.mutable_payloads()->add_sections() = MakeSection(kSection, 1, "first");
    ApplyServer(server);
  }
  ~SavePayloadsLoopTest() override { loop_.Stop(); }

  // A local edit of the section's text.
  Section Edit(const std::string& text) {
    Section section = MakeSection(kSection, 1, text);
    section.add_dirty(Section::kAltRtmlFieldNumber);
    Changes changes(Changes::SOURCE_LOCAL);
    EXPECT_TRUE(database_.SaveObject(section, &changes));
    return section;
  }

  Section Stored() {
    Section section;
    EXPECT_TRUE(database_.storage()->Read(kSection, &section, false));
    return section;
  }

  // Starts a cycle once the previous one has ended.
  void RunNow() {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!loop_.RunNow()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Waits for one more request after each back-off in `seconds` in turn,
  // asking for saves meanwhile as local edits do, and checks that none came
  // earlier. Starts counting when called, after a request that failed.
  void ExpectBackOffs(std::initializer_list<double> seconds) {
    auto failed_at = std::chrono::steady_clock::now();
    for (double minimum : seconds) {
      const size_t before = RequestsTo(kEndpoint).size();
      for (int i = 0; i < 5; ++i) {
        loop_.Schedule(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_TRUE(WaitForRequestsTo(kEndpoint, before + 1));
      const double waited =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - failed_at).count();
      EXPECT_GE(waited, minimum - 0.1);
      failed_at = std::chrono::steady_clock::now();
    }
  }

  // Expects the delegate's newest report of unsaved changes to name the
  // thread and the section, with `status`.
  void ExpectUnsavedSection(int status) {
    ASSERT_FALSE(delegate_.unsaved().empty());
    UnsavedChanges unsaved = delegate_.unsaved().back();
    EXPECT_EQ(unsaved.most_recent_response_status_code(), status);
    ASSERT_EQ(unsaved.unsaved_changes_size(), 1);
    EXPECT_EQ(unsaved.unsaved_changes(0).thread_id(), kThread);
    ASSERT_EQ(unsaved.unsaved_changes(0).section_ids_size(), 1);
    EXPECT_EQ(unsaved.unsaved_changes(0).section_ids(0), kSection);
  }

  SavePayloadsLoop loop_;
};

TEST_F(SavePayloadsLoopTest, EditSavedGzippedAndAnswerApplied) {
  const Section edit = Edit(std::string(3000, 'x') + " the quarterly plan");
  service_.AnswerWith(kEndpoint, Saved(edit, 2));
  loop_.Start();
  RunNow();

  // Saving, saved, then an empty claim: the delegate hears true, false.
  ASSERT_TRUE(delegate_.WaitForSaving(2));
  EXPECT_EQ(delegate_.saving(), (std::vector<bool>{true, false}));
  std::vector<RecordedRequest> sent = RequestsTo(kEndpoint);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Content-Encoding"), "gzip");
  const proto::api::SavePayloadsRequest save = ParseSave(sent[0]);
  ASSERT_EQ(save.payloads().sections_size(), 1);
  EXPECT_EQ(save.payloads().sections(0).alt_rtml(), edit.alt_rtml());
  EXPECT_TRUE(save.compress_request());
  EXPECT_FALSE(save.client_sequence_id().empty());

  loop_.Stop();
  const Section stored = Stored();
  EXPECT_EQ(stored.sequence(), 2);
  EXPECT_EQ(stored.dirty_size(), 0);
  EXPECT_EQ(stored.pending_size(), 0);
  EXPECT_EQ(stored.alt_rtml(), edit.alt_rtml());
  EXPECT_GE(delegate_.applied(), 1);
  EXPECT_TRUE(TakeStatusCodes("save_payloads_error").empty());
}

TEST_F(SavePayloadsLoopTest, SmallRequestIsNotCompressed) {
  const Section edit = Edit("short");
  service_.AnswerWith(kEndpoint, Saved(edit, 2));
  loop_.Start();
  RunNow();
  ASSERT_TRUE(WaitForRequestsTo(kEndpoint, 1));
  EXPECT_EQ(RequestsTo(kEndpoint)[0].Header("Content-Encoding"), "");
}

TEST(SavePayloadsBackoffTest, Table) {
  const std::pair<int, double> cases[] = {{1, 2},  {2, 4},  {3, 8},  {4, 16},
                                          {5, 32}, {6, 60}, {40, 60}};
  for (const auto& c : cases) EXPECT_EQ(SavePayloadsLoop::BackoffSeconds(c.first), c.second);
}

TEST_F(SavePayloadsLoopTest, ServerErrorsBackOffAndReportUnsavedChanges) {
  const Section edit = Edit("will not save for a while");
  Reply error;
  error.status = 500;
  service_.SetReply(syncer::testing::FakeService::EndpointPath(kEndpoint), error);
  loop_.Start();
  RunNow();

  // The second try waits out 2 seconds and the third 4 more, however often
  // local edits ask for a save meanwhile.
  ASSERT_TRUE(WaitForRequestsTo(kEndpoint, 1));
  ASSERT_NO_FATAL_FAILURE(ExpectBackOffs({2.0}));
  // Two failures report nothing.
  EXPECT_TRUE(delegate_.unsaved().empty());
  ASSERT_NO_FATAL_FAILURE(ExpectBackOffs({4.0}));

  // The third failure names the thread and the section, with the status.
  ASSERT_TRUE(delegate_.WaitForUnsaved(1));
  ExpectUnsavedSection(500);

  // Every failure was given back: the edit is still unsent and each request
  // carried it.
  EXPECT_EQ(Stored().dirty_size(), 1);
  for (const RecordedRequest& request : RequestsTo(kEndpoint)) {
    ASSERT_EQ(ParseSave(request).payloads().sections_size(), 1);
  }

  // The next success (brought forward: the back-off would be 8 seconds)
  // reports that nothing is unsaved any more.
  service_.AnswerWith(kEndpoint, Saved(edit, 2));
  RunNow();
  ASSERT_TRUE(delegate_.WaitForUnsaved(2));
  EXPECT_EQ(delegate_.unsaved()[1].unsaved_changes_size(), 0);
  loop_.Stop();
  EXPECT_EQ(TakeStatusCodes("save_payloads_error"),
            (std::vector<std::string>{"500", "500", "500"}));
  EXPECT_EQ(Stored().sequence(), 2);
}

TEST_F(SavePayloadsLoopTest, RestartClearsTheFailureCount) {
  Edit("offline edit");
  Reply error;
  error.status = 503;
  service_.SetReply(syncer::testing::FakeService::EndpointPath(kEndpoint), error);
  loop_.Start();
  for (size_t i = 1; i <= 2; ++i) {
    RunNow();
    ASSERT_TRUE(WaitForRequestsTo(kEndpoint, i));
  }
  loop_.Stop();

  // Two failures before the restart and two after it report nothing; the
  // third after it does.
  loop_.Start();
  for (size_t i = 3; i <= 5; ++i) {
    RunNow();
    ASSERT_TRUE(WaitForRequestsTo(kEndpoint, i));
  }
  ASSERT_TRUE(delegate_.WaitForUnsaved(1));
  loop_.Stop();
  EXPECT_EQ(RequestsTo(kEndpoint).size(), 5u);
  EXPECT_EQ(delegate_.unsaved().size(), 1u);
}

TEST_F(SavePayloadsLoopTest, AnswerThatFailsToApplyBacksOffAndIsSentAgain) {
  const Section edit = Edit("saved on the server, not here");
  // The answer arrives once the claim is stored; the store's next write,
  // the answer's, fails.
  service_.SetHandler(syncer::testing::FakeService::EndpointPath(kEndpoint),
                      [this, edit](const RecordedRequest&) {
                        env_.FailNth(FaultInjectionEnv::kWrite, 1, ".log");
                        return Reply::Message(Saved(edit, 2));
                      });
  loop_.Start();
  RunNow();
  ASSERT_TRUE(WaitForRequestsTo(kEndpoint, 1));
  RunNow();  // after the failed cycle: back-off ignored
  ASSERT_TRUE(WaitForRequestsTo(kEndpoint, 2));
  loop_.Stop();

  // Counted as a failure of status 200, and the front end heard of the
  // write error.
  EXPECT_EQ(TakeStatusCodes("save_payloads_error").size(), 2u);
  EXPECT_GE(delegate_.write_errors(), 1);
  // The claim stayed, so the second request carries the same edit again,
  // under a later client sequence.
  const std::vector<RecordedRequest> sent = RequestsTo(kEndpoint);
  const proto::api::SavePayloadsRequest first = ParseSave(sent[0]);
  const proto::api::SavePayloadsRequest second = ParseSave(sent[1]);
  ASSERT_EQ(second.payloads().sections_size(), 1);
  EXPECT_EQ(second.payloads().sections(0).alt_rtml(), edit.alt_rtml());
  EXPECT_EQ(second.client_sequence_id(), first.client_sequence_id());
  EXPECT_GT(second.client_sequence(), first.client_sequence());
}

TEST_F(SavePayloadsLoopTest, AnswerArrivingWhileStoppingIsApplied) {
  const Section edit = Edit("sent just before the stop");
  Reply hang = Reply::Message(Saved(edit, 2));
  hang.hang = true;
  service_.SetReply(syncer::testing::FakeService::EndpointPath(kEndpoint), hang);
  loop_.Start();
  RunNow();
  ASSERT_TRUE(service_.WaitForHanging(1));

  std::thread stopper([this] { loop_.Stop(); });
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!loop_.Stopping()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  service_.ReleaseHangs();
  stopper.join();

  const Section stored = Stored();
  EXPECT_EQ(stored.sequence(), 2);
  EXPECT_EQ(stored.dirty_size(), 0);
  EXPECT_EQ(stored.pending_size(), 0);
  EXPECT_TRUE(TakeStatusCodes("save_payloads_error").empty());
  EXPECT_EQ(delegate_.saving(), (std::vector<bool>{true, false}));
}

TEST_F(SavePayloadsLoopTest, CancelledSaveGivesTheEditBack) {
  Edit("cancelled in flight");
  Reply hang;
  hang.hang = true;
  service_.SetReply(syncer::testing::FakeService::EndpointPath(kEndpoint), hang);
  loop_.Start();
  RunNow();
  ASSERT_TRUE(service_.WaitForHanging(1));
  // The save path's stop: the loop is stopping when the call is cancelled.
  std::thread stopper([this] { loop_.Stop(); });
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!loop_.Stopping()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  api_.StopAcceptingRequests();
  stopper.join();
  api_.ResumeAcceptingRequests();
  service_.ReleaseHangs();

  const Section stored = Stored();
  EXPECT_EQ(stored.dirty_size(), 1);
  EXPECT_EQ(stored.pending_size(), 0);
  EXPECT_EQ(TakeStatusCodes("save_payloads_error"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(delegate_.saving(), (std::vector<bool>{true, false}));
}

TEST_F(SavePayloadsLoopTest, AnswerThatSettlesNothingDoesNotRepeatAtOnce) {
  Edit("the server answers with nothing");
  loop_.Start();  // the fake's default answer: an empty 200
  RunNow();
  ASSERT_TRUE(WaitForRequestsTo(kEndpoint, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  loop_.Stop();
  EXPECT_EQ(RequestsTo(kEndpoint).size(), 1u);
  EXPECT_EQ(Stored().dirty_size(), 1);
}

TEST_F(SavePayloadsLoopTest, AnswersThatSettleNothingBackOffAndReportUnsavedChanges) {
  const Section edit = Edit("the server keeps answering with nothing");
  loop_.Start();  // the fake's default answer: an empty 200
  RunNow();

  // Backed off as after failures: 2 and 4 seconds, and the third empty
  // answer reports the edit as unsaved, with the status of the answers.
  ASSERT_TRUE(WaitForRequestsTo(kEndpoint, 1));
  ASSERT_NO_FATAL_FAILURE(ExpectBackOffs({2.0, 4.0}));
  ASSERT_TRUE(delegate_.WaitForUnsaved(1));
  ExpectUnsavedSection(200);
  // Then 8 seconds, which local edits do not shorten either.
  for (int i = 0; i < 10; ++i) {
    loop_.Schedule(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(RequestsTo(kEndpoint).size(), 3u);
  EXPECT_EQ(Stored().dirty_size(), 1);
  // The calls themselves did not fail.
  EXPECT_TRUE(TakeStatusCodes("save_payloads_error").empty());

  // Once the server saves the edit, nothing is unsaved any more, and the
  // loop is back to saving at once.
  service_.AnswerWith(kEndpoint, Saved(edit, 2));
  RunNow();
  ASSERT_TRUE(delegate_.WaitForUnsaved(2));
  EXPECT_EQ(delegate_.unsaved()[1].unsaved_changes_size(), 0);
  EXPECT_EQ(Stored().dirty_size(), 0);
  // The report comes while the saving cycle still runs, and the cycle
  // then runs once more for what became dirty meanwhile; a Schedule during
  // either is dropped. The later edit comes once the loop idles.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (loop_.Busy()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const size_t saved = RequestsTo(kEndpoint).size();
  Edit("a later edit");
  loop_.Schedule(0);
  ASSERT_TRUE(WaitForRequestsTo(kEndpoint, saved + 1));
  EXPECT_EQ(delegate_.unsaved().size(), 2u);
}

TEST_F(SavePayloadsLoopTest, FillUnsavedChangesListsReadableThreads) {
  proto::api::SyncerResponse server;
  Thread* deleted = server.mutable_payloads()->add_threads();
  deleted->set_id("aaaAAdeletd");
  deleted->set_sequence(1);
  deleted->set_deleted(true);
  ApplyServer(server);

  proto::api::SavePayloadsRequest request;
  Payload* payload = request.mutable_payloads();
  *payload->add_sections() = MakeSection(kSection, 1, "a");
  const std::string temp_message = ID::NewTempId(proto::id::MESSAGE);
  for (const std::string& id : {std::string("aaaADreal01"), temp_message}) {
    Message* message = payload->add_messages();
    message->set_id(id);
    message->set_thread_id(kThread);
    message->set_root_id(kThread);
  }
  Section in_deleted = MakeSection("aaaACsect02", 1, "b");
  in_deleted.set_thread_id("aaaAAdeletd");
  *payload->add_sections() = in_deleted;
  Section unknown = MakeSection("aaaACsect03", 1, "c");
  unknown.set_thread_id("aaaAAunknwn");
  *payload->add_sections() = unknown;
  Payload::DocumentCellSections* cells = payload->add_document_cell_sections();
  cells->set_thread_id(kThread);
  cells->add_cell_sections()->set_id("s:row1;col1");

  UnsavedChanges unsaved;
  loop_.FillUnsavedChanges(request, &unsaved);
  ASSERT_EQ(unsaved.unsaved_changes_size(), 1);
  const UnsavedChanges::UnsavedChange& change = unsaved.unsaved_changes(0);
  EXPECT_EQ(change.thread_id(), kThread);
  EXPECT_EQ(std::vector<std::string>(change.section_ids().begin(), change.section_ids().end()),
            std::vector<std::string>{kSection});
  EXPECT_EQ(std::vector<std::string>(change.message_ids().begin(), change.message_ids().end()),
            std::vector<std::string>{temp_message});
  EXPECT_EQ(
      std::vector<std::string>(change.cell_section_ids().begin(), change.cell_section_ids().end()),
      std::vector<std::string>{"s:row1;col1"});
}

}  // namespace
}  // namespace testing
}  // namespace syncer
