/*
 * Makes the process-wide device version from fixed test values; the once flag lets repeated or
 * concurrent callers through after a single Init has finished.
 */
#include "tests/testing/test_device_version.h"

#include <mutex>

#include "desktop/win/application/deviceversion.h"

namespace syncer {
namespace testing {

const char kTestVersion[] = "1.0.0-test";
const int32_t kTestBuild = 4242;
const char kTestSystemVersion[] = "Linux (tests)";

void InitTestDeviceVersion() {
  static std::once_flag once;
  std::call_once(once,
                 [] { DeviceVersion::Init(kTestVersion, kTestBuild, kTestSystemVersion, ""); });
}

}  // namespace testing
}  // namespace syncer
