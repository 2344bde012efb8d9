// The kind factory, the common-field readers and the resync marking.

#include "syncer/core/store/type.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "syncer/core/base/log.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// A server-form id (11 bytes, "A" at index 3) of the kind with this character.
std::string ServerId(char kind) { return std::string("abcA") + kind + "Aabcde"; }

// One expected row of the factory: a kind number and the message class that the type object made
// for it must create.
struct KindCase {
  int number;
  const char* message;  // full name of the kind's message class, or null
};

// The factory test treats a number absent from this table as a kind without a message class, so a
// kind that gains one needs a row here. Numbers 2 and 79 both name syncer.Section: plain and cell
// sections share a message but have separate type classes.
const KindCase kKnownKinds[] = {
    {0, "syncer.Thread"},
    {1, "syncer.Document"},
    {2, "syncer.Section"},
    {3, "syncer.Message"},
    {4, "syncer.User"},
    {5, "syncer.ThreadMember"},
    {9, "syncer.Contact"},
    {14, "syncer.Folder"},
    {15, "syncer.FolderMember"},
    {16, "syncer.FolderObject"},
    {17, "syncer.Workgroup"},
    {18, "syncer.WorkgroupMember"},
    {22, "syncer.InvitedThreadMember"},
    {23, "syncer.InvitedFolderMember"},
    {25, "syncer.ServiceImport"},
    {26, "syncer.FolderUser"},
    {27, "syncer.UserRequest"},
    {28, "syncer.Company"},
    {29, "syncer.CompanyMember"},
    {30, "syncer.Signal"},
    {33, "syncer.InvitedCompanyMember"},
    {35, "syncer.ElementConfig"},
    {79, "syncer.Section"},
    {84, "syncer.VantorelleRecord"},
    {88, "syncer.VantorelleRecordView"},
    {89, "syncer.VantorelleRecordDescribeView"},
    {90, "syncer.VantorelleRecordDescribeLayoutsView"},
};

// Answers null for a number without a row, which the factory test reads as "expect an UnknownType
// that creates no message".
const char* KnownMessage(int number) {
  for (const auto& c : kKnownKinds) {
    if (c.number == number) return c.message;
  }
  return nullptr;
}

TEST(TypeFactoryTest, EveryNumberGivesItsOwnNumberBack) {
  // The range starts below zero and ends well past the last row, 90, so negative and unassigned
  // numbers go through the cast too. ForIdType() must answer with an object for them as well, and
  // that object must keep the number it was asked for: 93 gives an UnknownType whose type() is 93.
  for (int number = -3; number <= 200; ++number) {
    std::unique_ptr<Type> type(Type::ForIdType(static_cast<proto::id::Type>(number)));
    ASSERT_NE(nullptr, type);
    EXPECT_EQ(number, static_cast<int>(type->type())) << number;
    std::unique_ptr<Message> message(type->NewMessage());
    const char* expected = KnownMessage(number);
    if (expected == nullptr) {
      EXPECT_EQ(nullptr, message) << number;
      EXPECT_NE(nullptr, dynamic_cast<types::UnknownType*>(type.get())) << number;
    } else {
      ASSERT_NE(nullptr, message) << number;
      EXPECT_EQ(expected, message->GetDescriptor()->full_name()) << number;
      // A new message must serialize to zero bytes, so NewMessage() may not fill in an id or any
      // other field in advance.
      EXPECT_EQ(0u, message->ByteSizeLong()) << number;
    }
  }
}

TEST(TypeFactoryTest, ClassesOfSelectedKinds) {
  std::unique_ptr<Type> thread(Type::ForIdType(proto::id::THREAD));
  EXPECT_NE(nullptr, dynamic_cast<types::Thread*>(thread.get()));
  std::unique_ptr<Type> cell(Type::ForIdType(proto::id::CELL_SECTION));
  EXPECT_NE(nullptr, dynamic_cast<types::CellSection*>(cell.get()));
  // CellSection does not derive from Section, so a cast to types::Section does not catch cells
  // even though both kinds use the same message class.
  EXPECT_EQ(nullptr, dynamic_cast<types::Section*>(cell.get()));
  std::unique_ptr<Type> collab(Type::ForIdType(proto::id::COLLAB));
  EXPECT_NE(nullptr, dynamic_cast<types::UnknownType*>(collab.get()));
}

// The kind comes from the id alone. In the server form the character at index 4 decides, and the
// cases fit A-Z as 0 to 25 followed by a-z from 26: 'j' is 26 + 9 = 35 and 'f' is 26 + 5 = 31. The
// "s:" and "qz:" ids give 79 and 84, while the empty id and free text give 93.
TEST(TypeFactoryTest, GetClassifiesTheId) {
  struct {
    std::string id;
    int kind;
  } cases[] = {
      {ServerId('A'), 0}, {ServerId('C'), 2},  {ServerId('j'), 35},
      {"s:row;col", 79},  {"qz:record", 84},   {"not an id", 93},
      {"", 93},           {ServerId('f'), 31},  // a kind without a class
  };
  for (const auto& c : cases) {
    std::unique_ptr<Type> type(Type::Get(c.id));
    EXPECT_EQ(c.kind, static_cast<int>(type->type())) << c.id;
  }
}

