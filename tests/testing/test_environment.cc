// The GoogleTest environment of every test executable: what each test
// process needs once before its first test.

#include <gtest/gtest.h>

#include "tests/testing/owned_temp_folder.h"
#include "tests/testing/test_certificate.h"
#include "tests/testing/test_device_version.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

class SharedTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitTestDeviceVersion(); }
  // The temporary folders of the test processes that died before they
  // could remove them: the children of this program's death tests, or a
  // test program that was killed.
  void TearDown() override {
    RemoveAbandonedTempFolders(kTempDirPrefix);
    RemoveAbandonedTempFolders(kCertificateFolderPrefix);
  }
};

// GoogleTest owns the environment.
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SharedTestEnvironment());

}  // namespace
}  // namespace testing
}  // namespace syncer
