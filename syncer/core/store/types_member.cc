// The member and invitation kinds' hooks: each is listed under its parent
// (thread, folder, workgroup, company) in member-id order while it is in
// force; the signed-in user's thread member decides whether its thread is
// unread; workgroup and company members feed the in-memory lookups, and
// company members autocomplete and the contact lists.

#include <string>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type_hooks.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace types {

namespace {

// Puts or deletes the member's entry of family + "/" + scope, sorted by the
// member's id.
void WriteMemberEntry(leveldb::WriteBatch* batch, Changes* changes, const char* family,
                      const std::string& scope, const std::string& id, bool present) {
  // A scope for which ScopedList gives no list is skipped whole: nothing is put and nothing is
  // deleted.
  std::string list;
  if (!hooks::ScopedList(family, scope, &list)) return;
  // The id serves as entry and as sort key. The key therefore depends on nothing that can change
  // in the member but its scope, and a delete finds the entry whatever level or flag the older
  // copy had.
  hooks::WriteString(batch, changes, list, id, id, present);
}

// Counterpart of WriteMemberEntry: the same family and scope lead to the same list name, so
// callers must pass the pairs they use in UpdateIndexes. It accepts null changes, which is why the
// callers below do not test for it.
void ReportMemberList(Changes* changes, const char* family, const std::string& scope,
                      const std::string& id) {
  std::string list;
  if (changes == nullptr || !hooks::ScopedList(family, scope, &list)) return;
  changes->AddIndexChange(list, id, /*in_place=*/true);
}

// Removed, deleted, or of a negative level (REMOVED; JOINED for
// invitations), or, for the kinds that have the flag, disabled.
template <typename T>
bool IsOut(const T& member, bool remove) {
  // The cast lets the level enum be compared with zero as a number: level -1 is out, while level 0
  // still counts as in force.
  return remove || member.deleted() || static_cast<int>(member.level()) < 0;
}

// Kept apart from IsOut because it needs a disabled() accessor: a kind without one cannot
// instantiate this template and has to use IsOut.
template <typename T>
bool IsOutOrDisabled(const T& member, bool remove) {
  return IsOut(member, remove) || member.disabled();
}

// The empty test matters when no own user is known: without it, a member with an empty user_id
// would match the empty own id and be taken for the user's own.
bool IsOwnMember(const syncer::ThreadMember& member, LocalIndexes* local_indexes) {
  const std::string& own_user = hooks::OwnUserId(local_indexes);
  return !own_user.empty() && member.user_id() == own_user;
}

}  // namespace

// ---- ThreadMember

void ThreadMember::UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes*,
                                 LocalIndexes* local_indexes,
                                 const google::protobuf::Message& object, bool remove,
                                 Changes* changes) const {
  const syncer::ThreadMember* member = Cast(object);
  if (member == nullptr) return;
  if (IsOwnMember(*member, local_indexes)) {
    // The own member's seen sequence decides whether the thread is unread.
    syncer::Thread thread;
    // If the thread cannot be read, only its unread entries are left as they are. The member's own
    // entry further down is still written.
    if (hooks::ReadObjectOfKind(storage, member->thread_id(), proto::id::THREAD, &thread)) {
      // The unread state is worked out from the stored thread and the member copy passed in, so
      // the new seen sequence counts although the batch has not been written yet.
      WriteThreadUnreadEntries(batch, thread, LocalIndexes::IsThreadUnread(thread, *member), remove,
                               changes);
    }
  }
  // Runs for the own member as well: the block above adds to this entry and does not replace it.
  WriteMemberEntry(batch, changes, "ThreadMember", member->thread_id(), member->id(),
                   !IsOutOrDisabled(*member, remove));
}

// Keeps the in-memory unread state in step with the own member. Other people's members return
// early, as their seen state has no bearing on the user's unread count.
void ThreadMember::UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                                      LocalIndexes* local_indexes, Changes* changes) const {
  const syncer::ThreadMember* member = Cast(object);
  if (member == nullptr || !IsOwnMember(*member, local_indexes)) return;
  syncer::Thread thread;
  if (!hooks::ReadObjectOfKind(storage, member->thread_id(), proto::id::THREAD, &thread)) return;
  // The count has to be taken before UpdateUnreadThread, which can change it; read afterwards, the
  // comparison would always find them equal.
  const int32_t before = local_indexes->NumUnreadChats();
  local_indexes->UpdateUnreadThread(thread, *member);
  // Only a real difference is reported: going from 3 unread chats to 4 sets the flag, while an
  // update that leaves 3 at 3 does not. With null changes the count is still updated, just not
  // reported.
  if (local_indexes->NumUnreadChats() != before && changes != nullptr) {
    changes->set_unread_count_changed();
  }
}

