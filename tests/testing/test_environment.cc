// The GoogleTest environment of every test executable: what each test
// process needs once before its first test.

#include <gtest/gtest.h>

#include "tests/testing/test_device_version.h"

namespace syncer {
namespace testing {
namespace {

class SharedTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitTestDeviceVersion(); }
};

// GoogleTest owns the environment.
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SharedTestEnvironment());

}  // namespace
}  // namespace testing
}  // namespace syncer
