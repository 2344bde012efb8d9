// The document history handlers through Handlers::Call: restores applied
// from the service's answer, version loads, local snapshots in the store
// and slide-reading insights.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "handlers.pb.h"
#include "metrics.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "tests/syncer/app/handlers/forwarding_handlers_fixture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

// Runs the version, snapshot and insight handlers against a store seeded with one thread, one
// document and one message, and a fake service whose answers each test sets. A forwarding test
// sets an answer for an endpoint, calls the handler, then compares the recorded request, the
// handler's response and the store. The snapshot tests need no answer from the service: they save
// and list through the database alone. Ids made in the constructor are shared by the tests, and
// some checks depend on how they are linked, such as message to thread to secret path.
class VersionHandlersTest : public ForwardingHandlersFixture {
 protected:
  // Endpoint names under which the fake service is given its answers and asked for the requests it
  // received.
  static constexpr char kRestore[] = "restore-version";
  static constexpr char kRestoreFromHash[] = "restore-version-from-hash";
  static constexpr char kLoad[] = "load-document-version";
  static constexpr char kHistory[] = "load-document-version-history";
  static constexpr char kUpdateInsights[] = "update-thread-insights";
  static constexpr char kGetInsights[] = "get-thread-insights";

  // The message is filed under thread_, which carries the secret path; that link is what lets a
  // restore naming just the message find "s3cr3t". The thread comes first because the document and
  // the message both need its id. All three go into the store in one payload.
  VersionHandlersTest() {
    Payload payload;
    Thread* thread = AddNew(payload.mutable_threads(), proto::id::THREAD);
    thread->set_secret_path("s3cr3t");
    thread_ = thread->id();
    document_ = NewId(proto::id::DOCUMENT);
    AddDocument(document_, thread_, &payload);
    message_ = NewId(proto::id::MESSAGE);
    *payload.add_messages() = ServerMessage(message_, thread_, kStartUsec);
    Apply(payload);
  }

  // Builds a save request with one section and the fixed time 17. Tests rely on both: the section
  // count tells this request from one without document data, and 17 is the value expected in the
  // error metric.
  proto::handlers::SaveLocalDocumentSnapshot_Request Snapshot(const std::string& document_id,
                                                              const std::string& dom) {
    proto::handlers::SaveLocalDocumentSnapshot_Request request;
    request.set_document_id(document_id);
    request.mutable_document_data()->add_sections()->set_id(NewId(proto::id::SECTION));
    request.set_snapshot_time_usec(17);
    request.set_dom(dom);
    return request;
  }
  // Lists through the handler and expects the call to succeed with the snapshots field present,
  // even when nothing is stored. A caller checking for an empty list therefore also checks that an
  // unknown or malformed id is answered, not refused.
  LocalDocumentSnapshots Snapshots(const std::string& document_id) {
    proto::handlers::GetLocalDocumentSnapshots_Request request;
    request.set_document_id(document_id);
    proto::handlers::GetLocalDocumentSnapshots_Response response;
    EXPECT_TRUE(Call(proto::handlers::GET_LOCAL_DOCUMENT_SNAPSHOTS, request, &response));
    EXPECT_TRUE(response.has_snapshots());
    return response.snapshots();
  }

  std::string thread_, document_, message_;
};

TEST_F(VersionHandlersTest, ForwardingHandlersSucceedOnlyWithAGoodAnswer) {
  const std::string restored = NewId(proto::id::THREAD);
  const std::string from_hash = NewId(proto::id::THREAD);
  proto::api::LoadDocumentVersionResponse version;
  version.mutable_document_data()->add_sections()->set_id(std::string(100, 's'));
  proto::api::LoadDocumentVersionHistoryResponse history;
  history.add_versions()->set_version(std::string(100, 'v'));
  proto::api::GenericResponse generic;
  generic.set_unused(true);
  proto::api::GetThreadInsightsResponse insights;
  insights.add_readers()->set_user_id(std::string(100, 'u'));

  proto::handlers::RestoreDocumentVersion_Request restore;
  restore.set_message_id(message_);
  // The last field is the id of the thread the good answer brings, so it is filled in for the two
  // restores and empty for the handlers that answer without a thread.
  const ServerCase cases[] = {
      {"restore", proto::handlers::RESTORE_DOCUMENT_VERSION, kRestore, restore.SerializeAsString(),
       ThreadAnswer(restored).SerializeAsString(), restored},
      {"restore from hash", proto::handlers::RESTORE_DOCUMENT_VERSION_FROM_HASH, kRestoreFromHash,
       "", ThreadAnswer(from_hash).SerializeAsString(), from_hash},
      {"load", proto::handlers::LOAD_DOCUMENT_VERSION, kLoad, "", version.SerializeAsString(), ""},
      {"history", proto::handlers::LOAD_DOCUMENT_VERSION_HISTORY, kHistory, "",
       history.SerializeAsString(), ""},
      {"update insights", proto::handlers::UPDATE_INSIGHTS_DATA, kUpdateInsights, "",
       generic.SerializeAsString(), ""},
      {"get insights", proto::handlers::GET_INSIGHTS_DATA, kGetInsights, "",
       insights.SerializeAsString(), ""},
  };
  for (const ServerCase& c : cases) ExpectOnlyTheGoodAnswerSucceeds(c);
}

