// The in-memory derived state the editor and the host ask for often and the
// store does not keep as "index/" entries:
//   - five index lists: "Signal/unread", "AddressBookContact/affinity",
//     "AddressBookContact/site", "Contact/site" and "Contact/sharing";
//   - the counters behind the badges: unread chat threads, unseen signals;
//   - lookup maps: document to thread, user to workgroup member, company
//     memberships, real id to former temporary id;
//   - the account's autocomplete index.
//
// One instance per open database, built empty and filled from the store at
// start-up and after writes by the kinds' local-index hooks (syncer::Type).
// Nothing here is written back to the store.
//
// One lock guards everything but the autocomplete, which has its own and is
// only ever locked after this one. The lock may be taken again by the thread
// that holds it; lookups copy what they return. Lists are shared and
// replaced whole, never changed in place.

#ifndef SYNCER_CORE_STORE_LOCAL_INDEXES_H_
#define SYNCER_CORE_STORE_LOCAL_INDEXES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/sorted_map.h"
#include "syncer/core/base/thread_annotations.h"
#include "users_common.pb.h"

namespace syncer {

class Changes;
class Storage;

class LocalIndexes {
 public:
  using IdList = std::vector<std::string>;
  using ContactList = std::vector<std::shared_ptr<proto::users::AddressBookContact>>;
  using ServiceImportList = std::vector<std::shared_ptr<ServiceImport>>;

  // The autocomplete's kind bit of address-book contacts.
  static constexpr int kAddressBookContactKind = 0x80;

  // `user_id` is the own user's id.
  LocalIndexes(const std::string& user_id, const proto::rollouts::RolloutState& rollout_state);
  LocalIndexes(const LocalIndexes&) = delete;
  LocalIndexes& operator=(const LocalIndexes&) = delete;

  const std::string& user_id() const { return user_id_; }
  Mutex* mutex() RETURN_CAPABILITY(mutex_) { return &mutex_; }
  // Callers take the autocomplete's own lock where its operations need it,
  // never before this object's lock.
  Autocomplete* autocomplete() { return &autocomplete_; }

  // ---- Index lists.

  // Copies the list `index_id` into *ids; false when there is none.
  bool GetIndex(const std::string& index_id, IdList* ids) EXCLUDES(mutex_);
  // For "Signal/unread" only: replaces *entries by (id, descending sort
  // value of its display time) per listed signal; false for other lists and
  // while the list does not exist.
  bool ReadEntries(const std::string& index_id,
                   std::vector<std::pair<std::string, std::string>>* entries) EXCLUDES(mutex_);
  // Replaces the list unless it holds the same ids in the same order; a
  // replaced list is marked for reloading in `changes` (when given).
  void SetIndex(const std::string& index_id, Changes* changes, std::shared_ptr<const IdList> ids)
      EXCLUDES(mutex_);

  // ---- Address-book contacts.

  // The merged contact stored under an e-mail address or phone number.
  bool GetAddressBookContact(const std::string& key, proto::users::AddressBookContact* contact)
      EXCLUDES(mutex_);
  // Replace the device's contacts or the stored service imports, then
  // rebuild the address-book lists and entries.
  void SetDeviceContacts(ContactList contacts, Storage* storage, Changes* changes) EXCLUDES(mutex_);
  void SetServiceImports(ServiceImportList service_imports, Storage* storage, Changes* changes)
      EXCLUDES(mutex_);
  // Merges the contacts of the service imports and of the device into one
  // contact per person, orders them, fills "AddressBookContact/affinity" and
  // "AddressBookContact/site" (contacts with an address at the own
  // company's domains) and the autocomplete's address-book entries.
  void RebuildAddressBookContactIndexes(Storage* storage, Changes* changes) REQUIRES(mutex_);

  // ---- Contacts.

  // Recomputes "Contact/site" (contacts in the own company) and
  // "Contact/sharing" (those and contacts with a positive affinity) from
  // the stored contacts, best affinity first.
  void RebuildContactIndexes(Storage* storage, Changes* changes) EXCLUDES(mutex_);

  // ---- Signals.

  // With `seen_signals_usec` above 0, records it and forgets the signals
  // seen by then; then applies the payload's signals to the unseen set.
  void UpdateUnseenSignals(const Payload& payload, int64_t seen_signals_usec) EXCLUDES(mutex_);
  // Unseen signals that are not already counted by the badge.
  int32_t SignalsNumUnseen() EXCLUDES(mutex_);
  // Start-up: records the read time and lists the payload's unread signals.
  void LoadUnreadSignals(const Payload& payload, int64_t read_signals_usec) EXCLUDES(mutex_);
  // Adds the signal to "Signal/unread" or removes it; a changed list is
  // marked for reloading.
  void UpdateUnreadSignal(const Signal& signal, int64_t read_signals_usec, Changes* changes)
      EXCLUDES(mutex_);
  // Records the read time and empties "Signal/unread".
  void SetSignalsReadTime(int64_t read_signals_usec, Changes* changes) EXCLUDES(mutex_);
  int64_t seen_signals_usec() EXCLUDES(mutex_);
  int64_t max_signal_unseen_usec() EXCLUDES(mutex_);
  int64_t read_signals_usec() EXCLUDES(mutex_);

