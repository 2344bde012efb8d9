/*
 * Keeps id lists, counters and lookup maps in memory and adjusts them as stored objects change. A
 * list is built from source data (signal maps, merged address-book contacts, stored contacts),
 * placed in indexes_ as a new shared vector, and reported to a Changes object when one is passed.
 * The address book is rebuilt from the device contacts and service imports held here, and its
 * names also go to the autocomplete. RebuildContactIndexes asks IsCompanyMember about each
 * remaining contact, so memberships must be recorded through UpdateCompanyMember before it runs.
 * Unseen and unread signals are tracked separately, each with its own time mark.
 */
#include "syncer/core/store/local_indexes.h"

#include <algorithm>

#include "syncer/core/store/changes.h"
#include "syncer/core/store/sort_value.h"
#include "syncer/core/store/storage.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

constexpr char kUnreadSignalsIndex[] = "Signal/unread";
constexpr char kAddressBookAffinityIndex[] = "AddressBookContact/affinity";
constexpr char kAddressBookSiteIndex[] = "AddressBookContact/site";
constexpr char kContactSiteIndex[] = "Contact/site";
constexpr char kContactSharingIndex[] = "Contact/sharing";

bool Contains(const google::protobuf::RepeatedPtrField<std::string>& list,
              const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Ids ordered by a value, largest first; equal values keep their order.
std::shared_ptr<const LocalIndexes::IdList> SortedIds(
    std::vector<std::pair<std::string, double>> entries) {
  // The sort must be stable to keep ties in input order: (a, 1), (b, 3), (c, 1) gives b, a, c.
  // Unread signals arrive from a map keyed by id, so those with equal display times end up in id
  // order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::pair<std::string, double>& a,
                      const std::pair<std::string, double>& b) { return a.second > b.second; });
  auto ids = std::make_shared<LocalIndexes::IdList>();
  ids->reserve(entries.size());
  for (auto& entry : entries) ids->push_back(std::move(entry.first));
  return ids;
}

}  // namespace

LocalIndexes::LocalIndexes(const std::string& user_id,
                           const proto::rollouts::RolloutState& rollout_state)
    : user_id_(user_id), autocomplete_(rollout_state, user_id) {}

// ---- Index lists

bool LocalIndexes::GetIndex(const std::string& index_id, IdList* ids) {
  // Only the pointer is taken under the lock; the strings are copied after it is released. The
  // reference held here keeps the list alive if another thread replaces it meanwhile.
  std::shared_ptr<const IdList> list;
  {
    Lock lock(&mutex_);
    auto it = indexes_.find(index_id);
    if (it == indexes_.end()) return false;
    list = it->second;
  }
  *ids = *list;
  return true;
}

bool LocalIndexes::ReadEntries(const std::string& index_id,
                               std::vector<std::pair<std::string, std::string>>* entries) {
  if (index_id != kUnreadSignalsIndex) return false;
  Lock lock(&mutex_);
  auto it = indexes_.find(index_id);
  if (it == indexes_.end()) return false;
  entries->clear();
  for (const std::string& id : *it->second) {
    auto signal = unread_signals_.find(id);
    // SetIndex can install a list under this id without touching unread_signals_, so an id may
    // have no display time here; such ids are left out.
    if (signal == unread_signals_.end()) continue;
    entries->emplace_back(id, EncodeSortValue(static_cast<uint64_t>(signal->second),
                                              /*descending=*/true));
  }
  return true;
}

void LocalIndexes::SetIndex(const std::string& index_id, Changes* changes,
                            std::shared_ptr<const IdList> ids) {
  Lock lock(&mutex_);
  SetIndexLocked(index_id, changes, std::move(ids));
}

