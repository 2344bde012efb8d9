// The shortcuts of the apply and the save answer (the key walk that spares
// reads of copies the store cannot hold, the root records carried in
// memory) leave the very store, and report the very change sets, that
// reading every stored copy and every root record does.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/iterator.h"
#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/store_records.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using google::protobuf::FieldDescriptor;
using ProtoMessage = google::protobuf::Message;
using testing::ExpectSameRecords;
using testing::StoreRecords;
using testing::TempDir;

const char kProduction[] = "https://api.example.com/";
constexpr int kDirtyField = 4;
constexpr int kPendingField = 5;
constexpr int kSequenceField = 2;

int64_t FixedClock() { return 1700000000000000; }

int64_t GetInt64(const ProtoMessage& object, int number) {
  const FieldDescriptor* field = object.GetDescriptor()->FindFieldByNumber(number);
  return object.GetReflection()->GetInt64(object, field);
}

void SetInt64(ProtoMessage* object, int number, int64_t value) {
  object->GetReflection()->SetInt64(object, object->GetDescriptor()->FindFieldByNumber(number),
                                    value);
}

void ClearField(ProtoMessage* object, int number) {
  object->GetReflection()->ClearField(object, object->GetDescriptor()->FindFieldByNumber(number));
}

// Adds a copy of `object` to the list of its kind in `payload`.
void AddCopy(const std::string& id, const ProtoMessage& object, Payload* payload) {
  ProtoMessage* added = types::AddPayloadObjectForId(payload, id);
  ASSERT_NE(added, nullptr) << id;
  added->MergeFrom(object);
}

// One account's sync, local edits, a later sync that meets them, a sync of
// mostly new objects with some stored ones, a save cycle whose answer gives
// temporary objects their real ids and leaves some sent objects unanswered,
// the first payloads again, and the first start's upgrade passes.
struct Script {
  Payload first;
  Payload second;
  // Mostly new objects, with some stored ones one sequence on: the apply
  // walks its keys and meets stored copies, dirty ones among them.
  Payload mixed;
  std::vector<std::unique_ptr<ProtoMessage>> edits;
  // Temporary thread id -> the real id the answer gives it.
  std::map<std::string, std::string> real_ids;
  // Roots that get a receipt after the first sync.
  std::vector<std::string> receipt_roots;
  std::string user_id;

  Script() {
    testing::AccountGenerator generator(11);
    generator.Fill(testing::AccountSize::ForObjectCount(3000), &first);
    user_id = generator.user_id();
    std::set<std::string> ids;
    std::vector<std::pair<std::string, const ProtoMessage*>> objects;
    std::vector<std::string> root_ids;
    types::ForEachPayloadObject(first, [&](const std::string& id, const Type& type,
                                           const ProtoMessage& object) {
      ids.insert(id);
      objects.emplace_back(id, &object);
      root_ids.push_back(type.root_id(object));
      return true;
    });
    // A thread twice in the first sync, the second time one sequence on
    // and retitled; every eleventh root gets a receipt.
    for (const auto& object : objects) {
      if (ID::Type(object.first) != proto::id::THREAD) continue;
      Thread* again = first.add_threads();
      again->MergeFrom(*object.second);
      again->set_sequence(again->sequence() + 1);
      again->set_title("Retitled");
      break;
    }
    for (size_t i = 0; i < objects.size(); i += 11) receipt_roots.push_back(root_ids[i]);
    // Every fifth object gets an unsent edit of field 6.
    for (size_t i = 0; i < objects.size(); i += 5) {
      std::unique_ptr<ProtoMessage> edit(objects[i].second->New());
      edit->MergeFrom(*objects[i].second);
      const FieldDescriptor* dirty = edit->GetDescriptor()->FindFieldByNumber(kDirtyField);
      if (dirty == nullptr) continue;
      edit->GetReflection()->AddInt32(edit.get(), dirty, 6);
      edits.push_back(std::move(edit));
    }
    // New threads made here, each with a message under a temporary id.
    std::string thread_id;
    for (const auto& object : objects) {
      if (ID::Type(object.first) == proto::id::THREAD) thread_id = object.first;
    }
    for (int i = 0; i < 6; ++i) {
      auto thread = std::make_unique<Thread>();
      thread->set_id(ID::NewTempId(proto::id::THREAD));
      thread->set_title("Made here " + std::to_string(i));
      thread->add_dirty(6);
      std::string real = thread_id;
      for (char c = 'a'; ids.count(real) != 0; ++c) real.back() = static_cast<char>(c + i);
      ids.insert(real);
      real_ids[thread->id()] = real;
      auto message = std::make_unique<syncer::Message>();
      message->set_id(ID::NewTempId(proto::id::MESSAGE));
      message->set_thread_id(thread->id());
      message->set_root_id(thread->id());
      message->add_dirty(6);
      edits.push_back(std::move(thread));
      edits.push_back(std::move(message));
    }
    // The later sync: a third of the objects one sequence on (dirty ones
    // among them), the rest as they were, one object twice, and a server
    // copy of the first two new threads under their real ids.
    for (size_t i = 0; i < objects.size(); ++i) {
      std::unique_ptr<ProtoMessage> copy(objects[i].second->New());
      copy->MergeFrom(*objects[i].second);
      if (i % 3 == 0) SetInt64(copy.get(), kSequenceField, GetInt64(*copy, kSequenceField) + 1);
      // Some roots come back deleted.
      if (i % 9 == 0 && ID::Type(objects[i].first) == proto::id::THREAD) {
        google::protobuf::DynamicCastToGenerated<Thread>(copy.get())->set_deleted(true);
      }
      AddCopy(objects[i].first, *copy, &second);
      if (i == 7) AddCopy(objects[i].first, *copy, &second);
    }
    testing::AccountGenerator other(12);
    other.Fill(testing::AccountSize::ForObjectCount(600), &mixed);
    for (size_t i = 0; i < objects.size(); i += 13) {
      std::unique_ptr<ProtoMessage> copy(objects[i].second->New());
      copy->MergeFrom(*objects[i].second);
      SetInt64(copy.get(), kSequenceField, GetInt64(*copy, kSequenceField) + 2);
      AddCopy(objects[i].first, *copy, &mixed);
    }
    int n = 0;
    for (const auto& entry : real_ids) {
      if (n++ == 2) break;
      Thread* thread = second.add_threads();
      thread->set_id(entry.second);
      thread->set_temp_id(entry.first);
      thread->set_sequence(5);
      thread->set_title("From the server");
    }
  }

