// Small helpers shared by the kinds' hooks (types_*.cc): reads of related
// objects that never mistake an id of another kind for the one asked for,
// and the store operations the hooks reach while the store operation that
// runs them holds the store's lock.

#ifndef SYNCER_CORE_STORE_TYPE_HOOKS_H_
#define SYNCER_CORE_STORE_TYPE_HOOKS_H_

#include <cstdint>
#include <string>

#include "id.pb.h"
#include "syncer.pb.h"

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
class LocalIndexes;
class Storage;

namespace types {
namespace hooks {

// Reads the object stored under `id` (temporary ids are not followed) into
// `out`. False, with `out` cleared, when there is no store, the id is
// empty, names a kind other than `kind`, or nothing readable is stored.
bool ReadObjectOfKind(Storage* storage, const std::string& id, proto::id::Type kind,
                      google::protobuf::Message* out);

// The signed-in user's id; empty without in-memory indexes.
const std::string& OwnUserId(const LocalIndexes* local_indexes);

// family + "/" + scope, for the lists named after a parent object. False
// when `scope` is empty: such a list would gather unrelated objects.
bool ScopedList(const char* family, const std::string& scope, std::string* name);

// Integer and double entries of the "index/" lists (Indexes' writers),
// present when `present`.
void WriteNumber(leveldb::WriteBatch* batch, Changes* changes, const std::string& index,
                 const std::string& id, int64_t value, bool present, bool descending);
void WriteDouble(leveldb::WriteBatch* batch, Changes* changes, const std::string& index,
                 const std::string& id, double value, bool present);
void WriteString(leveldb::WriteBatch* batch, Changes* changes, const std::string& index,
                 const std::string& id, const std::string& sort_value, bool present);

// The store's parcel operations of the running write. Both need the write
// state of an operation in progress; without one (an operation that opened
// none) they log and do nothing instead of ending the process.
void DereferenceParcel(Storage* storage, Parcel_Type type, const std::string& key);
void QueueParcelDownload(Storage* storage, leveldb::WriteBatch* batch, Parcel_Type type,
                         const std::string& key, const std::string& version);

}  // namespace hooks
}  // namespace types
}  // namespace syncer

#endif  // SYNCER_CORE_STORE_TYPE_HOOKS_H_
