// Applies a document update from the editor (any bytes parsed as a
// syncer::DocumentData) to a store that holds a personal thread and a few
// sections of a list, with the position work on or off, and checks that no
// id or value ends the process and that
//  - nothing but sections, the thread and cell rows is written: an editor
//    section never lands under another kind's key,
//  - the thread keeps its record apart from inbox_position and dirty,
//  - every section the update wrote has an id of at least 11 bytes and a
//    non-empty dirty list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/test_store.h"

namespace {

const char kThread[] = "aaaAAthrd01";
const char kDoc[] = "aaaABdocu01";

void Check(bool condition) {
  if (!condition) abort();
}

syncer::testing::TestStore& Store() {
  static syncer::testing::TestStore store;
  return store;
}

syncer::Thread SeedThread() {
  syncer::Thread thread;
  thread.set_id(kThread);
  thread.set_personal(true);
  thread.set_inbox_position(1);
  return thread;
}

void Seed(syncer::Storage* storage) {
  Check(storage->SaveObject(SeedThread(), nullptr));
  syncer::Section list;
  list.set_id("aaaAClist01");
  list.set_sequence(2);
  list.set_document_id(kDoc);
  list.set_thread_id(kThread);
  list.set_type(proto::section::Section_Type_LIST_TYPE);
  list.set_position("a");
  Check(storage->SaveObject(list, nullptr));
  for (const char* id : {"aaaACitem01", "aaaACitem02"}) {
    syncer::Section item = list;
    item.set_id(id);
    item.set_type(proto::section::Section_Type_TEXT_TYPE);
    item.set_position(id + 9);
    item.mutable_parents()->add_ids("aaaAClist01");
    item.mutable_parents()->set_container_id("aaaAClist01");
    Check(storage->SaveObject(item, nullptr));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  syncer::DocumentData document;
  if (!document.ParsePartialFromArray(data + 1, static_cast<int>(size - 1))) return 0;
  syncer::Storage* storage = Store().storage();
  Check(Store().db()->DeleteAll().ok());
  Seed(storage);

  proto::rollouts::RolloutState rollouts;
  std::vector<std::string> ids;
  if (data[0] & 1) {
    rollouts.set_syncer_position_path_update(true);
    syncer::Indexes(Store().db()).ReadIds(std::string("Section/") + kDoc, &ids);
  }
  syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
  storage->UpdateFromEditor(kThread, kDoc, document, &changes, ids, rollouts);

  const std::set<std::string> seeded = {"aaaAClist01", "aaaACitem01", "aaaACitem02"};
  storage->ForEachObject(
      [&seeded](const syncer::Type& type, const std::string& id,
                const google::protobuf::Message& object) {
        if (type.type() == proto::id::THREAD) {
          Check(id == kThread);
          syncer::Thread thread;
          thread.CopyFrom(object);
          thread.clear_inbox_position();
          thread.clear_dirty();
          syncer::Thread seed = SeedThread();
          seed.clear_inbox_position();
          Check(thread.SerializeAsString() == seed.SerializeAsString());
          return;
        }
        Check(type.type() == proto::id::SECTION || type.type() == proto::id::CELL_SECTION);
        const syncer::Section* section =
            google::protobuf::DynamicCastToGenerated<syncer::Section>(&object);
        Check(section != nullptr);
        if (seeded.count(id) != 0 && section->dirty_size() == 0) return;
        Check(id.size() >= 11);
        Check(section->dirty_size() > 0);
      },
      std::string());
  return 0;
}
