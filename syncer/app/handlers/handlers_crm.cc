// The handlers of the CRM integration: records shown in documents, a
// thread's record links, record views and subscriptions, actions run on a
// record, the describe data the editor shows records and action forms
// with, and the video-meeting action of a thread. Most forward one request
// to the server and hand its answer back; the two parcel handlers answer a
// stored parcel and fetch it only when it is missing; two edit the replica
// locally under the store's lock for the save loop to upload.

#include <string>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to the dirty lists.
constexpr int kRecordEditsField = 7;
constexpr int kThreadRecordSubscriptionsField = 87;

// The stored parcel of `type` under `key`, else the one the server sends
// for it, which the whole answer stores for next time. Only a parcel of the
// asked type and key answers: a server that sends another in its place
// must not have that content shown as this one's. False when there is no
// such parcel or the call failed.
bool FindParcel(Database* database, Application* application, Parcel_Type type,
                const std::string& key, Parcel* parcel) {
  if (database->ReadParcel(type, key, parcel)) return true;
  if (application == nullptr) return false;
  proto::api::GetParcelsRequest request;
  Parcel* wanted = request.add_parcels();
  wanted->set_type(type);
  wanted->set_key(key);
  proto::api::SyncerResponse answer;
  if (!application->api()->GetParcels(request, &answer)) return false;
  if (answer.payloads().parcels().empty()) return false;
  bool found = false;
  for (const Parcel& sent : answer.payloads().parcels()) {
    if (sent.type() == type && sent.key() == key) {
      *parcel = sent;
      found = true;
      break;
    }
  }
  application->UpdateFromNetwork(answer, Source_Type_GET_PARCELS);
  return found;
}

// The fields that creating and updating a record subscription send
// alike, under the same names in both handler and server requests: the
// thread, the watched record space (always), the rules, the name, the child
// subscriptions, and the change rule and staleness check when given.
template <typename HandlerRequest, typename ServerRequest>
void CopySubscriptionFields(const HandlerRequest& request, ServerRequest* server_request) {
  server_request->set_thread_id(request.thread_id());
  *server_request->mutable_record_space() = request.record_space();
  *server_request->mutable_rules() = request.rules();
  server_request->set_name(request.name());
  *server_request->mutable_report_alert_rules() = request.report_alert_rules();
  if (request.has_record_space_change_alert_rule()) {
    *server_request->mutable_record_space_change_alert_rule() =
        request.record_space_change_alert_rule();
  }
  *server_request->mutable_child_subscriptions() = request.child_subscriptions();
  if (request.has_staleness_checker_params()) {
    *server_request->mutable_staleness_checker_params() = request.staleness_checker_params();
  }
}

}  // namespace

bool Handlers::RefreshRecordLinks(const proto::handlers::RefreshRecordLinks_Request& request,
                                  proto::handlers::RefreshRecordLinks_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::RefreshRecordLinksRequest server_request;
  server_request.set_thread_id(request.thread_id());
  *server_request.mutable_org_ids() = request.org_ids();
  proto::api::SyncerResponse answer;
  // An answer that reports an error is a refresh that did not happen.
  return application_->api()->RefreshRecordLinks(server_request, &answer) && !answer.has_error();
}

bool Handlers::GetVantorelleRecordsRaw(
    const proto::handlers::GetVantorelleRecordsRaw_Request& request,
    proto::handlers::GetVantorelleRecordsRaw_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::GetVantorelleRecordsRawRequest server_request;
  server_request.set_org_id(request.org_id());
  server_request.set_request_type(request.request_type());
  *server_request.mutable_get_records_params() = request.get_records_params();
  *server_request.mutable_recent_params() = request.recent_params();
  *server_request.mutable_search_params() = request.search_params();
  *server_request.mutable_list_view_records_params() = request.list_view_records_params();
  *server_request.mutable_list_views_params() = request.list_views_params();
  proto::api::GetVantorelleRecordsRawResponse answer;
  const bool called = application_->api()->GetVantorelleRecordsRaw(server_request, &answer);
  *response->mutable_records() = answer.records();
  if (answer.has_list_view_info()) *response->mutable_list_view_info() = answer.list_view_info();
  return called;
}

