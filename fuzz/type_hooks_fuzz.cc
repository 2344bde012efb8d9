// Writes a binary sync payload from outside object by object into a fresh
// store, as a server payload is applied, so that every kind's hooks see
// objects with any fields, ids of any kind and parents that point anywhere.
// Checks that nothing crashes and that
//  - every "index/" entry ends with "#" and the id it holds,
//  - writing the same objects again leaves the same entries (a stored
//    copy's entries are exactly what its replacement removes),
//  - group tombstones of every written root and kind end without a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "syncer.pb.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/test_store.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void WriteAll(syncer::testing::TestStore* store, const syncer::Payload& payload) {
  syncer::types::ForEachPayloadObject(payload, [store](const std::string&, const syncer::Type&,
                                                       const google::protobuf::Message& object) {
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    store->storage()->SaveObject(object, &changes);
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  syncer::Payload payload;
  if (!payload.ParsePartialFromArray(data, static_cast<int>(size))) return 0;

  syncer::testing::TestStore store;
  store.storage()->set_thumbnail_parcels_enabled(true);
  // Hooks that read related objects see them from the second pass on.
  WriteAll(&store, payload);
  WriteAll(&store, payload);
  const std::map<std::string, std::string> entries = store.Contents("index/");
  for (const auto& entry : entries) {
    const std::string suffix = "#" + entry.second;
    Check(entry.first.size() >= suffix.size() &&
          entry.first.compare(entry.first.size() - suffix.size(), suffix.size(), suffix) == 0);
  }
  WriteAll(&store, payload);
  Check(entries == store.Contents("index/"));

  std::set<std::pair<std::string, int>> roots;
  syncer::types::ForEachPayloadObject(payload,
                                      [&roots](const std::string&, const syncer::Type& type,
                                               const google::protobuf::Message& object) {
                                        roots.emplace(type.root_id(object), type.type());
                                        return true;
                                      });
  for (const auto& root : roots) {
    proto::id::GroupTombstone tombstone;
    tombstone.set_root_id(root.first);
    tombstone.set_group_id_type(static_cast<proto::id::Type>(root.second));
    tombstone.set_tombstone_type(proto::id::GroupTombstone_TombstoneType_ALL);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    store.storage()->Tombstone(tombstone, &changes);
  }
  return 0;
}
