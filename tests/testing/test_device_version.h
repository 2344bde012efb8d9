// The device version every test process runs with.
//
// DeviceVersion::Init may run once per process; the shared test environment
// calls InitTestDeviceVersion before the first test, and benchmarks or other
// programs that build requests call it themselves. It may be called any
// number of times.

#ifndef TESTS_TESTING_TEST_DEVICE_VERSION_H_
#define TESTS_TESTING_TEST_DEVICE_VERSION_H_

#include <cstdint>

namespace syncer {
namespace testing {

// What the process-wide device version is made from. The make-and-model
// text is empty, so no request carries device_hardware.
extern const char kTestVersion[];
extern const int32_t kTestBuild;
extern const char kTestSystemVersion[];

void InitTestDeviceVersion();

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_TEST_DEVICE_VERSION_H_
