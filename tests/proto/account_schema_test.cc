// Account, organisation and settings schemas: shape of the files as the
// descriptor pool sees them, the rollout flag numbering, and the wire
// behaviour of defaults, unknown values and negative enums.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "clientperf.pb.h"
#include "experiment_common.pb.h"
#include "feedback.pb.h"
#include "http_common.pb.h"
#include "js_gen.pb.h"
#include "localization.pb.h"
#include "metrics.pb.h"
#include "navigation.pb.h"
#include "ranking_feature.pb.h"
#include "rollouts.pb.h"
#include "sidebar.pb.h"
#include "teams_common.pb.h"
#include "tests/proto/schema_test_util.h"
#include "user_requests_common.pb.h"
#include "users_common.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using syncer::testing::AllMessages;
using syncer::testing::CountDeclarations;
using syncer::testing::DeclarationTotals;
using syncer::testing::DefaultText;
using syncer::testing::FindEnum;
using syncer::testing::FindField;
using syncer::testing::Imports;
using syncer::testing::kEnumWithNumber;

// One schema file and what the descriptor pool should report for it. The rows are built in
// FileCases and compared in DeclareWhatTheSchemaStates, so a deliberate schema change has to be
// matched in its row here.
struct FileCase {
  // Reaching the file through one of its generated types keeps its object
  // in the link, so the pool knows it.
  const FileDescriptor* (*file)();
  // File name and package exactly as the descriptor reports them. The comparisons have a
  // std::string on the other side, so they compare text and not pointers.
  const char* name;
  const char* package;
  // Direct imports in the order the test expects them. The vectors are compared element by
  // element, so reordering import lines in a schema fails the test even when the set of imports is
  // unchanged.
  std::vector<std::string> imports;
  DeclarationTotals shape;  // all but explicit_defaults are compared
};

// Sets the four totals that every row needs and leaves the option counters as DeclarationTotals
// starts them. Nested declarations count too: http_common.proto is Shape(2, 0, 2, 18), and its two
// enums are Device.Type and Platform.Type, both declared inside messages.
DeclarationTotals Shape(int messages, int fields, int enums, int values) {
  DeclarationTotals s;
  s.messages = messages;
  s.fields = fields;
  s.enums = enums;
  s.values = values;
  return s;
}

// Lets a row add option counters to a Shape within a single expression. The totals come in by
// value, so fn edits a private copy through the pointer and that copy is returned. Counters that
// fn leaves alone keep their starting value and are still compared.
template <typename Fn>
DeclarationTotals With(DeclarationTotals s, Fn fn) {
  fn(&s);
  return s;
}