// An answer that arrives and parses but carries an error must count as a failure: the call returns
// false, the thread it was built for is not stored, and the delegate's applied count stays where
// it was.
TEST_F(VersionHandlersTest, AnswersReportingAnErrorFailAndApplyNothing) {
  const std::string thread = NewId(proto::id::THREAD);
  const std::string refused = ErrorThreadAnswer(thread).SerializeAsString();
  proto::api::GenericResponse generic;
  generic.mutable_error()->set_message("no");
  proto::api::GetThreadInsightsResponse insights;
  insights.mutable_error()->set_message("no");
  // The error comes together with a reader, so the handler has to look at the error and not merely
  // at whether there is data to return.
  insights.add_readers()->set_user_id("UsrAEAAann");
  struct Case {
    const char* name;
    proto::handlers::Handler id;
    const char* endpoint;
    std::string answer;
  };
  const Case cases[] = {
      {"restore", proto::handlers::RESTORE_DOCUMENT_VERSION, kRestore, refused},
      {"restore from hash", proto::handlers::RESTORE_DOCUMENT_VERSION_FROM_HASH, kRestoreFromHash,
       refused},
      {"update insights", proto::handlers::UPDATE_INSIGHTS_DATA, kUpdateInsights,
       generic.SerializeAsString()},
      {"get insights", proto::handlers::GET_INSIGHTS_DATA, kGetInsights,
       insights.SerializeAsString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    reply.body = c.answer;
    service_.SetReply(FakeService::EndpointPath(c.endpoint), reply);
    // Sampled right before the call, since the constructor's payload and earlier work may already
    // have moved the count; the comparison below covers this call alone.
    const int applied = delegate_.applied();
    // Empty bytes parse as a request with no fields set, so the failure comes from the answer and
    // not from an unreadable request.
    EXPECT_FALSE(CallBytes(c.id, ""));
    EXPECT_FALSE(Stored(thread));
    EXPECT_EQ(delegate_.applied(), applied);
  }
}

// The restore request is assembled from three places: the message id from the caller, the secret
// path from the stored message's thread, and the sync point from the preference. A missing source
// leaves its field absent and does not stop the request from being sent.
TEST_F(VersionHandlersTest, RestoreNamesTheMessageItsThreadsSecretPathAndTheSyncPoint) {
  struct Case {
    const char* name;
    std::string message_id;
    std::string min_updated_usec;  // preference written before, "" for none
    std::string secret_path;       // expected; "" for absent
  };
  // This id is never applied to the store, so there is no thread to take a secret path from, yet
  // the id itself must still reach the service.
  const std::string unknown = NewId(proto::id::MESSAGE);
  // A contact names its chat thread in the field where a message names its
  // own: read as a message it would lend that thread's secret path.
  Payload contacts;
  Contact* contact = AddNew(contacts.mutable_contacts(), proto::id::CONTACT);
  contact->set_thread_id(thread_);
  Apply(contacts);
  // The second row differs from the first just by the sync point, so a difference between them can
  // come from nothing else. The last row passes an id that is in the store but of another kind:
  // contact to thread_ to "s3cr3t" would be a readable path, and the expected value is still
  // absent.
  const Case cases[] = {
      {"stored message", message_, "", "s3cr3t"},
      {"with a sync point", message_, "1780000000000123", "s3cr3t"},
      {"unknown message", unknown, "", ""},
      {"no message", "", "", ""},
      {"a contact's id", contact->id(), "", ""},
  };
  const std::string restored = NewId(proto::id::THREAD);
  service_.AnswerWith(kRestore, ThreadAnswer(restored));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for each row, also when empty, because the database outlives the iteration:
    // otherwise the sync point of the second row would show up in the third. An empty preference
    // must count as no sync point.
    ASSERT_TRUE(database_.preferences()->Write("min_updated_usec", c.min_updated_usec));
    proto::handlers::RestoreDocumentVersion_Request request;
    request.set_message_id(c.message_id);
    request.set_text_2("ignored");
    ASSERT_TRUE(Call(proto::handlers::RESTORE_DOCUMENT_VERSION, request));
    // The restored thread reaches the store, as checked after the loop, but is not reported among
    // the caller's changes.
    EXPECT_TRUE(changes_->empty());
    // The service keeps the requests of earlier rows too, so the latest one is the one this row
    // sent.
    const auto sent = Sent<proto::api::RestoreVersionRequest>(kRestore).back();
    EXPECT_EQ(sent.message_id(), c.message_id);
    EXPECT_TRUE(sent.revert_to_previous());
    EXPECT_EQ(sent.has_min_updated_usec(), !c.min_updated_usec.empty());
    // The preference is text and the field a number: "1780000000000123" must arrive as
    // 1780000000000123, with no digit lost.
    if (!c.min_updated_usec.empty()) {
      EXPECT_EQ(sent.min_updated_usec(), 1780000000000123);
    }
    // An absent field also reads as "", so the value check alone could not tell an absent path
    // from an empty one.
    EXPECT_EQ(sent.has_secret_path(), !c.secret_path.empty());
    EXPECT_EQ(sent.secret_path(), c.secret_path);
  }
  EXPECT_TRUE(Stored(restored));
}

