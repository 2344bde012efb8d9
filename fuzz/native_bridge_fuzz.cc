// Feeds editor messages with any op code to the native bridge of a web view
// whose account holds a generated account, and checks that no message ends
// the process and that every text the bridge hands the front end decodes:
// answers to a proto::bridge::FromJsResponse and pushes to a
// proto::bridge::ToJs, both through their two base64 layers, and websocket
// payloads to a syncer::Session. Updating never starts (the object loader
// stays stopped) and the server address refuses every call. Each input
// gets a fresh bridge whose pool items have all run before the next.
//
// The message bytes are also handed to InitOptions as object id and as
// secret path, whose literal must decode to a syncer::InitOptions.
//
// Input: the first byte picks the code (below 0xf0 one of the ops the
// bridge serves, else the next four bytes little-endian); the rest is the
// message.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "desktop/win/application/applicationbridge.h"
#include "desktop/win/application/nativebridge.h"
#include "desktop/win/application/threadpool.h"
#include "fuzz/bridge_account.h"
#include "syncer.pb.h"
#include "tests/testing/bridge_front_end.h"

namespace {

using syncer::fuzz::Check;

constexpr char kAnswerPrefix[] = "platform.native.bridge.invokeResponseCallbackBinary(";

// An answer text: the prefix, a request id, a quoted base64 answer.
void CheckAnswer(const std::string& js) {
  const std::string prefix = kAnswerPrefix;
  Check(js.compare(0, prefix.size(), prefix) == 0);
  const size_t comma = js.find(",\"", prefix.size());
  Check(comma != std::string::npos && js.size() >= comma + 4);
  Check(js.compare(js.size() - 2, 2, "\")") == 0);
  const std::string id = js.substr(prefix.size(), comma - prefix.size());
  Check(!id.empty() && id.find_first_not_of("-0123456789") == std::string::npos);
  std::string bytes;
  Check(syncer::testing::DecodeBase64(js.substr(comma + 2, js.size() - comma - 4), &bytes));
  proto::bridge::FromJsResponse response;
  Check(response.ParsePartialFromString(bytes));
}

// A quoted base64 literal of a syncer::InitOptions.
void CheckInitOptions(const std::string& literal) {
  Check(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
  std::string bytes;
  Check(syncer::testing::DecodeBase64(literal.substr(1, literal.size() - 2), &bytes));
  syncer::InitOptions options;
  Check(options.ParsePartialFromString(bytes));
}

void CheckText(const std::string& text) {
  proto::bridge::ToJs push;
  if (syncer::testing::DecodePush(text, &push)) return;
  std::string js;
  Check(syncer::testing::DecodeBase64(text, &js));
  CheckAnswer(js);
}

const int32_t kCodes[] = {
    proto::bridge::FromJs::LOAD_DATA,
    proto::bridge::FromJs::CALL_HANDLER,
    proto::bridge::FromJs::LOCAL_HISTORY_STATE_CHANGE,
    proto::bridge::FromJs::OPEN_LINK,
    proto::bridge::FromJs::SET_OPEN_MOLE_OBJECT_IDS,
    proto::bridge::FromJs::SEND_TRANSIENT_SECTIONS,
    proto::bridge::FromJs::SIGN_OUT,
    proto::bridge::FromJs::SET_ACTIVE_DOCUMENT_EDITOR,
    proto::bridge::FromJs::SET_FOREGROUND_OBJECT,
    proto::bridge::FromJs::SEND_PRESENCE,
    proto::bridge::FromJs::EXPORT_TO_FILE,
    proto::bridge::FromJs::IMPORT_FILE,
    proto::bridge::FromJs::OPEN_OBJECT_IN_NEW_WINDOW,
    proto::bridge::FromJs::PRINT_DOCUMENT,
    proto::bridge::FromJs::DOWNLOAD_FILE,
    proto::bridge::FromJs::SWITCH_ACCOUNT,
    proto::bridge::FromJs::PASTE,
};

class Harness {
 public:
  Harness() {
    syncer::fuzz::OpenGeneratedAccount(&bridge_, 5, "native_bridge_fuzz");
  }

  std::unique_ptr<NativeBridge> NewView() {
    std::unique_ptr<NativeBridge> view = bridge_.CreateNativeBridge(7);
    Check(view != nullptr);
    view->ToJsMessageDelegate = [](const std::string& text, bool) { CheckText(text); };
    view->UpdateWithHandlerChangesDelegate = [](const std::string& text) {
      proto::bridge::ToJs push;
      Check(syncer::testing::DecodePush(text, &push));
    };
    view->UpdateLinkedAccountDelegate = [](const std::string& text, const std::string&) {
      proto::bridge::ToJs push;
      Check(syncer::testing::DecodePush(text, &push));
    };
    view->WebSocketMessageDelegate = [](const std::string& payload) {
      syncer::Session session;
      Check(session.ParsePartialFromString(payload));
    };
    view->TranslateDelegate = [](const std::string& text) { return text; };
    view->OpenWindowDelegate = [](const std::string&, const NativeBridge::NullableText&) {};
    view->ExportToFileDelegate = [](int32_t, const std::string&, const std::string& type,
                                    const std::string&, const std::string&, const std::string&,
                                    const std::string&, const std::string&, const std::string&,
                                    const std::string&) { Check(!type.empty()); };
    view->PrintDocumentDelegate = [](int32_t, const std::string& title, const std::string&,
                                     const std::string&, const std::string&, const std::string&,
                                     const std::string&, const std::string&) {
      Check(title.find_first_of("/\\") == std::string::npos);
    };
    view->SignOutDelegate = [](bool delete_database) { Check(delete_database); };
    return view;
  }

 private:
  ApplicationBridge bridge_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness;  // lives as long as the process
  if (size == 0) return 0;
  int32_t code;
  size_t used = 1;
  if (data[0] < 0xf0) {
    code = kCodes[data[0] % (sizeof(kCodes) / sizeof(kCodes[0]))];
  } else {
    if (size < 5) return 0;
    code = static_cast<int32_t>(static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                                static_cast<uint32_t>(data[3]) << 16 |
                                static_cast<uint32_t>(data[4]) << 24);
    used = 5;
  }
  const std::string message(reinterpret_cast<const char*>(data) + used, size - used);
  std::unique_ptr<NativeBridge> view = harness->NewView();
  view->handleMessageBinaryWithCode(message, code);
  CheckInitOptions(view->InitOptions(message, std::nullopt, false, false, false, std::nullopt));
  CheckInitOptions(view->InitOptions(std::nullopt, message, true, true, true, message));
  ThreadPool::Default()->WaitIdle();
  view->ShutDown();
  return 0;
}
