#include "syncer/app/handlers.h"

#include <gtest/gtest.h>

#include <string>

#include "syncer/core/checksum.h"
#include "syncer/core/id.h"
#include "tests/syncer/app/application_fixture.h"

namespace syncer {
namespace testing {
namespace {

std::string IdOf(proto::id::Type kind, const std::string& tail) {
  return std::string("aaaA") + ID::CharFromType(kind) + tail;
}

class HandlersTest : public ApplicationFixture {
 protected:
  HandlersTest() { MakeApplication(); }

  bool IsSafeToOpen(const std::string& id) {
    proto::handlers::IsSafeToOpen_Request request;
    request.set_object_id(id);
    proto::handlers::IsSafeToOpen_Response response;
    EXPECT_TRUE(app_->handlers()->IsSafeToOpen(request, &response, nullptr));
    return response.safe_to_open();
  }
};

TEST_F(HandlersTest, IsSafeToOpenWeighsTheRootMarkTheThreadAndItsSections) {
  const std::string chat = IdOf(proto::id::THREAD, "chat01");
  const std::string guest = IdOf(proto::id::THREAD, "guest1");
  const std::string bare_doc_thread = IdOf(proto::id::THREAD, "bare01");
  const std::string full_doc_thread = IdOf(proto::id::THREAD, "full01");
  const std::string bare_doc = IdOf(proto::id::DOCUMENT, "bare01");
  const std::string full_doc = IdOf(proto::id::DOCUMENT, "full01");
  const std::string unstored = IdOf(proto::id::THREAD, "gone01");
  const std::string folder = IdOf(proto::id::FOLDER, "fold01");

  proto::api::SyncerResponse response;
  Payload* payload = response.mutable_payloads();
  for (const std::string& id : {chat, guest, bare_doc_thread, full_doc_thread}) {
    Thread* thread = payload->add_threads();
    thread->set_id(id);
    thread->set_sequence(1);
    if (id == guest) thread->set_is_guest(true);
    if (id == bare_doc_thread) thread->set_document_id(bare_doc);
    if (id == full_doc_thread) thread->set_document_id(full_doc);
  }
  Section* section = payload->add_sections();
  section->set_id(IdOf(proto::id::SECTION, "sect01"));
  section->set_document_id(full_doc);
  section->set_thread_id(full_doc_thread);
  section->set_sequence(1);
  ASSERT_TRUE(app_->UpdateFromNetwork(response, Source_Type_LISTEN));
  for (const std::string& id : {chat, bare_doc_thread, full_doc_thread, unstored, folder}) {
    ASSERT_TRUE(database_.checksum()->MarkRootIdSafeToOpen(id));
  }

  struct Case {
    std::string id;
    bool available;
  };
  const Case cases[] = {
      {"temp:Alocal01", true},                     // only in the local replica
      {chat, true},                                // marked, no document
      {guest, true},                               // guest threads, marked or not
      {bare_doc_thread, false},                    // marked, but no sections stored
      {full_doc_thread, true},                     // marked, sections stored
      {unstored, true},                            // marked, not stored
      {IdOf(proto::id::THREAD, "gone02"), false},  // neither
      {folder, true},
      {IdOf(proto::id::FOLDER, "fold02"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsSafeToOpen(c.id), c.available);
    const char* metric = c.available ? "available_offline" : "not_available_offline";
    EXPECT_EQ(MetricArg(metric, "object_id"), c.id);
  }
}

TEST(HandlersWithoutApplicationTest, UseAMetricsBufferOfTheirOwn) {
  TempDir dir;
  Database database;
  ASSERT_TRUE(database.Open("UsrAEAAbcde", dir.path(), "https://api.example.com/", false, true,
                            true, nullptr, nullptr));
  Handlers handlers(&database, nullptr);
  EXPECT_EQ(handlers.object_loader(), nullptr);
  proto::handlers::IsSafeToOpen_Request request;
  request.set_object_id("temp:Alocal01");
  proto::handlers::IsSafeToOpen_Response response;
  EXPECT_TRUE(handlers.IsSafeToOpen(request, &response, nullptr));
  EXPECT_TRUE(response.safe_to_open());
  proto::api::RecordMetricsRequest batch;
  ASSERT_TRUE(handlers.metrics()->TakeRequest(&batch));
  EXPECT_EQ(batch.metrics(0).name(), "available_offline");
}

}  // namespace
}  // namespace testing
}  // namespace syncer
