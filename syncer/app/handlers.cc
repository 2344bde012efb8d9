/*
 * Runs a handler chosen by number on serialized bytes and hands back serialized bytes. Call looks
 * the number up in a table built once per process, whose entries are instances of one template
 * that parses the request, invokes the matching Handlers method and serializes its response. The
 * change set passes through to the method, and the pblite flag selects the wire form in both
 * directions. The constructor settles which metrics buffer is used and whether objects can be
 * loaded at all.
 */
#include "syncer/app/handlers.h"

#include <array>
#include <string>

#include "syncer/app/application.h"
#include "syncer/app/handler_codec.h"
#include "syncer/app/metrics.h"
#include "syncer/app/object_loader.h"
#include "syncer/app/worker_thread.h"
#include "syncer/core/changes.h"
#include "syncer/core/database.h"
#include "syncer/core/log.h"

namespace syncer {

namespace {

// One entry of the dispatch table: runs one handler method on a serialized
// request. Null for numbers that name no handler.
using Runner = bool (*)(Handlers* handlers, proto::handlers::Handler id, const std::string& request,
                        std::string* response, Changes* changes, bool pblite);

// The method is a template argument rather than a parameter, so each instance is a plain function
// of the Runner signature and fits in the table without a closure. `changes` must not be null
// here, even for a handler that ignores it, because the cache policy is set on it before the
// method runs.
template <typename Request, typename Response,
          bool (Handlers::*Method)(const Request&, Response*, Changes*)>
bool Run(Handlers* handlers, proto::handlers::Handler id, const std::string& serialized_request,
         std::string* serialized_response, Changes* changes, bool pblite) {
  Request request;
  // A request that does not parse returns before `changes` is touched and before any handler code
  // runs.
  if (!ParseHandlerRequest(serialized_request, pblite, &request)) {
    LOG(ERROR) << "Could not parse " << proto::handlers::Handler_Name(id)
               << " handler request: " << LoggedRequestBytes(serialized_request);
    return false;
  }
  // Every object the handler writes is copied whole into the change set.
  changes->set_cache_policy(Changes::CACHE_EVERYTHING);
  Response response;
  // A handler's own failure is not logged here. The method writes only to the typed response, so
  // the serialized one stays empty; whatever it had already put into `changes` is not rolled back.
  if (!(handlers->*Method)(request, &response, changes)) return false;
  // The same flag that chose how the request was parsed is used here, so a caller gets its answer
  // in the form it asked in.
  if (!SerializeHandlerResponse(response, pblite, serialized_response)) {
    // Drops partial output, so that a false result leaves the caller with an empty string, as the
    // other failure paths do.
    serialized_response->clear();
    LOG(ERROR) << "Could not serialize " << proto::handlers::Handler_Name(id)
               << " handler response";
    return false;
  }
  return true;
}

// Takes the place of a Run instance for numbers that are known but have no method. Unlike a null
// entry, which Call turns away silently, it leaves a log line with the handler's name.
bool NotImplemented(Handlers*, proto::handlers::Handler id, const std::string&, std::string*,
                    Changes*, bool) {
  LOG(ERROR) << "Handler not implemented: " << proto::handlers::Handler_Name(id);
  return false;
}

// One more than the highest number, so the last valid index is 163. It must grow with the enum:
// the table is indexed without a bounds check while it is filled, and Call refuses numbers at or
// above it.
constexpr size_t kHandlerNumbers = 164;  // 0 to GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION

using DispatchTable = std::array<Runner, kHandlerNumbers>;

// Fills the slots by enum value, so the order of the entries below does not matter and gaps in the
// numbering are fine. Two entries with the same ID would compile, and the later one would win.
DispatchTable MakeDispatchTable() {
  // The empty braces set every slot to null, which Call relies on to recognize numbers without a
  // handler.
  DispatchTable table{};
// NAME yields the request type, the response type and the method together: (STAR, Star) stores
// &Run<Star_Request, Star_Response, &Handlers::Star> in slot STAR. A method whose signature does
// not match its messages therefore fails to compile.
#define SYNCER_HANDLER(ID, NAME) \
  table[proto::handlers::ID] =   \
      &Run<proto::handlers::NAME##_Request, proto::handlers::NAME##_Response, &Handlers::NAME>
  SYNCER_HANDLER(STAR, Star);
  SYNCER_HANDLER(UPDATE_INBOX, UpdateInbox);
  SYNCER_HANDLER(THREAD_MARK_AS_READ, ThreadMarkAsRead);
  SYNCER_HANDLER(FOLDER_DELETE_AND_ARCHIVE, FolderDeleteAndArchive);
  SYNCER_HANDLER(SAVE_DEVICE_CONTACTS, SaveDeviceContacts);
  SYNCER_HANDLER(ADDRESS_BOOK_CONTACT_GET, AddressBookContactGet);
  SYNCER_HANDLER(EDIT_PROFILE, EditProfile);
  SYNCER_HANDLER(START_THREAD, StartThread);
  SYNCER_HANDLER(CREATE_DOCUMENT, CreateDocument);
  SYNCER_HANDLER(SEND_MESSAGE, SendMessage);
  SYNCER_HANDLER(UPDATE_THREAD_MEMBERS, UpdateThreadMembers);
  SYNCER_HANDLER(GET_MESSAGING_PRESENCE, GetMessagingPresence);
  SYNCER_HANDLER(GET_MOVE_TARGET_FOLDERS, GetMoveTargetFolders);
  SYNCER_HANDLER(DELETE_THREAD, DeleteThread);
  SYNCER_HANDLER(DELETE_FOLDER, DeleteFolder);
  SYNCER_HANDLER(CREATE_CHILD_FOLDER, CreateChildFolder);
  SYNCER_HANDLER(UPDATE_FOLDER_MEMBERS, UpdateFolderMembers);
  SYNCER_HANDLER(UPDATE_FOLDER, UpdateFolder);
  SYNCER_HANDLER(UPDATE_THREAD, UpdateThread);
  SYNCER_HANDLER(UPDATE_DOCUMENT, UpdateDocument);
  SYNCER_HANDLER(TOGGLE_MESSAGE_LIKE, ToggleMessageLike);
  SYNCER_HANDLER(MOVE_FOLDER_OBJECT, MoveFolderObject);
  SYNCER_HANDLER(CONTACT_GET, ContactGet);
  SYNCER_HANDLER(RESPOND_TO_ACCESS_REQUESTS, RespondToAccessRequests);
  SYNCER_HANDLER(DELETE_MESSAGE, DeleteMessage);
  SYNCER_HANDLER(GET_MESSAGING_USERS, GetMessagingUsers);
  SYNCER_HANDLER(RESOLVE_SECRET_PATH, ResolveSecretPath);
  SYNCER_HANDLER(UPDATE_USER, UpdateUser);
  SYNCER_HANDLER(TOGGLE_SECTION_CHECKED_STATE, ToggleSectionCheckedState);
  SYNCER_HANDLER(UPDATE_FROM_EDITOR, UpdateFromEditor);
  SYNCER_HANDLER(GET_EDITOR_DIAGNOSTIC_REPORT, GetEditorDiagnosticReport);
  SYNCER_HANDLER(MARK_ALL_THREADS_READ, MarkAllThreadsRead);
  SYNCER_HANDLER(FOLDER_CONTAINED_THREAD_COUNT, FolderContainedThreadCount);
  // The enum name and the method name differ here. Log lines take their name from the enum, so
  // failures of MarkRootIdsSafeToOpen appear as MARK_ROOT_IDS_CHECKSUMMED.
  SYNCER_HANDLER(MARK_ROOT_IDS_CHECKSUMMED, MarkRootIdsSafeToOpen);
  SYNCER_HANDLER(GET_THREAD_ID_FOR_DOC_ID, GetThreadIdForDocId);
  SYNCER_HANDLER(REMOVE_CONTACT, RemoveContact);
  SYNCER_HANDLER(UPDATE_FOLDER_OBJECT, UpdateFolderObject);
  SYNCER_HANDLER(UPDATE_WORKGROUP_MEMBERS, UpdateWorkgroupMembers);
  SYNCER_HANDLER(SEARCH_AUTOCOMPLETE, SearchAutocomplete);
  SYNCER_HANDLER(AUTOCOMPLETE_FIND_MATCHES, AutocompleteFindMatches);
  SYNCER_HANDLER(CREATE_WORKGROUP, CreateWorkgroup);
  SYNCER_HANDLER(UPDATE_WORKGROUP, UpdateWorkgroup);
  SYNCER_HANDLER(MARK_SIGNALS_AS_SEEN, MarkSignalsAsSeen);
  SYNCER_HANDLER(DOWNLOAD_OBJECT, DownloadObject);
  SYNCER_HANDLER(REQUEST_ACCESS, RequestAccess);
  SYNCER_HANDLER(GET_COMPANY_MEMBER_IDS_BY_USER_IDS, GetCompanyMemberIdsByUserIds);
  SYNCER_HANDLER(RECORD_METRICS, RecordMetrics);
  SYNCER_HANDLER(LOAD_DATA, LoadData);
  SYNCER_HANDLER(IS_SAFE_TO_OPEN, IsSafeToOpen);
  SYNCER_HANDLER(CREATE_SHARED_FOLDER, CreateSharedFolder);
  SYNCER_HANDLER(LOAD_LOG_MESSAGES, LoadLogMessages);
  SYNCER_HANDLER(GET_FOLDER_IDS_BY_ROOT_FOLDER_ID, GetFolderIdsByRootFolderId);
  SYNCER_HANDLER(GET_HOVERCARD_INFO, GetHovercardInfo);
  SYNCER_HANDLER(RESTORE_DOCUMENT_VERSION, RestoreDocumentVersion);
  SYNCER_HANDLER(FULL_TEXT_SEARCH, FullTextSearch);
  SYNCER_HANDLER(DEBUG_CHECKSUM_DATA, DebugChecksumData);
  SYNCER_HANDLER(MOVE_FOLDER, MoveFolder);
  SYNCER_HANDLER(UPDATE_COMPANY_MEMBERS, UpdateCompanyMembers);
  SYNCER_HANDLER(DATABASE_IS_DIRTY, DatabaseIsDirty);
  SYNCER_HANDLER(INVITE_ADDRESS_BOOK_CONTACTS, InviteAddressBookContacts);
  SYNCER_HANDLER(UPDATE_COMPANY, UpdateCompany);
  SYNCER_HANDLER(MIGRATE_ACCOUNT_TO_SITE, MigrateAccountToSite);
  SYNCER_HANDLER(CLONE_ACCOUNT_TO_SITE, CloneAccountToSite);
  SYNCER_HANDLER(IMPORT_SERVICE_ADDRESS_BOOK, ImportServiceAddressBook);
  SYNCER_HANDLER(ADD_CONTACTS, AddContacts);
  SYNCER_HANDLER(REFETCH_FORMULA_IMPORTS, RefetchFormulaImports);
  SYNCER_HANDLER(PURGE_WORKGROUP, PurgeWorkgroup);
  SYNCER_HANDLER(LOAD_OBJECT, LoadObject);
  SYNCER_HANDLER(DELETE_FOLDER_OBJECT, DeleteFolderObject);
  SYNCER_HANDLER(RECORD_EDITOR_LOAD, RecordEditorLoad);
  SYNCER_HANDLER(SAVE_LOCAL_DOCUMENT_SNAPSHOT, SaveLocalDocumentSnapshot);
  SYNCER_HANDLER(GET_LOCAL_DOCUMENT_SNAPSHOTS, GetLocalDocumentSnapshots);
  SYNCER_HANDLER(RECOVER_THREAD, RecoverThread);
  SYNCER_HANDLER(JOIN_THREAD, JoinThread);
  SYNCER_HANDLER(JOIN_FOLDER, JoinFolder);
  SYNCER_HANDLER(RECORD_OBJECT_VISIT, RecordObjectVisit);
  SYNCER_HANDLER(WIPEOUT_THREAD, WipeoutThread);
  SYNCER_HANDLER(GET_ELEMENT_FRAME, GetElementFrame);
  SYNCER_HANDLER(GET_ELEMENT_RESOURCE_FILE_PATH, GetElementResourceFilePath);
  SYNCER_HANDLER(DEBUG_ELEMENT_CONFIG, DebugElementConfig);
  SYNCER_HANDLER(RESOLVE_CHAT_SLUG, ResolveChatSlug);
  SYNCER_HANDLER(RESOLVE_FOLDER_SLUG, ResolveFolderSlug);
  SYNCER_HANDLER(UPDATE_MESSAGE, UpdateMessage);
  SYNCER_HANDLER(RESTORE_DOCUMENT_VERSION_FROM_HASH, RestoreDocumentVersionFromHash);
  SYNCER_HANDLER(LOAD_DOCUMENT_VERSION, LoadDocumentVersion);
  SYNCER_HANDLER(LOAD_DOCUMENT_VERSION_HISTORY, LoadDocumentVersionHistory);
  SYNCER_HANDLER(SET_SIGNALS_READ, SetSignalsRead);
  SYNCER_HANDLER(ELEMENT_LEAVE_FEEDBACK, ElementLeaveFeedback);
  SYNCER_HANDLER(UPDATE_SPREADSHEET_LINK, UpdateSpreadsheetLink);
  SYNCER_HANDLER(CONVERT_FOLDER_TO_WORKGROUP, ConvertFolderToWorkgroup);
  SYNCER_HANDLER(GET_THREAD_IDS_WITH_TABLES_FROM_LIST, GetThreadIdsWithTablesFromList);
  SYNCER_HANDLER(UPDATE_TASKS, UpdateTasks);
  SYNCER_HANDLER(RESOLVE_INVITE_LINK, ResolveInviteLink);
  SYNCER_HANDLER(UPDATE_INSIGHTS_DATA, UpdateInsightsData);
  SYNCER_HANDLER(GET_INSIGHTS_DATA, GetInsightsData);
  SYNCER_HANDLER(CREATE_COLLECTION, CreateCollection);
  SYNCER_HANDLER(UPDATE_WORKGROUP_CHAT_THREAD, UpdateWorkgroupChatThread);
  // A request type of its own, not a mode of UPDATE_USER; the settings the two have in common go
  // through the ApplyUserUpdate overloads.
  SYNCER_HANDLER(UPDATE_USER_LIMITED, UpdateUserLimited);
  SYNCER_HANDLER(UPDATE_WORKGROUP_MEMBER, UpdateWorkgroupMember);
  SYNCER_HANDLER(CAN_SHARE, CanShare);
  SYNCER_HANDLER(LOAD_WORKGROUP_DATA, LoadWorkgroupData);
  SYNCER_HANDLER(LOAD_USER_DATA, LoadUserData);
  SYNCER_HANDLER(REFRESH_RECORD_LINKS, RefreshRecordLinks);
  SYNCER_HANDLER(GET_VANTORELLE_RECORDS_RAW, GetVantorelleRecordsRaw);
  SYNCER_HANDLER(UPDATE_VANTORELLE_RECORD, UpdateVantorelleRecord);
  SYNCER_HANDLER(UPDATE_OBJECT_TAG, UpdateObjectTag);
  SYNCER_HANDLER(PERFORM_ZOOM_ACTION, PerformZoomAction);
  SYNCER_HANDLER(CREATE_VANTORELLE_RECORD_SUBSCRIPTION, CreateVantorelleRecordSubscription);
  SYNCER_HANDLER(UPDATE_VANTORELLE_RECORD_SUBSCRIPTION, UpdateVantorelleRecordSubscription);
  SYNCER_HANDLER(QUANTIFY_VANTORELLE_RECORD_SPACE, QuantifyVantorelleRecordSpace);
  SYNCER_HANDLER(GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS, GetExistingChatThreadForRecipients);
  SYNCER_HANDLER(GET_VANTORELLE_GLOBAL_DESCRIBE, GetVantorelleGlobalDescribe);
  SYNCER_HANDLER(SAVE_VANTORELLE_REPORT_SUBSCRIPTION, SaveVantorelleReportSubscription);
  SYNCER_HANDLER(GENERATE_VANTORELLE_RECORD_SUBSCRIPTION_TEMPLATE,
                 GenerateVantorelleRecordSubscriptionTemplate);
  SYNCER_HANDLER(GET_REDACTED_VANTORELLE_DATA, GetRedactedVantorelleData);
  SYNCER_HANDLER(DELETE_VANTORELLE_RECORD_SUBSCRIPTION, DeleteVantorelleRecordSubscription);
  SYNCER_HANDLER(UPDATE_MAGIC_PASTE, UpdateMagicPaste);
  SYNCER_HANDLER(GET_VANTORELLE_ACTION_DESCRIBE, GetVantorelleActionDescribe);
  SYNCER_HANDLER(SUBMIT_VANTORELLE_ACTION, SubmitVantorelleAction);
  SYNCER_HANDLER(THREAD_MARK_AS_UNREAD, ThreadMarkAsUnread);
  SYNCER_HANDLER(EDIT_VANTORELLE_RECORD_VIEW, EditVantorelleRecordView);
  SYNCER_HANDLER(REFRESH_RECORD_VIEWS, RefreshRecordViews);
  SYNCER_HANDLER(CLEAR_RECEIPT, ClearReceipt);
  SYNCER_HANDLER(DEBUG_ROOT, DebugRoot);
  SYNCER_HANDLER(GET_VANTORELLE_RECORD_DESCRIBE, GetVantorelleRecordDescribe);
  SYNCER_HANDLER(GET_VTRL_ACTIONS_FOR_RECORD, GetVtrlActionsForRecord);
#undef SYNCER_HANDLER
  // Set by hand because the macro would need message types and a Handlers method for these names.
  table[proto::handlers::LOG_EXPERIMENT] = &NotImplemented;
  table[proto::handlers::GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION] = &NotImplemented;
  return table;
}

// Built on the first call; the language makes the initialization of a local static thread-safe.
// The table is const afterwards, so concurrent calls read it without a lock.
const DispatchTable& Dispatch() {
  static const DispatchTable table = MakeDispatchTable();
  return table;
}

}  // namespace

// `database` must not be null, since its user id is read in the initializer list. `application`
// may be null, and then there is no object loader.
Handlers::Handlers(Database* database, Application* application)
    : database_(database),
      application_(application),
      user_id_(database->user_id()),
      metrics_(nullptr),
      messaging_active_usec_(0) {
  // The application's metrics buffer is fetched once, so it has to exist before the handlers are
  // constructed.
  if (application_ != nullptr) {
    metrics_ = application_->metrics();
  } else {
    // metrics_ points at a buffer in both cases; only here does this object own it, so other code
    // can use metrics_ without asking where it came from.
    owned_metrics_.reset(new Metrics());
    metrics_ = owned_metrics_.get();
  }
  // Object loads need the application's client and its apply road.
  if (application_ != nullptr) object_loader_.reset(new ObjectLoader(application_, metrics_));
}

// Defined here because the header only forward-declares Metrics and ObjectLoader, and unique_ptr
// needs the complete types to delete them.
Handlers::~Handlers() = default;

// False covers an unknown number, a request that does not parse, a handler that failed and a
// response that does not serialize; the caller cannot tell them apart from the result alone.
bool Handlers::Call(proto::handlers::Handler id, const std::string& serialized_request,
                    std::string* serialized_response, Changes* changes, bool pblite) {
  const int number = static_cast<int>(id);
  // The negative test comes first because a negative number turns into a huge one when cast to
  // size_t. 163 passes, 164 is refused.
  if (number < 0 || static_cast<size_t>(number) >= kHandlerNumbers) return false;
  const Runner run = Dispatch()[number];
  // A number inside the range that no entry claimed.
  if (run == nullptr) return false;
  CHECK(serialized_response);
  // A caller that reuses one string has to clear it between calls.
  CHECK(serialized_response->empty());
  // A handler that reaches StopUpdating must not wait for its own thread.
  ScopedWorkerThread mark;
  // The call finishes before `mark` is destroyed, so parsing, the handler and serializing all run
  // under the mark.
  return run(this, id, serialized_request, serialized_response, changes, pblite);
}

}  // namespace syncer
