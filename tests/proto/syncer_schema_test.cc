// The stored-object schema: its shape, the common field block of the synced
// kinds, sync payloads in the binary and text forms, and the handler ids.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "handlers_enum.pb.h"
#include "js_gen.pb.h"
#include "syncer.pb.h"
#include "tests/proto/schema_test_util.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::TextFormat;
using google::protobuf::util::MessageDifferencer;
using syncer::testing::AllEnums;
using syncer::testing::AllMessages;
using syncer::testing::CountDeclarations;
using syncer::testing::DeclarationTotals;
using syncer::testing::FindMessage;
using syncer::testing::Imports;

// The file is reached through the generated Payload class, so no lookup by file name is needed and
// the generated code is sure to be linked in. The returned descriptor belongs to the pool and must
// not be deleted.
const FileDescriptor* SyncerFile() { return syncer::Payload::descriptor()->file(); }

TEST(SyncerSchemaTest, Totals) {
  const FileDescriptor* file = SyncerFile();
  EXPECT_EQ("syncer", file->package());
  // These are exact totals, so a deliberate schema change has to update them together with the
  // more specific expectations below.
  const DeclarationTotals t = CountDeclarations(file);
  EXPECT_EQ(141, t.messages);
  EXPECT_EQ(1639, t.fields);
  EXPECT_EQ(17, t.enums);
  EXPECT_EQ(117, t.values);
}

TEST(SyncerSchemaTest, ImportsInRegistrationOrder) {
  // Vector equality compares position as well as content, so moving an import fails the test. The
  // list is not alphabetical: feedback.proto comes after js_gen.proto.
  const std::vector<std::string> expected = {
      "access.proto",          "affinity.proto",     "collab_common.proto",
      "ekm_common.proto",      "elements_common.proto", "files.proto",
      "folders_common.proto",  "fragments.proto",    "handlers_enum.proto",
      "http_common.proto",     "id.proto",           "js_gen.proto",
      "feedback.proto",        "localization.proto", "navigation.proto",
      "rollouts.proto",        "vantorelle.proto",   "section.proto",
      "sidebar.proto",         "teams_common.proto", "threads_common.proto",
      "user_requests_common.proto", "users_common.proto"};
  EXPECT_EQ(expected, Imports(SyncerFile()));
}

// Counts of the generator options and of the file's explicit defaults.
TEST(SyncerSchemaTest, GeneratorOptionsAndDefaults) {
  // model_objects and numbered collect full names, while omitted and read_only collect short ones,
  // so the expected sets below must be written in the matching form.
  std::set<std::string> model_objects, omitted, read_only, numbered;
  int omit_field = 0;
  std::vector<std::string> string_defaults;
  for (const Descriptor* d : AllMessages(SyncerFile())) {
    const auto& o = d->options();
    if (o.GetExtension(js_gen::super_class) == "ModelObject") model_objects.insert(d->full_name());
    if (o.GetExtension(js_gen::omit_message)) omitted.insert(d->name());
    if (o.GetExtension(js_gen::read_only)) read_only.insert(d->name());
    if (o.GetExtension(js_gen::generate_field_number_constants)) numbered.insert(d->full_name());
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (f->options().GetExtension(js_gen::omit_field)) ++omit_field;
      // The type test has to come first because default_value_string() may be called only on
      // string-valued fields. has_default_value() is true only for a default written in the
      // schema, and the last condition leaves out explicit empty strings.
      if (f->type() == FieldDescriptor::TYPE_STRING && f->has_default_value() &&
          !f->default_value_string().empty()) {
        string_defaults.push_back(f->full_name() + "=" + f->default_value_string());
      }
    }
  }
  // KindCases() has 28 rows, two of them (FolderUser and ServiceImport) without the ModelObject
  // superclass. The remaining 26 plus Task, which has no row there, make 27.
  EXPECT_EQ(27u, model_objects.size());
  EXPECT_EQ(0u, model_objects.count("syncer.FolderUser"));
  EXPECT_EQ(0u, model_objects.count("syncer.ServiceImport"));
  EXPECT_EQ(1u, model_objects.count("syncer.Task"));
  EXPECT_EQ((std::set<std::string>{"PresenceInfo", "RootMetadata", "ChecksumValue", "RowChecksum",
                                   "RowChecksums", "Root", "Receipt", "MultiAccountData"}),
            omitted);
  EXPECT_EQ((std::set<std::string>{"ListenerParams", "Notification", "LogMessage", "Host"}),
            read_only);
  EXPECT_EQ((std::set<std::string>{"syncer.Section", "syncer.Payload", "syncer.LoadData.Request"}),
            numbered);
  EXPECT_EQ(200, omit_field);
  // Comparing the whole list also proves that no other string field in the file has a non-empty
  // default.
  EXPECT_EQ(std::vector<std::string>{"syncer.Document.country_code=us"}, string_defaults);
  // A freshly built Document reads the schema default through its getter although nothing has been
  // set.
  EXPECT_EQ("us", syncer::Document().country_code());

  std::set<std::string> string_names, aliased;
  for (const auto* e : AllEnums(SyncerFile())) {
    if (e->options().GetExtension(js_gen::include_string_names)) string_names.insert(e->full_name());
    if (e->options().allow_alias()) aliased.insert(e->full_name());
  }
  EXPECT_EQ((std::set<std::string>{"syncer.LoadData.Request.BulkLoad.Type",
                                   "syncer.LoadData.Response.Failure.Reason",
                                   "syncer.InitOptions.Environment.Type"}),
            string_names);
  // protobuf rejects two names for one number unless the enum sets allow_alias, so Sizes is the
  // one enum in this file where names may share a number.
  EXPECT_EQ(std::set<std::string>{"syncer.LoadData.Sizes"}, aliased);
}

