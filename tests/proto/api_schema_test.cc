// The server API schema: the file's shape, which messages keep pblite
// methods, the device version stamped into every request, defaults and
// field types resolved across files, and a sync response on the wire.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "api.pb.h"
#include "js_gen.pb.h"
#include "syncer.pb.h"
#include "tests/proto/schema_test_util.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::util::MessageDifferencer;
using syncer::testing::AllFields;
using syncer::testing::AllMessages;
using syncer::testing::CountDeclarations;
using syncer::testing::DeclarationTotals;
using syncer::testing::DefaultText;
using syncer::testing::FindEnum;
using syncer::testing::FindField;
using syncer::testing::Imports;
using syncer::testing::kEnumWithNumber;
using syncer::testing::kQuotedStrings;
using syncer::testing::TypeText;

// Gets the file through a compiled-in message, so the descriptors come from the generated pool
// that the code linked into this binary uses. The tests rely on that when they compare descriptor
// pointers.
const FileDescriptor* ApiFile() { return proto::api::SyncerResponse::descriptor()->file(); }

// An empty suffix matches any string, and the match is case-sensitive.
bool EndsWith(const std::string& s, const std::string& suffix) {
  // The size check has to come first. The subtraction is unsigned, so for "Error" against
  // "Request" 5 - 7 would wrap to a huge position and compare() would throw std::out_of_range.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(ApiSchemaTest, FileFactsAndTotals) {
  const FileDescriptor* file = ApiFile();
  EXPECT_EQ("api.proto", file->name());
  EXPECT_EQ("proto.api", file->package());
  EXPECT_EQ(FileDescriptor::SYNTAX_PROTO2, file->syntax());
  EXPECT_EQ("com.kavo.proto", file->options().java_package());
  EXPECT_EQ("api", file->options().java_outer_classname());
  EXPECT_EQ(0, file->enum_type_count());
  EXPECT_EQ(0, file->extension_count());
  EXPECT_EQ(0, file->service_count());

  // Compared as a vector, so the order of the imports counts as well as their names: moving one
  // import line in the schema fails the test.
  const std::vector<std::string> imports = {
      "fragments.proto",   "http_common.proto",     "id.proto",
      "js_gen.proto",      "metrics.proto",         "ranking_feature.proto",
      "rollouts.proto",    "vantorelle.proto",      "section.proto",
      "syncer.proto",      "threads_common.proto",  "users_common.proto",
      "teams_common.proto"};
  EXPECT_EQ(imports, Imports(file));

  const DeclarationTotals t = CountDeclarations(file);
  // 158 counts nested messages too. With 128 of them at the top level, 30 are enclosed in another
  // message.
  EXPECT_EQ(158, t.messages);
  EXPECT_EQ(128, file->message_type_count());
  EXPECT_EQ(636, t.fields);
  EXPECT_EQ(9, t.enums);
  EXPECT_EQ(40, t.values);
  // Agrees with the 25 entries listed in ExplicitDefaults below; a new default has to be added in
  // both places.
  EXPECT_EQ(25, t.explicit_defaults);
  // 125 is the 128 top-level messages less the three that
  // OmitMessageOnEveryTopLevelMessageButThree names. Nested messages add nothing to it, since that
  // test also checks that none of them carries the option.
  EXPECT_EQ(125, t.omit_message);
  // No other generator or field option appears in the file.
  EXPECT_EQ(0, t.super_class);
  EXPECT_EQ(0, t.read_only);
  EXPECT_EQ(0, t.field_number_constants);
  EXPECT_EQ(0, t.omit_field);
  EXPECT_EQ(0, t.packed);
  EXPECT_EQ(0, t.deprecated);
  EXPECT_EQ(0, t.include_string_names);
  EXPECT_EQ(0, t.include_all_values);
  EXPECT_EQ(0, t.allow_alias);
}

