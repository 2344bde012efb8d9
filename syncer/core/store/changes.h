// The change set: what one operation of the core changed.
//
// Every operation that writes to the store or to derived state (in-memory
// indexes, presence) is handed a Changes by its caller and adds to it: the
// ids of the objects written, the index lists touched, temporary ids that
// received real ids, spreadsheet rows written, parcels written or queued,
// presence ids, and two flags. When the operation is over the caller logs
// the summary (Log), asks whether anything is left to report (empty) and
// hands the editor its serialised form (SerializeForJs).
//
// Which written objects travel to the editor as full copies rather than as
// bare ids is the cache policy's choice (see AddObject).
//
// A plain value: copyable, no lock. One thread fills it at a time; parts
// that fill it under a lock of their own (the store, local indexes,
// presence) do so while holding that lock.

#ifndef SYNCER_CORE_STORE_CHANGES_H_
#define SYNCER_CORE_STORE_CHANGES_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace syncer {

class Type;

class Changes {
 public:
  // Who made the change set. Not interpreted here; the store stamps the
  // objects it writes for a SOURCE_LOCAL change set as written locally.
  enum Source {
    SOURCE_NETWORK = 1,
    SOURCE_LOCAL = 2,
  };

  // Which recorded objects are copied into the payload.
  enum CachePolicy {
    // The start-up kinds and dirty objects only.
    CACHE_STARTUP_AND_DIRTY = 0,
    // Every kind but sections, and dirty sections.
    CACHE_ALL_BUT_SECTIONS = 1,
    // Every object.
    CACHE_EVERYTHING = 2,
  };

  // Records `source` and the current time; everything else starts empty.
  explicit Changes(Source source);
  ~Changes();

  Changes(const Changes&) = default;
  Changes& operator=(const Changes&) = default;

  // Records one written object of kind `type`: its id, root id and kind
  // count, and a copy in the payload when the cache policy asks for one.
  // With `add_changed_indexes` the kind's AddChangedIndexes hook reports the
  // object's index lists. An object already recorded is ignored (the first
  // copy stays); a cell section is refused with a warning (cells are
  // recorded through AddCellRow).
  void AddObject(const Type& type, const google::protobuf::Message& object,
                 bool add_changed_indexes);

  // Makes room for `count` more recorded objects, for an operation that
  // knows how many it may record (a bulk apply).
  void ReserveObjects(size_t count) { ids_.reserve(ids_.size() + count); }

  // Records a written spreadsheet row. Every call counts in the summary, also
  // for a row already recorded.
  void AddCellRow(const std::string& document_id, const std::string& container_id,
                  const std::string& row_id);

  // Records that the entry `id` of the index list `index_id` changed. The
  // list is reported as patchable in place only while every change recorded
  // for it was in place and nobody asked to reload it. A temporary id that
  // AddTempId already mapped is recorded under its real id.
  void AddIndexChange(const std::string& index_id, const std::string& id, bool in_place);

  // Marks the list `index_id` for reloading; records no id.
  void ReloadIndex(const std::string& index_id);

  // The ids recorded for the list; an empty set when it has none. The
  // reference stays valid while the change set lives.
  const std::set<std::string>& GetIndexIds(const std::string& index_id) const;

  // Temporary id to real id, for objects; a later call for the same
  // temporary id overwrites.
  void AddTempId(const std::string& temp_id, const std::string& real_id);
  // The same for index lists named after a parent object.
  void AddIndexTempId(const std::string& temp_id, const std::string& real_id);

  // Appends a copy of a written parcel to the payload.
  void AddParcel(const Parcel& parcel);
  // Counts one queued download of a parcel of `type`.
  void AddPendingParcel(Parcel_Type type);

  // Copies `state` into the payload's rollout state.
  void SetRolloutState(const proto::rollouts::RolloutState& state);

  // Records the user, thread, folders and messaging threads of a session
  // whose presence changed.
  void AddPresence(const Session& session);
  // Records the user of a changed presence.
  void AddPresenceUser(const UserPresence& presence);

  // Records ids removed by a group tombstone.
  void AddTombstonedIds(const std::vector<std::string>& ids);
  void AddTombstonedIds(const std::set<std::string>& ids);

  void set_unread_count_changed() { unread_count_changed_ = true; }
  void set_leveldb_write_error() { leveldb_write_error_ = true; }
  bool unread_count_changed() const { return unread_count_changed_; }
  bool leveldb_write_error() const { return leveldb_write_error_; }

  // Must be set before the objects are recorded.
  void set_cache_policy(CachePolicy policy) { cache_policy_ = policy; }
  CachePolicy cache_policy() const { return cache_policy_; }

  Source source() const { return source_; }

  // Temporary id to real id of the objects that received their real ids.
  const std::map<std::string, std::string>& temp_ids() const { return temp_ids_; }

  // True when nothing is to be reported: no root, index change, cell row,
  // parcel, pending parcel or flag, and, unless `ignore_presence`, no
  // presence id.
  bool empty(bool ignore_presence = false) const;
  bool empty_ignoring_presence() const { return empty(true); }

  // Writes one DATA line with the per-kind counts, cell rows, parcels,
  // pending parcels, total and elapsed time, prefixed by the name of
  // `source`; writes nothing when no object, row or parcel was recorded.
  void Log(Source_Type source) const;

  // Appends the change set to `changes_data` and replaces its payload. With
  // `for_js` the index entries carry no ids (the editor reloads or patches
  // lists by name). `changes_data` must not be null.
  void Serialize(ChangesData* changes_data, bool for_js) const;
  void Serialize(ChangesData* data) const { Serialize(data, false); }
  // The form sent to the editor.
  void SerializeForJs(ChangesData* data) const { Serialize(data, true); }

 private:
  std::string Summary(Source_Type source) const;

  Source source_;
  int64_t start_usec_;
  // The written objects' ids: hashed, since an apply records one per
  // object; Serialize lists them in byte order.
  std::unordered_set<std::string> ids_;
  std::set<std::string> tombstoned_ids_;
  // One changed list: whether it is reloaded (else updated in place) and
  // the ids that changed in it.
  struct IndexChange {
    bool reload = false;
    std::set<std::string> ids;
  };
  // Every list changed or marked for reloading, by index id; held by value
  // so that a copied change set shares nothing with the original. Hashed:
  // each written index entry looks its list up; Serialize orders them.
  std::unordered_map<std::string, IndexChange> index_changes_;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> cell_rows_;
  int32_t num_cell_rows_;
  std::map<std::string, std::string> temp_ids_;
  std::map<std::string, std::string> index_temp_ids_;
  std::map<proto::id::Type, int32_t> type_counts_;
  std::set<std::string> root_ids_;
  // The root id recorded last: objects come root by root, so most
  // AddObject calls need no look-up in root_ids_.
  std::string last_root_id_;
  std::map<Parcel_Type, int32_t> pending_parcel_counts_;
  std::set<std::string> presence_user_ids_;
  std::set<std::string> presence_thread_ids_;
  std::set<std::string> presence_folder_ids_;
  std::set<std::string> presence_messaging_ids_;
  bool unread_count_changed_;
  bool leveldb_write_error_;
  Payload payload_;
  CachePolicy cache_policy_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_CHANGES_H_
