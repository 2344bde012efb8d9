// Saves the objects of a binary sync payload from outside through the
// object store and reads them back every way the store offers, checking
// that no id or value ends the process and that
//  - an object the store accepted is found again under its id,
//  - a save that answered true left no object of the payload unreadable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/test_store.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

syncer::testing::TestStore& Store() {
  static syncer::testing::TestStore store;
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  syncer::Payload payload;
  if (!payload.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  syncer::Storage* storage = Store().storage();
  // Each input starts from an empty store, so that runs stay fast.
  Check(Store().db()->DeleteAll().ok());

  std::vector<const google::protobuf::Message*> objects;
  syncer::types::ForEachPayloadObject(payload, [&objects](const std::string&, const syncer::Type&,
                                                          const google::protobuf::Message& object) {
    objects.push_back(&object);
    return true;
  });
  syncer::Changes changes(size % 2 ? syncer::Changes::SOURCE_LOCAL
                                   : syncer::Changes::SOURCE_NETWORK);
  const bool saved = storage->SaveObjects(objects, &changes);

  for (const google::protobuf::Message* object : objects) {
    std::unique_ptr<syncer::Type> type(syncer::Type::ForMessage(*object));
    const std::string id = type->id(*object);
    std::unique_ptr<google::protobuf::Message> read(object->New());
    const syncer::Storage::ReadResult result = storage->ReadObject(id, read.get(), true);
    std::string key;
    const bool storable = syncer::ID::Type(id) != proto::id::CELL_SECTION &&
                          syncer::ID::IsValid(id) && syncer::ObjectKey(id, &key) &&
                          id.compare(0, 11, "navigation:") != 0;
    if (saved && storable) Check(result == syncer::Storage::ReadResult::kFound);
    Check(result != syncer::Storage::ReadResult::kUnreadable);

    syncer::Root root;
    storage->ReadRoot(type->root_id(*object), &root);
    storage->TempObjectExists(id);
    syncer::CellChunk chunk;
    storage->ReadChunk(type->root_id(*object), id, &chunk, true);
    syncer::ChecksumValue value;
    Store().checksum()->ReadObjectChecksum(id, &value);
  }
  for (const auto& cells : payload.document_cell_sections()) {
    syncer::Payload loaded;
    storage->LoadType(proto::id::SECTION, &loaded);
    syncer::CellChunk chunk;
    storage->ReadChunk(cells.thread_id(), cells.spreadsheet_id(), &chunk, true);
  }
  storage->ForceResyncForType(proto::id::THREAD, [](const google::protobuf::Message& object) {
    return static_cast<const syncer::Thread&>(object).unread_count() % 3 == 0;
  });
  Store().checksum()->ForEachRoot([](const std::string&, const syncer::ChecksumValue&) {});
  return 0;
}
