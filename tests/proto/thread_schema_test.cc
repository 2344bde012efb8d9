// Folder, CRM record, thread and fragment schemas: the shape of each file as
// the descriptor pool sees it, a table of single facts (types, defaults,
// options) across the files, and the wire behaviour that callers rely on.

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "folders_common.pb.h"
#include "fragments.pb.h"
#include "js_gen.pb.h"
#include "tests/proto/schema_test_util.h"
#include "threads_common.pb.h"
#include "vantorelle.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using syncer::testing::CountDeclarations;
using syncer::testing::DeclarationTotals;
using syncer::testing::DefaultText;
using syncer::testing::FindEnum;
using syncer::testing::FindField;
using syncer::testing::FindFile;
using syncer::testing::FindMessage;
using syncer::testing::Imports;
using syncer::testing::kEnumWithNumber;
using syncer::testing::kQuotedStrings;
using syncer::testing::TypeText;

// Looks up one of the schema files by name. The descriptor() calls must stay ahead of the lookup,
// and a file added to the tests below needs such a call too. Callers check the result for null.
const FileDescriptor* File(const std::string& name) {
  // Touch every file's generated code so that the pool has it.
  proto::folders::Tag::descriptor();
  proto::vantorelle::Record::descriptor();
  proto::threads::RTMLElement::descriptor();
  proto::fragments::Fragment::descriptor();
  return FindFile(name);
}

