// The access and sharing handlers: answering access requests in the local
// replica, and the three that ask the server (resolving an invite link,
// asking for access, asking whom an object may be shared with). An error
// the server reports inside a received answer fails the handler, so that
// the editor is not told that a refused request went through.

#include <string>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"
#include "user_requests_common.pb.h"

namespace syncer {

namespace {

// The field number of UserRequest.user_response, appended to dirty.
constexpr int kUserResponseField = 16;

}  // namespace

bool Handlers::RespondToAccessRequests(
    const proto::handlers::RespondToAccessRequests_Request& request,
    proto::handlers::RespondToAccessRequests_Response*, Changes* changes) {
  const proto::user_requests::Button_Type answer =
      request.has_user_response() ? request.user_response() : proto::user_requests::Button::HIDE;
  StoreEdit edit(database_->storage());
  std::vector<UserRequest> answered;
  answered.reserve(request.user_request_ids_size());
  for (const std::string& id : request.user_request_ids()) {
    UserRequest user_request;
    if (!ReadIfStored(edit.storage(), id, &user_request, true)) continue;
    user_request.set_user_response(answer);
    user_request.add_dirty(kUserResponseField);
    answered.push_back(std::move(user_request));
  }
  for (const UserRequest& user_request : answered) edit.Add(user_request);
  return edit.Save(changes);
}

bool Handlers::RequestAccess(const proto::handlers::RequestAccess_Request& request,
                             proto::handlers::RequestAccess_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::AccessRequest server_request;
  server_request.add_object_ids(request.object_id());
  proto::api::GenericResponse answer;
  return application_->api()->RequestAccess(server_request, &answer) && !answer.has_error();
}

bool Handlers::ResolveInviteLink(const proto::handlers::ResolveInviteLink_Request& request,
                                 proto::handlers::ResolveInviteLink_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::ResolveInviteLinkRequest server_request;
  server_request.set_invite_code(request.invite_code());
  server_request.set_url_slug(request.url_slug());
  proto::api::ResolveInviteLinkResponse answer;
  if (!application_->api()->ResolveInviteLink(server_request, &answer) ||
      answer.syncer_response().has_error()) {
    return false;
  }
  // The folder reaches the editor as a network update; whether applying it
  // worked does not change the handler's answer.
  application_->UpdateFromNetwork(answer.syncer_response(), Source_Type_USER_ACTION);
  if (answer.has_folder_id()) response->set_folder_id(answer.folder_id());
  return true;
}

bool Handlers::CanShare(const proto::handlers::CanShare_Request& request,
                        proto::handlers::CanShare_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::CanShareRequest server_request;
  server_request.set_company_id(request.company_id());
  *server_request.mutable_user_ids() = request.user_ids();
  *server_request.mutable_user_emails() = request.user_emails();
  server_request.set_object_id(request.object_id());
  proto::api::CanShareResponse answer;
  if (!application_->api()->CanExternallyShare(server_request, &answer)) {
    return Refuse("the can-externally-share call failed");
  }
  *response->mutable_disallowed_user_ids() = answer.disallowed_user_ids();
  *response->mutable_allowed_user_ids() = answer.allowed_user_ids();
  return true;
}

}  // namespace syncer
