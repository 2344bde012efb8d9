// The store layer of the core (syncer/core/store/), of which this is the
// entry point: the object type registry, every kind's hooks, and the object
// store with its keys, persistent indexes, checksum records and local
// indexes. It includes the base, db and autocomplete layers. A Storage
// owns none of what it is given: the database owns the DB, the checksum
// records, the local indexes and the presence it hands it.
//
// The object store: the account's replica as a keyed store over the store
// wrapper. Every synced object, temporary-id mapping, dirty marker, cell
// chunk, parcel record, fragment and local document snapshot is written and
// read through it, under the key layout of syncer/core/store/keys.h.
//
// Writing: every writing operation holds `lock_` for its whole run, creates
// a WriteState, collects its puts and deletes in one leveldb::WriteBatch
// (one per object for the operations that work object by object), writes it
// with one unsynced write and passes the status to CheckWriteStatus. The
// kinds' hooks (syncer::Type) only add to that batch. The in-memory effects
// of a written object (its in-memory index entries and its record in the
// change set) are made only once its batch is stored, so a failed write
// leaves no object claimed in memory.
//
// Reading: plain reads take no lock. Single reads go straight to the store;
// walks read through a snapshot taken at their start, so they see a write's
// batch wholly or not at all.
//
// Lock order: `lock_`, then the local indexes' lock, then the autocomplete's;
// the save pacing takes the presence lock under `lock_`. The network
// delegate is called under `lock_` and never calls back into the store.
//
// Owned by the database, which also owns everything the store points to.

#ifndef SYNCER_CORE_STORE_STORAGE_H_
#define SYNCER_CORE_STORE_STORAGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fragments.pb.h"
#include "google/protobuf/repeated_field.h"
#include "id.pb.h"
#include "leveldb/slice.h"
#include "leveldb/status.h"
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

namespace proto {
namespace rollouts {
class RolloutState;
}  // namespace rollouts
}  // namespace proto

namespace syncer {

class Changes;
class Checksum;
class Indexes;
class LocalIndexes;
class NetworkDelegate;
class Presence;
class Type;

namespace db {
class DB;
struct Snapshot;
}  // namespace db

class Storage {
 public:
  // The state of the one writing operation in progress, created on the
  // stack under `lock_`. It collects the parcels the operation no longer
  // references and, when it ends, wakes the parcel loops the operation
  // asked for.
  class WriteState {
   public:
    explicit WriteState(Storage* storage) REQUIRES(storage->lock_);
    virtual ~WriteState();
    WriteState(const WriteState&) = delete;
    WriteState& operator=(const WriteState&) = delete;

    Storage* const storage_;
    // (type, key) of the parcel records to delete before the batch is
    // written (DeleteDereferencedParcels empties it).
    std::set<std::pair<Parcel_Type, std::string>> dereferenced_parcels_;
    bool wake_parcels_loop_ = false;
    bool wake_pending_parcels_loop_ = false;
  };

  // What a read found. Unreadable is a store error (I/O, corruption): the
  // object may exist, so callers must not act as if it were absent.
  enum class ReadResult {
    kFound,
    kAbsent,
    kUnreadable,
  };

  // The clock of the save pacing and of the times editor updates stamp:
  // microseconds since 1970.
  using Clock = int64_t (*)();

  using ReadTypeCallback =
      std::function<void(const leveldb::Slice& id, const google::protobuf::Message& object)>;
  using ForEachObjectCallback = std::function<void(const Type& type, const std::string& id,
                                                   const google::protobuf::Message& object)>;
  // Which stored objects a forced resync marks; empty marks all.
  using ResyncFilter = std::function<bool(const google::protobuf::Message& object)>;

  // The bound of the local document snapshots unless the database gives
  // its own: 100 MiB.
  static constexpr int64_t kDefaultSnapshotCapacity = 104857600;

  // None of the pointers is owned; all must outlive the store.
  Storage(db::DB* db, Checksum* checksum, LocalIndexes* local_indexes, Presence* presence);
  Storage(db::DB* db, Checksum* checksum, LocalIndexes* local_indexes, Presence* presence,
          int64_t snapshot_capacity);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  void SetNetworkDelegate(NetworkDelegate* delegate);

  // The check after every store write: on failure logs "DB write error: ",
  // records the metric "leveldb_write_error" with "error_message" and sets
  // the change set's write-error flag (each when given). Answers status.ok().
  static bool CheckWriteStatus(const leveldb::Status& status, Changes* changes,
                               NetworkDelegate* delegate);
  // The same with the store's delegate; while the store has met damage
  // (repaired at the next open) the write-error flag is set after
  // successful writes too, so the front end learns of it.
  bool CheckWriteStatus(const leveldb::Status& status, Changes* changes);