// Reports the list whether or not the member is still in force, since leaving the list is a change
// to it too.
void ThreadMember::AddChangedIndexes(const google::protobuf::Message& object,
                                     Changes* changes) const {
  const syncer::ThreadMember* member = Cast(object);
  if (member != nullptr)
    ReportMemberList(changes, "ThreadMember", member->thread_id(), member->id());
}

// ---- InvitedThreadMember

void InvitedThreadMember::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*,
                                        LocalIndexes*, const google::protobuf::Message& object,
                                        bool remove, Changes* changes) const {
  const syncer::InvitedThreadMember* member = Cast(object);
  if (member == nullptr) return;
  // JOINED is a negative level for invitations, so an accepted invitation fails this test and its
  // entry is deleted without the invitation being marked deleted.
  WriteMemberEntry(batch, changes, "InvitedThreadMember", member->thread_id(), member->id(),
                   !IsOut(*member, remove));
}

void InvitedThreadMember::AddChangedIndexes(const google::protobuf::Message& object,
                                            Changes* changes) const {
  const syncer::InvitedThreadMember* member = Cast(object);
  if (member == nullptr) return;
  ReportMemberList(changes, "InvitedThreadMember", member->thread_id(), member->id());
}

// ---- FolderMember

void FolderMember::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                                 const google::protobuf::Message& object, bool remove,
                                 Changes* changes) const {
  const syncer::FolderMember* member = Cast(object);
  if (member == nullptr) return;
  // A folder member who is disabled leaves the list just like a deleted one, and comes back on the
  // next update that finds the flag cleared.
  WriteMemberEntry(batch, changes, "FolderMember", member->folder_id(), member->id(),
                   !IsOutOrDisabled(*member, remove));
}

void FolderMember::AddChangedIndexes(const google::protobuf::Message& object,
                                     Changes* changes) const {
  const syncer::FolderMember* member = Cast(object);
  if (member != nullptr)
    ReportMemberList(changes, "FolderMember", member->folder_id(), member->id());
}

// ---- InvitedFolderMember

void InvitedFolderMember::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*,
                                        LocalIndexes*, const google::protobuf::Message& object,
                                        bool remove, Changes* changes) const {
  const syncer::InvitedFolderMember* member = Cast(object);
  if (member == nullptr) return;
  // Uses IsOut, as for thread invitations: only removal, deletion or a negative level ends the
  // entry.
  WriteMemberEntry(batch, changes, "InvitedFolderMember", member->folder_id(), member->id(),
                   !IsOut(*member, remove));
}

void InvitedFolderMember::AddChangedIndexes(const google::protobuf::Message& object,
                                            Changes* changes) const {
  const syncer::InvitedFolderMember* member = Cast(object);
  if (member == nullptr) return;
  ReportMemberList(changes, "InvitedFolderMember", member->folder_id(), member->id());
}

// ---- WorkgroupMember

void WorkgroupMember::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                                    const google::protobuf::Message& object, bool remove,
                                    Changes* changes) const {
  const syncer::WorkgroupMember* member = Cast(object);
  if (member == nullptr) return;
  // Worked out once for both lists, so that a member cannot be present in one and absent from the
  // other.
  const bool present = !IsOutOrDisabled(*member, remove);
  WriteMemberEntry(batch, changes, "WorkgroupMember", member->workgroup_id(), member->id(),
                   present);
  // The second list answers the reverse question. A member M of workgroup W for user U is entered
  // under "WorkgroupMember/W" and under "WorkgroupMember/user/U", both times as M.
  WriteMemberEntry(batch, changes, "WorkgroupMember/user", member->user_id(), member->id(),
                   present);
}

// Members that are deleted or disabled are passed on as well; this hook does not filter by state.
void WorkgroupMember::UpdateLocalIndexes(const google::protobuf::Message& object, Storage*,
                                         LocalIndexes* local_indexes, Changes*) const {
  const syncer::WorkgroupMember* member = Cast(object);
  if (member != nullptr && local_indexes != nullptr) local_indexes->UpdateWorkgroupMember(*member);
}

// Fills the workgroup lookups from the stored members, through the same call that
// UpdateLocalIndexes makes for a single one. The payload is not used: the members are read from
// storage here.
void WorkgroupMember::InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                                             const Payload&) const {
  if (storage == nullptr || local_indexes == nullptr) return;
  storage->ReadType(
      proto::id::WORKGROUP_MEMBER,
      [local_indexes](const leveldb::Slice&, const google::protobuf::Message& object) {
        const syncer::WorkgroupMember* member = Cast(object);
        if (member != nullptr) local_indexes->UpdateWorkgroupMember(*member);
      });
}