bool Handlers::UpdateVantorelleRecord(
    const proto::handlers::UpdateVantorelleRecord_Request& request,
    proto::handlers::UpdateVantorelleRecord_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  VantorelleRecord record;
  if (!ReadOfKind(edit.storage(), request.record_id(), &record, false)) return false;
  *record.mutable_edits() = request.edits();
  record.add_dirty(kRecordEditsField);
  edit.Add(record);
  return edit.Save(changes);
}

bool Handlers::UpdateObjectTag(const proto::handlers::UpdateObjectTag_Request&,
                               proto::handlers::UpdateObjectTag_Response*, Changes*) {
  return true;
}

bool Handlers::PerformZoomAction(const proto::handlers::PerformZoomAction_Request& request,
                                 proto::handlers::PerformZoomAction_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::PerformZoomActionRequest server_request;
  server_request.set_thread_id(request.thread_id());
  server_request.set_action_type(request.action_type());
  proto::api::PerformZoomActionResponse answer;
  if (!application_->api()->PerformZoomAction(server_request, &answer)) return false;
  response->set_success(answer.success());
  if (answer.has_start_meeting_response()) {
    *response->mutable_start_meeting_response() = answer.start_meeting_response();
  }
  response->set_needs_auth(answer.needs_auth());
  return true;
}

bool Handlers::CreateVantorelleRecordSubscription(
    const proto::handlers::CreateVantorelleRecordSubscription_Request& request,
    proto::handlers::CreateVantorelleRecordSubscription_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::CreateVantorelleRecordSubscriptionRequest server_request;
  CopySubscriptionFields(request, &server_request);
  server_request.set_record_type(request.record_type());
  server_request.set_vantorelle_org_id(request.vantorelle_org_id());
  server_request.set_creation_reason(request.creation_reason());
  proto::api::CreateVantorelleRecordSubscriptionResponse answer;
  if (!application_->api()->CreateVantorelleRecordSubscription(server_request, &answer)) {
    return false;
  }
  response->set_success(answer.success());
  response->set_error_message(answer.error_message());
  response->set_subscription_id(answer.subscription_id());
  if (answer.success()) {
    application_->UpdateFromNetwork(answer.syncer_response(), Source_Type_USER_ACTION);
  }
  return true;
}

bool Handlers::UpdateVantorelleRecordSubscription(
    const proto::handlers::UpdateVantorelleRecordSubscription_Request& request,
    proto::handlers::UpdateVantorelleRecordSubscription_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::UpdateVantorelleRecordSubscriptionRequest server_request;
  CopySubscriptionFields(request, &server_request);
  server_request.set_subscription_id(request.subscription_id());
  server_request.set_enabled(request.enabled());
  server_request.set_delete_all_rules(request.delete_all_rules());
  server_request.set_hide_changes_made_by_self(request.hide_changes_made_by_self());
  proto::api::UpdateVantorelleRecordSubscriptionResponse answer;
  if (!application_->api()->UpdateVantorelleRecordSubscription(server_request, &answer)) {
    return false;
  }
  response->set_success(answer.success());
  response->set_error_message(answer.error_message());
  return answer.success();
}

bool Handlers::QuantifyVantorelleRecordSpace(
    const proto::handlers::QuantifyVantorelleRecordSpace_Request& request,
    proto::handlers::QuantifyVantorelleRecordSpace_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::QuantifyVantorelleRecordSpaceRequest server_request;
  server_request.set_record_type(request.record_type());
  *server_request.mutable_record_space() = request.record_space();
  server_request.set_vantorelle_org_id(request.vantorelle_org_id());
  proto::api::QuantifyVantorelleRecordSpaceResponse answer;
  if (!application_->api()->QuantifyVantorelleRecordSpace(server_request, &answer)) return false;
  response->set_size(answer.size());
  response->set_record_space_size_limit_exceeded(answer.record_space_size_limit_exceeded());
  return true;
}