// Only three top-level messages (and what they enclose) keep pblite methods.
TEST(ApiSchemaTest, OmitMessageOnEveryTopLevelMessageButThree) {
  // Bare names without the package are enough here, because only top-level messages are compared
  // and their names are unique within the file.
  const std::set<std::string> with_pblite = {"FileUploadResponse", "TasksSearchResponse",
                                             "DebugRootResult"};
  const FileDescriptor* file = ApiFile();
  std::set<std::string> kept;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* d = file->message_type(i);
    // GetExtension returns the option's default when a message does not set it, so no presence
    // check is needed first.
    if (!d->options().GetExtension(js_gen::omit_message)) kept.insert(d->name());
  }
  // Set equality works both ways: it fails when a new message lacks the option and also when one
  // of the three gains it.
  EXPECT_EQ(with_pblite, kept);
  for (const Descriptor* d : AllMessages(file)) {
    // Top-level messages have no containing type and were dealt with above; from here on only
    // nested ones are checked.
    if (d->containing_type() == nullptr) continue;
    // The option is set on the outer message alone. A nested message reads false even when the
    // message around it is omitted, so its own option does not tell whether it keeps pblite
    // methods.
    EXPECT_FALSE(d->options().GetExtension(js_gen::omit_message)) << d->full_name();
  }
  // The two are Element and TypeData, which keep their pblite methods along with the
  // DebugRootResult that encloses them.
  EXPECT_EQ(2, proto::api::DebugRootResult::descriptor()->nested_type_count());
}

TEST(ApiSchemaTest, EveryFieldIsOptionalOrRepeated) {
  for (const FieldDescriptor* f : AllFields(ApiFile())) {
    // A required field would make parsing fail wherever it is missing, so adding one would break
    // the empty-body parse further down for the message that holds it.
    EXPECT_FALSE(f->is_required()) << f->full_name();
    EXPECT_EQ(nullptr, f->containing_oneof()) << f->full_name();
  }
  // So an empty body is a complete answer with nothing set.
  proto::api::SyncerResponse response;
  // ParseFromString returns false when a required field is missing, so success here already
  // depends on the label check above.
  ASSERT_TRUE(response.ParseFromString(""));
  EXPECT_TRUE(response.IsInitialized());
  std::vector<const FieldDescriptor*> set;
  // ListFields reports singular fields that are present and repeated fields that are not empty, so
  // an empty list means that no known field was set.
  response.GetReflection()->ListFields(response, &set);
  EXPECT_TRUE(set.empty());
}

// Field 1 of every request is the device version, and the device version
// appears nowhere else.
TEST(ApiSchemaTest, DeviceVersionIsFieldOneOfEveryRequest) {
  const FileDescriptor* file = ApiFile();
  // Descriptors are unique within a pool, so comparing pointers is enough to tell whether a field
  // has this message type.
  const Descriptor* device_version = proto::api::DeviceVersion::descriptor();
  int requests = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* d = file->message_type(i);
    // The name alone decides what counts as a request. This loop sees top-level messages only; the
    // second loop below covers nested ones.
    if (!EndsWith(d->name(), "Request")) continue;
    ++requests;
    SCOPED_TRACE(d->name());
    const FieldDescriptor* f = d->FindFieldByNumber(1);
    // ASSERT rather than EXPECT, because the next lines dereference f. It ends the whole test, so
    // requests after the failing one are not looked at.
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("device_version", f->name());
    EXPECT_EQ(FieldDescriptor::LABEL_OPTIONAL, f->label());
    EXPECT_EQ(device_version, f->message_type());
    // Being numbered 1 does not make a field the first one declared, so the position is checked
    // separately.
    EXPECT_EQ(0, f->index());
  }
  // Without the count, a loop whose suffix matched nothing would pass without checking anything.
  EXPECT_EQ(69, requests);

  // Now the other direction: start from the fields of type DeviceVersion and check that each one
  // sits in a top-level request under number 1.
  int stamped = 0;
  for (const FieldDescriptor* f : AllFields(file)) {
    // message_type() is null for scalar and enum fields, so they drop out here without a separate
    // type check.
    if (f->message_type() != device_version) continue;
    ++stamped;
    EXPECT_EQ(1, f->number()) << f->full_name();
    EXPECT_TRUE(EndsWith(f->containing_type()->full_name(), "Request")) << f->full_name();
    EXPECT_EQ(nullptr, f->containing_type()->containing_type()) << f->full_name();
  }
  // The same 69 as above. The first loop found one such field in each of 69 requests, so an equal
  // total leaves no room for a second copy under another number.
  EXPECT_EQ(69, stamped);
}