// Fields the caller left unset must still be present in the outgoing request, which is why the
// checks below mix has_ calls for unset fields with value checks for set ones.
TEST_F(VersionHandlersTest, VersionRequestsCarryEveryFieldAlsoWhenEmpty) {
  proto::handlers::RestoreDocumentVersionFromHash_Request from_hash;
  from_hash.set_thread_id(thread_);
  from_hash.set_version("v7");
  ASSERT_TRUE(Call(proto::handlers::RESTORE_DOCUMENT_VERSION_FROM_HASH, from_hash));
  const auto hashed = Sent<proto::api::RestoreVersionFromHashRequest>(kRestoreFromHash).back();
  // The request set just the thread and the version; secret path, document id and sequence have to
  // be there all the same.
  EXPECT_TRUE(hashed.has_secret_path());
  EXPECT_EQ(hashed.thread_id(), thread_);
  EXPECT_TRUE(hashed.has_document_id());
  EXPECT_EQ(hashed.version(), "v7");
  EXPECT_TRUE(hashed.has_sequence());

  proto::handlers::LoadDocumentVersion_Request load;
  load.set_thread_id(thread_);
  load.set_document_id(document_);
  load.set_version("v3");
  load.set_secret_path("path");
  load.set_sequence(9);
  ASSERT_TRUE(Call(proto::handlers::LOAD_DOCUMENT_VERSION, load));
  const auto loaded = Sent<proto::api::LoadDocumentVersionRequest>(kLoad).back();
  EXPECT_EQ(loaded.thread_id(), thread_);
  EXPECT_EQ(loaded.document_id(), document_);
  EXPECT_EQ(loaded.version(), "v3");
  EXPECT_EQ(loaded.secret_path(), "path");
  EXPECT_EQ(loaded.sequence(), 9);

  proto::handlers::LoadDocumentVersionHistory_Request history;
  history.set_document_id(document_);
  history.set_newest_created_usec(55);
  ASSERT_TRUE(Call(proto::handlers::LOAD_DOCUMENT_VERSION_HISTORY, history));
  const auto listed = Sent<proto::api::LoadDocumentVersionHistoryRequest>(kHistory).back();
  // Here the document and the newest time were given, and the remaining four fields must be
  // present though unset.
  EXPECT_TRUE(listed.has_thread_id());
  EXPECT_EQ(listed.document_id(), document_);
  EXPECT_EQ(listed.newest_created_usec(), 55);
  EXPECT_TRUE(listed.has_oldest_created_usec());
  EXPECT_TRUE(listed.has_focused_version());
  EXPECT_TRUE(listed.has_secret_path());

  // Insights: no slide ids still asks the service.
  proto::handlers::UpdateInsightsData_Request update;
  update.set_thread_id(thread_);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_INSIGHTS_DATA, update));
  update.add_read_slide_ids("s2");
  update.add_read_slide_ids("s1");
  update.set_secret_path("path");
  ASSERT_TRUE(Call(proto::handlers::UPDATE_INSIGHTS_DATA, update));
  const auto updates = Sent<proto::api::UpdateThreadInsightsRequest>(kUpdateInsights);
  // Must stop the test when it fails, since both entries are indexed next. They stand in the order
  // of the calls: first without slide ids, then with two.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].thread_id(), thread_);
  EXPECT_EQ(updates[0].read_slide_ids_size(), 0);
  // The ids go out as added, "s2" before "s1"; sorting them would fail here.
  EXPECT_EQ(std::vector<std::string>(updates[1].read_slide_ids().begin(),
                                     updates[1].read_slide_ids().end()),
            (std::vector<std::string>{"s2", "s1"}));
  EXPECT_EQ(updates[1].secret_path(), "path");

  proto::handlers::GetInsightsData_Request get;
  get.set_thread_id(thread_);
  ASSERT_TRUE(Call(proto::handlers::GET_INSIGHTS_DATA, get));
  EXPECT_EQ(Sent<proto::api::GetThreadInsightsRequest>(kGetInsights).back().thread_id(), thread_);
}

