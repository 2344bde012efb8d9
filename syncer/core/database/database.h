// The database layer of the core (syncer/core/database/), the top one, of
// which this is the entry point. It may include every layer below (base,
// db, autocomplete, store); the application runtime and the bridges build
// on it.
//
// The root of one signed-in account's local replica. The database opens (and
// when it is corrupt, repairs) the account's store folder, owns the store
// wrapper and everything built on it (object store, persistent indexes,
// checksum records, preferences, local indexes, presence), wipes store
// folders, applies the server's sync responses, runs the store's side of
// the save cycle (claims, save answers, local saves), runs the start-up work
// and fills the engine's requests.
//
// The host creates one per account and opens it once on its main thread
// before the application runtime exists. The owned pointers are written only
// by Open and the destructor; afterwards any thread reads them, and each
// owned object guards its own state. The database's only lock guards the
// sampling of the object-load metric.

#ifndef SYNCER_CORE_DATABASE_DATABASE_H_
#define SYNCER_CORE_DATABASE_DATABASE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "fragments.pb.h"
#include "google/protobuf/repeated_field.h"
#include "id.pb.h"
#include "leveldb/status.h"
#include "syncer.pb.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/indexes.h"

namespace leveldb {
class Env;
}  // namespace leveldb

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace syncer {

class Autocomplete;
class Changes;
class Checksum;
class LocalIndexes;
class NetworkDelegate;
class Preferences;
class Presence;
class SectionsResolveDataSource;
class StartupIndexer;
class Storage;

namespace db {
class DB;
struct Options;
}  // namespace db

// The host of the QA endpoint and the domain of the development endpoints,
// whose stores live in folders of their own; the domain that stands for the
// account's own e-mail domain when the API address names none.
extern const char kQaHost[];
extern const char kDevelopmentDomain[];
extern const char kDefaultDomain[];

// Whether `api_url` is a local, QA or development endpoint: its host is
// "localhost", the QA host or under the development domain, or the whole
// address is an IPv4 address with an optional port and slash.
bool IsDevelopmentHost(const std::string& api_url);

// The kind whose stored message class is that of `message`; -1 for none.
proto::id::Type KindOfMessage(const google::protobuf::Message& message);

class Database {
 public:
  Database();
  // `snapshot_storage_capacity` replaces the object store's default bound
  // of the local document snapshots.
  explicit Database(int64_t snapshot_storage_capacity);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Whether `user_id` may name a store folder: not empty, no "/", "\\",
  // NUL or ".", so the folder stays inside the data directory and no
  // account's folder is named like what a repair leaves beside another's.
  static bool IsSafeUserId(const std::string& user_id);
  // The folder of the account's store: directory + "/" + user id + "." +
  // ("local." for a development host) + `version` ("2.0", or "2.1" for the
  // unsupported second engine). False for an unsafe user id.
  static bool StoreFolder(const std::string& user_id, const std::string& directory,
                          const std::string& api_url, const std::string& version,
                          std::string* path);

  // Opens the account's store and builds every owned object; true when all
  // exist. Only a corrupt store is repaired (and opened once more); any
  // other failure, such as a store another process holds, is returned.
  // `open_status` and `repair_status` (both may be null) receive the first
  // open's and the repair's status. `unused` has no effect. A second Open
  // ends the process.
  bool Open(const std::string& user_id, const std::string& directory, const std::string& api_url,
            bool wipe_first, bool create_if_missing, bool unused, leveldb::Status* open_status,
            leveldb::Status* repair_status);

  // The second storage engine is not supported: *db becomes null and the
  // answer is NotSupported.
  static leveldb::Status OpenRocksDB(const std::string& path, db::DB** db);

  // Deletes the store folder `path` with everything in it and what its
  // repairs left beside it; false, logged with the path, when something is
  // left (see db::DestroyDB).
  static bool WipeDatabase(const std::string& path);
  // Deletes both store folders of an account; false when the user id is
  // unsafe or either wipe failed (both are tried).
  static bool WipeDatabase(const std::string& user_id, const std::string& directory,
                           const std::string& api_url);

  // Applies one server answer: the destroy set, the first zero-partial
  // time, presence, the rollout state, group tombstones and the payload,
  // then the root receipts and last the sync checkpoints, which advance
  // only when every write of the answer succeeded (so a failed answer is
  // fetched again). True when everything was stored.
  bool ApplySyncerResponse(const proto::api::SyncerResponse& response, Changes* changes,
                           Source_Type source);

  // ---- The save path (database_save.cc).

  // Claims the dirty objects and cells into `request` (its payloads, the
  // client id and sequence, compression on) and adds the secret paths of
  // the threads they belong to. False, with nothing sent to fill, when
  // nothing was claimed or the claim's write failed.
  bool FillSavePayloadsRequest(proto::api::SavePayloadsRequest* request, Changes* changes);
  // Applies the answer to a save request built by FillSavePayloadsRequest:
  // stores the answer's rollout state, then lets the store merge the saved
  // objects. A failed answer does not give the claims back; what stays
  // pending is sent again by the next claim.
  bool ApplySavePayloadsResponse(const proto::api::SavePayloadsRequest& request,
                                 const proto::api::SyncerResponse& response, Changes* changes);
  // Gives every claimed edit back after a failed save call.
  bool UnclaimDirtyObjects();
  // The store's local write path.
  bool SaveObject(const google::protobuf::Message& object, Changes* changes);
  bool SaveObjects(const std::vector<const google::protobuf::Message*>& objects, Changes* changes);

  // Whether no sync checkpoint is stored yet: "min_updated_usec",
  // "update_checkpoint_usec" and "update_inbox_first_response_complete"
  // are all unset.
  bool Empty();

  // ---- Start-up and one-time upgrades (database_startup.cc). The host
  // calls, on its main thread and in this order: Open,
  // EnableThumbnailParcels, InitializeObjects; the application's
  // constructor calls SetApplication; later InitializeIndexes.

  // Runs the one-time upgrades, records the install time of an empty
  // store, loads the start-up kinds into `primed`, builds every kind's
  // in-memory indexes and loads the safe-to-open roots. It also fills the
  // autocomplete from the loaded objects, the threads as they load on a
  // thread of its own, so that InitializeIndexes has only the fragments
  // left. False, with nothing loaded, when an upgrade step failed; that
  // step and the later ones run again at the next start.
  bool InitializeObjects(Payload* primed);
  // Fills the autocomplete from the primed payload (unless InitializeObjects
  // filled it from that payload) and the stored fragments, and refreshes
  // the local indexes' service imports. Always true. May run while the
  // loops write.
  bool InitializeIndexes(const Payload& primed, Changes* changes);
  // Switches document thumbnail parcels on and, once per store, queues the
  // thumbnails of every stored document; the marker "parcels_initialized"
  // is set only when that queueing was stored.
  void EnableThumbnailParcels();
  // Hands the application's delegate to the database, the object store
  // and the checksum records. Not owned. Requires a successful Open.
  void SetApplication(NetworkDelegate* application);

  // The one-time steps in their fixed order; false at the first failure.
  bool PerformUpgrades();
  // "perform_index_upgrade_" + kind name + "_" + n.
  static std::string IndexUpgradeKey(proto::id::Type type, int n);
  // Rebuilds the kind's persistent indexes unless marker (type, n) is set.
  bool PerformIndexUpgrade(proto::id::Type type, int n);
  // Rebuilds one kind's persistent indexes in one write, straight through
  // the store wrapper without the store's lock: start-up only, while no
  // other writer exists.
  bool RebuildIndexesForType(proto::id::Type type);
  // Every kind's persistent indexes in one write; the same restriction.
  bool RebuildIndexes(Changes* changes);
  // Marks the kind's stored objects that `filter` accepts (all when it is
  // empty) for resync.
  bool ForceResyncForType(proto::id::Type type,
                          const std::function<bool(const google::protobuf::Message&)>& filter);
  bool ForceResyncForType(proto::id::Type type);
  // The same for the stored message class T, with a filter on a T.
  template <typename T>
  bool ForceResyncForType(const std::function<bool(const T&)>& filter);
  // Every kind's in-memory indexes from `payload`.
  void InitializeLocalIndexes(const Payload& payload);
  // InitializeObjects and InitializeIndexes over a payload of its own.
  bool Initialize();
  // The upgrades, then the in-memory indexes of threads, their own members
  // and signals.
  bool InitializeSignalsAndThreads();
  // Compares the checksum records of the objects under `id_prefix` with
  // the objects.
  bool VerifyChecksums(const std::string& id_prefix);

  // ---- Requests and reads for the engine (database_requests.cc).
  //
  // The fillers set only the fields that come from local state; the caller
  // sets the rest, and the API client the device version. Preferences that
  // are unset leave their fields absent. Any thread may call these.

  void FillPartialRequest(proto::api::PartialRequest* request);
  void FillUpdateRequest(proto::api::UpdateRequest* request);
  void FillBacklogRequest(proto::api::BacklogRequest* request);
  // Adds the secret path of the message's thread when both are stored.
  void FillRestoreVersionRequest(proto::api::RestoreVersionRequest* request,
                                 const std::string& message_id);
  // The checksum-filter pass: every visited root with its receipt.
  void FillAllRootReceipts(proto::api::ChecksumRequest* request);
  // The checksum pass over the roots the filter answer asks to sync; a
  // root with a pending load-object state also carries the part checksums
  // of its challenge ids and the state's action (its sequence plus one).
  void FillChecksumRequest(
      proto::api::ChecksumRequest* request, const proto::api::SyncerResponse& filter_response,
      const google::protobuf::RepeatedPtrField<proto::api::LoadObjectState>& states);
  // Appends {id, stored part checksum} for each of `ids` that has an object
  // record (ascending id), then for each requested cell found in the cell
  // chunks of `root_id` (one chunk read per row).
  void FillElementData(const std::string& root_id,
                       const google::protobuf::RepeatedPtrField<std::string>& ids,
                       google::protobuf::RepeatedPtrField<proto::api::ElementData>* out);
  // The queued parcel downloads and the secret paths of the guest threads
  // their thumbnails belong to; the answer is the queue read's.
  bool FillGetParcelsRequest(proto::api::GetParcelsRequest* request);
  void AddDebugRoot(const std::string& root_id, proto::api::DebugRootRequest* request);
  // A serialised DebugRootRequest with every visited root.
  std::string DebugRoots();

  // Whether an object or a cell row has unsent edits.
  bool IsDirty();

  // Reads the object stored under `id`; samples the "load_object_db" metric
  // per kind (always the first load, never within a second of the last
  // sample, always after ten minutes).
  bool LoadObject(const std::string& id, google::protobuf::Message* out, bool follow_temp_id);
  bool ReadChunk(const std::string& container_id, const std::string& chunk_id, CellChunk* out);
  // A list kept in memory replaces `ids`; a persistent index is appended.
  void ReadIndex(const std::string& index_id, std::vector<std::string>* ids);
  void ReadIndexEntries(const std::string& index_id,
                        std::vector<std::pair<std::string, std::string>>* entries);
  // ReadIndex and ReadIndexEntries for readers that copy the entries
  // elsewhere: each entry visited in order, a persistent list's straight
  // from the store's iterator. ForEachIndexId visits empty sort values.
  void ForEachIndexId(const std::string& index_id, const Indexes::EntryVisitor& visit);
  void ForEachIndexEntry(const std::string& index_id, const Indexes::EntryVisitor& visit);
  bool ReadParcel(Parcel_Type type, const std::string& key, Parcel* out);
  // For threads, folders, users, messages, sections and contacts; false,
  // with an ERROR line, for any other kind.
  bool HasObject(const std::string& id, bool follow_temp_id);
  // The cell section stored in its row's chunk.
  bool LoadCellSection(const std::string& cell_section_id, Section* out);

  // ---- Section resolution (section_resolution.cc): the display-only fields
  // of a section (list, checklist and table fields, font, upper-casing)
  // from its neighbours. See syncer/core/database/section_resolution.h.

  // Resolves `section` against `source`; a section the source does not
  // hold is left unchanged.
  static void ResolveSection(Section* section, const SectionsResolveDataSource& source);
  // Against the stored sections `ids` with their `positions`.
  void ResolveSection(Section* section, const std::vector<std::string>& ids,
                      const std::map<std::string, int>& positions);
  // Against the stored sections of the section's document (the index
  // "Section/" + document_id; for an id listed twice the later position
  // counts).
  void ResolveSectionInDocument(Section* section);
  // When the message's annotation is the last for its annotation, resolves
  // every section of its snippet's sections, then of its
  // abbreviated_sections, each list against itself.
  static void ResolveMessageAnnotationSections(Message* message);

  // Forwarders to the store and the checksum records.
  bool ReadPendingParcels(std::vector<Parcel>* parcels);
  bool ReadParcels(Parcel_Type type, std::vector<Parcel>* parcels);
  bool SaveParcel(const Parcel& parcel, Changes* changes);
  bool IsRootIdSafeToOpen(const std::string& root_id);
  bool MarkRootIdSafeToOpen(const std::string& root_id);
  void ClearRootReceipt(const std::string& root_id, Changes* changes);
  // The live fragments under "fragment/" + `suffix`, by store key.
  bool ReadFragments(const std::string& suffix,
                     std::map<std::string, proto::fragments::Fragment>* fragments);
  size_t NumFragments(const std::string& suffix);
  Autocomplete* autocomplete();

  // The checksum loop's note of a filter answer without roots to sync,
  // counted only while armed.
  void ArmChecksumPass();
  void NoteChecksumPassWithoutRoots();
  bool ChecksumPassSeen();

  // The random source of the load-metric sampling, for tests.
  void set_load_metric_random_for_testing(std::function<uint32_t()> random);

  // ----

  // Whether the open, or the repair before it, dropped damaged write-ahead
  // log records or tables (see db::DB::dropped_log_bytes and lost_tables):
  // edits saved shortly before may be lost.
  bool recent_edits_may_be_lost() const;

  const std::string& user_id() const { return user_id_; }
  const std::string& path() const { return path_; }
  db::DB* db() const { return db_.get(); }
  Checksum* checksum() const { return checksum_.get(); }
  Preferences* preferences() const { return preferences_.get(); }
  Storage* storage() const { return storage_.get(); }
  Indexes* indexes() const { return indexes_.get(); }
  Presence* presence() const { return presence_.get(); }
  LocalIndexes* local_indexes() const { return local_indexes_.get(); }

  // The engine environment of the store, for tests that make its files
  // fail; set before Open. Not owned.
  void set_env_for_testing(leveldb::Env* env) { env_ = env; }
  // The engine's memtable size, for tests that need a small amount of data
  // to flush it to a table and start a new log; set before Open. The engine
  // raises values under 64 KiB to that; 0 keeps its default.
  void set_write_buffer_size_for_testing(size_t bytes) { write_buffer_size_ = bytes; }
  // The repair helper program (empty: looked for, see db::FindRepairHelper)
  // and how long a repair may take before it is stopped and the open fails
  // as corrupt; set before Open.
  void set_repair_helper(const std::string& path) { repair_helper_ = path; }
  void set_repair_deadline_ms(int64_t ms) { repair_deadline_ms_ = ms; }
  // With false, InitializeObjects only loads the objects and
  // InitializeIndexes fills the autocomplete from them, one step after the
  // other on the calling thread; for tests that compare the two ways. Set
  // before InitializeObjects.
  void set_index_while_loading_for_testing(bool enabled) { index_while_loading_ = enabled; }

 private:
  // Loads the start-up kinds into `primed` (handing each thread to
  // `indexer`, when there is one, as it loads, and then the fill of the
  // other kinds), builds every kind's in-memory indexes and loads the
  // safe-to-open roots.
  void LoadStartupObjects(Payload* primed, StartupIndexer* indexer);
  // Adds the primed objects to the autocomplete, the threads only with
  // `threads`.
  void FillAutocomplete(const Payload& primed, bool threads);

  // Whether this load of `kind` records the "load_object_db" metric.
  bool ShouldRecordLoadMetric(proto::id::Type kind) EXCLUDES(load_metric_lock_);

  std::string user_id_;
  std::string api_url_;
  std::string path_;
  std::unique_ptr<db::Options> options_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Checksum> checksum_;
  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Indexes> indexes_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<LocalIndexes> local_indexes_;
  int64_t snapshot_storage_capacity_ = 0;
  bool has_snapshot_storage_capacity_ = false;
  leveldb::Env* env_ = nullptr;
  size_t write_buffer_size_ = 0;
  std::string repair_helper_;
  int64_t repair_deadline_ms_ = db::Options::kDefaultRepairDeadlineMs;

  // The application's delegate, once SetApplication ran; not owned.
  NetworkDelegate* application_ = nullptr;
  bool checksum_pass_armed_ = false;
  bool checksum_pass_seen_ = false;
  bool index_while_loading_ = true;
  // The payload InitializeObjects filled the autocomplete from, its number
  // of threads and how long that took; InitializeIndexes does not fill it
  // from that payload again.
  const Payload* filled_from_ = nullptr;
  int filled_threads_ = 0;
  double filled_ms_ = 0;

  // The last "load_object_db" sample of each kind (microseconds since
  // 1970) and the random source of the sampling; object loads run on many
  // threads at once.
  Mutex load_metric_lock_;
  std::map<proto::id::Type, int64_t> load_object_metric_usec_ GUARDED_BY(load_metric_lock_);
  std::mt19937 load_metric_random_ GUARDED_BY(load_metric_lock_);
  std::function<uint32_t()> load_metric_random_for_testing_ GUARDED_BY(load_metric_lock_);
};

template <typename T>
bool Database::ForceResyncForType(const std::function<bool(const T&)>& filter) {
  T prototype;
  const proto::id::Type kind = KindOfMessage(prototype);
  return ForceResyncForType(kind, [filter](const google::protobuf::Message& object) {
    return filter(static_cast<const T&>(object));
  });
}

}  // namespace syncer

#endif  // SYNCER_CORE_DATABASE_DATABASE_H_