void LocalIndexes::SetIndexLocked(const std::string& index_id, Changes* changes,
                                  std::shared_ptr<const IdList> ids) {
  // A null list counts as an empty one, so indexes_ never gets a null pointer from here and
  // readers can dereference the entry unchecked.
  if (!ids) ids = std::make_shared<IdList>();
  auto it = indexes_.find(index_id);
  // An unchanged list causes no reload. A list that did not exist yet is stored and reported even
  // when it is empty, which lets GetIndex tell an empty list from an absent one.
  if (it != indexes_.end() && *it->second == *ids) return;
  if (changes != nullptr) changes->ReloadIndex(index_id);
  indexes_[index_id] = std::move(ids);
}

// ---- Address-book contacts

bool LocalIndexes::GetAddressBookContact(const std::string& key,
                                         proto::users::AddressBookContact* contact) {
  Lock lock(&mutex_);
  auto it = address_book_contacts_.find(key);
  if (it == address_book_contacts_.end()) return false;
  *contact = *it->second;
  return true;
}

void LocalIndexes::SetDeviceContacts(ContactList contacts, Storage* storage, Changes* changes) {
  Lock lock(&mutex_);
  device_contacts_ = std::move(contacts);
  RebuildAddressBookContactIndexes(storage, changes);
}

void LocalIndexes::SetServiceImports(ServiceImportList service_imports, Storage* storage,
                                     Changes* changes) {
  Lock lock(&mutex_);
  service_imports_ = std::move(service_imports);
  RebuildAddressBookContactIndexes(storage, changes);
}

// Looks for a person already merged under one of the contact's e-mail addresses, then under its
// phone numbers, and either extends that person or starts a new one. With several matching
// addresses the last one decides; with phone numbers the first one does. The first loop changes
// nothing, so leaving it at a known e-mail address leaves the book as it was.
void LocalIndexes::MergeAddressBookContact(const proto::users::AddressBookContact& contact,
                                           const std::set<std::string>& known_emails) {
  std::shared_ptr<proto::users::AddressBookContact> merged;
  for (const std::string& email : contact.emails()) {
    // The person is a contact of the account already.
    if (known_emails.count(email)) return;
    auto it = address_book_contacts_.find(email);
    if (it != address_book_contacts_.end()) merged = it->second;
  }
  if (!merged) {
    for (const std::string& phone : contact.phone_numbers()) {
      auto it = address_book_contacts_.find(phone);
      if (it != address_book_contacts_.end()) {
        merged = it->second;
        break;
      }
    }
  }
  if (!merged) {
    // A new person needs a name and at least one address or number. The rebuild relies on the
    // latter when it takes emails(0) or phone_numbers(0) as the key. A nameless contact can still
    // add its addresses to a person found above.
    if ((contact.emails().empty() && contact.phone_numbers().empty()) || contact.name().empty()) {
      return;
    }
    // A copy is stored because merging adds addresses and the rebuild sets the id; the held
    // imports and device contacts must stay unchanged as input for the next rebuild.
    merged = std::make_shared<proto::users::AddressBookContact>(contact);
    sorted_address_book_contacts_.push_back(merged);
  } else {
    for (const std::string& email : contact.emails()) {
      if (!Contains(merged->emails(), email)) merged->add_emails(email);
    }
    for (const std::string& phone : contact.phone_numbers()) {
      if (!Contains(merged->phone_numbers(), phone)) merged->add_phone_numbers(phone);
    }
    // The longer name in bytes wins, so "Ann" gives way to "Ann Lee"; at equal length the earlier
    // one stays. The affinity is not merged and remains that of the contact that started the
    // entry.
    if (contact.name().size() > merged->name().size()) merged->set_name(contact.name());
  }
  // Every address and number, including those just added, must lead to the same object so that
  // later contacts can join through them: {a}, then {a, b}, then {b} become one person.
  for (const std::string& email : merged->emails()) address_book_contacts_[email] = merged;
  for (const std::string& phone : merged->phone_numbers()) address_book_contacts_[phone] = merged;
}

