// The fixture of the kinds' hook tests: objects go through the write path of
// a real store (the shared TestStore: leveldb in a temporary folder with
// checksum records and local indexes), and the tests read back the "index/"
// lists, the checksum records, the parcels and the in-memory indexes.

#ifndef TESTS_SYNCER_CORE_STORE_TYPE_HOOKS_TEST_UTIL_H_
#define TESTS_SYNCER_CORE_STORE_TYPE_HOOKS_TEST_UTIL_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace type_hooks_test {

// The signed-in user of every fixture store.
constexpr char kOwnUserId[] = "UsrAEAAbcde";

// An 11-byte server id of `kind`: three letters, "A", the kind character and
// six more bytes.
inline std::string ServerId(proto::id::Type kind, const std::string& tail) {
  std::string id = "srvA";
  id.push_back(ID::CharFromType(kind));
  id += (tail + "______").substr(0, 6);
  return id;
}

// A temporary id of `kind`.
inline std::string TempId(proto::id::Type kind, const std::string& tail) {
  std::string id = "temp:";
  id.push_back(ID::CharFromType(kind));
  id += tail;
  return id;
}

class TypeHooksTest : public ::testing::Test {
 protected:
  TypeHooksTest() : store_(kOwnUserId) {}

  Storage* storage() { return store_.storage(); }
  LocalIndexes* local_indexes() { return store_.local_indexes(); }

  // Writes the objects in one store operation from the server; the change
  // set is kept in changes_.
  void Save(const std::vector<const google::protobuf::Message*>& objects) {
    changes_ = std::make_unique<Changes>(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(storage()->SaveObjects(objects, changes_.get()));
  }
  void Save(const google::protobuf::Message& object) { Save({&object}); }

  // The ids of a persistent list in list order.
  std::vector<std::string> Ids(const std::string& list) {
    std::vector<std::string> ids;
    Indexes(store_.db()).ReadIds(list, &ids);
    return ids;
  }
  // Every "index/" key of the store.
  size_t NumIndexKeys() { return store_.Contents("index/").size(); }

  // Whether the object `id` is listed in exactly `lists` and nowhere else.
  void ExpectListedIn(const std::string& id, const std::set<std::string>& lists) {
    for (const std::string& list : lists) {
      const std::vector<std::string> ids = Ids(list);
      EXPECT_EQ(std::vector<std::string>{id}, ids) << "list " << list;
    }
    EXPECT_EQ(lists.size(), NumIndexKeys());
  }

  // A group tombstone of every object of `kind` under `root_id`.
  void Tombstone(const std::string& root_id, proto::id::Type kind) {
    proto::id::GroupTombstone tombstone;
    tombstone.set_root_id(root_id);
    tombstone.set_group_id_type(kind);
    tombstone.set_tombstone_type(proto::id::GroupTombstone_TombstoneType_ALL);
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(storage()->Tombstone(tombstone, &changes));
  }

  // Runs the hook of `type` for a parent that received its real id, as a
  // save answer does, and writes the batch.
  void ReplaceTempId(const Type& type, const google::protobuf::Message& temp_object,
                     const std::string& temp_id, const std::string& real_id) {
    leveldb::WriteBatch batch;
    changes_ = std::make_unique<Changes>(Changes::SOURCE_NETWORK);
    {
      Lock lock(storage()->lock());
      Storage::WriteState write_state(storage());
      type.ReplaceTempIdInDependents(&batch, storage(), temp_object, temp_id, real_id,
                                     changes_.get());
    }
    ASSERT_TRUE(store_.db()->Write(db::WriteOptions(), &batch).ok());
  }

  testing::TestStore store_;
  std::unique_ptr<Changes> changes_;
};

}  // namespace type_hooks_test
}  // namespace syncer

#endif  // TESTS_SYNCER_CORE_STORE_TYPE_HOOKS_TEST_UTIL_H_