// Every explicit default of the file, as "message.field=value".
TEST(ApiSchemaTest, ExplicitDefaults) {
  const std::set<std::string> expected = {
      "proto.api.DeviceVersion.running_in_background=false",
      "proto.api.ObjectResponse.request_access=false",
      "proto.api.SyncerResponse.more_data=false",
      "proto.api.Error.force_logout=false",
      "proto.api.Error.should_retry=false",
      "proto.api.RestoreVersionRequest.revert_to_previous=false",
      "proto.api.ImportFileResponse.complete_thread_sent=true",
      "proto.api.SearchRequest.num_results=10",
      "proto.api.SearchRequest.fragment_size=50",
      "proto.api.SearchRequest.final_term_wildcard=true",
      "proto.api.SearchRequest.num_results_per_thread=10",
      "proto.api.SearchRequest.order=SCORE=0",
      "proto.api.SearchRequest.overall_order=SCORE=0",
      "proto.api.SearchRequest.snippets=true",
      "proto.api.SearchRecentItemsData.SearchRecentItem.type=GENERIC=5",
      "proto.api.UpdateWorkgroupChatThreadRequest.create_new_thread=false",
      "proto.api.CreateTeamRequest.created_in_nux=false",
      "proto.api.AddContactsRequest.source=NONE=0",
      "proto.api.AccountResponse.type=DONE=8",
      "proto.api.LoginResponse.require_device_encryption=false",
      "proto.api.LoginResponse.allow_mobile_import_contacts=true",
      "proto.api.UpgradeResponse.upgrade=false",
      "proto.api.UpgradeResponse.force_upgrade=false",
      "proto.api.UpgradeResponse.employee_upgrade=false",
      "proto.api.SummitgaleMessage.font_size=\"medium\"",
  };
  std::set<std::string> got;
  for (const FieldDescriptor* f : AllFields(ApiFile())) {
    // True only where the schema writes a default. A field that reads false or 0 without one is
    // skipped, while Error.force_logout, which spells out false, is included.
    if (!f->has_default_value()) continue;
    // An enum default carries both name and number, which gives entries two equals signs, as in
    // "order=SCORE=0". Strings are quoted, as in font_size="medium".
    got.insert(f->full_name() + "=" + DefaultText(f, kEnumWithNumber | kQuotedStrings));
  }
  EXPECT_EQ(expected, got);

  // Through the generated accessors.
  proto::api::SearchRequest search;
  EXPECT_EQ(50, search.fragment_size());
  EXPECT_TRUE(search.final_term_wildcard());
  EXPECT_EQ(proto::threads::SCORE, search.overall_order());
  // Reading a default does not make the field present, so the untouched message still serializes
  // to zero bytes. The receiver fills in 50 from its own copy of the schema.
  EXPECT_FALSE(search.has_fragment_size());
  EXPECT_EQ(0u, search.ByteSizeLong());
  // DONE is not the first value of its enum; it is the eighth, as kEnumCases shows. Without the
  // explicit default an unset type would read as the first one.
  EXPECT_EQ(proto::api::AccountResponse_Type_DONE, proto::api::AccountResponse().type());
  EXPECT_TRUE(proto::api::LoginResponse().allow_mobile_import_contacts());
  EXPECT_EQ("medium", proto::api::SummitgaleMessage().font_size());
}

// One row of kFieldCases. Number and index are kept apart because they often differ:
// DeviceVersion.version is number 2 but index 3, the fourth field declared.
struct FieldCase {
  // Relative to proto.api, with dots for nesting, as in "SearchResponse.Hit".
  const char* message;
  const char* field;
  int number;
  int index;  // position in the declaration
  bool repeated;
  // Full name with package for a message or enum, or the bare keyword for a scalar, such as
  // "uint64".
  const char* type;
  const char* unset;  // for scalar and enum fields
};

