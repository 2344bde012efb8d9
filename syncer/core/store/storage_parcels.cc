// The store's parcel records: stored parcels, manifests waiting for their
// resources, and queued downloads; the release of parcels that nothing
// references any more, and the one-time conversion of stored manifests to
// the binary form.

#include <memory>
#include <string>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/db/prefix_scan.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/parcel_type.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/types.h"

namespace syncer {

namespace {

// Reads one record into `parcel`; false when it is missing (or unreadable).
bool GetParcelRecord(db::DB* db, const std::string& key, bool fill_cache, Parcel* parcel) {
  db::ReadOptions options;
  options.SetFillCache(fill_cache);
  std::string value;
  if (!db->Get(options, key, &value).ok()) return false;
  // A record that does not parse completely is used as far as it parsed.
  parcel->ParsePartialFromString(value);
  return true;
}

}  // namespace

bool Storage::ReadParcel(Parcel_Type type, Parcel* out, const std::string& key) {
  Parcel parcel;
  if (!GetParcelRecord(db_, ParcelKey(type, key), false, &parcel)) return false;
  *out = parcel;
  out->set_type(type);
  out->set_key(key);
  return true;
}

bool Storage::ReadPendingParcel(Parcel_Type type, const std::string& key, Parcel* out) {
  Parcel parcel;
  if (!GetParcelRecord(db_, ParcelPendingKey(type, key), false, &parcel)) return false;
  *out = parcel;
  return true;
}

bool Storage::AddPendingParcel(const Parcel& parcel, leveldb::WriteBatch* batch) {
  std::unique_ptr<ParcelType> order(ParcelType::ForType(parcel.type()));
  if (!order) return false;
  Parcel held;
  if (ReadParcel(parcel.type(), &held, parcel.key()) &&
      !order->IsOlderVersion(held.version(), parcel.version())) {
    return false;
  }
  held.Clear();
  if (ReadPendingParcel(parcel.type(), parcel.key(), &held) &&
      !order->IsOlderVersion(held.version(), parcel.version())) {
    return false;
  }
  std::string value;
  parcel.SerializePartialToString(&value);
  batch->Put(ParcelPendingKey(parcel.type(), parcel.key()), value);
  return true;
}

bool Storage::SaveParcel(const Parcel& parcel, Changes* changes) {
  std::unique_ptr<ParcelType> order(ParcelType::ForType(parcel.type()));
  if (!order) return false;
  Lock lock(&lock_);
  leveldb::WriteBatch batch;
  Parcel pending;
  if (!ReadPendingParcel(parcel.type(), parcel.key(), &pending) ||
      pending.version() != parcel.version()) {
    return false;
  }
  batch.Delete(ParcelPendingKey(parcel.type(), parcel.key()));
  Parcel held;
  if (!ReadParcel(parcel.type(), &held, parcel.key()) ||
      order->IsOlderVersion(held.version(), parcel.version())) {
    std::string value;
    parcel.SerializePartialToString(&value);
    batch.Put(ParcelKey(parcel.type(), parcel.key()), value);
    changes->AddParcel(parcel);
  }
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes);
}

void Storage::QueueParcelDownload(leveldb::WriteBatch* batch, Parcel_Type type,
                                  const std::string& key, const std::string& version) {
  CHECK(write_state_ != nullptr);
  // A parcel queued again in the operation that released it stays.
  write_state_->dereferenced_parcels_.erase(std::make_pair(type, key));
  std::unique_ptr<ParcelType> order(ParcelType::ForType(type));
  if (!order) return;
  Parcel held;
  const bool found = ReadParcel(type, &held, key);
  if (found && !order->IsOlderVersion(held.version(), version)) return;
  Parcel request;
  request.set_type(type);
  request.set_key(key);
  request.set_version(version);
  if (found) request.set_hash(held.hash());
  std::string value;
  request.SerializePartialToString(&value);
  batch->Put(ParcelDownloadKey(type, key, version), value);
  write_state_->wake_parcels_loop_ = true;
}