TEST_F(VersionHandlersTest, LoadedVersionsAndHistoryAnswerAsTheServiceSent) {
  proto::api::LoadDocumentVersionResponse version;
  version.mutable_document_data()->add_sections()->set_id("section");
  version.add_cell_sections()->set_id("cell-1");
  version.add_cell_sections()->set_id("cell-2");
  service_.AnswerWith(kLoad, version);
  proto::handlers::LoadDocumentVersion_Response loaded;
  ASSERT_TRUE(Call(proto::handlers::LOAD_DOCUMENT_VERSION,
                   proto::handlers::LoadDocumentVersion_Request(), &loaded));
  EXPECT_EQ(loaded.document_data().sections(0).id(), "section");
  ASSERT_EQ(loaded.cell_sections_size(), 2);
  EXPECT_EQ(loaded.cell_sections(1).id(), "cell-2");
  EXPECT_FALSE(loaded.has_error_message());

  // Without a document the answer still has an (empty) one.
  service_.AnswerWith(kLoad, proto::api::LoadDocumentVersionResponse());
  // The same response object is used again, still holding the section of the previous call. Zero
  // sections below means the handler replaced that content and did not merge into it.
  ASSERT_TRUE(Call(proto::handlers::LOAD_DOCUMENT_VERSION,
                   proto::handlers::LoadDocumentVersion_Request(), &loaded));
  EXPECT_TRUE(loaded.has_document_data());
  EXPECT_EQ(loaded.document_data().sections_size(), 0);

  // A refusal is the message alone, in a successful answer.
  version.set_error_message("version is gone");
  // version still holds its section and both cell sections from above, so the checks below show
  // that the handler drops them once an error message is set.
  service_.AnswerWith(kLoad, version);
  ASSERT_TRUE(Call(proto::handlers::LOAD_DOCUMENT_VERSION,
                   proto::handlers::LoadDocumentVersion_Request(), &loaded));
  EXPECT_EQ(loaded.error_message(), "version is gone");
  EXPECT_FALSE(loaded.has_document_data());
  EXPECT_EQ(loaded.cell_sections_size(), 0);

  struct Case {
    int64_t newest, oldest;
  };
  // Zero stands for no bound: with 900 and 0 the response has the newest time and lacks the
  // oldest. The four rows cover each bound alone, both and neither.
  for (const Case& c : {Case{0, 0}, Case{900, 0}, Case{0, 100}, Case{900, 100}}) {
    // Gives each row its own label: 0, 900000, 100 and 900100.
    SCOPED_TRACE(c.newest * 1000 + c.oldest);
    proto::api::LoadDocumentVersionHistoryResponse history;
    history.add_versions()->set_version("b");
    history.add_versions()->set_version("a");
    history.set_newest_created_usec(c.newest);
    history.set_oldest_created_usec(c.oldest);
    service_.AnswerWith(kHistory, history);
    proto::handlers::LoadDocumentVersionHistory_Response listed;
    ASSERT_TRUE(Call(proto::handlers::LOAD_DOCUMENT_VERSION_HISTORY,
                     proto::handlers::LoadDocumentVersionHistory_Request(), &listed));
    ASSERT_EQ(listed.versions_size(), 2);
    EXPECT_EQ(listed.versions(0).version(), "b");
    EXPECT_EQ(listed.has_newest_created_usec(), c.newest != 0);
    EXPECT_EQ(listed.has_oldest_created_usec(), c.oldest != 0);
    // Holds for absent bounds as well, because an unset field reads as 0.
    EXPECT_EQ(listed.newest_created_usec(), c.newest);
    EXPECT_EQ(listed.oldest_created_usec(), c.oldest);
  }

  proto::api::GetThreadInsightsResponse insights;
  auto* ann = insights.add_readers();
  ann->set_user_id("UsrAEAAann");
  ann->add_seen_slide_section_ids("s3");
  ann->add_seen_slide_section_ids("s1");
  insights.add_readers()->set_user_id("UsrAEAAbo");
  service_.AnswerWith(kGetInsights, insights);
  proto::handlers::GetInsightsData_Response readers;
  ASSERT_TRUE(Call(proto::handlers::GET_INSIGHTS_DATA, proto::handlers::GetInsightsData_Request(),
                   &readers));
  ASSERT_EQ(readers.readers_size(), 2);
  EXPECT_EQ(readers.readers(0).user_id(), "UsrAEAAann");
  EXPECT_EQ(std::vector<std::string>(readers.readers(0).seen_slide_section_ids().begin(),
                                     readers.readers(0).seen_slide_section_ids().end()),
            (std::vector<std::string>{"s3", "s1"}));
  EXPECT_EQ(readers.readers(1).seen_slide_section_ids_size(), 0);
  // Loads, history and insights hand data back to the caller without reporting changes.
  EXPECT_TRUE(changes_->empty());
}

