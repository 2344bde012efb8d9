// The persistent index lists: ordered runs of "index/" keys whose order is
// the order of a list the editor pages through (an inbox of threads, the
// messages of a thread, the sections of a document) and whose values are
// the listed object ids, so that a page is read without reading objects.
//
// One entry is the triple (index name, sort value, object id), stored as
// Key(name, sort value, id) -> id. Entries of a list are therefore ordered by
// sort value, then by id. A name is fixed ("Thread/all") or a family name,
// "/" and a parent object id ("Message/" + thread id).
//
// The kinds' index hooks write entries with the static writers, always into
// the batch of the store operation that writes the object; nothing here
// writes the store on its own. Readers read the store directly, each through
// one snapshot. No lock: writers run under the store's lock and only touch
// the caller's batch and change set.

#ifndef SYNCER_CORE_STORE_INDEXES_H_
#define SYNCER_CORE_STORE_INDEXES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "leveldb/slice.h"

namespace leveldb {
class WriteBatch;
}  // namespace leveldb

namespace syncer {

class Changes;

namespace db {
class DB;
}  // namespace db

class Indexes {
 public:
  // `db` is not owned and must outlive the handle.
  explicit Indexes(db::DB* db) : db_(db) {}

  // "index/" + name + "/" + sort value + "#" + id.
  static std::string Key(const std::string& index, const std::string& sort_value,
                         const std::string& id);

  // Puts the entry into `batch`, or deletes it when `remove`, and records
  // the list and the id in `changes` (as not changed in place) either way.
  static void WriteEntry(leveldb::WriteBatch* batch, Changes* changes, const std::string& index,
                         const std::string& id, const std::string& sort_value, bool remove);
  // WriteEntry with the 8-byte sort value of `value`, ascending or
  // descending.
  static void WriteUint64Entry(leveldb::WriteBatch* batch, Changes* changes,
                               const std::string& index, const std::string& id, uint64_t value,
                               bool remove, bool descending);
  // WriteEntry with the 8-byte sort value of `value`, largest first.
  static void WriteDoubleEntry(leveldb::WriteBatch* batch, Changes* changes,
                               const std::string& index, const std::string& id, double value,
                               bool remove);

  // Called per entry with its id and its stored sort value; the slices
  // point into the store's iterator and live for the call only.
  using EntryVisitor =
      std::function<void(const leveldb::Slice& id, const leveldb::Slice& sort_value)>;

  // Appends the ids of the list `index` in list order.
  void ReadIds(const std::string& index, std::vector<std::string>* ids) const;
  // Appends (id, sort value) for every entry of the list in list order.
  void ReadEntries(const std::string& index,
                   std::vector<std::pair<std::string, std::string>>* entries) const;
  // Visits every entry of the list in list order, straight from the
  // store's iterator: readers that copy the entries elsewhere copy once.
  void ForEachEntry(const std::string& index, const EntryVisitor& visit) const;
  // Whether the list has at least one entry.
  bool HasEntries(const std::string& index) const;

  // Adds to `batch` a delete of every entry whose index name begins with
  // `prefix` (no separator is added: "Thread" also covers "ThreadMember/").
  void DeleteIndex(leveldb::WriteBatch* batch, const std::string& prefix) const;
  // Every index entry of the store.
  void DeleteAll(leveldb::WriteBatch* batch) const;
  // Adds to `batch` what turns the store into what DeleteIndex(`prefix`)
  // followed by `rebuilt` would make of it, and nothing more: a put only
  // where the stored value differs or is missing, a delete only of a stored
  // entry under `prefix` that `rebuilt` does not put again (and the deletes
  // of `rebuilt` outside `prefix`). A rebuild over current entries writes
  // nothing. Where the store holds no entry under `prefix`, `rebuilt` is
  // appended as it is, without the comparison.
  void ReplaceIndex(leveldb::WriteBatch* batch, const std::string& prefix,
                    const leveldb::WriteBatch& rebuilt) const;

  // Moves the entries of each list family + "/" + temp_parent to family +
  // "/" + real_parent (same sort values and ids) in `batch`, and records each
  // renaming in `changes`, also when the list had no entry.
  void ReplaceParentId(leveldb::WriteBatch* batch, const std::string& temp_parent,
                       const std::string& real_parent, const std::vector<const char*>& families,
                       Changes* changes) const;

 private:
  // Calls `visit(key, value)` for every key that begins with `prefix`, in
  // key order, through one snapshot, until `visit` answers false. Visits
  // nothing on a store without an engine.
  template <typename Visit>
  void Scan(const std::string& prefix, bool fill_cache, Visit visit) const;

  db::DB* const db_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_INDEXES_H_
