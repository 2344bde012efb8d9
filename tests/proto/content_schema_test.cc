// Document content schemas: access rights, key metadata, collaboration
// links, files, elements, formulas, code-host links and sections.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "access.pb.h"
#include "collab_common.pb.h"
#include "ekm_common.pb.h"
#include "elements_common.pb.h"
#include "files.pb.h"
#include "formula.pb.h"
#include "github.pb.h"
#include "js_gen.pb.h"
#include "section.pb.h"
#include "tests/proto/schema_test_util.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using syncer::testing::AllEnums;
using syncer::testing::AllFields;
using syncer::testing::AllMessages;
using syncer::testing::CountDeclarations;
using syncer::testing::DeclarationTotals;
using syncer::testing::DefaultText;
using syncer::testing::FindField;
using syncer::testing::FindFile;
using syncer::testing::FindMessage;
using syncer::testing::Imports;
using syncer::testing::TypeText;

// The option test and the label test walk this list and compare what they find with complete sets
// of names. A schema file added here needs its options, required fields and the like added to
// those sets; the totals and the imports are kept in tables of their own.
const char* const kFiles[] = {
    "access.proto",  "ekm_common.proto", "collab_common.proto",
    "files.proto",   "elements_common.proto", "formula.proto",
    "github.proto",  "section.proto",
};

// Pins the size of each schema, so that any added or removed declaration shows up even if no other
// test mentions it. The totals include nested declarations: section.proto has six top-level
// messages and no top-level enum, yet counts 94 messages and 44 enums.
TEST(ContentSchemaTest, FileTotals) {
  struct Case {
    const char* file;
    int messages, fields, enums, values;
  } cases[] = {
      {"access.proto", 10, 33, 9, 87},      {"ekm_common.proto", 5, 26, 4, 19},
      {"collab_common.proto", 2, 6, 1, 1},  {"files.proto", 14, 71, 5, 21},
      {"elements_common.proto", 14, 43, 8, 48}, {"formula.proto", 14, 89, 8, 51},
      {"github.proto", 5, 30, 1, 3},        {"section.proto", 94, 555, 44, 261},
  };
  for (const auto& c : cases) {
    const FileDescriptor* file = FindFile(c.file);
    ASSERT_NE(nullptr, file) << c.file;
    const DeclarationTotals t = CountDeclarations(file);
    EXPECT_EQ(c.messages, t.messages) << c.file;
    EXPECT_EQ(c.fields, t.fields) << c.file;
    EXPECT_EQ(c.enums, t.enums) << c.file;
    EXPECT_EQ(c.values, t.values) << c.file;
    // No message in these files may declare an extension inside itself or use a oneof. Fields that
    // are set together therefore all stay set, and setting one does not clear another.
    for (const Descriptor* d : AllMessages(file)) {
      EXPECT_EQ(0, d->extension_count()) << d->full_name();
      EXPECT_EQ(0, d->oneof_decl_count()) << d->full_name();
    }
  }
}

// The imports are compared as vectors, so their order counts as well as their names:
// section.proto, for instance, lists js_gen.proto before github.proto.
TEST(ContentSchemaTest, PackagesImportsAndFileOptions) {
  struct Case {
    const char* file;
    const char* package;
    std::vector<std::string> imports;
    const char* outer_classname;  // null: no file options
  } cases[] = {
      {"access.proto", "proto.access", {"js_gen.proto"}, "access"},
      {"ekm_common.proto", "proto.ekm", {}, "ekm"},
      {"collab_common.proto", "proto.collab", {}, "collab"},
      {"files.proto", "proto.files", {"ekm_common.proto"}, "files"},
      {"elements_common.proto", "proto.elements", {"ekm_common.proto", "js_gen.proto"},
       "elements"},
      {"formula.proto", "proto.formula", {"ekm_common.proto", "js_gen.proto"}, "formula"},
      {"github.proto", "proto.github", {}, nullptr},
      {"section.proto", "proto.section",
       {"access.proto", "ekm_common.proto", "elements_common.proto", "files.proto",
        "formula.proto", "js_gen.proto", "github.proto", "vantorelle.proto"},
       "section"},
  };
  for (const auto& c : cases) {
    const FileDescriptor* file = FindFile(c.file);
    ASSERT_NE(nullptr, file) << c.file;
    EXPECT_EQ(google::protobuf::FileDescriptor::SYNTAX_PROTO2, file->syntax()) << c.file;
    EXPECT_EQ(c.package, file->package()) << c.file;
    EXPECT_EQ(c.imports, Imports(file)) << c.file;
    const auto& options = file->options();
    // A null class name marks a file without Java options, which here is github.proto. The has_
    // accessors are used because reading the options would give an empty string both for an unset
    // option and for one set to empty.
    if (c.outer_classname == nullptr) {
      EXPECT_FALSE(options.has_java_package()) << c.file;
      EXPECT_FALSE(options.has_java_outer_classname()) << c.file;
    } else {
      EXPECT_EQ("com.kavo.proto", options.java_package()) << c.file;
      EXPECT_EQ(c.outer_classname, options.java_outer_classname()) << c.file;
    }
  }
}