// Fields whose types come from the other schema files, fields declared out
// of number order, and what unset enum fields without a default read.
const FieldCase kFieldCases[] = {
    {"DeviceVersion", "device_type", 1, 0, false, "proto.http.Device.Type", "WEB=0"},
    {"DeviceVersion", "ios_device", 7, 1, false, "proto.users.AppleDevice", ""},
    {"DeviceVersion", "android_device", 8, 2, false, "proto.users.AndroidDevice", ""},
    {"DeviceVersion", "version", 2, 3, false, "string", ""},
    {"PartialRequest", "fragment_collection_data", 9, 7, true, "proto.fragments.CollectionData", ""},
    {"RootData", "root_metadata", 4, 6, true, "syncer.RootMetadata", ""},
    {"RootData", "receipt", 9, 7, false, "syncer.Receipt", ""},
    {"GroupData", "id_type", 1, 0, false, "proto.id.Type", "THREAD=0"},
    {"GetParcelsRequest", "parcels", 2, 1, true, "syncer.Parcel", ""},
    {"SavePayloadsRequest", "payloads", 2, 1, false, "syncer.Payload", ""},
    {"RecordMetricsRequest", "metrics", 2, 1, true, "proto.metrics.Metric", ""},
    {"RecordMetricsRequest", "clientperf_metrics", 3, 2, true, "proto.metrics.ClientperfMetric", ""},
    {"RecordMetricsRequest", "experiment_state", 4, 3, false, "proto.rollouts.ExperimentState", ""},
    {"SyncerResponse", "payloads", 2, 1, false, "syncer.Payload", ""},
    {"SyncerResponse", "more_data", 8, 2, false, "bool", "false"},
    {"SyncerResponse", "load_object_types", 24, 13, true, "proto.id.Type", ""},
    {"SyncerResponse", "group_tombstones", 16, 15, true, "proto.id.GroupTombstone", ""},
    {"SyncerResponse", "resources", 17, 19, true, "proto.api.SyncerResource", ""},
    {"SyncerResource", "type", 1, 0, false, "proto.api.SyncerResource.Type", "PAYLOADS=0"},
    {"Error", "code", 3, 2, false, "proto.api.Error.Code", "NO_KAVO_ACCOUNT=1"},
    {"LoadDocumentVersionResponse", "document_data", 1, 0, false, "syncer.DocumentData", ""},
    {"LoadDocumentVersionHistoryResponse", "versions", 1, 0, true, "proto.threads.DocumentVersion", ""},
    {"UpdateSpreadsheetLinkRequest", "spreadsheet_link_metadata", 4, 3, false,
     "proto.section.Section.SpreadsheetLinkMetadata", ""},
    {"FileUploadResponse", "files", 1, 0, true, "syncer.Message.File", ""},
    {"SearchRequest", "thread_query", 12, 11, false, "proto.threads.ThreadQuery", ""},
    {"SearchRequest", "snippets", 8, 8, false, "bool", "true"},
    {"SearchResponse.RankingFeature", "ranking_feature", 1, 0, false,
     "proto.ranking_feature.RankingFeature", "FULL_TEXT_THREAD_AFFINITY=0"},
    {"SearchResponse.Hit", "hits", 4, 3, true, "proto.api.SearchResponse.Hit", ""},
    {"SearchAutocompleteRequest", "types", 3, 2, false, "uint64", "0"},
    {"SearchAutocompleteResponse", "results", 1, 0, true, "proto.fragments.Fragment", ""},
    {"SearchRecentItemsData.SearchRecentItem", "id", 1, 0, false, "bytes", ""},
    {"TasksSearchResponse", "hits", 1, 0, true, "syncer.Task", ""},
    {"PerformZoomActionRequest", "action_type", 3, 2, false, "proto.teams.Zoom.ActionType",
     "START_MEETING=1"},
    {"PerformZoomActionResponse", "start_meeting_response", 2, 1, false,
     "proto.teams.Zoom.StartMeetingResponse", ""},
    {"SendMessageRequest", "message", 2, 1, false, "syncer.Message", ""},
    {"InviteRequest", "contacts", 2, 1, true, "proto.users.AddressBookContact", ""},
    {"ImportServiceAddressBookRequest", "service", 2, 1, false,
     "proto.users.ServiceImportEnum.Service", "GOOGLE=2"},
    {"ImportAddressBookResponse", "error", 3, 0, false, "proto.api.Error", ""},
    {"ImportAddressBookResponse.ContactSuggestion", "pictures", 4, 3, true,
     "proto.users.Pictures.Image", ""},
    {"AddContactsRequest", "source", 3, 2, false, "proto.users.ContactSource.Type", "NONE=0"},
    {"AccountRequest", "clone_account_to_site", 11, 10, false, "proto.api.AccountRequest.JoinSite", ""},
    {"AccountRequest.JoinSite", "user_request_id", 2, 0, false, "string", ""},
    {"AccountResponse", "deprecated_use_safari_service", 11, 6, false, "bool", "false"},
    {"LoginResponse", "host", 10, 9, false, "syncer.Host", ""},
    {"LoginResponse", "rollout_state", 15, 13, false, "proto.rollouts.RolloutState", ""},
    {"LoginResponse", "start_screen", 12, 14, false, "proto.api.LoginResponse.StartScreen",
     "UNSPECIFIED=0"},
    {"PushMessage", "type", 1, 0, false, "proto.api.PushMessage.Type", "TOAST=0"},
    {"PushMessage.Notification", "annotation_id", 8, 2, false, "string", ""},
    {"PushMessage.Notification", "category", 19, 18, false,
     "proto.api.PushMessage.Notification.Category", "MENTIONS=1"},
    {"GetVantorelleRecordsRawRequest", "request_type", 4, 2, false,
     "proto.vantorelle.GetVantorelleRecordsRequest.Type", "GET_RECORDS=1"},
    {"GetVantorelleRecordsRawRequest", "get_records_params", 7, 3, false,
     "proto.vantorelle.GetVantorelleRecordsRequest.GetRecordsParams", ""},
    {"GetVantorelleActionDescribeRequest", "preset_action_type", 4, 3, false,
     "proto.vantorelle.VantorellePresetActionType", "LOG_A_CALL_PRESET=1"},
    {"GetVantorelleActionDescribeRequest", "metadata", 6, 5, false,
     "proto.vantorelle.VantorelleAction.ActionMetadata", ""},
    {"SubmitVantorelleActionRequest", "form_fields", 6, 5, true, "proto.vantorelle.Record.Field", ""},
    {"SubmitVantorelleActionRequest", "action_type", 7, 6, false,
     "proto.vantorelle.VantorelleActionType", "QUICK_ACTION=1"},
    {"SaveVantorelleReportSubscriptionRequest", "type", 8, 7, false,
     "proto.vantorelle.VantorelleReportSubscription.Type", "ALERT=0"},
    {"CreateVantorelleRecordSubscriptionRequest", "creation_reason", 10, 9, false,
     "proto.vantorelle.SubscriptionCreationReason", "DEFAULT=0"},
    {"DebugRootRequest", "roots", 2, 1, true, "syncer.Root", ""},
    {"DebugRootResult", "user_id", 10, 1, false, "string", ""},
    {"DebugRootResult.TypeData", "id_type", 1, 0, false, "proto.id.Type", "THREAD=0"},
    {"DebugRootResult.TypeData", "elements", 3, 2, true, "proto.api.DebugRootResult.Element", ""},
    {"MinidumpRequest", "minidump", 2, 1, false, "bytes", ""},
};