bool Storage::QueueParcelDownloads(const std::set<std::pair<Parcel_Type, std::string>>& requests,
                                   const std::string& version) {
  leveldb::WriteBatch batch;
  Lock lock(&lock_);
  WriteState write_state(this);
  for (const auto& request : requests) {
    QueueParcelDownload(&batch, request.first, request.second, version);
  }
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), nullptr);
}

bool Storage::ReadParcelsWithPrefix(const std::string& prefix, std::vector<Parcel>* parcels) {
  Lock lock(&lock_);
  bool found = false;
  for (PrefixScan scan(db_, prefix, true); scan.Valid(); scan.Next()) {
    parcels->emplace_back();
    parcels->back().ParsePartialFromArray(scan.value().data(),
                                          static_cast<int>(scan.value().size()));
    found = true;
  }
  return found;
}

bool Storage::ReadDownloadParcels(google::protobuf::RepeatedPtrField<Parcel>* parcels) {
  parcels->Clear();
  std::vector<Parcel> list;
  const bool found = ReadParcelsWithPrefix(kParcelDownloadPrefix, &list);
  for (Parcel& parcel : list) parcels->Add()->Swap(&parcel);
  return found;
}

bool Storage::ReadPendingParcels(std::vector<Parcel>* parcels) {
  return ReadParcelsWithPrefix(kParcelPendingPrefix, parcels);
}

bool Storage::ReadParcels(Parcel_Type type, std::vector<Parcel>* parcels) {
  // The data prefix of the type: the data key of an empty parcel key.
  return ReadParcelsWithPrefix(ParcelKey(type, std::string()), parcels);
}

bool Storage::QueueDocumentParcels(Changes* changes) {
  Lock lock(&lock_);
  WriteState write_state(this);
  leveldb::WriteBatch batch;
  types::Document type;
  ReadType(proto::id::DOCUMENT, [&](const leveldb::Slice&, const google::protobuf::Message& doc) {
    type.UpdateParcels(&batch, this, doc, false, changes);
  });
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes);
}

void Storage::MigrateResourceParcel(Parcel* parcel, const std::string& key,
                                    leveldb::WriteBatch* batch) {
  ElementResourceManifest manifest;
  if (manifest.ParsePartialFromPbLiteString(parcel->data())) {
    parcel->clear_data();
    manifest.SerializePartialToString(parcel->mutable_data());
    std::string value;
    parcel->SerializePartialToString(&value);
    batch->Put(key, value);
    return;
  }
  // A record that an earlier run already converted holds a binary manifest:
  // it stays as it is, so that running the migration again changes nothing.
  manifest.Clear();
  if (manifest.ParseFromString(parcel->data())) return;
  LOG(ERROR) << "Failed to deserialize resource manifest parcel (" << parcel->key()
             << ") when migrating; deleting parcel";
  batch->Delete(key);
}

bool Storage::MigrateResourceParcels() {
  leveldb::WriteBatch batch;
  Changes changes(Changes::SOURCE_NETWORK);
  changes.set_cache_policy(Changes::CACHE_EVERYTHING);
  Lock lock(&lock_);
  // Each record is rewritten under the key it was read from: a data record
  // stored without its type and key must not move to another key.
  const std::string prefixes[] = {kParcelPendingPrefix,
                                  ParcelKey(Parcel_Type_ELEMENT_RESOURCE_MANIFEST, std::string())};
  for (const std::string& prefix : prefixes) {
    PrefixScan scan(db_, prefix, true);
    for (; scan.Valid(); scan.Next()) {
      Parcel parcel;
      parcel.ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
      // Pending records of every type share their family; only manifests
      // are converted.
      if (prefix == kParcelPendingPrefix &&
          parcel.type() != Parcel_Type_ELEMENT_RESOURCE_MANIFEST) {
        continue;
      }
      MigrateResourceParcel(&parcel, scan.key().ToString(), &batch);
    }
    if (!scan.status().ok()) {
      // Unread records stay unconverted: the migration must run again.
      LOG(ERROR) << "Resource manifest migration could not read " << prefix << ": "
                 << scan.status().ToString();
      return false;
    }
  }
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), &changes);
}

}  // namespace syncer