// Each row starts with a lambda that captures nothing, which is what lets it convert to the plain
// function pointer in FileCase. Files that are represented by a top-level enum go through the
// generated X_descriptor() function, the others through a message's static descriptor().
std::vector<FileCase> FileCases() {
  return {
      {[] { return proto::http::Device::descriptor()->file(); },
       "http_common.proto", "proto.http", {}, Shape(2, 0, 2, 18)},
      {[] { return proto::localization::Country::descriptor()->file(); },
       "localization.proto", "proto.localization", {}, Shape(3, 6, 1, 4)},
      {[] { return proto::navigation::NavigationObject::descriptor()->file(); },
       "navigation.proto", "proto.navigation", {"js_gen.proto"},
       With(Shape(1, 2, 1, 23), [](DeclarationTotals* s) {
         s->super_class = 1;
         s->include_string_names = 1;
       })},
      {[] { return proto::feedback::LikeState::descriptor()->file(); },
       "feedback.proto", "proto.feedback", {}, Shape(5, 12, 0, 0)},
      {[] { return proto::user_requests::Button::descriptor()->file(); },
       "user_requests_common.proto", "proto.user_requests", {}, Shape(2, 5, 2, 10)},
      {[] { return proto::ranking_feature::RankingFeature_descriptor()->file(); },
       "ranking_feature.proto", "proto.ranking_feature", {"js_gen.proto"},
       With(Shape(0, 0, 1, 34), [](DeclarationTotals* s) { s->include_string_names = 1; })},
      {[] { return proto::sidebar::SidebarData::descriptor()->file(); },
       "sidebar.proto", "proto.sidebar",
       {"affinity.proto", "folders_common.proto", "js_gen.proto"},
       With(Shape(6, 32, 0, 0), [](DeclarationTotals* s) { s->omit_message = 1; })},
      {[] { return proto::clientperf::Timing_descriptor()->file(); },
       "clientperf.proto", "proto.clientperf", {"js_gen.proto"},
       With(Shape(0, 0, 2, 53 + 124), [](DeclarationTotals* s) { s->include_string_names = 2; })},
      {[] { return proto::metrics::Metric::descriptor()->file(); },
       "metrics.proto", "proto.metrics", {"clientperf.proto", "js_gen.proto"},
       With(Shape(5, 24, 1, 2), [](DeclarationTotals* s) { s->omit_message = 1; })},
      {[] { return proto::experiment::Value::descriptor()->file(); },
       "experiment_common.proto", "proto.experiment", {"js_gen.proto"},
       With(Shape(5, 22, 7, 88), [](DeclarationTotals* s) { s->read_only = 1; })},
      {[] { return proto::users::UserPreferences::descriptor()->file(); },
       "users_common.proto", "proto.users",
       {"js_gen.proto", "files.proto", "http_common.proto", "localization.proto",
        "navigation.proto", "threads_common.proto", "section.proto", "vantorelle.proto"},
       With(Shape(52, 250, 18, 149), [](DeclarationTotals* s) {
         s->omit_message = 2;
         s->super_class = 1;
         s->read_only = 1;
         s->field_number_constants = 1;
         s->include_string_names = 2;
         s->include_all_values = 1;
       })},
      {[] { return proto::teams::CompanyStub::descriptor()->file(); },
       "teams_common.proto", "proto.teams",
       {"js_gen.proto", "files.proto", "ekm_common.proto", "vantorelle.proto"},
       With(Shape(42, 222, 29, 111), [](DeclarationTotals* s) {
         // Only the counters that differ from the starting value are listed. The packed field in
         // this file is looked at by name in EmbeddedTypesResolveAcrossFiles, which checks
         // PinnedThread.dirty.
         s->field_number_constants = 1;
         s->include_all_values = 1;
         s->packed = 1;
       })},
      {[] { return proto::rollouts::RolloutState::descriptor()->file(); },
       "rollouts.proto", "proto.rollouts", {"experiment_common.proto", "js_gen.proto"},
       With(Shape(4, 811, 2, 9), [](DeclarationTotals* s) {
         s->read_only = 2;
         s->omit_message = 1;
         // Two separate groups of RolloutState flags: 19 scattered through the first run and all
         // 194 of the third run, which are fields 297 to 490. StateDeclaresThreeRuns checks the
         // same split field by field, so both places change together.
         s->omit_field = 19 + 194;
       })},
  };
}

