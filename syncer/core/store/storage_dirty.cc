// The scans of the markers of unsent edits, and the rewriting of unsent
// objects that still name a temporary id after it got its real id.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>

#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/prefix_scan.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

// Visits the ids in key order; the objects themselves are not read. A callback that keeps an id
// beyond its return has to copy it, since it gets the scan's slice.
void Storage::ForEachDirtyObject(const db::Snapshot* snapshot,
                                 const std::function<void(const leveldb::Slice& id)>& callback) {
  for (PrefixScan scan(db_, DirtyKey(std::string()), true, snapshot); scan.Valid(); scan.Next()) {
    callback(scan.tail());
  }
}

void Storage::ForEachDirtyChunk(const db::Snapshot* snapshot,
                                const std::function<void(const leveldb::Slice& container,
                                                         const leveldb::Slice& chunk)>& callback) {
  for (PrefixScan scan(db_, kDirtyChunkPrefix, true, snapshot); scan.Valid(); scan.Next()) {
    const leveldb::Slice tail = scan.tail();
    const size_t separator = static_cast<size_t>(FindChunkSeparatorIndex(tail));
    // A tail without '/' (index 0) gives an empty container and the tail
    // less its first byte, as the split of every chunk scan does.
    const leveldb::Slice container(tail.data(), separator);
    // A tail "t1/r1" has its separator at 2, so the container is "t1" and the chunk the last 2
    // bytes, "r1". Both slices point into the tail without a copy, so they hold only during the
    // callback.
    const leveldb::Slice chunk =
        separator < tail.size()
            ? leveldb::Slice(tail.data() + separator + 1, tail.size() - separator - 1)
            : leveldb::Slice();
    callback(container, chunk);
  }
}

// Only fills the batch; nothing changes until the caller writes it. Objects are read from the
// store, so rewrites still waiting in the batch are not seen here.
void Storage::ReplaceTempIdInDirtyObjects(leveldb::WriteBatch* batch, const std::string& temp_id,
                                          const std::string& real_id,
                                          const std::set<proto::id::Type>& kinds,
                                          const std::vector<std::string>& field_names) {
  ForEachDirtyObject(nullptr, [&](const leveldb::Slice& id) {
    // Objects that already have real ids were sent with the parent's temp
    // id and are settled by the save answer; only unsent new objects are
    // re-pointed here.
    if (!ID::IsTempId(id)) return;
    const proto::id::Type kind = ID::Type(id);
    // Tested before the read, so objects of other kinds cost no lookup.
    if (kinds.count(kind) == 0) return;
    std::unique_ptr<Type> type(Type::ForIdType(kind));
    std::unique_ptr<google::protobuf::Message> object(type->NewMessage());
    if (!object || !Read(id, object.get(), false)) return;
    const google::protobuf::Descriptor* descriptor = object->GetDescriptor();
    const google::protobuf::Reflection* reflection = object->GetReflection();
    bool changed = false;
    for (const std::string& name : field_names) {
      // Fields are looked up by name in each object, so one list of names can serve several kinds;
      // a kind that lacks a name, or has it with another type, skips it.
      const google::protobuf::FieldDescriptor* field = descriptor->FindFieldByName(name);
      if (field == nullptr || field->is_extension() || field->is_repeated() ||
          field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING) {
        continue;
      }
      // The whole value must equal the temp id. An id inside a longer string is not replaced.
      if (reflection->GetString(*object, field) != temp_id) continue;
      reflection->SetString(object.get(), field, real_id);
      changed = true;
    }
    if (changed) UpdateDirtyObject(id, *object, batch);
  });
}

// Replaces the record only and leaves the marker alone, so the object stays unsent as before.
void Storage::UpdateDirtyObject(const leveldb::Slice& id, const google::protobuf::Message& message,
                                leveldb::WriteBatch* batch) {
  // Cells have no record of their own here: they are stored inside their row's chunk, which
  // WriteChunk writes.
  if (ID::Type(id) == proto::id::CELL_SECTION) {
    LOG(WARN) << "Did not save write to cell: " << id.ToString();
    return;
  }
  std::string key;
  if (!ObjectKey(id.ToString(), &key)) {
    LOG(WARN) << "Did not rewrite object without a store key: " << id.ToString();
    return;
  }
  std::string value;
  message.SerializePartialToString(&value);
  batch->Put(key, value);
}

// Merges the roots of both marker scans into one set, so a thread with several unsent objects and
// rows appears once.
std::set<std::string> Storage::GetDirtyRootIds() {
  std::set<std::string> roots;
  db::Snapshot* snapshot = db_->GetSnapshot();
  ForEachDirtyObject(snapshot, [&](const leveldb::Slice& id) {
    // An object still under a temp id adds no root of its own.
    if (ID::IsTempId(id)) return;
    std::unique_ptr<Type> type(Type::Get(id));
    std::unique_ptr<google::protobuf::Message> object(type->NewMessage());
    if (!object || !Read(id, object.get(), false)) return;
    // The root is worked out from the object's contents, which is why it has to be read first; an
    // object that cannot be read is left out.
    roots.insert(type->root_id(*object));
  });
  // For a chunk the container in the marker key is itself the root, so no record is read. It is
  // added without the temp id check made for objects.
  ForEachDirtyChunk(snapshot, [&](const leveldb::Slice& container, const leveldb::Slice&) {
    roots.insert(container.ToString());
  });
  db_->ReleaseSnapshot(snapshot);
  return roots;
}

}  // namespace syncer
