// The version order of parcels.

#include "syncer/core/store/parcel_type.h"

#include <gtest/gtest.h>

#include <memory>

namespace syncer {
namespace {

TEST(ParcelTypeTest, OrderedTypes) {
  struct {
    int type;
    bool ordered;
  } cases[] = {{0, true}, {1, false}, {2, true},   {3, false},   {4, true},
               {5, true}, {6, false}, {-1, false}, {1000, false}};
  for (const auto& c : cases) {
    std::unique_ptr<ParcelType> order(ParcelType::ForType(static_cast<Parcel_Type>(c.type)));
    EXPECT_EQ(c.ordered, order != nullptr) << c.type;
  }
}

TEST(ParcelTypeTest, LengthThenBytes) {
  std::unique_ptr<ParcelType> order(ParcelType::ForType(Parcel_Type_THUMBNAIL));
  ASSERT_NE(nullptr, order);
  struct {
    const char* a;
    const char* b;
    bool older;
  } cases[] = {
      {"999", "1000", true},    {"1000", "999", false},  {"1000", "1001", true},
      {"1001", "1000", false},  {"1000", "1000", false}, {"abc", "abd", true},
      {"", "0", true},          {"", "", false},         {"a\xff", "b\x01", true},
      {"a\x01", "a\xff", true},  // bytes compare unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.older, order->IsOlderVersion(c.a, c.b)) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace syncer