bool Handlers::GetVantorelleGlobalDescribe(
    const proto::handlers::GetVantorelleGlobalDescribe_Request& request,
    proto::handlers::GetVantorelleGlobalDescribe_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::GetVantorelleGlobalDescribeRequest server_request;
  server_request.set_org_id(request.org_id());
  proto::api::GetVantorelleGlobalDescribeResponse answer;
  if (!application_->api()->GetVantorelleGlobalDescribe(server_request, &answer)) return false;
  *response->mutable_object_describes() = answer.object_describes();
  return true;
}

bool Handlers::SaveVantorelleReportSubscription(
    const proto::handlers::SaveVantorelleReportSubscription_Request& request,
    proto::handlers::SaveVantorelleReportSubscription_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::SaveVantorelleReportSubscriptionRequest server_request;
  server_request.set_subscription_id(request.subscription_id());
  server_request.set_thread_id(request.thread_id());
  server_request.set_vantorelle_org_id(request.vantorelle_org_id());
  server_request.set_report_id(request.report_id());
  *server_request.mutable_alert_rules() = request.alert_rules();
  server_request.set_primary_column_label(request.primary_column_label());
  server_request.set_type(request.type());
  server_request.set_name(request.name());
  server_request.set_enabled(request.enabled());
  proto::api::SaveVantorelleReportSubscriptionResponse answer;
  if (!application_->api()->SaveVantorelleReportSubscription(server_request, &answer)) {
    return false;
  }
  response->set_success(answer.success());
  return answer.success();
}

bool Handlers::GenerateVantorelleRecordSubscriptionTemplate(
    const proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Request& request,
    proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::GenerateVantorelleRecordSubscriptionTemplateRequest server_request;
  server_request.set_vantorelle_org_id(request.vantorelle_org_id());
  // The template comes from one source only: the first the request names.
  if (request.has_object_type()) {
    server_request.set_object_type(request.object_type());
  } else if (request.has_list_view_id()) {
    server_request.set_list_view_id(request.list_view_id());
  } else if (request.has_report_id()) {
    server_request.set_report_id(request.report_id());
  } else if (request.has_shared_subscription_message_id()) {
    server_request.set_shared_subscription_message_id(request.shared_subscription_message_id());
  }
  server_request.set_creation_reason(request.creation_reason());
  proto::api::GenerateVantorelleRecordSubscriptionTemplateResponse answer;
  if (!application_->api()->GenerateVantorelleRecordSubscriptionTemplate(server_request, &answer)) {
    return false;
  }
  *response->mutable_subscription_template() = answer.subscription_template();
  return true;
}

bool Handlers::GetRedactedVantorelleData(
    const proto::handlers::GetRedactedVantorelleData_Request& request,
    proto::handlers::GetRedactedVantorelleData_Response* response, Changes*) {
  Parcel parcel;
  if (!FindParcel(database_, application_, Parcel_Type_VANTORELLE_MESSAGE_DATA, request.key(),
                  &parcel)) {
    return false;
  }
  return response->mutable_redacted_data()->ParseFromString(parcel.data());
}

bool Handlers::DeleteVantorelleRecordSubscription(
    const proto::handlers::DeleteVantorelleRecordSubscription_Request& request,
    proto::handlers::DeleteVantorelleRecordSubscription_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Thread thread;
  if (!ReadOfKind(edit.storage(), request.thread_id(), &thread, true)) return false;
  auto* subscriptions = thread.mutable_vantorelle_record_subscriptions();
  for (int i = 0; i < subscriptions->size(); ++i) {
    if (subscriptions->Get(i).subscription_id() != request.subscription_id()) continue;
    subscriptions->erase(subscriptions->begin() + i);
    thread.add_dirty(kThreadRecordSubscriptionsField);
    break;
  }
  edit.Add(thread);
  return edit.Save(changes);
}

