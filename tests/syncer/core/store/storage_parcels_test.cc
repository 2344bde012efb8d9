/*
 * Follows parcels through the storage: pending manifests that SaveParcel turns into stored ones,
 * download requests queued by version, deletion of dereferenced parcels, and the migration of
 * manifest data from pblite text to binary. Stored, pending and download records have separate
 * keys, and most tests put records directly under those keys before calling the storage. A
 * decision usually depends on comparing the version passed in with the one already recorded.
 * Return values, delegate wakeups and the Changes object are checked along with the keys, since
 * they tell the caller what happened.
 */
#include <string>
#include <vector>

#include "leveldb/write_batch.h"
#include "tests/syncer/core/store/store_ops_test_util.h"

namespace syncer {
namespace store_ops_test {
namespace {

constexpr Parcel_Type kThumbnail = Parcel_Type_THUMBNAIL;
constexpr Parcel_Type kManifest = Parcel_Type_ELEMENT_RESOURCE_MANIFEST;

// The fixed hash of 7 lets a test recognise a hash copied from a stored parcel.
Parcel MakeParcel(Parcel_Type type, const std::string& key, const std::string& version,
                  const std::string& data = "data") {
  Parcel parcel;
  parcel.set_type(type);
  parcel.set_key(key);
  parcel.set_version(version);
  parcel.set_hash(7);
  parcel.set_data(data);
  return parcel;
}

class StorageParcelsTest : public StoreTest {
 protected:
  // Commits the batch even when the parcel is refused, so that a later call is judged against what
  // this one left in the database. The lock covers both the check and the commit.
  bool AddPending(const Parcel& parcel) {
    Lock lock(storage_->lock());
    leveldb::WriteBatch batch;
    const bool added = storage_->AddPendingParcel(parcel, &batch);
    EXPECT_TRUE(db_->Write(db::WriteOptions(), &batch).ok());
    return added;
  }
};

// Versions are decimal strings compared by length first. Plain string order would put "9" after
// "10" and accept the older manifest.
TEST_F(StorageParcelsTest, PendingManifestIsRefusedUnlessNewer) {
  Put(ParcelKey(kManifest, "el"), MakeParcel(kManifest, "el", "10"));
  EXPECT_FALSE(AddPending(MakeParcel(kManifest, "el", "10")));  // same as stored
  EXPECT_FALSE(AddPending(MakeParcel(kManifest, "el", "9")));   // shorter: older
  EXPECT_TRUE(AddPending(MakeParcel(kManifest, "el", "11")));
  // The stored version is still "10" here, so this refusal comes from the pending record.
  EXPECT_FALSE(AddPending(MakeParcel(kManifest, "el", "11")));  // same as pending
  EXPECT_EQ(GetMessage<Parcel>(ParcelPendingKey(kManifest, "el")).version(), "11");
}

TEST_F(StorageParcelsTest, SaveParcelFinalisesThePendingVersionOnly) {
  Put(ParcelPendingKey(kManifest, "el"), MakeParcel(kManifest, "el", "12"));
  Changes changes(Changes::SOURCE_NETWORK);
  // Version 13 does not match the pending 12, so the save is refused and neither key changes.
  EXPECT_FALSE(storage_->SaveParcel(MakeParcel(kManifest, "el", "13"), &changes));
  EXPECT_TRUE(Has(ParcelPendingKey(kManifest, "el")));
  EXPECT_FALSE(Has(ParcelKey(kManifest, "el")));

  // A matching version moves the parcel: the pending key goes and the stored key appears.
  EXPECT_TRUE(storage_->SaveParcel(MakeParcel(kManifest, "el", "12"), &changes));
  EXPECT_FALSE(Has(ParcelPendingKey(kManifest, "el")));
  Parcel stored;
  ASSERT_TRUE(storage_->ReadParcel(kManifest, &stored, "el"));
  EXPECT_EQ(stored.version(), "12");

  // A newer stored version stays; only the pending record goes.
  Put(ParcelKey(kManifest, "el"), MakeParcel(kManifest, "el", "20", "newer"));
  Put(ParcelPendingKey(kManifest, "el"), MakeParcel(kManifest, "el", "15"));
  // A fresh Changes object, so that empty() below speaks for this save alone.
  Changes second(Changes::SOURCE_NETWORK);
  // Returns true because 15 matches the pending record, although the stored 20 wins and no change
  // is reported.
  EXPECT_TRUE(storage_->SaveParcel(MakeParcel(kManifest, "el", "15"), &second));
  EXPECT_FALSE(Has(ParcelPendingKey(kManifest, "el")));
  EXPECT_EQ(GetMessage<Parcel>(ParcelKey(kManifest, "el")).data(), "newer");
  EXPECT_TRUE(second.empty());
}

TEST_F(StorageParcelsTest, ReadParcelRestoresTypeAndKey) {
  Parcel stored = MakeParcel(kThumbnail, "doc", "5");
  // The record itself no longer says what it is, so the type and key checked below can come only
  // from the lookup.
  stored.clear_type();
  stored.clear_key();
  Put(ParcelKey(kThumbnail, "doc"), stored);
  Parcel out;
  ASSERT_TRUE(storage_->ReadParcel(kThumbnail, &out, "doc"));
  EXPECT_EQ(out.key(), "doc");
  EXPECT_EQ(out.type(), kThumbnail);
  EXPECT_FALSE(storage_->ReadParcel(kThumbnail, &out, "other"));
}

TEST_F(StorageParcelsTest, QueuedDownloadsFollowTheStoredVersion) {
  Put(ParcelKey(kThumbnail, "same"), MakeParcel(kThumbnail, "same", "100"));
  // "99" is older than "100" by number but greater as a string, so a plain string comparison would
  // skip this download.
  Put(ParcelKey(kThumbnail, "older"), MakeParcel(kThumbnail, "older", "99"));
  // Already having the requested version counts as success, with nothing queued and no wakeup.
  EXPECT_TRUE(storage_->QueueParcelDownloads({{kThumbnail, "same"}}, "100"));
  EXPECT_EQ(delegate_->parcels_wakeups(), 0);
  EXPECT_TRUE(Contents(kParcelDownloadPrefix).empty());

  EXPECT_TRUE(storage_->QueueParcelDownloads({{kThumbnail, "older"}, {kThumbnail, "new"}}, "100"));
  // Two requests in one call cause a single wakeup.
  EXPECT_EQ(delegate_->parcels_wakeups(), 1);
  // The key carries the requested version, 100, not the stored 99.
  const Parcel request = GetMessage<Parcel>(ParcelDownloadKey(kThumbnail, "older", "100"));
  EXPECT_EQ(request.hash(), 7u);  // the stored parcel's hash
  EXPECT_FALSE(request.has_data());
  // Nothing is stored for "new", so there is no hash to send along.
  EXPECT_FALSE(GetMessage<Parcel>(ParcelDownloadKey(kThumbnail, "new", "100")).has_hash());

  google::protobuf::RepeatedPtrField<Parcel> downloads;
  *downloads.Add() = Parcel();  // cleared first
  EXPECT_TRUE(storage_->ReadDownloadParcels(&downloads));
  ASSERT_EQ(downloads.size(), 2);
  EXPECT_EQ(downloads.Get(0).key(), "new");  // key order
}

TEST_F(StorageParcelsTest, DereferencedParcelIsDeletedUnlessQueuedAgain) {
  Put(ParcelKey(kThumbnail, "kept"), MakeParcel(kThumbnail, "kept", "1"));
  Put(ParcelKey(kThumbnail, "gone"), MakeParcel(kThumbnail, "gone", "1"));
  // A download already waiting for "gone" has to disappear together with its parcel.
  Put(ParcelDownloadKey(kThumbnail, "gone", "2"), MakeParcel(kThumbnail, "gone", "2"));
  {
    Lock lock(storage_->lock());
    // Holds the set of dereferenced parcels that the calls below fill and then empty, so it has to
    // exist before the first DereferenceParcel.
    Storage::WriteState write_state(storage_);
    leveldb::WriteBatch batch;
    storage_->DereferenceParcel(kThumbnail, "kept");
    storage_->DereferenceParcel(kThumbnail, "gone");
    // Queueing has to come before DeleteDereferencedParcels: it rescues "kept", which would
    // otherwise be deleted like "gone".
    storage_->QueueParcelDownload(&batch, kThumbnail, "kept", "2");
    storage_->DeleteDereferencedParcels(&batch);
    EXPECT_TRUE(write_state.dereferenced_parcels_.empty());
    ASSERT_TRUE(db_->Write(db::WriteOptions(), &batch).ok());
  }
  EXPECT_TRUE(Has(ParcelKey(kThumbnail, "kept")));
  EXPECT_TRUE(Has(ParcelDownloadKey(kThumbnail, "kept", "2")));
  EXPECT_FALSE(Has(ParcelKey(kThumbnail, "gone")));
  EXPECT_FALSE(Has(ParcelDownloadKey(kThumbnail, "gone", "2")));
  EXPECT_EQ(delegate_->parcels_wakeups(), 1);
}

TEST_F(StorageParcelsTest, ListReadersReturnRecordsInKeyOrder) {
  google::protobuf::RepeatedPtrField<Parcel> downloads;
  // The list readers return false when there are no records.
  EXPECT_FALSE(storage_->ReadDownloadParcels(&downloads));
  std::vector<Parcel> list;
  EXPECT_FALSE(storage_->ReadPendingParcels(&list));
  // Stored as "b" before "a", so the order checked below comes from the keys and not from
  // insertion. The thumbnail must not show up in a manifest list.
  Put(ParcelKey(kManifest, "b"), MakeParcel(kManifest, "b", "1"));
  Put(ParcelKey(kManifest, "a"), MakeParcel(kManifest, "a", "1"));
  Put(ParcelKey(kThumbnail, "t"), MakeParcel(kThumbnail, "t", "1"));
  EXPECT_TRUE(storage_->ReadParcels(kManifest, &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key(), "a");
}

// What the document kind's hook queues is its own issue's test; here the walk
// over the stored documents and its one write.
TEST_F(StorageParcelsTest, DocumentParcelsWalkReportsItsWrite) {
  syncer::Document document;
  document.set_id("aaaABdocume");
  document.set_updated_usec(5);
  Put(ObjectKey(proto::id::DOCUMENT, document.id()), document);
  Changes changes(Changes::SOURCE_NETWORK);
  storage_->set_thumbnail_parcels_enabled(true);
  EXPECT_TRUE(storage_->QueueDocumentParcels(&changes));
  // Writes fail only from here on, so the true result above and the false one below differ by the
  // write alone.
  FailWrites();
  EXPECT_FALSE(storage_->QueueDocumentParcels(&changes));
  EXPECT_TRUE(changes.leveldb_write_error());
}

TEST_F(StorageParcelsTest, ManifestMigrationConvertsOnceAndKeepsWhatItConverted) {
  ElementResourceManifest manifest;
  manifest.set_initial_height(240);
  manifest.add_resource_domains("cdn.example");
  std::string pblite;
  // The same text goes into several records, so each converted one can be checked for the height
  // of 240.
  ASSERT_TRUE(manifest.SerializePartialToPbLiteString(&pblite));
  Put(ParcelPendingKey(kManifest, "pending"), MakeParcel(kManifest, "pending", "1", pblite));
  Put(ParcelKey(kManifest, "stored"), MakeParcel(kManifest, "stored", "1", pblite));
  Put(ParcelKey(kManifest, "broken"), MakeParcel(kManifest, "broken", "1", "not pblite"));
  // A record stored without its type and key stays under its own key.
  Parcel bare = MakeParcel(kManifest, "bare", "1", pblite);
  bare.clear_type();
  bare.clear_key();
  Put(ParcelKey(kManifest, "bare"), bare);
  Put(ParcelKey(kThumbnail, "thumb"), MakeParcel(kThumbnail, "thumb", "1", "jpeg"));

  ASSERT_TRUE(storage_->MigrateResourceParcels());
  EXPECT_TRUE(Logged(LOG_ERROR,
                     "Failed to deserialize resource manifest parcel (broken) when migrating; "
                     "deleting parcel"));
  EXPECT_FALSE(Has(ParcelKey(kManifest, "broken")));
  // Pending and stored manifests are both converted, each under the key it already had.
  for (const std::string& key : {ParcelPendingKey(kManifest, "pending"),
                                 ParcelKey(kManifest, "stored"), ParcelKey(kManifest, "bare")}) {
    ElementResourceManifest binary;
    ASSERT_TRUE(binary.ParseFromString(GetMessage<Parcel>(key).data())) << key;
    EXPECT_EQ(binary.initial_height(), 240) << key;
  }
  // "broken" was deleted and "pending" lies under another prefix, which leaves three of the five
  // records.
  EXPECT_EQ(Contents(kParcelDataPrefix).size(), 3u);  // stored, bare, thumb

  // A second run changes nothing.
  const auto before = Contents();
  // The manifests now hold binary data. A rerun must recognise that and not delete them as
  // unreadable pblite.
  ASSERT_TRUE(storage_->MigrateResourceParcels());
  EXPECT_EQ(Contents(), before);
}

TEST_F(StorageParcelsTest, MigrationReportsRecordsItCouldNotRead) {
  ElementResourceManifest manifest;
  manifest.set_initial_width(10);
  std::string pblite;
  ASSERT_TRUE(manifest.SerializePartialToPbLiteString(&pblite));
  Put(ParcelKey(kManifest, "el"), MakeParcel(kManifest, "el", "1", pblite));
  // On reopening, leveldb recovers its log into a table file, so the record is read from an .ldb
  // file, where the injected fault applies.
  store_.Reopen();
  store_.env()->FailAlways(testing::FaultInjectionEnv::kRead, ".ldb");
  EXPECT_FALSE(store_.storage()->MigrateResourceParcels());
  // The fault has to be lifted before the record can be read back.
  store_.env()->Reset();
  EXPECT_EQ(GetMessage<Parcel>(ParcelKey(kManifest, "el")).data(), pblite);  // left for a rerun
}

TEST_F(StorageParcelsTest, MigrationReportsAFailedWrite) {
  // An unreadable manifest gives the migration a deletion to commit, and so a write that can fail.
  Put(ParcelKey(kManifest, "broken"), MakeParcel(kManifest, "broken", "1", "not pblite"));
  FailWrites();
  EXPECT_FALSE(storage_->MigrateResourceParcels());
}

}  // namespace
}  // namespace store_ops_test
}  // namespace syncer