// Starts over from service_imports_ and device_contacts_ rather than patching the old book, so
// contacts missing from the new input disappear. The order matters: old ids are collected before
// clearing, and new ids are assigned before the autocomplete is filled.
void LocalIndexes::RebuildAddressBookContactIndexes(Storage* storage, Changes* changes) {
  // Collected from all imports before any merging, so an address listed by one import also
  // excludes contacts of the other imports and of the device.
  std::set<std::string> known_emails;
  for (const auto& service_import : service_imports_) {
    known_emails.insert(service_import->existing_contact_emails().begin(),
                        service_import->existing_contact_emails().end());
  }
  // The ids the autocomplete holds for the book being replaced; those the
  // new book no longer has are withdrawn below.
  std::set<std::string> withdrawn;
  for (const auto& contact : sorted_address_book_contacts_) withdrawn.insert(contact->id());
  address_book_contacts_.clear();
  sorted_address_book_contacts_.clear();
  for (const auto& service_import : service_imports_) {
    for (const auto& contact : service_import->contacts()) {
      MergeAddressBookContact(contact, known_emails);
    }
  }
  // Device contacts come last, so where they match an imported person they only extend it, and the
  // import's affinity is kept.
  for (const auto& contact : device_contacts_) MergeAddressBookContact(*contact, known_emails);

  // Best affinity first, then by name; contacts equal in both keep the
  // order in which they were merged.
  std::stable_sort(sorted_address_book_contacts_.begin(), sorted_address_book_contacts_.end(),
                   [](const std::shared_ptr<proto::users::AddressBookContact>& a,
                      const std::shared_ptr<proto::users::AddressBookContact>& b) {
                     if (a->affinity() != b->affinity()) return a->affinity() > b->affinity();
                     return a->name() < b->name();
                   });

  // The own company's domains, as "@" + domain.
  std::vector<std::string> suffixes;
  User user;
  // Without a storage, a readable own user or a company domain, suffixes stays empty, and every
  // contact then counts as being at the site.
  if (storage != nullptr && storage->Read(user_id_, &user, false) && user.has_company_id()) {
    Company company;
    if (storage->Read(user.company_id(), &company, false)) {
      if (company.has_domain()) suffixes.push_back("@" + company.domain());
      for (const std::string& domain : company.additional_domains()) {
        suffixes.push_back("@" + domain);
      }
    }
  }

  auto affinity_list = std::make_shared<IdList>();
  auto site_list = std::make_shared<IdList>();
  for (const auto& contact : sorted_address_book_contacts_) {
    const std::string key =
        contact->emails().empty() ? contact->phone_numbers(0) : contact->emails(0);
    // The key doubles as the contact's id in both lists and in the autocomplete, and it is also a
    // key of address_book_contacts_, so an id from a list can be passed to GetAddressBookContact.
    contact->set_id(key);
    affinity_list->push_back(key);
    bool at_site = suffixes.empty();
    for (int i = 0; !at_site && i < contact->emails_size(); ++i) {
      for (const std::string& suffix : suffixes) {
        if (contact->emails(i).find(suffix) != std::string::npos) {
          at_site = true;
          break;
        }
      }
    }
    if (at_site) site_list->push_back(key);
  }
  // Both lists are stored without a comparison and are reported below on every rebuild, unlike
  // lists that go through SetIndex.
  indexes_[kAddressBookAffinityIndex] = std::move(affinity_list);
  indexes_[kAddressBookSiteIndex] = std::move(site_list);

  // A contact with two addresses and a phone number appears three times in this map; each pass
  // passes the same id and values, and erasing an id from withdrawn again has no effect.
  for (const auto& entry : address_book_contacts_) {
    const proto::users::AddressBookContact& contact = *entry.second;
    withdrawn.erase(contact.id());
    Lock autocomplete_lock(autocomplete_.mutex());
    autocomplete_.AddValue(kAddressBookContactKind, contact.id(), contact.name(),
                           /*hidden=*/false, std::string(), contact.affinity());
  }
  // What remains are ids no new contact uses: with old ids {a, b} and new ids {b, c}, only a is
  // removed.
  autocomplete_.Remove(withdrawn);
  if (changes != nullptr) {
    changes->ReloadIndex(kAddressBookAffinityIndex);
    changes->ReloadIndex(kAddressBookSiteIndex);
  }
}

