// GET_EDITOR_DIAGNOSTIC_REPORT through Handlers::Call.

#include <string>
#include <vector>

#include "syncer/core/base/modp_b64.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/handlers/handlers_call_fixture.h"

namespace syncer {
namespace testing {
namespace {

// Report decodes an answer back into a Payload, while AddThreadObjects and ReportedIds use one
// fixed order of kinds, so that a test can compare expected and reported ids as plain lists.
class HandlersReportTest : public HandlersCallFixture {
 protected:
  // The report of `thread_id`, decoded; false when the call fails.
  bool Report(const std::string& thread_id, Payload* report) {
    proto::handlers::GetEditorDiagnosticReport_Request request;
    request.set_thread_id(thread_id);
    proto::handlers::GetEditorDiagnosticReport_Response response;
    if (!CallHandler(proto::handlers::GET_EDITOR_DIAGNOSTIC_REPORT, request, &response)) {
      EXPECT_FALSE(response.has_report());
      return false;
    }
    // Making a report only reads, so the change set must stay empty.
    EXPECT_TRUE(changes_.empty());
    const std::string& text = response.report();
    EXPECT_GE(text.size(), 2u);
    EXPECT_EQ(text.front(), '"');
    EXPECT_EQ(text.back(), '"');
    // The report arrives as base64 between double quotes. Both quotes are cut off before decoding:
    // a text of 10 characters leaves 8.
    const std::string base64 = text.substr(1, text.size() - 2);
    // Four base64 characters hold at most three bytes, so 8 characters need a buffer of 6. Padding
    // can make the result shorter, hence the resize to the size returned; a negative size means
    // failure and gives an empty string.
    std::string bytes(base64.size() / 4 * 3, '\0');
    const int size = modp_b64_decode(&bytes[0], base64.data(), base64.size());
    EXPECT_GE(size, 0);
    bytes.resize(size < 0 ? 0 : size);
    // Partial parsing accepts a message whose required fields are unset.
    return report->ParsePartialFromString(bytes);
  }

  // One object of each reported kind naming `thread_id`, the message
  // deleted; returns their ids.
  std::vector<std::string> AddThreadObjects(Payload* payload, const std::string& thread_id) {
    ThreadMember* member = Add(payload->mutable_thread_members(), proto::id::THREAD_MEMBER);
    member->set_thread_id(thread_id);
    // The member is deleted as well as the message, so two kinds show that deleted objects are
    // reported.
    member->set_deleted(true);
    InvitedThreadMember* invited =
        Add(payload->mutable_invited_thread_members(), proto::id::INVITED_THREAD_MEMBER);
    invited->set_thread_id(thread_id);
    Document* document = Add(payload->mutable_documents(), proto::id::DOCUMENT);
    document->set_thread_id(thread_id);
    Message* message = Add(payload->mutable_messages(), proto::id::MESSAGE);
    message->set_thread_id(thread_id);
    message->set_deleted(true);
    Section* section = Add(payload->mutable_sections(), proto::id::SECTION);
    section->set_thread_id(thread_id);
    section->set_document_id(document->id());
    // The order must match the one ReportedIds walks, since the tests compare the two lists
    // directly.
    return {member->id(), invited->id(), document->id(), message->id(), section->id()};
  }

