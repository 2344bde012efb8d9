// The element-configuration and CRM kinds' hooks. None of these kinds keeps
// checksum records. Element configurations have one list and an
// autocomplete entry; record views that belong to a thread are listed under
// that thread.

#include <string>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/type_hooks.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace types {

namespace {

// "ThreadRecordView/" + the thread of a view id of four parts (two record
// parts, user and thread, thread); false for views of a user alone and ids
// that do not parse.
bool ThreadRecordViewList(const std::string& view_id, std::string* list) {
  // The size test runs before parts[3] is read, so an id that splits into fewer parts never
  // reaches past the end of the vector. On any count other than four, list is left as the caller
  // passed it.
  const std::vector<std::string> parts = ID::parseVantorelleRecordViewSyncerId(view_id);
  return parts.size() == 4 && hooks::ScopedList("ThreadRecordView", parts[3], list);
}

}  // namespace

// ---- ElementConfig

void ElementConfig::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                                  const google::protobuf::Message& object, bool remove,
                                  Changes* changes) const {
  const syncer::ElementConfig* config = Cast(object);
  if (config == nullptr) return;
  // One list holds the configurations of all parents, so no scope is needed. The id is both entry
  // and sort key, so a changed configuration keeps its place. Disabling one is enough to drop it:
  // with remove and deleted false but disabled true, the last argument is false.
  hooks::WriteString(batch, changes, "ElementConfig/all", config->id(), config->id(),
                     !remove && !config->deleted() && !config->disabled());
}

// No state is tested here, unlike in UpdateIndexes: a deleted or disabled configuration is handed
// to autocomplete too.
void ElementConfig::UpdateLocalIndexes(const google::protobuf::Message& object, Storage*,
                                       LocalIndexes* local_indexes, Changes*) const {
  const syncer::ElementConfig* config = Cast(object);
  if (config != nullptr && local_indexes != nullptr) {
    local_indexes->autocomplete()->AddElementConfig(*config);
  }
}

// The list name and id must match those UpdateIndexes writes, or the change would be reported for
// a list that does not hold the entry.
void ElementConfig::AddChangedIndexes(const google::protobuf::Message& object,
                                      Changes* changes) const {
  const syncer::ElementConfig* config = Cast(object);
  if (config != nullptr && changes != nullptr) {
    changes->AddIndexChange("ElementConfig/all", config->id(), /*in_place=*/true);
  }
}

void ElementConfig::UpdateChecksum(leveldb::WriteBatch*, const google::protobuf::Message&,
                                   Checksum*, Source_Type) const {}

// ---- CRM kinds

void VantorelleRecord::UpdateChecksum(leveldb::WriteBatch*, const google::protobuf::Message&,
                                      Checksum*, Source_Type) const {}

// The thread comes from the view's id and not from a field, so a view with a given id belongs to
// the same list for good. A view without a thread returns before anything is written.
void VantorelleRecordView::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*,
                                         LocalIndexes*, const google::protobuf::Message& object,
                                         bool remove, Changes* changes) const {
  const syncer::VantorelleRecordView* view = Cast(object);
  std::string list;
  if (view == nullptr || !ThreadRecordViewList(view->id(), &list)) return;
  hooks::WriteString(batch, changes, list, view->id(), view->id(), !remove && !view->deleted());
}

// Goes through the same ThreadRecordViewList test as UpdateIndexes, so views that have no list
// report no change. A deleted view is still reported, because its entry has just gone from the
// list.
void VantorelleRecordView::AddChangedIndexes(const google::protobuf::Message& object,
                                             Changes* changes) const {
  const syncer::VantorelleRecordView* view = Cast(object);
  std::string list;
  if (view == nullptr || changes == nullptr || !ThreadRecordViewList(view->id(), &list)) return;
  changes->AddIndexChange(list, view->id(), /*in_place=*/true);
}

void VantorelleRecordView::UpdateChecksum(leveldb::WriteBatch*, const google::protobuf::Message&,
                                          Checksum*, Source_Type) const {}

void VantorelleRecordDescribeView::UpdateChecksum(leveldb::WriteBatch*,
                                                  const google::protobuf::Message&, Checksum*,
                                                  Source_Type) const {}

void VantorelleRecordDescribeLayoutsView::UpdateChecksum(leveldb::WriteBatch*,
                                                         const google::protobuf::Message&,
                                                         Checksum*, Source_Type) const {}

}  // namespace types
}  // namespace syncer