// Saves two snapshots, tries ids that must be refused, and lists last, so that the final list also
// shows the refused saves left nothing under the document.
TEST_F(VersionHandlersTest, SnapshotsAreListedOldestFirstUnderTheirOwnDocumentOnly) {
  ASSERT_TRUE(Call(proto::handlers::SAVE_LOCAL_DOCUMENT_SNAPSHOT, Snapshot(document_, "<p>1</p>")));
  // Neither document data nor a time is set; such a snapshot is still accepted and is listed with
  // zero sections.
  proto::handlers::SaveLocalDocumentSnapshot_Request bare;
  bare.set_document_id(document_);
  bare.set_dom("<p>2</p>");
  ASSERT_TRUE(Call(proto::handlers::SAVE_LOCAL_DOCUMENT_SNAPSHOT, bare));
  // A snapshot is local data: saving it neither marks the document dirty nor leaves anything in
  // Written().
  EXPECT_TRUE(Written().empty());
  EXPECT_FALSE(Dirty(document_));

  // Ids that are no document's, or that hold the "/" the store files
  // snapshots under, are refused and list nothing.
  const std::string slashed_server_id = document_.substr(0, 5) + "/" + document_.substr(6);
  // The last two are well-formed ids of stored objects, refused because they are a thread's and a
  // message's.
  const std::string refused[] = {
      "",
      "a",
      document_ + "/b",
      slashed_server_id,
      ID::NewTempId(proto::id::DOCUMENT) + "/b",
      thread_,
      message_,
  };
  for (const std::string& id : refused) {
    SCOPED_TRACE(id);
    // Comparing the whole store before and after catches an entry written under any key, including
    // one the listing would not find.
    const auto before = Dump();
    EXPECT_FALSE(Call(proto::handlers::SAVE_LOCAL_DOCUMENT_SNAPSHOT, Snapshot(id, "<p>x</p>")));
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(Snapshots(id).snapshots_size(), 0);
  }

  const LocalDocumentSnapshots listed = Snapshots(document_);
  ASSERT_EQ(listed.snapshots_size(), 2);
  EXPECT_EQ(listed.snapshots(0).dom(), "<p>1</p>");
  EXPECT_EQ(listed.snapshots(0).document_data().sections_size(), 1);
  EXPECT_EQ(listed.snapshots(1).dom(), "<p>2</p>");
  EXPECT_EQ(listed.snapshots(1).document_data().sections_size(), 0);
  // The first request named time 17 and the second none, so times merely copied from the requests
  // would not pass in this order.
  EXPECT_LE(listed.snapshots(0).snapshot_time_usec(), listed.snapshots(1).snapshot_time_usec());
  // An id of the right kind with no snapshots lists nothing, so the two above belong to their own
  // document.
  EXPECT_EQ(Snapshots(NewId(proto::id::DOCUMENT)).snapshots_size(), 0);
}