  // The server's answer to `request`: every sent object one sequence on
  // and without its edit lists, the new threads under their real ids, and
  // every seventh object left out.
  Payload Answer(const Payload& request) const {
    Payload answer;
    int n = 0;
    types::ForEachPayloadObject(request, [&](const std::string& id, const Type&,
                                             const ProtoMessage& sent) {
      if (n++ % 7 == 3) return true;
      std::unique_ptr<ProtoMessage> copy(sent.New());
      copy->MergeFrom(sent);
      ClearField(copy.get(), kDirtyField);
      ClearField(copy.get(), kPendingField);
      SetInt64(copy.get(), kSequenceField, GetInt64(*copy, kSequenceField) + 1);
      std::string answered_id = id;
      auto real = real_ids.find(id);
      if (real != real_ids.end()) {
        Thread* thread = google::protobuf::DynamicCastToGenerated<Thread>(copy.get());
        thread->set_id(real->second);
        thread->set_temp_id(id);
        thread->set_root_id(real->second);
        answered_id = real->second;
      }
      AddCopy(answered_id, *copy, &answer);
      return true;
    });
    return answer;
  }
};

struct Replayed {
  TempDir dir;
  std::string path;
  // Each step's change set, serialised.
  std::vector<std::string> changes;
};

void Replay(const Script& script, bool read_every_copy, Replayed* out) {
  auto database = std::make_unique<Database>();
  ASSERT_TRUE(database->Open(script.user_id, out->dir.path(), kProduction, false, true, true,
                             nullptr, nullptr));
  out->path = database->path();
  Storage* storage = database->storage();
  storage->set_read_every_copy_for_testing(read_every_copy);
  storage->set_clock_for_testing(&FixedClock);
  const auto record = [out](const Changes& changes) {
    ChangesData data;
    changes.Serialize(&data);
    out->changes.push_back(data.SerializeAsString());
  };
  const auto apply = [&](const Payload& payload) {
    Changes changes(Changes::SOURCE_NETWORK);
    EXPECT_TRUE(storage->ApplyPayload(payload, &changes, Source_Type_PARTIAL));
    record(changes);
  };

  apply(script.first);
  for (const std::string& root_id : script.receipt_roots) {
    proto::api::RootData root_data;
    root_data.set_root_id(root_id);
    root_data.mutable_receipt()->set_signature(std::hash<std::string>()(root_id));
    root_data.mutable_receipt()->set_version(3);
    EXPECT_TRUE(database->checksum()->UpdateRootReceipt(root_data, nullptr));
  }
  std::vector<const ProtoMessage*> edits;
  for (const auto& edit : script.edits) edits.push_back(edit.get());
  Changes local(Changes::SOURCE_LOCAL);
  EXPECT_TRUE(storage->SaveObjects(edits, &local));
  record(local);
  apply(script.second);
  apply(script.mixed);

  Payload request;
  std::string client_id;
  int64_t sequence = 0;
  Changes claimed(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(storage->ClaimDirtyObjects(&request, &client_id, &sequence, &claimed));
  record(claimed);
  ASSERT_GT(request.threads_size(), 0);
  Changes answered(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(storage->SavePayloads(request, script.Answer(request), &answered));
  record(answered);

  apply(script.first);
  apply(script.second);

  database->EnableThumbnailParcels();
  Payload primed;
  ASSERT_TRUE(database->InitializeObjects(&primed));
  Changes index_changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(database->InitializeIndexes(primed, &index_changes));
  record(index_changes);
}

TEST(StorageEqualStoresTest, ShortcutsLeaveTheStoreOfPlainReads) {
  const Script script;
  Replayed plain, shortcuts;
  Replay(script, /*read_every_copy=*/true, &plain);
  Replay(script, /*read_every_copy=*/false, &shortcuts);
  ASSERT_EQ(plain.changes.size(), shortcuts.changes.size());
  for (size_t i = 0; i < plain.changes.size(); ++i) {
    EXPECT_EQ(plain.changes[i], shortcuts.changes[i]) << "change set of step " << i;
  }
  const std::map<std::string, std::string> expected = StoreRecords(plain.path);
  EXPECT_GT(expected.size(), 3000u);
  ExpectSameRecords(expected, StoreRecords(shortcuts.path), "the form that reads every copy",
                    "the form with the shortcuts");
}

// Within one root's unit the root record changes when the root object
// carries flags that its other objects' writes do not: each changed record
// is written, and only an unchanged one is left out, so the store ends as
// the form that reads every root record leaves it.
TEST(StorageEqualStoresTest, AChangedRootRecordIsWrittenWithinAUnit) {
  struct Case {
    const char* name;
    bool guest;
    bool deleted;
  };
  for (const Case& c : {Case{"plain root", false, false}, Case{"guest root", true, false},
                        Case{"deleted root", false, true}}) {
    SCOPED_TRACE(c.name);
    // Kind character 'A' is THREAD, 'D' MESSAGE.
    Payload payload;
    Thread* thread = payload.add_threads();
    thread->set_id("aaaAArootid");
    thread->set_sequence(3);
    thread->set_part_checksum(11);
    thread->set_is_guest(c.guest);
    thread->set_deleted(c.deleted);
    for (const char* id : {"aaaADfirst1", "aaaADsecond"}) {
      syncer::Message* message = payload.add_messages();
      message->set_id(id);
      message->set_thread_id(thread->id());
      message->set_root_id(thread->id());
      message->set_sequence(3);
      message->set_part_checksum(12);
    }
    std::map<std::string, std::string> contents[2];
    for (bool every_copy : {true, false}) {
      testing::TestStore store;
      store.storage()->set_read_every_copy_for_testing(every_copy);
      Changes changes(Changes::SOURCE_NETWORK);
      ASSERT_TRUE(store.storage()->ApplyPayload(payload, &changes, Source_Type_PARTIAL));
      contents[every_copy] = store.Contents();
    }
    EXPECT_EQ(contents[true], contents[false]);
  }
}

// A copy that another writer stores while the apply runs is read, not
// taken for absent: the key walk at the apply's start no longer holds.
TEST(StorageEqualStoresTest, AnotherWriteEndsTheKeyWalk) {
  // Server ids: kind character 'A' is THREAD, 'D' MESSAGE; roots in byte
  // order "aaaAAfirst1" before "aaaAAsecond".
  Thread first;
  first.set_id("aaaAAfirst1");
  first.set_sequence(3);
  Thread second;
  second.set_id("aaaAAsecond");
  second.set_sequence(3);
  syncer::Message message;
  message.set_id("aaaADmessag");
  message.set_thread_id(second.id());
  message.set_root_id(second.id());
  message.set_sequence(3);
  message.set_text("from the server");
  Payload payload;
  *payload.add_threads() = first;
  *payload.add_threads() = second;
  *payload.add_messages() = message;

  // While the first root's object is written, another writer stores an
  // edited copy of the message.
  syncer::Message edited = message;
  edited.set_sequence(2);
  edited.set_text("edited here");
  edited.add_dirty(6);
  std::string message_key;
  ASSERT_TRUE(ObjectKey(message.id(), &message_key));
  testing::TestStore store;
  bool stored = false;
  store.db()->SetWriteObserver([&](const leveldb::WriteBatch&) {
    if (stored) return;
    stored = true;
    EXPECT_TRUE(store.db()->Put(db::WriteOptions(), message_key, edited.SerializeAsString()).ok());
  });
  Changes changes(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(store.storage()->ApplyPayload(payload, &changes, Source_Type_PARTIAL));
  store.db()->SetWriteObserver(nullptr);
  ASSERT_TRUE(stored);

  syncer::Message kept;
  ASSERT_TRUE(store.storage()->Read(message.id(), &kept, false));
  EXPECT_EQ(kept.text(), "edited here");
  EXPECT_EQ(kept.dirty_size(), 1);
}

}  // namespace
}  // namespace syncer
