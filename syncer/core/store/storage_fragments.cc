// Fragment collections in the store: their records and fragments, written
// from server payloads, removed by collection tombstones, and read back for
// the autocomplete and the collection data of sync requests. Every fragment
// written or removed is handed to the autocomplete as well.

#include <set>
#include <string>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/prefix_scan.h"
#include "syncer/core/store/fragment_keys.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/static_tables.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

using proto::fragments::CollectionData;
using proto::fragments::Fragment;
using proto::fragments::FragmentCollection;

}  // namespace

void Storage::AddFragmentToAutocomplete(const Fragment& fragment,
                                        const std::string& collection_id) {
  if (local_indexes_ == nullptr) return;
  local_indexes_->autocomplete()->AddFragment(fragment, collection_id);
}

bool Storage::WriteFragmentCollections(
    const google::protobuf::RepeatedPtrField<FragmentCollection>& collections,
    leveldb::WriteBatch* batch) {
  for (const FragmentCollection& collection : collections) {
    CollectionData record;
    record.set_fragment_collection_id(collection.id());
    record.set_updated_usec(collection.updated_usec());
    if (collection.has_collection_extra_id()) {
      record.set_collection_extra_id(collection.collection_extra_id());
    }
    std::string value;
    record.SerializePartialToString(&value);
    // Also for a deleted collection: DeleteFragments removes it afterwards.
    batch->Put(FragmentCollectionKey(collection), value);
    for (const Fragment& fragment : collection.fragments()) {
      const std::string key = FragmentKey(collection, fragment.id());
      if (fragment.deleted()) {
        batch->Delete(key);
      } else {
        value.clear();
        fragment.SerializePartialToString(&value);
        batch->Put(key, value);
      }
      AddFragmentToAutocomplete(fragment, collection.id());
    }
  }
  return true;
}

void Storage::DeleteFragments(FragmentCollection collection, leveldb::WriteBatch* batch) {
  // The collection's own fragments, "fragment/" path ">/"; for a collection
  // without an extra id also those it keeps under each of its extra ids,
  // "fragment/" id "/" extra id ">/". Collections whose id merely begins
  // with this one's ("ab" for "a") are not touched.
  std::vector<std::string> prefixes = {FragmentPrefix(collection)};
  if (!collection.has_collection_extra_id()) {
    prefixes.push_back(kFragmentPrefix + collection.id() + "/");
  }
  db::Snapshot* snapshot = db_->GetSnapshot();
  for (const std::string& prefix : prefixes) {
    for (PrefixScan scan(db_, prefix, true, snapshot); scan.Valid(); scan.Next()) {
      Fragment fragment;
      fragment.ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
      if (!collection.deleted() && fragment.updated_usec() >= collection.tombstone_usec()) {
        continue;
      }
      fragment.set_deleted(true);
      AddFragmentToAutocomplete(fragment, collection.id());
      batch->Delete(scan.key());
    }
  }
  db_->ReleaseSnapshot(snapshot);
  if (collection.deleted()) batch->Delete(FragmentCollectionKey(collection));
}

bool Storage::ReadFragments(const std::string& prefix, std::map<std::string, Fragment>* fragments) {
  Lock lock(&lock_);
  for (PrefixScan scan(db_, prefix, true); scan.Valid(); scan.Next()) {
    Fragment fragment;
    fragment.ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
    if (fragment.deleted()) continue;
    (*fragments)[scan.key().ToString()] = fragment;
  }
  return true;
}

bool Storage::ReadFragments(std::map<std::string, Fragment>* fragments) {
  return ReadFragments(kFragmentPrefix, fragments);
}

bool Storage::ReadFragmentCollections(google::protobuf::RepeatedPtrField<CollectionData>* list) {
  Lock lock(&lock_);
  bool found = false;
  std::set<std::string> seen;
  for (PrefixScan scan(db_, kFragmentCollectionPrefix, true); scan.Valid(); scan.Next()) {
    CollectionData* record = list->Add();
    record->ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
    seen.insert(record->fragment_collection_id());
    found = true;
  }
  // The standard collections are always asked for, stored or not.
  for (const std::string& id : kThreadListIndexNames) {
    if (seen.count(id) != 0) continue;
    CollectionData* record = list->Add();
    record->set_fragment_collection_id(id);
    record->set_updated_usec(0);
  }
  return found;
}

}  // namespace syncer
