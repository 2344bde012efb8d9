// List readers and writers of pblite_fields.h on element types that no
// schema field exercises yet (repeated bools, repeated fixed64).

#include <cstdint>
#include <cstring>
#include <string>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include "proto/pblite/pblite_fields.h"

namespace syncer {
namespace {

using google::protobuf::RepeatedField;

struct BoolListCase {
  const char* text;
  // Selects the spelling of booleans that the reader accepts: 1 and 0 when set, the words true and
  // false otherwise. A list in the other spelling is refused.
  bool numeric_bools;
  bool ok;
  int size;  // elements read, also after a failure
};

TEST(PbLiteFieldsTest, BoolListsInBothForms) {
  const BoolListCase cases[] = {
      {"[1,0,1]", true, true, 3},          {"[true,false]", false, true, 2},
      {"[true,]", false, true, 1},         {"[]", false, true, 0},
      {"[1,true]", true, false, 1},        {"[true,1]", false, false, 1},
      {"[true,null]", false, false, 1},    {"[2]", true, false, 0},
  };
  for (const BoolListCase& c : cases) {
    SCOPED_TRACE(c.text);
    google::protobuf::io::ArrayInputStream input(c.text, static_cast<int>(strlen(c.text)));
    RepeatedField<bool> list;
    EXPECT_EQ(c.ok, PbLiteReadBoolList(c.numeric_bools, &list, &input));
    // Elements ahead of the bad one stay in the list. With numeric booleans, [1,true] fails at its
    // second element and leaves size 1, while [2] fails at the first and leaves size 0.
    EXPECT_EQ(c.size, list.size());
  }

  RepeatedField<bool> list;
  list.Add(true);
  list.Add(false);
  for (bool numeric : {true, false}) {
    std::string text;
    {
      google::protobuf::io::StringOutputStream output(&text);
      ASSERT_TRUE(PbLiteWriteBoolList(numeric, list, &output));
    }
    EXPECT_EQ(numeric ? "[1,0]" : "[true,false]", text);
    google::protobuf::io::ArrayInputStream input(text.data(), static_cast<int>(text.size()));
    RepeatedField<bool> back;
    ASSERT_TRUE(PbLiteReadBoolList(numeric, &back, &input));
    EXPECT_EQ(2, back.size());
    EXPECT_FALSE(back.Get(1));
  }
}

TEST(PbLiteFieldsTest, QuotedNumberLists) {
  RepeatedField<uint64_t> list;
  // 2^64 - 1 is the largest uint64. Neither int64 nor double can hold it exactly, so a detour
  // through either type would change the digits written or the value read back.
  list.Add(18446744073709551615ULL);
  list.Add(0);
  std::string text;
  {
    google::protobuf::io::StringOutputStream output(&text);
    ASSERT_TRUE(PbLiteWriteQuotedUint64List(list, &output));
  }
  EXPECT_EQ("[\"18446744073709551615\",\"0\"]", text);

  google::protobuf::io::ArrayInputStream input(text.data(), static_cast<int>(text.size()));
  RepeatedField<uint64_t> back;
  ASSERT_TRUE(PbLiteReadQuotedUint64List(&back, &input));
  EXPECT_EQ(list.Get(0), back.Get(0));

  const char unquoted[] = "[5]";
  // Length 3 keeps the terminating NUL out of the input. The bare 5 is a valid number, yet it is
  // refused because this list form requires quotes around each element.
  google::protobuf::io::ArrayInputStream bad(unquoted, 3);
  EXPECT_FALSE(PbLiteReadQuotedUint64List(&back, &bad));
}

}  // namespace
}  // namespace syncer
