// The workgroup kind's hooks: the lists of all, joined and discoverable
// workgroups, its autocomplete entry, and the re-pointing of its members
// when it receives its real id. Companies keep every default.

#include <string>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type_hooks.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace types {

namespace {

// The signed-in user is a member: a member level is set and not negative
// (REMOVED is).
bool IsJoined(const syncer::Workgroup& workgroup) {
  return workgroup.has_member_level() && static_cast<int>(workgroup.member_level()) >= 0;
}

}  // namespace

// A stored workgroup is in "Workgroup/all" and in exactly one of the other
// two lists.
void Workgroup::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                              const google::protobuf::Message& object, bool remove,
                              Changes* changes) const {
  const syncer::Workgroup* workgroup = Cast(object);
  if (workgroup == nullptr) return;
  const bool live = !remove && !workgroup->deleted();
  const std::string& id = workgroup->id();
  const double affinity = workgroup->affinity();
  hooks::WriteDouble(batch, changes, "Workgroup/all", id, affinity, live);
  hooks::WriteDouble(batch, changes, "Workgroup/joined", id, affinity,
                     live && IsJoined(*workgroup));
  hooks::WriteDouble(batch, changes, "Workgroup/discoverable", id, affinity,
                     live && !IsJoined(*workgroup));
}

void Workgroup::AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const {
  const syncer::Workgroup* workgroup = Cast(object);
  if (workgroup == nullptr || changes == nullptr) return;
  changes->AddIndexChange("Workgroup/all", workgroup->id(), /*in_place=*/true);
  changes->AddIndexChange("Workgroup/joined", workgroup->id(), /*in_place=*/true);
  changes->AddIndexChange("Workgroup/discoverable", workgroup->id(), /*in_place=*/true);
}

void Workgroup::UpdateLocalIndexes(const google::protobuf::Message& object, Storage*,
                                   LocalIndexes* local_indexes, Changes*) const {
  const syncer::Workgroup* workgroup = Cast(object);
  if (workgroup != nullptr && local_indexes != nullptr) {
    local_indexes->autocomplete()->AddWorkgroup(*workgroup);
  }
}

// The per-user member lists are named by the user and stay.
void Workgroup::ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                          const google::protobuf::Message&,
                                          const std::string& temp_id, const std::string& real_id,
                                          Changes* changes) const {
  if (storage == nullptr || temp_id.empty() || real_id.empty() || temp_id == real_id) return;
  Indexes(storage->db()).ReplaceParentId(batch, temp_id, real_id, {"WorkgroupMember"}, changes);
  storage->ReplaceTempIdInDirtyObjects(batch, temp_id, real_id,
                                       {proto::id::WORKGROUP, proto::id::WORKGROUP_MEMBER},
                                       {"workgroup_id", "root_id"});
}

}  // namespace types
}  // namespace syncer
