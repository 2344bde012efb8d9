// The handler methods whose topics are not built yet. Each answers false
// with an ERROR line naming its handler, so the editor's call fails plainly
// while its request still parses and its response type is in place. A topic
// that gets built removes its block here and brings its own
// handlers_<topic>.cc.

#include "syncer/app/handlers.h"
#include "syncer/core/log.h"

namespace syncer {

namespace {

// Logs and returns false in one call, so that a handler body can be a single return statement.
// Handler_Name is protobuf's generated lookup from enum value to name: for FULL_TEXT_SEARCH the
// line reads "Handler not built yet: FULL_TEXT_SEARCH".
bool NotBuilt(proto::handlers::Handler id) {
  LOG(ERROR) << "Handler not built yet: " << proto::handlers::Handler_Name(id);
  return false;
}

}  // namespace

// CRM records.

bool Handlers::RefreshRecordLinks(const proto::handlers::RefreshRecordLinks_Request&,
                                  proto::handlers::RefreshRecordLinks_Response*, Changes*) {
  // The parameters are unnamed throughout these methods: the request is not read, and the response
  // and Changes are left as the caller passed them. No StoreEdit is opened either, so a call does
  // not touch the store.
  return NotBuilt(proto::handlers::REFRESH_RECORD_LINKS);
}
bool Handlers::GetVantorelleRecordsRaw(const proto::handlers::GetVantorelleRecordsRaw_Request&,
                                       proto::handlers::GetVantorelleRecordsRaw_Response*,
                                       Changes*) {
  // The constant is the method's name in upper case with underscores. The pairing is kept by hand:
  // any Handler value would compile here, and a wrong one would put another handler's name in the
  // log.
  return NotBuilt(proto::handlers::GET_VANTORELLE_RECORDS_RAW);
}
bool Handlers::UpdateVantorelleRecord(const proto::handlers::UpdateVantorelleRecord_Request&,
                                      proto::handlers::UpdateVantorelleRecord_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_VANTORELLE_RECORD);
}
bool Handlers::UpdateObjectTag(const proto::handlers::UpdateObjectTag_Request&,
                               proto::handlers::UpdateObjectTag_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_OBJECT_TAG);
}
bool Handlers::PerformZoomAction(const proto::handlers::PerformZoomAction_Request&,
                                 proto::handlers::PerformZoomAction_Response*, Changes*) {
  return NotBuilt(proto::handlers::PERFORM_ZOOM_ACTION);
}
bool Handlers::CreateVantorelleRecordSubscription(
    const proto::handlers::CreateVantorelleRecordSubscription_Request&,
    proto::handlers::CreateVantorelleRecordSubscription_Response*, Changes*) {
  // Creating, updating and deleting a record subscription are separate handlers with separate
  // constants, so the log shows which of the three was called. No subscription id is put in the
  // response.
  return NotBuilt(proto::handlers::CREATE_VANTORELLE_RECORD_SUBSCRIPTION);
}
bool Handlers::UpdateVantorelleRecordSubscription(
    const proto::handlers::UpdateVantorelleRecordSubscription_Request&,
    proto::handlers::UpdateVantorelleRecordSubscription_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_VANTORELLE_RECORD_SUBSCRIPTION);
}
bool Handlers::QuantifyVantorelleRecordSpace(
    const proto::handlers::QuantifyVantorelleRecordSpace_Request&,
    proto::handlers::QuantifyVantorelleRecordSpace_Response*, Changes*) {
  return NotBuilt(proto::handlers::QUANTIFY_VANTORELLE_RECORD_SPACE);
}
bool Handlers::GetVantorelleGlobalDescribe(
    const proto::handlers::GetVantorelleGlobalDescribe_Request&,
    proto::handlers::GetVantorelleGlobalDescribe_Response*, Changes*) {
  // One of three describe handlers, for the global, action and record forms. Their constants
  // differ in a single word, which is easy to mix up when copying a block.
  return NotBuilt(proto::handlers::GET_VANTORELLE_GLOBAL_DESCRIBE);
}
bool Handlers::SaveVantorelleReportSubscription(
    const proto::handlers::SaveVantorelleReportSubscription_Request&,
    proto::handlers::SaveVantorelleReportSubscription_Response*, Changes*) {
  // Report subscriptions have their own constant, apart from the record subscriptions around it.
  return NotBuilt(proto::handlers::SAVE_VANTORELLE_REPORT_SUBSCRIPTION);
}
bool Handlers::GenerateVantorelleRecordSubscriptionTemplate(
    const proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Request&,
    proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Response*, Changes*) {
  return NotBuilt(proto::handlers::GENERATE_VANTORELLE_RECORD_SUBSCRIPTION_TEMPLATE);
}
bool Handlers::GetRedactedVantorelleData(const proto::handlers::GetRedactedVantorelleData_Request&,
                                         proto::handlers::GetRedactedVantorelleData_Response*,
                                         Changes*) {
  return NotBuilt(proto::handlers::GET_REDACTED_VANTORELLE_DATA);
}
bool Handlers::DeleteVantorelleRecordSubscription(
    const proto::handlers::DeleteVantorelleRecordSubscription_Request&,
    proto::handlers::DeleteVantorelleRecordSubscription_Response*, Changes*) {
  return NotBuilt(proto::handlers::DELETE_VANTORELLE_RECORD_SUBSCRIPTION);
}
bool Handlers::GetVantorelleActionDescribe(
    const proto::handlers::GetVantorelleActionDescribe_Request&,
    proto::handlers::GetVantorelleActionDescribe_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_VANTORELLE_ACTION_DESCRIBE);
}
bool Handlers::SubmitVantorelleAction(const proto::handlers::SubmitVantorelleAction_Request&,
                                      proto::handlers::SubmitVantorelleAction_Response*, Changes*) {
  // Nothing is queued or kept for later: the submitted action is dropped with the request, and
  // false is the caller's sign of that.
  return NotBuilt(proto::handlers::SUBMIT_VANTORELLE_ACTION);
}
bool Handlers::EditVantorelleRecordView(const proto::handlers::EditVantorelleRecordView_Request&,
                                        proto::handlers::EditVantorelleRecordView_Response*,
                                        Changes*) {
  return NotBuilt(proto::handlers::EDIT_VANTORELLE_RECORD_VIEW);
}
bool Handlers::RefreshRecordViews(const proto::handlers::RefreshRecordViews_Request&,
                                  proto::handlers::RefreshRecordViews_Response*, Changes*) {
  return NotBuilt(proto::handlers::REFRESH_RECORD_VIEWS);
}
bool Handlers::GetVantorelleRecordDescribe(
    const proto::handlers::GetVantorelleRecordDescribe_Request&,
    proto::handlers::GetVantorelleRecordDescribe_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_VANTORELLE_RECORD_DESCRIBE);
}
bool Handlers::GetVtrlActionsForRecord(const proto::handlers::GetVtrlActionsForRecord_Request&,
                                       proto::handlers::GetVtrlActionsForRecord_Response*,
                                       Changes*) {
  // This constant uses the same short form as its method name, so a log search for the longer
  // spelling in the neighbouring constants does not find it.
  return NotBuilt(proto::handlers::GET_VTRL_ACTIONS_FOR_RECORD);
}