  // The report's ids, list by list in the report's order.
  static std::vector<std::string> ReportedIds(const Payload& report) {
    std::vector<std::string> ids;
    for (const auto& list : {IdsOf(report.thread_members()), IdsOf(report.invited_thread_members()),
                             IdsOf(report.documents()), IdsOf(report.messages()),
                             IdsOf(report.sections())}) {
      ids.insert(ids.end(), list.begin(), list.end());
    }
    return ids;
  }
};

TEST_F(HandlersReportTest, HoldsTheThreadAndWhatNamesItWholeString) {
  Payload payload;
  // These pointers stay usable while more objects are added, because a protobuf repeated message
  // field does not move its elements when it grows.
  Thread* alone = Add(payload.mutable_threads(), proto::id::THREAD);
  Thread* full = Add(payload.mutable_threads(), proto::id::THREAD);
  const std::vector<std::string> objects = AddThreadObjects(&payload, full->id());
  // Ids that share a prefix with the thread's, or hold it, name another
  // thread.
  AddThreadObjects(&payload, full->id().substr(0, 10));
  AddThreadObjects(&payload, full->id() + "0");
  Store(payload);

  struct Case {
    std::string name;
    std::string thread_id;
    std::vector<std::string> reported;
  };
  // A thread that nothing names still gives a report that holds the thread itself, with the other
  // lists empty.
  const Case cases[] = {
      {"a thread alone", alone->id(), {}},
      {"deleted objects included, prefixes not", full->id(), objects},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload report;
    ASSERT_TRUE(Report(c.thread_id, &report));
    EXPECT_EQ(IdsOf(report.threads()), std::vector<std::string>{c.thread_id});
    EXPECT_EQ(ReportedIds(report), c.reported);
    EXPECT_EQ(report.users_size() + report.folders_size(), 0);
  }
  // The objects are copied whole.
  Payload report;
  ASSERT_TRUE(Report(full->id(), &report));
  EXPECT_TRUE(report.thread_members(0).deleted());
  // objects[3] is the message, by the order in AddThreadObjects. Comparing its serialized bytes
  // with the stored record shows that no field is dropped on the way.
  EXPECT_EQ(report.messages(0).SerializeAsString(), [&] {
    Message stored;
    EXPECT_TRUE(database_.storage()->Read(objects[3], &stored, false));
    return stored.SerializeAsString();
  }());
}

TEST_F(HandlersReportTest, ThreadsThatAreNotStoredFail) {
  // Covers a thread id that was never stored, an empty and a too short string, a temporary id that
  // was never saved, an id of another kind and a string that is no plain id. Report also checks
  // that a failed answer carries no report.
  for (const std::string& id : {Id(proto::id::THREAD), std::string(), std::string("ab"),
                                ID::NewTempId(proto::id::THREAD), Id(proto::id::FOLDER),
                                std::string("aaaAD0000001:row0000001:col0000001")}) {
    SCOPED_TRACE(id);
    Payload report;
    EXPECT_FALSE(Report(id, &report));
  }
}

// A thread made locally and saved: its objects name the real id that the
// server gave it, and a report asked for by the temporary id still shows
// them.
TEST_F(HandlersReportTest, ATemporaryIdReportsTheSavedThreadsObjects) {
  const std::string temp_id = ID::NewTempId(proto::id::THREAD);
  const std::string real_id = Id(proto::id::THREAD);
  Thread thread;
  thread.set_id(temp_id);
  thread.set_title("new");
  // The dirty title gives the save request something to send; the answer is then applied against
  // that same request.
  thread.add_dirty(Thread::kTitleFieldNumber);
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(database_.SaveObject(thread, &changes));
  proto::api::SavePayloadsRequest request;
  ASSERT_TRUE(database_.FillSavePayloadsRequest(&request, &changes));
  proto::api::SyncerResponse answer;
  Thread* saved = answer.mutable_payloads()->add_threads();
  saved->set_id(real_id);
  // Naming the temporary id beside the real one ties the server's copy to the local thread. The
  // read below, made by the temporary id, must come back with the real one.
  saved->set_temp_id(temp_id);
  saved->set_title("new");
  saved->set_sequence(1);
  ASSERT_TRUE(database_.ApplySavePayloadsResponse(request, answer, &changes));
  Thread followed;
  ASSERT_TRUE(database_.storage()->Read(temp_id, &followed, true));
  ASSERT_EQ(followed.id(), real_id);

  Payload payload;
  const std::vector<std::string> objects = AddThreadObjects(&payload, real_id);
  Store(payload);
  // The objects were stored under the real id only, so asking by the temporary id finds them just
  // when the handler follows it first and searches by the id it leads to.
  for (const std::string& id : {temp_id, real_id}) {
    SCOPED_TRACE(id);
    Payload report;
    ASSERT_TRUE(Report(id, &report));
    EXPECT_EQ(IdsOf(report.threads()), std::vector<std::string>{real_id});
    EXPECT_EQ(ReportedIds(report), objects);
  }
}

}  // namespace
}  // namespace testing
}  // namespace syncer