  // ---- Write primitives: the caller holds `lock_` and a WriteState exists.

  // Puts the object with everything derived from it into `batch`: its key,
  // its index entries, its parcels, its dirty marker (deleted when it is
  // neither dirty nor pending) and, unless it is temporary, dirty or
  // pending, its checksum records. Answers false and adds nothing for an
  // object that cannot be stored (a cell section, or an id without an
  // object key: ids come from the editor and the server).
  // After the batch is stored, RecordWrittenObject must run for it.
  // Without `reindex` the index entries and parcels are left as stored:
  // for a rewrite that changes no field an index or parcel hook reads.
  bool WriteObject(const Type& type, const google::protobuf::Message& object,
                   leveldb::WriteBatch* batch, Changes* changes, Source_Type source,
                   bool reindex = true) REQUIRES(lock_);
  // The in-memory effects of an object whose batch was stored: the kind's
  // local-index hook and the object's record in the change set.
  void RecordWrittenObject(const Type& type, const google::protobuf::Message& object,
                           Changes* changes) REQUIRES(lock_);
  // Removes what the stored copy `existing` contributed (index entries,
  // parcels) before `object` is written over it; when the ids differ (a
  // temporary id replaced by the real one) deletes the old object key and
  // dirty marker and maps the temporary id to the real one.
  void OverwriteExisting(const Type& type, const google::protobuf::Message& object,
                         const google::protobuf::Message& existing, leveldb::WriteBatch* batch,
                         Changes* changes) REQUIRES(lock_);

  // ---- Local write path (handlers, the database, editor updates).

  // SaveObjects of one object.
  bool SaveObject(const google::protobuf::Message& object, Changes* changes) EXCLUDES(lock_);
  // Writes the objects in one batch under the lock, each over its stored
  // copy, and asks for a save when one of them is dirty. False when the
  // store write failed or an object was refused (the others are written).
  bool SaveObjects(const std::vector<const google::protobuf::Message*>& objects, Changes* changes)
      EXCLUDES(lock_);
  // The shared core of SaveObjects; the caller holds `lock_` and owns
  // `batch`, which it must not have written.
  bool SaveObjectsLocked(const std::vector<const google::protobuf::Message*>& objects,
                         leveldb::WriteBatch* batch, Changes* changes) REQUIRES(lock_);

  // True at the first cell section of `chunk` (row by row, cell by cell; a
  // cell without a section is tested as an empty one) that `predicate`
  // accepts.
  static bool AnyCellSection(const CellChunk& chunk,
                             const std::function<bool(const Section&)>& predicate);
  // Whether a cell section of `chunk` is dirty or pending.
  static bool HasDirtyCells(const CellChunk& chunk);

  // ---- Reads. No lock.

  // Parses the object stored under `id` into `object`. With
  // `follow_temp_id`, a temporary id that was replaced is followed to the
  // real id's object. Navigation, cell-section and invalid ids are absent.
  ReadResult ReadObject(const leveldb::Slice& id, google::protobuf::Message* object,
                        bool follow_temp_id);
  // ReadObject found the object.
  bool Read(const leveldb::Slice& id, google::protobuf::Message* object, bool follow_temp_id);
  // The cell chunk of (container, chunk); with `follow_temp_id`, temporary
  // container and chunk ids are followed to their real ids.
  ReadResult ReadCellChunk(const std::string& container, const std::string& chunk, CellChunk* out,
                           bool follow_temp_id);
  bool ReadChunk(const std::string& container, const std::string& chunk, CellChunk* out,
                 bool follow_temp_id);
  // Whether `id` is a temporary id of a kind 0-61 whose object is stored.
  bool TempObjectExists(const std::string& id);
  // Calls `callback` once per stored object of `kind`, in id order, with
  // one message reused for every object.
  void ReadType(proto::id::Type kind, const ReadTypeCallback& callback);
  // Appends every stored object of `kind` to its list of `payload`. With a
  // `loaded` callback, calls it with each object once it is parsed; the
  // object stays where it is in the payload (later objects do not move it).
  void LoadType(proto::id::Type kind, Payload* payload,
                const std::function<void(const google::protobuf::Message&)>& loaded = nullptr);
  // Every stored object and every cell section whose id (or cell
  // container) begins with `id_prefix`.
  void ForEachObject(const ForEachObjectCallback& callback, const std::string& id_prefix);
  // Appends one element per stored object of the root.
  void ReadRoot(const std::string& root_id, Root* root);

