// The signed-in user's handlers: the editor's updates of the user's own
// settings (often several at once: seen and read signal times, recent
// picks), the profile edit and the reload of a user's data from the server.
// An update reads, changes and saves the user under the store's lock, so
// that neither another update nor a sync answer rewriting the user drops
// its fields or dirty numbers.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <set>
#include <string>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/account_edits.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to the user's dirty list.
constexpr int kPicturesField = 13;
// add_dirty appends without looking for an earlier entry, so one number can stand in the list more
// than once. The list says which fields were touched; the new values are in the user itself.
constexpr int kEmailsField = 23;
constexpr int kUsageMilestonesField = 24;
constexpr int kSeenSignalsField = 30;
constexpr int kDigestEmailsField = 37;
constexpr int kSignalEmailsField = 38;
constexpr int kNotificationSettingsField = 39;
constexpr int kUnverifiedEmailsField = 40;
constexpr int kLanguageField = 51;
constexpr int kUserPreferencesField = 55;
constexpr int kIncentivesField = 56;
constexpr int kControlFlowStatesField = 57;
constexpr int kUserProgressField = 58;
constexpr int kSnapshotsRequestField = 68;
constexpr int kElementPreferencesField = 74;
constexpr int kCountryField = 76;
constexpr int kSurveysProgressField = 78;
constexpr int kExplorerSeenField = 80;
constexpr int kRecentTaskSearchesField = 81;
constexpr int kTermsUpdateStatusField = 83;
constexpr int kRecentColorsField = 84;
constexpr int kRecentStickersField = 86;
constexpr int kRecentEmojisField = 87;
constexpr int kPersonalTaskThreadsField = 90;
constexpr int kTasksHideField = 91;
constexpr int kFeatureUsageField = 96;
constexpr int kSnakeHighScoreField = 97;
constexpr int kRecentImagesField = 98;
constexpr int kReadSignalsField = 106;
constexpr int kSlideLayoutTabField = 108;
constexpr int kBannerDismissedField = 109;
constexpr int kVantorelleDataField = 113;
constexpr int kDoNotDisturbField = 122;
constexpr int kTemplateAdoptionField = 123;
// In User.FeatureUsage's own dirty list.
constexpr int kFeatureUsageLocationsField = 2;

template <typename Entry>
using Entries = google::protobuf::RepeatedPtrField<Entry>;

// Puts the recent picks `update` at the end of `stored`, dropping the
// stored picks whose key (`key_of`) one of them has. Appends `field` to
// `user`'s dirty list; an empty update changes nothing.
template <typename Entry, typename KeyOf>
void MergeRecent(const Entries<Entry>& update, Entries<Entry>* stored, KeyOf key_of, int field,
                 User* user) {
  if (update.empty()) return;
  // The update's keys are gathered first so that one pass over the stored picks can drop the
  // repeated ones. With A, B, C stored and B, D sent, the keys are B and D, A and C stay, and the
  // result is A, C, B, D. Two equal entries within the update itself are both kept.
  std::set<std::string> keys;
  for (const Entry& entry : update) keys.insert(key_of(entry));
  Entries<Entry> old;
  // The swap leaves `stored` empty, so the picks that stay can be put back in their old order.
  old.Swap(stored);
  for (Entry& entry : old) {
    // The key is read before the swap, which moves the entry's content out and leaves an empty
    // message in `old`.
    if (keys.count(key_of(entry)) == 0) stored->Add()->Swap(&entry);
  }
  // The request is const, so its entries are copied, not swapped.
  for (const Entry& entry : update) *stored->Add() = entry;
  user->add_dirty(field);
}