// An unset proto2 enum without a default reads as its first declared value, which need not be
// zero: Error.code expects NO_KAVO_ACCOUNT=1 and ImportServiceAddressBookRequest.service expects
// GOOGLE=2. Reordering an enum in another schema file can therefore fail a row here.
TEST(ApiSchemaSpotTest, FieldNumbersTypesAndUnsetValues) {
  for (const FieldCase& c : kFieldCases) {
    const std::string message = std::string("proto.api.") + c.message;
    SCOPED_TRACE(message + "." + c.field);
    const FieldDescriptor* f = FindField(message, c.field);
    // A misspelt or removed field stops the test at this row; the mismatches below are only
    // recorded and the loop goes on.
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.number, f->number());
    EXPECT_EQ(c.index, f->index());
    EXPECT_EQ(c.repeated, f->is_repeated());
    EXPECT_EQ(c.type, TypeText(f));
    // Repeated and message fields have no single default value to read, so the unset column of
    // their rows is ignored.
    if (!f->is_repeated() && f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      EXPECT_EQ(c.unset, DefaultText(f, kEnumWithNumber));
    }
  }
}

// One row of kEnumCases: the enum's full name and size, then the value expected at one zero-based
// position. An enum may have several rows, as AccountResponse.Type does with index 7 and index 10,
// the last of its 11 values.
struct EnumCase {
  const char* name;
  int count;
  int index;
  const char* value;
  int number;
};