TEST(SyncerSchemaTest, AliasedSizesNameTheFirstDeclaredValue) {
  // With aliases, both FindValueByNumber() and the generated _Name() function give the first
  // declared name for a number. Reordering the values would therefore change printed names without
  // changing the wire format.
  const EnumDescriptor* sizes = syncer::LoadData_Sizes_descriptor();
  // value_count() counts declared names, not distinct numbers, so aliases are included in the ten.
  EXPECT_EQ(10, sizes->value_count());
  EXPECT_EQ("INBOX_INITIAL_CHUNK_SIZE", sizes->FindValueByNumber(30)->name());
  EXPECT_EQ("INBOX_CONTINUATION_CHUNK_SIZE", sizes->FindValueByNumber(20)->name());
  EXPECT_EQ("FOLDER_GRID_CONTINUATION_CHUNK_SIZE", sizes->FindValueByNumber(50)->name());
  EXPECT_EQ(syncer::LoadData::INBOX_INITIAL_CHUNK_SIZE, syncer::LoadData::MESSAGE_LIST_INITIAL_CHUNK_SIZE);
  // The alias loses its own name here: MESSAGE_LIST_INITIAL_CHUNK_SIZE equals 30, and 30 prints as
  // INBOX_INITIAL_CHUNK_SIZE.
  EXPECT_EQ("INBOX_INITIAL_CHUNK_SIZE",
            syncer::LoadData_Sizes_Name(syncer::LoadData::MESSAGE_LIST_INITIAL_CHUNK_SIZE));
  EXPECT_EQ("FOLDER_GRID_CONTINUATION_CHUNK_SIZE",
            syncer::LoadData_Sizes_Name(syncer::LoadData::SHARED_DOCUMENTS_INITIAL_CHUNK_SIZE));
}

// One row per stored kind: which fields of the common block it lacks and how
// its variant differs.
struct KindCase {
  // Message name without the package; the tests put "syncer." in front before looking it up.
  const char* message;
  // Names as spelled in Block(). A name listed here means that the block's number for that field
  // must be unused in this kind, not that the kind has no field of that name.
  std::set<std::string> lacks;
  bool is_guest_omitted;
  // Replaces the omitted flag of Block() for field 300. It is not consulted when "source" is in
  // lacks, as for ElementConfig and Collab.
  bool source_omitted;
  // Defaults to true so that a row needs a fifth value only when the kind does not extend
  // ModelObject.
  bool model_object = true;
};

