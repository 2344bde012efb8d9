// The handler ids that run a method, each with the CamelCase name of its
// method and messages (MARK_ROOT_IDS_CHECKSUMMED runs MarkRootIdsSafeToOpen):
//
//   #define SYNCER_CASE(ID, NAME) case proto::handlers::ID: ...NAME##_Response...
//   SYNCER_HANDLER_LIST(SYNCER_CASE)
//
// The one list behind the dispatch table and the tools that need a handler's
// messages by id. LOG_EXPERIMENT and GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION
// have no method and are not listed.

#ifndef SYNCER_APP_HANDLERS_HANDLER_LIST_H_
#define SYNCER_APP_HANDLERS_HANDLER_LIST_H_

// clang-format off
#define SYNCER_HANDLER_LIST(X) \
  X(STAR, Star) \
  X(UPDATE_INBOX, UpdateInbox) \
  X(THREAD_MARK_AS_READ, ThreadMarkAsRead) \
  X(FOLDER_DELETE_AND_ARCHIVE, FolderDeleteAndArchive) \
  X(SAVE_DEVICE_CONTACTS, SaveDeviceContacts) \
  X(ADDRESS_BOOK_CONTACT_GET, AddressBookContactGet) \
  X(EDIT_PROFILE, EditProfile) \
  X(START_THREAD, StartThread) \
  X(CREATE_DOCUMENT, CreateDocument) \
  X(SEND_MESSAGE, SendMessage) \
  X(UPDATE_THREAD_MEMBERS, UpdateThreadMembers) \
  X(GET_MESSAGING_PRESENCE, GetMessagingPresence) \
  X(GET_MOVE_TARGET_FOLDERS, GetMoveTargetFolders) \
  X(DELETE_THREAD, DeleteThread) \
  X(DELETE_FOLDER, DeleteFolder) \
  X(CREATE_CHILD_FOLDER, CreateChildFolder) \
  X(UPDATE_FOLDER_MEMBERS, UpdateFolderMembers) \
  X(UPDATE_FOLDER, UpdateFolder) \
  X(UPDATE_THREAD, UpdateThread) \
  X(UPDATE_DOCUMENT, UpdateDocument) \
  X(TOGGLE_MESSAGE_LIKE, ToggleMessageLike) \
  X(MOVE_FOLDER_OBJECT, MoveFolderObject) \
  X(CONTACT_GET, ContactGet) \
  X(RESPOND_TO_ACCESS_REQUESTS, RespondToAccessRequests) \
  X(DELETE_MESSAGE, DeleteMessage) \
  X(GET_MESSAGING_USERS, GetMessagingUsers) \
  X(RESOLVE_SECRET_PATH, ResolveSecretPath) \
  X(UPDATE_USER, UpdateUser) \
  X(TOGGLE_SECTION_CHECKED_STATE, ToggleSectionCheckedState) \
  X(UPDATE_FROM_EDITOR, UpdateFromEditor) \
  X(GET_EDITOR_DIAGNOSTIC_REPORT, GetEditorDiagnosticReport) \
  X(MARK_ALL_THREADS_READ, MarkAllThreadsRead) \
  X(FOLDER_CONTAINED_THREAD_COUNT, FolderContainedThreadCount) \
  X(MARK_ROOT_IDS_CHECKSUMMED, MarkRootIdsSafeToOpen) \
  X(GET_THREAD_ID_FOR_DOC_ID, GetThreadIdForDocId) \
  X(REMOVE_CONTACT, RemoveContact) \
  X(UPDATE_FOLDER_OBJECT, UpdateFolderObject) \
  X(UPDATE_WORKGROUP_MEMBERS, UpdateWorkgroupMembers) \
  X(SEARCH_AUTOCOMPLETE, SearchAutocomplete) \
  X(AUTOCOMPLETE_FIND_MATCHES, AutocompleteFindMatches) \
  X(CREATE_WORKGROUP, CreateWorkgroup) \
  X(UPDATE_WORKGROUP, UpdateWorkgroup) \
  X(MARK_SIGNALS_AS_SEEN, MarkSignalsAsSeen) \
  X(DOWNLOAD_OBJECT, DownloadObject) \
  X(REQUEST_ACCESS, RequestAccess) \
  X(GET_COMPANY_MEMBER_IDS_BY_USER_IDS, GetCompanyMemberIdsByUserIds) \
  X(RECORD_METRICS, RecordMetrics) \
  X(LOAD_DATA, LoadData) \
  X(IS_SAFE_TO_OPEN, IsSafeToOpen) \
  X(CREATE_SHARED_FOLDER, CreateSharedFolder) \
  X(LOAD_LOG_MESSAGES, LoadLogMessages) \
  X(GET_FOLDER_IDS_BY_ROOT_FOLDER_ID, GetFolderIdsByRootFolderId) \
  X(GET_HOVERCARD_INFO, GetHovercardInfo) \
  X(RESTORE_DOCUMENT_VERSION, RestoreDocumentVersion) \
  X(FULL_TEXT_SEARCH, FullTextSearch) \
  X(DEBUG_CHECKSUM_DATA, DebugChecksumData) \
  X(MOVE_FOLDER, MoveFolder) \
  X(UPDATE_COMPANY_MEMBERS, UpdateCompanyMembers) \
  X(DATABASE_IS_DIRTY, DatabaseIsDirty) \
  X(INVITE_ADDRESS_BOOK_CONTACTS, InviteAddressBookContacts) \
  X(UPDATE_COMPANY, UpdateCompany) \
  X(MIGRATE_ACCOUNT_TO_SITE, MigrateAccountToSite) \
  X(CLONE_ACCOUNT_TO_SITE, CloneAccountToSite) \
  X(IMPORT_SERVICE_ADDRESS_BOOK, ImportServiceAddressBook) \
  X(ADD_CONTACTS, AddContacts) \
  X(REFETCH_FORMULA_IMPORTS, RefetchFormulaImports) \
  X(PURGE_WORKGROUP, PurgeWorkgroup) \
  X(LOAD_OBJECT, LoadObject) \
  X(DELETE_FOLDER_OBJECT, DeleteFolderObject) \
  X(RECORD_EDITOR_LOAD, RecordEditorLoad) \
  X(SAVE_LOCAL_DOCUMENT_SNAPSHOT, SaveLocalDocumentSnapshot) \
  X(GET_LOCAL_DOCUMENT_SNAPSHOTS, GetLocalDocumentSnapshots) \
  X(RECOVER_THREAD, RecoverThread) \
  X(JOIN_THREAD, JoinThread) \
  X(JOIN_FOLDER, JoinFolder) \
  X(RECORD_OBJECT_VISIT, RecordObjectVisit) \
  X(WIPEOUT_THREAD, WipeoutThread) \
  X(GET_ELEMENT_FRAME, GetElementFrame) \
  X(GET_ELEMENT_RESOURCE_FILE_PATH, GetElementResourceFilePath) \
  X(DEBUG_ELEMENT_CONFIG, DebugElementConfig) \
  X(RESOLVE_CHAT_SLUG, ResolveChatSlug) \
  X(RESOLVE_FOLDER_SLUG, ResolveFolderSlug) \
  X(UPDATE_MESSAGE, UpdateMessage) \
  X(RESTORE_DOCUMENT_VERSION_FROM_HASH, RestoreDocumentVersionFromHash) \
  X(LOAD_DOCUMENT_VERSION, LoadDocumentVersion) \
  X(LOAD_DOCUMENT_VERSION_HISTORY, LoadDocumentVersionHistory) \
  X(SET_SIGNALS_READ, SetSignalsRead) \
  X(ELEMENT_LEAVE_FEEDBACK, ElementLeaveFeedback) \
  X(UPDATE_SPREADSHEET_LINK, UpdateSpreadsheetLink) \
  X(CONVERT_FOLDER_TO_WORKGROUP, ConvertFolderToWorkgroup) \
  X(GET_THREAD_IDS_WITH_TABLES_FROM_LIST, GetThreadIdsWithTablesFromList) \
  X(UPDATE_TASKS, UpdateTasks) \
  X(RESOLVE_INVITE_LINK, ResolveInviteLink) \
  X(UPDATE_INSIGHTS_DATA, UpdateInsightsData) \
  X(GET_INSIGHTS_DATA, GetInsightsData) \
  X(CREATE_COLLECTION, CreateCollection) \
  X(UPDATE_WORKGROUP_CHAT_THREAD, UpdateWorkgroupChatThread) \
  X(UPDATE_USER_LIMITED, UpdateUserLimited) \
  X(UPDATE_WORKGROUP_MEMBER, UpdateWorkgroupMember) \
  X(CAN_SHARE, CanShare) \
  X(LOAD_WORKGROUP_DATA, LoadWorkgroupData) \
  X(LOAD_USER_DATA, LoadUserData) \
  X(REFRESH_RECORD_LINKS, RefreshRecordLinks) \
  X(GET_VANTORELLE_RECORDS_RAW, GetVantorelleRecordsRaw) \
  X(UPDATE_VANTORELLE_RECORD, UpdateVantorelleRecord) \
  X(UPDATE_OBJECT_TAG, UpdateObjectTag) \
  X(PERFORM_ZOOM_ACTION, PerformZoomAction) \
  X(CREATE_VANTORELLE_RECORD_SUBSCRIPTION, CreateVantorelleRecordSubscription) \
  X(UPDATE_VANTORELLE_RECORD_SUBSCRIPTION, UpdateVantorelleRecordSubscription) \
  X(QUANTIFY_VANTORELLE_RECORD_SPACE, QuantifyVantorelleRecordSpace) \
  X(GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS, GetExistingChatThreadForRecipients) \
  X(GET_VANTORELLE_GLOBAL_DESCRIBE, GetVantorelleGlobalDescribe) \
  X(SAVE_VANTORELLE_REPORT_SUBSCRIPTION, SaveVantorelleReportSubscription) \
  X(GENERATE_VANTORELLE_RECORD_SUBSCRIPTION_TEMPLATE, GenerateVantorelleRecordSubscriptionTemplate) \
  X(GET_REDACTED_VANTORELLE_DATA, GetRedactedVantorelleData) \
  X(DELETE_VANTORELLE_RECORD_SUBSCRIPTION, DeleteVantorelleRecordSubscription) \
  X(UPDATE_MAGIC_PASTE, UpdateMagicPaste) \
  X(GET_VANTORELLE_ACTION_DESCRIBE, GetVantorelleActionDescribe) \
  X(SUBMIT_VANTORELLE_ACTION, SubmitVantorelleAction) \
  X(THREAD_MARK_AS_UNREAD, ThreadMarkAsUnread) \
  X(EDIT_VANTORELLE_RECORD_VIEW, EditVantorelleRecordView) \
  X(REFRESH_RECORD_VIEWS, RefreshRecordViews) \
  X(CLEAR_RECEIPT, ClearReceipt) \
  X(DEBUG_ROOT, DebugRoot) \
  X(GET_VANTORELLE_RECORD_DESCRIBE, GetVantorelleRecordDescribe) \
  X(GET_VTRL_ACTIONS_FOR_RECORD, GetVtrlActionsForRecord)
// clang-format on

#endif  // SYNCER_APP_HANDLERS_HANDLER_LIST_H_
