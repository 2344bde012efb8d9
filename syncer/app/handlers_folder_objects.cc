// Handlers' shared steps on folder entries: removing an object from its
// folders and placing a new entry at either end of a folder.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "syncer.pb.h"
#include "syncer/app/handlers.h"
#include "syncer/app/handlers_util.h"
#include "syncer/core/database.h"
#include "syncer/core/indexes.h"
#include "syncer/core/order.h"
#include "syncer/core/storage.h"

namespace syncer {

namespace {

// Field numbers appended to a removed entry's dirty list.
constexpr int kPositionField = 9;
constexpr int kDeletedField = 3;

}  // namespace

bool Handlers::DeleteFolderObjects(const std::string& object_id, Changes* changes,
                                   const std::string& deletion_id) {
  StoreEdit edit(database_->storage());
  DeleteFolderObjects(object_id, deletion_id, &edit);
  return edit.Save(changes);
}

void Handlers::DeleteFolderObjects(const std::string& object_id, const std::string& deletion_id,
                                   StoreEdit* edit) {
  std::vector<std::string> ids;
  database_->indexes()->ReadIds("FolderObject/object/" + object_id, &ids);
  for (const std::string& id : ids) {
    auto entry = std::make_shared<FolderObject>();
    if (!edit->storage()->Read(id, entry.get(), true)) continue;
    // An empty position also takes the entry out of its folder's index.
    entry->set_position("");
    entry->set_deleted(true);
    if (!deletion_id.empty()) entry->set_deletion_id(deletion_id);
    entry->add_dirty(kPositionField);
    entry->add_dirty(kDeletedField);
    edit->Add(std::move(entry));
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