// The table is built on the first call and then shared by the tests that walk it. A new stored
// kind needs a row here, or neither the field check nor the source position check will cover it.
const std::vector<KindCase>& KindCases() {
  static const std::vector<KindCase> cases = {
      {"Thread", {}, false, true},
      {"Document", {}, true, true},
      {"Section", {"temp_id", "merged_state"}, true, false},
      {"Message", {}, true, true},
      {"User", {}, true, true},
      {"ThreadMember", {}, true, true},
      {"InvitedThreadMember", {}, true, true},
      {"Contact", {}, true, true},
      {"Folder", {}, false, true},
      {"FolderMember", {}, true, true},
      {"FolderObject", {}, true, true},
      {"InvitedFolderMember", {}, true, true},
      {"FolderUser", {}, true, true, false},
      {"Workgroup", {}, true, true},
      {"WorkgroupMember", {}, true, true},
      {"FolderWorkgroup", {}, true, true},
      {"ServiceImport", {}, true, true, false},
      {"UserRequest", {}, true, true},
      {"Company", {}, true, true},
      {"CompanyMember", {}, true, true},
      {"InvitedCompanyMember", {}, true, true},
      {"Signal", {}, true, true},
      {"ElementConfig", {"source"}, true, false},
      {"Collab", {"temp_id", "merged_state", "source"}, true, false},
      {"VantorelleRecord", {}, true, true},
      {"VantorelleRecordView", {}, true, true},
      {"VantorelleRecordDescribeView", {}, true, true},
      {"VantorelleRecordDescribeLayoutsView", {}, true, true},
  };
  return cases;
}

// One field as the ordinary kinds declare it. KindCase holds the departures from it, so a
// difference in one kind belongs there and not in this table.
struct BlockField {
  const char* name;
  int number;
  FieldDescriptor::Type type;
  // Serves as the expected value for is_packed() too, because the block's repeated fields are
  // packed.
  bool repeated;
  bool omitted;  // omit_field in the ordinary kinds
};

// Rows are matched by field number, so their order here does not affect the checks.
const std::vector<BlockField>& Block() {
  static const std::vector<BlockField> block = {
      {"id", 1, FieldDescriptor::TYPE_STRING, false, false},
      {"sequence", 2, FieldDescriptor::TYPE_INT64, false, false},
      {"deleted", 3, FieldDescriptor::TYPE_BOOL, false, false},
      {"temp_id", 100, FieldDescriptor::TYPE_STRING, false, true},
      {"merged_state", 101, FieldDescriptor::TYPE_ENUM, false, true},
      {"root_id", 102, FieldDescriptor::TYPE_STRING, false, false},
      {"part_checksum", 103, FieldDescriptor::TYPE_FIXED64, false, true},
      {"modality", 104, FieldDescriptor::TYPE_FIXED64, false, true},
      {"is_guest", 105, FieldDescriptor::TYPE_BOOL, false, true},
      {"overlay_sequence", 115, FieldDescriptor::TYPE_INT64, false, false},
      {"dirty", 4, FieldDescriptor::TYPE_INT32, true, false},
      {"pending", 5, FieldDescriptor::TYPE_INT32, true, false},
      {"source", 300, FieldDescriptor::TYPE_ENUM, false, true},
  };
  return block;
}

TEST(CommonBlockTest, FieldNumbersTypesAndOptionsPerKind) {
  // Each kind is checked against each block field. The two nested traces put both names into a
  // failure message, which the bare expectations would not show.
  for (const auto& c : KindCases()) {
    SCOPED_TRACE(c.message);
    const Descriptor* d = FindMessage(std::string("syncer.") + c.message);
    // A failed ASSERT leaves the whole test body, so a misspelled kind also stops the checks of
    // the rows after it.
    ASSERT_NE(nullptr, d);
    // An unset super_class option reads as the empty string, which is what the kinds outside
    // ModelObject must show.
    EXPECT_EQ(c.model_object ? "ModelObject" : "",
              d->options().GetExtension(js_gen::super_class));
    for (const auto& b : Block()) {
      SCOPED_TRACE(b.name);
      // Looking up by number and comparing the name afterwards catches both a renumbered and a
      // renamed field.
      const FieldDescriptor* f = d->FindFieldByNumber(b.number);
      if (c.lacks.count(b.name)) {
        // A section keeps its temporary id and merge state in 17 and 18.
        EXPECT_EQ(nullptr, f);
        continue;
      }
      ASSERT_NE(nullptr, f);
      EXPECT_EQ(b.name, f->name());
      EXPECT_EQ(b.type, f->type());
      EXPECT_EQ(b.repeated, f->is_repeated());
      // In proto2 a repeated scalar is packed only when the schema asks for it, so this pins the
      // option on dirty and pending and its absence on the singular fields.
      EXPECT_EQ(b.repeated, f->is_packed());
      // Two fields vary by kind and take their flag from the row instead. For Thread, field 105
      // has omitted = true in Block() but is_guest_omitted is false, so the expected value becomes
      // false.
      bool omitted = b.omitted;
      if (b.number == 105) omitted = c.is_guest_omitted;
      if (b.number == 300) omitted = c.source_omitted;
      EXPECT_EQ(omitted, f->options().GetExtension(js_gen::omit_field));
    }
  }
}