// Sets the usage milestones named `names` (fields of UsageMilestones, all
// booleans) in `user`; names that match no field are ignored.
void SetMilestones(const google::protobuf::RepeatedPtrField<std::string>& names, User* user) {
  // Without this return an empty list would still mark the milestones as changed.
  if (names.empty()) return;
  const google::protobuf::Descriptor* descriptor = proto::users::UsageMilestones::descriptor();
  for (const std::string& name : names) {
    const google::protobuf::FieldDescriptor* field = descriptor->FindFieldByName(name);
    // SetBool through reflection ends the process when the field is repeated or not a boolean, so
    // both are checked before the call. FindFieldByName gives null for an unknown name.
    if (field == nullptr || field->is_repeated() ||
        field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_BOOL) {
      continue;
    }
    // Asked for only once a name has matched, because the mutable accessor creates the submessage
    // when the user has none.
    proto::users::UsageMilestones* milestones = user->mutable_usage_milestones();
    // A name can only switch a milestone on; no input here switches one off.
    milestones->GetReflection()->SetBool(milestones, field, true);
  }
  user->add_dirty(kUsageMilestonesField);
}

// The group of inputs both request messages carry, under the same names.
template <typename Request>
void ApplySharedUserUpdate(const Request& request, User* user) {
  // Presence decides, not the value: a time of zero that was sent is stored and marked, while an
  // absent one leaves the stored time alone.
  if (request.has_seen_signals_usec()) {
    user->set_seen_signals_usec(request.seen_signals_usec());
    user->add_dirty(kSeenSignalsField);
  }
  if (request.has_read_signals_usec()) {
    user->set_read_signals_usec(request.read_signals_usec());
    user->add_dirty(kReadSignalsField);
  }
  SetMilestones(request.usage_milestones(), user);
  // Element preferences have a dirty list of their own in the user, which is handed to the merge
  // along with the stored preferences. The user's number 74 is added besides.
  if (request.has_element_preference()) {
    MergeElementPreferences(request.element_preference(), user->mutable_element_preferences(),
                            user->mutable_dirty_element_preferences());
    user->add_dirty(kElementPreferencesField);
  }
  if (!request.scoped_search_nux_seen_locations().empty()) {
    User_FeatureUsage* usage = user->mutable_feature_usage();
    for (int location : request.scoped_search_nux_seen_locations()) {
      // A repeated enum field yields plain ints in the generated code, but its add method wants
      // the enum type, hence the cast.
      usage->add_scoped_search_nux_seen_locations(
          static_cast<proto::navigation::NavigationLocation>(location));
    }
    // Two levels are marked: 2 in the usage's own list names the field within it, and 96 in the
    // user's list names the usage as a whole.
    usage->add_dirty(kFeatureUsageLocationsField);
    user->add_dirty(kFeatureUsageField);
  }
  // Searches are appended as sent; unlike the picks below, an equal stored search is not dropped.
  if (!request.recent_task_searches().empty()) {
    for (const auto& search : request.recent_task_searches()) {
      *user->add_recent_task_searches() = search;
    }
    user->add_dirty(kRecentTaskSearchesField);
  }
  // The four lists differ only in the key that makes two picks the same. The field number must
  // belong to the list passed, since MergeRecent cannot check that they match.
  MergeRecent(
      request.recently_picked_colors(), user->mutable_recently_picked_colors(),
      [](const proto::users::RecentlyPickedColor& entry) { return entry.color(); },
      kRecentColorsField, user);
  MergeRecent(
      request.recently_picked_stickers(), user->mutable_recently_picked_stickers(),
      [](const proto::users::RecentlyPickedSticker& entry) { return entry.sticker().id(); },
      kRecentStickersField, user);
  MergeRecent(
      request.recently_picked_emojis(), user->mutable_recently_picked_emojis(),
      [](const proto::users::RecentlyPickedEmoji& entry) { return entry.emoji_name(); },
      kRecentEmojisField, user);
  // Images are compared by the hash of their original, so two entries with that hash count as one
  // pick even if their other fields differ.
  MergeRecent(
      request.recently_picked_images(), user->mutable_recently_picked_images(),
      [](const proto::users::RecentlyPickedImage& entry) { return entry.original().hash(); },
      kRecentImagesField, user);
}