TEST_F(VersionHandlersTest, ASnapshotLargerThanTheCapacityIsRefusedWithAMetric) {
  TempDir dir;
  // A capacity of 1000 lets the short snapshot fit, while the dom of 2000 characters exceeds it
  // alone.
  Database small(1000);
  ASSERT_TRUE(small.Open(kUser, dir.path(), "https://api.example.com/", false, true, true, nullptr,
                         nullptr));
  // Declared after the directory and the database it works on, so it is destroyed before them.
  Application app(&api_, &small, &delegate_, dir.path() + "/elements", false);
  // Calls the handlers of this application, because the fixture's own Call would save into the
  // fixture's database and not the small one.
  auto save = [&](const std::string& dom) {
    proto::handlers::SaveLocalDocumentSnapshot_Request request = Snapshot(document_, dom);
    std::string out;
    Changes changes(Changes::SOURCE_LOCAL);
    return app.handlers()->Call(proto::handlers::SAVE_LOCAL_DOCUMENT_SNAPSHOT,
                                request.SerializeAsString(), &out, &changes, false);
  };
  EXPECT_TRUE(save("small"));
  EXPECT_FALSE(save(std::string(2000, 'd')));
  proto::api::RecordMetricsRequest batch;
  // Taken after both saves, so the count of one below also means that the successful save recorded
  // no error.
  ASSERT_TRUE(app.metrics()->TakeRequest(&batch));
  int errors = 0;
  for (const auto& metric : batch.metrics()) {
    // The batch may hold other metrics, which don't matter here.
    if (metric.name() != "local_document_snapshot_save_error") continue;
    ++errors;
    for (const auto& argument : metric.arguments()) {
      // Expects the time that Snapshot put in the request, which ties the metric to the refused
      // snapshot.
      if (argument.name() == "snapshot_ms") {
        EXPECT_EQ(argument.value(), "17");
      }
    }
  }
  EXPECT_EQ(errors, 1);
  LocalDocumentSnapshots listed;
  // Reads the small store directly, since the helper Snapshots lists through the fixture's Call.
  // The earlier snapshot must survive the refused one.
  small.storage()->GetLocalDocumentSnapshots(document_, &listed);
  ASSERT_EQ(listed.snapshots_size(), 1);
  EXPECT_EQ(listed.snapshots(0).dom(), "small");
}

// Handlers that ask the service need an application and must fail without one. Snapshots depend on
// the database alone, so both saving and listing work with a null application.
TEST_F(VersionHandlersTest, WithoutAnApplicationOnlyTheSnapshotsWork) {
  ExpectFailWithoutApplication(
      {proto::handlers::RESTORE_DOCUMENT_VERSION,
       proto::handlers::RESTORE_DOCUMENT_VERSION_FROM_HASH, proto::handlers::LOAD_DOCUMENT_VERSION,
       proto::handlers::LOAD_DOCUMENT_VERSION_HISTORY, proto::handlers::UPDATE_INSIGHTS_DATA,
       proto::handlers::GET_INSIGHTS_DATA});
  Handlers handlers(&database_, nullptr);
  Changes changes(Changes::SOURCE_LOCAL);
  proto::handlers::SaveLocalDocumentSnapshot_Response saved;
  // Calls the handler methods directly; the list that follows must find what this call saved
  // through the same database.
  EXPECT_TRUE(handlers.SaveLocalDocumentSnapshot(Snapshot(document_, "dom"), &saved, &changes));
  proto::handlers::GetLocalDocumentSnapshots_Request get;
  get.set_document_id(document_);
  proto::handlers::GetLocalDocumentSnapshots_Response listed;
  EXPECT_TRUE(handlers.GetLocalDocumentSnapshots(get, &listed, &changes));
  EXPECT_EQ(listed.snapshots().snapshots_size(), 1);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
