#include "syncer/core/store/type_hooks.h"

#include <google/protobuf/message.h>

#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace types {
namespace hooks {

bool ReadObjectOfKind(Storage* storage, const std::string& id, proto::id::Type kind,
                      google::protobuf::Message* out) {
  out->Clear();
  if (storage == nullptr || id.empty() || ID::Type(id) != kind) return false;
  if (storage->Read(id, out, /*follow_temp_id=*/false)) return true;
  out->Clear();
  return false;
}

const std::string& OwnUserId(const LocalIndexes* local_indexes) {
  static const std::string* const kNone = new std::string();
  return local_indexes != nullptr ? local_indexes->user_id() : *kNone;
}

bool ScopedList(const char* family, const std::string& scope, std::string* name) {
  if (scope.empty()) return false;
  *name = family;
  name->push_back('/');
  name->append(scope);
  return true;
}

void WriteNumber(leveldb::WriteBatch* batch, Changes* changes, const std::string& index,
                 const std::string& id, int64_t value, bool present, bool descending) {
  // Sort values compare as unsigned 64-bit numbers.
  Indexes::WriteUint64Entry(batch, changes, index, id, static_cast<uint64_t>(value), !present,
                            descending);
}

void WriteDouble(leveldb::WriteBatch* batch, Changes* changes, const std::string& index,
                 const std::string& id, double value, bool present) {
  Indexes::WriteDoubleEntry(batch, changes, index, id, value, !present);
}

void WriteString(leveldb::WriteBatch* batch, Changes* changes, const std::string& index,
                 const std::string& id, const std::string& sort_value, bool present) {
  Indexes::WriteEntry(batch, changes, index, id, sort_value, !present);
}

// The hooks run inside the store operation that holds the store's lock; the
// analysis cannot follow it through the hook's storage pointer.
void DereferenceParcel(Storage* storage, Parcel_Type type,
                       const std::string& key) NO_THREAD_SAFETY_ANALYSIS {
  if (storage->write_state() == nullptr) {
    LOG(WARN) << "Parcel " << key << " not released: no store write in progress";
    return;
  }
  storage->DereferenceParcel(type, key);
}

void QueueParcelDownload(Storage* storage, leveldb::WriteBatch* batch, Parcel_Type type,
                         const std::string& key,
                         const std::string& version) NO_THREAD_SAFETY_ANALYSIS {
  if (storage->write_state() == nullptr) {
    LOG(WARN) << "Parcel " << key << " not queued: no store write in progress";
    return;
  }
  storage->QueueParcelDownload(batch, type, key, version);
}

}  // namespace hooks
}  // namespace types
}  // namespace syncer