// Copies the notification choices `sent` carries; whether threads show in
// the inbox and broadcasts are muted is not the editor's to change here.
void CopyNotificationSettings(const proto::users::NotificationSettings& sent,
                              proto::users::NotificationSettings* stored) {
  // Each choice is copied only when sent, so a message with just the mobile setting leaves the
  // desktop one as stored. A MergeFrom here would also let through the two choices kept out above.
  if (sent.has_mobile_settings()) stored->set_mobile_settings(sent.mobile_settings());
  if (sent.has_desktop_settings()) stored->set_desktop_settings(sent.desktop_settings());
  if (sent.has_mobile_chat_settings()) {
    stored->set_mobile_chat_settings(sent.mobile_chat_settings());
  }
  if (sent.has_desktop_chat_settings()) {
    stored->set_desktop_chat_settings(sent.desktop_chat_settings());
  }
  if (sent.has_mobile_notify_thread_opens()) {
    stored->set_mobile_notify_thread_opens(sent.mobile_notify_thread_opens());
  }
  if (sent.has_desktop_notify_thread_opens()) {
    stored->set_desktop_notify_thread_opens(sent.desktop_notify_thread_opens());
  }
}

// Sets whether the stored address `sent` names gets notifications; true
// when that changed it.
bool SetSendNotifications(const proto::users::Email& sent, User* user) {
  for (proto::users::Email& email : *user->mutable_emails()) {
    if (email.address() != sent.address()) continue;
    // An equal value returns false, so the caller does not mark the addresses for an edit that
    // changed nothing.
    if (email.send_notifications() == sent.send_notifications()) return false;
    email.set_send_notifications(sent.send_notifications());
    return true;
  }
  // An address the user does not have is not added.
  return false;
}

// Removes the first unverified address equal to `sent`'s; true when one
// was removed.
bool RemoveUnverifiedEmail(const proto::users::Email& sent, User* user) {
  Entries<proto::users::Email>* emails = user->mutable_unverified_emails();
  for (int i = 0; i < emails->size(); ++i) {
    if (emails->Get(i).address() != sent.address()) continue;
    // Deleting shifts the later entries down by one, which does not disturb the loop because it
    // returns at once.
    emails->DeleteSubrange(i, 1);
    return true;
  }
  return false;
}

