// Handlers' shared steps on folder entries: removing an object from its
// folders and placing a new entry at either end of a folder.

#include <string>
#include <vector>

#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/order.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to a removed entry's dirty list.
constexpr int kPositionField = 9;
constexpr int kDeletedField = 3;

}  // namespace

bool Handlers::DeleteFolderObjects(const std::string& object_id, Changes* changes,
                                   const std::string& deletion_id) {
  std::vector<FolderObject> entries;
  RemoveFolderObjects(object_id, deletion_id, &entries);
  std::vector<const google::protobuf::Message*> objects;
  objects.reserve(entries.size());
  for (const FolderObject& entry : entries) objects.push_back(&entry);
  return database_->storage()->SaveObjects(objects, changes);
}

void Handlers::RemoveFolderObjects(const std::string& object_id, const std::string& deletion_id,
                                   std::vector<FolderObject>* entries) {
  std::vector<std::string> ids;
  database_->indexes()->ReadIds("FolderObject/object/" + object_id, &ids);
  entries->reserve(entries->size() + ids.size());
  for (const std::string& id : ids) {
    FolderObject entry;
    if (!database_->storage()->Read(id, &entry, true)) continue;
    // An empty position also takes the entry out of its folder's index.
    entry.set_position("");
    entry.set_deleted(true);
    if (!deletion_id.empty()) entry.set_deletion_id(deletion_id);
    entry.add_dirty(kPositionField);
    entry.add_dirty(kDeletedField);
    entries->push_back(std::move(entry));
  }
}

std::string Handlers::NewFolderObjectPosition(const std::string& folder_id, bool at_bottom) {
  std::vector<std::string> ids;
  database_->indexes()->ReadIds("FolderObject/folder/" + folder_id, &ids);
  return NewPositionBeyond(ids, at_bottom);
}

std::string Handlers::NewPositionBeyond(const std::vector<std::string>& ids, bool at_bottom) {
  if (!ids.empty()) {
    // The index lists the highest position first.
    FolderObject neighbour;
    if (database_->storage()->Read(at_bottom ? ids.back() : ids.front(), &neighbour, true)) {
      return at_bottom ? Order::Generate("", neighbour.position())
                       : Order::Generate(neighbour.position(), "");
    }
  }
  return Order::Generate("", "");
}

}  // namespace syncer
