/*
 * Turns the callbacks an ApplicationBridge makes into a list that tests can inspect or wait on.
 * Attach installs closures that build a Call and hand it to Record, which appends it under the
 * mutex and wakes WaitFor. Text callbacks first pass through DecodePush, which peels two base64
 * layers around a script call and parses the protobuf inside. The closures hold a plain pointer to
 * the front end, so it must outlive the bridge's use of them.
 */
#include "tests/testing/bridge_front_end.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "syncer/core/base/modp_b64.h"

namespace syncer {
namespace testing {

namespace {

constexpr char kPushPrefix[] = "platform.native.bridge.handleToJsMessageBinary(\"";
constexpr char kPushSuffix[] = "\")";

}  // namespace

bool DecodeBase64(const std::string& text, std::string* bytes) {
  // Room for the decoder to write into before the real length is known: 8 characters give 8 / 4 *
  // 3 + 3 = 9 bytes for at most 6 decoded. The extra 3 also keep element 0 valid when the text is
  // empty.
  bytes->assign(text.size() / 4 * 3 + 3, '\0');
  const int length = modp_b64_decode(&(*bytes)[0], text.data(), text.size());
  if (length < 0) return false;
  bytes->resize(static_cast<size_t>(length));
  return true;
}

bool DecodePush(const std::string& text, proto::bridge::ToJs* message) {
  std::string js;
  if (!DecodeBase64(text, &js)) return false;
  const std::string prefix = kPushPrefix, suffix = kPushSuffix;
  // The length test comes first, since otherwise the suffix offset could wrap below zero or the
  // prefix and suffix could overlap.
  if (js.size() < prefix.size() + suffix.size() || js.compare(0, prefix.size(), prefix) != 0 ||
      js.compare(js.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string bytes;
  if (!DecodeBase64(js.substr(prefix.size(), js.size() - prefix.size() - suffix.size()), &bytes)) {
    return false;
  }
  // The editor's schema declares required fields that the host leaves out.
  return message->ParsePartialFromString(bytes);
}

void OnBackgroundThread(const std::function<void()>& body) { std::thread(body).join(); }

void UseThisAsMainThread() {
  static std::once_flag once;
  std::call_once(once, [] { ApplicationBridge::SetMainThread(); });
}

void BridgeFrontEnd::Attach(ApplicationBridge* bridge, std::function<void(const Call&)> also) {
  // Stored before any delegate is set, so the first callback already finds it.
  also_ = std::move(also);
  const auto text_call = [this](Kind kind) {
    return [this, kind](const std::string& text, const std::string& user_id) {
      Call call;
      call.kind = kind;
      call.texts = {text, user_id};
      // A text that fails to decode is still recorded, with decoded left false.
      call.decoded = DecodePush(text, &call.push);
      Record(std::move(call));
    };
  };
  bridge->ToJsMessageDelegate = text_call(TO_JS);
  bridge->UpdateLinkedAccountDelegate = text_call(LINKED_ACCOUNT);
  bridge->UpdateUnsavedChangesDelegate = text_call(UNSAVED_CHANGES);
  bridge->SignOutDelegate = [this](bool delete_database) {
    Call call;
    call.kind = SIGN_OUT;
    call.number = delete_database;
    Record(std::move(call));
  };
  bridge->NotificationDelegate = [this](const std::string& object_id,
                                        const std::string& message_id, const std::string& title,
                                        const std::string& text, const std::string& img,
                                        const std::string& recipient_id, int32_t timeout_ms) {
    Call call;
    call.kind = NOTIFICATION;
    call.texts = {object_id, message_id, title, text, img, recipient_id};
    call.number = timeout_ms;
    Record(std::move(call));
  };
  bridge->WarnDatabaseWriteErrorDelegate = [this] {
    Call call;
    call.kind = WRITE_ERROR;
    Record(std::move(call));
  };
}

// The list gets a copy and the lock is released before also_ runs, so also_ may call calls() or
// Clear() without deadlocking. Callbacks on different threads can therefore run also_
// concurrently.
void BridgeFrontEnd::Record(Call call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  changed_.notify_all();
  if (also_) also_(call);
}

std::vector<BridgeFrontEnd::Call> BridgeFrontEnd::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void BridgeFrontEnd::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

std::vector<int> BridgeFrontEnd::PushOps() const {
  std::vector<int> ops;
  for (const Call& call : calls()) {
    if (call.kind == TO_JS && call.decoded) ops.push_back(call.push.op());
  }
  return ops;
}

// The predicate runs with mutex_ held, so it must read only its argument; calling calls() or
// PushOps() from it would deadlock. On time-out the result is the predicate's last value.
bool BridgeFrontEnd::WaitFor(const std::function<bool(const std::vector<Call>&)>& done,
                             double seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return done(calls_); });
}

}  // namespace testing
}  // namespace syncer