  // ---- Parcels released by an operation; the caller holds `lock_` and a
  // WriteState exists.

  // Marks the parcel (type, key) for deletion at the end of the operation.
  void DereferenceParcel(Parcel_Type type, const std::string& key) REQUIRES(lock_);
  // Deletes in `batch` the data record and every queued download of each
  // marked parcel, and empties the marks.
  void DeleteDereferencedParcels(leveldb::WriteBatch* batch) REQUIRES(lock_);
  // Deletes in `batch` the queued downloads of (type, key) for versions up
  // to `version`, or all of them when `version` is empty. Nothing for a
  // parcel type without a version order.
  void DeleteParcelDownloads(leveldb::WriteBatch* batch, Parcel_Type type, const std::string& key,
                             const std::string& version);

  // ---- Maintenance.

  // Rewrites every stored object of `kind` that `filter` accepts with the
  // resync value 666 in part_checksum and modality, one batch per object;
  // true when every rewrite was stored. DOCUMENT is refused (its parcel
  // hook needs a write state, which this operation does not open). No
  // index, parcel or in-memory index hook reads those two fields, so a
  // rewrite stores the object, its dirty marker and its checksum records
  // only: its index entries stand as they are, and the in-memory indexes,
  // which start-up builds after the one-time upgrades, are not touched.
  bool ForceResyncForType(proto::id::Type kind, ResyncFilter filter) EXCLUDES(lock_);
  bool ForceResyncForType(proto::id::Type kind) EXCLUDES(lock_);
  // Recomputes the in-memory lists of `kinds` and drops the autocomplete
  // entries of the change set's replaced temporary ids. Called by writing
  // operations, under `lock_`.
  void RebuildLocalIndexes(const std::set<proto::id::Type>& kinds, Changes* changes);

  // ----------------------------------------------------------------------
  // Server payloads (storage_apply.cc).

  // Stores the objects, cells, fragments and parcels of a server payload:
  // objects by root group in byte order of the root ids (one lock span and
  // write state per group, one write per written object), then cells row by
  // row, fragments, parcels. A stored copy that is newer, equal or holds
  // unsent edits stays. Objects whose id names no stored kind are skipped.
  // False at the first failed write or unreadable stored copy; what was
  // written before it stays.
  bool ApplyPayload(const Payload& payload, Changes* changes, Source_Type source) EXCLUDES(lock_);
  // Merges one server object with its stored copy; false when its write
  // failed or its stored copy could not be read.
  bool ApplyObject(const std::string& id, const Type& type, const google::protobuf::Message& server,
                   std::set<proto::id::Type>* changed_kinds, Changes* changes, Source_Type source)
      REQUIRES(lock_);
  // What the caller knows of an object's stored copies: that the store
  // holds nothing under its id, or under its temporary id.
  struct KnownAbsent {
    bool id = false;
    bool temp_id = false;
  };
  bool ApplyObject(const std::string& id, const Type& type, const google::protobuf::Message& server,
                   KnownAbsent absent, std::set<proto::id::Type>* changed_kinds, Changes* changes,
                   Source_Type source) REQUIRES(lock_);
  // Merges the server's cells of one row into the row's chunk; false when
  // the write failed or the chunk could not be read.
  bool ApplyCellRow(const std::string& thread_id, const std::string& document_id,
                    const std::string& spreadsheet_id, const std::string& row_id,
                    const std::vector<const Section*>& cells, Changes* changes) REQUIRES(lock_);

  // ----------------------------------------------------------------------
  // Cell chunks (storage_chunks.cc). The caller holds lock_.

  // The operations a flow hands to UpdateCellChunk: merge_cell for an
  // incoming cell section and the stored cell section it matched, add_cell
  // for one the chunk lacked (its new, empty section), finish for the
  // updated chunk, which lives only for the call.
  using CellFunction = std::function<void(const Section& incoming, Section* cell)>;
  using ChunkFunction = std::function<void(CellChunk* chunk)>;