// Two different failures are kept apart: an id shorter than six bytes gives -1, while one that is
// long enough but has no known form gives 93. "abcde" and "qz:abc" sit on either side of that
// limit.
TEST(TypeFactoryTest, ForMessageNeedsSixBytesOfId) {
  syncer::Thread thread;
  struct {
    std::string id;
    int kind;
  } cases[] = {
      {"", -1}, {"abc", -1}, {"abcde", -1}, {"qz:abc", 84}, {ServerId('D'), 3}, {"xxxxxx", 93},
  };
  for (const auto& c : cases) {
    thread.set_id(c.id);
    std::unique_ptr<Type> type(Type::ForMessage(thread));
    EXPECT_EQ(c.kind, static_cast<int>(type->type())) << c.id;
  }
}

TEST(TypeFactoryTest, ForEachTypeVisitsTheFiftyFourKindsInOrder) {
  std::vector<int> seen;
  types::ForEachType([&seen](const Type& type) { seen.push_back(type.type()); });
  // Rising numbers between 0 and 92 rule out duplicates, and 54 visits in that span mean that the
  // enum has gaps. The walk covers more than the 27 rows of kKnownKinds, so a callback also meets
  // kinds without a message class.
  ASSERT_EQ(54u, seen.size());
  EXPECT_EQ(0, seen.front());
  EXPECT_EQ(92, seen.back());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(proto::id::Type_IsValid(seen[i]));
    if (i > 0) {
      EXPECT_LT(seen[i - 1], seen[i]);
    }
  }
}

// Sets the common block of `object` through reflection, by field number.
void FillCommonBlock(Message* object, const std::string& id, int temp_id_field) {
  const Reflection* r = object->GetReflection();
  const auto* d = object->GetDescriptor();
  // The lookup gives null for a number the message lacks, and the setters below cannot work with a
  // null field. Callers may therefore pass only messages that have the whole block.
  auto field = [d](int number) { return d->FindFieldByNumber(number); };
  r->SetString(object, field(1), id);
  r->SetInt64(object, field(2), 41);
  r->SetBool(object, field(3), true);
  r->SetString(object, field(temp_id_field), "temp:A" + id);
  r->SetString(object, field(102), "root-" + id);
  // The value needs all 64 bits, so a reader that narrowed the checksum would fail the comparison.
  r->SetUInt64(object, field(103), 0xfeedfacecafebeefULL);
  r->SetUInt64(object, field(104), 7);
  r->SetBool(object, field(105), true);
  r->SetInt64(object, field(115), 9);
  r->AddInt32(object, field(4), 0);
}

// Every known kind answers the readers from its accessors exactly as the
// reflection readers of the base class do.
TEST(KnownTypeTest, AccessorsAgreeWithReflectionOnEveryKind) {
  // UnknownType has no accessors of its own and reads through the base class, which makes it the
  // reference for the other types here.
  const types::UnknownType reflection(-1);
  for (const auto& c : kKnownKinds) {
    // Sections do not keep their temporary id in field 100 and follow their own rules for root id
    // and checksum, so FillCommonBlock() does not suit them. SectionAndCellSectionExceptions
    // covers them.
    if (c.number == proto::id::SECTION || c.number == proto::id::CELL_SECTION) continue;
    std::unique_ptr<Type> type(Type::ForIdType(static_cast<proto::id::Type>(c.number)));
    std::unique_ptr<Message> object(type->NewMessage());
    FillCommonBlock(object.get(), "id" + std::to_string(c.number), 100);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(reflection.id(*object), type->id(*object));
    EXPECT_EQ(41, type->sequence(*object));
    EXPECT_EQ(9, type->overlay_sequence(*object));
    EXPECT_TRUE(type->deleted(*object));
    EXPECT_EQ(reflection.temp_id(*object), type->temp_id(*object));
    EXPECT_EQ("root-id" + std::to_string(c.number), type->root_id(*object));
    EXPECT_EQ(0xfeedfacecafebeefULL, type->part_checksum(*object));
    EXPECT_EQ(7u, type->modality(*object));
    EXPECT_TRUE(type->is_guest(*object));
    EXPECT_TRUE(type->is_dirty(*object));  // a list holding only 0 is dirty
    EXPECT_FALSE(type->is_pending(*object));
    EXPECT_EQ(reflection.is_dirty(*object), type->is_dirty(*object));
  }
}

TEST(KnownTypeTest, RootIdPresenceVersusEmptiness) {
  const types::Thread thread_type;
  const types::UnknownType reflection(-1);
  syncer::Thread thread;
  thread.set_id("thread-id");
  // With no root id set at all, both readers answer with the object's own id, so a thread is its
  // own root.
  EXPECT_EQ("thread-id", thread_type.root_id(thread));
  EXPECT_EQ("thread-id", reflection.root_id(thread));
  thread.set_root_id("");
  // Present but empty: the accessor-based reader keeps "", the reflection
  // reader falls back to the id.
  EXPECT_EQ("", thread_type.root_id(thread));
  EXPECT_EQ("thread-id", reflection.root_id(thread));
}