TEST(CommonBlockTest, KindVariants) {
  const Descriptor* section = syncer::Section::descriptor();
  EXPECT_EQ("temp_id", section->FindFieldByNumber(17)->name());
  EXPECT_EQ("merged_state", section->FindFieldByNumber(18)->name());
  // Unlike field 100 in the ordinary kinds, the section's temporary id is not marked omit_field.
  EXPECT_FALSE(section->FindFieldByNumber(17)->options().GetExtension(js_gen::omit_field));
  // Descriptors from one pool are unique, so comparing pointers is enough to prove that this is
  // the shared MergedState type.
  EXPECT_EQ(syncer::MergedState_Type_descriptor(), section->FindFieldByNumber(18)->enum_type());
  // Section: id, sequence, deleted, read_only, then dirty and pending.
  EXPECT_EQ("read_only", section->field(3)->name());
  EXPECT_EQ("dirty", section->field(4)->name());

  // field(i) follows declaration order, not field numbers. In Thread the fourth declared field,
  // index 3, is deletion_id, and its number is 64.
  EXPECT_EQ("deletion_id", syncer::Thread::descriptor()->field(3)->name());
  EXPECT_EQ(64, syncer::Thread::descriptor()->field(3)->number());
  EXPECT_EQ("inaccessible", syncer::Folder::descriptor()->field(3)->name());
  EXPECT_EQ("deletion_id", syncer::FolderObject::descriptor()->field(3)->name());
  // Signal declares badge_usec ahead of the block, so the block does not start at index 0 in this
  // kind.
  EXPECT_EQ("badge_usec", syncer::Signal::descriptor()->field(0)->name());

  // The block's order: source last, except in User.
  for (const auto& c : KindCases()) {
    const Descriptor* d = FindMessage(std::string("syncer.") + c.message);
    const FieldDescriptor* source = d->FindFieldByNumber(300);
    // ElementConfig and Collab have no field 300, so there is no position to check.
    if (!source) continue;
    if (std::string(c.message) == "User") {
      // index() is the position in declaration order. For User the test pins what comes directly
      // before source and leaves open what follows it.
      EXPECT_EQ("dirty_element_preferences", d->field(source->index() - 1)->name());
    } else {
      EXPECT_EQ(d->field_count() - 1, source->index()) << c.message;
    }
  }

  // A task carries none of the block: it is keyed by thread and section.
  const Descriptor* task = syncer::Task::descriptor();
  EXPECT_EQ(nullptr, task->FindFieldByName("id"));
  EXPECT_EQ(nullptr, task->FindFieldByName("sequence"));
  EXPECT_EQ(nullptr, task->FindFieldByNumber(300));
  EXPECT_EQ("thread_id", task->FindFieldByNumber(1)->name());
  EXPECT_EQ("section_id", task->FindFieldByNumber(2)->name());
  // Task has its own deletion flag under number 13, where the block would use 3.
  EXPECT_EQ(13, task->FindFieldByName("deleted")->number());
}