// Search.

bool Handlers::GetMoveTargetFolders(const proto::handlers::GetMoveTargetFolders_Request&,
                                    proto::handlers::GetMoveTargetFolders_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_MOVE_TARGET_FOLDERS);
}
bool Handlers::SearchAutocomplete(const proto::handlers::SearchAutocomplete_Request&,
                                  proto::handlers::SearchAutocomplete_Response*, Changes*) {
  // The two autocomplete handlers put the word in different places, SEARCH_AUTOCOMPLETE here and
  // AUTOCOMPLETE_FIND_MATCHES below, so a search by prefix finds only one of them.
  return NotBuilt(proto::handlers::SEARCH_AUTOCOMPLETE);
}
bool Handlers::AutocompleteFindMatches(const proto::handlers::AutocompleteFindMatches_Request&,
                                       proto::handlers::AutocompleteFindMatches_Response*,
                                       Changes*) {
  return NotBuilt(proto::handlers::AUTOCOMPLETE_FIND_MATCHES);
}
bool Handlers::FullTextSearch(const proto::handlers::FullTextSearch_Request&,
                              proto::handlers::FullTextSearch_Response*, Changes*) {
  // False with an untouched response is not the same as a search without matches, so the caller
  // must check the result before reading the response.
  return NotBuilt(proto::handlers::FULL_TEXT_SEARCH);
}

// Lookups.

bool Handlers::ContactGet(const proto::handlers::ContactGet_Request&,
                          proto::handlers::ContactGet_Response*, Changes*) {
  return NotBuilt(proto::handlers::CONTACT_GET);
}
bool Handlers::ResolveSecretPath(const proto::handlers::ResolveSecretPath_Request&,
                                 proto::handlers::ResolveSecretPath_Response*, Changes*) {
  // The log line carries the handler's name alone, so the path in the request does not reach the
  // log.
  return NotBuilt(proto::handlers::RESOLVE_SECRET_PATH);
}
bool Handlers::GetCompanyMemberIdsByUserIds(
    const proto::handlers::GetCompanyMemberIdsByUserIds_Request&,
    proto::handlers::GetCompanyMemberIdsByUserIds_Response*, Changes*) {
  // The answer does not depend on the ids sent: even an empty list gets false, not an empty
  // result.
  return NotBuilt(proto::handlers::GET_COMPANY_MEMBER_IDS_BY_USER_IDS);
}
bool Handlers::GetFolderIdsByRootFolderId(
    const proto::handlers::GetFolderIdsByRootFolderId_Request&,
    proto::handlers::GetFolderIdsByRootFolderId_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_FOLDER_IDS_BY_ROOT_FOLDER_ID);
}
bool Handlers::GetHovercardInfo(const proto::handlers::GetHovercardInfo_Request&,
                                proto::handlers::GetHovercardInfo_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_HOVERCARD_INFO);
}
bool Handlers::ResolveChatSlug(const proto::handlers::ResolveChatSlug_Request&,
                               proto::handlers::ResolveChatSlug_Response*, Changes*) {
  // False here says nothing about whether the slug exists, and the same holds for folder slugs
  // below. A caller should not take it as "not found".
  return NotBuilt(proto::handlers::RESOLVE_CHAT_SLUG);
}
bool Handlers::ResolveFolderSlug(const proto::handlers::ResolveFolderSlug_Request&,
                                 proto::handlers::ResolveFolderSlug_Response*, Changes*) {
  return NotBuilt(proto::handlers::RESOLVE_FOLDER_SLUG);
}
bool Handlers::GetThreadIdsWithTablesFromList(
    const proto::handlers::GetThreadIdsWithTablesFromList_Request&,
    proto::handlers::GetThreadIdsWithTablesFromList_Response*, Changes*) {
  // The list of threads is not looked at, so an untouched response does not mean that none of them
  // holds a table.
  return NotBuilt(proto::handlers::GET_THREAD_IDS_WITH_TABLES_FROM_LIST);
}

}  // namespace syncer
