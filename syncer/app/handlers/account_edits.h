// Edits of the account's own settings that several handlers share: the
// merge of one element's preference update into a stored object's
// preferences (company and user), the group of user settings that both
// user-update requests carry, and the "account" server call whose answer
// either carries the server's error message or updates to apply, and the
// apply of a server call's sync answer.

#ifndef SYNCER_APP_HANDLERS_ACCOUNT_EDITS_H_
#define SYNCER_APP_HANDLERS_ACCOUNT_EDITS_H_

#include <google/protobuf/repeated_field.h>

#include <string>

#include "api.pb.h"
#include "elements_common.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"

namespace syncer {

class Application;

// Merges `update` into the stored preferences `prefs` of one object: the
// entry of the update's element (appended when there is none) holds the
// update's prefs with a value, in update order, then its old prefs whose
// key the update does not name; a key sent with an empty value is removed.
// Appends to `dirty` a new entry naming the element and every key of the
// update.
void MergeElementPreferences(
    const proto::elements::ElementPreferences& update,
    google::protobuf::RepeatedPtrField<proto::elements::ElementPreferences>* prefs,
    google::protobuf::RepeatedPtrField<proto::elements::DirtyElementPreference>* dirty);

// Applies to `user` the settings that both user-update requests carry
// (signal times, usage milestones, an element preference update, seen
// search locations, recent task searches and the recent picks), appending
// the numbers of the changed fields to its dirty list. Does not save.
void ApplyUserUpdate(const proto::handlers::UpdateUser_Request& request, User* user);
void ApplyUserUpdate(const proto::handlers::UpdateUserLimited_Request& request, User* user);

// Sends `request` to the "account" endpoint of `application`'s client and
// leaves the answer in `*answer`. False when the call failed, or when the
// server reported an error without a message. True otherwise: with the
// server's error message in `*error_message` when it reported one (nothing
// is applied then), else after the answer's updates were applied as a user
// action, whatever that apply gave.
bool SendAccountRequest(Application* application, const proto::api::AccountRequest& request,
                        proto::api::AccountResponse* answer, std::string* error_message);

// Applies `answer`, the sync answer of a server call that `answered` says
// arrived, to `application`'s replica as a user action, when it arrived
// and carries no error; true then, whatever the apply gave.
bool ApplyUserActionAnswer(Application* application, bool answered,
                           const proto::api::SyncerResponse& answer);

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_ACCOUNT_EDITS_H_
