// Trims the deletes out of a write batch that a later put of the same key
// in the same batch makes moot. An overwrite removes every index entry the
// stored copy had and then puts the new copy's entries; most of them are
// the same keys, and a delete followed by a put of one key leaves the store
// as the put alone does. The batch keeps its puts and the order of its
// other operations, so the store after the write is the same.

#ifndef SYNCER_CORE_STORE_OVERWRITTEN_DELETES_H_
#define SYNCER_CORE_STORE_OVERWRITTEN_DELETES_H_

namespace leveldb {
class WriteBatch;
}  // namespace leveldb

namespace syncer {

// Drops from `batch` every delete whose key a later put of `batch` writes.
// Leaves the batch as it is when it holds no such delete.
void DropOverwrittenDeletes(leveldb::WriteBatch* batch);

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_OVERWRITTEN_DELETES_H_
