// A database in a temporary folder for the editor data loader's tests, with
// helpers that store hand-made objects as a server answer, answer a request
// and read the answer back.

#ifndef TESTS_SYNCER_APP_RUNTIME_JS_SYNCER_LOADER_TEST_FIXTURE_H_
#define TESTS_SYNCER_APP_RUNTIME_JS_SYNCER_LOADER_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {

// Runs requests through the loader against a database in a temporary folder and flattens the
// answers into plain vectors, so that a test can compare a whole list at once. A test builds a
// Payload with the Add helpers, passes it to Store and then calls Answer, in that order, because
// the loader reads from the database. The helpers draw ids from one generator and numbers from one
// counter, which both last for the whole test. QueuedDownloads and StoredIndex ask the database
// directly, which gives expectations that do not pass through the loader.
template <typename T>
std::vector<std::string> IdsOf(const google::protobuf::RepeatedPtrField<T>& objects) {
  std::vector<std::string> ids;
  for (const T& object : objects) ids.push_back(object.id());
  return ids;
}

inline std::vector<std::string> IndexNames(const LoadData_Response& response) {
  std::vector<std::string> names;
  for (const auto& index : response.indexes()) names.push_back(index.name());
  return names;
}

// Points into `response`, so the response must outlive the result and cannot be a temporary. Gives
// null when no index has that name.
inline const LoadData_Response_Index* FindIndex(const LoadData_Response& response,
                                                const std::string& name) {
  for (const auto& index : response.indexes()) {
    if (index.name() == name) return &index;
  }
  return nullptr;
}

inline std::vector<std::string> EntryIds(const LoadData_Response_Index& index) {
  std::vector<std::string> ids;
  for (const auto& entry : index.entries()) ids.push_back(entry.object_id());
  return ids;
}

class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() : ids_(11) {}

  void SetUp() override { Open(TestStore::kUserId); }

  // Returns void because ASSERT_TRUE needs it; a failure leaves this function but not its caller.
  void Open(const std::string& user_id) {
    ASSERT_TRUE(database_.Open(user_id, dir_.path(), "https://api.example.com/", false, true, true,
                               nullptr, nullptr));
  }

  // Stores `payload` as a server answer.
  void Store(const Payload& payload) {
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database_.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload),
                                              &changes, Source_Type_CHECKSUM));
  }

  LoadData_Response Answer(const LoadData_Request& request) {
    LoadData_Response response;
    JsSyncerLoader loader(&database_, &metrics_, request, &response);
    loader.Load();
    return response;
  }

  static LoadData_Request Bulk(LoadData_Request_BulkLoad_Type type,
                               const std::string& arg0 = std::string()) {
    LoadData_Request request;
    auto* bulk = request.add_bulk_loads();
    bulk->set_type(type);
    // An empty argument leaves the field unset, which differs from a field set to an empty string.
    if (!arg0.empty()) bulk->set_arg0(arg0);
    return request;
  }

  std::string Id(proto::id::Type kind) { return ids_.NewId(kind); }
  int64_t NextSequence() { return ++sequence_; }

  // A new object of `T` with a fresh id of `kind`, the next sequence and a
  // part checksum, appended to `list`.
  template <typename T>
  T* Add(google::protobuf::RepeatedPtrField<T>* list, proto::id::Type kind) {
    T* object = list->Add();
    object->set_id(Id(kind));
    object->set_sequence(NextSequence());
    // Reuses the number just taken, so an object with sequence 5 has checksum 5. Code that raises
    // an object's sequence by hand sets the checksum again in the same way.
    object->set_part_checksum(static_cast<uint64_t>(sequence_));
    return object;
  }

  Thread* AddThread(Payload* payload, const std::string& document_id = std::string()) {
    Thread* thread = Add(payload->mutable_threads(), proto::id::THREAD);
    thread->set_inbox_position(1000 + sequence_);
    if (!document_id.empty()) thread->set_document_id(document_id);
    return thread;
  }
  Document* AddDocument(Payload* payload, const std::string& thread_id) {
    Document* document = Add(payload->mutable_documents(), proto::id::DOCUMENT);
    document->set_thread_id(thread_id);
    return document;
  }
  // A thread with a document of its own.
  Thread* AddDocumentThread(Payload* payload) {
    Thread* thread = AddThread(payload);
    // The thread comes first because the document needs its id. With a fresh counter the thread
    // has sequence 1 and its document 2.
    thread->set_document_id(AddDocument(payload, thread->id())->id());
    return thread;
  }
  Message* AddMessage(Payload* payload, const std::string& thread_id) {
    Message* message = Add(payload->mutable_messages(), proto::id::MESSAGE);
    message->set_thread_id(thread_id);
    // Creation time and sent sequence both grow with the counter: sequence 7 gives 7000000 and 7,
    // so messages added later are also newer.
    message->set_created_usec(1000000 * sequence_);
    message->set_sent_sequence(sequence_);
    return message;
  }

  // The queued downloads, as "type:key:version".
  std::vector<std::string> QueuedDownloads() {
    proto::api::GetParcelsRequest request;
    database_.FillGetParcelsRequest(&request);
    std::vector<std::string> queued;
    for (const Parcel& parcel : request.parcels()) {
      queued.push_back(std::to_string(parcel.type()) + ":" + parcel.key() + ":" + parcel.version());
    }
    return queued;
  }

  std::vector<std::string> StoredIndex(const std::string& name) {
    std::vector<std::string> ids;
    database_.ReadIndex(name, &ids);
    return ids;
  }

  // Declared before the database, so it is destroyed after it and the folder outlasts the open
  // store.
  TempDir dir_;
  Database database_;
  Metrics metrics_;
  AccountGenerator ids_;
  int64_t sequence_ = 0;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_SYNCER_APP_RUNTIME_JS_SYNCER_LOADER_TEST_FIXTURE_H_