// UpdateUser's own fields, in the order their numbers enter the dirty list.
void ApplyOwnUserFields(const proto::handlers::UpdateUser_Request& request, User* user) {
  if (request.has_notification_settings()) {
    CopyNotificationSettings(request.notification_settings(),
                             user->mutable_notification_settings());
    user->add_dirty(kNotificationSettingsField);
  }
  // Message fields from here on are replaced whole by assignment, not merged: a subfield absent
  // from the sent message is gone from the stored one.
  if (request.has_local_document_snapshots_request()) {
    *user->mutable_local_document_snapshots_request() = request.local_document_snapshots_request();
    user->add_dirty(kSnapshotsRequestField);
  }
  if (request.has_country()) {
    user->set_country(request.country());
    user->add_dirty(kCountryField);
  }
  if (request.has_language()) {
    user->set_language(request.language());
    user->add_dirty(kLanguageField);
  }
  if (request.has_digest_emails_enabled()) {
    user->set_digest_emails_enabled(request.digest_emails_enabled());
    user->add_dirty(kDigestEmailsField);
  }
  if (request.has_signal_emails_enabled()) {
    user->set_signal_emails_enabled(request.signal_emails_enabled());
    user->add_dirty(kSignalEmailsField);
  }
  // The call in the condition makes the edit itself and runs only when an address was sent; its
  // result decides whether the field is marked.
  if (request.has_email() && SetSendNotifications(request.email(), user)) {
    user->add_dirty(kEmailsField);
  }
  // Works like the condition above: the removal happens here, and the number is added only when an
  // address was found.
  if (request.has_remove_unverified_email() &&
      RemoveUnverifiedEmail(request.remove_unverified_email(), user)) {
    user->add_dirty(kUnverifiedEmailsField);
  }
  // A repeated field has no presence, so an empty list means nothing was sent. This input can
  // replace the pictures but not clear them.
  if (!request.pictures().empty()) {
    *user->mutable_pictures() = request.pictures();
    user->add_dirty(kPicturesField);
  }
  if (request.has_user_preferences()) {
    *user->mutable_user_preferences() = request.user_preferences();
    user->add_dirty(kUserPreferencesField);
  }
  if (request.has_incentives()) {
    *user->mutable_incentives() = request.incentives();
    user->add_dirty(kIncentivesField);
  }
  if (request.has_control_flow_states()) {
    *user->mutable_control_flow_states() = request.control_flow_states();
    user->add_dirty(kControlFlowStatesField);
  }
  if (request.has_user_progress()) {
    *user->mutable_user_progress() = request.user_progress();
    user->add_dirty(kUserProgressField);
  }
  if (request.has_surveys_progress()) {
    *user->mutable_surveys_progress() = request.surveys_progress();
    user->add_dirty(kSurveysProgressField);
  }
  if (request.has_terms_update_status()) {
    *user->mutable_terms_update_status() = request.terms_update_status();
    user->add_dirty(kTermsUpdateStatusField);
  }
  if (request.has_elements_explorer_seen_config_ids()) {
    *user->mutable_elements_explorer_seen_config_ids() =
        request.elements_explorer_seen_config_ids();
    user->add_dirty(kExplorerSeenField);
  }
  if (request.has_tasks_hide_usec()) {
    user->set_tasks_hide_usec(request.tasks_hide_usec());
    user->add_dirty(kTasksHideField);
  }
  // Empty ids are skipped after the stored list was cleared. A list holding one empty id therefore
  // empties the stored threads, which an empty list cannot do, and a list of "x" and an empty id
  // stores just "x".
  if (!request.personal_task_thread_ids().empty()) {
    user->clear_personal_task_thread_ids();
    for (const std::string& id : request.personal_task_thread_ids()) {
      if (!id.empty()) user->add_personal_task_thread_ids(id);
    }
    user->add_dirty(kPersonalTaskThreadsField);
  }
  if (request.has_snake_high_score()) {
    user->set_snake_high_score(request.snake_high_score());
    user->add_dirty(kSnakeHighScoreField);
  }
  if (request.has_banner_dismissed_sequence()) {
    user->set_banner_dismissed_sequence(request.banner_dismissed_sequence());
    user->add_dirty(kBannerDismissedField);
  }
  if (request.has_default_vantorelle_organization_id()) {
    for (User_VantorelleAuthData& data : *user->mutable_vantorelle_integration_data()) {
      // The old default is cleared on every entry before the match is set, so entries of other
      // organizations lose the mark. With A as default and B requested, A's flag becomes absent
      // and B's true; if no entry matches, none is left as default.
      if (data.has_is_default()) data.clear_is_default();
      if (data.organization_id() == request.default_vantorelle_organization_id()) {
        data.set_is_default(true);
      }
    }
    user->add_dirty(kVantorelleDataField);
  }
  // Runs after the choice of a default, so when both are sent, this list replaces the entries
  // marked above and its own flags stand. The number 113 is then in the dirty list twice.
  if (!request.vantorelle_integration_data().empty()) {
    *user->mutable_vantorelle_integration_data() = request.vantorelle_integration_data();
    user->add_dirty(kVantorelleDataField);
  }
  if (request.has_do_not_disturb()) {
    *user->mutable_do_not_disturb() = request.do_not_disturb();
    user->add_dirty(kDoNotDisturbField);
  }
}

}  // namespace