TEST(ThreadSchemaFilesTest, TotalsPerFile) {
  // One row per file, with the counts in the order in which the members are declared. The rows are
  // positional, so a new counter has to be added at the same place in the struct and in each row.
  struct Case {
    const char* file;
    int messages, fields, enums, values, explicit_defaults;
    int omit_message, read_only, field_number_constants, omit_field;
    int include_string_names, include_all_values, allow_alias;
  } cases[] = {
      {"folders_common.proto", 6, 4, 9, 47, 0, 0, 0, 0, 0, 0, 0, 0},
      {"vantorelle.proto", 91, 388, 19, 100, 16, 0, 0, 0, 0, 2, 0, 0},
      {"threads_common.proto", 109, 445, 39, 235, 37, 2, 4, 2, 10, 3, 1, 1},
      {"fragments.proto", 18, 100, 0, 0, 1, 3, 0, 14, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The trace above names the file in failures, since the expectations themselves show only bare
    // numbers.
    const FileDescriptor* file = File(c.file);
    ASSERT_NE(nullptr, file);
    const DeclarationTotals t = CountDeclarations(file);
    EXPECT_EQ(c.messages, t.messages);
    EXPECT_EQ(c.fields, t.fields);
    EXPECT_EQ(c.enums, t.enums);
    EXPECT_EQ(c.values, t.values);
    EXPECT_EQ(c.explicit_defaults, t.explicit_defaults);
    EXPECT_EQ(c.omit_message, t.omit_message);
    // Written as a plain zero because it holds for all four files, as do the packed and deprecated
    // totals at the end.
    EXPECT_EQ(0, t.super_class);
    EXPECT_EQ(c.read_only, t.read_only);
    EXPECT_EQ(c.field_number_constants, t.field_number_constants);
    EXPECT_EQ(c.omit_field, t.omit_field);
    EXPECT_EQ(c.include_string_names, t.include_string_names);
    EXPECT_EQ(c.include_all_values, t.include_all_values);
    EXPECT_EQ(c.allow_alias, t.allow_alias);
    EXPECT_EQ(0, t.packed);
    EXPECT_EQ(0, t.deprecated);
  }
}

TEST(ThreadSchemaFilesTest, PackagesImportsAndFileOptions) {
  // What other languages and files depend on: the package, the Java outer class and the imports.
  // In these rows the outer class equals the last part of the package.
  struct Case {
    const char* file;
    const char* package;
    const char* outer_class;
    std::vector<std::string> imports;
  } cases[] = {
      {"folders_common.proto", "proto.folders", "folders", {}},
      {"vantorelle.proto", "proto.vantorelle", "vantorelle", {"ekm_common.proto", "js_gen.proto"}},
      {"threads_common.proto",
       "proto.threads",
       "threads",
       {"access.proto", "ekm_common.proto", "js_gen.proto", "section.proto", "formula.proto",
        "vantorelle.proto", "files.proto", "github.proto", "folders_common.proto"}},
      {"fragments.proto",
       "proto.fragments",
       "fragments",
       {"ekm_common.proto", "folders_common.proto", "js_gen.proto", "threads_common.proto"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const FileDescriptor* file = File(c.file);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(c.package, file->package());
    // The proto2 rules are what the later tests build on: has_ methods for scalars, explicit
    // defaults, and repeated numbers left unpacked unless requested.
    EXPECT_EQ(FileDescriptor::SYNTAX_PROTO2, file->syntax());
    EXPECT_EQ("com.kavo.proto", file->options().java_package());
    EXPECT_EQ(c.outer_class, file->options().java_outer_classname());
    // The import order counts here as well, and the lists are not sorted: in threads_common.proto,
    // section.proto comes before formula.proto.
    EXPECT_EQ(c.imports, Imports(file));
  }
}

TEST(ThreadSchemaFactsTest, FieldTypesDefaultsAndOptions) {
  // One row per field. The table is a selection rather than the complete schema; the totals test
  // notices additions and removals outside it.
  struct Case {
    const char* field;  // full name
    int number;
    // A scalar type by its keyword, or the full name of the message or enum.
    const char* type;
    // True only when the schema writes a default out. FieldMetadata.type and
    // Report.ColumnHeader.type both read UNSUPPORTED=0, yet the first declares it and the second
    // merely inherits the enum's first value.
    bool explicit_default;
    const char* default_text;  // what an unset field reads
    bool omit_field;
  } cases[] = {
      // folders_common.proto
      {"proto.folders.CompanyMemberCount.member_count", 2, "int32", false, "0", false},
      // vantorelle.proto
      {"proto.vantorelle.Relationship.label", 5, "string", false, "\"\"", false},
      {"proto.vantorelle.Relationship.relationship_direction", 4,
       "proto.vantorelle.RelationshipDirection", false, "ONE_TO_MANY=0", false},
      {"proto.vantorelle.RecordDescribe.FieldMetadata.type", 3, "proto.vantorelle.FieldType", true,
       "UNSUPPORTED=0", false},
      {"proto.vantorelle.RecordDescribe.FieldMetadata.extra_type", 15,
       "proto.vantorelle.ExtraFieldType", false, "PLAIN_TEXTAREA=1", false},
      {"proto.vantorelle.RecordDescribe.FieldMetadata.required", 10, "bool", true, "true", false},
      {"proto.vantorelle.RecordDescribeLayouts.RecordLayoutItem.required", 4, "bool", false,
       "false", false},
      {"proto.vantorelle.RecordDescribe.customer_data_fields", 504, "proto.ekm.CustomerDataFields",
       false, "", false},
      {"proto.vantorelle.Record.max_access_level", 14,
       "proto.vantorelle.UserRecordAccess.MaxAccessLevel", false, "ACCESS_NONE=0", false},
      {"proto.vantorelle.Record.Field.double_value", 11, "float", false, "0.000000", false},
      {"proto.vantorelle.Report.ColumnHeader.type", 2, "proto.vantorelle.FieldType", false,
       "UNSUPPORTED=0", false},
      {"proto.vantorelle.GetVantorelleRecordsRequest.ListViewRecordsParams.page_size", 3, "int32",
       true, "12", false},
      {"proto.vantorelle.GetVantorelleRecordsRequest.ListViewsParams.page_size", 3, "int32", true,
       "20", false},
      {"proto.vantorelle.GetVantorelleRecordsRequest.ListViewsParams.page_token", 2, "int32", true,
       "0", false},
      {"proto.vantorelle.Alert.alert_type", 1, "proto.vantorelle.VantorelleAlertType", false,
       "DEAL_QUARTER_CHANGED=7", false},
      {"proto.vantorelle.RecordSpace.type", 6, "proto.vantorelle.RecordSpace.Type", false,
       "EXPLICIT=1", false},
      {"proto.vantorelle.VantorelleRecordSubscription.status", 13,
       "proto.vantorelle.VantorelleRecordSubscription.SubscriptionStatus", false, "PROCESSING=1",
       false},
      {"proto.vantorelle.VantorelleRecordSubscription.child_subscriptions", 19,
       "proto.vantorelle.VantorelleRecordSubscription", false, "", false},
      {"proto.vantorelle.VantorelleReportSubscription.type", 7,
       "proto.vantorelle.VantorelleReportSubscription.Type", false, "ALERT=0", false},
      {"proto.vantorelle.VantorelleAuthData.access_token__xkfh", 15, "proto.ekm.EncryptedValue",
       false, "", false},
      {"proto.vantorelle.VantorelleAuthData.refresh_token__xkfh__deprecated", 8, "string", false,
       "\"\"", false},
      {"proto.vantorelle.VantorelleAuthData.is_default", 18, "bool", true, "false", false},
      {"proto.vantorelle.VantorelleFormField.max_length", 9, "uint64", false, "0", false},
      {"proto.vantorelle.FilterRule.change_value", 6, "double", false, "0.000000", false},
      // threads_common.proto
      {"proto.threads.RTMLElement.type", 1, "proto.threads.RTMLElement.Type", true, "TEXT=0",
       false},
      {"proto.threads.RTMLElement.Attribute.type", 1, "proto.threads.RTMLElement.Attribute.Type",
       false, "HREF=0", false},
      {"proto.threads.DiffGroup.Count.delete", 3, "int32", true, "0", false},
      {"proto.threads.DiffGroup.cached_height_for_theme", 202, "proto.threads.Theme.Type", false,
       "ATLAS_THEME=0", false},
      {"proto.threads.DiffGroup.Diff.style", 5, "proto.section.Section.Style", true,
       "TEXT_PLAIN_STYLE", false},
      {"proto.threads.DiffGroup.Diff.rtml_hash", 200, "int64", true, "0", true},
      {"proto.threads.DiffGroup.Diff.TableRow.TableCell.parsed_rtml", 201,
       "proto.threads.RTMLElement", false, "", true},
      {"proto.threads.WorkgroupEntity.thread_access_level", 5, "proto.access.ThreadAccess.Level",
       true, "OWN", false},
      {"proto.threads.FeedbackStickerState.Diff.field_type", 1,
       "proto.threads.FeedbackStickerState.Diff.FieldType", true, "STICKER=0", false},
      {"proto.threads.FeedbackStickerState.sticker_type", 5,
       "proto.section.Section.ContentFeedbackSticker.Type", false, "", false},
      {"proto.threads.ImportRangeMetadata.checksum_output", 13, "fixed64", false, "0", false},
      {"proto.threads.ImportRangeMetadata.state", 24, "proto.threads.ImportRangeMetadata.State",
       true, "LIVE=0", false},
      {"proto.threads.ImportRangeMetadata.fetch_type", 19, "proto.formula.RemoteFetchType", false,
       "", false},
      {"proto.threads.PrintOptions.PageSize.width", 1, "double", true, "8.500000", false},
      {"proto.threads.PrintOptions.PageSize.height", 2, "double", true, "11.000000", false},
      {"proto.threads.PrintOptions.Content.Position.horizontal", 2,
       "proto.threads.PrintOptions.Content.Position.Horizontal", true, "LEFT=0", false},
      {"proto.threads.Mentions.ExternalMention.github_mention", 2, "proto.github.GithubData", false,
       "", false},
      {"proto.threads.Integration.type", 5, "proto.threads.IntegrationEnum.Service", false,
       "LINK_DEPRECATED=12", false},
      {"proto.threads.IntegrationMessagePart.type", 1,
       "proto.threads.IntegrationMessagePart.PartType", false, "TEXT=1", false},
      {"proto.threads.IntegrationMessagePart.vantorelle_record_subscription", 16,
       "proto.vantorelle.VantorelleRecordSubscription", false, "", false},
      {"proto.threads.IntegrationMessagePart.VantorelleReportDiffData.FieldDiff.old_value", 2,
       "proto.vantorelle.Report.Row.Element", false, "", false},
      {"proto.threads.ThreadQuery.types", 4, "proto.threads.ThreadEnum.Class", false, "",
       false},
      {"proto.threads.ThreadUpdate.Settings.mentions", 3, "bool", true, "true", false},
      {"proto.threads.ThreadUpdate.Settings.checklists", 4, "bool", false, "false", false},
      {"proto.threads.ThreadPhrases.Phrase.weights", 3, "float", false, "", false},
      {"proto.threads.ImplicitRecordLinks.Link.match_type", 3, "uint32", false, "0", false},
      {"proto.threads.ChatThreadAvatar.color", 1, "proto.folders.FolderEnum.Color", true,
       "MANILA=0", false},
      {"proto.threads.VtrlAssociatedData.vtrl_data_type", 4, "proto.vantorelle.VtrlDataType", false,
       "UNKNOWN=0", false},
      {"proto.threads.MessageVideo.original", 3, "proto.files.Video", false, "", false},
      // fragments.proto
      {"proto.fragments.Fragment.vantorelle_record", 16, "proto.fragments.Fragment.VantorelleRecord",
       false, "", false},
      {"proto.fragments.Fragment.Thread.thread_class", 5, "proto.threads.ThreadEnum.Class", false,
       "NONE=-10", false},
      {"proto.fragments.Fragment.Folder.folder_class", 4, "proto.folders.FolderEnum.Class", false,
       "STANDARD=0", false},
      {"proto.fragments.Fragment.Folder.inherit_mode", 5, "proto.folders.FolderEnum.InheritMode",
       true, "INHERIT=0", false},
      {"proto.fragments.Fragment.ThreadSearch.self_interaction", 2,
       "proto.threads.ThreadInteractionRecord", false, "", false},
      {"proto.fragments.Fragment.ThreadSearch.UserScorePair.score", 2, "float", false, "0.000000",
       false},
      {"proto.fragments.BinaryFragmentCollection.value", 3, "bytes", false, "\"\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // The lookup uses the full name, so moving a field to another message counts as a missing
    // field even if its number stays the same.
    const FieldDescriptor* f = FindField(c.field);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.number, f->number());
    EXPECT_EQ(c.type, TypeText(f));
    // Keeps a written default apart from an implied one with the same value.
    // ListViewsParams.page_token, for example, has an explicit 0.
    EXPECT_EQ(c.explicit_default, f->has_default_value());
    // A repeated field has no default to read, so its row must hold an empty text. The branch also
    // pins the unpacked layout for the listed repeated fields.
    if (f->is_repeated()) {
      EXPECT_STREQ("", c.default_text);
      EXPECT_FALSE(f->is_packed());
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM &&
               std::string(c.default_text).find('=') == std::string::npos) {
      // Enums of other subsystems' files: only the name is pinned here.
      if (*c.default_text != '\0') {
        EXPECT_EQ(c.default_text, f->default_value_enum()->name());
      }
    } else {
      // The two flags give enum defaults as NAME=number and put quotes around strings, so an empty
      // string appears as a pair of quotes, distinct from the empty text used for message fields.
      EXPECT_EQ(c.default_text, DefaultText(f, kEnumWithNumber | kQuotedStrings));
    }
    EXPECT_EQ(c.omit_field, f->options().GetExtension(js_gen::omit_field));
  }
}

TEST(ThreadSchemaFactsTest, MessageOptions) {
  // The flags are the generator options read through the js_gen extensions. They also feed the
  // per-file totals, so switching one here usually means changing a count in TotalsPerFile.
  struct Case {
    const char* message;
    bool omit_message, read_only, field_number_constants;
  } cases[] = {
      {"proto.folders.FolderEnum", false, false, false},
      {"proto.vantorelle.Record", false, false, false},
      {"proto.threads.RTMLElement", false, true, false},
      {"proto.threads.RTMLElements", true, false, false},
      {"proto.threads.DiffGroups", true, false, false},
      {"proto.threads.TableMetadata", false, true, false},
      {"proto.threads.TableMetadata.Stats", false, false, false},
      {"proto.threads.ThreadPhrases", false, true, false},
      {"proto.threads.ThreadInteractionRecord", false, true, false},
      {"proto.threads.PrintOptions", false, false, false},
      {"proto.threads.PrintOptions.Margins", false, false, true},
      {"proto.threads.PrintOptions.Content", false, false, true},
      {"proto.threads.PrintOptions.Content.Position", false, false, false},
      {"proto.fragments.Fragment", false, false, true},
      {"proto.fragments.Fragment.Thread", false, false, true},
      {"proto.fragments.Fragment.ThreadSearch", false, false, true},
      {"proto.fragments.Fragment.ThreadSearch.UserScorePair", false, false, false},
      {"proto.fragments.FragmentCollection", false, false, true},
      {"proto.fragments.PbliteFragmentCollection", true, false, false},
      {"proto.fragments.BinaryFragmentCollection", true, false, false},
      {"proto.fragments.CollectionData", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Descriptor* m = FindMessage(c.message);
    ASSERT_NE(nullptr, m);
    // Options belong to one message and are not passed on to nested ones: TableMetadata is
    // read_only while TableMetadata.Stats is not, and Margins has number constants while the
    // enclosing PrintOptions has none.
    EXPECT_EQ(c.omit_message, m->options().GetExtension(js_gen::omit_message));
    EXPECT_EQ(c.read_only, m->options().GetExtension(js_gen::read_only));
    EXPECT_EQ(c.field_number_constants,
              m->options().GetExtension(js_gen::generate_field_number_constants));
  }
}

TEST(ThreadSchemaFactsTest, EnumsInDeclarationOrder) {
  // The first value is pinned because proto2 uses it as the default of an enum field that names
  // none. Placing a new value ahead of it would silently change what unset fields read.
  struct Case {
    const char* enum_name;
    int value_count;
    const char* first_name;
    // The first number need not be zero: IntegrationEnum.Service starts at 12 and several
    // membership levels start at -10.
    int first_number;
    bool include_string_names, include_all_values;
  } cases[] = {
      {"proto.folders.FolderEnum.Class", 13, "STANDARD", 0, false, false},
      {"proto.folders.FolderMemberEnum.Level", 2, "REMOVED", -10, false, false},
      {"proto.folders.InvitedFolderMemberEnum.Level", 3, "REMOVED", -10, false, false},
      {"proto.folders.FolderObjectEnum.Visibility", 5, "NO_VISIBILITY", 0, false, false},
      {"proto.vantorelle.GetVantorelleRecordsRequest.Type", 9, "GET_RECORDS", 1, false, false},
      {"proto.vantorelle.ExtraFieldType", 2, "PLAIN_TEXTAREA", 1, false, false},
      {"proto.vantorelle.VtrlDataType", 4, "UNKNOWN", 0, false, false},
      {"proto.vantorelle.SubscriptionErrorReason", 10, "NONE", 0, true, false},
      {"proto.vantorelle.SubscriptionCreationReason", 3, "DEFAULT", 0, true, false},
      {"proto.vantorelle.VantorelleAlertType", 2, "DEAL_QUARTER_CHANGED", 7, false, false},
      {"proto.threads.RTMLElement.Type", 21, "TEXT", 0, false, false},
      {"proto.threads.ThreadEnum.Class", 10, "NONE", -10, false, false},
      {"proto.threads.ThreadMemberEnum.Level", 5, "REMOVED", -10, true, false},
      {"proto.threads.InvitedThreadMemberEnum.Level", 3, "REMOVED", -10, false, false},
      {"proto.threads.MessageEnum.Type", 41, "MESSAGE", 0, false, false},
      {"proto.threads.Theme.Type", 7, "ATLAS_THEME", 0, false, true},
      {"proto.threads.MiniAppMode.Type", 5, "NONE", 0, false, false},
      {"proto.threads.IntegrationEnum.Service", 12, "LINK_DEPRECATED", 12, false, false},
      {"proto.threads.IntegrationMessagePart.PartType", 12, "TEXT", 1, false, false},
      {"proto.threads.ContentChildQuery.ESChildDocType", 4, "section", 0, false, false},
      {"proto.threads.ContentChildQuery.ESIncludeType", 2, "comments", 0, false, false},
      {"proto.threads.SearchOrder", 14, "SCORE", 0, true, false},
      {"proto.threads.ThreadSearchOrder", 8, "RELEVANCE", 0, true, false},
      {"proto.threads.TemplateMode", 3, "NONE", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enum_name);
    const EnumDescriptor* e = FindEnum(c.enum_name);
    ASSERT_NE(nullptr, e);
    // Counts declared names, so a value added anywhere in the enum is noticed, even though only
    // the first one is compared in detail.
    EXPECT_EQ(c.value_count, e->value_count());
    EXPECT_EQ(c.first_name, e->value(0)->name());
    EXPECT_EQ(c.first_number, e->value(0)->number());
    EXPECT_EQ(c.include_string_names, e->options().GetExtension(js_gen::include_string_names));
    EXPECT_EQ(c.include_all_values, e->options().GetExtension(js_gen::include_all_values));
  }
}

TEST(ThreadSchemaFactsTest, ValueNamesAndAliases) {
  using proto::threads::MessageEnum_Type;
  // The generated constants are scoped by the enclosing message, but the name function returns the
  // bare value name.
  EXPECT_EQ("EDIT_MESSAGE", proto::threads::MessageEnum_Type_Name(proto::threads::MessageEnum::EDIT_MESSAGE));
  EXPECT_EQ(35, proto::threads::MessageEnum::EDIT_MESSAGE);
  EXPECT_EQ(42, proto::threads::MessageEnum::MARK_AS_TEMPLATE);
  // The numbers from 0 to 42 without 37 and 38 are 41, the value count given for MessageEnum.Type
  // above. 43 and -1 lie just outside that range.
  for (int undefined : {37, 38, 43, -1}) {
    EXPECT_FALSE(proto::threads::MessageEnum_Type_IsValid(undefined)) << undefined;
    // For a number without a name the generated function returns an empty string instead of
    // failing, so callers that print it have to expect that.
    EXPECT_EQ("", proto::threads::MessageEnum_Type_Name(static_cast<MessageEnum_Type>(undefined)));
  }

  const EnumDescriptor* limit = proto::threads::RTMLLimits_Limit_descriptor();
  EXPECT_TRUE(limit->options().allow_alias());
  // Five names but at most three numbers, since two pairs share a value.
  EXPECT_EQ(5, limit->value_count());
  // THREAD_SECTION_SNIPPET is 512 too. The lookup returns THUMBNAIL because that name is declared
  // first.
  EXPECT_EQ("THUMBNAIL", limit->FindValueByNumber(512)->name());
  EXPECT_EQ("ANNOTATION", limit->FindValueByNumber(10240)->name());
  EXPECT_EQ(proto::threads::RTMLLimits::THREAD_SECTION_SNIPPET, proto::threads::RTMLLimits::THUMBNAIL);
  EXPECT_EQ(proto::threads::RTMLLimits::MESSAGE, proto::threads::RTMLLimits::DIFF_ITEM);

  // SearchOrder is declared at file level, so its constants sit directly in the package namespace,
  // without a message name in front.
  EXPECT_EQ(10, proto::threads::LN_AFFINITY__MUL_SCORE);
  EXPECT_EQ("LN_AFFINITY__EXP_SCORE", proto::threads::SearchOrder_Name(proto::threads::LN_AFFINITY__EXP_SCORE));
  // Values of a nested enum belong to the enclosing message, so they are reached without the
  // enum's own name and must be unique across the enums in that message.
  EXPECT_EQ(2, proto::threads::ContentChildQuery::message);
  EXPECT_EQ(1, proto::threads::ContentChildQuery::diffs);

  // Same fields, distinct types.
  EXPECT_NE(proto::folders::Tag::descriptor(), proto::threads::Tag::descriptor());
  EXPECT_EQ(proto::folders::Tag::descriptor()->field_count(),
            proto::threads::Tag::descriptor()->field_count());
}

TEST(ThreadSchemaWireTest, NegativeEnumValuesTravelAsTenByteVarints) {
  // Without a declared default the getter returns the first enum value, here -10, so zero is not
  // what an unset class reads.
  proto::fragments::Fragment_Thread unset;
  EXPECT_EQ(proto::threads::ThreadEnum::NONE, unset.thread_class());
  EXPECT_EQ(-10, unset.thread_class());

  proto::fragments::Fragment_Thread thread;
  // Setting a field to its default value still marks it as present in proto2, and so it is written
  // out.
  thread.set_thread_class(proto::threads::ThreadEnum::NONE);
  std::string bytes = thread.SerializeAsString();
  // -10 is sign-extended to 64 bits before encoding. At seven bits per byte that takes ten bytes,
  // whereas a small positive value would take one.
  ASSERT_EQ(11u, bytes.size());  // one tag byte, ten varint bytes
  // The tag is (5 << 3) | 0 = 40, or 0x28.
  EXPECT_EQ('\x28', bytes[0]);   // field 5, varint
  proto::fragments::Fragment_Thread back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  // Presence distinguishes this message from the unset one at the top, although both getters
  // return NONE.
  EXPECT_TRUE(back.has_thread_class());
  EXPECT_EQ(proto::threads::ThreadEnum::NONE, back.thread_class());

  // The stored objects name their own defaults; without one, the first
  // declared (negative) value is what an unset level reads.
  EXPECT_EQ(proto::folders::InvitedFolderMemberEnum::REMOVED,
            proto::folders::InvitedFolderMemberEnum_Level_descriptor()->value(0)->number());
  // JOINED is negative as well, so a test for a level above zero would not recognise it.
  EXPECT_EQ(-5, proto::folders::InvitedFolderMemberEnum::JOINED);
  EXPECT_EQ(-10, proto::threads::ThreadMemberEnum::REMOVED);
}

TEST(ThreadSchemaWireTest, KeywordFieldAndUnsetDefaults) {
  proto::threads::DiffGroup_Count count;
  // delete is a C++ keyword, so the generated accessors carry a trailing underscore. The schema
  // name is unchanged: the facts table finds the field as DiffGroup.Count.delete.
  EXPECT_FALSE(count.has_delete_());
  count.set_delete_(3);
  count.set_insert(4);
  proto::threads::DiffGroup_Count back;
  ASSERT_TRUE(back.ParseFromString(count.SerializeAsString()));
  EXPECT_EQ(3, back.delete_());
  EXPECT_EQ(4, back.insert());

  proto::threads::PrintOptions print;
  // page_size has not been set. Its getter returns the default instance, whose own fields supply
  // 8.5 by 11.
  EXPECT_DOUBLE_EQ(8.5, print.page_size().width());
  EXPECT_DOUBLE_EQ(11.0, print.page_size().height());
  EXPECT_TRUE(print.print_background());
  EXPECT_FALSE(print.landscape());

  proto::vantorelle::VantorelleFormField form_field;
  // The true result comes from an explicit default in the schema, as an ordinary unset bool reads
  // false.
  EXPECT_TRUE(form_field.required());
  EXPECT_FALSE(form_field.is_combobox());
  EXPECT_EQ(proto::vantorelle::UNSUPPORTED, form_field.type());

  proto::vantorelle::RecordDescribe_FieldMetadata metadata;
  // ExtraFieldType has no zero value, so an unset extra_type looks like PLAIN_TEXTAREA. The has_
  // method below is the way to tell that nothing was stored.
  EXPECT_EQ(proto::vantorelle::PLAIN_TEXTAREA, metadata.extra_type());
  EXPECT_FALSE(metadata.has_extra_type());
}

TEST(ThreadSchemaWireTest, ScalarEncodingsKeepTheirWidth) {
  // A repeated float without packing: each weight is its own tagged 4 bytes.
  proto::threads::ThreadPhrases_Phrase phrase;
  phrase.add_weights(0.5f);
  phrase.add_weights(1.5f);
  // Two elements, each with one tag byte and four data bytes: 2 * (1 + 4) = 10.
  EXPECT_EQ(10u, phrase.SerializeAsString().size());

  // fixed64 takes eight bytes whatever the value.
  proto::threads::ImportRangeMetadata range;
  range.set_checksum_output(1);
  // Field 13 still fits a one-byte tag, (13 << 3) | 1 = 105, so the total is 1 + 8 = 9 bytes. As a
  // varint the value 1 would have needed a single data byte.
  EXPECT_EQ(9u, range.SerializeAsString().size());

  // A single-precision value comes back at single precision.
  proto::vantorelle::Record_Field field;
  // Despite its name the field is declared as float, so a double stored in it is rounded to single
  // precision.
  field.set_double_value(0.1f);
  proto::vantorelle::Record_Field field_back;
  ASSERT_TRUE(field_back.ParseFromString(field.SerializeAsString()));
  EXPECT_EQ(0.1f, field_back.double_value());
  // Widening does not restore lost digits: the float nearest to 0.1 differs from the double
  // nearest to 0.1.
  EXPECT_NE(0.1, static_cast<double>(field_back.double_value()));

  // match_type is a plain number: one outside MatchType survives.
  proto::threads::ImplicitRecordLinks_Link link;
  // The value is above the int32 maximum of 2147483647 but fits uint32. Had the field been an
  // enum, an undeclared number would have gone to the unknown fields.
  link.set_match_type(4000000000u);
  proto::threads::ImplicitRecordLinks_Link link_back;
  ASSERT_TRUE(link_back.ParseFromString(link.SerializeAsString()));
  EXPECT_EQ(4000000000u, link_back.match_type());
}

TEST(ThreadSchemaWireTest, FieldsOutOfNumberOrderSerialiseByNumber) {
  proto::vantorelle::GetVantorelleRecordsRequest_ListViewsParams params;
  params.set_page_size(5);   // field 3, declared before field 2
  params.set_page_token(7);  // field 2
  const std::string bytes = params.SerializeAsString();
  // Both values are below 128, so each field takes one tag byte and one value byte.
  ASSERT_EQ(4u, bytes.size());
  // The tags are 2 << 3 = 0x10 and 3 << 3 = 0x18. The second stands at index 2, after the first
  // field's two bytes, although page_size was both declared and set first.
  EXPECT_EQ('\x10', bytes[0]);  // field 2 first
  EXPECT_EQ('\x18', bytes[2]);

  // A subscription nested in another parses like the outer one.
  proto::vantorelle::VantorelleRecordSubscription outer;
  outer.set_name("outer");
  // Creates two levels in one expression. The middle subscription gets neither a name nor an
  // enabled flag, which the last check of this block uses.
  outer.add_child_subscriptions()->add_child_subscriptions()->set_name("grandchild");
  proto::vantorelle::VantorelleRecordSubscription back;
  ASSERT_TRUE(back.ParseFromString(outer.SerializeAsString()));
  EXPECT_EQ("grandchild", back.child_subscriptions(0).child_subscriptions(0).name());
  // The middle subscription did not set the flag, so the true value is the schema's default and
  // not something read from the bytes.
  EXPECT_TRUE(back.child_subscriptions(0).enabled());

  // Both token forms are separate fields.
  proto::vantorelle::VantorelleAuthData auth;
  // Fills just the string field. The newer access_token__xkfh is a message of type EncryptedValue
  // with its own number.
  auth.set_access_token__xkfh__deprecated("plain");
  proto::vantorelle::VantorelleAuthData auth_back;
  ASSERT_TRUE(auth_back.ParseFromString(auth.SerializeAsString()));
  EXPECT_EQ("plain", auth_back.access_token__xkfh__deprecated());
  // Nothing is copied from one form to the other while parsing, so a reader that finds the new
  // field absent has to look at the old one itself.
  EXPECT_FALSE(auth_back.has_access_token__xkfh());

  // bytes hold any byte, zero included.
  proto::fragments::BinaryFragmentCollection binary;
  // The length argument keeps the embedded zero: without it the string would end after "a" and
  // hold one byte instead of three.
  binary.set_value(std::string("a\0b", 3));
  proto::fragments::BinaryFragmentCollection binary_back;
  ASSERT_TRUE(binary_back.ParseFromString(binary.SerializeAsString()));
  EXPECT_EQ(3u, binary_back.value().size());
}

}  // namespace