TEST(AccountSchemaFilesTest, DeclareWhatTheSchemaStates) {
  // The vector returned by FileCases is a temporary, but the range-for keeps it alive for the
  // whole loop, so the reference c stays valid.
  for (const FileCase& c : FileCases()) {
    SCOPED_TRACE(c.name);
    const FileDescriptor* file = c.file();
    // An ASSERT leaves the whole test function, so a missing descriptor also stops the rows after
    // it. The EXPECT lines below let the remaining checks and rows run.
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(c.name, file->name());
    EXPECT_EQ(c.package, file->package());
    // The wire tests below rest on proto2 rules: fields track whether they were set, defaults can
    // be declared, and enum numbers that are not declared are kept as unknown fields.
    EXPECT_EQ(FileDescriptor::SYNTAX_PROTO2, file->syntax());
    EXPECT_EQ("com.kavo.proto", file->options().java_package());
    const std::string& pkg = file->package();
    // The outer class name has to equal the last part of the package, for example "user_requests"
    // for proto.user_requests. Without a dot, rfind gives npos, and npos + 1 wraps to 0, so the
    // whole package name would be used.
    EXPECT_EQ(pkg.substr(pkg.rfind('.') + 1), file->options().java_outer_classname());

    EXPECT_EQ(c.imports, Imports(file));

    const DeclarationTotals got = CountDeclarations(file);
    // Totals are compared one at a time so that a failure names the counter that moved. No row
    // sets deprecated or allow_alias, so for those two the starting value is what is expected.
    const DeclarationTotals& want = c.shape;
    EXPECT_EQ(want.messages, got.messages);
    EXPECT_EQ(want.fields, got.fields);
    EXPECT_EQ(want.enums, got.enums);
    EXPECT_EQ(want.values, got.values);
    EXPECT_EQ(want.omit_message, got.omit_message);
    EXPECT_EQ(want.super_class, got.super_class);
    EXPECT_EQ(want.read_only, got.read_only);
    EXPECT_EQ(want.field_number_constants, got.field_number_constants);
    EXPECT_EQ(want.omit_field, got.omit_field);
    EXPECT_EQ(want.include_string_names, got.include_string_names);
    EXPECT_EQ(want.include_all_values, got.include_all_values);
    EXPECT_EQ(want.packed, got.packed);
    EXPECT_EQ(want.deprecated, got.deprecated);
    EXPECT_EQ(want.allow_alias, got.allow_alias);
    for (const Descriptor* d : AllMessages(file)) {
      const auto& o = d->options();
      // GetExtension would return the option's default on a message that does not carry it, so
      // HasExtension limits the check to messages that do. The message's full name is added to the
      // failure text because the trace only names the file.
      if (o.HasExtension(js_gen::super_class)) {
        EXPECT_EQ("ModelObject", o.GetExtension(js_gen::super_class)) << d->full_name();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Rollout flags.

TEST(RolloutFlagsTest, StateDeclaresThreeRuns) {
  // The 491 fields are read by declaration index: 0 to 295 are the first run, 296 is
  // experiment_state, and 297 to 490 are the third run. That makes 296 + 1 + 194. A flag added to
  // the first run shifts every later index used in this test.
  const Descriptor* d = proto::rollouts::RolloutState::descriptor();
  ASSERT_EQ(491, d->field_count());
  std::set<int> numbers;
  std::set<std::string> names;
  int omitted_in_first_run = 0;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    SCOPED_TRACE(f->name());
    // insert().second is false when the value was already there, so a repeated number fails on the
    // field that repeats it. The set is ordered, which the lowest and highest number checks after
    // the loop depend on.
    EXPECT_TRUE(numbers.insert(f->number()).second);
    EXPECT_TRUE(names.insert(f->name()).second);
    EXPECT_EQ(FieldDescriptor::LABEL_OPTIONAL, f->label());
    // Flags declare no default of their own, so an unset flag reads as false and can still be told
    // apart from one sent as false.
    EXPECT_FALSE(f->has_default_value());
    // When the option is absent, GetExtension returns its default, so no HasExtension check is
    // needed before reading it.
    const bool omitted = f->options().GetExtension(js_gen::omit_field);
    if (i < 296) {
      EXPECT_EQ(FieldDescriptor::TYPE_BOOL, f->type());
      // The first run must rise strictly by number. Index 0 has no field before it, hence the
      // guard. Gaps are allowed.
      if (i > 0) {
        EXPECT_LT(d->field(i - 1)->number(), f->number());
      }
      if (omitted) ++omitted_in_first_run;
    } else if (i == 296) {
      EXPECT_EQ("experiment_state", f->name());
      // Its number, 200, lies inside the range of the flag numbers, so the end of the first run
      // can only be told by position and not by number.
      EXPECT_EQ(200, f->number());
      EXPECT_EQ(proto::rollouts::ExperimentState::descriptor(), f->message_type());
      EXPECT_FALSE(omitted);
    } else {
      EXPECT_EQ(FieldDescriptor::TYPE_BOOL, f->type());
      EXPECT_TRUE(omitted);
    }
  }
  EXPECT_EQ(19, omitted_in_first_run);
  // The ends are taken over all three runs together, so a new flag numbered below 158 or above
  // 1151 in any of them has to be reflected here.
  EXPECT_EQ(158, *numbers.begin());
  EXPECT_EQ(1151, *numbers.rbegin());
  // The third run is in its own order, not by number.
  EXPECT_EQ("ios_load_object_for_thread_msg", d->field(297)->name());
  // First and last entry of the third run. Fixing both ends together with the field count catches
  // a flag added, dropped or moved at either edge.
  EXPECT_EQ(473, d->field(297)->number());
  EXPECT_EQ("mute_notifications_in_favorites", d->field(490)->name());
  EXPECT_EQ(1023, d->field(490)->number());
}

// Walks the first run of RolloutState and RolloutSpec side by side, with i indexing the state and
// j the spec. One flag has no rule, so from that flag on j is one behind i. Name and number must
// agree in both messages.
TEST(RolloutFlagsTest, SpecHasARuleForEachFlagOfTheFirstRun) {
  const Descriptor* state = proto::rollouts::RolloutState::descriptor();
  const Descriptor* spec = proto::rollouts::RolloutSpec::descriptor();
  const Descriptor* rule = proto::rollouts::RolloutSpec_Rule::descriptor();
  // This is 295 rules plus updated_usec. Checking it before the loop also keeps spec->field(j++)
  // in range, because j can advance at most 296 times.
  ASSERT_EQ(296, spec->field_count());
  int j = 0;
  for (int i = 0; i < 296; ++i) {
    const FieldDescriptor* flag = state->field(i);
    if (flag->name() == "storage_access_api_flow") {
      EXPECT_EQ(1078, flag->number());
      // The lookup by name proves that the rule is absent, and not just declared at another
      // position. The continue leaves j where it is, so the next flag is compared with the rule
      // that would otherwise have been skipped.
      EXPECT_EQ(nullptr, spec->FindFieldByName(flag->name()));
      continue;
    }
    const FieldDescriptor* f = spec->field(j++);
    SCOPED_TRACE(flag->name());
    EXPECT_EQ(flag->name(), f->name());
    EXPECT_EQ(flag->number(), f->number());
    EXPECT_EQ(FieldDescriptor::LABEL_OPTIONAL, f->label());
    EXPECT_EQ(rule, f->message_type());
    // The flag in RolloutState may carry omit_field, as 19 of the first run do, but its rule must
    // not.
    EXPECT_FALSE(f->options().GetExtension(js_gen::omit_field));
  }
  // Exactly one flag was skipped: 296 - 1 = 295. This also makes index 295, read next, the first
  // field after the rules.
  ASSERT_EQ(295, j);
  const FieldDescriptor* updated = spec->field(295);
  EXPECT_EQ("updated_usec", updated->name());
  EXPECT_EQ(500, updated->number());
  EXPECT_EQ(FieldDescriptor::TYPE_INT64, updated->type());
  // experiment_state is part of the state only. Both its number and its name are looked up, so a
  // rule that reused either one would be noticed.
  EXPECT_EQ(nullptr, spec->FindFieldByNumber(200));
  EXPECT_EQ(nullptr, spec->FindFieldByName("experiment_state"));
}

// Pins name and number together. Generated code uses the name while the wire carries the number,
// so renumbering a flag would still compile but would no longer match data that was already
// written.
TEST(RolloutFlagsTest, FlagsTheCoreReads) {
  struct {
    const char* name;
    int number;
  } cases[] = {
      {"partial_eventual_sync", 485},
      {"syncer_position_path_update", 514},
      {"syncer_db_migration", 846},
      {"live_apps_versioning", 1003},
      {"allow_likes_for_new_message_types", 1082},
  };
  const Descriptor* d = proto::rollouts::RolloutState::descriptor();
  for (const auto& c : cases) {
    const FieldDescriptor* f = d->FindFieldByName(c.name);
    ASSERT_NE(nullptr, f) << c.name;
    EXPECT_EQ(c.number, f->number()) << c.name;
  }
  proto::rollouts::RolloutState state;
  // Three cases in one message: one flag set to true, one set to false, and partial_eventual_sync
  // left unset. After the round trip all three must still be distinguishable.
  state.set_syncer_db_migration(true);
  state.set_allow_likes_for_new_message_types(false);
  proto::rollouts::RolloutState back;
  ASSERT_TRUE(back.ParseFromString(state.SerializeAsString()));
  EXPECT_TRUE(back.syncer_db_migration());
  // A flag sent as false still counts as set and is written back.
  EXPECT_TRUE(back.has_allow_likes_for_new_message_types());
  EXPECT_FALSE(back.allow_likes_for_new_message_types());
  EXPECT_FALSE(back.has_partial_eventual_sync());
  EXPECT_EQ(state.SerializeAsString(), back.SerializeAsString());
}

TEST(RolloutFlagsTest, EmptyStateAndUnknownFlags) {
  proto::rollouts::RolloutState state;
  EXPECT_EQ(0u, state.ByteSizeLong());
  EXPECT_FALSE(state.live_apps_versioning());
  // Reading a submessage that was not set gives its default instance and does not create it in
  // state. That is why compact_navigation is true here: its declared default applies although
  // nothing was received.
  const auto& es = state.experiment_state();
  EXPECT_EQ(proto::rollouts::ExperimentState::TOUR_DEFAULT, es.tour_type());
  EXPECT_FALSE(es.suppress_team_promo());
  EXPECT_FALSE(es.simplify());
  EXPECT_TRUE(es.compact_navigation());
  EXPECT_FALSE(es.has_spec());

  // Field 1200 (a flag added later by the server) set to true.
  const std::string wire = std::string("\x80\x4b\x01", 3);
  // The tag bytes 80 4b decode to 75 * 128 = 9600, which is field 1200 with wire type 0, and the
  // last byte is the value 1. Parsing succeeds, the field is held among the unknown ones, and
  // serializing gives back the same three bytes.
  ASSERT_TRUE(state.ParseFromString(wire));
  EXPECT_FALSE(state.unknown_fields().empty());
  EXPECT_EQ(wire, state.SerializeAsString());
}

// ---------------------------------------------------------------------------
// Spot facts across the files.

struct FieldCase {
  // Full name with package and any enclosing messages, such as
  // proto.users.ControlFlowStates.State. It is passed to FindField together with the field name.
  const char* message;
  const char* field;
  int number;
  // True only when the schema itself writes a default. Banner.sequence has "0" with true while
  // MetricConfig.deprecated has "false" with false: the first default is declared, the second is
  // just what its type gives.
  bool explicit_default;
  // Text of the value read while the field is unset, with enums written as NAME=number. It is not
  // compared for message fields, so the empty text in those rows says nothing about them.
  const char* unset;
};

// An enum field without a declared default reads as the first value declared, which need not be 0:
// ClientperfMetric.metric gives 46 and the experiment field gives 1. Putting a new value at the
// front of such an enum would change what unset fields mean.
const FieldCase kFieldCases[] = {
    {"proto.feedback.LikeState", "liked", 1, true, "true"},
    {"proto.feedback.LikeState", "emoji_name", 4, true, "thumbsup"},
    {"proto.localization.CountryBasedFormatting", "date_format", 2, false, ""},
    {"proto.navigation.NavigationObject", "location", 2, false, "UNKNOWN_LOCATION=0"},
    {"proto.user_requests.Button", "type", 1, false, "HIDE=0"},
    {"proto.sidebar.SidebarFolderObject", "visibility", 3, false, "NO_VISIBILITY=0"},
    {"proto.sidebar.SidebarItem", "fallback_title", 9, false, ""},
    {"proto.users.NotificationSettings", "mobile_notify_thread_opens", 7, true, "true"},
    {"proto.users.NotificationSettings", "mute_broadcast", 6, true, "false"},
    {"proto.users.Email", "show_on_profile", 4, true, "true"},
    {"proto.users.AddressBookContact", "explicitly_added", 5, true, "true"},
    {"proto.users.AddressBookContact", "id", 6, false, ""},
    {"proto.users.AndroidDevice", "package", 13, false, ""},
    {"proto.users.UserPreferences", "sidebar_width_deprecated", 3, true, "210"},
    {"proto.users.UserPreferences", "color_theme", 17, true, "LIGHT=0"},
    {"proto.users.UserPreferences.ChannelPreference", "in_drawer", 2, true, "true"},
    {"proto.users.SignupChannel", "device", 1, true, "UNKNOWN=2"},
    {"proto.users.Incentives", "state", 1, true, "NOT_STARTED=0"},
    {"proto.users.ControlFlowStates.State", "vidoza_tour", 6, false, "UNSTARTED=0"},
    {"proto.users.RecentlyPickedImage", "view_tracking", 8, false, ""},
    {"proto.teams.VantorelleSSOData", "access_level", 9, true, "COMMENT=2"},
    {"proto.teams.VantorelleSSOData", "c2c_access_token__xkfh", 16, false, ""},
    {"proto.teams.CompanyPrivacySettings", "privacy_type", 1, true, "SECRET=3"},
    {"proto.teams.CompanyPrivacySettings", "company_mode", 2, true, "NONE=0"},
    {"proto.teams.Banner", "sequence", 1, true, "0"},
    {"proto.teams.Banner", "color_scheme", 6, true, "BRIGHT_BLUE=0"},
    {"proto.teams.FolderSyncingSetting", "permission_level", 1, true, "OFF=1"},
    {"proto.teams.BillingRecord", "dominant_vantorelle_billing_tier", 29, true, "BILLING_TIER_2=2"},
    {"proto.teams.BillingRecord", "dominant_vantorelle_add_on", 30, false, "BILLING_ADD_ON_0=0"},
    {"proto.teams.CompanyStub", "vantorelle_visibility_reports_enabled", 18, true, "true"},
    {"proto.teams.GroupUsage", "auto_adjust_manual", 13, true, "true"},
    {"proto.teams.SyncableGroup", "txn_id", 499, false, ""},
    {"proto.teams.SyncableGroup", "customer_data_fields", 504, false, ""},
    {"proto.metrics.ClientperfMetric", "metric", 1, false, "INBOX_PERMALINK_END_TO_END=46"},
    {"proto.metrics.MetricsConfig.MetricConfig", "deprecated", 13, false, "false"},
    {"proto.experiment.ClientExperimentSpec.Config", "experiment", 1, false, "NO_OP=1"},
    {"proto.experiment.ClientExperimentSpec", "at_glyph_mentions", 1, false, ""},
    {"proto.rollouts.ExperimentState", "compact_navigation", 8, true, "true"},
    {"proto.rollouts.ExperimentState", "tour_type", 1, true, "TOUR_DEFAULT=0"},
    {"proto.rollouts.RolloutSpec.Rule", "permillage", 19, true, "1000"},
    {"proto.rollouts.RolloutSpec.Rule", "level", 1, true, "NONE=0"},
};

TEST(AccountSchemaSpotTest, FieldNumbersAndUnsetValues) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    const FieldDescriptor* f = FindField(c.message, c.field);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.number, f->number());
    EXPECT_EQ(c.explicit_default, f->has_default_value());
    // A message field has no scalar default to turn into text. Presence of a default and the field
    // number are still checked for it above.
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      EXPECT_EQ(c.unset, DefaultText(f, kEnumWithNumber));
    }
  }
}

