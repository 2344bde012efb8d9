/*
 * Writes and deletes fragment collections through the storage, then checks the leveldb keys, the
 * values read back and the autocomplete entries that result. A collection becomes one record under
 * "fragment_collection/" plus one key per live fragment under "fragment/", and an extra id adds a
 * path step to both. WriteFragmentCollections and DeleteFragments fill a WriteBatch, so their
 * effect on the database shows once that batch is committed. The deletion cases vary the extra id,
 * the deleted flag and the tombstone time, and check which neighbouring keys survive.
 */
#include <string>

#include "leveldb/write_batch.h"
#include "syncer/core/store/fragment_keys.h"
#include "syncer/core/store/local_indexes.h"
#include "tests/syncer/core/store/store_ops_test_util.h"

// After gtest: the peer uses its assertions.
#include "tests/syncer/core/autocomplete/autocomplete_test_peer.h"

namespace syncer {
namespace store_ops_test {
namespace {

using proto::fragments::CollectionData;
using proto::fragments::Fragment;
using proto::fragments::FragmentCollection;

// An empty extra leaves collection_extra_id unset rather than set to an empty string, which gives
// the plain form of the collection.
FragmentCollection Collection(const std::string& id, const std::string& extra = std::string()) {
  FragmentCollection collection;
  collection.set_id(id);
  if (!extra.empty()) collection.set_collection_extra_id(extra);
  return collection;
}

// The returned pointer refers to an element owned by the collection, so callers can go on setting
// fields but must not use it after the collection is gone.
Fragment* AddFragment(FragmentCollection* collection, const std::string& id, int64_t updated) {
  Fragment* fragment = collection->add_fragments();
  fragment->set_id(id);
  fragment->set_updated_usec(updated);
  return fragment;
}

class StorageFragmentsTest : public StoreTest {
 protected:
  // The storage lock is held from filling the batch to committing it. An ASSERT failure here
  // returns from this helper alone, and the calling test carries on.
  void Write(const google::protobuf::RepeatedPtrField<FragmentCollection>& collections) {
    leveldb::WriteBatch batch;
    Lock lock(storage_->lock());
    EXPECT_TRUE(storage_->WriteFragmentCollections(collections, &batch));
    ASSERT_TRUE(db_->Write(db::WriteOptions(), &batch).ok());
  }
  void Write(const FragmentCollection& collection) {
    google::protobuf::RepeatedPtrField<FragmentCollection> list;
    *list.Add() = collection;
    Write(list);
  }
  // The batch holds just the removals, so Has() would still find the keys before the db write
  // below.
  void Delete(const FragmentCollection& collection) {
    leveldb::WriteBatch batch;
    Lock lock(storage_->lock());
    storage_->DeleteFragments(collection, &batch);
    ASSERT_TRUE(db_->Write(db::WriteOptions(), &batch).ok());
  }
};

TEST_F(StorageFragmentsTest, WritesRecordsAndFragmentsUnderTheirKeys) {
  FragmentCollection plain = Collection("K");
  plain.set_updated_usec(77);
  AddFragment(&plain, "F", 1);
  FragmentCollection extra = Collection("K", "X");
  AddFragment(&extra, "F", 2);
  AddFragment(&extra, "G", 3)->set_deleted(true);
  // Stored beforehand so that the missing key at the end proves a removal, not merely that the
  // deleted fragment was never written.
  Put("fragment/K/X>/G", Fragment());
  google::protobuf::RepeatedPtrField<FragmentCollection> list;
  *list.Add() = plain;
  *list.Add() = extra;
  Write(list);

  // The ">" closes the collection path in fragment keys, which keeps "K" and "K/X" apart although
  // both hold a fragment "F".
  EXPECT_EQ(GetMessage<CollectionData>("fragment_collection/K").updated_usec(), 77);
  EXPECT_EQ(GetMessage<CollectionData>("fragment_collection/K/X").collection_extra_id(), "X");
  EXPECT_EQ(GetMessage<Fragment>("fragment/K>/F").updated_usec(), 1);
  EXPECT_EQ(GetMessage<Fragment>("fragment/K/X>/F").updated_usec(), 2);
  EXPECT_FALSE(Has("fragment/K/X>/G"));  // a deleted fragment removes its key

  std::map<std::string, Fragment> read;
  EXPECT_TRUE(storage_->ReadFragments(&read));
  ASSERT_EQ(read.size(), 2u);
  // "/" (0x2F) sorts before ">" (0x3E), so the key with the extra id comes first in the map.
  EXPECT_EQ(read.begin()->first, "fragment/K/X>/F");
  read.clear();
  // The prefix contains the closing ">", so the fragments of "K/X" do not match it.
  EXPECT_TRUE(storage_->ReadFragments("fragment/K>/", &read));
  EXPECT_EQ(read.size(), 1u);
}

TEST_F(StorageFragmentsTest, DeletedCollectionRemovesOnlyItsOwnFragments) {
  // "a" with its extra-id form, and "ab", whose path begins with "a".
  FragmentCollection a = Collection("a");
  AddFragment(&a, "f1", 1);
  FragmentCollection a_extra = Collection("a", "x");
  AddFragment(&a_extra, "f2", 1);
  FragmentCollection ab = Collection("ab");
  AddFragment(&ab, "f3", 1);
  FragmentCollection ab_extra = Collection("ab", "x");
  AddFragment(&ab_extra, "f4", 1);
  for (const FragmentCollection* c : {&a, &a_extra, &ab, &ab_extra}) Write(*c);

  // Without an extra id the deletion reaches the fragments of both "a" and "a/x", but of the two
  // records it removes just "a".
  FragmentCollection deleted = Collection("a");
  deleted.set_deleted(true);
  Delete(deleted);

  EXPECT_FALSE(Has("fragment/a>/f1"));
  EXPECT_FALSE(Has("fragment/a/x>/f2"));
  EXPECT_FALSE(Has("fragment_collection/a"));
  EXPECT_TRUE(Has("fragment_collection/a/x"));
  // A bare "fragment/a" prefix would also match these keys; the character after the id has to be
  // part of the match.
  EXPECT_TRUE(Has("fragment/ab>/f3"));
  EXPECT_TRUE(Has("fragment/ab/x>/f4"));

  // A collection with an extra id touches only that form.
  FragmentCollection ab_x = Collection("ab", "x");
  ab_x.set_deleted(true);
  Delete(ab_x);
  EXPECT_FALSE(Has("fragment/ab/x>/f4"));
  EXPECT_TRUE(Has("fragment/ab>/f3"));
}

TEST_F(StorageFragmentsTest, TombstoneTimeIsCompared64Bit) {
  // 2^32 + 5 microseconds: its low 32 bits alone would be 5.
  const int64_t tombstone = (int64_t{1} << 32) + 5;
  FragmentCollection collection = Collection("Thread/all");
  // Cut to 32 bits the tombstone would be 5, and this fragment at 100 would wrongly count as newer
  // and stay.
  AddFragment(&collection, "old", 100);
  // A fragment whose time equals the tombstone is kept; removal needs a strictly smaller time.
  AddFragment(&collection, "edge", tombstone);
  AddFragment(&collection, "new", tombstone + 1);
  Write(collection);

  FragmentCollection tombstoned = Collection("Thread/all");
  tombstoned.set_tombstone_usec(tombstone);
  EXPECT_TRUE(HasFragmentsToDelete(tombstoned));
  Delete(tombstoned);
  EXPECT_FALSE(Has("fragment/Thread/all>/old"));
  EXPECT_TRUE(Has("fragment/Thread/all>/edge"));
  EXPECT_TRUE(Has("fragment/Thread/all>/new"));
  EXPECT_TRUE(Has("fragment_collection/Thread/all"));  // only deletion removes the record

  // 2^32 exactly narrows to 0, yet is a tombstone time.
  FragmentCollection high = Collection("Thread/all");
  high.set_tombstone_usec(int64_t{1} << 32);
  EXPECT_TRUE(HasFragmentsToDelete(high));
  // With neither a deleted flag nor a tombstone there is nothing to remove.
  EXPECT_FALSE(HasFragmentsToDelete(Collection("Thread/all")));
}

TEST_F(StorageFragmentsTest, CollectionListAddsTheStandardCollections) {
  google::protobuf::RepeatedPtrField<CollectionData> list;
  // False means no stored record was found, yet the list is still filled with the standard
  // entries.
  EXPECT_FALSE(storage_->ReadFragmentCollections(&list));
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list.Get(0).fragment_collection_id(), "Company/thread/all");
  EXPECT_EQ(list.Get(3).fragment_collection_id(), "Workgroup/thread/all");
  // The time is set explicitly to 0, so presence has to be checked apart from the value.
  EXPECT_TRUE(list.Get(0).has_updated_usec());
  EXPECT_EQ(list.Get(0).updated_usec(), 0);

