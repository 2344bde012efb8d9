// The user family's hooks: users in autocomplete and the signed-in user's
// signal times; contacts by affinity, the recent and invitable contact
// lists; signals by time and the unseen and unread signal counts; open user
// requests; the address book from the imported services.

#include <memory>
#include <string>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type_hooks.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace types {

namespace {

// A contact talked to within this long before a rebuild is recent.
constexpr int64_t kRecentContactUsec = 24LL * 60 * 60 * 1000000;

}  // namespace

// ---- User

void User::UpdateLocalIndexes(const google::protobuf::Message& object, Storage*,
                              LocalIndexes* local_indexes, Changes* changes) const {
  const syncer::User* user = Cast(object);
  if (user == nullptr || local_indexes == nullptr) return;
  Autocomplete* autocomplete = local_indexes->autocomplete();
  {
    // Re-indexed under the kind and affinity it already has (a contact's
    // affinity, say), or as a plain user.
    Lock lock(autocomplete->mutex());
    uint32_t kind = Autocomplete::USER;
    double affinity = 0;
    if (!autocomplete->GetEntryKindAndAffinity(user->id(), &kind, &affinity)) {
      kind = Autocomplete::USER;
      affinity = 0;
    }
    autocomplete->AddUser(*user, kind, affinity);
  }

  // Only the signed-in user's own times move its signal state; other users'
  // objects carry their own read times.
  if (local_indexes->user_id().empty() || user->id() != local_indexes->user_id()) return;
  if (local_indexes->seen_signals_usec() != user->seen_signals_usec()) {
    const int32_t before = local_indexes->SignalsNumUnseen();
    local_indexes->UpdateUnseenSignals(Payload(), user->seen_signals_usec());
    if (local_indexes->SignalsNumUnseen() != before && changes != nullptr) {
      changes->set_unread_count_changed();
    }
  }
  if (user->read_signals_usec() > local_indexes->read_signals_usec()) {
    local_indexes->SetSignalsReadTime(user->read_signals_usec(), changes);
  }
}

// ---- Contact

void Contact::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                            const google::protobuf::Message& object, bool remove,
                            Changes* changes) const {
  const syncer::Contact* contact = Cast(object);
  if (contact == nullptr) return;
  hooks::WriteDouble(batch, changes, "Contact/affinity", contact->id(), contact->affinity(),
                     !remove && !contact->deleted() && !contact->disabled() && !contact->robot());
}

void Contact::UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                                 LocalIndexes* local_indexes, Changes*) const {
  const syncer::Contact* contact = Cast(object);
  if (contact == nullptr || local_indexes == nullptr) return;
  syncer::User user;
  if (hooks::ReadObjectOfKind(storage, contact->user_id(), proto::id::USER, &user)) {
    local_indexes->autocomplete()->AddContact(user, *contact);
  } else {
    local_indexes->autocomplete()->SetContactAffinity(*contact);
  }
}

void Contact::RebuildLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                                  Changes* changes) const {
  if (storage == nullptr || local_indexes == nullptr) return;
  const int64_t cutoff = timestamp() - kRecentContactUsec;
  auto recent = std::make_shared<LocalIndexes::IdList>();
  auto invitable = std::make_shared<LocalIndexes::IdList>();
  storage->ReadType(proto::id::CONTACT,
                    [&](const leveldb::Slice&, const google::protobuf::Message& object) {
                      const syncer::Contact* contact = Cast(object);
                      if (contact == nullptr || contact->deleted()) return;
                      if (contact->last_direct_message_usec() >= cutoff) {
                        recent->push_back(contact->id());
                      }
                      if (contact->site_invite_candidate()) invitable->push_back(contact->id());
                    });
  local_indexes->SetIndex("Contact/recent", changes, recent);
  local_indexes->SetIndex("Contact/siteInvite", changes, invitable);
  local_indexes->RebuildContactIndexes(storage, changes);
}

void Contact::AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const {
  const syncer::Contact* contact = Cast(object);
  if (contact != nullptr && changes != nullptr) {
    changes->AddIndexChange("Contact/affinity", contact->id(), /*in_place=*/true);
  }
}

