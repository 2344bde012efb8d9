// The account the host bridge fuzz targets run on: a generated account in a
// fresh temporary store, opened by an application bridge whose server
// address refuses every call. Updating never starts.

#ifndef FUZZ_BRIDGE_ACCOUNT_H_
#define FUZZ_BRIDGE_ACCOUNT_H_

#include <stdlib.h>

#include <cstdint>
#include <string>
#include <thread>

#include "api.pb.h"
#include "desktop/win/application/applicationbridge.h"
#include "google/protobuf/stubs/logging.h"
#include "syncer.pb.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_device_version.h"

namespace syncer {
namespace fuzz {

// Ends the process when `condition` fails.
inline void Check(bool condition) {
  if (!condition) abort();
}

// Sets up the process (quiet logs, the device version) and opens `bridge`,
// whose delegates are set, on generated account `seed` in a new folder
// named after `name`. The front end's main thread is another than the
// caller's, which feeds the bridge.
inline void OpenGeneratedAccount(ApplicationBridge* bridge, uint64_t seed, const char* name) {
  testing::KeepLogQuiet();
  google::protobuf::SetLogHandler(nullptr);
  testing::InitTestDeviceVersion();
  std::string dir = std::string("/tmp/") + name + ".XXXXXX";
  Check(mkdtemp(&dir[0]) != nullptr);
  testing::AccountGenerator generator(seed);
  Payload account;
  generator.Fill(testing::AccountSize::Small(), &account);
  std::thread([&] {
    ApplicationBridge::SetMainThread();
    Check(bridge->Initialize(dir, generator.user_id(), "fuzz-token", "fuzz", "fuzz", 1,
                             std::nullopt, "https://127.0.0.1:9", "", "https://127.0.0.1:9",
                             "") == ApplicationBridge::OK);
  }).join();
  Check(bridge->InitializeIndexes());
  Check(bridge->UpdateFromWebsocket(
      testing::AccountGenerator::MakeSyncerResponse(account).SerializeAsString(), false));
}

}  // namespace fuzz
}  // namespace syncer

#endif  // FUZZ_BRIDGE_ACCOUNT_H_
