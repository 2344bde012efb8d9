// Feeds websocket frames from outside to an application bridge whose store
// holds a generated account, and checks that no frame ends the process and
// that every text the bridge hands the front end decodes: each editor push
// to a proto::bridge::ToJs through both base64 layers, each notification
// text from base64.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "api.pb.h"
#include "desktop/win/application/applicationbridge.h"
#include "fuzz/bridge_account.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "tests/testing/bridge_front_end.h"

namespace {

using syncer::fuzz::Check;

class Harness {
 public:
  Harness() {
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
    syncer::fuzz::OpenGeneratedAccount(&bridge_, 3, "bridge_websocket_fuzz");
  }

  ApplicationBridge* bridge() { return &bridge_; }

 private:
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