TEST(CommonBlockTest, UnsetFieldsReadTheirDefaults) {
  // Nothing is set in this test. A proto2 getter then returns the schema's explicit default, or
  // else zero, false or the first declared enum value; changing one of those alters what readers
  // see in objects already stored without the field.
  syncer::Thread thread;
  EXPECT_EQ(syncer::Source_Type_CHECKSUM, thread.source());
  EXPECT_EQ(syncer::MergedState_Type_NETWORK, thread.merged_state());
  EXPECT_EQ(0, thread.sequence());
  EXPECT_FALSE(thread.deleted());
  // A bool without an explicit default reads false, so the true results in this test depend on
  // defaults written in the schema.
  EXPECT_TRUE(thread.show_diffs());
  EXPECT_FLOAT_EQ(1.0f, thread.importance_multiplier());
  // Reading through an unset submessage gives its default instance and does not create
  // inbox_record in the thread.
  EXPECT_TRUE(thread.inbox_record().unread_allowed());
  syncer::Section section;
  EXPECT_EQ(syncer::Section_Font_BODY_FONT, section.font());
  EXPECT_EQ(syncer::Source_Type_CHECKSUM, section.source());
  syncer::Notification notification;
  EXPECT_EQ(syncer::Notification_Type_MESSAGE, notification.type());
  syncer::Session session;
  EXPECT_EQ(syncer::Session_ShutdownReason_IDLE_TIMEOUT, session.shutdown_reason());
  EXPECT_TRUE(syncer::InitOptions().initialize_autocomplete());
  EXPECT_TRUE(syncer::Host().enable_mac_spotlight());
  EXPECT_TRUE(syncer::Company().allow_file_export());
  EXPECT_EQ(syncer::Template_Category_NONE, syncer::Template().category());
}

// Fills a range of kinds with scalars, enums, nested messages and raw bytes. Both round-trip tests
// use it and check particular values, so a change here may need one there.
syncer::Payload SamplePayload() {
  syncer::Payload payload;
  // The payload owns what the add_ and mutable_ calls return; the pointers are used only to fill
  // the entries in.
  auto* thread = payload.add_threads();
  thread->set_id("AbcThread01");
  thread->set_sequence(7);
  thread->set_title("Plans");
  thread->add_dirty(6);
  thread->add_dirty(9);
  // The value has its top bit set, so a conversion through a signed or narrower type would be
  // noticeable.
  thread->set_part_checksum(0xfedcba9876543210ULL);
  thread->set_source(syncer::Source_Type_SAVE_PAYLOADS);
  thread->mutable_inbox_record()->mutable_snippet_message()->set_text("hi");
  auto* document = payload.add_documents();
  // country_code is left unset on purpose of the later check: BinaryRoundTrip expects the default
  // to be readable while the field counts as absent.
  document->set_id("AbcDocument");
  document->set_thread_id("AbcThread01");
  auto* section = payload.add_sections();
  section->set_id("temp:abc");
  section->set_temp_id("temp:abc");
  section->set_merged_state(syncer::MergedState_Type_LOCAL);
  section->set_font(syncer::Section_Font_H2_FONT);
  auto* cells = payload.add_document_cell_sections();
  cells->set_spreadsheet_id("sheet");
  cells->add_cell_sections()->set_id("cell");
  payload.add_messages()->set_text("hello");
  payload.add_users()->set_name("Ann");
  payload.add_folders()->set_title("Folder");
  payload.add_element_configs()->set_name("Poll");
  auto* task = payload.add_tasks();
  task->set_thread_id("AbcThread01");
  task->set_section_id("sec");
  task->set_deleted(true);
  payload.add_collabs()->set_id("collab");
  auto* parcel = payload.add_parcels();
  parcel->set_type(syncer::Parcel_Type_ELEMENT_RESOURCE_MANIFEST);
  // The explicit length is needed because the data starts with a zero byte; built from the bare
  // literal, the string would be empty.
  parcel->set_data(std::string("\0\1\2", 3));
  payload.set_backlog_updated_usec(1700000000000000LL);
  return payload;
}