  // Loads the chunk of (thread_id, row_id), or starts one, matches its cells
  // to `sections` by column, calls merge_cell or add_cell per section and
  // finish once. `real_to_temp` maps real ids to the temp ids the thread,
  // row and columns had, so that a chunk or cell still under a temp id is
  // found. Answers false, calling nothing, when the stored record holds
  // another row or cannot be read.
  bool UpdateCellChunk(const std::string& thread_id, const std::string& document_id,
                       const std::string& container_id, const std::string& row_id,
                       const std::vector<const Section*>& sections,
                       const std::map<std::string, std::string>& real_to_temp, bool follow_temp_ids,
                       const CellFunction& merge_cell, const CellFunction& add_cell,
                       const ChunkFunction& finish) REQUIRES(lock_);
  bool UpdateCellChunk(const std::string& thread_id, const std::string& document_id,
                       const std::string& container_id, const std::string& row_id,
                       const std::vector<const Section*>& sections, bool follow_temp_ids,
                       const CellFunction& merge_cell, const CellFunction& add_cell,
                       const ChunkFunction& finish) REQUIRES(lock_);
  // SaveObjectsLocked that also writes `chunks`, each under its own thread
  // id and first row id (UpdateFromEditor hands over the chunks it rebuilt).
  // Chunks with unsent cells count as dirty writes for the save pacing.
  bool SaveObjectsLocked(const std::vector<const google::protobuf::Message*>& objects,
                         const std::vector<const CellChunk*>& chunks, leveldb::WriteBatch* batch,
                         Changes* changes) REQUIRES(lock_);
  // Adds the chunk record under (thread_id, row_id), puts or deletes its
  // "dchunk/" marker and records the row in `changes` (when given).
  void WriteChunk(const std::string& thread_id, const std::string& row_id, const CellChunk& chunk,
                  leveldb::WriteBatch* batch, Changes* changes) REQUIRES(lock_);
  // Applies the cells a save answer returned for one row, re-keying a chunk
  // kept under temp ids, in one write of its own. True when written or when
  // nothing changed; false when the write failed or the row's record holds
  // another row (the cells were not stored).
  bool SaveCellRow(const std::string& thread_id, const std::string& document_id,
                   const std::string& container_id, const std::string& row_id,
                   const std::vector<const Section*>& sections,
                   const std::map<std::string, std::string>& real_to_temp, Changes* changes)
      REQUIRES(lock_);
  // The same; `write_failed` tells a failed store write (true) from cells
  // that could not be stored in their row's record (false).
  bool SaveCellRow(const std::string& thread_id, const std::string& document_id,
                   const std::string& container_id, const std::string& row_id,
                   const std::vector<const Section*>& sections,
                   const std::map<std::string, std::string>& real_to_temp, Changes* changes,
                   bool* write_failed) REQUIRES(lock_);

  // ----------------------------------------------------------------------
  // Editor updates (storage_editor_updates.cc): the sections of a document
  // the editor changed become local edits. The editor is outside input: a
  // section whose id is shorter than 11 bytes or of another kind than a
  // section (or cell section), or whose merge leaves no edited field, is
  // refused with a log line; the rest of the update is applied.

  // Merges `data`'s sections into their stored copies and spreadsheet cells
  // into their row chunks, stamps a personal thread's inbox_position at
  // most once a day, and writes everything in one batch under `lock_`.
  // With the rollout flag syncer_position_path_update set, `section_ids`
  // (the document's "Section/" index, read by the caller) feed the
  // recomputation of position paths; else they may be empty. True when
  // nothing had to be written or the write succeeded and no section was
  // refused.
  bool UpdateFromEditor(const std::string& thread_id, const std::string& document_id,
                        const DocumentData& data, Changes* changes,
                        const std::vector<std::string>& section_ids,
                        const proto::rollouts::RolloutState& rollout_state) EXCLUDES(lock_);
  // Merges the editor's `input` (changed by the call) into `local`, the
  // stored copy or an empty section when !local_exists, recording the edited
  // field numbers in local's dirty list. True when `local` must be saved;
  // false when it carries no edit or was refused (`refused`, when given,
  // tells which; a refused `local` may be half merged and must be dropped).
  bool MergeEditorSections(const std::string& thread_id, const std::string& document_id,
                           Section* input, Section* local, bool local_exists, bool is_cell,
                           bool* refused = nullptr) REQUIRES(lock_);
  // Computes the position paths of `sections` (the editor's, changed in
  // place) against the stored sections of `section_ids`, and appends a
  // position update (id, sequence, position_path) for every stored section
  // the editor did not send that lies in a container it touched. The
  // stored copies read go to `keep_alive`.
  void AddPositionUpdates(const std::vector<std::string>& section_ids,
                          std::vector<std::unique_ptr<Section>>* sections,
                          std::vector<std::unique_ptr<Section>>* keep_alive) REQUIRES(lock_);
  // Merges one row's cell sections into its chunk and appends the chunk to
  // `chunks` when a cell changed. Sets `refused` (when given) when a cell
  // was refused; the row's other cells are still merged.
  void UpdateCellChunkFromEditor(const std::string& thread_id, const std::string& document_id,
                                 const std::string& row_id,
                                 const std::vector<const Section*>& sections,
                                 std::vector<std::unique_ptr<CellChunk>>* chunks,
                                 bool* refused = nullptr) REQUIRES(lock_);

