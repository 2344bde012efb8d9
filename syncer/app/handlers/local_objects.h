// Builders of the objects that handlers create on the client before the
// server has seen them: folder entries, memberships and invitations. Each
// new object has a temporary id of its kind, the dirty list [1] (new and
// unsaved) and its container as root id; the calling handler adds its own
// fields and saves it.
//
//   std::shared_ptr<ThreadMember> member =
//       CreateThreadMember(thread_id, user_id, proto::access::ThreadAccess::EDIT);
//   storage->SaveObjects({member.get()}, changes);
//
// The builders keep no state and touch no store; they run on any thread.
// The objects are the caller's.

#ifndef SYNCER_APP_HANDLERS_LOCAL_OBJECTS_H_
#define SYNCER_APP_HANDLERS_LOCAL_OBJECTS_H_

#include <memory>
#include <string>

#include "access.pb.h"
#include "syncer.pb.h"
#include "users_common.pb.h"

namespace syncer {

// An entry of folder `folder_id` for `object_id`, a thread, folder or
// contact; a thread's entry carries `level`. Null, with an ERROR line, for
// an object id of another kind. The position is left to the caller.
std::shared_ptr<FolderObject> CreateFolderObject(const std::string& folder_id,
                                                 const std::string& object_id,
                                                 proto::access::ThreadAccess_Level level);

// A recipient of thread `thread_id` added now, with nothing seen yet.
std::shared_ptr<ThreadMember> CreateThreadMember(const std::string& thread_id,
                                                 const std::string& user_id,
                                                 proto::access::ThreadAccess_Level level);

// The invitations take the invited person from `contact`: the first e-mail
// address, the first phone number (which, when present, is the contact
// information instead of the address), the name, and a suppressed
// notification when the contact asks for one.
std::shared_ptr<InvitedThreadMember> CreateInvitedThreadMember(
    const std::string& thread_id, const proto::users::AddressBookContact& contact,
    proto::access::ThreadAccess_Level level);

// A member of folder `folder_id` created now.
std::shared_ptr<FolderMember> CreateFolderMember(const std::string& folder_id,
                                                 const std::string& user_id);
std::shared_ptr<InvitedFolderMember> CreateInvitedFolderMember(
    const std::string& folder_id, const proto::users::AddressBookContact& contact);

std::shared_ptr<WorkgroupMember> CreateWorkgroupMember(const std::string& workgroup_id,
                                                       const std::string& user_id);

// An invitation to company `company_id` of nobody yet, of a contact, or of
// a known user.
std::shared_ptr<InvitedCompanyMember> CreateInvitedCompanyMember(const std::string& company_id);
std::shared_ptr<InvitedCompanyMember> CreateInvitedCompanyMember(
    const std::string& company_id, const proto::users::AddressBookContact& contact);
std::shared_ptr<InvitedCompanyMember> CreateInvitedCompanyMember(const std::string& company_id,
                                                                 const std::string& user_id);

// The title of a thread created without one.
constexpr char kUntitledTitle[] = "Untitled";
void SetUntitledTitle(Thread_InboxRecord* inbox_record);

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_LOCAL_OBJECTS_H_