const EnumCase kEnumCases[] = {
    {"proto.api.SyncerResource.Type", 1, 0, "PAYLOADS", 0},
    {"proto.api.Error.Code", 3, 0, "NO_KAVO_ACCOUNT", 1},
    {"proto.api.SignOutReason.Code", 4, 3, "POLICY_VIOLATION", 3},
    {"proto.api.SearchRecentItemsData.SearchRecentItem.ResultType", 7, 6, "SPINNER", 7},
    {"proto.api.AccountResponse.Type", 11, 7, "DONE", 8},
    {"proto.api.AccountResponse.Type", 11, 10, "CLUSTER_REDIRECT", 11},
    {"proto.api.LoginResponse.StartScreen", 4, 3, "STARRED", 3},
    {"proto.api.PushMessage.Type", 2, 1, "NOTIFICATION", 1},
    {"proto.api.PushMessage.Notification.Priority", 2, 0, "HIGH", 1},
    {"proto.api.PushMessage.Notification.Category", 6, 5, "CONTACTS", 6},
};

TEST(ApiSchemaSpotTest, EnumValuesInDeclaredOrder) {
  for (const EnumCase& c : kEnumCases) {
    SCOPED_TRACE(std::string(c.name) + "." + c.value);
    const EnumDescriptor* e = FindEnum(c.name);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.count, e->value_count());
    // value() needs an index within range, so a shortened enum has to stop here instead of reading
    // past its end.
    ASSERT_LT(c.index, e->value_count());
    EXPECT_EQ(c.value, e->value(c.index)->name());
    // Index and number drift apart where numbering starts at 1 or has gaps: in
    // AccountResponse.Type index 7 holds number 8.
    EXPECT_EQ(c.number, e->value(c.index)->number());
  }
  // A message that only scopes its enum.
  EXPECT_EQ(0, proto::api::SignOutReason::descriptor()->field_count());
  EXPECT_EQ(0, proto::api::RefetchFormulaImportsResponse::descriptor()->field_count());
}

// Shared by both wire tests. It mixes nested messages, repeated fields, 64-bit values, fields set
// to their default and fields left unset, so that each kind has to survive encoding. A value
// changed here usually needs its check in the round-trip test changed too.
proto::api::SyncerResponse SampleResponse() {
  proto::api::SyncerResponse response;
  // The mutable_ and add_ calls return pointers into messages that response owns. Nothing is freed
  // here, and the pointers must not be used once response is gone.
  syncer::Payload* payload = response.mutable_payloads();
  syncer::Thread* thread = payload->add_threads();
  thread->set_id("AbcThread01");
  thread->set_sequence(12);
  thread->set_title("Plans");
  payload->add_sections()->set_id("AbcSection1");
  syncer::Session* session = payload->add_sessions();
  session->set_user_id("AbcUser0001");
  // Too large for 32 bits, so a field narrowed to int32 would not bring it back.
  session->set_now(1700000000123LL);
  // Left empty on purpose: an empty element is still written as a tag and a zero length, so the
  // list comes back with one entry.
  payload->add_presence_updates();
  syncer::Notification* notification = payload->add_notifications();
  notification->set_object_id("AbcThread01");
  notification->set_timeout_ms(5000);
  syncer::Payload::DocumentCellSections* cells = payload->add_document_cell_sections();
  cells->set_spreadsheet_id("sheet");
  cells->add_cell_sections()->set_id("cell");
  // An explicit zero is present in proto2 and goes on the wire; the round trip checks
  // has_next_backlog_ms() for it.
  payload->set_next_backlog_ms(0);

  response.set_more_data(false);  // set, even though it equals the default
  // The top bit is set, which exercises the full unsigned 64-bit range.
  response.set_compound_checksum(0xfedcba9876543210ULL);
  response.add_root_ids_to_sync("AbcThread01");
  response.add_root_ids_to_destroy("AbcThread02");
  response.add_load_object_types(proto::id::FOLDER);
  response.add_load_object_types(proto::id::CELL_SECTION);
  response.set_checksum_loop_schedule_seconds(60);
  proto::id::GroupTombstone* tombstone = response.add_group_tombstones();
  tombstone->set_root_id("AbcThread02");
  tombstone->set_sequence(9);
  proto::api::RootData* marker = response.add_group_marker_updates();
  marker->set_root_id("AbcThread01");
  marker->mutable_receipt()->set_signature(0x0123456789abcdefULL);
  // The type is left unset, so the reader sees PAYLOADS through the enum's first value while
  // has_type() stays false.
  proto::api::SyncerResource* resource = response.add_resources();
  resource->set_url("https://bulk.example/payload/1");
  resource->set_size(4096);
  response.mutable_error()->set_message("partial");
  return response;
}