TEST(PayloadTest, BinaryRoundTrip) {
  const syncer::Payload payload = SamplePayload();
  // Checks required fields through the nested messages as well. An ordinary parse refuses a
  // message that fails this, so it is established before the bytes are made.
  ASSERT_TRUE(payload.IsInitialized());
  std::string bytes;
  ASSERT_TRUE(payload.SerializeToString(&bytes));
  syncer::Payload back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  // Equals() tells an unset field from one explicitly set to its default, so presence has to
  // survive the trip along with the values.
  EXPECT_TRUE(MessageDifferencer::Equals(payload, back));
  // Serialising the parsed copy must give the same bytes, which compares the encoded form and not
  // just the field values.
  EXPECT_EQ(bytes, back.SerializeAsString());
  EXPECT_EQ("Plans", back.threads(0).title());
  EXPECT_EQ(2, back.threads(0).dirty_size());
  EXPECT_EQ(syncer::Source_Type_SAVE_PAYLOADS, back.threads(0).source());
  EXPECT_EQ("us", back.documents(0).country_code());
  // The getter above returns "us" although the field was not sent: defaults are supplied by the
  // reader's schema and do not travel in the bytes.
  EXPECT_FALSE(back.documents(0).has_country_code());
  EXPECT_EQ(syncer::MergedState_Type_LOCAL, back.sections(0).merged_state());
  EXPECT_EQ("cell", back.document_cell_sections(0).cell_sections(0).id());
  EXPECT_TRUE(back.tasks(0).deleted());
  EXPECT_EQ(3u, back.parcels(0).data().size());
}

TEST(PayloadTest, TextFormatPrintsAndParsesBack) {
  const syncer::Payload payload = SamplePayload();
  std::string text;
  ASSERT_TRUE(TextFormat::PrintToString(payload, &text));
  // The text form prints field names and bare enum value names instead of numbers, so renaming
  // either breaks text that was saved earlier, even though the binary form would still parse.
  EXPECT_NE(std::string::npos, text.find("threads {"));
  EXPECT_NE(std::string::npos, text.find("title: \"Plans\""));
  EXPECT_NE(std::string::npos, text.find("source: SAVE_PAYLOADS"));
  EXPECT_NE(std::string::npos, text.find("merged_state: LOCAL"));
  EXPECT_NE(std::string::npos, text.find("type: ELEMENT_RESOURCE_MANIFEST"));
  syncer::Payload back;
  ASSERT_TRUE(TextFormat::ParseFromString(text, &back));
  EXPECT_TRUE(MessageDifferencer::Equals(payload, back));
}

TEST(PayloadTest, KindFieldsAreRepeatedAndNumbered) {
  const Descriptor* d = syncer::Payload::descriptor();
  // Binary payloads identify a kind by these numbers alone, so changing one makes old data
  // unreadable as that kind. The map sorts by name, which has no bearing on the check.
  const std::map<std::string, int> kinds = {
      {"threads", 3},          {"documents", 6},        {"sections", 7},
      {"messages", 5},         {"users", 1},            {"contacts", 2},
      {"folders", 8},          {"folder_objects", 9},   {"folder_members", 10},
      {"workgroups", 23},      {"companies", 25},       {"signals", 21},
      {"element_configs", 45}, {"tasks", 47},           {"collabs", 54},
      {"vantorelle_records", 49}, {"document_cell_sections", 46},
      {"address_book_contacts", 29}};
  for (const auto& k : kinds) {
    const FieldDescriptor* f = d->FindFieldByName(k.first);
    ASSERT_NE(nullptr, f) << k.first;
    EXPECT_EQ(k.second, f->number()) << k.first;
    EXPECT_TRUE(f->is_repeated()) << k.first;
  }
  // These two are singular, in contrast to the lists of stored kinds above.
  EXPECT_FALSE(d->FindFieldByName("rollout_state")->is_repeated());
  EXPECT_FALSE(d->FindFieldByName("transient_sections")->is_repeated());
}

// Finds the path of message fields from `from` to a message named `target`.
bool FindPath(const Descriptor* from, const std::string& target,
              std::set<const Descriptor*>* seen, std::vector<const FieldDescriptor*>* path) {
  // Tested before the visited set, so the target is recognised on arrival. If the start is the
  // target itself, the path stays empty.
  if (from->full_name() == target) return true;
  // Message types can contain themselves, so without this set the recursion might not end. A type
  // already explored without success is not worth entering again.
  if (!seen->insert(from).second) return false;
  for (int i = 0; i < from->field_count(); ++i) {
    const FieldDescriptor* f = from->field(i);
    // message_type() has a meaning only for message fields; scalars and enums cannot lead further
    // down.
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    // The field is pushed before descending and popped if the branch fails. On success the path
    // lists the fields from the outermost to the one whose type is the target; it is the first
    // path found depth-first, not necessarily the shortest.
    path->push_back(f);
    if (FindPath(f->message_type(), target, seen, path)) return true;
    path->pop_back();
  }
  return false;
}

