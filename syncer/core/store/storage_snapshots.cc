// Local document snapshots: the editor's saved copies of a document (its
// data and DOM) under one byte budget shared by every document. Each
// snapshot has a metadata record keyed by its save time, so a walk over the
// metadata visits the snapshots of all documents oldest first, and one
// record holds the running total of the stored snapshot bytes.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include "leveldb/write_batch.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/db/prefix_scan.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/sort_value.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// The stored total, or false when it is missing or is no unsigned decimal
// number (the metadata is then rebuilt from the snapshots themselves).
bool ParseTotal(const std::string& text, uint64_t* total) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  *total = value;
  return true;
}

// `total` less `size`, never below zero.
uint64_t Subtract(uint64_t total, int64_t size) {
  const uint64_t amount = size < 0 ? 0 : static_cast<uint64_t>(size);
  return amount > total ? 0 : total - amount;
}

}  // namespace

std::string LocalDocumentSnapshotMetadataValue(const std::string& key, int64_t size) {
  LocalDocumentSnapshotMetadata metadata;
  metadata.set_snapshot_key(key);
  metadata.set_snapshot_size(size);
  return metadata.SerializePartialAsString();
}

bool Storage::SaveLocalDocumentSnapshot(const std::string& document_id,
                                        const LocalDocumentSnapshot& snapshot,
                                        const std::string& snapshot_ms, Changes* changes) {
  const std::string value = snapshot.SerializePartialAsString();
  const uint64_t size = value.size();
  const uint64_t capacity = static_cast<uint64_t>(snapshot_capacity_);
  if (size > capacity) {
    LOG(WARN) << "Did not save local document snapshot since snapshot size (" << size
              << ") is greater than storage capacity (" << capacity << ").";
    if (network_delegate_ != nullptr) {
      network_delegate_->RecordMetric("local_document_snapshot_save_error",
                                      {{"error", "snapshot too big"},
                                       {"snapshot_ms", snapshot_ms},
                                       {"snapshot_size", std::to_string(size)},
                                       {"storage_capacity", std::to_string(capacity)}});
    }
    return false;
  }

  // One save at a time from the read of the total to its write, so that
  // overlapping saves do not both add to the same old total.
  Lock snapshot_lock(&snapshot_lock_);
  uint64_t stored_total = 0;
  std::string text;
  const leveldb::Status read =
      db_->Get(db::ReadOptions(), kLocalDocumentSnapshotsStorageSizeKey, &text);
  if (!read.ok() || !ParseTotal(text, &stored_total)) {
    if (network_delegate_ != nullptr) {
      network_delegate_->RecordMetric("local_document_snapshot_save_info",
                                      {{"info", "unable to get storage size. generating metadata."},
                                       {"document_id", document_id},
                                       {"snapshot_ms", snapshot_ms},
                                       {"snapshot_size", std::to_string(size)}});
    }
    if (!GenerateLocalDocumentSnapshotMetadataLocked(&stored_total, changes)) {
      LOG(ERROR) << "Error generating local document snapshots metadata.";
      if (network_delegate_ != nullptr) {
        network_delegate_->RecordMetric("local_document_snapshot_save_error",
                                        {{"error", "unable to generate metadata"},
                                         {"snapshot_ms", snapshot_ms},
                                         {"storage_size", std::to_string(stored_total)}});
      }
      return false;
    }
  }

  leveldb::WriteBatch batch;
  uint64_t total = size + stored_total;
  if (total > capacity) {
    const uint64_t from_size = total;
    total = EvictLocalDocumentSnapshots(&batch, total);
    if (network_delegate_ != nullptr) {
      network_delegate_->RecordMetric("local_document_snapshot_save_info",
                                      {{"info", "storage clean"},
                                       {"from_size", std::to_string(from_size)},
                                       {"to_size", std::to_string(total)},
                                       {"snapshot_ms", snapshot_ms}});
    }
  }

  // Save times are the keys of the metadata: two saves in one microsecond
  // must not share one.
  const int64_t time = std::max(timestamp(), last_snapshot_usec_ + 1);
  last_snapshot_usec_ = time;
  const std::string key = LocalDocumentSnapshotKey(document_id, time);
  batch.Put(key, value);
  batch.Put(LocalDocumentSnapshotMetadataKey(time),
            LocalDocumentSnapshotMetadataValue(key, static_cast<int64_t>(size)));
  batch.Put(kLocalDocumentSnapshotsStorageSizeKey, std::to_string(total));
  if (network_delegate_ != nullptr) {
    network_delegate_->RecordMetric("local_document_snapshot_save_info",
                                    {{"info", "snapshot save"},
                                     {"document_id", document_id},
                                     {"snapshot_ms", snapshot_ms},
                                     {"snapshot_timestamp", std::to_string(time)},
                                     {"snapshot_size", std::to_string(size)},
                                     {"storage_size", std::to_string(total)},
                                     {"storage_capacity", std::to_string(capacity)}});
  }
  Lock lock(&lock_);
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes);
}