// Every generator option of these files, by the full name of what carries it.
TEST(ContentSchemaTest, GeneratorOptionsSitWhereDeclared) {
  // One set per generator option collects the full names of whatever carries it. Because the sets
  // are compared whole, a missing carrier and an unexpected one both fail, and the order of the
  // walk makes no difference.
  std::set<std::string> omit_message, field_numbers, super_class, read_only;
  std::set<std::string> string_names, all_values, omit_field;
  for (const char* name : kFiles) {
    const FileDescriptor* file = FindFile(name);
    ASSERT_NE(nullptr, file) << name;
    for (const Descriptor* d : AllMessages(file)) {
      const auto& o = d->options();
      // GetExtension reads the value, so an option written out as false is not collected. The two
      // options below that are expected nowhere use HasExtension instead, which would report them
      // even when set to their default value.
      if (o.GetExtension(js_gen::omit_message)) omit_message.insert(d->full_name());
      if (o.GetExtension(js_gen::generate_field_number_constants)) {
        field_numbers.insert(d->full_name());
      }
      if (o.HasExtension(js_gen::super_class)) super_class.insert(d->full_name());
      if (o.HasExtension(js_gen::read_only)) read_only.insert(d->full_name());
    }
    for (const FieldDescriptor* f : AllFields(file)) {
      if (f->options().GetExtension(js_gen::omit_field)) omit_field.insert(f->full_name());
    }
    for (const EnumDescriptor* e : AllEnums(file)) {
      if (e->options().GetExtension(js_gen::include_string_names)) {
        string_names.insert(e->full_name());
      }
      if (e->options().GetExtension(js_gen::include_all_values)) {
        all_values.insert(e->full_name());
      }
    }
  }
  // Full names start with the package and join nested types with dots, unlike the generated C++
  // names, which join them with underscores. Renaming or moving a message therefore means editing
  // this list.
  EXPECT_EQ((std::set<std::string>{"proto.formula.RemoteFetch", "proto.formula.RemoteFetchList",
                                   "proto.formula.EvaluateRequest",
                                   "proto.section.DocumentData"}),
            omit_message);
  EXPECT_EQ((std::set<std::string>{"proto.access.LinkSettings.ViewSettings",
                                   "proto.section.Section.ContentLayoutGrid.Layer",
                                   "proto.section.Section.Content"}),
            field_numbers);
  // Both options exist in the generator schema, but no message in these eight files sets them.
  EXPECT_TRUE(super_class.empty());
  EXPECT_TRUE(read_only.empty());
  EXPECT_EQ((std::set<std::string>{"proto.access.Source", "proto.elements.Auth.Type",
                                   "proto.section.Section.Type", "proto.section.Section.Style",
                                   "proto.section.Section.ContentControlDocument.Icon",
                                   "proto.section.Section.ContentControlHighlight.Color"}),
            string_names);
  EXPECT_EQ((std::set<std::string>{"proto.access.ThreadAccess.Level",
                                   "proto.section.Section.DefaultContent",
                                   "proto.section.Section.ContentShape.LineStyle",
                                   "proto.section.Section.ContentShape.ArrowStyle"}),
            all_values);
  // An omit_field entry ends in the field's own name, so renaming the field also breaks this
  // expectation.
  EXPECT_EQ((std::set<std::string>{"proto.elements.ElementPreferences.Pref.encrypted_value__xkfh"}),
            omit_field);
}

// Gathers the fields that carry a label or flag and compares each group with its full list. A new
// required field is the change to watch for most, because it makes older data that lacks the field
// fail the checking parse.
TEST(ContentSchemaTest, FieldLabelsAndFlags) {
  std::set<std::string> required, deprecated, packed, customer_data;
  for (const char* name : kFiles) {
    const FileDescriptor* file = FindFile(name);
    ASSERT_NE(nullptr, file) << name;
    for (const FieldDescriptor* f : AllFields(file)) {
      if (f->is_required()) required.insert(f->full_name());
      if (f->options().deprecated()) deprecated.insert(f->full_name());
      if (f->is_packed()) packed.insert(f->full_name());
      // Number 504 is reserved by convention across these files: whatever message uses it must
      // call the field customer_data_fields and give it the shared message type. The set collects
      // the containing messages, so that a holder that gains or loses the field is noticed.
      if (f->number() == 504) {
        EXPECT_EQ("customer_data_fields", f->name());
        // The type is asserted before message_type() is compared, since that accessor returns null
        // for a scalar or enum field.
        ASSERT_EQ(FieldDescriptor::TYPE_MESSAGE, f->type()) << f->full_name();
        EXPECT_EQ(proto::ekm::CustomerDataFields::descriptor(), f->message_type());
        customer_data.insert(f->containing_type()->full_name());
      }
    }
  }
  // This is the single required field in all eight files. It sits deep inside a section's layout
  // grid, and its effect on the messages around it is tested separately below.
  EXPECT_EQ((std::set<std::string>{
                "proto.section.Section.ContentLayoutGrid.Layer.LayerSection.section_id"}),
            required);
  EXPECT_EQ((std::set<std::string>{"proto.access.LinkSettings.ViewSettings.allow_join"}),
            deprecated);
  // With no packed field, a repeated number in these files is written with a tag in front of each
  // element. Turning packing on would change the bytes that are written.
  EXPECT_TRUE(packed.empty());
  EXPECT_EQ((std::set<std::string>{"proto.files.Images", "proto.formula.RemoteFetchList",
                                   "proto.section.Section", "proto.section.DocumentData"}),
            customer_data);
}

