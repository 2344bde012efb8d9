#include "syncer/app/handlers/handlers_util.h"

#include <gtest/gtest.h>

#include <string>

#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

// The reason a failed read leaves for the handler's refusal: a read the
// handler needs leaves one, a read it tolerates (ReadIfStored) none, so
// that a later refusal for another cause is not blamed on it.
TEST(HandlerLookupFailureTest, OnlyAReadTheHandlerNeedsLeavesItsReason) {
  testing::TempDir dir;
  Database database;
  ASSERT_TRUE(database.Open("UsrAEAAbcde", dir.path(), "https://api.example.com/", false, true,
                            true, nullptr, nullptr));
  const std::string missing = ID::NewId(proto::id::THREAD, "thrA");
  const std::string user = "UsrAEAAbcde";
  Thread thread;
  ElementConfig config;
  const struct {
    std::string id;
    google::protobuf::Message* object;
    std::string reason;
  } kCases[] = {
      {missing, &thread, "no Thread " + missing + " in the store"},
      {user, &thread, user + " is not a Thread id"},
      {user, &config, user + " is not an ElementConfig id"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.reason);
    TakeLookupFailure();
    EXPECT_FALSE(ReadOfKind(database.storage(), test.id, test.object, true));
    EXPECT_EQ(TakeLookupFailure(), test.reason);
    EXPECT_FALSE(ReadIfStored(database.storage(), test.id, test.object, true));
    EXPECT_EQ(TakeLookupFailure(), "");
  }
}

}  // namespace
}  // namespace syncer