uint64_t Storage::EvictLocalDocumentSnapshots(leveldb::WriteBatch* batch, uint64_t total) {
  const uint64_t capacity = static_cast<uint64_t>(snapshot_capacity_);
  for (PrefixScan scan(db_, kLocalDocumentSnapshotsMetadataPrefix, /*fill_cache=*/false);
       scan.Valid() && total > capacity; scan.Next()) {
    LocalDocumentSnapshotMetadata metadata;
    metadata.ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
    batch->Delete(metadata.snapshot_key());
    batch->Delete(scan.key());
    total = Subtract(total, metadata.snapshot_size());
  }
  return total;
}

void Storage::GetLocalDocumentSnapshots(const std::string& document_id,
                                        LocalDocumentSnapshots* out) {
  for (PrefixScan scan(db_, LocalDocumentSnapshotPrefix(document_id), /*fill_cache=*/true);
       scan.Valid(); scan.Next()) {
    LocalDocumentSnapshot* snapshot = out->add_snapshots();
    snapshot->ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
    snapshot->set_snapshot_time_usec(
        static_cast<int64_t>(DecodeSortValue(scan.tail().ToString(), /*descending=*/false)));
  }
}

bool Storage::GenerateLocalDocumentSnapshotMetadata(uint64_t* total, Changes* changes) {
  Lock snapshot_lock(&snapshot_lock_);
  return GenerateLocalDocumentSnapshotMetadataLocked(total, changes);
}

bool Storage::GenerateLocalDocumentSnapshotMetadataLocked(uint64_t* total, Changes* changes) {
  *total = 0;
  leveldb::WriteBatch batch;
  {
    const size_t prefix_size = sizeof(kLocalDocumentSnapshotsPrefix) - 1;
    for (PrefixScan scan(db_, kLocalDocumentSnapshotsPrefix, /*fill_cache=*/false); scan.Valid();
         scan.Next()) {
      const std::string key = scan.key().ToString();
      std::string rest = key.substr(prefix_size);
      const size_t slash = rest.find('/');
      if (slash != std::string::npos) rest.erase(0, slash + 1);
      const int64_t time = static_cast<int64_t>(DecodeSortValue(rest, /*descending=*/false));
      const int64_t size = static_cast<int64_t>(scan.value().size());
      *total += static_cast<uint64_t>(size);
      batch.Put(LocalDocumentSnapshotMetadataKey(time),
                LocalDocumentSnapshotMetadataValue(key, size));
    }
  }
  batch.Put(kLocalDocumentSnapshotsStorageSizeKey, std::to_string(*total));
  Lock lock(&lock_);
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes);
}

bool Storage::PurgeLocalDocumentSnapshots() {
  Lock snapshot_lock(&snapshot_lock_);
  leveldb::WriteBatch batch;
  uint64_t removed = 0;
  for (PrefixScan scan(db_, kLocalDocumentSnapshotsMetadataPrefix, /*fill_cache=*/false);
       scan.Valid(); scan.Next()) {
    LocalDocumentSnapshotMetadata metadata;
    metadata.ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
    batch.Delete(metadata.snapshot_key());
    batch.Delete(scan.key());
    if (metadata.snapshot_size() > 0) removed += static_cast<uint64_t>(metadata.snapshot_size());
  }
  // The total keeps counting only what stays; a missing or unreadable one
  // is rebuilt by the next save.
  std::string text;
  uint64_t total = 0;
  if (db_->Get(db::ReadOptions(), kLocalDocumentSnapshotsStorageSizeKey, &text).ok() &&
      ParseTotal(text, &total)) {
    batch.Put(kLocalDocumentSnapshotsStorageSizeKey,
              std::to_string(removed > total ? 0 : total - removed));
  }
  Lock lock(&lock_);
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), nullptr);
}

}  // namespace syncer