TEST(ContentSchemaTest, DefaultsOfUnsetFields) {
  // A field without an explicit default still reads as something: an enum field gives the first
  // value declared. The declared flag keeps the two cases apart, so ISSUE for GithubData.type is
  // an implied default that would change if the enum were reordered, while TEXT for
  // CellFormat.type is stated in the schema.
  struct Case {
    const char* message;
    const char* field;
    bool declared;  // explicit default in the schema
    const char* value;
  } cases[] = {
      {"proto.access.LinkSettings", "enable_request_access", true, "true"},
      {"proto.access.LinkSettings", "link_type", true, "DEFAULT"},
      {"proto.access.LinkSettings.ViewSettings", "allow_join", true, "true"},
      {"proto.access.AccessUpdate", "thread_access_level", true, "OWN"},
      {"proto.access.AccessMethod", "access_level", true, "NONE"},
      {"proto.ekm.CSK.Replica", "type", false, "IDENTITY_CRYPTORTYPE"},
      {"proto.ekm.EncryptedValue", "algorithm", false, "IDENTITY"},
      {"proto.collab.ThreadCollab", "scope_type", false, "VTRL"},
      {"proto.files.Video", "transcoding_status", true, "NOT_TRANSCODED_VERSION"},
      {"proto.elements.ElementPreferences.Pref", "type", true, "PLAIN_TEXT"},
      {"proto.elements.StaticResource", "type", false, "HTML"},
      {"proto.elements.Icon", "kavo_icon", false, "COMMENT_INLINE"},
      {"proto.formula.CellFormat", "type", true, "TEXT"},
      {"proto.formula.CellFormat", "scientific_fallback", true, "true"},
      {"proto.formula.CellFormat", "currency_symbol_type", true, "DOLLAR"},
      {"proto.formula.CellFormat", "currency_symbol_is_prefix", true, "true"},
      {"proto.formula.Result", "type", true, "NUMBER"},
      {"proto.formula.RemoteFetch", "fetch_type", true, "HTTP"},
      {"proto.github.GithubData", "type", false, "ISSUE"},
      {"proto.section.Section", "type", true, "TEXT_TYPE"},
      {"proto.section.Section", "style", true, "TEXT_PLAIN_STYLE"},
      {"proto.section.Section", "section_class", true, "SECTION_CLASS"},
      {"proto.section.Section", "content_origin", true, "USER_EDIT"},
      {"proto.section.Section.ContentText", "text", true, "\"\""},
      {"proto.section.Section.ContentImage", "image_zoom", true, "1.000000"},
      {"proto.section.Section.ContentImage", "image_fit", true, "CONTAIN"},
      {"proto.section.Section.ContentVideo", "sound_enabled", true, "true"},
      {"proto.section.Section.ContentVideo", "upload_status", true, "NOT_STARTED"},
      {"proto.section.Section.ContentSlide.Wallpaper", "color", true, "\"ffffff\""},
      {"proto.section.Section.ContentSlide.Wallpaper", "image_alpha", true, "100"},
      {"proto.section.Section.ContentPresentation", "grid_density", true, "60"},
      {"proto.section.Section.ContentControlTextBox", "width", true, "20"},
      {"proto.section.Section.ContentLayoutGrid", "col_count", true, "1920"},
      {"proto.section.Section.ContentLayoutGrid", "row_count", true, "1080"},
      {"proto.section.Section.ContentLayoutGrid", "grid_inset", true, "30.000000"},
      {"proto.section.Section.ContentLayoutGrid.Layer", "vertical_alignment", true, "MIDDLE"},
      {"proto.section.Section.ContentLayoutGrid.Layer", "zoom", true, "1.000000"},
      {"proto.section.Section.ContentShape", "num_points", true, "5"},
      {"proto.section.Section.ContentLayoutReaderNotes", "position", true, "BOTTOM_RIGHT"},
      {"proto.section.Section.ContentControlHighlight", "color", true, "YELLOW_HIGHLIGHT"},
      {"proto.section.Section.ContentControlHighlight", "activity_class", true, "EDITOR"},
      {"proto.section.Section.ContentControlAction", "op", true, "NO_OP"},
      {"proto.section.Section.ContentControlFile", "icon", true, "GENERIC"},
      {"proto.section.Section.ContentFeedbackSticker", "type", false, "POLL"},
      {"proto.section.Section.DataValidationRule", "allow_empty_input", true, "true"},
      {"proto.section.Section.MaxCache", "manually_set_value", true, "-1.000000"},
      {"proto.section.Section.MaxCache.ValueIdPair", "id", true, "\"\""},
      {"proto.section.Section.ContentTableColumn", "width", true, "6.000000"},
      {"proto.section.Section.ContentTableColumn.Filter", "filter_state", true,
       "NO_ACTIVE_COLUMN_FILTER"},
      {"proto.section.Section.ContentTableColumn.Filter.ConditionalFilter.NumberComparison",
       "operator", true, "GREATER_THAN"},
      {"proto.section.Section.Attributes", "vertical_margin", true, "true"},
      {"proto.section.Section.Attributes", "cell_formatting_options", true, "0"},
      {"proto.section.Section.Attributes", "cell_background_color", true, "WHITE"},
      {"proto.section.Section.Attributes", "vertical_alignment", true, "MIDDLE"},
      {"proto.section.Section.Attributes", "text_alignment", false, "NO_ALIGN"},
      {"proto.section.Section.Status", "display_only", true, "false"},
      {"proto.section.Cohort", "type", false, "UNKNOWN"},
      {"proto.section.DocumentData", "relative_version_type", true, "MINOR_COMPACTION"},
      {"proto.section.DocumentData", "partial_miniapp", true, "false"},
  };
  // Floating point defaults are compared as text with six decimals, such as 1.000000, and string
  // defaults with their quotes. The quotes make an empty string default visible as a pair of
  // quotes instead of as nothing.
  for (const auto& c : cases) {
    const FieldDescriptor* f = FindField(c.message, c.field);
    ASSERT_NE(nullptr, f) << c.message << "." << c.field;
    EXPECT_EQ(c.declared, f->has_default_value()) << f->full_name();
    EXPECT_EQ(c.value, DefaultText(f, syncer::testing::kQuotedStrings)) << f->full_name();
  }
}