// Checks position and number of an enum value separately, because declaration order and numbering
// differ in these schemas: in NavigationLocation index 19 has number 27 and index 20 has number 6.
struct EnumCase {
  const char* name;
  // Zero-based position in the declaration, not the wire number.
  int index;
  const char* value;
  int number;
};

// Rows with index 0 matter most, since the first value is the implicit default of fields without
// one. Rows at the last index, such as Timing 52 of 53 values and Metric 123 of 124, match the
// totals given for clientperf.proto.
const EnumCase kEnumCases[] = {
    {"proto.http.Device.Type", 11, "KAVO_DEMO_ORG", 11},
    {"proto.http.Platform.Type", 5, "ADMIN_CONSOLE_WEB", 5},
    {"proto.navigation.NavigationLocation", 19, "TEAMS_CHATS", 27},
    {"proto.navigation.NavigationLocation", 20, "STARRED", 6},
    {"proto.navigation.NavigationLocation", 22, "SIGNALS", 8},
    {"proto.ranking_feature.RankingFeature", 2, "FULL_TEXT_MAX1_THREAD_AFFINITY", 28},
    {"proto.users.WalkthroughEnum.StepId", 0, "DESKTOP_DOCUMENT", 1},
    {"proto.users.ServiceImportEnum.Service", 0, "GOOGLE", 2},
    {"proto.users.NUXEnum.Screen", 0, "IMPORT_ADDRESS_BOOK", 1},
    {"proto.users.ApiToken.Scope", 0, "USER_READ", 1},
    {"proto.users.VidozaTourFlowEnum.State", 3, "AUTO_OPEN_WELCOME_DOC", 12},
    {"proto.teams.WorkgroupMemberEnum.Level", 0, "REMOVED", -10},
    {"proto.teams.CompanyMemberEnum.Level", 0, "REMOVED", -10},
    {"proto.teams.InvitedCompanyMemberEnum.Level", 1, "JOINED", -5},
    {"proto.teams.VantorelleSSOData.AccessLevel", 5, "VANTORELLE", -1},
    {"proto.teams.CompanyDomainEnum.Setting", 0, "AUTO_ADD", 1},
    {"proto.teams.Zoom.ActionType", 0, "START_MEETING", 1},
    {"proto.teams.BillingTierType", 7, "BILLING_TIER_7", 7},
    {"proto.clientperf.Timing", 52, "SPREADSHEET_10X_RENDER_END", 53},
    {"proto.clientperf.Metric", 0, "INBOX_PERMALINK_END_TO_END", 46},
    {"proto.clientperf.Metric", 72, "SPREADSHEET_10x_BATCH_UPDATE", 49},
    {"proto.clientperf.Metric", 123, "RECENT_VIEW_FIRST_RENDER", 128},
    {"proto.experiment.ExperimentEnum.Type", 0, "NO_OP", 1},
    {"proto.experiment.ExperimentEnum.Type", 44, "TEST_USER_ID_STRING", 1000},
    {"proto.experiment.ExperimentEnum.Type", 69, "TITLE_MATCH_SEARCH", 96},
    {"proto.rollouts.Level", 4, "ALL", 5},
};

