// The contact and address-book handlers. The device's address book lives
// in the local indexes only: it is replaced whole and the address-book
// lookups rebuilt under the indexes' lock, so a lookup sees the old book or
// the new one, never a mix. Removing a contact is a local edit under the
// store's lock; the other three ask the server and apply its answer as a
// network update.

#include <memory>
#include <string>
#include <utility>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "users_common.pb.h"

namespace syncer {

namespace {

// The field number of Contact.deleted, appended to dirty.
constexpr int kContactDeletedField = 3;

}  // namespace

bool Handlers::SaveDeviceContacts(const proto::handlers::SaveDeviceContacts_Request& request,
                                  proto::handlers::SaveDeviceContacts_Response*, Changes* changes) {
  LocalIndexes::ContactList contacts;
  contacts.reserve(request.contacts_size());
  for (const proto::users::AddressBookContact& contact : request.contacts()) {
    contacts.push_back(std::make_shared<proto::users::AddressBookContact>(contact));
  }
  LOG(INFO) << "Saving " << contacts.size() << " device contacts";
  database_->local_indexes()->SetDeviceContacts(std::move(contacts), database_->storage(), changes);
  return true;
}

bool Handlers::AddressBookContactGet(const proto::handlers::AddressBookContactGet_Request& request,
                                     proto::handlers::AddressBookContactGet_Response* response,
                                     Changes*) {
  LocalIndexes* indexes = database_->local_indexes();
  proto::users::AddressBookContact contact;
  for (const std::string& key : request.ids()) {
    if (indexes->GetAddressBookContact(key, &contact)) *response->add_contacts() = contact;
  }
  return true;
}

bool Handlers::RemoveContact(const proto::handlers::RemoveContact_Request& request,
                             proto::handlers::RemoveContact_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Contact contact;
  if (!ReadOfKind(edit.storage(), request.contact_id(), &contact, true)) return false;
  contact.set_deleted(true);
  contact.add_dirty(kContactDeletedField);
  edit.Add(contact);
  return edit.Save(changes);
}

bool Handlers::AddContacts(const proto::handlers::AddContacts_Request& request,
                           proto::handlers::AddContacts_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::AddContactsRequest server_request;
  *server_request.mutable_infos() = request.infos();
  if (request.has_source()) server_request.set_source(request.source());
  proto::api::AddContactsResponse answer;
  if (!application_->api()->AddContacts(server_request, &answer) || answer.has_error()) {
    return false;
  }
  application_->UpdateFromNetwork(answer.updates(), Source_Type_USER_ACTION);
  return true;
}

bool Handlers::InviteAddressBookContacts(
    const proto::handlers::InviteAddressBookContacts_Request& request,
    proto::handlers::InviteAddressBookContacts_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::InviteRequest server_request;
  *server_request.mutable_contacts() = request.contacts();
  if (request.has_message()) server_request.set_message(request.message());
  proto::api::InviteResponse answer;
  if (!application_->api()->Invite(server_request, &answer)) return false;
  if (answer.has_error()) {
    // A refusal the server explains goes to the editor to be shown.
    if (!answer.error().has_message()) return false;
    response->set_error_message(answer.error().message());
    return true;
  }
  application_->UpdateFromNetwork(answer.updates(), Source_Type_USER_ACTION);
  return true;
}

bool Handlers::ImportServiceAddressBook(
    const proto::handlers::ImportServiceAddressBook_Request& request,
    proto::handlers::ImportServiceAddressBook_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::ImportServiceAddressBookRequest server_request;
  server_request.set_service(request.service());
  proto::api::ImportAddressBookResponse answer;
  if (!application_->api()->ImportServiceAddressBook(server_request, &answer) ||
      answer.has_error()) {
    return false;
  }
  for (const auto& suggestion : answer.contact_suggestions()) {
    auto* copy = response->add_contact_suggestions();
    if (suggestion.has_user_id()) copy->set_user_id(suggestion.user_id());
    if (suggestion.has_name()) copy->set_name(suggestion.name());
    if (suggestion.has_info()) copy->set_info(suggestion.info());
    *copy->mutable_pictures() = suggestion.pictures();
  }
  *response->mutable_invite_suggestions() = answer.invite_suggestions();
  application_->UpdateFromNetwork(answer.updates(), Source_Type_USER_ACTION);
  return true;
}

}  // namespace syncer