  FragmentCollection stored = Collection("Thread/all", "w1");
  stored.set_updated_usec(9);
  Write(stored);
  list.Clear();
  EXPECT_TRUE(storage_->ReadFragmentCollections(&list));
  // One stored record and still four entries: "Thread/all" takes the place of its standard entry
  // even with an extra id, and stored records precede the added ones.
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list.Get(0).fragment_collection_id(), "Thread/all");
  EXPECT_EQ(list.Get(0).collection_extra_id(), "w1");
  EXPECT_EQ(list.Get(0).updated_usec(), 9);
}

TEST_F(StorageFragmentsTest, EveryFragmentWrittenOrRemovedReachesTheAutocomplete) {
  AutocompleteTestPeer peer(store_.local_indexes()->autocomplete());
  FragmentCollection collection = Collection("VantorelleRecord/all");
  // The fragment id and the record id differ on purpose: the autocomplete entry is looked up by
  // "rec1", the database key uses "qz:rec1".
  Fragment* record = AddFragment(&collection, "qz:rec1", 1);
  record->mutable_vantorelle_record()->set_id("rec1");
  record->mutable_vantorelle_record()->set_name("Acme Corp");
  google::protobuf::RepeatedPtrField<FragmentCollection> list;
  *list.Add() = collection;
  leveldb::WriteBatch batch;
  {
    Lock lock(storage_->lock());
    storage_->WriteFragmentCollections(list, &batch);
  }
  ASSERT_TRUE(db_->Write(db::WriteOptions(), &batch).ok());
  AutocompleteTestPeer::EntryView entry;
  ASSERT_TRUE(peer.GetEntry("rec1", &entry));
  EXPECT_FALSE(entry.hidden);

  // This collection lists no fragments, so the record to hide has to be found from what the first
  // batch stored. That batch must therefore be committed before DeleteFragments runs.
  FragmentCollection deleted = Collection("VantorelleRecord/all");
  deleted.set_deleted(true);
  leveldb::WriteBatch deletes;
  {
    Lock lock(storage_->lock());
    storage_->DeleteFragments(deleted, &deletes);
  }
  ASSERT_TRUE(db_->Write(db::WriteOptions(), &deletes).ok());
  // Removal hides the entry instead of erasing it, so the lookup still succeeds.
  ASSERT_TRUE(peer.GetEntry("rec1", &entry));
  EXPECT_TRUE(entry.hidden);
  EXPECT_FALSE(Has("fragment/VantorelleRecord/all>/qz:rec1"));
}

}  // namespace
}  // namespace store_ops_test
}  // namespace syncer