TEST(AccountSchemaSpotTest, EnumValuesInDeclaredOrder) {
  for (const EnumCase& c : kEnumCases) {
    SCOPED_TRACE(std::string(c.name) + "." + c.value);
    const EnumDescriptor* e = FindEnum(c.name);
    ASSERT_NE(nullptr, e);
    // value(index) must not be called past the end, so this has to be an ASSERT that stops the
    // test before the two reads below.
    ASSERT_LT(c.index, e->value_count());
    EXPECT_EQ(c.value, e->value(c.index)->name());
    EXPECT_EQ(c.number, e->value(c.index)->number());
  }
}

TEST(AccountSchemaWireTest, ExplicitDefaultsAreNotWritten) {
  proto::feedback::LikeState like;
  EXPECT_TRUE(like.liked());
  EXPECT_EQ("thumbsup", like.emoji_name());
  EXPECT_FALSE(like.has_liked());
  EXPECT_EQ(0u, like.ByteSizeLong());
  // Sets the value that the field already reads as. Assigning it still marks the field as set, so
  // it is now written: tag 08 is field 1 with wire type 0, followed by 01.
  like.set_liked(true);
  EXPECT_EQ(std::string("\x08\x01", 2), like.SerializeAsString());
}

// A field's type name alone does not show which declaration it was bound to, so the full name of
// the resolved message is compared. A type of the same short name in another package would fail
// here.
TEST(AccountSchemaWireTest, EmbeddedTypesResolveAcrossFiles) {
  const auto* token = FindField("proto.teams.VantorelleSSOData", "c2c_access_token__xkfh");
  ASSERT_NE(nullptr, token);
  EXPECT_EQ("proto.ekm.EncryptedValue", token->message_type()->full_name());
  const auto* tracking = FindField("proto.users.RecentlyPickedImage", "view_tracking");
  ASSERT_NE(nullptr, tracking);
  EXPECT_EQ("proto.section.Section.ContentImage.ViewTracking",
            tracking->message_type()->full_name());
  const auto* dirty = FindField("proto.teams.PinnedThread", "dirty");
  ASSERT_NE(nullptr, dirty);
  // In proto2 a repeated field is packed only when the schema asks for it, so losing the option
  // would change the encoding of this field.
  EXPECT_TRUE(dirty->is_packed());
  EXPECT_EQ(4, dirty->number());
}

