// Feeds a binary sync response from outside to the store operations that
// take server data apart from objects: its group tombstones, the spreadsheet
// cells of its payload as a save answer's rows, its fragment collections and
// its parcels, on one real store shared by all inputs. Checks that nothing
// crashes and that an object with unsent edits survives every tombstone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "leveldb/write_batch.h"
#include "syncer.pb.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/cell_chunk.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/fragment_keys.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

struct Fixture {
  syncer::testing::TestStore store;
  syncer::Message dirty;
};

// A small generated account, stored once, with one message that has an
// unsent edit. A function-local static, so that its store folder is removed
// when the process exits.
Fixture* GetFixture() {
  static Fixture fixture;
  static const bool seeded = [] {
    syncer::Payload payload;
    syncer::testing::AccountGenerator generator(7);
    generator.Fill(syncer::testing::AccountSize::Small(), &payload);
    std::vector<const google::protobuf::Message*> objects;
    for (const auto& thread : payload.threads()) objects.push_back(&thread);
    for (const auto& message : payload.messages()) objects.push_back(&message);
    for (const auto& section : payload.sections()) objects.push_back(&section);
    Check(payload.messages_size() > 0);
    fixture.dirty = payload.messages(0);
    fixture.dirty.add_dirty(8);
    objects.push_back(&fixture.dirty);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    return fixture.store.storage()->SaveObjects(objects, &changes);
  }();
  Check(seeded);
  return &fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  proto::api::SyncerResponse response;
  if (!response.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  Fixture* fixture = GetFixture();
  syncer::Storage* storage = fixture->store.storage();
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);

  for (const auto& tombstone : response.group_tombstones()) storage->Tombstone(tombstone, &changes);
  syncer::Message dirty;
  Check(storage->Read(fixture->dirty.id(), &dirty, false));
  Check(dirty.dirty_size() > 0);

  const syncer::Payload& payload = response.payloads();
  {
    syncer::Lock lock(storage->lock());
    for (const auto& group : payload.document_cell_sections()) {
      std::map<std::string, std::vector<const syncer::Section*>> rows;
      for (const syncer::Section& cell : group.cell_sections()) {
        rows[syncer::GetCellRowId(cell)].push_back(&cell);
      }
      for (const auto& row : rows) {
        storage->SaveCellRow(group.thread_id(), group.document_id(), group.spreadsheet_id(),
                             row.first, row.second, {}, &changes);
      }
    }
    if (payload.fragment_collections_size() > 0) {
      leveldb::WriteBatch batch;
      storage->WriteFragmentCollections(payload.fragment_collections(), &batch);
      for (const auto& collection : payload.fragment_collections()) {
        if (syncer::HasFragmentsToDelete(collection)) storage->DeleteFragments(collection, &batch);
      }
      fixture->store.db()->Write(syncer::db::WriteOptions(), &batch);
    }
    leveldb::WriteBatch parcels;
    for (const syncer::Parcel& parcel : payload.parcels()) {
      storage->AddPendingParcel(parcel, &parcels);
    }
    fixture->store.db()->Write(syncer::db::WriteOptions(), &parcels);
  }
  std::set<std::pair<syncer::Parcel_Type, std::string>> downloads;
  for (const syncer::Parcel& parcel : payload.parcels()) {
    storage->SaveParcel(parcel, &changes);
    downloads.emplace(parcel.type(), parcel.key());
  }
  storage->QueueParcelDownloads(downloads, "1");
  storage->MigrateResourceParcels();
  return 0;
}
