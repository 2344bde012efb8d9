// Object kinds, generator options and the log record.

#include <set>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "affinity.pb.h"
#include "id.pb.h"
#include "js_gen.pb.h"
#include "syncer.pb.h"

namespace {

using google::protobuf::DescriptorPool;

// value(i) takes a position in declaration order, while number() is what goes on the wire, and the
// two differ: position 6 holds USER, whose number is 4. The count is asserted first because
// value() must not be given an index past the end.
TEST(IdTypeTest, FiftyFourKindsInFileOrder) {
  const auto* type = proto::id::Type_descriptor();
  ASSERT_EQ(54, type->value_count());
  EXPECT_EQ("THREAD", type->value(0)->name());
  EXPECT_EQ("MESSAGE", type->value(3)->name());
  EXPECT_EQ("THREAD_MEMBER", type->value(4)->name());
  EXPECT_EQ("USER", type->value(6)->name());
  EXPECT_EQ(4, type->value(6)->number());
  EXPECT_EQ("COLLAB", type->value(53)->name());
  EXPECT_EQ(92, type->value(53)->number());
}

// The set is filled from the descriptor, so the loop compares the generated range check with the
// schema itself and follows along when a kind is added between -2 and 130. The three calls after
// the loop name gaps that have to stay unassigned.
TEST(IdTypeTest, IsValidAcceptsExactlyTheKinds) {
  const auto* type = proto::id::Type_descriptor();
  std::set<int> kinds;
  for (int i = 0; i < type->value_count(); ++i) kinds.insert(type->value(i)->number());
  for (int n = -2; n <= 130; ++n) {
    EXPECT_EQ(kinds.count(n) == 1, proto::id::Type_IsValid(n)) << n;
  }
  EXPECT_FALSE(proto::id::Type_IsValid(93));
  EXPECT_FALSE(proto::id::Type_IsValid(6));
  EXPECT_FALSE(proto::id::Type_IsValid(64));
}

TEST(IdTypeTest, NestedTypeNamesResolveToTheKindEnum) {
  // FamilySpec.root must be the object kind, not ChecksumFormulaSpec.Type.
  const auto* root = proto::id::ChecksumFormulaSpec_FamilySpec::descriptor()->FindFieldByName("root");
  ASSERT_NE(nullptr, root);
  // Comparing pointers is enough, because the generated pool holds one descriptor per type; a
  // same-named enum from another scope would have a different address.
  EXPECT_EQ(proto::id::Type_descriptor(), root->enum_type());
}

TEST(GeneratorOptionsTest, DeclaredInOrderOnTheRightOptions) {
  const auto* file =
      DescriptorPool::generated_pool()->FindFileByName("js_gen.proto");
  ASSERT_NE(nullptr, file);
  // This assertion also bounds the loop below, which indexes both the seven names and the file's
  // extensions.
  ASSERT_EQ(7, file->extension_count());
  const char* order[] = {"omit_message", "super_class", "read_only",
                         "generate_field_number_constants", "omit_field",
                         "include_string_names", "include_all_values"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(order[i], file->extension(i)->name());

  struct Case {
    const char* name;
    int number;
    const char* extendee;
  } cases[] = {
      {"omit_field", 50002, "google.protobuf.FieldOptions"},
      {"omit_message", 50003, "google.protobuf.MessageOptions"},
      {"super_class", 50004, "google.protobuf.MessageOptions"},
      {"include_string_names", 50005, "google.protobuf.EnumOptions"},
      {"read_only", 50006, "google.protobuf.MessageOptions"},
      {"generate_field_number_constants", 50007, "google.protobuf.MessageOptions"},
      {"include_all_values", 50008, "google.protobuf.EnumOptions"},
  };
  // The rows run by number, not by declaration: omit_message is declared first but has 50003. For
  // an extension, containing_type() is the options message being extended.
  for (const auto& c : cases) {
    const auto* ext = DescriptorPool::generated_pool()->FindExtensionByName(
        std::string("js_gen.") + c.name);
    ASSERT_NE(nullptr, ext) << c.name;
    EXPECT_EQ(c.number, ext->number()) << c.name;
    EXPECT_EQ(c.extendee, ext->containing_type()->full_name()) << c.name;
  }
}

TEST(GeneratorOptionsTest, ReadableThroughDescriptors) {
  EXPECT_TRUE(proto::id::GroupTombstone::descriptor()->options().GetExtension(js_gen::omit_message));
  // GetExtension returns the default when the option is absent, so this holds for an unset option
  // as well as for one set to false.
  EXPECT_FALSE(proto::id::TagGroup::descriptor()->options().GetExtension(js_gen::omit_message));
  EXPECT_TRUE(syncer::LogMessage::descriptor()->options().GetExtension(js_gen::read_only));
}

TEST(LogMessageTest, BinaryRoundTripAndDefaults) {
  syncer::LogMessage empty;
  EXPECT_EQ(syncer::LogMessage_Level_DATA, empty.level());

  syncer::LogMessage m;
  m.set_level(syncer::LogMessage_Level_WARN);
  m.set_file("syncer/core/log.cc");
  m.set_line(42);
  m.set_function("void f()");
  m.set_message("hello");
  m.set_time(1700000000000000LL);
  std::string bytes;
  ASSERT_TRUE(m.SerializeToString(&bytes));
  syncer::LogMessage back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  // Comparing the bytes covers all six fields at once, including those without a check of their
  // own below.
  EXPECT_EQ(m.SerializeAsString(), back.SerializeAsString());
  EXPECT_EQ("hello", back.message());
  EXPECT_EQ(syncer::LogMessage_Level_WARN, back.level());
}

TEST(SourceTest, ValuesAndDefaults) {
  // The type numbers have a gap at 15, so a loop up to the highest number would meet a value that
  // is not declared.
  EXPECT_FALSE(syncer::Source_Type_IsValid(15));
  EXPECT_EQ("ZERO_PARTIAL", syncer::Source_Type_Name(syncer::Source_Type_ZERO_PARTIAL));
  EXPECT_EQ(19, syncer::Source_Type_ZERO_PARTIAL);
  EXPECT_EQ(3, syncer::MergedState_Type_descriptor()->value_count());
}

TEST(AffinityTest, OwnNumbering) {
  EXPECT_EQ(2, proto::affinity::THREAD);
  EXPECT_EQ(9, proto::affinity::ObjectType_descriptor()->value_count());
  EXPECT_EQ(11, proto::affinity::Reason_descriptor()->value_count());
}

}  // namespace
