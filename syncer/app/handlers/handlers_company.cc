// The company handlers: its members and invitations, its logo, name and
// linked chat-workspace teams, and moving or copying the account to a site
// on the server. The local edits read, change and save under the store's
// lock; ids from the editor are read only as the kind they name.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api.pb.h"
#include "files.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/account_edits.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/handlers/local_objects.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to the dirty lists.
constexpr int kCompanyNameField = 6;
constexpr int kCompanySubdomainField = 24;
constexpr int kCompanyLogoField = 25;
constexpr int kCompanyTeamsField = 38;
constexpr int kCompanyElementPreferencesField = 60;
// This number belongs to CompanyMember, not to Company as the name may suggest; the two below
// belong to InvitedCompanyMember. A number must go on the dirty list of its own message, since the
// same number there would name another field.
constexpr int kCompanyMemberDisabledField = 11;
constexpr int kInvitedMemberLevelField = 9;
constexpr int kInvitedMemberReminderField = 13;

// `images` with `image` put in width order, replacing an image of the same
// size: the logo keeps one image per size, narrowest first.
google::protobuf::RepeatedPtrField<proto::files::Image> WithLogoImage(
    const google::protobuf::RepeatedPtrField<proto::files::Image>& images,
    const proto::files::Image& image) {
  // The order holds only if `images` already comes narrowest first, as one pass places `image`
  // before the first entry at least as wide. With 32x32, 64x64 and 128x128 stored, a new 64x64 is
  // added on reaching the old one, which is then skipped.
  google::protobuf::RepeatedPtrField<proto::files::Image> rebuilt;
  bool inserted = false;
  for (const proto::files::Image& current : images) {
    if (!inserted && current.width() >= image.width()) {
      *rebuilt.Add() = image;
      inserted = true;
    }
    // Both sides must match for an image to be dropped: a stored 64x32 stays beside a new 64x64
    // and comes after it.
    if (current.width() == image.width() && current.height() == image.height()) continue;
    *rebuilt.Add() = current;
  }
  // Reached with `inserted` still false when the list is empty or every stored image is narrower,
  // so the new one goes last.
  if (!inserted) *rebuilt.Add() = image;
  return rebuilt;
}

// Sends a move or copy of the account to a site and answers whether the
// server reported no error, with its message when it reported one. False
// as SendAccountRequest is.
template <typename Response>
bool AnswerSiteRequest(Application* application, const proto::api::AccountRequest& request,
                       proto::api::AccountResponse* answer, Response* response) {
  std::string error_message;
  // On false, `response` is left untouched. A refusal that carries a message comes back as true,
  // so it is reported through the response instead of failing the handler.
  if (!SendAccountRequest(application, request, answer, &error_message)) return false;
  response->set_success(!answer->has_error());
  if (answer->has_error()) response->set_error_message(error_message);
  return true;
}

}  // namespace

// Merges `update` into the entry with the same element config id, creating that entry if there is
// none. An empty value removes its key, and stored keys that `update` does not name are kept. With
// a=1 and b=2 stored, an update of a="" and c=3 leaves c=3, b=2 and lists a and c as dirty.
void MergeElementPreferences(
    const proto::elements::ElementPreferences& update,
    google::protobuf::RepeatedPtrField<proto::elements::ElementPreferences>* prefs,
    google::protobuf::RepeatedPtrField<proto::elements::DirtyElementPreference>* dirty) {
  proto::elements::ElementPreferences* entry = nullptr;
  for (proto::elements::ElementPreferences& stored : *prefs) {
    if (stored.element_config_id() == update.element_config_id()) {
      entry = &stored;
      break;
    }
  }
  google::protobuf::RepeatedPtrField<proto::elements::ElementPreferences::Pref> old_prefs;
  if (entry != nullptr) {
    // Swapping with an empty list takes the old prefs out and leaves the entry empty, ready to be
    // rebuilt with the updated prefs first.
    old_prefs.Swap(entry->mutable_prefs());
  } else {
    entry = prefs->Add();
    entry->set_element_config_id(update.element_config_id());
  }
  proto::elements::DirtyElementPreference* dirty_entry = dirty->Add();
  dirty_entry->set_element_config_id(update.element_config_id());

  std::set<std::string> keys;
  for (const proto::elements::ElementPreferences::Pref& pref : update.prefs()) {
    if (!pref.value().empty()) *entry->add_prefs() = pref;
    // Removed keys are recorded too: the set keeps the old value from being put back below, and
    // the dirty entry is the only trace that the key was changed.
    keys.insert(pref.key());
    dirty_entry->add_keys(pref.key());
  }
  for (proto::elements::ElementPreferences::Pref& pref : old_prefs) {
    if (keys.count(pref.key()) == 0) entry->add_prefs()->Swap(&pref);
  }
}