TEST(ApiSchemaWireTest, SyncerResponseWithPayloadRoundTrips) {
  const proto::api::SyncerResponse response = SampleResponse();
  std::string bytes;
  ASSERT_TRUE(response.SerializeToString(&bytes));

  proto::api::SyncerResponse back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  // Equals also compares presence: a more_data that came back unset would count as a difference
  // although both sides read false.
  EXPECT_TRUE(MessageDifferencer::Equals(response, back));
  // Encoding the parsed copy again must give the same bytes, which also shows that nothing was
  // dropped or added on the way.
  EXPECT_EQ(bytes, back.SerializeAsString());

  EXPECT_TRUE(back.has_more_data());
  EXPECT_FALSE(back.more_data());
  // Never set in the sample, so it must come back absent, in contrast to more_data just above.
  EXPECT_FALSE(back.has_compound_checksum_dirty());
  EXPECT_EQ(0xfedcba9876543210ULL, back.compound_checksum());
  EXPECT_EQ("Plans", back.payloads().threads(0).title());
  EXPECT_EQ(1700000000123LL, back.payloads().sessions(0).now());
  EXPECT_EQ(1, back.payloads().presence_updates_size());
  EXPECT_EQ(5000, back.payloads().notifications(0).timeout_ms());
  EXPECT_EQ("cell", back.payloads().document_cell_sections(0).cell_sections(0).id());
  EXPECT_TRUE(back.payloads().has_next_backlog_ms());
  // ASSERT, because the next line reads element 1 and needs both entries to be there.
  ASSERT_EQ(2, back.load_object_types_size());
  EXPECT_EQ(proto::id::CELL_SECTION, back.load_object_types(1));
  EXPECT_EQ(9, back.group_tombstones(0).sequence());
  EXPECT_EQ(0x0123456789abcdefULL, back.group_marker_updates(0).receipt().signature());
  EXPECT_EQ(proto::api::SyncerResource_Type_PAYLOADS, back.resources(0).type());
  EXPECT_FALSE(back.resources(0).has_type());
  EXPECT_FALSE(back.error().force_logout());
  EXPECT_FALSE(back.error().should_retry());

  // The payload is an embedded message of its own: its bytes parse alone as
  // a syncer::Payload, as a downloaded bulk payload does.
  syncer::Payload payload;
  // A nested message is stored as its length followed by its own encoding. SerializeAsString on
  // the submessage yields that encoding without the length, so it can be parsed as a message of
  // its own.
  ASSERT_TRUE(payload.ParseFromString(back.payloads().SerializeAsString()));
  EXPECT_TRUE(MessageDifferencer::Equals(response.payloads(), payload));
}

// A later server may add fields and enum values; a frame carrying them parses
// and is written back unchanged.
TEST(ApiSchemaWireTest, UnknownFieldsAndValuesSurviveARoundTrip) {
  // Protobuf parses fields one after another until the input ends, so more tag and value pairs can
  // simply be appended to a finished message.
  std::string bytes = SampleResponse().SerializeAsString();
  // The tag bytes f8 06 decode to 0x78 + (6 << 7) = 888. Shifting out the three wire-type bits
  // gives field 111, and the low bits are 0, meaning varint.
  bytes += std::string("\xf8\x06\x2a", 3);  // field 111, varint 42
  // Here c0 01 gives 64 + 128 = 192, which is field 24 with wire type 0. The field is not packed,
  // so a single extra element takes just this tag and one value.
  bytes += std::string("\xc0\x01\x63", 3);  // load_object_types (24) = 99, no such kind
  proto::api::SyncerResponse back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  // Still the two from the sample. A proto2 parser does not add an unrecognized enum number to the
  // repeated field; it keeps 99 among the unknown fields, so code that loops over
  // load_object_types never meets it.
  EXPECT_EQ(2, back.load_object_types_size());
  EXPECT_FALSE(back.GetReflection()->GetUnknownFields(back).empty());
  proto::api::SyncerResponse again;
  // Goes through a second parse to show that the unknown data was really written out again, not
  // just held in memory by the first copy.
  ASSERT_TRUE(again.ParseFromString(back.SerializeAsString()));
  EXPECT_EQ(back.SerializeAsString(), again.SerializeAsString());
  // The two are field 111 and the unrecognized value of field 24.
  EXPECT_EQ(2, again.GetReflection()->GetUnknownFields(again).field_count());
}

}  // namespace