// ---- Contacts

void LocalIndexes::RebuildContactIndexes(Storage* storage, Changes* changes) {
  User user;
  if (!storage->Read(user_id_, &user, false) || user.company_data().id().empty()) return;
  const std::string& company_id = user.company_data().id();
  Payload payload;
  storage->LoadType(proto::id::CONTACT, &payload);
  std::vector<std::pair<std::string, double>> site;
  std::vector<std::pair<std::string, double>> sharing;
  for (const Contact& contact : payload.contacts()) {
    if (contact.deleted() || contact.disabled() || contact.robot()) continue;
    const bool in_company = IsCompanyMember(contact.user_id(), company_id);
    if (in_company) site.emplace_back(contact.id(), contact.affinity());
    // A company member with affinity 0 enters both lists, an outsider with 0.4 enters only the
    // sharing list, and an outsider with 0 enters neither.
    if (in_company || contact.affinity() > 0.0)
      sharing.emplace_back(contact.id(), contact.affinity());
  }
  SetIndex(kContactSiteIndex, changes, SortedIds(std::move(site)));
  SetIndex(kContactSharingIndex, changes, SortedIds(std::move(sharing)));
}

// ---- Signals

void LocalIndexes::UpdateUnseenSignals(const Payload& payload, int64_t seen_signals_usec) {
  Lock lock(&mutex_);
  // A value of 0 or less means no new seen time: the recorded one stays and still applies to the
  // payload below.
  if (seen_signals_usec > 0) {
    seen_signals_usec_ = seen_signals_usec;
    for (auto it = unseen_signals_.begin(); it != unseen_signals_.end();) {
      if (it->second <= seen_signals_usec) {
        // Ids leave both containers together. badged_signal_ids_ thus stays a subset of
        // unseen_signals_, which keeps the difference in SignalsNumUnseen from going negative.
        badged_signal_ids_.erase(it->first);
        it = unseen_signals_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Signal& signal : payload.signals()) {
    // The maximum only rises, and it takes in deleted and already seen signals too.
    max_signal_unseen_usec_ = std::max(max_signal_unseen_usec_, signal.unseen_usec());
    if (!signal.deleted() && signal.unseen_usec() > seen_signals_usec_) {
      unseen_signals_[signal.id()] = signal.unseen_usec();
      // With a seen time of 100, a signal with unseen time 150 and badge time 90 is unseen but
      // badged, adding 1 - 1 = 0 to the count; with badge time 120 it adds 1.
      if (signal.badge_usec() != 0 && signal.badge_usec() <= seen_signals_usec_) {
        badged_signal_ids_.insert(signal.id());
      }
    } else {
      unseen_signals_.erase(signal.id());
      badged_signal_ids_.erase(signal.id());
    }
  }
}

int32_t LocalIndexes::SignalsNumUnseen() {
  Lock lock(&mutex_);
  return static_cast<int32_t>(unseen_signals_.size()) -
         static_cast<int32_t>(badged_signal_ids_.size());
}

// Reports nothing to Changes; callers do that where needed. The times pass through double for
// SortedIds, which is exact for whole numbers up to 2^53.
void LocalIndexes::StoreUnreadSignalsList() {
  std::vector<std::pair<std::string, double>> entries;
  entries.reserve(unread_signals_.size());
  for (const auto& entry : unread_signals_) {
    entries.emplace_back(entry.first, static_cast<double>(entry.second));
  }
  indexes_[kUnreadSignalsIndex] = SortedIds(std::move(entries));
}

void LocalIndexes::LoadUnreadSignals(const Payload& payload, int64_t read_signals_usec) {
  Lock lock(&mutex_);
  read_signals_usec_ = read_signals_usec;
  for (const Signal& signal : payload.signals()) {
    if (!signal.deleted() && signal.unread_usec() > read_signals_usec) {
      // Adds to what is already held: a signal listed before keeps its earlier display time, since
      // emplace does not overwrite.
      unread_signals_.emplace(signal.id(), signal.display_usec());
    }
  }
  StoreUnreadSignalsList();
}

// The read time passed in is only compared with, not recorded. A signal exactly at that time
// counts as read.
void LocalIndexes::UpdateUnreadSignal(const Signal& signal, int64_t read_signals_usec,
                                      Changes* changes) {
  Lock lock(&mutex_);
  if (!signal.deleted() && signal.unread_usec() > read_signals_usec) {
    // Both early returns mean that membership did not change, so the list is neither rebuilt nor
    // reported. A signal already listed keeps the display time it was added with.
    if (!unread_signals_.emplace(signal.id(), signal.display_usec()).second) return;
  } else if (unread_signals_.erase(signal.id()) == 0) {
    return;
  }
  StoreUnreadSignalsList();
  if (changes != nullptr) changes->ReloadIndex(kUnreadSignalsIndex);
}

void LocalIndexes::SetSignalsReadTime(int64_t read_signals_usec, Changes* changes) {
  Lock lock(&mutex_);
  read_signals_usec_ = read_signals_usec;
  unread_signals_.clear();
  // An empty list is stored instead of dropping the entry, so GetIndex and ReadEntries still
  // succeed and return no ids.
  indexes_[kUnreadSignalsIndex] = std::make_shared<IdList>();
  if (changes != nullptr) changes->ReloadIndex(kUnreadSignalsIndex);
}

int64_t LocalIndexes::seen_signals_usec() {
  Lock lock(&mutex_);
  return seen_signals_usec_;
}

int64_t LocalIndexes::max_signal_unseen_usec() {
  Lock lock(&mutex_);
  return max_signal_unseen_usec_;
}

int64_t LocalIndexes::read_signals_usec() {
  Lock lock(&mutex_);
  return read_signals_usec_;
}

// ---- Unread chats

bool LocalIndexes::IsThreadUnread(const Thread& thread, const ThreadMember& member) {
  // Without a highest visible sequence there is nothing to compare with, so the thread's own
  // unread count decides.
  if (!thread.inbox_record().has_max_inbox_visible_message_sequence()) {
    return thread.unread_count() != 0;
  }
  int64_t seen = thread.seen_message_sequence();
  // The further of the two positions counts. With the thread at 5, the member at 8 and the highest
  // visible message at 7, the thread is read; without a member record, 5 < 7 makes it unread.
  if (!member.id().empty()) seen = std::max(seen, member.seen_message_sequence());
  return seen < thread.inbox_record().max_inbox_visible_message_sequence();
}

bool LocalIndexes::IsThreadExcludedFromUnread(const Thread& thread) {
  // The presence tests guard the last two conditions: a thread without a notification level or
  // settings is not excluded by their default values.
  return !thread.has_inbox_position() || thread.deleted() || thread.is_guest() ||
         (thread.has_notification_level() &&
          thread.notification_level() == proto::users::NotificationLevel_Level_HIDDEN) ||
         (thread.has_notification_settings() && !thread.notification_settings().show_in_inbox());
}

void LocalIndexes::UpdateUnreadThread(const Thread& thread, const ThreadMember& member) {
  const bool chat = thread.thread_class() == proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT ||
                    thread.thread_class() == proto::threads::ThreadEnum_Class_GROUP_CHAT;
  // Worked out before locking, as it depends only on the arguments. Threads of other classes
  // always come out as not unread and take the erasing branch.
  const bool unread = chat && IsThreadUnread(thread, member) && !IsThreadExcludedFromUnread(thread);
  Lock lock(&mutex_);
  if (unread) {
    unread_chat_ids_.insert(thread.id());
    if (thread.thread_class() == proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT) {
      unread_two_person_chat_ids_.insert(thread.id());
    }
  } else {
    // Erased from both sets whatever the class, so the two-person set never holds an id missing
    // from unread_chat_ids_. Erasing an absent id does nothing.
    unread_chat_ids_.erase(thread.id());
    unread_two_person_chat_ids_.erase(thread.id());
  }
}

int32_t LocalIndexes::NumUnreadChats() {
  Lock lock(&mutex_);
  return static_cast<int32_t>(unread_chat_ids_.size());
}

int32_t LocalIndexes::NumUnreadTwoPersonChats() {
  Lock lock(&mutex_);
  return static_cast<int32_t>(unread_two_person_chat_ids_.size());
}

// ---- Lookup maps

bool LocalIndexes::GetThreadIdForDocumentId(const std::string& document_id,
                                            std::string* thread_id) {
  Lock lock(&mutex_);
  // Find returns a pointer into the map, so the value has to be copied before the lock is
  // released.
  const std::string* found = thread_ids_by_document_id_.Find(document_id);
  if (found == nullptr) return false;
  *thread_id = *found;
  return true;
}

void LocalIndexes::SetThreadIdForDocumentId(const std::string& document_id,
                                            const std::string& thread_id) {
  Lock lock(&mutex_);
  thread_ids_by_document_id_.Set(document_id, thread_id);
}

void LocalIndexes::SetThreadIdsForDocuments(
    const google::protobuf::RepeatedPtrField<Document>& documents) {
  Lock lock(&mutex_);
  // Loaded in id order, so the documents append.
  thread_ids_by_document_id_.ReserveMore(static_cast<size_t>(documents.size()));
  for (const Document& document : documents) {
    thread_ids_by_document_id_.Set(document.id(), document.thread_id());
  }
}

void LocalIndexes::UpdateWorkgroupMember(const WorkgroupMember& member) {
  Lock lock(&mutex_);
  // Level 0 is still in force, while a negative level counts as removed. There is one entry per
  // user, so the latest update for a user decides, whichever member record it came from.
  if (!member.deleted() && member.level() >= 0) {
    workgroup_member_ids_[member.user_id()] = member.id();
  } else {
    workgroup_member_ids_.erase(member.user_id());
  }
}

bool LocalIndexes::GetWorkgroupMemberId(const std::string& user_id, std::string* member_id) {
  Lock lock(&mutex_);
  auto it = workgroup_member_ids_.find(user_id);
  if (it == workgroup_member_ids_.end()) return false;
  *member_id = it->second;
  return true;
}

void LocalIndexes::UpdateCompanyMember(const CompanyMember& member) {
  Lock lock(&mutex_);
  // Keyed by user and company together, so leaving one company does not affect the user's
  // membership in another.
  const auto key = std::make_pair(member.user_id(), member.company_id());
  if (!member.deleted() && member.level() >= 0) {
    company_members_.insert(key);
  } else {
    company_members_.erase(key);
  }
}

bool LocalIndexes::IsCompanyMember(const std::string& user_id, const std::string& company_id) {
  Lock lock(&mutex_);
  return company_members_.count(std::make_pair(user_id, company_id)) > 0;
}

bool LocalIndexes::GetTempIdForId(const std::string& id, std::string* temp_id) {
  Lock lock(&mutex_);
  auto it = temp_ids_by_id_.find(id);
  if (it == temp_ids_by_id_.end()) return false;
  *temp_id = it->second;
  return true;
}

void LocalIndexes::SetTempIdForId(const std::string& temp_id, const std::string& id) {
  Lock lock(&mutex_);
  // The map is keyed by the second argument, the lasting id; a later call for the same id replaces
  // its temporary one.
  temp_ids_by_id_[id] = temp_id;
}

LocalIndexes::ServiceImportList LocalIndexes::service_imports() {
  Lock lock(&mutex_);
  // The vector is copied, but its elements point to the same ServiceImport objects that the next
  // rebuild reads.
  return service_imports_;
}

}  // namespace syncer