  // ----------------------------------------------------------------------
  // Save-answer merge (storage_merge.cc). The caller holds lock_.

  // The object to write for one object of a save answer, or null when the
  // stored copy stands. `stored` (of the returned object's class) is
  // altered. Fields in the stored copy's dirty list keep their local values,
  // dirty stays and pending is emptied.
  std::unique_ptr<google::protobuf::Message> MergeSavePayloadsObjects(
      const std::string& id, const Type& type, const google::protobuf::Message& returned,
      google::protobuf::Message* stored, bool stored_under_temp_id, bool stored_found)
      REQUIRES(lock_);

  // ----------------------------------------------------------------------
  // The save path: claims (storage_claim.cc) and save answers
  // (storage_save_answer.cc).

  // Puts every object with unsent edits (dirty, or pending from a save
  // whose answer was never applied) and every cell with unsent edits into
  // `payload`, moves their dirty field numbers to pending in the store and
  // hands out the store's client id and a new client sequence, strictly
  // above every earlier one (also across restarts, through the ceiling
  // reserved in "preference/max_client_sequence"). A marker whose object is
  // absent is dropped; one whose object cannot be read stays, so the edit
  // is sent once the store reads again. One store write. True when
  // something was claimed and the write succeeded; the out-values are set
  // only then.
  bool ClaimDirtyObjects(Payload* payload, std::string* client_id, int64_t* sequence,
                         Changes* changes) EXCLUDES(lock_);
  // Turns every pending field number back into a dirty one, after a save
  // call that failed. One store write; its check is the answer.
  bool UnclaimDirtyObjects() EXCLUDES(lock_);

  // Applies the answer to the save `request`: merges every returned object
  // with its stored copy (fields edited since the claim keep their local
  // values), moves objects created under temporary ids, with their index
  // lists, chunks and unsent dependants, to their real ids, and gives every
  // sent object and cell the answer did not mention back to the next save.
  // False as soon as a store write failed (what was written stays; the
  // rest stays pending and is sent again by the next claim).
  bool SavePayloads(const Payload& request, const Payload& answer, Changes* changes)
      EXCLUDES(lock_);
  // Settles one sent object or cell that the answer did not mention: its
  // pending field numbers become dirty again, so the next claim sends them.
  void RevertSavePayloadsObject(google::protobuf::Message* stored, const std::string& id);

  // ----------------------------------------------------------------------
  // Parcels (storage_parcels.cc). "Batch" operations only add to the
  // caller's batch under its lock; the others take lock_ themselves.

  // The data record of (type, key), with type and key restored.
  bool ReadParcel(Parcel_Type type, Parcel* out, const std::string& key);
  bool ReadPendingParcel(Parcel_Type type, const std::string& key, Parcel* out);
  // Batch: queues a received manifest unless the same or a newer version is
  // stored or pending.
  bool AddPendingParcel(const Parcel& parcel, leveldb::WriteBatch* batch) REQUIRES(lock_);
  // Locked: finalises the pending record of the same version, storing the
  // parcel unless a newer one is stored.
  bool SaveParcel(const Parcel& parcel, Changes* changes) EXCLUDES(lock_);
  // Batch, under a WriteState: queues a download unless the same or a newer
  // version is stored; takes back a dereference of the parcel.
  void QueueParcelDownload(leveldb::WriteBatch* batch, Parcel_Type type, const std::string& key,
                           const std::string& version) REQUIRES(lock_);
  // Locked: QueueParcelDownload for every pair, in one write.
  bool QueueParcelDownloads(const std::set<std::pair<Parcel_Type, std::string>>& requests,
                            const std::string& version) EXCLUDES(lock_);
  // Locked list readers, in key order; true when a record was found.
  bool ReadDownloadParcels(google::protobuf::RepeatedPtrField<Parcel>* parcels);
  bool ReadPendingParcels(std::vector<Parcel>* parcels);
  bool ReadParcels(Parcel_Type type, std::vector<Parcel>* parcels);
  bool ReadParcelsWithPrefix(const std::string& prefix, std::vector<Parcel>* parcels);
  // Locked: runs the document kind's parcel hook over every stored document.
  bool QueueDocumentParcels(Changes* changes) EXCLUDES(lock_);
  // Batch: rewrites one manifest record from the pblite to the binary form
  // under `key`; a record already in binary form stays; one that is neither
  // is deleted.
  void MigrateResourceParcel(Parcel* parcel, const std::string& key, leveldb::WriteBatch* batch)
      REQUIRES(lock_);
  // The one-time conversion of every pending and stored manifest.
  bool MigrateResourceParcels() EXCLUDES(lock_);

