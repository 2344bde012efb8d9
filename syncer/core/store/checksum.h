// The checksum records: what the client tells the server it holds.
//
// Under "checksum/" the store keeps, beside the objects:
//   "checksum/object/" id  a ChecksumValue {hash = the object's part
//                          checksum, source = the Source.Type of the write}
//   "checksum/root/" id    a ChecksumValue {deleted, is_guest of the root
//                          object, receipt = the server's last receipt}
//   "checksum/safe/" id    empty: the root can be opened offline
//   "checksum/fresh/" id   empty: an object of the root was written since
//                          the root was last promoted to safe
//   "checksum/opened/" id  empty: the editor opened the root at least once
// and in memory the roots that are safe to open (a mirror of the safe
// markers) and the roots the server asked the client to destroy.
//
// While a root memo runs (one unit of store writes under the store's lock,
// see StartRootMemo), Update reads each root record from the store once and
// afterwards takes it from memory: the value the last confirmed batch put.
// A root record and fresh marker that a confirmed batch of the unit put
// with the very bytes Update would put again are not put again: the store
// already holds them.
//
// Update and Tombstone run inside store writes (under the store's lock) and
// only add to the caller's batch. The two in-memory sets have one lock each;
// the two are never held together, nor across a store read or write. Owned
// by the database; points to the store wrapper it was built with.

#ifndef SYNCER_CORE_STORE_CHECKSUM_H_
#define SYNCER_CORE_STORE_CHECKSUM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "google/protobuf/repeated_field.h"
#include "syncer.pb.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace leveldb {
class WriteBatch;
}  // namespace leveldb

namespace syncer {

class Changes;
class NetworkDelegate;
class Storage;
class Type;

namespace db {
class DB;
}  // namespace db

// The keys of the record families: the prefix followed by the id.
std::string ObjectChecksumKey(const std::string& id);
std::string RootChecksumKey(const std::string& root_id);
std::string SafeToOpenKey(const std::string& root_id);
std::string FreshRootKey(const std::string& root_id);
std::string OpenedRootKey(const std::string& root_id);

class Checksum {
 public:
  // Called with every root record that ForEachRoot visits.
  using RootCallback = std::function<void(const std::string& root_id, const ChecksumValue& value)>;

  // `db` is not owned and must outlive the records.
  explicit Checksum(db::DB* db);
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  // The engine that receives write-error metrics; null until the
  // application registers itself.
  void SetNetworkDelegate(NetworkDelegate* delegate) { network_delegate_ = delegate; }

  // Puts the object record, the root record and the root's fresh marker of
  // one object written for good into `batch`. The root record keeps its
  // stored receipt unless the object carries the resync checksum 666, and a
  // stored `deleted` of the root. Objects that cannot have records (a
  // temporary or empty id, an empty root id, sequence 0: server data may
  // hold any of these) are skipped with a log line; answers whether the
  // records were added.
  bool Update(leveldb::WriteBatch* batch, const Type& type, const google::protobuf::Message& object,
              Source_Type source);
  // Deletes the object record in `batch`; false when there is none or the
  // object cannot have one (logged as in Update).
  bool Tombstone(leveldb::WriteBatch* batch, const Type& type,
                 const google::protobuf::Message& object);

  // The root memo of one unit of writes under the store's lock. Between
  // StartRootMemo and StopRootMemo, Update takes the committed root record
  // from memory once it has read it; the records it puts into a batch
  // become the committed ones when RootRecordsWritten confirms that batch
  // (a root whose batch is not confirmed is read from the store again).
  // Receipt writes drop the memo, so a record written outside the unit is
  // read again. What the store holds after Update's batches is the same
  // with or without the memo; with it, a root record and fresh marker that
  // the unit already wrote unchanged are left out of the batch.
  void StartRootMemo() EXCLUDES(memo_lock_);
  void RootRecordsWritten(const leveldb::WriteBatch* batch, bool written) EXCLUDES(memo_lock_);
  void StopRootMemo() EXCLUDES(memo_lock_);

  // Calls `callback` for every root record in key order, skipping guest
  // roots and roots being destroyed.
  void ForEachRoot(const RootCallback& callback) EXCLUDES(destroy_lock_);

  void AddRootsBeingDestroyed(const google::protobuf::RepeatedPtrField<std::string>& root_ids)
      EXCLUDES(destroy_lock_);
  void RemoveRootsBeingDestroyed(const google::protobuf::RepeatedPtrField<std::string>& root_ids)
      EXCLUDES(destroy_lock_);

