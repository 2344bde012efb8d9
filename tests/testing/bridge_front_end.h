// The front end's side of an ApplicationBridge in tests: every delegate
// call recorded in order, and the editor pushes decoded.
//
//   BridgeFrontEnd front_end;
//   front_end.Attach(&bridge);
//   ... bridge.UpdateFromWebsocket(frame, false) on a background thread ...
//   EXPECT_EQ(front_end.PushOps(), std::vector<int>({70}));
//
// The core calls the delegates from several threads at once.

#ifndef TESTS_TESTING_BRIDGE_FRONT_END_H_
#define TESTS_TESTING_BRIDGE_FRONT_END_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "desktop/win/application/applicationbridge.h"

namespace syncer {
namespace testing {

// The bytes of a base64 text; false when it is not one.
bool DecodeBase64(const std::string& text, std::string* bytes);

// The editor message inside a front-end text: the text base64-decoded is
// "platform.native.bridge.handleToJsMessageBinary(\"<base64>\")", whose
// base64 holds the message. False when the text has another form.
bool DecodePush(const std::string& text, proto::bridge::ToJs* message);

// Calls `body` on a new thread (never the main thread) and waits for it.
void OnBackgroundThread(const std::function<void()>& body);

// Marks the calling thread (the test program's main thread) as the
// bridge's main thread, once per process.
void UseThisAsMainThread();

class BridgeFrontEnd {
 public:
  enum Kind { TO_JS, SIGN_OUT, NOTIFICATION, LINKED_ACCOUNT, UNSAVED_CHANGES, WRITE_ERROR };

  struct Call {
    Kind kind;
    // TO_JS, LINKED_ACCOUNT, UNSAVED_CHANGES: the text and the user id;
    // NOTIFICATION: the six texts as given (base64).
    std::vector<std::string> texts;
    // SIGN_OUT: the flag; NOTIFICATION: the time-out.
    int number = 0;
    // Decoded for TO_JS, LINKED_ACCOUNT and UNSAVED_CHANGES.
    proto::bridge::ToJs push;
    bool decoded = false;
  };

  // Sets the six delegates of `bridge`. `also`, when given, runs after each
  // call is recorded, on the calling thread.
  void Attach(ApplicationBridge* bridge, std::function<void(const Call&)> also = nullptr);

  std::vector<Call> calls() const;
  void Clear();
  // The ops of the decoded TO_JS pushes, in order.
  std::vector<int> PushOps() const;
  // Waits up to `seconds` until `done` holds for the calls so far.
  bool WaitFor(const std::function<bool(const std::vector<Call>&)>& done, double seconds) const;

 private:
  void Record(Call call);

  std::function<void(const Call&)> also_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_BRIDGE_FRONT_END_H_