TEST(KnownTypeTest, SectionAndCellSectionExceptions) {
  const types::Section section_type;
  const types::CellSection cell_type;
  syncer::Section section;
  section.set_id("s:r;c");
  EXPECT_EQ("", section_type.root_id(section));  // no thread id
  section.set_thread_id("the-thread");
  section.set_root_id("other-root");
  // A section's root is its thread: the root_id field, set to another value just above, is
  // ignored.
  EXPECT_EQ("the-thread", section_type.root_id(section));
  section.set_part_checksum(77);
  section.set_is_antimatter_section(true);
  // For an antimatter section the Section type answers 0 in place of the stored 77, while the
  // CellSection type returns the stored value for the same message.
  EXPECT_EQ(0u, section_type.part_checksum(section));
  EXPECT_EQ(77u, cell_type.part_checksum(section));
  section.set_temp_id("temp:Cabc");
  EXPECT_EQ("temp:Cabc", section_type.temp_id(section));
  EXPECT_EQ("temp:Cabc", cell_type.temp_id(section));
  // The thread id set above does not help here: a cell section has no root to give, so the call
  // answers "" and logs a warning. It must stay directly before the log is read, because only the
  // latest entry is fetched and another logged line would take its place.
  EXPECT_EQ("", cell_type.root_id(section));
  google::protobuf::RepeatedPtrField<LogMessage> after;
  Log::instance()->GetRecentMessages(&after, 1);
  ASSERT_EQ(1, after.size());
  EXPECT_EQ("root_id should not be called on cell section s:r;c", after[0].message());
  EXPECT_EQ(LogMessage_Level_WARN, after[0].level());
  EXPECT_EQ(proto::id::CELL_SECTION, cell_type.type());
  std::unique_ptr<Message> cell_message(cell_type.NewMessage());
  EXPECT_EQ("syncer.Section", cell_message->GetDescriptor()->full_name());
}

TEST(KnownTypeTest, ObjectOfAnotherClassIsReadByReflection) {
  // The accessors fit only the kind's own message class, so a Thread type given another class must
  // notice that and fall back to reflection.
  const types::Thread thread_type;
  syncer::Message message;
  message.set_id("message-id");
  message.set_sequence(5);
  EXPECT_EQ("message-id", thread_type.id(message));
  EXPECT_EQ(5, thread_type.sequence(message));
}

TEST(TypeTest, DefaultReadersOnMessagesLackingFields) {
  // A section has no field 100; a log record has none of the block.
  const types::UnknownType reflection(-1);
  syncer::Section section;
  section.set_temp_id("temp:Cxyz");
  EXPECT_EQ("", reflection.temp_id(section));
  syncer::LogMessage log;
  // Fields that the message class lacks read as empty, zero or false, so callers need no check of
  // the class first.
  EXPECT_EQ("", reflection.id(log));
  EXPECT_EQ(0, reflection.sequence(log));
  EXPECT_FALSE(reflection.is_dirty(log));
  reflection.MarkForResync(&log);  // nothing to mark
  EXPECT_EQ(0u, log.ByteSizeLong());
}

TEST(TypeTest, MarkForResyncTouchesOnlyChecksumAndModality) {
  std::unique_ptr<Type> type(Type::ForIdType(proto::id::DOCUMENT));
  syncer::Document document;
  document.set_id("doc");
  document.set_sequence(3);
  document.set_part_checksum(1);
  document.add_dirty(12);
  // The copy is taken before the marking and changed by hand in two fields. Comparing serialized
  // bytes then proves that the id, the sequence and the dirty list stay as they were.
  syncer::Document expected = document;
  expected.set_part_checksum(666);
  expected.set_modality(666);
  type->MarkForResync(&document);
  EXPECT_EQ(expected.SerializeAsString(), document.SerializeAsString());

  // Marking works through reflection, so a type without a message class can mark a thread too, and
  // it creates the two fields where they were unset.
  const types::UnknownType unknown(93);
  syncer::Thread thread;
  unknown.MarkForResync(&thread);
  EXPECT_TRUE(thread.has_part_checksum());
  EXPECT_EQ(666u, thread.modality());
}

// Overrides only the rebuild, so InitializeLocalIndexes() stays the inherited one and the test
// sees what that passes on. The fields are mutable because the hook is const.
class RebuildCounter : public types::UnknownType {
 public:
  RebuildCounter() : types::UnknownType(0) {}
  void RebuildLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                           Changes* changes) const override {
    ++calls;
    saw_null_changes = changes == nullptr;
  }
  mutable int calls = 0;
  mutable bool saw_null_changes = false;
};

TEST(TypeTest, DefaultInitializeRunsTheRebuildWithoutChangeSet) {
  RebuildCounter type;
  // Null storage and indexes are acceptable here because the override does not touch them.
  type.InitializeLocalIndexes(nullptr, nullptr, Payload());
  EXPECT_EQ(1, type.calls);
  EXPECT_TRUE(type.saw_null_changes);
}

}  // namespace
}  // namespace syncer