// True means the server gave a usable answer, not that it agreed: callers must still check
// `answer->has_error()`. `error_message` is written only for an error with a message, and the
// updates are applied only when there is no error.
bool SendAccountRequest(Application* application, const proto::api::AccountRequest& request,
                        proto::api::AccountResponse* answer, std::string* error_message) {
  if (application == nullptr || !application->api()->Account(request, answer)) return false;
  if (answer->has_error()) {
    // An error without a message leaves nothing to show the user, so it counts as a failed call.
    if (!answer->error().has_message()) return false;
    *error_message = answer->error().message();
    return true;
  }
  // The updates reach the editor as a network update; whether applying
  // them worked does not change the handler's answer.
  application->UpdateFromNetwork(answer->updates(), Source_Type_USER_ACTION);
  return true;
}

// `answered` is the result of the server call the caller has already made, and it is checked
// before `answer` is looked at. Unlike SendAccountRequest, any error in the answer is a refusal
// here, with or without a message.
bool ApplyUserActionAnswer(Application* application, bool answered,
                           const proto::api::SyncerResponse& answer) {
  if (!answered) return Refuse("the server call failed");
  if (answer.has_error())
    return Refuse("the server answered an error: " + answer.error().message());
  // The answer reaches the editor as a network update; whether applying it
  // worked does not change the handler's answer.
  application->UpdateFromNetwork(answer, Source_Type_USER_ACTION);
  return true;
}

// Gathers all member and invitation changes in one edit and saves them once at the end. An
// unreadable company fails the request before anything is added, while a member or invitation id
// that cannot be read is skipped and the rest go on. The company is read for its id and is not
// itself changed.
bool Handlers::UpdateCompanyMembers(const proto::handlers::UpdateCompanyMembers_Request& request,
                                    proto::handlers::UpdateCompanyMembers_Response*,
                                    Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  Company company;
  if (!ReadOfKind(storage, request.company_id(), &company, true)) return false;
  const std::string& company_id = company.id();

  auto set_disabled = [&](const std::string& id, bool disabled, const char* metric) {
    auto member = std::make_shared<CompanyMember>();
    if (!ReadOfKind(storage, id, member.get(), true)) return;
    member->set_disabled(disabled);
    member->add_dirty(kCompanyMemberDisabledField);
    edit.Add(member);
    metrics_->Record(metric, {{"company_id", company_id}, {"user_id", member->user_id()}});
  };
  for (const std::string& id : request.disable_member_ids()) {
    set_disabled(id, true, "disable_company_member");
  }
  // Enabling runs after disabling, and each reads the stored member afresh. An id in both lists
  // therefore puts two copies in the batch, and the later, enabled one wins.
  for (const std::string& id : request.enable_member_ids()) {
    set_disabled(id, false, "enable_company_member");
  }

  for (const proto::users::AddressBookContact& contact : request.invite_contacts()) {
    edit.Add(CreateInvitedCompanyMember(company_id, contact));
  }
  for (const std::string& user_id : request.invite_user_ids()) {
    // An id of another kind is passed over without failing the other invitations.
    if (!IsIdOfKind(user_id, proto::id::USER)) continue;
    edit.Add(CreateInvitedCompanyMember(company_id, user_id));
  }

  // A withdrawn invitation is not reminded: a second copy of it in the
  // batch would win over the withdrawal.
  std::set<std::string> withdrawn;
  for (const std::string& id : request.remove_invited_member_ids()) {
    auto invited = std::make_shared<InvitedCompanyMember>();
    if (!ReadIfStored(storage, id, invited.get(), true)) continue;
    invited->set_level(proto::teams::InvitedCompanyMemberEnum::REMOVED);
    invited->add_dirty(kInvitedMemberLevelField);
    withdrawn.insert(invited->id());
    edit.Add(invited);
  }
  for (const std::string& id : request.remind_invited_member_ids()) {
    auto invited = std::make_shared<InvitedCompanyMember>();
    // The read comes first because the check uses the id of the stored record, the same form that
    // was put into `withdrawn`.
    if (!ReadIfStored(storage, id, invited.get(), true) || withdrawn.count(invited->id()) > 0) {
      continue;
    }
    invited->set_send_reminder(true);
    invited->add_dirty(kInvitedMemberReminderField);
    edit.Add(invited);
  }
  return edit.Save(changes);
}