  // ----------------------------------------------------------------------
  // Fragments (storage_fragments.cc).

  // Batch: the records and fragments of a payload's collections; feeds the
  // autocomplete. Always true.
  bool WriteFragmentCollections(
      const google::protobuf::RepeatedPtrField<proto::fragments::FragmentCollection>& collections,
      leveldb::WriteBatch* batch) REQUIRES(lock_);
  // Batch: deletes the collection's fragments older than its tombstone time
  // (all of them, and its record, when it is deleted).
  void DeleteFragments(proto::fragments::FragmentCollection collection, leveldb::WriteBatch* batch)
      REQUIRES(lock_);
  // Locked: the live fragments under `prefix` ("fragment/" by default) by
  // store key. Always true.
  bool ReadFragments(const std::string& prefix,
                     std::map<std::string, proto::fragments::Fragment>* fragments);
  bool ReadFragments(std::map<std::string, proto::fragments::Fragment>* fragments);
  // Locked: the stored collection records, then the standard collections
  // not stored; true when a record was stored.
  bool ReadFragmentCollections(
      google::protobuf::RepeatedPtrField<proto::fragments::CollectionData>* collections);

  // ----------------------------------------------------------------------
  // Local document snapshots (storage_snapshots.cc), under one byte budget,
  // `snapshot_capacity_`: when a new snapshot would push the running total
  // over it, the oldest snapshots of any document go first. Saves, the
  // metadata rebuild and the purge update the total one at a time
  // (`snapshot_lock_`, taken before `lock_`); reads take no lock.

  // Stores the snapshot with its metadata and the new total, evicting old
  // ones as needed. False, with nothing written, when it alone exceeds the
  // capacity, the missing total could not be rebuilt or the write failed.
  // `snapshot_ms` only goes into the metrics.
  bool SaveLocalDocumentSnapshot(const std::string& document_id,
                                 const LocalDocumentSnapshot& snapshot,
                                 const std::string& snapshot_ms, Changes* changes)
      EXCLUDES(snapshot_lock_, lock_);
  // Appends the document's snapshots, oldest first, with their save times.
  void GetLocalDocumentSnapshots(const std::string& document_id, LocalDocumentSnapshots* out);
  // Adds to `batch` the deletes of the oldest snapshots until `total` is
  // within the capacity; answers the total after them.
  uint64_t EvictLocalDocumentSnapshots(leveldb::WriteBatch* batch, uint64_t total);
  // Rewrites the metadata record of every stored snapshot and the total
  // (`*total`, computed even when the write fails).
  bool GenerateLocalDocumentSnapshotMetadata(uint64_t* total, Changes* changes)
      EXCLUDES(snapshot_lock_, lock_);
  // Deletes every snapshot named by a metadata record, with the record, and
  // takes their sizes off the total.
  bool PurgeLocalDocumentSnapshots() EXCLUDES(snapshot_lock_, lock_);

  // ----------------------------------------------------------------------
  // Tombstones (storage_tombstones.cc).

  // Removes the objects (or cell rows) a server group tombstone covers, one
  // write per object. Objects with unsent edits stay. False when a write
  // failed; the caller must not advance past the tombstone then.
  bool Tombstone(const proto::id::GroupTombstone& tombstone, Changes* changes) EXCLUDES(lock_);

  // ----------------------------------------------------------------------
  // Dirty scans (storage_dirty.cc). No lock; scans read through
  // `snapshot`, or one of their own when it is null.

  void ForEachDirtyObject(const db::Snapshot* snapshot,
                          const std::function<void(const leveldb::Slice& id)>& callback);
  void ForEachDirtyChunk(const db::Snapshot* snapshot,
                         const std::function<void(const leveldb::Slice& container,
                                                  const leveldb::Slice& chunk)>& callback);
  // Adds to `batch` the rewrite of every unsent temp-id object of `kinds`
  // whose listed string fields hold `temp_id`, with `real_id` there.
  void ReplaceTempIdInDirtyObjects(leveldb::WriteBatch* batch, const std::string& temp_id,
                                   const std::string& real_id,
                                   const std::set<proto::id::Type>& kinds,
                                   const std::vector<std::string>& field_names);
  // Adds a put of the object record alone (markers, indexes and checksum
  // stay as they are).
  void UpdateDirtyObject(const leveldb::Slice& id, const google::protobuf::Message& message,
                         leveldb::WriteBatch* batch);
  // The roots of every dirty object and dirty chunk.
  std::set<std::string> GetDirtyRootIds();