// ---- Signal

void Signal::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                           const google::protobuf::Message& object, bool remove,
                           Changes* changes) const {
  const syncer::Signal* signal = Cast(object);
  if (signal == nullptr) return;
  const bool live = !remove && !signal->deleted();
  hooks::WriteNumber(batch, changes, "Signal/all", signal->id(), signal->display_usec(), live,
                     true);
  std::string list;
  if (hooks::ScopedList("Signal/thread", signal->thread_id(), &list)) {
    hooks::WriteNumber(batch, changes, list, signal->id(), signal->display_usec(), live, true);
  }
}

void Signal::UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                                LocalIndexes* local_indexes, Changes* changes) const {
  const syncer::Signal* signal = Cast(object);
  if (signal == nullptr || local_indexes == nullptr) return;
  Payload payload;
  *payload.add_signals() = *signal;
  const int32_t before = local_indexes->SignalsNumUnseen();
  // -1 keeps the seen time: only this signal is added or dropped.
  local_indexes->UpdateUnseenSignals(payload, -1);
  if (local_indexes->SignalsNumUnseen() != before && changes != nullptr) {
    changes->set_unread_count_changed();
  }
  syncer::User own_user;
  if (hooks::ReadObjectOfKind(storage, local_indexes->user_id(), proto::id::USER, &own_user)) {
    local_indexes->UpdateUnreadSignal(*signal, own_user.read_signals_usec(), changes);
  }
}

void Signal::InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                                    const Payload& primed) const {
  if (local_indexes == nullptr) return;
  syncer::User own_user;
  if (!hooks::ReadObjectOfKind(storage, local_indexes->user_id(), proto::id::USER, &own_user)) {
    return;
  }
  local_indexes->UpdateUnseenSignals(primed, own_user.seen_signals_usec());
  local_indexes->LoadUnreadSignals(primed, own_user.read_signals_usec());
}

void Signal::AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const {
  const syncer::Signal* signal = Cast(object);
  if (signal == nullptr || changes == nullptr) return;
  changes->AddIndexChange("Signal/all", signal->id(), /*in_place=*/true);
  std::string list;
  if (hooks::ScopedList("Signal/thread", signal->thread_id(), &list)) {
    changes->AddIndexChange(list, signal->id(), /*in_place=*/true);
  }
}

// ---- UserRequest

// Open requests, oldest first; a request with any response leaves the list.
void UserRequest::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                                const google::protobuf::Message& object, bool remove,
                                Changes* changes) const {
  const syncer::UserRequest* request = Cast(object);
  if (request == nullptr) return;
  hooks::WriteNumber(batch, changes, "UserRequest/all", request->id(), request->created_usec(),
                     !remove && !request->deleted() && !request->has_user_response(), false);
}

void UserRequest::AddChangedIndexes(const google::protobuf::Message& object,
                                    Changes* changes) const {
  const syncer::UserRequest* request = Cast(object);
  if (request != nullptr && changes != nullptr) {
    changes->AddIndexChange("UserRequest/all", request->id(), /*in_place=*/true);
  }
}

// ---- ServiceImport

void ServiceImport::RebuildLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                                        Changes* changes) const {
  if (storage == nullptr || local_indexes == nullptr) return;
  LocalIndexes::ServiceImportList imports;
  storage->ReadType(proto::id::SERVICE_IMPORT,
                    [&imports](const leveldb::Slice&, const google::protobuf::Message& object) {
                      const syncer::ServiceImport* service_import = Cast(object);
                      if (service_import != nullptr) {
                        imports.push_back(std::make_shared<syncer::ServiceImport>(*service_import));
                      }
                    });
  local_indexes->SetServiceImports(std::move(imports), storage, changes);
}

// The database loads the imports itself once autocomplete is filled.
void ServiceImport::InitializeLocalIndexes(Storage*, LocalIndexes*, const Payload&) const {}

}  // namespace types
}  // namespace syncer