// Enums are encoded like int32, and negative ones are sign-extended to 64 bits. Tag 48 is 9 * 8 +
// 0, field 9 as a varint. The value -1 then takes nine bytes ff and a final 01, so the total is 11
// bytes.
TEST(AccountSchemaWireTest, NegativeEnumIsATenByteVarint) {
  proto::teams::VantorelleSSOData org;
  org.set_access_level(proto::teams::VantorelleSSOData::VANTORELLE);
  const std::string wire = org.SerializeAsString();
  EXPECT_EQ(std::string("\x48\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11), wire);
  proto::teams::VantorelleSSOData back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_EQ(-1, back.access_level());
  // A fresh message reads the declared default, number 2, which shows that the -1 above came from
  // the parsed bytes.
  EXPECT_EQ(proto::teams::VantorelleSSOData::COMMENT,
            proto::teams::VantorelleSSOData().access_level());
}

// Both messages start at zero bytes and must return what they were given. The input 08 07 is field
// 1 as a varint with value 7, and it has to survive parsing and serializing unchanged in each of
// them.
TEST(AccountSchemaWireTest, EmptyMessagesKeepWhatTheyParse) {
  proto::users::ExperimentSettings user;
  proto::teams::CompanyExperimentSettings company;
  EXPECT_EQ(0u, user.ByteSizeLong());
  EXPECT_EQ(0u, company.ByteSizeLong());
  const std::string wire("\x08\x07", 2);
  ASSERT_TRUE(user.ParseFromString(wire));
  ASSERT_TRUE(company.ParseFromString(wire));
  EXPECT_EQ(wire, user.SerializeAsString());
  EXPECT_EQ(wire, company.SerializeAsString());
}

TEST(AccountSchemaWireTest, UndeclaredEnumNumbersStayUnknown) {
  // ClientperfMetric.metric = 55, a number Metric does not declare.
  proto::metrics::ClientperfMetric m;
  // Tag 08 is field 1 as a varint, and hex 37 is 55. The number goes to the unknown fields, so
  // has_metric() stays false and metric() returns the first declared value, 46, while the original
  // bytes are still written back.
  const std::string wire("\x08\x37", 2);
  ASSERT_TRUE(m.ParseFromString(wire));
  EXPECT_FALSE(m.has_metric());
  EXPECT_EQ(proto::clientperf::INBOX_PERMALINK_END_TO_END, m.metric());
  EXPECT_EQ(wire, m.SerializeAsString());

  // A field 1 on CountryBasedFormatting, which only declares field 2. Known
  // fields are written first, so put field 2 first to compare bytes.
  proto::localization::CountryBasedFormatting f;
  // Two length-delimited fields of one byte each: 12 01 y is field 2 and 0a 01 x is field 1. Only
  // field 2 ends up in date_format.
  const std::string wire2("\x12\x01y\x0a\x01x", 6);
  ASSERT_TRUE(f.ParseFromString(wire2));
  EXPECT_EQ("y", f.date_format());
  EXPECT_EQ(wire2, f.SerializeAsString());
}

}  // namespace
