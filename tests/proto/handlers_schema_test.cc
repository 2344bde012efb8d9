// The handler messages: every handler id names a request and a response
// class by the naming rule, the classes are lite messages that parse and
// serialise in the binary form, filled messages with fields from other
// schema files come back unchanged, the pblite form exists except for the
// two binary-only handlers, and the defaults and wire details of single
// fields hold.

#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <google/protobuf/message.h>
#include <google/protobuf/message_lite.h>
#include <gtest/gtest.h>

#include "handlers.pb.h"
#include "handlers_enum.pb.h"

namespace syncer {
namespace {

using google::protobuf::MessageLite;
namespace handlers = proto::handlers;

// Every handler id with the name X of its messages X_Request and
// X_Response, in the order of the ids.
#define SYNCER_HANDLER_TABLE(H) \
  H(STAR, Star) \
  H(UPDATE_INBOX, UpdateInbox) \
  H(THREAD_MARK_AS_READ, ThreadMarkAsRead) \
  H(FOLDER_DELETE_AND_ARCHIVE, FolderDeleteAndArchive) \
  H(SAVE_DEVICE_CONTACTS, SaveDeviceContacts) \
  H(ADDRESS_BOOK_CONTACT_GET, AddressBookContactGet) \
  H(EDIT_PROFILE, EditProfile) \
  H(START_THREAD, StartThread) \
  H(CREATE_DOCUMENT, CreateDocument) \
  H(SEND_MESSAGE, SendMessage) \
  H(UPDATE_THREAD_MEMBERS, UpdateThreadMembers) \
  H(GET_MESSAGING_PRESENCE, GetMessagingPresence) \
  H(GET_MOVE_TARGET_FOLDERS, GetMoveTargetFolders) \
  H(DELETE_THREAD, DeleteThread) \
  H(DELETE_FOLDER, DeleteFolder) \
  H(CREATE_CHILD_FOLDER, CreateChildFolder) \
  H(UPDATE_FOLDER_MEMBERS, UpdateFolderMembers) \
  H(UPDATE_FOLDER, UpdateFolder) \
  H(UPDATE_THREAD, UpdateThread) \
  H(UPDATE_DOCUMENT, UpdateDocument) \
  H(TOGGLE_MESSAGE_LIKE, ToggleMessageLike) \
  H(MOVE_FOLDER_OBJECT, MoveFolderObject) \
  H(CONTACT_GET, ContactGet) \
  H(RESPOND_TO_ACCESS_REQUESTS, RespondToAccessRequests) \
  H(DELETE_MESSAGE, DeleteMessage) \
  H(GET_MESSAGING_USERS, GetMessagingUsers) \
  H(RESOLVE_SECRET_PATH, ResolveSecretPath) \
  H(UPDATE_USER, UpdateUser) \
  H(TOGGLE_SECTION_CHECKED_STATE, ToggleSectionCheckedState) \
  H(UPDATE_FROM_EDITOR, UpdateFromEditor) \
  H(GET_EDITOR_DIAGNOSTIC_REPORT, GetEditorDiagnosticReport) \
  H(MARK_ALL_THREADS_READ, MarkAllThreadsRead) \
  H(FOLDER_CONTAINED_THREAD_COUNT, FolderContainedThreadCount) \
  H(MARK_ROOT_IDS_CHECKSUMMED, MarkRootIdsSafeToOpen) \
  H(GET_THREAD_ID_FOR_DOC_ID, GetThreadIdForDocId) \
  H(REMOVE_CONTACT, RemoveContact) \
  H(UPDATE_FOLDER_OBJECT, UpdateFolderObject) \
  H(UPDATE_WORKGROUP_MEMBERS, UpdateWorkgroupMembers) \
  H(SEARCH_AUTOCOMPLETE, SearchAutocomplete) \
  H(AUTOCOMPLETE_FIND_MATCHES, AutocompleteFindMatches) \
  H(CREATE_WORKGROUP, CreateWorkgroup) \
  H(UPDATE_WORKGROUP, UpdateWorkgroup) \
  H(MARK_SIGNALS_AS_SEEN, MarkSignalsAsSeen) \
  H(DOWNLOAD_OBJECT, DownloadObject) \
  H(REQUEST_ACCESS, RequestAccess) \
  H(GET_COMPANY_MEMBER_IDS_BY_USER_IDS, GetCompanyMemberIdsByUserIds) \
  H(RECORD_METRICS, RecordMetrics) \
  H(LOAD_DATA, LoadData) \
  H(IS_SAFE_TO_OPEN, IsSafeToOpen) \
  H(CREATE_SHARED_FOLDER, CreateSharedFolder) \
  H(LOAD_LOG_MESSAGES, LoadLogMessages) \
  H(GET_FOLDER_IDS_BY_ROOT_FOLDER_ID, GetFolderIdsByRootFolderId) \
  H(GET_HOVERCARD_INFO, GetHovercardInfo) \
  H(RESTORE_DOCUMENT_VERSION, RestoreDocumentVersion) \
  H(FULL_TEXT_SEARCH, FullTextSearch) \
  H(DEBUG_CHECKSUM_DATA, DebugChecksumData) \
  H(MOVE_FOLDER, MoveFolder) \
  H(UPDATE_COMPANY_MEMBERS, UpdateCompanyMembers) \
  H(DATABASE_IS_DIRTY, DatabaseIsDirty) \
  H(INVITE_ADDRESS_BOOK_CONTACTS, InviteAddressBookContacts) \
  H(UPDATE_COMPANY, UpdateCompany) \
  H(MIGRATE_ACCOUNT_TO_SITE, MigrateAccountToSite) \
  H(CLONE_ACCOUNT_TO_SITE, CloneAccountToSite) \
  H(IMPORT_SERVICE_ADDRESS_BOOK, ImportServiceAddressBook) \
  H(ADD_CONTACTS, AddContacts) \
  H(REFETCH_FORMULA_IMPORTS, RefetchFormulaImports) \
  H(PURGE_WORKGROUP, PurgeWorkgroup) \
  H(LOAD_OBJECT, LoadObject) \
  H(DELETE_FOLDER_OBJECT, DeleteFolderObject) \
  H(RECORD_EDITOR_LOAD, RecordEditorLoad) \
  H(SAVE_LOCAL_DOCUMENT_SNAPSHOT, SaveLocalDocumentSnapshot) \
  H(GET_LOCAL_DOCUMENT_SNAPSHOTS, GetLocalDocumentSnapshots) \
  H(RECOVER_THREAD, RecoverThread) \
  H(JOIN_THREAD, JoinThread) \
  H(JOIN_FOLDER, JoinFolder) \
  H(RECORD_OBJECT_VISIT, RecordObjectVisit) \
  H(WIPEOUT_THREAD, WipeoutThread) \
  H(GET_ELEMENT_FRAME, GetElementFrame) \
  H(LOG_EXPERIMENT, LogExperiment) \
  H(GET_ELEMENT_RESOURCE_FILE_PATH, GetElementResourceFilePath) \
  H(DEBUG_ELEMENT_CONFIG, DebugElementConfig) \
  H(RESOLVE_CHAT_SLUG, ResolveChatSlug) \
  H(RESOLVE_FOLDER_SLUG, ResolveFolderSlug) \
  H(UPDATE_MESSAGE, UpdateMessage) \
  H(RESTORE_DOCUMENT_VERSION_FROM_HASH, RestoreDocumentVersionFromHash) \
  H(LOAD_DOCUMENT_VERSION, LoadDocumentVersion) \
  H(LOAD_DOCUMENT_VERSION_HISTORY, LoadDocumentVersionHistory) \
  H(SET_SIGNALS_READ, SetSignalsRead) \
  H(ELEMENT_LEAVE_FEEDBACK, ElementLeaveFeedback) \
  H(UPDATE_SPREADSHEET_LINK, UpdateSpreadsheetLink) \
  H(CONVERT_FOLDER_TO_WORKGROUP, ConvertFolderToWorkgroup) \
  H(GET_THREAD_IDS_WITH_TABLES_FROM_LIST, GetThreadIdsWithTablesFromList) \
  H(UPDATE_TASKS, UpdateTasks) \
  H(RESOLVE_INVITE_LINK, ResolveInviteLink) \
  H(UPDATE_INSIGHTS_DATA, UpdateInsightsData) \
  H(GET_INSIGHTS_DATA, GetInsightsData) \
  H(CREATE_COLLECTION, CreateCollection) \
  H(UPDATE_WORKGROUP_CHAT_THREAD, UpdateWorkgroupChatThread) \
  H(UPDATE_USER_LIMITED, UpdateUserLimited) \
  H(UPDATE_WORKGROUP_MEMBER, UpdateWorkgroupMember) \
  H(CAN_SHARE, CanShare) \
  H(LOAD_WORKGROUP_DATA, LoadWorkgroupData) \
  H(LOAD_USER_DATA, LoadUserData) \
  H(REFRESH_RECORD_LINKS, RefreshRecordLinks) \
  H(GET_VANTORELLE_RECORDS_RAW, GetVantorelleRecordsRaw) \
  H(UPDATE_VANTORELLE_RECORD, UpdateVantorelleRecord) \
  H(UPDATE_OBJECT_TAG, UpdateObjectTag) \
  H(PERFORM_ZOOM_ACTION, PerformZoomAction) \
  H(CREATE_VANTORELLE_RECORD_SUBSCRIPTION, CreateVantorelleRecordSubscription) \
  H(UPDATE_VANTORELLE_RECORD_SUBSCRIPTION, UpdateVantorelleRecordSubscription) \
  H(QUANTIFY_VANTORELLE_RECORD_SPACE, QuantifyVantorelleRecordSpace) \
  H(GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS, GetExistingChatThreadForRecipients) \
  H(GET_VANTORELLE_GLOBAL_DESCRIBE, GetVantorelleGlobalDescribe) \
  H(SAVE_VANTORELLE_REPORT_SUBSCRIPTION, SaveVantorelleReportSubscription) \
  H(GENERATE_VANTORELLE_RECORD_SUBSCRIPTION_TEMPLATE, GenerateVantorelleRecordSubscriptionTemplate) \
  H(GET_REDACTED_VANTORELLE_DATA, GetRedactedVantorelleData) \
  H(DELETE_VANTORELLE_RECORD_SUBSCRIPTION, DeleteVantorelleRecordSubscription) \
  H(UPDATE_MAGIC_PASTE, UpdateMagicPaste) \
  H(GET_VANTORELLE_ACTION_DESCRIBE, GetVantorelleActionDescribe) \
  H(SUBMIT_VANTORELLE_ACTION, SubmitVantorelleAction) \
  H(THREAD_MARK_AS_UNREAD, ThreadMarkAsUnread) \
  H(EDIT_VANTORELLE_RECORD_VIEW, EditVantorelleRecordView) \
  H(REFRESH_RECORD_VIEWS, RefreshRecordViews) \
  H(CLEAR_RECEIPT, ClearReceipt) \
  H(DEBUG_ROOT, DebugRoot) \
  H(GET_VANTORELLE_RECORD_DESCRIBE, GetVantorelleRecordDescribe) \
  H(GET_VTRL_ACTIONS_FOR_RECORD, GetVtrlActionsForRecord) \
  H(GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION, GetReportLookupColumnsForSubscription)

constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// True when |camel| is |id_name| split at the underscores, each word
// capitalised with the rest in lower case, words joined.
constexpr bool IsCamelCaseOf(const char* id_name, const char* camel) {
  bool word_start = true;
  for (; *id_name != '\0'; ++id_name) {
    if (*id_name == '_') {
      word_start = true;
      continue;
    }
    if (*camel != (word_start ? *id_name : ToLower(*id_name))) return false;
    ++camel;
    word_start = false;
  }
  return *camel == '\0';
}

static_assert(IsCamelCaseOf("GET_THREAD_ID_FOR_DOC_ID", "GetThreadIdForDocId"), "");
static_assert(IsCamelCaseOf("GET_VTRL_ACTIONS_FOR_RECORD", "GetVtrlActionsForRecord"), "");
static_assert(!IsCamelCaseOf("STAR", "Starred"), "");
static_assert(!IsCamelCaseOf("STAR_RED", "Star"), "");

// Compile-time checks per id: the name maps to the messages by the naming
// rule (id 42 alone keeps other names), and both are lite classes.
#define SYNCER_CHECK_HANDLER(ID, X)                                                   \
  static_assert(IsCamelCaseOf(#ID, #X) == (handlers::ID != handlers::MARK_ROOT_IDS_CHECKSUMMED), \
                #ID " does not name " #X);                                            \
  static_assert(std::is_base_of<MessageLite, handlers::X##_Request>::value &&          \
                    std::is_base_of<MessageLite, handlers::X##_Response>::value &&     \
                    !std::is_base_of<google::protobuf::Message, handlers::X##_Request>::value, \
                #X " messages are not lite messages");
SYNCER_HANDLER_TABLE(SYNCER_CHECK_HANDLER)
#undef SYNCER_CHECK_HANDLER

struct HandlerEntry {
  handlers::Handler id;
  const char* id_name;
  const char* messages;
  std::unique_ptr<MessageLite> (*new_request)();
  std::unique_ptr<MessageLite> (*new_response)();
};

#define SYNCER_HANDLER_ENTRY(ID, X)                                              \
  {handlers::ID, #ID, #X,                                                        \
   []() -> std::unique_ptr<MessageLite> { return std::make_unique<handlers::X##_Request>(); }, \
   []() -> std::unique_ptr<MessageLite> { return std::make_unique<handlers::X##_Response>(); }},
const HandlerEntry kHandlers[] = {SYNCER_HANDLER_TABLE(SYNCER_HANDLER_ENTRY)};
#undef SYNCER_HANDLER_ENTRY

TEST(HandlerTableTest, ListsExactlyTheIdsOfTheEnumeration) {
  std::set<int> listed;
  for (const HandlerEntry& entry : kHandlers) {
    EXPECT_TRUE(listed.insert(entry.id).second) << entry.id_name;
    EXPECT_EQ(entry.id_name, handlers::Handler_Name(entry.id));
  }
  EXPECT_EQ(128u, listed.size());
  for (int n = -1; n <= 200; ++n) {
    EXPECT_EQ(listed.count(n) == 1, handlers::Handler_IsValid(n)) << n;
  }
}

TEST(HandlerTableTest, EveryIdHasEmptyParsingRequestAndResponseClasses) {
  for (const HandlerEntry& entry : kHandlers) {
    SCOPED_TRACE(entry.id_name);
    const std::string x = entry.messages;
    std::unique_ptr<MessageLite> request = entry.new_request();
    std::unique_ptr<MessageLite> response = entry.new_response();
    EXPECT_EQ("proto.handlers." + x + ".Request", request->GetTypeName());
    EXPECT_EQ("proto.handlers." + x + ".Response", response->GetTypeName());
    // An empty byte string is a request with every field unset; an empty
    // response is written as no bytes.
    EXPECT_TRUE(request->ParseFromString(""));
    EXPECT_TRUE(request->IsInitialized());
    EXPECT_EQ("", request->SerializeAsString());
    EXPECT_EQ("", response->SerializeAsString());
  }
}

// Writes |filled|, reads the bytes back and expects every byte to belong to
// a declared field and the copy to write the same bytes.
template <typename M>
M ExpectBinaryRoundTrip(const M& filled) {
  std::string bytes;
  EXPECT_TRUE(filled.SerializePartialToString(&bytes));
  EXPECT_FALSE(bytes.empty());
  M copy;
  EXPECT_TRUE(copy.ParsePartialFromString(bytes));
  EXPECT_EQ("", copy.unknown_fields());
  EXPECT_EQ(bytes, copy.SerializePartialAsString());
  return copy;
}

TEST(HandlerMessagesTest, FilledMessagesRoundTripInBinary) {
  {
    SCOPED_TRACE("StartThread_Request");
    handlers::StartThread_Request m;
    m.mutable_message()->set_id("temp:m1");
    m.mutable_message()->set_thread_id("temp:t1");
    m.add_user_ids("u1");
    m.add_user_ids("u2");
    m.add_invitees()->set_name("Ann");
    m.set_title("Plans");
    m.set_thread_class(proto::threads::ThreadEnum_Class_GROUP_CHAT);
    m.add_folder_ids("f1");
    handlers::StartThread_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ("temp:t1", copy.message().thread_id());
    EXPECT_EQ("Ann", copy.invitees(0).name());
    EXPECT_EQ(proto::threads::ThreadEnum_Class_GROUP_CHAT, copy.thread_class());
  }
  {
    SCOPED_TRACE("UpdateThread_Request");
    handlers::UpdateThread_Request m;
    m.set_thread_id("t1");
    m.set_link_mode(proto::access::EDIT);
    m.mutable_view_settings()->set_allow_messages(false);
    m.mutable_avatar()->set_icon("rocket");
    m.set_template_mode(proto::threads::DRAFT);
    m.add_record_layouts();
    handlers::UpdateThread_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_TRUE(copy.view_settings().has_allow_messages());
    EXPECT_FALSE(copy.view_settings().allow_messages());
    EXPECT_EQ("rocket", copy.avatar().icon());
  }
  {
    SCOPED_TRACE("UpdateDocument_Request");
    handlers::UpdateDocument_Request m;
    m.set_document_id("d1");
    m.mutable_theme()->set_type(proto::threads::Theme_Type_ARIAL_THEME);
    m.mutable_miniapp_mode()->set_type(proto::threads::MiniAppMode_Type_SPREADSHEET);
    m.mutable_print_options();
    m.set_copy_cells_status(proto::threads::CopyCellsStatus_Status_COMPLETE);
    m.set_local_time_offset(-120);
    handlers::UpdateDocument_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ(proto::threads::Theme_Type_ARIAL_THEME, copy.theme().type());
    EXPECT_TRUE(copy.has_print_options());
    EXPECT_EQ(-120, copy.local_time_offset());
  }
  {
    SCOPED_TRACE("LoadDocumentVersion_Response");
    handlers::LoadDocumentVersion_Response m;
    m.mutable_document_data()->add_sections()->set_id("s1");
    m.add_cell_sections()->set_id("s:r1;c1");
    handlers::LoadDocumentVersion_Response copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ("s1", copy.document_data().sections(0).id());
    EXPECT_EQ("s:r1;c1", copy.cell_sections(0).id());
  }
  {
    SCOPED_TRACE("DebugElementConfig_Response");
    handlers::DebugElementConfig_Response m;
    m.mutable_parcel()->set_type(syncer::Parcel_Type_ELEMENT_RESOURCE_MANIFEST);
    m.mutable_parcel()->set_key("cfg1");
    proto::elements::StaticResource* script = m.mutable_manifest()->add_js_files();
    script->set_name("main.js");
    script->set_hash("h1");
    handlers::DebugElementConfig_Response_ResourceHash* hash = m.add_resource_hashes();
    hash->set_path("main.js");
    hash->set_hash("h1");
    hash->set_has_local_file(true);
    handlers::DebugElementConfig_Response copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ(syncer::Parcel_Type_ELEMENT_RESOURCE_MANIFEST, copy.parcel().type());
    EXPECT_EQ("h1", copy.manifest().js_files(0).hash());
    EXPECT_TRUE(copy.resource_hashes(0).has_local_file());
  }
  {
    SCOPED_TRACE("UpdateFolder_Request");
    handlers::UpdateFolder_Request m;
    m.set_folder_id("f1");
    m.set_color(proto::folders::FolderEnum_Color_LIGHT_PURPLE);
    m.set_inherit_mode(proto::folders::FolderEnum_InheritMode_RESET);
    m.set_notification_level(proto::users::NotificationLevel_Level_HIDDEN);
    m.mutable_notification_settings();
    m.set_link_sharing_mode(proto::access::NONE);
    handlers::UpdateFolder_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ(proto::folders::FolderEnum_Color_LIGHT_PURPLE, copy.color());
    // Present NONE differs from absent.
    EXPECT_TRUE(copy.has_link_sharing_mode());
  }
  {
    SCOPED_TRACE("CloneAccountToSite_Response");
    handlers::CloneAccountToSite_Response m;
    m.set_success(true);
    m.mutable_login()->set_user_id("u9");
    m.mutable_login()->mutable_host()->set_api_base_url("https://api.example.test");
    handlers::CloneAccountToSite_Response copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ("https://api.example.test", copy.login().host().api_base_url());
  }
  {
    SCOPED_TRACE("UpdateCompany_Request");
    handlers::UpdateCompany_Request m;
    m.set_company_id("c1");
    proto::files::Image* image = m.mutable_logo()->add_images();
    image->set_hash("logo");
    image->set_width(64);
    m.mutable_logo_image()->set_width(128);
    m.mutable_zarvo_team();
    m.mutable_element_preference();
    handlers::UpdateCompany_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ(64, copy.logo().images(0).width());
    EXPECT_TRUE(copy.has_zarvo_team());
  }
  {
    SCOPED_TRACE("UpdateUser_Request");
    handlers::UpdateUser_Request m;
    m.mutable_email()->set_address("a@example.test");
    m.mutable_email()->set_send_notifications(false);
    m.add_pictures()->set_hash("p1");
    m.add_scoped_search_nux_seen_locations(proto::navigation::ALL_DOCUMENTS);
    m.add_vantorelle_integration_data()->set_instance_url("https://crm.example.test");
    m.mutable_do_not_disturb()->set_enabled(true);
    m.set_flag_41(false);
    handlers::UpdateUser_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_FALSE(copy.email().send_notifications());
    EXPECT_EQ("https://crm.example.test", copy.vantorelle_integration_data(0).instance_url());
    EXPECT_FALSE(copy.flag_41());
  }
  {
    SCOPED_TRACE("SearchAutocomplete_Request");
    handlers::SearchAutocomplete_Request m;
    m.set_query("ann");
    m.set_types(~0ULL);
    m.mutable_thread_query()->set_author_id("u1");
    m.add_match_types(proto::autocomplete::Match_Type_MATCH_TYPE_1);
    m.mutable_local_results()->add_results()->add_entries()->set_id("u2");
    handlers::SearchAutocomplete_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ(~0ULL, copy.types());
    EXPECT_EQ("u2", copy.local_results().results(0).entries(0).id());
  }
  {
    SCOPED_TRACE("FullTextSearch_Response");
    handlers::FullTextSearch_Response m;
    handlers::FullTextSearch_Response_Hit* hit = m.add_hits();
    hit->set_id("t1");
    hit->add_hit_ids("m1");
    handlers::FullTextSearch_Response_RankingFeature* feature = hit->add_feature_vector();
    feature->set_ranking_feature(proto::ranking_feature::FULL_TEXT_ELASTICSEARCH_SCORE);
    feature->set_value(0.5f);
    m.add_people_suggestions()->set_user_id("u1");
    m.set_total_results(1);
    handlers::FullTextSearch_Response copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ(proto::ranking_feature::FULL_TEXT_ELASTICSEARCH_SCORE,
              copy.hits(0).feature_vector(0).ranking_feature());
  }
  {
    SCOPED_TRACE("LoadData_Request");
    handlers::LoadData_Request m;
    m.mutable_load_data_request()->add_object_ids("t1");
    m.mutable_load_data_request()->set_binary_pbs(true);
    handlers::LoadData_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_TRUE(copy.load_data_request().binary_pbs());
  }
  {
    SCOPED_TRACE("CreateVantorelleRecordSubscription_Request");
    handlers::CreateVantorelleRecordSubscription_Request m;
    m.set_thread_id("t1");
    m.mutable_record_space();
    m.add_rules()->add_parameters()->set_name("field");
    m.set_creation_reason(proto::vantorelle::SHARED);
    m.mutable_staleness_checker_params()->add_fields()->set_field_name("Amount");
    handlers::CreateVantorelleRecordSubscription_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ("field", copy.rules(0).parameters(0).name());
    EXPECT_EQ(proto::vantorelle::SHARED, copy.creation_reason());
  }
  {
    SCOPED_TRACE("SubmitVantorelleAction_Request");
    handlers::SubmitVantorelleAction_Request m;
    m.set_org_id("o1");
    m.add_form_fields()->set_name("Subject");
    m.set_action_type(proto::vantorelle::UPDATE_RECORD);
    handlers::SubmitVantorelleAction_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ("Subject", copy.form_fields(0).name());
  }
  {
    SCOPED_TRACE("SaveDeviceContacts_Request");
    handlers::SaveDeviceContacts_Request m;
    m.add_contacts()->add_emails("b@example.test");
    handlers::SaveDeviceContacts_Request copy = ExpectBinaryRoundTrip(m);
    EXPECT_EQ("b@example.test", copy.contacts(0).emails(0));
  }
}

// Detects the generated pblite writer.
template <typename M, typename = void>
struct HasPbLite : std::false_type {};
template <typename M>
struct HasPbLite<M, decltype(void(std::declval<const M&>().SerializePartialToPbLiteString(nullptr)))>
    : std::true_type {};

static_assert(HasPbLite<handlers::Star_Request>::value, "");
static_assert(HasPbLite<handlers::Star>::value, "");
static_assert(HasPbLite<handlers::FullTextSearch_Response_Hit>::value, "");
static_assert(HasPbLite<handlers::UpdateThread_Request>::value, "");
// The two binary-only handlers.
static_assert(!HasPbLite<handlers::SaveDeviceContacts>::value, "");
static_assert(!HasPbLite<handlers::SaveDeviceContacts_Request>::value, "");
static_assert(!HasPbLite<handlers::SaveDeviceContacts_Response>::value, "");
static_assert(!HasPbLite<handlers::MarkRootIdsSafeToOpen>::value, "");
static_assert(!HasPbLite<handlers::MarkRootIdsSafeToOpen_Request>::value, "");
static_assert(!HasPbLite<handlers::MarkRootIdsSafeToOpen_Response>::value, "");

TEST(HandlerMessagesTest, PbLiteFormOfARequest) {
  handlers::Star_Request star;
  star.set_object_id("t1");
  star.set_starred(true);
  star.set_folder_id("f1");
  std::string text;
  ASSERT_TRUE(star.SerializePartialToPbLiteString(&text));
  EXPECT_EQ("[null,\"t1\",1,null,null,null,null,\"f1\"]", text);

  handlers::UpdateThread_Request request;
  request.set_thread_id("t1");
  request.set_link_mode(proto::access::VIEW);
  request.mutable_view_settings()->set_show_diffs(true);
  request.set_title("");
  request.add_thread_updates();
  request.mutable_avatar()->set_icon("rocket");
  ASSERT_TRUE(request.SerializePartialToPbLiteString(&text));
  handlers::UpdateThread_Request copy;
  ASSERT_TRUE(copy.ParsePartialFromPbLiteString(text));
  EXPECT_EQ(request.SerializePartialAsString(), copy.SerializePartialAsString());
  EXPECT_TRUE(copy.has_title());
  EXPECT_TRUE(copy.view_settings().show_diffs());
  EXPECT_FALSE(copy.ParsePartialFromPbLiteString("{\"1\":\"t1\"}"));
}

TEST(HandlerMessagesTest, DefaultsReadWithoutBeingWritten) {
  handlers::ToggleMessageLike_Request like;
  EXPECT_EQ("thumbsup", like.emoji_name());
  EXPECT_FALSE(like.has_emoji_name());
  like.set_message_id("m1");
  EXPECT_EQ(std::string("\x0a\x02m1", 4), like.SerializeAsString());

  EXPECT_EQ(proto::threads::ThreadEnum_Class_NONE, handlers::StartThread_Request().thread_class());
  EXPECT_EQ(-10, handlers::StartThread_Request().thread_class());
  EXPECT_EQ(handlers::GetElementFrame_Request_FrameType_CONTROLLER_FRAME,
            handlers::GetElementFrame_Request().frame_type());
  EXPECT_EQ(proto::teams::WorkgroupMemberEnum_Level_REMOVED,
            handlers::UpdateWorkgroupMember_Request().level());
  EXPECT_EQ(proto::teams::CompanyDomainEnum_Setting_AUTO_ADD,
            handlers::UpdateCompany_Request().domain_setting());
  EXPECT_EQ(proto::users::ServiceImportEnum_Service_GOOGLE,
            handlers::ImportServiceAddressBook_Request().service());
  EXPECT_EQ(handlers::LoadObject_Stage_STARTED, handlers::LoadObject_Request().stage());
  EXPECT_EQ(proto::vantorelle::GetVantorelleRecordsRequest_Type_GET_RECORDS,
            handlers::GetVantorelleRecordsRaw_Request().request_type());
  EXPECT_EQ(proto::vantorelle::LOG_A_CALL_PRESET,
            handlers::GetVantorelleActionDescribe_Request().preset_action_type());
  EXPECT_EQ(proto::vantorelle::QUICK_ACTION, handlers::SubmitVantorelleAction_Request().action_type());
  EXPECT_EQ(proto::teams::Zoom_ActionType_START_MEETING,
            handlers::PerformZoomAction_Request().action_type());
  EXPECT_TRUE(handlers::UpdateUser_Request().flag_41());
  EXPECT_TRUE(handlers::UpdateUserLimited_Request().flag_36());
  EXPECT_TRUE(handlers::FullTextSearch_Request().snippets());
  EXPECT_EQ("", handlers::FullTextSearch_Request().SerializeAsString());
}

TEST(HandlerMessagesTest, EnumValuesOutsideTheEnumerationLeaveTheFieldUnset) {
  struct Case {
    const char* message;
    std::string wire;
    bool (*parse_and_test)(const std::string&);
  } cases[] = {
      {"StartThread_Request 5 = 9", "\x28\x09",
       [](const std::string& w) {
         handlers::StartThread_Request m;
         return m.ParseFromString(w) && !m.has_thread_class() &&
                m.thread_class() == proto::threads::ThreadEnum_Class_NONE;
       }},
      {"GetElementFrame_Request 9 = 3", "\x48\x03",
       [](const std::string& w) {
         handlers::GetElementFrame_Request m;
         return m.ParseFromString(w) && !m.has_frame_type();
       }},
      {"LoadObject_Request 4 = 0", std::string("\x20\x00", 2),
       [](const std::string& w) {
         handlers::LoadObject_Request m;
         return m.ParseFromString(w) && !m.has_stage();
       }},
      {"UpdateObjectTag_Response 1 = 6", "\x08\x06",
       [](const std::string& w) {
         handlers::UpdateObjectTag_Response m;
         return m.ParseFromString(w) && !m.has_disallow_status();
       }},
      {"UpdateObjectTag_Response 1 = 5", "\x08\x05",
       [](const std::string& w) {
         handlers::UpdateObjectTag_Response m;
         return m.ParseFromString(w) && m.has_disallow_status() &&
                m.disallow_status() == handlers::UpdateObjectTag_DisallowStatus_DISALLOW_STATUS_5;
       }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.parse_and_test(c.wire)) << c.message;
}

TEST(HandlerMessagesTest, WireDetailsOfSingleFields) {
  // Field 33 of both user updates is packed: one length-delimited field.
  handlers::UpdateUser_Request user;
  user.add_scoped_search_nux_seen_locations(proto::navigation::ALL_DOCUMENTS);
  user.add_scoped_search_nux_seen_locations(proto::navigation::UNKNOWN_LOCATION);
  EXPECT_EQ(std::string("\x8a\x02\x02\x01\x00", 5), user.SerializeAsString());
  handlers::UpdateUserLimited_Request limited;
  ASSERT_TRUE(limited.ParseFromString(std::string("\x88\x02\x01\x88\x02\x00", 6)));  // unpacked
  EXPECT_EQ(2, limited.scoped_search_nux_seen_locations_size());
  EXPECT_EQ(std::string("\x8a\x02\x02\x01\x00", 5), limited.SerializeAsString());

  // Field 5 of the autocomplete search is not packed.
  handlers::SearchAutocomplete_Request search;
  search.add_match_types(proto::autocomplete::Match_Type_MATCH_TYPE_1);
  search.add_match_types(proto::autocomplete::Match_Type_MATCH_TYPE_2);
  EXPECT_EQ("\x28\x01\x28\x02", search.SerializeAsString());

  // A negative enumeration value takes ten bytes; a present zero is written.
  handlers::UpdateWorkgroupMember_Request member;
  member.set_level(proto::teams::WorkgroupMemberEnum_Level_REMOVED);
  EXPECT_EQ(std::string("\x18\xf6\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11), member.SerializeAsString());
  member.set_level(proto::teams::WorkgroupMemberEnum_Level_MEMBER);
  EXPECT_EQ(std::string("\x18\x00", 2), member.SerializeAsString());

  // Skipped field numbers are not declared.
  handlers::GetVtrlActionsForRecord_Request actions;
  ASSERT_TRUE(actions.ParseFromString("\x0a\x01x\x12\x01o"));
  EXPECT_EQ("o", actions.org_id());
  EXPECT_FALSE(actions.unknown_fields().empty());
}

}  // namespace
}  // namespace syncer