// Only the parts present in the request are changed, each with its field number added to the dirty
// list; the others keep their stored values.
bool Handlers::UpdateCompany(const proto::handlers::UpdateCompany_Request& request,
                             proto::handlers::UpdateCompany_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Company company;
  if (!ReadOfKind(edit.storage(), request.company_id(), &company, true)) return false;

  // A whole logo takes precedence: when both are sent, `logo_image` is ignored. A single image is
  // merged into the stored sizes instead of replacing them.
  if (request.has_logo()) {
    *company.mutable_logo() = request.logo();
    company.add_dirty(kCompanyLogoField);
  } else if (request.has_logo_image()) {
    *company.mutable_logo()->mutable_images() =
        WithLogoImage(company.logo().images(), request.logo_image());
    company.add_dirty(kCompanyLogoField);
  }
  // Presence is tested, not content, so a name sent as an empty string is stored as such.
  if (request.has_name()) {
    company.set_name(request.name());
    company.add_dirty(kCompanyNameField);
  }
  if (request.has_subdomain()) {
    company.set_subdomain(request.subdomain());
    company.add_dirty(kCompanySubdomainField);
  }
  if (request.has_zarvo_team()) {
    for (Company_ZarvoTeam& team : *company.mutable_zarvo_teams()) {
      // Only a team already linked to the company can be updated. An unknown team id adds nothing
      // and leaves the teams field off the dirty list.
      if (team.team_id() != request.zarvo_team().team_id()) continue;
      *team.mutable_settings() = request.zarvo_team().settings();
      company.add_dirty(kCompanyTeamsField);
      break;
    }
  }
  if (request.has_element_preference()) {
    // Dirtiness is kept at two levels: the merge lists the changed keys per element config, and
    // the field number below marks the preferences as a whole.
    MergeElementPreferences(request.element_preference(), company.mutable_element_preferences(),
                            company.mutable_dirty_element_preferences());
    company.add_dirty(kCompanyElementPreferencesField);
  }
  edit.Add(company);
  return edit.Save(changes);
}

bool Handlers::MigrateAccountToSite(const proto::handlers::MigrateAccountToSite_Request& request,
                                    proto::handlers::MigrateAccountToSite_Response* response,
                                    Changes*) {
  proto::api::AccountRequest server_request;
  proto::api::AccountRequest_JoinSite* join = server_request.mutable_migrate_account_to_site();
  join->set_user_request_id(request.user_request_id());
  join->set_company_id(request.company_id());
  proto::api::AccountResponse answer;
  // The handler needs nothing more from `answer`, as the success flag and error message are
  // already in the response.
  return AnswerSiteRequest(application_, server_request, &answer, response);
}

bool Handlers::CloneAccountToSite(const proto::handlers::CloneAccountToSite_Request& request,
                                  proto::handlers::CloneAccountToSite_Response* response,
                                  Changes*) {
  proto::api::AccountRequest server_request;
  proto::api::AccountRequest_JoinSite* join = server_request.mutable_clone_account_to_site();
  join->set_user_request_id(request.user_request_id());
  join->set_company_id(request.company_id());
  join->set_limited_clone_email(request.limited_clone_email());
  proto::api::AccountResponse answer;
  if (!AnswerSiteRequest(application_, server_request, &answer, response)) return false;
  // The server refused with a message, which is already in the response. The handler still
  // succeeds, but no login is set.
  if (answer.has_error()) return true;
  const proto::api::LoginResponse& login = answer.login();
  // Calling `mutable_login` marks the login as present, so it must come after the error check for
  // the editor to tell a clone from a refusal.
  proto::handlers::CloneAccountToSite_Response_Login* copy = response->mutable_login();
  copy->set_user_id(login.user_id());
  copy->set_employee(login.employee());
  copy->set_session_id(login.session_id());
  copy->set_desktop_folder_id(login.desktop_folder_id());
  copy->set_websocket_url(login.websocket_url());
  copy->set_multi_account_id(login.multi_account_id());
  copy->set_notify_websocket_url(login.notify_websocket_url());
  *copy->mutable_host() = login.host();
  return true;
}

}  // namespace syncer
