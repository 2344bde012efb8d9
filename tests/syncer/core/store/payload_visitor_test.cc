// Walking and filling the kind lists of a sync payload.

#include "syncer/core/store/payload_visitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace syncer {
namespace types {
namespace {

std::string ServerId(char kind, char tail = 'a') {
  return std::string("abcA") + kind + "Aabcd" + tail;
}

std::vector<std::pair<std::string, int>> Walk(const Payload& payload, size_t stop_after = 0) {
  std::vector<std::pair<std::string, int>> seen;
  ForEachPayloadObject(payload, [&](const std::string& id, const Type& type,
                                    const google::protobuf::Message& object) {
    EXPECT_EQ(id, type.id(object));
    seen.emplace_back(id, type.type());
    return stop_after == 0 || seen.size() < stop_after;
  });
  return seen;
}

TEST(PayloadVisitorTest, ListsInTheirFixedOrder) {
  Payload payload;
  // Added in an order unlike the walk's.
  payload.add_contacts()->set_id("contact");
  payload.add_users()->set_id("user");
  payload.add_signals()->set_id("signal");
  payload.add_folders()->set_id("folder");
  payload.add_folder_objects()->set_id("folder-object");
  payload.add_messages()->set_id("message-1");
  payload.add_messages()->set_id("message-2");
  payload.add_threads()->set_id("thread");
  payload.add_vantorelle_record_describe_layouts_views()->set_id("layouts");
  payload.add_sections()->set_id("section");

  const std::vector<std::pair<std::string, int>> expected = {
      {"thread", 0},  {"section", 2}, {"message-1", 3}, {"message-2", 3}, {"folder-object", 16},
      {"folder", 14}, {"user", 4},    {"signal", 30},   {"contact", 9},   {"layouts", 90},
  };
  EXPECT_EQ(expected, Walk(payload));
}

TEST(PayloadVisitorTest, StopsAtTheFirstFalse) {
  Payload payload;
  payload.add_users()->set_id("user");
  payload.add_messages()->set_id("message");
  payload.add_sections()->set_id("section-1");
  payload.add_sections()->set_id("section-2");
  bool finished = ForEachPayloadObject(
      payload, [](const std::string&, const Type& type, const google::protobuf::Message&) {
        return type.type() != proto::id::SECTION;
      });
  EXPECT_FALSE(finished);
  EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"section-1", 2}}), Walk(payload, 1));
}

TEST(PayloadVisitorTest, UnwalkedListsAreLeftAlone) {
  Payload payload;
  EXPECT_TRUE(ForEachPayloadObject(
      payload, [](const std::string&, const Type&, const google::protobuf::Message&) {
        ADD_FAILURE() << "empty payload visited";
        return true;
      }));
  payload.add_document_cell_sections();
  payload.add_tasks();
  payload.add_collabs();
  payload.add_folder_workgroups();
  payload.add_address_book_contacts();
  EXPECT_TRUE(Walk(payload).empty());
}

TEST(PayloadVisitorTest, AddPayloadObjectForIdPicksTheKindsList) {
  struct {
    char kind;
    int list_field;  // Payload field number of the kind's list
  } cases[] = {
      {'A', 3},  {'B', 6},  {'C', 7},  {'D', 5},  {'F', 4},  {'W', 16}, {'Q', 9},  {'O', 8},
      {'P', 10}, {'X', 17}, {'a', 22}, {'E', 1},  {'e', 21}, {'J', 2},  {'b', 27}, {'Z', 20},
      {'R', 23}, {'S', 24}, {'c', 25}, {'d', 26}, {'h', 35}, {'j', 45},
  };
  for (const auto& c : cases) {
    Payload payload;
    google::protobuf::Message* added = AddPayloadObjectForId(&payload, ServerId(c.kind));
    ASSERT_NE(nullptr, added) << c.kind;
    const auto* field = Payload::descriptor()->FindFieldByNumber(c.list_field);
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(field->message_type(), added->GetDescriptor()) << c.kind;
    EXPECT_EQ(1, payload.GetReflection()->FieldSize(payload, field)) << c.kind;
    EXPECT_EQ(0u, added->ByteSizeLong());
  }
}

TEST(PayloadVisitorTest, AddPayloadObjectForIdAppendsLast) {
  Payload payload;
  payload.add_threads()->set_id("first");
  google::protobuf::Message* added = AddPayloadObjectForId(&payload, ServerId('A'));
  ASSERT_EQ(2, payload.threads_size());
  EXPECT_EQ(&payload.threads(1), added);
  EXPECT_NE(nullptr, AddPayloadObjectForId(&payload, "qz:record"));
  EXPECT_EQ(1, payload.vantorelle_records_size());
}

TEST(PayloadVisitorTest, AddPayloadObjectForIdRefusesKindsWithoutList) {
  const std::string refused[] = {
      "s:row;col",         // cell section
      "navigation:inbox",  // navigation object, valid kind without a list
      ServerId('f'),       // folder workgroup
      ServerId('G'),       // character of no kind value (6)
      "no kind at all",    // 93
      "",
  };
  for (const auto& id : refused) {
    Payload payload;
    EXPECT_EQ(nullptr, AddPayloadObjectForId(&payload, id)) << id;
    EXPECT_EQ(0u, payload.ByteSizeLong()) << id;
  }
}

}  // namespace
}  // namespace types
}  // namespace syncer