  // ---- State.

  db::DB* db() const { return db_; }
  Checksum* checksum() const { return checksum_; }
  LocalIndexes* local_indexes() const { return local_indexes_; }
  Presence* presence() const { return presence_; }
  NetworkDelegate* network_delegate() const { return network_delegate_; }
  Mutex* lock() RETURN_CAPABILITY(lock_) { return &lock_; }
  // The running operation's write state; null between operations.
  WriteState* write_state() REQUIRES(lock_) { return write_state_; }
  bool thumbnail_parcels_enabled() const { return thumbnail_parcels_enabled_; }
  void set_thumbnail_parcels_enabled(bool enabled) { thumbnail_parcels_enabled_ = enabled; }
  int64_t last_save_payloads_usec() REQUIRES(lock_) { return last_save_payloads_usec_; }
  // Set when a save answer is applied, under `lock_`.
  void set_last_save_payloads_usec(int64_t usec) REQUIRES(lock_) {
    last_save_payloads_usec_ = usec;
  }
  int64_t snapshot_capacity() const { return snapshot_capacity_; }
  // Replaces the clock of the save pacing and of the client sequences, for
  // tests.
  void set_clock_for_testing(Clock clock) { clock_ = clock; }
  // Makes the next local save run `hook` once when it begins and then go
  // on: SaveObjects before it takes the lock, a handler's StoreEdit::Save
  // under the lock its edit holds. A test acts there between an edit's
  // read and its save. Any thread.
  void set_before_save_for_testing(std::function<void()> hook) EXCLUDES(hook_lock_);
  // Runs and clears the hook above, when one is set; what a save runs first.
  void RunBeforeSaveHook() EXCLUDES(hook_lock_);
  // Makes the forced resync rewrite each object through the whole write
  // path again (index entries, parcels, in-memory indexes, change set), the
  // form whose store the shorter rewrite must equal, for tests.
  void set_full_resync_rewrite_for_testing(bool full) { full_resync_rewrite_ = full; }
  // Makes the apply and the save answer read every stored copy and every
  // root record from the store again (no key walk, no root memo): the form
  // whose store the shortcuts must equal, for tests.
  void set_read_every_copy_for_testing(bool every) { read_every_copy_ = every; }

 private:
  // The object key of `id`, or false, with one log line, for an id whose
  // object cannot be stored.
  static bool StorableKey(const std::string& id, std::string* key);

  // For a local save of `edit` under `temp_id`: when a save answer already
  // replaced that id ("tempid/" record), *moved receives the object to store
  // under the real id instead (the stored real copy with the edit's dirty
  // and local-only fields and dirty numbers put onto it; the edit itself
  // when the real id holds nothing) and the answer is kFound. kAbsent:
  // the id was not replaced; kUnreadable: the store could not tell.
  ReadResult EditUnderRealId(const google::protobuf::Message& edit, const std::string& temp_id,
                             std::unique_ptr<google::protobuf::Message>* moved) REQUIRES(lock_);

  // The delay of the save that a write of dirty objects asks for.
  double SaveDelay(bool content_only, const std::set<std::string>& root_ids) REQUIRES(lock_);

  // Cell-chunk, fragment and tombstone helpers.
  // The chunk part of SaveObjectsLocked: adds the chunks to `batch` and
  // updates the save-pacing state; the written ones go to `written`. False
  // when a chunk without a row was refused.
  bool WriteCellChunks(const std::vector<const CellChunk*>& chunks, leveldb::WriteBatch* batch,
                       bool* wrote_dirty, bool* content_only, std::set<std::string>* root_ids,
                       std::vector<const CellChunk*>* written) REQUIRES(lock_);
  // Records the rows of stored chunks in the change set.
  static void RecordWrittenChunks(const std::vector<const CellChunk*>& chunks, Changes* changes);
  void AddFragmentToAutocomplete(const proto::fragments::Fragment& fragment,
                                 const std::string& collection_id);
  bool TombstoneCellSections(const proto::id::GroupTombstone& tombstone, Changes* changes)
      REQUIRES(lock_);
  bool TombstoneObject(const proto::id::GroupTombstone& tombstone, const Type& type,
                       const google::protobuf::Message& object, std::vector<std::string>* removed,
                       Indexes* indexes, Changes* changes) REQUIRES(lock_);

