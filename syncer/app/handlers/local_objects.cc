/*
 * Builds new folder entries, memberships and invitations in memory, ready for a handler to
 * complete and save. The builders start from one template that gives the object its temporary id,
 * new-object mark and root id, then add the fields of their kind. Invitations made from a contact
 * also share one step that copies the invited person's details. Nothing is saved here, so an
 * object that the caller drops leaves no trace in the store.
 */
#include "syncer/app/handlers/local_objects.h"

#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"

namespace syncer {

namespace {

// Field number 1 in the dirty list marks an object as new.
constexpr int kNewObjectField = 1;

// Works for any message type with id, dirty and root_id fields. The caller must pass the kind that
// matches Object, since the compiler cannot check that the two agree.
template <typename Object>
std::shared_ptr<Object> NewObject(proto::id::Type kind, const std::string& root_id) {
  auto object = std::make_shared<Object>();
  object->set_id(ID::NewTempId(kind));
  object->add_dirty(kNewObjectField);
  object->set_root_id(root_id);
  return object;
}

// The invitation kinds share the numbers and names of these fields.
template <typename Invited>
void SetInvitee(const proto::users::AddressBookContact& contact, Invited* invited) {
  // Only the first address is used, and a contact without one leaves both fields unset.
  if (contact.emails_size() > 0) {
    invited->set_email(contact.emails(0));
    invited->set_contact_info(contact.emails(0));
  }
  // Must stay after the e-mail step, because it overwrites contact_info. A contact with two
  // addresses and one phone number ends with the first address in email and the phone number in
  // both phone and contact_info.
  if (contact.phone_numbers_size() > 0) {
    invited->set_phone(contact.phone_numbers(0));
    invited->set_contact_info(contact.phone_numbers(0));
  }
  if (contact.has_name()) invited->set_name(contact.name());
  // Set only when true, so an ordinary invitation leaves the field unset instead of storing false.
  if (contact.suppress_invite_notification()) invited->set_suppress_notification(true);
}

}  // namespace

// Derives the entry's type from the kind encoded in object_id, so the caller does not pass it. The
// result can be null and must be checked before use.
std::shared_ptr<FolderObject> CreateFolderObject(const std::string& folder_id,
                                                 const std::string& object_id,
                                                 proto::access::ThreadAccess_Level level) {
  proto::folders::FolderObjectEnum_Type object_type;
  // Each case must assign object_type or return, because the variable has no initial value. A new
  // kind needs a case here to be accepted in folders.
  switch (ID::Type(object_id)) {
    case proto::id::THREAD:
      object_type = proto::folders::FolderObjectEnum::THREAD;
      break;
    case proto::id::FOLDER:
      object_type = proto::folders::FolderObjectEnum::FOLDER;
      break;
    case proto::id::CONTACT:
      object_type = proto::folders::FolderObjectEnum::CONTACT;
      break;
    default:
      // Editor and server ids reach here; the caller answers false. The
      // kind, not the id, is logged: an editor's id may hold any bytes.
      LOG(ERROR) << "A folder cannot hold an object of kind " << ID::Type(object_id);
      return nullptr;
  }
  auto entry = NewObject<FolderObject>(proto::id::FOLDER_OBJECT, folder_id);
  entry->set_folder_id(folder_id);
  entry->set_object_id(object_id);
  // The level parameter is ignored for folders and contacts, whose entries leave the field unset.
  if (object_type == proto::folders::FolderObjectEnum::THREAD)
    entry->set_thread_access_level(level);
  entry->set_object_type(object_type);
  return entry;
}

// Two levels are involved: the member's own level is fixed at RECIPIENT, while the parameter goes
// into thread_access_level.
std::shared_ptr<ThreadMember> CreateThreadMember(const std::string& thread_id,
                                                 const std::string& user_id,
                                                 proto::access::ThreadAccess_Level level) {
  auto member = NewObject<ThreadMember>(proto::id::THREAD_MEMBER, thread_id);
  member->set_thread_id(thread_id);
  member->set_user_id(user_id);
  member->set_added_usec(timestamp());
  member->set_level(proto::threads::ThreadMemberEnum::RECIPIENT);
  // Set explicitly because -1 lies below sequence number 0, which would otherwise be
  // indistinguishable from a first message already seen if numbering starts there.
  member->set_seen_message_sequence(-1);
  member->set_thread_access_level(level);
  return member;
}

// Unlike a ThreadMember, the invitation gets no time and no level of its own, only the thread
// access level.
std::shared_ptr<InvitedThreadMember> CreateInvitedThreadMember(
    const std::string& thread_id, const proto::users::AddressBookContact& contact,
    proto::access::ThreadAccess_Level level) {
  auto invited = NewObject<InvitedThreadMember>(proto::id::INVITED_THREAD_MEMBER, thread_id);
  invited->set_thread_id(thread_id);
  SetInvitee(contact, invited.get());
  invited->set_thread_access_level(level);
  return invited;
}

std::shared_ptr<FolderMember> CreateFolderMember(const std::string& folder_id,
                                                 const std::string& user_id) {
  auto member = NewObject<FolderMember>(proto::id::FOLDER_MEMBER, folder_id);
  member->set_folder_id(folder_id);
  member->set_user_id(user_id);
  member->set_created_usec(timestamp());
  member->set_level(proto::folders::FolderMemberEnum::MEMBER);
  return member;
}

// The workgroup handlers use this with the workgroup's folder id, which may still be temporary.
// The id is stored as given, both as folder_id and as root id.
std::shared_ptr<InvitedFolderMember> CreateInvitedFolderMember(
    const std::string& folder_id, const proto::users::AddressBookContact& contact) {
  auto invited = NewObject<InvitedFolderMember>(proto::id::INVITED_FOLDER_MEMBER, folder_id);
  invited->set_folder_id(folder_id);
  SetInvitee(contact, invited.get());
  return invited;
}

// Does not look for an existing membership, so avoiding duplicates is up to the caller, as the
// workgroup handlers do before calling it.
std::shared_ptr<WorkgroupMember> CreateWorkgroupMember(const std::string& workgroup_id,
                                                       const std::string& user_id) {
  auto member = NewObject<WorkgroupMember>(proto::id::WORKGROUP_MEMBER, workgroup_id);
  member->set_workgroup_id(workgroup_id);
  member->set_user_id(user_id);
  member->set_level(proto::teams::WorkgroupMemberEnum::MEMBER);
  return member;
}

// The base for the two overloads below, which differ in their second argument: a contact fills in
// the invitee's details, a string is taken as a user id.
std::shared_ptr<InvitedCompanyMember> CreateInvitedCompanyMember(const std::string& company_id) {
  auto invited = NewObject<InvitedCompanyMember>(proto::id::INVITED_COMPANY_MEMBER, company_id);
  invited->set_company_id(company_id);
  return invited;
}

std::shared_ptr<InvitedCompanyMember> CreateInvitedCompanyMember(
    const std::string& company_id, const proto::users::AddressBookContact& contact) {
  auto invited = CreateInvitedCompanyMember(company_id);
  SetInvitee(contact, invited.get());
  return invited;
}

// Records the user id alone. No name, address or phone number is copied, so code reading the
// invitation must not expect them.
std::shared_ptr<InvitedCompanyMember> CreateInvitedCompanyMember(const std::string& company_id,
                                                                 const std::string& user_id) {
  auto invited = CreateInvitedCompanyMember(company_id);
  invited->set_user_id(user_id);
  return invited;
}

void SetUntitledTitle(Thread_InboxRecord* inbox_record) {
  inbox_record->set_effective_title(kUntitledTitle);
}

}  // namespace syncer