  bool IsRootIdSafeToOpen(const std::string& root_id) EXCLUDES(safe_lock_);
  // Writes the safe marker in a write of its own, then adds the root to the
  // safe set; true when it is marked. A temporary root id is refused.
  bool MarkRootIdSafeToOpen(const std::string& root_id) EXCLUDES(safe_lock_);
  // Puts the safe marker into `batch` and adds the root to the safe set at
  // once; false, with nothing done, for a temporary root id.
  bool MarkRootIdSafeToOpen(const std::string& root_id, leveldb::WriteBatch* batch)
      EXCLUDES(safe_lock_);
  // Merges every stored safe marker into the safe set.
  void LoadSafeToOpenRoots() EXCLUDES(safe_lock_);
  // Turns every fresh marker into a safe marker; false on a failed write.
  bool PromoteFreshRoots(Changes* changes) EXCLUDES(safe_lock_);

  bool WasRootOpened(const std::string& root_id);
  bool MarkRootOpened(const std::string& root_id);

  // Stores the receipt of `root_data` in its root record; true when there
  // is none to store or it was written.
  bool UpdateRootReceipt(const proto::api::RootData& root_data, Changes* changes);
  // Drops the stored receipt of the root, if any.
  void ClearRootReceipt(const std::string& root_id, Changes* changes);

  // One RootData {root id, receipt} per root ForEachRoot visits.
  void FillAllRootReceipts(proto::api::ChecksumRequest* request);
  // One RootData {root id, receipt} per root `filter_response` asks to sync.
  void FillRootReceipts(proto::api::ChecksumRequest* request,
                        const proto::api::SyncerResponse& filter_response);
  // The id, the receipt flags and the stored receipt of a load request.
  void FillObjectRequest(const std::string& id, proto::api::ObjectRequest* request);
  void CopyRootReceipt(const std::string& root_id, Root* root);

  // The object record of `id` into `out`; `out` stays as it was when there
  // is none or the id is a cell section's.
  void ReadObjectChecksum(const std::string& id, ChecksumValue* out);
  // The part checksums of those `ids` that have object records.
  void ReadPartChecksums(const google::protobuf::RepeatedPtrField<std::string>& ids,
                         std::map<std::string, uint64_t>* out);

  // Diagnostic: recomputes the records of the stored objects whose ids
  // begin with `id_prefix` and compares them with the stored ones; true
  // when every record matches.
  bool Verify(Storage* storage, const std::string& id_prefix);

 private:
  // Whether an object with these readers can have records; logs why not.
  static bool CanHaveRecords(const std::string& id, const std::string& root_id);

  // Reads and parses the root record; false when absent or unreadable.
  bool ReadRootRecord(const std::string& root_id, ChecksumValue* value);
  // The committed root record for Update: from the memo when it holds the
  // root, else from the store (and then remembered while a memo runs).
  bool CommittedRootRecord(const std::string& root_id, ChecksumValue* value)
      EXCLUDES(memo_lock_);
  // Whether a confirmed batch of the running unit put `bytes` as the root
  // record of `root_id`, and its fresh marker, and no later batch put
  // another record of the root.
  bool HoldsRootRecord(const std::string& root_id, const std::string& bytes)
      EXCLUDES(memo_lock_);
  // Notes that `batch` now puts `value` (serialised: `bytes`) as the root
  // record of `root_id`, with its fresh marker.
  void NotePutRootRecord(const leveldb::WriteBatch* batch, const std::string& root_id,
                         const ChecksumValue& value, std::string bytes) EXCLUDES(memo_lock_);
  // Drops what the memo holds; for root records written outside a unit.
  void ForgetRootMemo() EXCLUDES(memo_lock_);

  struct RootMemo {
    bool running = false;
    // Root id -> the committed record, when there is one.
    std::unordered_map<std::string, std::pair<bool, ChecksumValue>> committed;
    // Root id -> the bytes of the root record that a confirmed batch of
    // the unit put, beside the root's fresh marker.
    std::unordered_map<std::string, std::string> written;
    // The batch not yet written and the root records it puts, in order.
    struct Put {
      std::string root_id;
      ChecksumValue value;
      std::string bytes;
    };
    const leveldb::WriteBatch* pending_batch = nullptr;
    std::vector<Put> pending;
  };

  db::DB* const db_;
  Mutex destroy_lock_;
  std::set<std::string> roots_being_destroyed_ GUARDED_BY(destroy_lock_);
  Mutex safe_lock_;
  std::set<std::string> safe_to_open_roots_ GUARDED_BY(safe_lock_);
  NetworkDelegate* network_delegate_ = nullptr;
  // Update runs under the store's lock, the receipt writes do not.
  Mutex memo_lock_;
  RootMemo memo_ GUARDED_BY(memo_lock_);
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_CHECKSUM_H_
