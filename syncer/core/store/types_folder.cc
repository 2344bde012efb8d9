// The folder and folder-object kinds' hooks: the shared and affinity lists
// of folders, the entries of each folder and of each placed object, the
// re-pointing of a folder's dependants when it receives its real id, its
// safe-to-open record and its autocomplete entry.

#include <string>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/order.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type_hooks.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace types {

// ---- Folder

// Neither list looks at `deleted`: an accessible folder stays listed.
void Folder::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                           const google::protobuf::Message& object, bool remove,
                           Changes* changes) const {
  const syncer::Folder* folder = Cast(object);
  if (folder == nullptr) return;
  const bool listed = !remove && !folder->inaccessible();
  hooks::WriteDouble(batch, changes, "Folder/standard/shared", folder->id(), folder->affinity(),
                     listed && folder->is_root_shared_folder());
  hooks::WriteDouble(batch, changes, "Folder/affinity", folder->id(), folder->affinity(),
                     listed && folder->folder_class() == proto::folders::FolderEnum_Class_STANDARD);
}

void Folder::ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                       const google::protobuf::Message&, const std::string& temp_id,
                                       const std::string& real_id, Changes* changes) const {
  if (storage == nullptr || temp_id.empty() || real_id.empty() || temp_id == real_id) return;
  Indexes(storage->db())
      .ReplaceParentId(batch, temp_id, real_id,
                       {"FolderObject/folder", "FolderMember", "InvitedFolderMember", "Workgroup"},
                       changes);
  storage->ReplaceTempIdInDirtyObjects(
      batch, temp_id, real_id,
      {proto::id::FOLDER_OBJECT, proto::id::FOLDER_MEMBER, proto::id::INVITED_FOLDER_MEMBER,
       proto::id::FOLDER},
      {"folder_id", "root_id", "object_id", "full_path", "parent_id"});
}

void Folder::UpdateLocalIndexes(const google::protobuf::Message& object, Storage*,
                                LocalIndexes* local_indexes, Changes*) const {
  const syncer::Folder* folder = Cast(object);
  if (folder != nullptr && local_indexes != nullptr) {
    local_indexes->autocomplete()->AddFolder(*folder);
  }
}

void Folder::UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                            Checksum* checksum, Source_Type source) const {
  if (checksum == nullptr) return;
  // A folder that cannot have records is not marked safe to open either.
  if (!checksum->Update(batch, *this, object, source)) return;
  const syncer::Folder* folder = Cast(object);
  if (folder != nullptr && folder->force_root_id_safe_to_open()) {
    checksum->MarkRootIdSafeToOpen(folder->id(), batch);
  }
}

// ---- FolderObject

// A folder lists its entries from the largest position to the smallest;
// an entry without a position is listed only under the object it places.
void FolderObject::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                                 const google::protobuf::Message& object, bool remove,
                                 Changes* changes) const {
  const syncer::FolderObject* entry = Cast(object);
  if (entry == nullptr) return;
  const bool live = !remove && !entry->deleted();
  std::string list;
  if (hooks::ScopedList("FolderObject/folder", entry->folder_id(), &list)) {
    hooks::WriteString(batch, changes, list, entry->id(), Order::Reverse(entry->position()),
                       live && !entry->position().empty());
  }
  if (hooks::ScopedList("FolderObject/object", entry->object_id(), &list)) {
    hooks::WriteString(batch, changes, list, entry->id(), entry->id(), live);
  }
}

void FolderObject::AddChangedIndexes(const google::protobuf::Message& object,
                                     Changes* changes) const {
  const syncer::FolderObject* entry = Cast(object);
  if (entry == nullptr || changes == nullptr) return;
  std::string list;
  if (hooks::ScopedList("FolderObject/folder", entry->folder_id(), &list)) {
    changes->AddIndexChange(list, entry->id(), /*in_place=*/true);
  }
  if (hooks::ScopedList("FolderObject/object", entry->object_id(), &list)) {
    changes->AddIndexChange(list, entry->id(), /*in_place=*/true);
  }
}

}  // namespace types
}  // namespace syncer