TEST(PayloadTest, MissingRequiredSectionIdFailsOnlyTheCheckingParse) {
  const std::string layer_section = "proto.section.Section.ContentLayoutGrid.Layer.LayerSection";
  std::set<const Descriptor*> seen;
  std::vector<const FieldDescriptor*> path;
  ASSERT_TRUE(FindPath(syncer::Section::descriptor(), layer_section, &seen, &path));
  // The start and the target are different types, so a successful search leaves at least one field
  // in the path and back() is valid.
  ASSERT_NE(nullptr, path.back()->message_type()->FindFieldByName("section_id"));
  EXPECT_TRUE(path.back()->message_type()->FindFieldByName("section_id")->is_required());

  syncer::Payload payload;
  syncer::Section* section = payload.add_sections();
  section->set_id("AbcSection");
  // The loop walks down the path by reflection, creating one empty message per step. It ends at a
  // LayerSection whose required section_id is unset, which makes the whole payload uninitialised.
  Message* m = section;
  for (const FieldDescriptor* f : path) {
    // Reflection has separate calls for the two cases: a repeated field gets a new element, a
    // singular one is created in place.
    m = f->is_repeated() ? m->GetReflection()->AddMessage(m, f)
                         : m->GetReflection()->MutableMessage(m, f);
  }
  EXPECT_FALSE(payload.IsInitialized());
  EXPECT_NE(std::string::npos, payload.InitializationErrorString().find("section_id"));

  std::string bytes;
  // The Partial variants skip the required-field check. The plain parse below decodes the same
  // bytes but returns false, because it checks required fields at the end.
  ASSERT_TRUE(payload.SerializePartialToString(&bytes));
  syncer::Payload checked;
  EXPECT_FALSE(checked.ParseFromString(bytes));
  syncer::Payload partial;
  ASSERT_TRUE(partial.ParsePartialFromString(bytes));
  EXPECT_EQ("AbcSection", partial.sections(0).id());
  std::string again;
  ASSERT_TRUE(partial.SerializePartialToString(&again));
  // The incomplete section survives both steps: the partially parsed copy produces the same bytes
  // again.
  EXPECT_EQ(bytes, again);
}

// In this runtime an undeclared number in a packed repeated enum of a proto2
// message is kept among the unknown fields rather than in the list.
TEST(PayloadTest, UndeclaredValueOfPackedEnumListGoesToUnknownFields) {
  const FieldDescriptor* f =
      syncer::User_FeatureUsage::descriptor()->FindFieldByName("scoped_search_nux_seen_locations");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(FieldDescriptor::TYPE_ENUM, f->type());
  // The hand-made bytes below use the packed layout, so the test first makes sure that the field
  // is declared that way.
  ASSERT_TRUE(f->is_packed());
  // Finds the smallest non-negative number without a name: if 0, 1 and 2 were declared, the result
  // would be 3. The test thus keeps working when values are added.
  int undeclared = 0;
  while (f->enum_type()->FindValueByNumber(undeclared)) ++undeclared;
  const int declared = f->enum_type()->value(0)->number();

  // Holds the packed elements without tag or length. It is built first because the length has to
  // be written ahead of it.
  std::string body;
  {
    google::protobuf::io::StringOutputStream raw(&body);
    // The inner scope matters: the coded stream hands back its unused buffer space when destroyed,
    // and only then does the string have its final size.
    google::protobuf::io::CodedOutputStream out(&raw);
    // Enum numbers are encoded like int32, where a negative value is extended to 64 bits and takes
    // ten bytes.
    out.WriteVarint32SignExtended(declared);
    out.WriteVarint32SignExtended(undeclared);
  }
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream raw(&bytes);
    google::protobuf::io::CodedOutputStream out(&raw);
    // The tag combines field number 2 with wire type 2, length-delimited: (2 << 3) | 2 = 18.
    out.WriteTag((2 << 3) | 2);
    out.WriteVarint32(static_cast<uint32_t>(body.size()));
    out.WriteString(body);
  }
  syncer::User_FeatureUsage usage;
  ASSERT_TRUE(usage.ParseFromString(bytes));
  // Two numbers went in; the declared one stays in the list and the other is looked for among the
  // unknown fields.
  ASSERT_EQ(1, usage.scoped_search_nux_seen_locations_size());
  EXPECT_EQ(declared, usage.scoped_search_nux_seen_locations(0));
  const auto& unknown = usage.GetReflection()->GetUnknownFields(usage);
  ASSERT_EQ(1, unknown.field_count());
  // The rejected element is kept as a single varint under the list's field number, not as a
  // length-delimited block.
  EXPECT_EQ(2, unknown.field(0).number());
  // Unknown varints are held as unsigned 64-bit values, so the expected number is widened with its
  // sign first, matching the encoding used above.
  EXPECT_EQ(static_cast<uint64_t>(static_cast<int64_t>(undeclared)), unknown.field(0).varint());
}