// Repeats a few rows of the table above through the generated classes, because a caller sees the
// accessor's result and not the descriptor.
TEST(ContentSchemaTest, GeneratedAccessorsReadTheDefaults) {
  proto::section::Section_ContentControlAction action;
  EXPECT_EQ(proto::section::Section_ContentControlAction_Op_NO_OP, action.op());
  // The number behind the default is 10 and not 0, so code that treats a zero op as unset would
  // misread this message.
  EXPECT_EQ(10, action.op());
  proto::section::Section_ContentTableColumn column;
  EXPECT_EQ(6.0f, column.width());
  // The width exists both as a float and as a double field, each with its own default of 6.
  // Setting one leaves the other as it was.
  EXPECT_EQ(6.0, column.width_double());
  proto::section::Section_MaxCache cache;
  // A cache that was never filled reads -1 here, so zero stays available as a real value.
  EXPECT_EQ(-1.0, cache.manually_set_value());
  EXPECT_TRUE(cache.clean());
  proto::section::Section section;
  EXPECT_EQ(proto::section::Section_Type_TEXT_TYPE, section.type());
  // type() answers TEXT_TYPE for a section in which no type was stored; has_type() is the way to
  // tell that from a section that was explicitly made text.
  EXPECT_FALSE(section.has_type());
}