// Applies only the inputs both requests share. The rest of an UpdateUser request is left to
// ApplyOwnUserFields, so a caller of this function alone gets part of the update.
void ApplyUserUpdate(const proto::handlers::UpdateUser_Request& request, User* user) {
  ApplySharedUserUpdate(request, user);
}

// The limited request's own two fields, the layout tab and the template adoption, are set by its
// handler and not here.
void ApplyUserUpdate(const proto::handlers::UpdateUserLimited_Request& request, User* user) {
  ApplySharedUserUpdate(request, user);
}

// Takes the lock by creating the edit, then reads, changes and saves the one user. The request
// names no user: the handler's own user id is used, and a temporary one is followed to the real
// one.
bool Handlers::UpdateUser(const proto::handlers::UpdateUser_Request& request,
                          proto::handlers::UpdateUser_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  User user;
  // On this return the edit's destructor releases the lock and nothing is written; ReadOfKind has
  // noted the reason.
  if (!ReadOfKind(edit.storage(), user_id_, &user, true)) return false;
  ApplyUserUpdate(request, &user);
  ApplyOwnUserFields(request, &user);
  // The edit keeps a pointer to `user`, not a copy, so the object must stay alive and in place
  // until Save.
  edit.Add(user);
  return edit.Save(changes);
}

// Follows the same steps as UpdateUser, but applies the shared inputs and then two fields that
// only this request carries.
bool Handlers::UpdateUserLimited(const proto::handlers::UpdateUserLimited_Request& request,
                                 proto::handlers::UpdateUserLimited_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  User user;
  if (!ReadOfKind(edit.storage(), user_id_, &user, true)) return false;
  ApplyUserUpdate(request, &user);
  if (request.has_selected_slide_layout_picker_tab_id()) {
    user.set_selected_slide_layout_picker_tab_id(request.selected_slide_layout_picker_tab_id());
    user.add_dirty(kSlideLayoutTabField);
  }
  if (request.has_template_adoption()) {
    // Merged, not replaced: singular fields that were not sent keep their stored values, and
    // repeated ones are appended to.
    user.mutable_template_adoption()->MergeFrom(request.template_adoption());
    user.add_dirty(kTemplateAdoptionField);
  }
  edit.Add(user);
  return edit.Save(changes);
}

// Sends the edit to the server and does not write to the store itself, so no StoreEdit is opened.
bool Handlers::EditProfile(const proto::handlers::EditProfile_Request& request,
                           proto::handlers::EditProfile_Response* response, Changes*) {
  proto::api::AccountRequest server_request;
  // With neither field sent, the edit part stays absent from the request, which is sent all the
  // same. A field the editor left out is left out for the server too, rather than sent as empty.
  if (request.has_name() || request.has_job_title()) {
    proto::api::AccountRequest_EditProfile* edit = server_request.mutable_edit_profile();
    if (request.has_name()) edit->set_name(request.name());
    if (request.has_job_title()) edit->set_job_title(request.job_title());
  }
  proto::api::AccountResponse answer;
  std::string error_message;
  if (!SendAccountRequest(application_, server_request, &answer, &error_message)) return false;
  // An error reported in the answer is not a failure of the handler: it returns true and passes
  // the message on in the response. False is kept for a request that SendAccountRequest reports as
  // failed.
  if (answer.has_error()) response->set_error_message(error_message);
  return true;
}

// Asks the server for the user named in the request, which need not be the handler's own, and
// leaves the answer to ApplyUserActionAnswer, whose result is returned.
bool Handlers::LoadUserData(const proto::handlers::LoadUserData_Request& request,
                            proto::handlers::LoadUserData_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::LoadUserDataRequest server_request;
  server_request.set_user_id(request.user_id());
  proto::api::SyncerResponse answer;
  return ApplyUserActionAnswer(application_,
                               application_->api()->LoadUserData(server_request, &answer), answer);
}

}  // namespace syncer
