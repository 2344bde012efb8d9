// What the chat handler tests share: the application on the loopback fake
// service over an account database filled with a generated account, a
// clock the test sets, and calls through Handlers::Call in the binary form
// the bridge uses.

#ifndef TESTS_SYNCER_APP_HANDLERS_CHAT_HANDLERS_FIXTURE_H_
#define TESTS_SYNCER_APP_HANDLERS_CHAT_HANDLERS_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "leveldb/iterator.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/id.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/keys.h"
#include "tests/syncer/app/runtime/application_fixture.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace testing {

inline bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
inline std::vector<int> DirtyOf(const google::protobuf::RepeatedField<int32_t>& dirty) {
  return std::vector<int>(dirty.begin(), dirty.end());
}
inline bool HasDirty(const google::protobuf::RepeatedField<int32_t>& dirty, int field) {
  return std::find(dirty.begin(), dirty.end(), field) != dirty.end();
}

class ChatHandlersFixture : public ApplicationFixture {
 protected:
  // A time in 2026, microseconds.
  static constexpr int64_t kStartUsec = 1780000000000000;
  static constexpr int64_t kSecond = 1000000;

  ChatHandlersFixture() : generator_(41) {
    now_ = kStartUsec;
    ticking_ = false;
    MakeApplication();
    app_->handlers()->set_clock_for_testing(&Now);
    Payload payload;
    generator_.Fill(AccountSize::Small(), &payload);
    User* own = AddServerCopy(payload.mutable_users(), kUser, kUser);
    own->set_name("Own User");
    own->set_first_name("Own");
    Apply(payload);
  }

  // With `ticking_` every reading moves the clock on by a microsecond, as
  // a real clock between two calls does.
  static int64_t Now() { return ticking_ ? now_.fetch_add(1) : now_.load(); }
  static void Advance(int64_t usec) { now_ += usec; }

  // Runs handler `id` through Call with the request in binary form; the
  // change set of the call is left in `changes_`.
  template <typename Request, typename Response>
  bool Call(proto::handlers::Handler id, const Request& request, Response* response) {
    changes_.reset(new Changes(Changes::SOURCE_LOCAL));
    std::string bytes;
    request.SerializePartialToString(&bytes);
    std::string answer;
    const bool ok = app_->handlers()->Call(id, bytes, &answer, changes_.get(), false);
    EXPECT_TRUE(ok || answer.empty());
    if (ok && response != nullptr) {
      EXPECT_TRUE(response->ParseFromString(answer));
    }
    return ok;
  }
  template <typename Request>
  bool Call(proto::handlers::Handler id, const Request& request) {
    return Call(id, request, static_cast<proto::handlers::ClearReceipt_Response*>(nullptr));
  }

  // Stores server copies as a sync answer would.
  void Apply(const Payload& payload) {
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database_.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload),
                                              &changes, Source_Type_LISTEN));
  }

  template <typename T>
  T Read(const std::string& id, bool follow_temp_id = false) {
    T object;
    EXPECT_TRUE(database_.storage()->Read(id, &object, follow_temp_id)) << id;
    return object;
  }
  bool Dirty(const std::string& id) {
    std::string value;
    return database_.storage()->db()->Get(db::ReadOptions(), DirtyKey(id), &value).ok();
  }
  std::vector<std::string> Ids(const std::string& index) {
    std::vector<std::string> ids;
    database_.indexes()->ReadIds(index, &ids);
    return ids;
  }
  // Every key and value of the store.
  std::map<std::string, std::string> Dump() {
    std::map<std::string, std::string> all;
    std::unique_ptr<leveldb::Iterator> it(
        database_.storage()->db()->NewIterator(db::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      all[it->key().ToString()] = it->value().ToString();
    }
    return all;
  }
  // The ids the last call wrote, in the change set's order.
  std::vector<std::string> Written() {
    ChangesData data;
    changes_->Serialize(&data);
    return std::vector<std::string>(data.ids().begin(), data.ids().end());
  }

  // Runs the save round trip for what is dirty now, the server giving
  // `real_id` to the object saved under `temp_id` (a copy of it with the
  // real id and `temp_id` set) and answering nothing else.
  template <typename T>
  void SaveRoundTrip(const std::string& temp_id, const std::string& real_id) {
    Changes changes(Changes::SOURCE_NETWORK);
    proto::api::SavePayloadsRequest request;
    ASSERT_TRUE(database_.FillSavePayloadsRequest(&request, &changes));
    T saved = Read<T>(temp_id);
    saved.set_id(real_id);
    saved.set_temp_id(temp_id);
    saved.set_sequence(7);
    saved.clear_dirty();
    proto::api::SyncerResponse answer;
    AddTo(saved, answer.mutable_payloads());
    ASSERT_TRUE(database_.ApplySavePayloadsResponse(request, answer, &changes));
  }
  // Saves a new thread made here, in the inbox and open to joining, under
  // a temporary id, which it returns.
  std::string SaveLocalThread() {
    Thread thread;
    thread.set_id(ID::NewTempId(proto::id::THREAD));
    thread.set_inbox_position(kStartUsec);
    thread.add_permits(proto::access::JOIN);
    thread.add_dirty(1);
    EXPECT_TRUE(database_.SaveObject(thread, nullptr));
    return thread.id();
  }
  static void AddTo(const Thread& thread, Payload* payload) { *payload->add_threads() = thread; }
  static void AddTo(const Message& message, Payload* payload) {
    *payload->add_messages() = message;
  }
  static void AddTo(const Folder& folder, Payload* payload) { *payload->add_folders() = folder; }

  std::string NewId(proto::id::Type kind) { return generator_.NewId(kind); }

  // The answers of a server call that fails although the service carries
  // `good`: a 500, a body that does not parse and a body cut short.
  static std::vector<Reply> FailedReplies(const google::protobuf::MessageLite& good) {
    Reply status = Reply::Message(good);
    status.status = 500;
    Reply garbage;
    garbage.body = "\xff\xff\xff\xff";
    Reply cut = Reply::Message(good);
    cut.damage = Reply::Damage::kTruncatedBody;
    return {status, garbage, cut};
  }

  // Server objects of the tests' own: a clean server copy with its id,
  // its root and a first sequence.
  template <typename T>
  static T ServerCopy(const std::string& id, const std::string& root_id) {
    T object;
    object.set_id(id);
    object.set_sequence(1);
    object.set_part_checksum(41);
    object.set_root_id(root_id);
    return object;
  }
  template <typename T>
  static T* AddServerCopy(google::protobuf::RepeatedPtrField<T>* list, const std::string& id,
                          const std::string& root_id) {
    T* object = list->Add();
    *object = ServerCopy<T>(id, root_id);
    return object;
  }
  static Thread ServerThread(const std::string& id) { return ServerCopy<Thread>(id, id); }
  static Message ServerMessage(const std::string& id, const std::string& thread_id,
                               int64_t created_usec) {
    Message message = ServerCopy<Message>(id, thread_id);
    message.set_thread_id(thread_id);
    message.set_created_usec(created_usec);
    message.set_author_id(kUser);
    return message;
  }
  // Document `id` of thread `thread_id`.
  static void AddDocument(const std::string& id, const std::string& thread_id, Payload* payload) {
    AddServerCopy(payload->mutable_documents(), id, thread_id)->set_thread_id(thread_id);
  }

  inline static std::atomic<int64_t> now_{0};
  inline static std::atomic<bool> ticking_{false};
  AccountGenerator generator_;
  std::unique_ptr<Changes> changes_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_SYNCER_APP_HANDLERS_CHAT_HANDLERS_FIXTURE_H_