  bool GenerateLocalDocumentSnapshotMetadataLocked(uint64_t* total, Changes* changes)
      REQUIRES(snapshot_lock_) EXCLUDES(lock_);

  // Save-path helpers.
  // Settles the objects of the request that the answer did not mention.
  // `untagged_new_kinds` are the kinds of which the answer returned an
  // object new to the store without a temp_id.
  bool SettleSentObjects(const Payload& request,
                         const std::unordered_set<std::string>& answered_ids,
                         const std::set<proto::id::Type>& untagged_new_kinds, Changes* changes)
      REQUIRES(lock_);
  // Settles the cells of the request that the answer did not mention.
  bool SettleSentCells(const Payload& request, const std::set<std::string>& answered_cell_ids,
                       Changes* changes) REQUIRES(lock_);
  // Turns the pending numbers of the cells `cell_ids` stored in any chunk of
  // the `containers` back into dirty ones, in one write; for cells whose
  // row record holds another row, which the row-keyed update cannot reach.
  bool UnclaimCellsInContainers(const std::set<std::string>& containers,
                                const std::set<std::string>& cell_ids, Changes* changes)
      REQUIRES(lock_);
  // Moves every chunk of the temporary thread `temp_id` to `real_id`.
  bool MoveChunks(const std::string& temp_id, const std::string& real_id,
                  const std::string& document_id, Changes* changes) REQUIRES(lock_);

  // The root memo of the checksum records (Checksum::StartRootMemo) for
  // the span of one unit of writes under `lock_`; nothing when the store
  // keeps no checksum records or reads every copy.
  class RootMemoScope {
   public:
    explicit RootMemoScope(Storage* storage);
    ~RootMemoScope();
    RootMemoScope(const RootMemoScope&) = delete;
    RootMemoScope& operator=(const RootMemoScope&) = delete;

   private:
    Checksum* const checksum_;
  };
  // Writes `batch` as one engine write, checks the status and confirms the
  // batch's root records to the root memo.
  bool WriteNotingRoots(leveldb::WriteBatch* batch, Changes* changes) REQUIRES(lock_);

  db::DB* const db_;
  Checksum* const checksum_;
  LocalIndexes* const local_indexes_;
  Presence* const presence_;
  int64_t last_save_payloads_usec_ GUARDED_BY(lock_) = 0;
  bool thumbnail_parcels_enabled_ = false;
  NetworkDelegate* network_delegate_ = nullptr;
  // Taken before lock_, never after it.
  Mutex snapshot_lock_;
  int64_t last_snapshot_usec_ GUARDED_BY(snapshot_lock_) = 0;
  Mutex lock_;
  WriteState* write_state_ GUARDED_BY(lock_) = nullptr;
  // The hook of set_before_save_for_testing; `has_hook_` spares the saves
  // the lock while none is set.
  Mutex hook_lock_;
  std::function<void()> before_save_ GUARDED_BY(hook_lock_);
  std::atomic<bool> has_hook_{false};
  const int64_t snapshot_capacity_;
  Clock clock_;
  bool full_resync_rewrite_ = false;
  bool read_every_copy_ = false;
  // The engine writes WriteNotingRoots made, so that an apply can tell
  // the writes of its own objects from all others.
  uint64_t object_writes_ GUARDED_BY(lock_) = 0;
  // The client identity of save requests, under lock_: the id held in
  // "preference/client_id" (empty until the first successful claim), the
  // last sequence handed out and the reserved ceiling.
  std::string client_id_ GUARDED_BY(lock_);
  int64_t last_client_sequence_ GUARDED_BY(lock_) = 0;
  int64_t max_client_sequence_ GUARDED_BY(lock_) = 0;
};

// A serialised LocalDocumentSnapshotMetadata of the snapshot record `key`
// holding `size` bytes.
std::string LocalDocumentSnapshotMetadataValue(const std::string& key, int64_t size);

// The field-level bookkeeping of a claim, on a stored object or cell
// section (its `dirty` field 4 and `pending` field 5, found by number; a
// message without them is left alone). ClaimDirtyFields moves the union of
// both lists into `pending`, ascending; UnclaimPendingFields moves the union
// into `dirty` and answers false, changing nothing, when `pending` is empty.
void ClaimDirtyFields(google::protobuf::Message* message);
bool UnclaimPendingFields(google::protobuf::Message* message);

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_STORAGE_H_