bool Handlers::GetVantorelleActionDescribe(
    const proto::handlers::GetVantorelleActionDescribe_Request& request,
    proto::handlers::GetVantorelleActionDescribe_Response* response, Changes*) {
  // The editor reads the outcome from the response: a failed call answers
  // an empty one.
  if (application_ == nullptr) return true;
  proto::api::GetVantorelleActionDescribeRequest server_request;
  server_request.set_org_id(request.org_id());
  server_request.set_record_id(request.record_id());
  if (request.has_preset_action_type()) {
    server_request.set_preset_action_type(request.preset_action_type());
  }
  if (request.has_custom_action_name()) {
    server_request.set_custom_action_name(request.custom_action_name());
  }
  if (request.has_metadata()) *server_request.mutable_metadata() = request.metadata();
  proto::api::GetVantorelleActionDescribeResponse answer;
  if (application_->api()->GetVantorelleActionDescribe(server_request, &answer)) {
    *response->mutable_action_describe() = answer.action_describe();
  }
  return true;
}

bool Handlers::SubmitVantorelleAction(
    const proto::handlers::SubmitVantorelleAction_Request& request,
    proto::handlers::SubmitVantorelleAction_Response* response, Changes*) {
  if (application_ == nullptr) return true;
  proto::api::SubmitVantorelleActionRequest server_request;
  server_request.set_org_id(request.org_id());
  server_request.set_action_name(request.action_name());
  server_request.set_action_type(request.action_type());
  if (request.has_object_type()) server_request.set_object_type(request.object_type());
  if (request.has_context_record_id()) {
    server_request.set_context_record_id(request.context_record_id());
  }
  *server_request.mutable_form_fields() = request.form_fields();
  proto::api::SubmitVantorelleActionResponse answer;
  if (application_->api()->SubmitVantorelleAction(server_request, &answer)) {
    response->set_success(answer.success());
    *response->mutable_errors() = answer.errors();
    response->set_created_record_id(answer.created_record_id());
    response->set_success_message(answer.success_message());
  }
  return true;
}

bool Handlers::EditVantorelleRecordView(
    const proto::handlers::EditVantorelleRecordView_Request& request,
    proto::handlers::EditVantorelleRecordView_Response* response, Changes*) {
  if (application_ == nullptr) return true;
  proto::api::EditVantorelleRecordViewRequest server_request;
  if (request.has_record_view_id()) server_request.set_record_view_id(request.record_view_id());
  if (request.has_edits()) *server_request.mutable_edits() = request.edits();
  proto::api::SyncerResponse answer;
  if (application_->api()->EditVantorelleRecordView(server_request, &answer) &&
      answer.has_error()) {
    response->mutable_error()->set_message(answer.error().message());
  }
  return true;
}

bool Handlers::RefreshRecordViews(const proto::handlers::RefreshRecordViews_Request& request,
                                  proto::handlers::RefreshRecordViews_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::RefreshRecordViewsRequest server_request;
  server_request.set_thread_id(request.thread_id());
  if (request.has_refresh_now()) server_request.set_refresh_now(request.refresh_now());
  if (request.has_record_view_id()) server_request.set_record_view_id(request.record_view_id());
  proto::api::SyncerResponse answer;
  return application_->api()->RefreshRecordViews(server_request, &answer) && !answer.has_error();
}

bool Handlers::GetVantorelleRecordDescribe(
    const proto::handlers::GetVantorelleRecordDescribe_Request& request,
    proto::handlers::GetVantorelleRecordDescribe_Response* response, Changes*) {
  Parcel parcel;
  if (!FindParcel(database_, application_, Parcel_Type_VANTORELLE_RECORD_DESCRIBE, request.key(),
                  &parcel)) {
    return false;
  }
  return response->mutable_record_describe()->ParseFromString(parcel.data());
}

bool Handlers::GetVtrlActionsForRecord(
    const proto::handlers::GetVtrlActionsForRecord_Request& request,
    proto::handlers::GetVtrlActionsForRecord_Response* response, Changes*) {
  if (application_ == nullptr) return true;
  proto::api::GetVtrlActionsForRecordRequest server_request;
  server_request.set_org_id(request.org_id());
  server_request.set_record_id(request.record_id());
  proto::api::GetVtrlActionsForRecordResponse answer;
  if (application_->api()->GetVtrlActionsForRecord(server_request, &answer)) {
    *response->mutable_action_describes() = answer.action_describes();
  }
  return true;
}

}  // namespace syncer