TEST(HandlerEnumTest, ValuesInDeclarationOrder) {
  const EnumDescriptor* handler = proto::handlers::Handler_descriptor();
  EXPECT_EQ("handlers_enum.proto", handler->file()->name());
  EXPECT_EQ("proto.handlers", handler->file()->package());
  EXPECT_EQ(0, handler->file()->dependency_count());
  ASSERT_EQ(128, handler->value_count());
  // The third and fourth entries show that declaration order differs from numeric order: number 3
  // is declared before number 2.
  const std::vector<std::pair<std::string, int>> first = {
      {"STAR", 0}, {"UPDATE_INBOX", 1}, {"FOLDER_DELETE_AND_ARCHIVE", 3}, {"THREAD_MARK_AS_READ", 2}};
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].first, handler->value(i)->name());
    EXPECT_EQ(first[i].second, handler->value(i)->number());
  }
  // Index 127 is the last of the 128 values. Its number is 163, so the numbering has gaps.
  EXPECT_EQ("GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION", handler->value(127)->name());
  EXPECT_EQ(163, handler->value(127)->number());
  EXPECT_EQ(163, proto::handlers::Handler_MAX);

  std::set<int> numbers;
  for (int i = 0; i < handler->value_count(); ++i) numbers.insert(handler->value(i)->number());
  // As many distinct numbers as declared values means that no two handlers share an id.
  EXPECT_EQ(128u, numbers.size());
  // The range reaches past both 0 and the maximum of 163, so the generated validity check is
  // compared with the descriptor inside the gaps and beyond the ends.
  for (int n = -1; n <= 170; ++n) {
    EXPECT_EQ(numbers.count(n) == 1, proto::handlers::Handler_IsValid(n)) << n;
  }
  // These gaps are also named explicitly, so giving one of the numbers to a new handler fails here
  // even though the loop above would adapt to it.
  for (int unassigned : {4, 8, 13, 36, 62, 81, 156}) {
    EXPECT_FALSE(proto::handlers::Handler_IsValid(unassigned)) << unassigned;
  }
  EXPECT_EQ("MARK_ROOT_IDS_CHECKSUMMED", proto::handlers::Handler_Name(proto::handlers::MARK_ROOT_IDS_CHECKSUMMED));
  EXPECT_EQ(42, proto::handlers::MARK_ROOT_IDS_CHECKSUMMED);
}

TEST(HandlerEnumTest, CallHandlerRequestNamesTheHandler) {
  const FieldDescriptor* f = syncer::CallHandler_Request::descriptor()->FindFieldByNumber(1);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(proto::handlers::Handler_descriptor(), f->enum_type());
  syncer::CallHandler_Request request;
  // An unset handler reads as STAR, the first declared value, so a request has to be tested for
  // presence to tell the two apart.
  EXPECT_EQ(proto::handlers::STAR, request.handler());
  request.set_handler(proto::handlers::LOAD_DATA);
  request.set_request_binary(std::string("\x08\x01", 2));
  syncer::CallHandler_Request back;
  ASSERT_TRUE(back.ParseFromString(request.SerializeAsString()));
  EXPECT_EQ(proto::handlers::LOAD_DATA, back.handler());
  // Pins the number as well as the name, since the number is what the bytes carry.
  EXPECT_EQ(67, back.handler());
}

}  // namespace