// Names both lists that UpdateIndexes writes. A list added there needs its line here too.
void WorkgroupMember::AddChangedIndexes(const google::protobuf::Message& object,
                                        Changes* changes) const {
  const syncer::WorkgroupMember* member = Cast(object);
  if (member == nullptr) return;
  ReportMemberList(changes, "WorkgroupMember", member->workgroup_id(), member->id());
  ReportMemberList(changes, "WorkgroupMember/user", member->user_id(), member->id());
}

// ---- CompanyMember

// An enabled member is listed under "CompanyMember/", a disabled one under
// "CompanyMember/disabled/", never both.
void CompanyMember::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                                  const google::protobuf::Message& object, bool remove,
                                  Changes* changes) const {
  const syncer::CompanyMember* member = Cast(object);
  if (member == nullptr) return;
  // Both entries are written on every update, one put and the other deleted. For a live member
  // whose disabled flag turns true, this call gets false and the next gets true, which moves the
  // member across without knowing its earlier state.
  WriteMemberEntry(batch, changes, "CompanyMember", member->company_id(), member->id(),
                   !IsOutOrDisabled(*member, remove));
  // IsOut is used here because IsOutOrDisabled would cancel the disabled() test and leave this
  // list empty. A removed or deleted member ends up in neither list.
  WriteMemberEntry(batch, changes, "CompanyMember/disabled", member->company_id(), member->id(),
                   !IsOut(*member, remove) && member->disabled());
}

// One member feeds two separate structures, autocomplete and the company lookups. The contact
// lists are not touched here; RebuildLocalIndexes renews them.
void CompanyMember::UpdateLocalIndexes(const google::protobuf::Message& object, Storage*,
                                       LocalIndexes* local_indexes, Changes*) const {
  const syncer::CompanyMember* member = Cast(object);
  if (member == nullptr || local_indexes == nullptr) return;
  local_indexes->autocomplete()->AddCompanyMember(*member);
  local_indexes->UpdateCompanyMember(*member);
}

void CompanyMember::RebuildLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                                        Changes* changes) const {
  // The contact lists depend on who is in the own company.
  if (storage != nullptr && local_indexes != nullptr) {
    // Passing changes along lets the rebuild report what it alters, unlike the call at
    // initialization.
    local_indexes->RebuildContactIndexes(storage, changes);
  }
}

void CompanyMember::InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                                           const Payload&) const {
  if (storage == nullptr || local_indexes == nullptr) return;
  // All stored members go into the lookups before the contact lists are built, because those lists
  // depend on who is in the own company. Building them first would work from incomplete lookups.
  storage->ReadType(
      proto::id::COMPANY_MEMBER,
      [local_indexes](const leveldb::Slice&, const google::protobuf::Message& object) {
        const syncer::CompanyMember* member = Cast(object);
        if (member != nullptr) local_indexes->UpdateCompanyMember(*member);
      });
  // Null changes: this is the first fill, so there is no Changes object to report to.
  local_indexes->RebuildContactIndexes(storage, nullptr);
}

// Both lists are named whatever the disabled flag says. The object shows only its present state,
// and a flipped flag alters the list it left as well as the one it joined.
void CompanyMember::AddChangedIndexes(const google::protobuf::Message& object,
                                      Changes* changes) const {
  const syncer::CompanyMember* member = Cast(object);
  if (member == nullptr) return;
  ReportMemberList(changes, "CompanyMember", member->company_id(), member->id());
  ReportMemberList(changes, "CompanyMember/disabled", member->company_id(), member->id());
}

// ---- InvitedCompanyMember

void InvitedCompanyMember::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*,
                                         LocalIndexes*, const google::protobuf::Message& object,
                                         bool remove, Changes* changes) const {
  const syncer::InvitedCompanyMember* member = Cast(object);
  if (member == nullptr) return;
  // Company invitations follow the same rule as those to threads and folders, with the company as
  // scope.
  WriteMemberEntry(batch, changes, "InvitedCompanyMember", member->company_id(), member->id(),
                   !IsOut(*member, remove));
}

// Reports under the same family and company as the entry written above, also when the invitation
// has just dropped out of the list.
void InvitedCompanyMember::AddChangedIndexes(const google::protobuf::Message& object,
                                             Changes* changes) const {
  const syncer::InvitedCompanyMember* member = Cast(object);
  if (member == nullptr) return;
  ReportMemberList(changes, "InvitedCompanyMember", member->company_id(), member->id());
}

// Company invitations have no checksum records.
void InvitedCompanyMember::UpdateChecksum(leveldb::WriteBatch*, const google::protobuf::Message&,
                                          Checksum*, Source_Type) const {}

}  // namespace types
}  // namespace syncer