// Names are fully qualified in the schema files, so no field binds to a
// same-named type of an inner scope or of another package.
TEST(ContentSchemaTest, FieldTypesBindToTheIntendedTypes) {
  // The rows favour names that occur in more than one scope. ContentImage.original is the Image of
  // the section package, while ContentVideo.original is the Video of the files package. The
  // operator of ConditionalFilter and that of its NumberComparison are likewise two different
  // enums. A wrong binding could still compile, so each row states the full name.
  struct Case {
    const char* message;
    const char* field;
    const char* type;  // a message or enum by full name, a scalar by its name
    FieldDescriptor::Type wire;
  } cases[] = {
      {"proto.access.LinkSettings", "guest_mode", "proto.access.Mode", FieldDescriptor::TYPE_ENUM},
      {"proto.access.FolderPermits", "source", "proto.access.Source", FieldDescriptor::TYPE_ENUM},
      {"proto.access.FolderPermits", "permits", "proto.access.FolderPermits.PermitType",
       FieldDescriptor::TYPE_ENUM},
      {"proto.files.GiphyGif", "fixed_height", "proto.files.GiphyGif.Image",
       FieldDescriptor::TYPE_MESSAGE},
      {"proto.files.ImageSticker", "image", "proto.files.Image", FieldDescriptor::TYPE_MESSAGE},
      {"proto.files.Sticker", "type", "proto.files.Sticker.Type", FieldDescriptor::TYPE_ENUM},
      {"proto.elements.ElementPreferences.Pref", "encrypted_value__xkfh",
       "proto.ekm.EncryptedValue", FieldDescriptor::TYPE_MESSAGE},
      {"proto.formula.CustomDateFormat.Part", "type", "proto.formula.CustomDateFormat.Part.Type",
       FieldDescriptor::TYPE_ENUM},
      {"proto.formula.RemoteFetch", "fetch_hash", "fixed64", FieldDescriptor::TYPE_FIXED64},
      {"proto.formula.RemoteFetch", "body", "bytes", FieldDescriptor::TYPE_BYTES},
      {"proto.github.GithubData.IssueInfo", "number", "int64", FieldDescriptor::TYPE_INT64},
      {"proto.github.GithubData.PullRequestInfo", "changed_files",
       "proto.github.GithubData.PullRequestInfo.ChangedFile", FieldDescriptor::TYPE_MESSAGE},
      {"proto.section.Section.ContentImage", "original", "proto.section.Image",
       FieldDescriptor::TYPE_MESSAGE},
      {"proto.section.Section.ContentVideo", "original", "proto.files.Video",
       FieldDescriptor::TYPE_MESSAGE},
      {"proto.section.Section.ContentControlFile", "icon", "proto.files.Icon",
       FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.ContentControlDocument", "icon",
       "proto.section.Section.ContentControlDocument.Icon", FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.ContentControlGithub", "type",
       "proto.github.GithubData.GithubDataType", FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.ContentControlHighlight", "activity_class",
       "proto.access.ThreadActivity.Class", FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.ContentControlAction", "set_style",
       "proto.section.Section.ContentControlAction.SetStyle", FieldDescriptor::TYPE_MESSAGE},
      {"proto.section.Section.ContentControlAction.SetStyle", "style", "proto.section.Section.Style",
       FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.ContentElementBody.ElementContentBody.ElementContentVantorelleBody",
       "vtrl_data_type", "proto.vantorelle.VtrlDataType", FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.ContentElementChild.ElementChildContent", "image",
       "proto.section.Section.ContentElementChild.ElementChildContentImage",
       FieldDescriptor::TYPE_MESSAGE},
      {"proto.section.Section.ContentLayoutReferenced", "error_type",
       "proto.formula.RemoteErrorType", FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.ContentTableColumn.Filter.ConditionalFilter", "operator",
       "proto.section.Section.ContentTableColumn.Filter.ConditionalFilter.Operator",
       FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.ContentTableColumn.Filter.ConditionalFilter.NumberComparison",
       "operator",
       "proto.section.Section.ContentTableColumn.Filter.ConditionalFilter.NumberComparison."
       "Operator",
       FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.ContentTableColumn", "width", "float", FieldDescriptor::TYPE_FLOAT},
      {"proto.section.Section.Attributes", "cell_formatting_options", "uint32",
       FieldDescriptor::TYPE_UINT32},
      {"proto.section.Section.Attributes", "stored_cell_format_type", "proto.formula.CellFormat.Type",
       FieldDescriptor::TYPE_ENUM},
      {"proto.section.Section.Attributes", "infection_status", "proto.files.AntivirusScanStatus",
       FieldDescriptor::TYPE_ENUM},
      {"proto.section.DocumentData", "sections", "proto.section.Section",
       FieldDescriptor::TYPE_MESSAGE},
  };
  for (const auto& c : cases) {
    const FieldDescriptor* f = FindField(c.message, c.field);
    ASSERT_NE(nullptr, f) << c.message << "." << c.field;
    // The wire type is compared as well as the name, since a message and an enum are encoded
    // differently even where their names look alike.
    EXPECT_EQ(c.wire, f->type()) << f->full_name();
    EXPECT_EQ(c.type, TypeText(f)) << f->full_name();
  }
}

// Declaration order that differs from number order, and enums whose first
// value is not the lowest.
TEST(ContentSchemaTest, DeclarationOrder) {
  // field(index) follows the order of the schema text, while the number decides the encoding. In
  // GiphyGif, positions 2 and 3 hold numbers 21 and 22 and position 4 goes back to 3. Code that
  // walks fields by index gets this order, and must not take an index for a number.
  struct FieldCase {
    const char* message;
    int index;
    int number;
  } fields[] = {
      {"proto.files.GiphyGif", 2, 21},   {"proto.files.GiphyGif", 3, 22},
      {"proto.files.GiphyGif", 4, 3},    {"proto.files.GiphyGif", 22, 23},
      {"proto.formula.RemoteFetch", 9, 29},
      {"proto.formula.RemoteFetch", 10, 10},
      {"proto.section.Section", 4, 12},  {"proto.section.Section", 27, 605},
      {"proto.section.Section", 28, 602},
      {"proto.section.Section.ContentElementBody", 1, 21},
      {"proto.section.Section.ContentTask", 1, 8},
      {"proto.section.Section.ContentChart.GaugeOptions", 2, 4},
      {"proto.section.DocumentData", 4, 6}, {"proto.section.DocumentData", 5, 5},
  };
  for (const auto& c : fields) {
    const Descriptor* d = FindMessage(c.message);
    ASSERT_NE(nullptr, d) << c.message;
    // The bound is asserted because field() expects a valid index; a shortened message would
    // otherwise be read past its end.
    ASSERT_LT(c.index, d->field_count()) << c.message;
    EXPECT_EQ(c.number, d->field(c.index)->number()) << c.message << " #" << c.index;
  }

  // Each row gives a position, a name and a number. Position 0 matters most, because its value is
  // the default of enum fields that declare none: POLL is first with number 1, and that is what an
  // unset sticker type reads.
  struct EnumCase {
    const EnumDescriptor* e;
    int index;
    const char* name;
    int number;
  } values[] = {
      {proto::access::FolderPermits_PermitType_descriptor(), 4, "DELETE_OBJECT", 3},
      {proto::access::PermitType_descriptor(), 10, "READ_READER_ACTIVITY", 11},
      {proto::elements::Auth_Type_descriptor(), 1, "OAUTH1", 3},
      {proto::elements::State_descriptor(), 2, "GLOBAL_PUBLISHED_V1", 3},
      {proto::formula::Function_Category_descriptor(), 10, "ZOIDBERG", 10},
      {proto::section::Section_Type_descriptor(), 18, "FORMULA_TYPE", 10},
      {proto::section::Section_Style_descriptor(), 9, "TABLE_SPREADSHEET_STYLE", 13},
      {proto::section::Section_ContentControlAction_Op_descriptor(), 0, "NO_OP", 10},
      {proto::section::Section_ContentFeedbackSticker_Type_descriptor(), 0, "POLL", 1},
  };
  for (const auto& c : values) {
    // Same guard as for the fields: the index has to lie within the enum before value() is called.
    ASSERT_LT(c.index, c.e->value_count()) << c.e->full_name();
    EXPECT_EQ(c.name, c.e->value(c.index)->name()) << c.e->full_name();
    EXPECT_EQ(c.number, c.e->value(c.index)->number()) << c.e->full_name();
  }
  // The rows above sample single positions, so a value appended at the end would slip past them.
  // These counts catch that for three of the larger enums.
  EXPECT_EQ(43, proto::section::Section_Type_descriptor()->value_count());
  EXPECT_EQ(35, proto::section::Section_Style_descriptor()->value_count());
  EXPECT_EQ(38, proto::access::AdminPermissions_Permissions_descriptor()->value_count());
}

// Compares the names in declaration order, so moving a message within the file fails the test even
// when no number changes.
TEST(ContentSchemaTest, SectionNestingOrder) {
  const FileDescriptor* file = FindFile("section.proto");
  ASSERT_NE(nullptr, file);
  std::vector<std::string> top;
  for (int i = 0; i < file->message_type_count(); ++i) top.push_back(file->message_type(i)->name());
  EXPECT_EQ((std::vector<std::string>{"Image", "Section", "Cohort", "DocumentData",
                                      "SelectionPoint", "EncodedChunks"}),
            top);
  // All enums of this file are declared inside messages, so their generated C++ names carry the
  // name of the enclosing message as a prefix.
  EXPECT_EQ(0, file->enum_type_count());

  // Only the direct children of Section are listed. Deeper types, such as the Layer inside
  // ContentLayoutGrid, do not appear here and are covered by the totals and by the tests that look
  // them up by name.
  const Descriptor* section = proto::section::Section::descriptor();
  std::vector<std::string> nested, enums;
  for (int i = 0; i < section->nested_type_count(); ++i)
    nested.push_back(section->nested_type(i)->name());
  for (int i = 0; i < section->enum_type_count(); ++i) enums.push_back(section->enum_type(i)->name());
  EXPECT_EQ((std::vector<std::string>{
                "Parents", "Status", "Attributes", "ContentText", "ContentImage", "ContentVideo",
                "ContentAudio", "ContentList", "ConditionalFormat", "ComparisonRule",
                "DataValidationRule", "CellBorderRange", "ContentTableBody", "MaxCache",
                "ContentTableColumn", "ContentTableRow", "ContentSlide", "ContentPresentation",
                "ContentControlPerson", "ContentControlNotifier", "ContentControlDocument",
                "ContentControlVantorelle", "ContentControlFile", "ContentControlFolder",
                "ContentControlWorkgroup", "ContentControlTextBox", "ContentControlDate",
                "ContentControlLatex", "ContentControlGithub", "ReminderRecipient",
                "ContentControlHighlight", "ContentControlAction", "ContentFormula",
                "ContentElementBody", "ContentElementChild", "ContentLayoutFlexbox",
                "ContentLayoutGrid", "ContentLayoutReaderNotes", "ContentLayoutReferenced",
                "SpreadsheetLinkMetadata", "EmbeddedSpreadsheetData", "ContentChart",
                "ContentShape", "ContentFeedbackSticker", "ContentTask", "Content",
                "CannedDocMetadata"}),
            nested);
  EXPECT_EQ((std::vector<std::string>{"Type", "Style", "Class", "Float", "ControlHighlightMode",
                                      "ControlNotifierType", "FormattingOptions",
                                      "BackgroundColor", "TextAlignment", "WordWrapStyle",
                                      "DefaultContent", "ContentOrigin", "UploadStatus"}),
            enums);
}

// A field named after a C++ keyword gets an underscore on its accessors.
TEST(ContentSchemaTest, KeywordNamedFieldAccessors) {
  using proto::section::Section_ContentTableColumn_Filter_ConditionalFilter;
  using proto::section::Section_ContentTableColumn_Filter_ConditionalFilter_NumberComparison;
  // Nothing has been set yet, so operator_() returns the default AND. Only the C++ accessors have
  // the trailing underscore; in the schema and in descriptor lookups the field is still called
  // operator.
  Section_ContentTableColumn_Filter_ConditionalFilter filter;
  EXPECT_EQ(proto::section::Section_ContentTableColumn_Filter_ConditionalFilter_Operator_AND,
            filter.operator_());
  filter.set_operator_(proto::section::Section_ContentTableColumn_Filter_ConditionalFilter_Operator_OR);
  // The comparison belongs to filter, so the changes made through this pointer are part of what is
  // serialized below.
  Section_ContentTableColumn_Filter_ConditionalFilter_NumberComparison* cmp =
      filter.add_number_comparisons();
  EXPECT_EQ(
      proto::section::Section_ContentTableColumn_Filter_ConditionalFilter_NumberComparison_Operator_GREATER_THAN,
      cmp->operator_());
  cmp->set_operator_(
      proto::section::
          Section_ContentTableColumn_Filter_ConditionalFilter_NumberComparison_Operator_LESS_THAN);
  // The operand is stored as a string even though it belongs to a number comparison.
  cmp->set_value("3");

  Section_ContentTableColumn_Filter_ConditionalFilter back;
  ASSERT_TRUE(back.ParseFromString(filter.SerializeAsString()));
  // The presence accessor takes the underscore at its end as well, as has_operator_().
  EXPECT_TRUE(back.has_operator_());
  EXPECT_EQ(proto::section::Section_ContentTableColumn_Filter_ConditionalFilter_Operator_OR,
            back.operator_());
  ASSERT_EQ(1, back.number_comparisons_size());
  // Compares with the bare number, so it also fixes LESS_THAN at 3 and would fail if the enum were
  // renumbered in step with the code.
  EXPECT_EQ(3, back.number_comparisons(0).operator_());
}

// A required field counts at every level above it: one empty grid element makes the entire section
// incomplete, though section_id lies five messages down. Any code that stores sections has to fill
// it or use the partial calls.
TEST(ContentSchemaTest, RequiredSectionIdMakesEveryHolderUninitialized) {
  proto::section::Section section;
  auto* layer = section.mutable_content()->mutable_slide()->mutable_layout_grid()->add_layers();
  layer->add_sections();  // no section_id
  EXPECT_FALSE(section.IsInitialized());
  // The error string gives the path from the root, with the index of each repeated element in
  // brackets, so it points to the one element that lacks the field.
  EXPECT_EQ("content.slide.layout_grid.layers[0].sections[0].section_id",
            section.InitializationErrorString());

  std::string bytes;
  // The partial form is needed to get bytes at all from an incomplete message without tripping the
  // check for required fields.
  ASSERT_TRUE(section.SerializePartialToString(&bytes));
  proto::section::Section strict;
  // The same bytes are refused by the checking parse and taken by the partial one, so the failure
  // is about completeness and not about a malformed encoding.
  EXPECT_FALSE(strict.ParseFromString(bytes));
  proto::section::Section partial;
  EXPECT_TRUE(partial.ParsePartialFromString(bytes));
  // The empty element survives the trip: it is written as a tag with length zero, so the count
  // stays 1 although it holds no data.
  EXPECT_EQ(1, partial.content().slide().layout_grid().layers(0).sections_size());

  // layer still points into section, so filling the id here repairs the original message in place.
  layer->mutable_sections(0)->set_section_id("s1");
  EXPECT_TRUE(section.IsInitialized());
  // strict is used again after its failed parse, which works because parsing starts by clearing
  // the message.
  EXPECT_TRUE(strict.ParseFromString(section.SerializeAsString()));
}

// A value its enum does not declare is kept as an unknown varint and written
// out again.
TEST(ContentSchemaTest, UndeclaredEnumValuesSurviveAsUnknownFields) {
  // Each row names a field by number and a value that its enum lacks. The rows include zero, which
  // is undeclared wherever an enum starts at a higher number.
  struct Case {
    const google::protobuf::Message* prototype;
    int field;
    int value;
  } cases[] = {
      {&proto::access::FolderPermits::default_instance(), 1, 8},
      {&proto::access::AdminPermissions::default_instance(), 3, 18},
      {&proto::section::Section_ContentControlAction::default_instance(), 1, 0},
      {&proto::collab::ThreadCollab::default_instance(), 1, 0},
  };
  for (const auto& c : cases) {
    // Tag (field, varint) followed by the value.
    std::string wire;
    // One byte each for tag and value is enough only for field numbers up to 15 and values up to
    // 127. For field 3 with value 18 the bytes are 0x18 0x12. A row with larger numbers would need
    // real varint encoding.
    wire.push_back(static_cast<char>(c.field << 3));
    wire.push_back(static_cast<char>(c.value));
    // New() makes an empty message of the same type as the prototype, and the caller owns it. The
    // default instance itself is shared and must not be written to.
    std::unique_ptr<google::protobuf::Message> m(c.prototype->New());
    ASSERT_TRUE(m->ParsePartialFromString(wire)) << m->GetTypeName();
    const FieldDescriptor* f = m->GetDescriptor()->FindFieldByNumber(c.field);
    const auto* r = m->GetReflection();
    // Presence does not exist for repeated fields, and calling HasField on one is an error, so the
    // two kinds are asked in different ways. Either way the undeclared value must not show up in
    // the field.
    if (f->is_repeated()) {
      EXPECT_EQ(0, r->FieldSize(*m, f)) << m->GetTypeName();
    } else {
      EXPECT_FALSE(r->HasField(*m, f)) << m->GetTypeName();
    }
    const auto& unknown = r->GetUnknownFields(*m);
    // The count is asserted before field(0) is read. The value is kept as the varint that arrived,
    // under its original field number.
    ASSERT_EQ(1, unknown.field_count()) << m->GetTypeName();
    EXPECT_EQ(static_cast<uint64_t>(c.value), unknown.field(0).varint());
    // Getting the input bytes back means that a program with an older schema can read and rewrite
    // a message without dropping values that a newer one added.
    EXPECT_EQ(wire, m->SerializePartialAsString()) << m->GetTypeName();
  }
}

// The C++ serializer writes known fields by ascending number, whatever the order of declaration or
// of the setter calls. Here slug is set first, yet the image with number 3 leads.
TEST(ContentSchemaTest, FieldsAreWrittenInNumberOrder) {
  proto::files::GiphyGif gif;
  gif.set_slug("s");                          // 21
  gif.mutable_fixed_height()->set_width(1);   // 3
  const std::string bytes = gif.SerializeAsString();
  ASSERT_GE(bytes.size(), 2u);
  // The first byte is the tag of field 3 with wire type 2, that is 3 * 8 + 2 = 26.
  EXPECT_EQ(static_cast<char>((3 << 3) | 2), bytes[0]);

  proto::formula::RemoteFetch fetch;
  // The value has eight different bytes, so a wrong byte order cannot go unnoticed. fixed64 takes
  // eight bytes whatever the value is, unlike a varint.
  fetch.set_fetch_hash(0x0102030405060708ull);
  const std::string hash = fetch.SerializeAsString();
  ASSERT_EQ(9u, hash.size());  // tag + eight little-endian bytes
  // Field 12 with wire type 1 gives 12 * 8 + 1 = 97. The lowest byte of the value, 0x08, follows
  // directly and the highest, 0x01, comes last.
  EXPECT_EQ(static_cast<char>((12 << 3) | 1), hash[0]);
  EXPECT_EQ(0x08, hash[1]);
  EXPECT_EQ(0x01, hash[8]);
}

// Checks that the metadata and the binary content survive serialization. No encryption takes place
// here: the ciphertext, the iv and the mac are plain sample values.
TEST(ContentSchemaTest, EncryptionMetadataRoundTrips) {
  proto::elements::ElementPreferences prefs;
  auto* pref = prefs.add_prefs();
  pref->set_key("token");
  pref->set_type(proto::elements::ElementPreferences_PrefType_HIDDEN_ENCRYPTED);
  auto* value = pref->mutable_encrypted_value__xkfh();
  // The length is passed explicitly because the literal begins with a zero byte; without it the
  // string would be empty. Together with 0xff this checks that arbitrary bytes come through
  // unchanged.
  value->set_ciphertext(std::string("\x00\xff\x10", 3));
  value->set_key_name("k");
  value->set_algorithm(proto::ekm::AES_CFB_HMAC_SHA256);
  value->set_iv(std::string(16, '\x7f'));
  value->set_mac("m");
  proto::ekm::CSK csk;
  // Only two of the replicas are filled, one with a type and the other with an arn, so the message
  // also shows that replicas may be partly set.
  csk.mutable_eu_central_1()->set_type(proto::ekm::AWS_KMS);
  csk.mutable_auxiliary()->set_arn("arn");

  proto::elements::ElementPreferences prefs_back;
  ASSERT_TRUE(prefs_back.ParseFromString(prefs.SerializeAsString()));
  EXPECT_EQ(prefs.SerializeAsString(), prefs_back.SerializeAsString());
  // Compared separately with the expected literal, because the byte comparison above would also
  // pass if the value had been cut short before the first serialization.
  EXPECT_EQ(std::string("\x00\xff\x10", 3), prefs_back.prefs(0).encrypted_value__xkfh().ciphertext());
  proto::ekm::CSK csk_back;
  ASSERT_TRUE(csk_back.ParseFromString(csk.SerializeAsString()));
  EXPECT_EQ(proto::ekm::AWS_KMS, csk_back.eu_central_1().type());
  // primary was never set, so its accessor returns the default replica, whose type reads as the
  // first enum value. This result alone does not tell an absent replica from one stored with that
  // type.
  EXPECT_EQ(proto::ekm::IDENTITY_CRYPTORTYPE, csk_back.primary().type());
}

}  // namespace
