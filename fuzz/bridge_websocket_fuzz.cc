// Feeds websocket frames from outside to an application bridge whose store
// holds a generated account, and checks that no frame ends the process and
// that every text the bridge hands the front end decodes: each editor push
// to a proto::bridge::ToJs through both base64 layers, each notification
// text from base64.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "api.pb.h"
#include "desktop/win/application/applicationbridge.h"
#include "google/protobuf/stubs/logging.h"
#include "syncer.pb.h"
#include "syncer/core/log.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/bridge_front_end.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_device_version.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

class Harness {
 public:
  Harness() {
    syncer::testing::KeepLogQuiet();
    google::protobuf::SetLogHandler(nullptr);
    syncer::testing::InitTestDeviceVersion();
    char dir[] = "/tmp/bridge_websocket_fuzz.XXXXXX";
    Check(mkdtemp(dir) != nullptr);
    dir_ = dir;

    syncer::testing::AccountGenerator generator(3);
    syncer::Payload account;
    generator.Fill(syncer::testing::AccountSize::Small(), &account);
    bridge_.ToJsMessageDelegate = [](const std::string& text, const std::string&) {
      proto::bridge::ToJs push;
      Check(syncer::testing::DecodePush(text, &push));
    };
    bridge_.UpdateLinkedAccountDelegate = bridge_.ToJsMessageDelegate;
    bridge_.UpdateUnsavedChangesDelegate = bridge_.ToJsMessageDelegate;
    bridge_.NotificationDelegate = [](const std::string& object_id, const std::string& message_id,
                                      const std::string& title, const std::string& text,
                                      const std::string& img, const std::string& recipient_id,
                                      int32_t) {
      std::string bytes;
      for (const std::string* encoded :
           {&object_id, &message_id, &title, &text, &img, &recipient_id}) {
        Check(syncer::testing::DecodeBase64(*encoded, &bytes));
      }
      Check(!title.empty() && !text.empty());
    };
    // The front end's main thread is another than the one that feeds
    // frames. No server is reached: updating never starts.
    std::thread([&] {
      ApplicationBridge::SetMainThread();
      Check(bridge_.Initialize(dir_, generator.user_id(), "fuzz-token", "fuzz", "fuzz", 1,
                               std::nullopt, "https://127.0.0.1:9", "", "https://127.0.0.1:9",
                               "") == ApplicationBridge::OK);
    }).join();
    Check(bridge_.InitializeIndexes());
    Check(bridge_.UpdateFromWebsocket(
        syncer::testing::AccountGenerator::MakeSyncerResponse(account).SerializeAsString(),
        false));
  }

  ApplicationBridge* bridge() { return &bridge_; }

 private:
  std::string dir_;
  ApplicationBridge bridge_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness;  // lives as long as the process
  const std::string frame(reinterpret_cast<const char*>(data), size);
  const bool applied = harness->bridge()->UpdateFromWebsocket(frame, size % 2 == 1);
  proto::api::SyncerResponse response;
  // Only a frame that parses can be applied.
  if (applied && !frame.empty()) Check(response.ParseFromString(frame));
  if (size % 16 == 0) harness->bridge()->WebsocketDisconnected();
  return 0;
}