  // ---- Unread chats.

  // Whether the thread has messages its reader has not seen; `member` is
  // the own member record of the thread (an empty one when unknown).
  static bool IsThreadUnread(const Thread& thread, const ThreadMember& member);
  // Whether the thread never counts as unread: outside the inbox, deleted,
  // a guest's, or hidden from the inbox by its notification settings.
  static bool IsThreadExcludedFromUnread(const Thread& thread);
  // Counts or uncounts an unread two-person or group chat.
  void UpdateUnreadThread(const Thread& thread, const ThreadMember& member) EXCLUDES(mutex_);
  int32_t NumUnreadChats() EXCLUDES(mutex_);
  int32_t NumUnreadTwoPersonChats() EXCLUDES(mutex_);

  // ---- Lookup maps.

  bool GetThreadIdForDocumentId(const std::string& document_id, std::string* thread_id)
      EXCLUDES(mutex_);
  void SetThreadIdForDocumentId(const std::string& document_id, const std::string& thread_id)
      EXCLUDES(mutex_);
  // The same for each document, under one hold of the lock (the start-up).
  void SetThreadIdsForDocuments(const google::protobuf::RepeatedPtrField<Document>& documents)
      EXCLUDES(mutex_);
  // A member in force maps its user to it; a deleted or removed one drops
  // the user's entry.
  void UpdateWorkgroupMember(const WorkgroupMember& member) EXCLUDES(mutex_);
  bool GetWorkgroupMemberId(const std::string& user_id, std::string* member_id) EXCLUDES(mutex_);
  void UpdateCompanyMember(const CompanyMember& member) EXCLUDES(mutex_);
  bool IsCompanyMember(const std::string& user_id, const std::string& company_id) EXCLUDES(mutex_);
  bool GetTempIdForId(const std::string& id, std::string* temp_id) EXCLUDES(mutex_);
  void SetTempIdForId(const std::string& temp_id, const std::string& id) EXCLUDES(mutex_);

  // Copies of the held service imports.
  ServiceImportList service_imports() EXCLUDES(mutex_);

 private:
  void SetIndexLocked(const std::string& index_id, Changes* changes,
                      std::shared_ptr<const IdList> ids) REQUIRES(mutex_);
  // Merges one incoming contact into the address book.
  void MergeAddressBookContact(const proto::users::AddressBookContact& contact,
                               const std::set<std::string>& known_emails) REQUIRES(mutex_);
  // "Signal/unread" from unread_signals_, latest display time first.
  void StoreUnreadSignalsList() REQUIRES(mutex_);

  const std::string user_id_;
  Mutex mutex_;
  Autocomplete autocomplete_;
  std::map<std::string, std::shared_ptr<const IdList>> indexes_ GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<proto::users::AddressBookContact>> address_book_contacts_
      GUARDED_BY(mutex_);
  ContactList sorted_address_book_contacts_ GUARDED_BY(mutex_);
  ContactList device_contacts_ GUARDED_BY(mutex_);
  ServiceImportList service_imports_ GUARDED_BY(mutex_);
  std::map<std::string, std::string> temp_ids_by_id_ GUARDED_BY(mutex_);
  int64_t seen_signals_usec_ GUARDED_BY(mutex_) = 0;
  int64_t max_signal_unseen_usec_ GUARDED_BY(mutex_) = 0;
  std::set<std::string> badged_signal_ids_ GUARDED_BY(mutex_);
  std::map<std::string, int64_t> unseen_signals_ GUARDED_BY(mutex_);
  std::map<std::string, int64_t> unread_signals_ GUARDED_BY(mutex_);
  int64_t read_signals_usec_ GUARDED_BY(mutex_) = 0;
  std::set<std::string> unread_chat_ids_ GUARDED_BY(mutex_);
  std::set<std::string> unread_two_person_chat_ids_ GUARDED_BY(mutex_);
  SortedMap<std::string> thread_ids_by_document_id_ GUARDED_BY(mutex_);
  std::map<std::string, std::string> workgroup_member_ids_ GUARDED_BY(mutex_);
  std::set<std::pair<std::string, std::string>> company_members_ GUARDED_BY(mutex_);
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_LOCAL_INDEXES_H_
