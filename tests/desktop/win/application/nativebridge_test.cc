// The native bridge of one web view over a real store in a temporary
// folder, its account's application on the loopback fake service.

#include "desktop/win/application/nativebridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "desktop/win/application/applicationbridge.h"
#include "desktop/win/application/countdown.h"
#include "desktop/win/application/threadpool.h"
#include "handlers.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/modp_b64.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/account_server.h"
#include "tests/testing/bridge_front_end.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/gate.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

using proto::bridge::FromJs;
using proto::bridge::FromJsResponse;

constexpr char kToken[] = "native-bridge-token";
constexpr char kSecretPath[] = "s3cr3t-link-path";
// An answer goes on after this with the request id, a comma and the quoted base64 of the response.
// DecodeAnswer and the concurrent test tell answers from pushes by it, since a push starts with
// handleToJsMessageBinary instead.
constexpr char kAnswerPrefix[] = "platform.native.bridge.invokeResponseCallbackBinary(";
// Seconds that WaitForCount allows before it gives up. A passing test does not spend them, because
// the wait ends as soon as the wanted number of calls is in.
constexpr double kPatience = 30;

// Gives an absent text a visible form, so that a recorded argument "<null>" and a recorded "" stay
// two different results in the comparisons.
std::string Null(const NativeBridge::NullableText& text) { return text ? *text : "<null>"; }

// The front end of one web view: every delegate call recorded as its name
// and its arguments in text form, the editor texts decoded once.
class ViewFrontEnd {
 public:
  // One delegate call. Every argument is kept as text, flags as words and numbers as decimal
  // digits, so that a test can compare a whole call with a plain list of strings.
  struct Call {
    std::string name;
    std::vector<std::string> args;
  };

  // The lambdas capture this front end by pointer, so it has to outlive every call the bridge can
  // still make. Tests that replace or wrap a delegate do so after this has run, and before the
  // call that should see it.
  void Attach(NativeBridge* view) {
    view->InitializeDelegate = [this] { Record("Initialize", {}); };
    view->WebSocketMessageDelegate = [this](const std::string& payload) {
      Record("WebSocketMessage", {payload});
    };
    view->ToJsMessageDelegate = [this](const std::string& text, bool blocking) {
      std::string js;
      // The text arrives in base64. Args[0] of a recorded ToJsMessage is therefore plain script
      // text, and a test that needs the encoded form again has to encode it itself, as
      // FrontEndPushes does.
      EXPECT_TRUE(DecodeBase64(text, &js)) << text;
      Record("ToJsMessage", {js, blocking ? "blocking" : "not blocking"});
    };
    view->SignOutDelegate = [this](bool delete_database) {
      Record("SignOut", {delete_database ? "true" : "false"});
    };
    view->SetForegroundObjectDelegate = [this](const std::string& id,
                                               const NativeBridge::NullableText& title,
                                               bool back, bool forward) {
      Record("SetForegroundObject", {id, Null(title), back ? "back" : "-", forward ? "fwd" : "-"});
    };
    view->SetOpenMoleObjectIdsDelegate = [this](const std::vector<std::string>& ids) {
      Record("SetOpenMoleObjectIds", ids);
    };
    view->SetEditorDocumentDelegate = [this](const NativeBridge::NullableText& id) {
      Record("SetEditorDocument", {Null(id)});
    };
    view->LocalHistoryStateChangeDelegate = [this](bool undo, bool redo) {
      Record("LocalHistoryStateChange", {undo ? "undo" : "-", redo ? "redo" : "-"});
    };
    view->OpenLinkDelegate = [this](const std::string& url) { Record("OpenLink", {url}); };
    view->ExportToFileDelegate =
        [this](int32_t request_id, const std::string& title, const std::string& type,
               const std::string& document_id, const std::string& secret_path,
               const std::string& table_id, const std::string& html, const std::string& options,
               const std::string& options_binary, const std::string& blob_ids) {
          Record("ExportToFile", {std::to_string(request_id), title, type, document_id,
                                  secret_path, table_id, html, options, options_binary,
                                  blob_ids});
        };
    view->PrintDocumentDelegate =
        [this](int32_t request_id, const std::string& title, const std::string& document_id,
               const std::string& secret_path, const std::string& html,
               const std::string& options, const std::string& options_binary,
               const std::string& blob_ids) {
          Record("PrintDocument", {std::to_string(request_id), title, document_id, secret_path,
                                   html, options, options_binary, blob_ids});
        };
    view->ImportFileDelegate = [this](int32_t request_id, const std::string& folder_id) {
      Record("ImportFile", {std::to_string(request_id), folder_id});
    };
    view->DownloadFileDelegate = [this](const std::string& thread_id,
                                        const NativeBridge::NullableText& secret_path,
                                        const std::string& hash, const std::string& name) {
      Record("DownloadFile", {thread_id, Null(secret_path), hash, name});
    };
    view->OpenWindowDelegate = [this](const std::string& object_id,
                                      const NativeBridge::NullableText& secret_path) {
      Record("OpenWindow", {object_id, Null(secret_path)});
    };
    // Not recorded, so a translation never adds to the number of calls a test counts. The "tr:" in
    // front shows in a result that the text went through this delegate, as in "tr:Untitled".
    view->TranslateDelegate = [](const std::string& message) { return "tr:" + message; };
    view->UpdateWithHandlerChangesDelegate = [this](const std::string& js) {
      proto::bridge::ToJs push;
      EXPECT_TRUE(DecodePush(js, &push));
      // Keeps just the op number of the push. The change set is checked in the answer that follows
      // it.
      Record("UpdateWithHandlerChanges", {std::to_string(push.op())});
    };
    view->SwitchAccountDelegate = [this](const std::string& user_id,
                                         const NativeBridge::NullableText& email,
                                         const NativeBridge::NullableText& company_id,
                                         const NativeBridge::NullableText& multi_account_id) {
      Record("SwitchAccount", {user_id, Null(email), Null(company_id), Null(multi_account_id)});
    };
    view->PasteDelegate = [this] { Record("Paste", {}); };
    view->UpdateLinkedAccountDelegate = [this](const std::string& text, const std::string& user) {
      Record("UpdateLinkedAccount", {text, user});
    };
    view->WarnDatabaseWriteErrorDelegate = [this] { Record("WarnDatabaseWriteError", {}); };
  }

  // Hands out a copy made under the lock, since pool threads may add calls while the test reads
  // the list.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    // Returns true at once when enough calls are already in, and false when the time runs out.
    // More calls than asked for also satisfy it, so tests that need an exact number compare the
    // size afterwards.
    return changed_.wait_for(lock, std::chrono::duration<double>(kPatience),
                             [&] { return calls_.size() >= count; });
  }
  // Runs after each recorded call, on the calling thread.
  std::function<void(const Call&)> also;

 private:
  void Record(const std::string& name, std::vector<std::string> args) {
    Call call{name, std::move(args)};
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(call);
      changed_.notify_all();
    }
    // Runs outside the lock and after the call is in the list. A callback that blocks here, as the
    // gate in the ShutDown test does, therefore leaves calls() and WaitForCount usable, and they
    // already see the blocked call.
    if (also) also(call);
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// The partial form skips the check for required fields, so a test can send a message that is
// deliberately incomplete.
std::string Serialized(const FromJs& message) { return message.SerializePartialAsString(); }

// The request id matters where an answer or a delegate carries it back. Tests that send several
// requests give them different ids to tell the answers apart.
FromJs Command(FromJs::Op op, int32_t request_id = 1) {
  FromJs message;
  message.set_op(op);
  message.set_request_id(request_id);
  return message;
}

// The bytes of an editor handler call.
std::string HandlerCall(int32_t request_id, proto::handlers::Handler id,
                        const std::string& request, FromJs::Op op = FromJs::CALL_HANDLER) {
  // The op inside the message can be chosen apart from the handler part. CodeAndOpDecideApart uses
  // this to send a handler call that calls itself LOCAL_HISTORY_STATE_CHANGE.
  FromJs message = Command(op, request_id);
  message.mutable_call_handler()->set_handler(id);
  message.mutable_call_handler()->set_request_binary(request);
  return Serialized(message);
}

std::string SafeToOpenRequest(const std::string& id) {
  proto::handlers::IsSafeToOpen_Request request;
  request.set_object_id(id);
  return request.SerializeAsString();
}

// The answer inside an answer text: its request id and message.
bool DecodeAnswer(const std::string& js, int32_t* request_id, FromJsResponse* response) {
  const std::string prefix = kAnswerPrefix;
  // Pushes and other scripts end here with false, which lets OnlyAnswer pass over them. The two
  // outputs are untouched in that case.
  if (js.compare(0, prefix.size(), prefix) != 0 || js.size() < prefix.size() + 4) return false;
  const size_t comma = js.find(",\"", prefix.size());
  if (comma == std::string::npos || js.compare(js.size() - 2, 2, "\")") != 0) return false;
  *request_id = std::stoi(js.substr(prefix.size(), comma - prefix.size()));
  std::string bytes;
  // Skips the comma and opening quote and leaves off the closing quote and bracket. For 7,"")
  // after a prefix of length P the comma is at P+1 and the size is P+5, so the base64 has length
  // P+5-(P+1)-4 = 0. No bytes parse as a response without any part, the form of a failed handler
  // call.
  return DecodeBase64(js.substr(comma + 2, js.size() - comma - 4), &bytes) &&
         response->ParseFromString(bytes);
}

// Wraps a payload as the server response that UpdateFromWebsocket takes, which is how the tests
// put objects into the store.
std::string Frame(const Payload& payload) {
  proto::api::SyncerResponse response;
  *response.mutable_payloads() = payload;
  return response.SerializeAsString();
}

// One web view of a generated account whose objects the websocket brought.
class NativeBridgeTest : public ::testing::Test {
 protected:
  NativeBridgeTest() {
    // Comes first, so that the test's own thread counts as the main thread before the fixture
    // creates or updates anything. Store updates then go through OnBackgroundThread.
    UseThisAsMainThread();
    generator_.Fill(AccountSize::Small(), &account_);
    user_id_ = generator_.user_id();
    server_ = std::make_unique<AccountServer>(&service_, account_);
  }
  ~NativeBridgeTest() override {
    // The view goes first, because its delegates point into front_end_. That member is declared
    // last and would otherwise be destroyed before the view, while a pool item might still call
    // it. The application bridge the view was created from follows.
    view_.reset();
    bridge_.Dispose();
    service_.ReleaseHangs();
  }

  void SetUp() override {
    Host host;
    host.set_api_base_url(service_.api_base_url());
    host.set_cdn_base_url(service_.cdn_base_url());
    host.set_web_base_url("https://web.example");
    ASSERT_EQ(bridge_.Initialize(dir_.path() + "/data", user_id_, kToken, "native-test",
                                 "Debian 12", 4107, host.SerializeAsString(), "", "", "", ""),
              ApplicationBridge::OK);
    ASSERT_TRUE(bridge_.InitializeIndexes());
    Payload objects;
    for (const Thread& thread : account_.threads()) *objects.add_threads() = thread;
    ASSERT_GT(objects.threads_size(), 0);
    // Gives the first thread a known secret path. The "window by secret path" case relies on it to
    // find thread_id_ from kSecretPath alone.
    objects.mutable_threads(0)->set_secret_path(kSecretPath);
    thread_id_ = objects.threads(0).id();
    for (const Document& document : account_.documents()) {
      // The first document with a title becomes titled_, and the next one that does not take this
      // branch becomes untitled_, with its title cleared if it had one. With D1 "x" and D2 "y", D1
      // is titled_ and D2 is stored without a title. Later documents are not sent.
      if (!document.title().empty() && titled_.empty()) {
        titled_ = document.id();
        Document* copy = objects.add_documents();
        *copy = document;
        // Holds both kinds of slash, a/b\c/d. An export has to keep this title as it is, while a
        // print has to turn it into "abcd".
        copy->set_title("a/b\\c/d");
      } else if (untitled_.empty()) {
        untitled_ = document.id();
        *objects.add_documents() = document;
        objects.mutable_documents(objects.documents_size() - 1)->clear_title();
      }
    }
    ASSERT_FALSE(titled_.empty());
    ASSERT_FALSE(untitled_.empty());
    bool applied = false;
    // The update runs off the main thread. The flag is a plain bool read right after the helper
    // returns, so the helper has to finish the work before it does.
    OnBackgroundThread([&] { applied = bridge_.UpdateFromWebsocket(Frame(objects), false); });
    ASSERT_TRUE(applied);
    // The number becomes the last part of the window's session id, which the presence test expects
    // to end in "/4242". The view is created after the objects are stored, so that update makes no
    // delegate calls.
    view_ = bridge_.CreateNativeBridge(4242);
    ASSERT_NE(view_, nullptr);
    front_end_.Attach(view_.get());
  }

  // Sends `bytes` with `code` and waits for `calls` delegate calls in all.
  std::vector<ViewFrontEnd::Call> Send(const std::string& bytes, int32_t code, size_t calls) {
    // For messages that the pool handles, where the answer comes later from another thread. The
    // list is not cleared first, so `calls` counts what was recorded before as well; callers that
    // need a fresh count call Clear themselves.
    view_->handleMessageBinaryWithCode(bytes, code);
    EXPECT_TRUE(front_end_.WaitForCount(calls));
    return front_end_.calls();
  }
  // Runs one command and answers the delegate calls it made.
  std::vector<ViewFrontEnd::Call> Run(const FromJs& command) {
    // Reads the list directly after the call, without waiting. That fits commands whose delegate
    // runs on the calling thread before handleMessageBinaryWithCode returns; a pool command
    // belongs in Send.
    front_end_.Clear();
    view_->handleMessageBinaryWithCode(Serialized(command), command.op());
    return front_end_.calls();
  }
  // The one answer among `calls` (none when absent).
  static bool OnlyAnswer(const std::vector<ViewFrontEnd::Call>& calls, int32_t* request_id,
                         FromJsResponse* response) {
    // Counts the answers instead of stopping at the first, so a request answered twice fails as
    // well as one not answered. With more than one, the outputs hold the last answer.
    int answers = 0;
    for (const ViewFrontEnd::Call& call : calls) {
      if (call.name == "ToJsMessage" && DecodeAnswer(call.args[0], request_id, response)) {
        ++answers;
      }
    }
    return answers == 1;
  }

  // Members are destroyed from the last to the first. The folder therefore outlives the bridge
  // whose store lies in it, and the fake service outlives the account server that was given its
  // address.
  TempDir dir_;
  FakeService service_;
  AccountGenerator generator_{11};
  Payload account_;
  std::string user_id_;
  std::unique_ptr<AccountServer> server_;
  ApplicationBridge bridge_;
  std::unique_ptr<NativeBridge> view_;
  ViewFrontEnd front_end_;
  std::string thread_id_;
  std::string titled_;
  std::string untitled_;
};


// The exact editor texts before their outer base64.
TEST_F(NativeBridgeTest, TextsHaveTheirExactForm) {
  EXPECT_TRUE(view_->InvokeOp("ignored", 11));
  std::vector<ViewFrontEnd::Call> calls = front_end_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], "platform.native.bridge.handleToJsMessageBinary(\"CAs=\")");
  EXPECT_EQ(calls[0].args[1], "not blocking");
  // The third argument is the blocking flag, which is false when left out. It reaches the delegate
  // beside the text and does not change the text.
  EXPECT_TRUE(view_->InvokeOp("ignored", 11, true));
  EXPECT_EQ(front_end_.calls().at(1).args[1], "blocking");

  // A number that is no push op sends nothing.
  front_end_.Clear();
  LogCapture log;
  for (int32_t op : {-1, 0x7fffffff}) EXPECT_FALSE(view_->InvokeOp("bad", op)) << op;
  EXPECT_TRUE(front_end_.calls().empty());

  // A failed handler call answers without any part.
  calls = Send(HandlerCall(7, proto::handlers::IS_SAFE_TO_OPEN, "\xff"), 86, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], "platform.native.bridge.invokeResponseCallbackBinary(7,\"\")");
  EXPECT_EQ(calls[0].args[1], "not blocking");
  // The name is the plain decimal number, for a known op such as CALL_HANDLER (86) as well as for
  // a number no op can have.
  EXPECT_EQ(NativeBridge::FromJsOpName(86), "86");
  EXPECT_EQ(NativeBridge::FromJsOpName(-3), "-3");
}

// Without ToJsMessageDelegate answers and pushes are dropped; InvokeOp
// still answers true.
TEST_F(NativeBridgeTest, UnsetDelegatesAreSkipped) {
  // A second bridge over the same store and application, with no delegate set. Nothing here may
  // call an empty function, neither on this thread nor in the pool item.
  NativeBridge bare(bridge_.database(), bridge_.application(), "s/1", "Debian 12", 1,
                    bridge_.host());
  EXPECT_TRUE(bare.InvokeOp("x", 11));
  bare.ExportedToFile(3, true);
  bare.jsInitialized();
  bare.handleMessageBinaryWithCode(HandlerCall(2, proto::handlers::IS_SAFE_TO_OPEN, ""), 86);
  for (FromJs::Op op : {FromJs::SIGN_OUT, FromJs::PASTE, FromJs::OPEN_LINK, FromJs::SEND_PRESENCE,
                        FromJs::SWITCH_ACCOUNT, FromJs::IMPORT_FILE}) {
    bare.handleMessageBinaryWithCode(Serialized(Command(op)), op);
  }
  // An export without the translation delegate keeps "Untitled".
  bool exported = false;
  std::string title;
  // This delegate alone is set, so the title arrives as the bridge made it. With TranslateDelegate
  // set, as in ExportsAndPrintsAnswerOrAsk, the same document gives "tr:Untitled".
  bare.ExportToFileDelegate = [&](int32_t, const std::string& t, const std::string&,
                                  const std::string&, const std::string&, const std::string&,
                                  const std::string&, const std::string&, const std::string&,
                                  const std::string&) {
    exported = true;
    title = t;
  };
  FromJs command = Command(FromJs::EXPORT_TO_FILE);
  command.mutable_export_to_file()->set_document_id(untitled_);
  bare.handleMessageBinaryWithCode(Serialized(command), command.op());
  EXPECT_TRUE(exported);
  EXPECT_EQ(title, "Untitled");
  // The handler call above went to the pool and may still run. Shutting down before `bare` goes
  // out of scope waits for it.
  bare.ShutDown();
}

// A successful handler call answers with its response and change set; a
// load the handlers cannot serve is still answered.
TEST_F(NativeBridgeTest, PoolItemsAnswer) {
  std::vector<ViewFrontEnd::Call> calls =
      Send(HandlerCall(5, proto::handlers::IS_SAFE_TO_OPEN, SafeToOpenRequest(thread_id_)), 86, 1);
  int32_t id = 0;
  FromJsResponse response;
  ASSERT_TRUE(OnlyAnswer(calls, &id, &response));
  EXPECT_EQ(id, 5);
  ASSERT_TRUE(response.has_call_handler());
  EXPECT_TRUE(response.call_handler().success());
  EXPECT_TRUE(response.call_handler().has_changes());
  proto::handlers::IsSafeToOpen_Response result;
  EXPECT_TRUE(result.ParseFromString(response.call_handler().response_binary()));
  // Nothing changed: no push before the answer.
  EXPECT_EQ(calls.size(), 1u);

  front_end_.Clear();
  FromJs load = Command(FromJs::LOAD_DATA, 9);
  // Touching the part is enough to make it present, though it stays empty. The answer has to carry
  // a load part in return, and not a handler part.
  load.mutable_load_data();
  calls = Send(Serialized(load), 63, 1);
  ASSERT_TRUE(OnlyAnswer(calls, &id, &response));
  EXPECT_EQ(id, 9);
  EXPECT_TRUE(response.has_load_data());
  EXPECT_FALSE(response.has_call_handler());
}

// A handler that writes pushes its change set before the answer, which
// carries the same change set.
TEST_F(NativeBridgeTest, HandlerChangesReachTheEditorFirst) {
  ASSERT_GT(account_.folders_size(), 0);
  User own;
  for (const User& user : account_.users()) {
    if (user.id() == user_id_) own = user;
  }
  // Set again because the generated account may have no entry for its own user, in which case
  // `own` is still empty here.
  own.set_id(user_id_);
  // Links the user to a folder that is sent in the same frame. The visit recorded below then has a
  // sidebar folder to change, and that folder is what the test looks for in the change set.
  own.set_sidebar_folder_id(account_.folders(0).id());
  Payload objects;
  *objects.add_users() = own;
  *objects.add_folders() = account_.folders(0);
  bool applied = false;
  OnBackgroundThread([&] { applied = bridge_.UpdateFromWebsocket(Frame(objects), false); });
  ASSERT_TRUE(applied);
  proto::handlers::RecordObjectVisit_Request visit;
  visit.set_object_id(thread_id_);
  // Waits for two calls, the push and then the answer. Waiting for one could return between them
  // and miss the answer.
  std::vector<ViewFrontEnd::Call> calls =
      Send(HandlerCall(12, proto::handlers::RECORD_OBJECT_VISIT, visit.SerializeAsString()), 86,
           2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "UpdateWithHandlerChanges");
  EXPECT_EQ(calls[0].args, std::vector<std::string>({"71"}));
  int32_t id = 0;
  FromJsResponse response;
  ASSERT_TRUE(OnlyAnswer(calls, &id, &response));
  EXPECT_EQ(calls[1].name, "ToJsMessage");
  EXPECT_TRUE(response.call_handler().success());
  bool folder_changed = false;
  for (const Folder& folder : response.call_handler().changes().data().folders()) {
    folder_changed |= folder.id() == account_.folders(0).id();
  }
  EXPECT_TRUE(folder_changed);
}

// `code` alone picks the pool; the table reads the op inside.
TEST_F(NativeBridgeTest, CodeAndOpDecideApart) {
  // One message sent with a code that may disagree with the op inside. A null warning or error
  // means that no message of that level may be logged at all.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t code;
    bool answered;
    const char* warning;  // or null
    const char* error;    // or null
  };
  const std::string call_as_13 =
      HandlerCall(3, proto::handlers::IS_SAFE_TO_OPEN, SafeToOpenRequest(thread_id_),
                  FromJs::LOCAL_HISTORY_STATE_CHANGE);
  const std::string call_as_86 =
      HandlerCall(3, proto::handlers::IS_SAFE_TO_OPEN, SafeToOpenRequest(thread_id_));
  // Code 86 takes the handler path even though the op says 13, and is answered. With code 5 the
  // same kind of call is read on the calling thread, where the table has no entry for op 86 and
  // logs a warning. Bytes that cannot be parsed log an error on the calling thread and nothing on
  // the pool.
  const Case kCases[] = {
      {"code 86, op 13", call_as_13, 86, true, nullptr, nullptr},
      {"code 5, op 86", call_as_86, 5, false, "BRIDGE Unhandled bridge operation 86", nullptr},
      {"code 5, op 63", Serialized(Command(FromJs::LOAD_DATA)), 5, false,
       "BRIDGE Unhandled bridge operation 63", nullptr},
      {"code 14, op 14", Serialized(Command(FromJs::SHOW_SETTINGS_MENU)), 14, false,
       "BRIDGE Unhandled bridge operation 14", nullptr},
      {"empty on the calling thread", "", 13, false, nullptr,
       "Could not parse binary-encoded bridge message"},
      {"garbage on the calling thread", "\xff\xff\xff", 42, false, nullptr,
       "Could not parse binary-encoded bridge message"},
      {"empty on the pool", "", 86, false, nullptr, nullptr},
      {"garbage on the pool", "\x08", 63, false, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    front_end_.Clear();
    LogCapture log;
    view_->handleMessageBinaryWithCode(c.bytes, c.code);
    if (c.answered) {
      EXPECT_TRUE(front_end_.WaitForCount(1));
    }
    // Cases without an answer have no call to wait for. Waiting until the pool is idle makes sure
    // that an answer or a log line which should not exist has had its chance to appear before the
    // counts are taken.
    ThreadPool::Default()->WaitIdle();
    int32_t id = 0;
    FromJsResponse response;
    EXPECT_EQ(OnlyAnswer(front_end_.calls(), &id, &response), c.answered);
    // Both the total and the text are checked, so a second, unexpected warning fails the case too.
    EXPECT_EQ(log.Messages(LOG_WARN).size(), c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_EQ(log.Count(LOG_WARN, c.warning), 1);
    }
    EXPECT_EQ(log.Messages(LOG_ERROR).size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(log.Count(LOG_ERROR, c.error), 1);
    }
  }
}

// A handler number outside the enumeration calls nothing; an absent one
// reads STAR and goes to the handlers as such.
TEST_F(NativeBridgeTest, UnknownHandlerNumberIsRefused) {
  // Field 1 = 9999, field 5 = a request IS_SAFE_TO_OPEN would accept.
  std::string handler_part = std::string("\x08\x8f\x4e", 3) + "\x2a" +
                             std::string(1, static_cast<char>(SafeToOpenRequest(thread_id_).size())) +
                             SafeToOpenRequest(thread_id_);
  FromJs message = Command(FromJs::CALL_HANDLER, 21);
  std::string bytes = Serialized(message);
  // Fields of a serialized message may simply be appended. The tag is a varint as well: 50 + 5 *
  // 128 = 690 = 86 * 8 + 2. The length that follows is again one byte, so handler_part has to stay
  // below 128 bytes.
  bytes += "\xb2\x05";  // field 86, length-delimited
  bytes += static_cast<char>(handler_part.size());
  bytes += handler_part;
  LogCapture log;
  std::vector<ViewFrontEnd::Call> calls = Send(bytes, 86, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], "platform.native.bridge.invokeResponseCallbackBinary(21,\"\")");
  EXPECT_EQ(log.Count(LOG_WARN, "BRIDGE Call of unknown handler 9999 refused"), 1);

  front_end_.Clear();
  FromJs star = Command(FromJs::CALL_HANDLER, 22);
  // Sets the request but no handler number. The call has to be answered without the refusal above,
  // which is meant for numbers outside the enumeration and not for an absent one.
  star.mutable_call_handler()->set_request_binary(SafeToOpenRequest(thread_id_));
  LogCapture star_log;
  calls = Send(Serialized(star), 86, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(star_log.Count(LOG_WARN, "unknown handler"), 0);
}

// Each command reaches its delegate with its texts unchanged; null stays
// apart from the empty text.
TEST_F(NativeBridgeTest, CommandsReachTheirDelegates) {
  struct Case {
    const char* name;
    FromJs command;
    std::vector<std::string> call;  // name, then the arguments
  };
  std::vector<Case> cases;
  // Builds the command with request id 31 and runs `fill` at once, so lambdas may refer to locals
  // of the test. The id shows up again in the expected ImportFile arguments.
  const auto add = [&](const char* name, FromJs::Op op, const std::function<void(FromJs*)>& fill,
                       std::vector<std::string> call) {
    FromJs command = Command(op, 31);
    fill(&command);
    cases.push_back({name, command, std::move(call)});
  };
  add("history", FromJs::LOCAL_HISTORY_STATE_CHANGE,
      [](FromJs* c) {
        c->mutable_local_history_state_change()->set_can_undo(true);
        c->mutable_local_history_state_change()->set_can_redo(false);
      },
      {"LocalHistoryStateChange", "undo", "-"});
  add("link", FromJs::OPEN_LINK,
      [](FromJs* c) { c->mutable_open_link()->set_url("javascript:alert(1)//\"'"); },
      {"OpenLink", "javascript:alert(1)//\"'"});
  add("moles", FromJs::SET_OPEN_MOLE_OBJECT_IDS,
      [](FromJs* c) {
        c->mutable_set_open_mole_object_ids()->add_object_ids("b");
        // The empty id in the middle has to survive, and the order b, "", a has to stay as sent:
        // the list is neither filtered nor sorted.
        c->mutable_set_open_mole_object_ids()->add_object_ids("");
        c->mutable_set_open_mole_object_ids()->add_object_ids("a");
      },
      {"SetOpenMoleObjectIds", "b", "", "a"});
  add("no moles", FromJs::SET_OPEN_MOLE_OBJECT_IDS, [](FromJs*) {}, {"SetOpenMoleObjectIds"});
  // Carries no part at all, yet the delegate is told to delete the database.
  add("sign out", FromJs::SIGN_OUT, [](FromJs*) {}, {"SignOut", "true"});
  add("document", FromJs::SET_ACTIVE_DOCUMENT_EDITOR,
      [](FromJs* c) { c->mutable_set_active_document_editor()->set_document_id("DocX"); },
      {"SetEditorDocument", "DocX"});
  // An empty document id becomes null, and so does an empty title below. An empty folder id in the
  // import case stays an empty text, because that argument cannot be null.
  add("empty document", FromJs::SET_ACTIVE_DOCUMENT_EDITOR,
      [](FromJs* c) { c->mutable_set_active_document_editor()->set_document_id(""); },
      {"SetEditorDocument", "<null>"});
  add("foreground", FromJs::SET_FOREGROUND_OBJECT,
      [](FromJs* c) {
        c->mutable_set_foreground_object()->set_id("ThrX");
        c->mutable_set_foreground_object()->set_title("T/\\itle");
        c->mutable_set_foreground_object()->set_can_go_forward(true);
      },
      {"SetForegroundObject", "ThrX", "T/\\itle", "-", "fwd"});
  add("foreground without title", FromJs::SET_FOREGROUND_OBJECT,
      [](FromJs* c) { c->mutable_set_foreground_object()->set_title(""); },
      {"SetForegroundObject", "", "<null>", "-", "-"});
  add("import", FromJs::IMPORT_FILE,
      [](FromJs* c) { c->mutable_import_file()->set_folder_id("FldX"); },
      {"ImportFile", "31", "FldX"});
  add("import without folder", FromJs::IMPORT_FILE, [](FromJs*) {}, {"ImportFile", "31", ""});
  add("download", FromJs::DOWNLOAD_FILE,
      [](FromJs* c) {
        c->mutable_download_file()->set_thread_id("ThrD");
        // A secret path that is set but empty stays "", while the case below without one gives
        // "<null>". Here presence decides, unlike in OpenWindow, where an empty path also becomes
        // null.
        c->mutable_download_file()->set_secret_path("");
        c->mutable_download_file()->mutable_file()->set_hash("h4sh");
        c->mutable_download_file()->mutable_file()->set_name("..\\..\\evil.exe");
      },
      {"DownloadFile", "ThrD", "", "h4sh", "..\\..\\evil.exe"});
  add("download without path", FromJs::DOWNLOAD_FILE, [](FromJs*) {},
      {"DownloadFile", "", "<null>", "", ""});
  add("window by id", FromJs::OPEN_OBJECT_IN_NEW_WINDOW,
      [](FromJs* c) {
        c->mutable_open_object_in_new_window()->set_object_id("ThrW");
        c->mutable_open_object_in_new_window()->set_secret_path("");
      },
      {"OpenWindow", "ThrW", "<null>"});
  add("window by id and path", FromJs::OPEN_OBJECT_IN_NEW_WINDOW,
      [](FromJs* c) {
        c->mutable_open_object_in_new_window()->set_object_id("ThrW");
        c->mutable_open_object_in_new_window()->set_secret_path("p");
      },
      {"OpenWindow", "ThrW", "p"});
  // No object id is sent. The bridge finds the thread in the store by the path SetUp gave it and
  // passes on both the id found and the path.
  add("window by secret path", FromJs::OPEN_OBJECT_IN_NEW_WINDOW,
      [](FromJs* c) { c->mutable_open_object_in_new_window()->set_secret_path(kSecretPath); },
      {"OpenWindow", thread_id_, kSecretPath});
  add("paste", FromJs::PASTE, [](FromJs*) {}, {"Paste"});
  const std::string nobody = generator_.NewId(proto::id::USER);
  add("switch to a user not stored", FromJs::SWITCH_ACCOUNT,
      [&](FromJs* c) { c->mutable_switch_account()->set_user_id(nobody); },
      {"SwitchAccount", nobody, "<null>", "<null>", "<null>"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::vector<ViewFrontEnd::Call> calls = Run(c.command);
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> got = calls[0].args;
    // Puts the name in front of the arguments, the layout of the expected list, so that one
    // comparison covers both and prints both on failure.
    got.insert(got.begin(), calls[0].name);
    EXPECT_EQ(got, c.call);
    EXPECT_TRUE(log.Messages(LOG_ERROR).empty());
  }
}

// A window by secret path needs a known path, whose secret stays out of
// the log; a window without either parameter opens nothing.
TEST_F(NativeBridgeTest, WindowsWithoutAnObjectOpenNothing) {
  FromJs command = Command(FromJs::OPEN_OBJECT_IN_NEW_WINDOW);
  command.mutable_open_object_in_new_window()->set_secret_path("not-a-known-secret");
  LogCapture log;
  // Run returns the delegate calls, so an empty list means that no window was opened and no answer
  // was sent.
  EXPECT_TRUE(Run(command).empty());
  EXPECT_EQ(log.Count(LOG_ERROR, "Unknown secret path"), 1);
  // Looks through the captured messages of every level and not only the error, since the path
  // would be as exposed in an informational line.
  for (const std::string& line : log.AllMessages()) {
    EXPECT_EQ(line.find("not-a-known-secret"), std::string::npos) << line;
  }
  // Clears the fields but keeps the part present, so the command arrives with neither an id nor a
  // path and takes the other error.
  command.mutable_open_object_in_new_window()->Clear();
  EXPECT_TRUE(Run(command).empty());
  EXPECT_EQ(log.Count(LOG_ERROR, "OPEN_OBJECT_IN_NEW_WINDOW with no parameter"), 1);
}

// The account's own user and the one switched to fill the nullable texts.
TEST_F(NativeBridgeTest, SwitchAccountNamesTheUsers) {
  User own;
  for (const User& user : account_.users()) {
    if (user.id() == user_id_) own = user;
  }
  own.set_id(user_id_);
  // Belongs to the account's own user, while the e-mail address and company come from the user
  // switched to. The expected call takes the multi-account id from here, as `other` has none.
  own.set_multi_account_id("multi-1");
  const std::string switched = generator_.NewId(proto::id::USER);
  User other;
  other.set_id(switched);
  other.add_emails()->set_address("x@example.com");
  other.add_emails()->set_address("y@example.com");
  other.mutable_company_data()->set_id("CmpX");
  Payload objects;
  *objects.add_users() = own;
  *objects.add_users() = other;
  bool applied = false;
  OnBackgroundThread([&] { applied = bridge_.UpdateFromWebsocket(Frame(objects), false); });
  ASSERT_TRUE(applied);
  FromJs command = Command(FromJs::SWITCH_ACCOUNT);
  command.mutable_switch_account()->set_user_id(switched);
  std::vector<ViewFrontEnd::Call> calls = Run(command);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            std::vector<std::string>({switched, "x@example.com", "CmpX", "multi-1"}));
}

// The editor's session goes out as the bridge's own window; transient
// sections carry only what the editor gave.
TEST_F(NativeBridgeTest, PresenceSessionsCarryTheWindow) {
  FromJs command = Command(FromJs::SEND_PRESENCE);
  Session* session = command.mutable_send_presence()->mutable_session();
  // User, session, device and time are values the editor has no say in, and the bridge has to
  // replace all four. The thread id is the editor's to choose and has to come through unchanged.
  session->set_user_id("UsrAEAAforged");
  session->set_session_id("forged");
  session->set_device(proto::http::Device_Type_MAC);
  session->set_thread_id("ThrP");
  session->set_now(1);
  // Lower bound for the time in the session. The sent value has to lie between this reading and
  // one taken after the call, which the editor's own value 1 does not.
  const int64_t before = timestamp() / 1000;
  std::vector<ViewFrontEnd::Call> calls = Run(command);
  ASSERT_EQ(calls.size(), 1u);
  Session sent;
  ASSERT_TRUE(sent.ParseFromString(calls[0].args[0]));
  EXPECT_EQ(sent.user_id(), user_id_);
  EXPECT_EQ(sent.session_id(), bridge_.presence_session_id() + "/4242");
  EXPECT_EQ(sent.session_id(), view_->window_session_id());
  EXPECT_EQ(sent.device(), proto::http::Device_Type_WINDOWS);
  EXPECT_EQ(sent.thread_id(), "ThrP");
  EXPECT_GE(sent.now(), before);
  EXPECT_LE(sent.now(), timestamp() / 1000);

  FromJs transient = Command(FromJs::SEND_TRANSIENT_SECTIONS);
  transient.mutable_send_transient_sections()->set_text_1("x");
  transient.mutable_send_transient_sections()->set_packet("pkt");
  calls = Run(transient);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(sent.ParseFromString(calls[0].args[0]));
  // The packet goes out alone: text_1 is not passed on, and no user or session id is added, in
  // contrast to the presence session above.
  EXPECT_EQ(sent.transient_sections_packet(), "pkt");
  EXPECT_FALSE(sent.has_transient_sections());
  EXPECT_FALSE(sent.has_user_id());
  EXPECT_FALSE(sent.has_session_id());

  // The packet from before is still set, so both are present now. The sections win and the packet
  // is left out.
  transient.mutable_send_transient_sections()->mutable_transient_sections()->set_document_id("D");
  calls = Run(transient);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(sent.ParseFromString(calls[0].args[0]));
  EXPECT_EQ(sent.transient_sections().document_id(), "D");
  EXPECT_FALSE(sent.has_transient_sections_packet());

  transient.mutable_send_transient_sections()->Clear();
  transient.mutable_send_transient_sections()->set_text_1("x");
  calls = Run(transient);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(sent.ParseFromString(calls[0].args[0]));
  // With neither sections nor a packet, the session carries a packet that is present but empty.
  // `sent` can be reused because parsing clears the message first.
  EXPECT_TRUE(sent.has_transient_sections_packet());
  EXPECT_EQ(sent.transient_sections_packet(), "");
}

// Exports and prints: refused types and documents answer false at once;
// the others reach the front end with the document's title.
TEST_F(NativeBridgeTest, ExportsAndPrintsAnswerOrAsk) {
  // An empty `call` goes together with answered_false: the bridge answers by itself and asks the
  // front end nothing. Otherwise the delegate is called and the answer waits for the front end's
  // report.
  struct Case {
    const char* name;
    bool print;
    int file_type;
    std::string document_id;
    std::vector<std::string> call;  // name, then the arguments; or empty
    bool answered_false;
  };
  const std::vector<Case> kCases = {
      {"export type 3", false, 3, titled_, {}, true},
      {"export of a temporary id", false, 0, "temp:abcdef", {}, true},
      {"export of a document not stored", false, 0, "DocAEAAmissing", {}, true},
      {"print of a temporary id", true, 0, "temp:abcdef", {}, true},
      {"print of a document not stored", true, 0, "DocAEAAmissing", {}, true},
      {"export keeps the slashes", false, 6, titled_,
       {"ExportToFile", "41", "a/b\\c/d", "csv", titled_, "sp", "tb", "<p>", "po", "pob", "bl"},
       false},
      {"export of a document without title", false, 1, untitled_,
       {"ExportToFile", "41", "tr:Untitled", "docx", untitled_, "sp", "tb", "<p>", "po", "pob",
        "bl"},
       false},
      {"print loses the slashes", true, 0, titled_,
       {"PrintDocument", "41", "abcd", titled_, "sp", "<p>", "po", "pob", "bl"}, false},
  };
  // These types go through the generated setter, and the remaining ones are in the table. Args[2]
  // is the file type, after the request id and the title.
  for (int type : {0, 2, 5}) {
    FromJs command = Command(FromJs::EXPORT_TO_FILE, 41);
    command.mutable_export_to_file()->set_document_id(titled_);
    command.mutable_export_to_file()->set_file_type(static_cast<proto::bridge::ExportFileType>(type));
    std::vector<ViewFrontEnd::Call> calls = Run(command);
    ASSERT_EQ(calls.size(), 1u) << type;
    // Type 0 is "pdf", 2 is "html" and 5 is "xlsx". The table adds 1 for "docx" and 6 for "csv",
    // and has 3 refused.
    EXPECT_EQ(calls[0].args[2], type == 0 ? "pdf" : type == 2 ? "html" : "xlsx");
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FromJs command = Command(c.print ? FromJs::PRINT_DOCUMENT : FromJs::EXPORT_TO_FILE, 41);
    if (c.print) {
      FromJs::PrintDocument* print = command.mutable_print_document();
      print->set_document_id(c.document_id);
      print->set_secret_path("sp");
      print->set_document_html("<p>");
      print->set_print_options("po");
      print->set_print_options_binary("pob");
      print->set_blob_ids("bl");
    } else {
      FromJs::ExportToFile* e = command.mutable_export_to_file();
      e->set_document_id(c.document_id);
      // Through the bytes: the generated setter refuses a number outside
      // the enumeration, the editor's bytes may carry one.
      e->set_file_type(proto::bridge::PDF);
      e->set_secret_path("sp");
      e->set_table_id("tb");
      e->set_document_html("<p>");
      e->set_print_options("po");
      e->set_print_options_binary("pob");
      e->set_blob_ids("bl");
    }
    std::string bytes = Serialized(command);
    if (!c.print) {
      FromJs::ExportToFile e = command.export_to_file();
      e.clear_file_type();
      // The tag 18 is 3 * 8 + 0, field 3 as a varint, and the type fits in one byte while it is
      // below 128. The value set earlier was cleared, so the field appears once.
      std::string inner = e.SerializeAsString() + "\x18" + static_cast<char>(c.file_type);
      command.clear_export_to_file();
      // The tag bytes give 122 + 5 * 128 = 762 = 95 * 8 + 2, field 95 with a length. That length
      // is one byte, so `inner` has to stay shorter than 128 bytes, which limits how long the
      // sample texts above may grow.
      bytes = Serialized(command) + "\xfa\x05" + static_cast<char>(inner.size()) + inner;
    }
    front_end_.Clear();
    view_->handleMessageBinaryWithCode(bytes, command.op());
    std::vector<ViewFrontEnd::Call> calls = front_end_.calls();
    // Exactly one call in every case, either the false answer or the delegate. Doing both would
    // answer the editor twice once the front end reports.
    ASSERT_EQ(calls.size(), 1u);
    if (c.answered_false) {
      int32_t id = 0;
      FromJsResponse response;
      ASSERT_TRUE(OnlyAnswer(calls, &id, &response));
      EXPECT_EQ(id, 41);
      if (c.print) {
        ASSERT_TRUE(response.has_print_document());
        EXPECT_FALSE(response.print_document().success());
      } else {
        ASSERT_TRUE(response.has_export_to_file());
        EXPECT_FALSE(response.export_to_file().success());
      }
    } else {
      std::vector<std::string> got = calls[0].args;
      got.insert(got.begin(), calls[0].name);
      EXPECT_EQ(got, c.call);
    }
  }
  // The front end's reports become answers.
  front_end_.Clear();
  // Takes any request id, as the bridge is not told of a matching export first. The id alone links
  // the answer to the editor's request.
  view_->ExportedToFile(41, true);
  view_->PrintedDocument(42, false);
  std::vector<ViewFrontEnd::Call> calls = front_end_.calls();
  ASSERT_EQ(calls.size(), 2u);
  int32_t id = 0;
  FromJsResponse response;
  ASSERT_TRUE(DecodeAnswer(calls[0].args[0], &id, &response));
  EXPECT_EQ(id, 41);
  EXPECT_TRUE(response.export_to_file().success());
  ASSERT_TRUE(DecodeAnswer(calls[1].args[0], &id, &response));
  EXPECT_EQ(id, 42);
  EXPECT_TRUE(response.has_print_document());
  EXPECT_FALSE(response.print_document().success());
}

// The ends of an import, from the front end's report.
TEST_F(NativeBridgeTest, ImportedFileAnswersOrOpensTheThread) {
  // Builds the bytes of a server response. Its thread is a copy of a generated one under a new id,
  // so a lookup by that id shows whether this response was applied.
  const auto imported = [&](bool failure, const std::string& thread_id) {
    proto::api::ImportFileResponse response;
    response.set_thread_id(thread_id);
    if (failure) {
      response.set_show_failure_message(true);
      response.set_failure_message("too big");
    }
    Thread* thread = response.mutable_syncer_response()->mutable_payloads()->add_threads();
    *thread = account_.threads(0);
    thread->set_id(thread_id);
    return std::optional<std::string>(response.SerializeAsString());
  };
  const std::string kConnection =
      "We could not connect to Kavo. There may be a problem with your network connection, or "
      "there may be a temporary error with the service.";
  struct Case {
    const char* name;
    int32_t request_id;
    std::optional<std::string> bytes;
    bool error;
    bool answered;
    std::string thread_id;  // of the answer, or the window opened
    std::string error_message;
    bool stored;  // the response's thread was applied
  };
  std::string fresh[6];
  // Each case has its own id, because a thread stored by an earlier case would otherwise satisfy
  // the lookup of a later one.
  for (std::string& id : fresh) id = generator_.NewId(proto::id::THREAD);
  std::string truncated = *imported(false, fresh[5]);
  // Cutting the end leaves a nested field shorter than its announced length, so the bytes can no
  // longer be parsed. The bridge reports this as a connection problem.
  truncated.resize(truncated.size() - 3);
  // Request id -1 stands for an import no editor request waits for. Its success opens a window
  // with the new thread, but its failure is still answered. When a response arrives together with
  // an error, the thread is stored and the answer carries both the thread id and the connection
  // message.
  const std::vector<Case> kCases = {
      {"no bytes", 51, std::nullopt, false, true, "", "", false},
      {"no bytes, error", 51, std::nullopt, true, true, "", kConnection, false},
      {"success", 52, imported(false, fresh[0]), false, true, fresh[0], "", true},
      {"success, error", 53, imported(false, fresh[1]), true, true, fresh[1], kConnection, true},
      {"failure message", 54, imported(true, fresh[2]), false, true, "", "too big", false},
      {"unasked", -1, imported(false, fresh[3]), false, false, fresh[3], "", true},
      {"unasked failure", -1, imported(true, fresh[4]), false, true, "", "too big", false},
      {"cut response", 55, truncated, false, true, "", kConnection, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    front_end_.Clear();
    view_->ImportedFile(c.request_id, c.bytes, c.error);
    std::vector<ViewFrontEnd::Call> calls = front_end_.calls();
    int32_t id = 0;
    FromJsResponse response;
    const bool answered = OnlyAnswer(calls, &id, &response);
    EXPECT_EQ(answered, c.answered);
    if (answered) {
      EXPECT_EQ(id, c.request_id);
      EXPECT_EQ(response.import_file().thread_id(), c.thread_id);
      EXPECT_EQ(response.import_file().error_message(), c.error_message);
      // No bytes and no error is answered without an import part. An error, or bytes of any kind,
      // puts the part in.
      EXPECT_EQ(response.has_import_file(), c.bytes.has_value() || c.error);
    } else {
      bool opened = false;
      for (const ViewFrontEnd::Call& call : calls) {
        opened |= call.name == "OpenWindow" &&
                  call.args == std::vector<std::string>({c.thread_id, ""});
      }
      EXPECT_TRUE(opened);
    }
    Thread stored;
    const std::string applied_id = c.thread_id.empty() ? fresh[5] : c.thread_id;
    EXPECT_EQ(bridge_.database()->LoadObject(applied_id, &stored, false), c.stored);
  }
}

// The front end's pushes.
TEST_F(NativeBridgeTest, FrontEndPushes) {
  view_->jsInitialized();
  // The bits 16 and 256 are not wanted in the push. The expected 9 is 8 + 1 and contains neither
  // of them.
  view_->InvokeJsKeyboardShortcut("k", NativeBridge::CTRL | NativeBridge::SHIFT | 16 | 256);
  view_->FocusMessage("MsgF");
  view_->OpenChatMole("ThrM", std::nullopt);
  view_->OpenChatMole("ThrM", std::string("MsgM"));
  view_->OpenChatMole("ThrM", std::string());
  std::vector<ViewFrontEnd::Call> calls = front_end_.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].name, "Initialize");
  std::vector<proto::bridge::ToJs> pushes;
  for (size_t i = 1; i < calls.size(); ++i) {
    // The front end has already decoded the text, while DecodePush expects base64, so it is
    // encoded again, in place. The loop starts at 1 because the first call is Initialize and no
    // push.
    std::string reencoded = calls[i].args[0];
    modp_b64_encode(reencoded);
    proto::bridge::ToJs push;
    ASSERT_TRUE(DecodePush(reencoded, &push));
    pushes.push_back(push);
  }
  EXPECT_EQ(pushes[0].op(), proto::bridge::ToJs::INVOKE_KEYBOARD_SHORTCUT);
  EXPECT_EQ(pushes[0].invoke_keyboard_shortcut().key(), "k");
  EXPECT_EQ(pushes[0].invoke_keyboard_shortcut().modifiers(), 9u);
  EXPECT_EQ(pushes[1].op(), proto::bridge::ToJs::FOCUS_MESSAGE);
  EXPECT_EQ(pushes[1].focus_message().message_id(), "MsgF");
  EXPECT_EQ(pushes[2].op(), proto::bridge::ToJs::OPEN_CHAT_MOLE);
  EXPECT_EQ(pushes[2].open_chat_mole().thread_id(), "ThrM");
  EXPECT_FALSE(pushes[2].open_chat_mole().has_message_id());
  EXPECT_EQ(pushes[3].open_chat_mole().message_id(), "MsgM");
  // An empty message id stays present, in contrast to the absent one in pushes[2].
  EXPECT_TRUE(pushes[4].open_chat_mole().has_message_id());
}

// ShutDown waits for items that run and refuses what comes later: a later
// call, and an item queued before it that starts after it.
TEST_F(NativeBridgeTest, ShutDownWaitsForRunningItemsAndRefusesLaterOnes) {
  // A single worker puts the items in a fixed order: once the first one blocks, the second has to
  // wait in the queue.
  ThreadPool pool(1, 5);
  view_->SetThreadPoolForTesting(&pool);
  // A handler call whose answer blocks in the front end.
  Gate answer_gate;
  std::atomic<bool> answering{false};
  front_end_.also = [&](const ViewFrontEnd::Call& call) {
    if (call.name != "ToJsMessage") return;
    // Set before the gate is passed, so the test knows that the item is running and inside a
    // delegate. Shutting down earlier could find it still queued and refuse it.
    answering = true;
    answer_gate.Pass();
  };
  view_->handleMessageBinaryWithCode(
      HandlerCall(61, proto::handlers::IS_SAFE_TO_OPEN, SafeToOpenRequest(thread_id_)), 86);
  while (!answering) std::this_thread::yield();
  // The one worker is busy: this load waits in the queue.
  view_->handleMessageBinaryWithCode(Serialized(Command(FromJs::LOAD_DATA, 62)), 63);
  LogCapture log;
  std::atomic<bool> shut_down{false};
  // ShutDown blocks until the running item ends, and this test has to open the gate for that, so
  // the call needs a thread of its own.
  std::thread closer([&] {
    view_->ShutDown();
    shut_down = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Cannot fail on a slow machine: while the gate is closed ShutDown has no right to return,
  // however late the thread starts. The pause only gives a wrong early return time to show.
  EXPECT_FALSE(shut_down);
  answer_gate.Open();
  closer.join();
  // Lets the worker take the queued load, which finds the bridge closed and logs the warning
  // counted below in place of an answer.
  pool.WaitIdle();
  EXPECT_EQ(front_end_.calls().size(), 1u);  // only the first answer
  EXPECT_EQ(log.Count(LOG_WARN,
                      "NativeBridge has shut down. Cancelling LoadDataThreadMethodBinary call."),
            1);
  // One command for the calling thread and one for the pool. Both are turned away at the entry, so
  // the warning names handleMessageBinaryWithCode twice and the pool gets nothing new.
  view_->handleMessageBinaryWithCode(Serialized(Command(FromJs::PASTE)), 120);
  view_->handleMessageBinaryWithCode(HandlerCall(63, proto::handlers::IS_SAFE_TO_OPEN, ""), 86);
  EXPECT_EQ(log.Count(LOG_WARN,
                      "NativeBridge has shut down. Cancelling handleMessageBinaryWithCode call."),
            2);
  pool.WaitIdle();
  EXPECT_EQ(front_end_.calls().size(), 1u);
  view_->ShutDown();  // a second one returns at once
}

// A delegate that shuts down or disposes the bridge that called it is
// refused; the front end's own ShutDown afterwards works.
TEST_F(NativeBridgeTest, ShutDownInsideOwnCallIsRefused) {
  LogCapture log;
  view_->SignOutDelegate = [&](bool) {
    // ShutDown waits for the calls that are running, and this one is running, so it would wait for
    // itself. The refusal logs an error and returns, and the command goes on.
    view_->ShutDown();
    view_->Dispose();
  };
  view_->handleMessageBinaryWithCode(Serialized(Command(FromJs::SIGN_OUT)), 62);
  std::atomic<bool> answered{false};
  view_->ToJsMessageDelegate = [&](const std::string&, bool) {
    view_->ShutDown();
    answered = true;
  };
  view_->handleMessageBinaryWithCode(HandlerCall(71, proto::handlers::IS_SAFE_TO_OPEN, ""), 86);
  while (!answered) std::this_thread::yield();
  // `answered` is set while the item is still inside the delegate. Only when the pool is idle is
  // the item over, and the ShutDown below no longer comes while it runs.
  ThreadPool::Default()->WaitIdle();
  // Two refusals of ShutDown, one from the calling thread and one from the pool item, and one of
  // Dispose, which is tried in the first delegate only.
  EXPECT_EQ(log.Count(LOG_ERROR, "NativeBridge ShutDown refused"), 2);
  EXPECT_EQ(log.Count(LOG_ERROR, "NativeBridge Dispose refused"), 1);
  // A Dispose that took effect would have made this null, as DisposalShutsDownFirst shows.
  EXPECT_NE(view_->database(), nullptr);
  view_->ShutDown();
  view_->handleMessageBinaryWithCode(Serialized(Command(FromJs::SIGN_OUT)), 62);
  EXPECT_EQ(log.Count(LOG_WARN, "NativeBridge has shut down."), 1);
}

// A delegate that destroys the bridge that called it ends the process with
// a line naming the rule, before the call that still runs below it reads
// the freed bridge (run under AddressSanitizer in its build): on the
// calling thread and in a pool item.
using NativeBridgeDeathTest = NativeBridgeTest;

TEST_F(NativeBridgeDeathTest, DestroyedInsideItsOwnCallEndsTheProcess) {
  // Runs the test program anew for each statement instead of forking in the middle of it. The
  // fixture has started threads by now, and a forked child would hold just the one that forked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kRule[] = "NativeBridge destroyed from within one of its own calls";
  // Each statement runs in a child process, so the view destroyed there is still intact here for
  // the next statement.
  EXPECT_DEATH(
      {
        view_->SignOutDelegate = [&](bool) { view_.reset(); };
        view_->handleMessageBinaryWithCode(Serialized(Command(FromJs::SIGN_OUT)), 62);
      },
      kRule);
  EXPECT_DEATH(
      {
        view_->ToJsMessageDelegate = [&](const std::string&, bool) { view_.reset(); };
        view_->handleMessageBinaryWithCode(
            HandlerCall(72, proto::handlers::IS_SAFE_TO_OPEN, SafeToOpenRequest(thread_id_)), 86);
        ThreadPool::Default()->WaitIdle();
      },
      kRule);
  // The front end's own calls, also after the shutdown.
  EXPECT_DEATH(
      {
        view_->InitializeDelegate = [&] { view_.reset(); };
        view_->jsInitialized();
      },
      kRule);
  EXPECT_DEATH(
      {
        view_->ShutDown();
        view_->ToJsMessageDelegate = [&](const std::string&, bool) { view_.reset(); };
        view_->FocusMessage("aaaAAmessage");
      },
      kRule);
}

// Inside the front end's calls, a delegate's ShutDown or Dispose is refused
// as inside the editor's.
TEST_F(NativeBridgeTest, FrontEndCallsRefuseShutDownFromTheirDelegates) {
  LogCapture log;
  view_->ToJsMessageDelegate = [&](const std::string&, bool) {
    view_->ShutDown();
    view_->Dispose();
  };
  // Reports from the front end send their answer through ToJsMessageDelegate on this same thread,
  // so the two refusals are logged before the call returns.
  view_->ExportedToFile(3, true);
  EXPECT_EQ(log.Count(LOG_ERROR, "NativeBridge ShutDown refused"), 1);
  EXPECT_EQ(log.Count(LOG_ERROR, "NativeBridge Dispose refused"), 1);
  EXPECT_NE(view_->application(), nullptr);
}

// A load or handler call the pool cannot run is answered at once as a
// failed one: a handler call without its part, a load with an empty one.
TEST_F(NativeBridgeTest, CallsThePoolCannotRunAreAnsweredAsFailed) {
  ThreadPool pool(4, 5);
  // No worker exists yet and none can be started, so Queue returns false for every item and the
  // bridge has to answer itself.
  pool.FailThreadStartsForTesting();
  view_->SetThreadPoolForTesting(&pool);
  FromJs load = Command(FromJs::LOAD_DATA, 32);
  // Asks for something to be loaded, so the empty load part in the answer comes from the failure
  // and not from an empty request.
  load.mutable_load_data()->add_bulk_loads()->set_type(syncer::LoadData_Request_BulkLoad::INBOX);
  const struct {
    const char* name;
    std::string bytes;
    int32_t code;
    int32_t request_id;
    bool load_data;
  } kCases[] = {
      {"handler call",
       HandlerCall(31, proto::handlers::IS_SAFE_TO_OPEN, SafeToOpenRequest(thread_id_)), 86, 31,
       false},
      {"load", Serialized(load), 63, 32, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    front_end_.Clear();
    view_->handleMessageBinaryWithCode(c.bytes, c.code);
    int32_t id = 0;
    FromJsResponse response;
    // Checked without waiting: the failed answer is made on the calling thread before
    // handleMessageBinaryWithCode returns.
    ASSERT_TRUE(OnlyAnswer(front_end_.calls(), &id, &response));
    EXPECT_EQ(id, c.request_id);
    EXPECT_FALSE(response.has_call_handler());
    EXPECT_EQ(response.has_load_data(), c.load_data);
    EXPECT_EQ(response.load_data().ByteSizeLong(), 0u);
  }
  // A message that does not parse gets no answer, as on the pool.
  front_end_.Clear();
  view_->handleMessageBinaryWithCode("\x08", 63);
  EXPECT_TRUE(front_end_.calls().empty());
}

// Destruction without ShutDown shuts down first: an item queued before it
// starts afterwards and finds the bridge closed.
TEST_F(NativeBridgeTest, DisposalShutsDownFirst) {
  ThreadPool pool(1, 5);
  Gate gate;
  // Occupies the only worker, so the handler call below stays queued until the gate opens, after
  // the bridge is gone.
  pool.Queue([&] { gate.Pass(); });
  view_->SetThreadPoolForTesting(&pool);
  view_->handleMessageBinaryWithCode(HandlerCall(81, proto::handlers::IS_SAFE_TO_OPEN, ""), 86);
  LogCapture log;
  view_->Dispose();
  EXPECT_EQ(view_->database(), nullptr);
  EXPECT_EQ(view_->application(), nullptr);
  view_->handleMessageBinaryWithCode(Serialized(Command(FromJs::PASTE)), 120);
  // The queued item starts after this, when the object no longer exists. It has to learn that the
  // bridge closed from state that outlives the object.
  view_.reset();
  gate.Open();
  pool.WaitIdle();
  EXPECT_TRUE(front_end_.calls().empty());
  // One warning per place of refusal: the PASTE after Dispose is stopped at the entry, and the
  // queued handler call when it starts.
  EXPECT_EQ(log.Count(LOG_WARN, "Cancelling handleMessageBinaryWithCode call."), 1);
  EXPECT_EQ(log.Count(LOG_WARN, "Cancelling CallHandlerThreadMethodBinary call."), 1);
}

// An item that blocks does not hold up the ones queued after it.
TEST(ThreadPoolTest, QueuedItemsDoNotWaitBehindBlockedOnes) {
  ThreadPool pool(8, 5);
  Gate gate;
  std::atomic<int> blocked{0};
  for (int i = 0; i < 5; ++i) {
    pool.Queue([&] {
      ++blocked;
      gate.Pass();
    });
  }
  std::atomic<bool> ran{false};
  pool.Queue([&] { ran = true; });
  while (!ran || blocked < 5) std::this_thread::yield();
  // Five blocked workers and one that ran the sixth item, below the bound of 8. A pool that reused
  // or waited for a blocked worker would have stopped at 5.
  EXPECT_EQ(pool.threads(), 6);
  gate.Open();
  pool.WaitIdle();
  // At the bound, items wait for a free worker and still all run.
  ThreadPool small(2, 0.05);
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) small.Queue([&] { ++done; });
  small.WaitIdle();
  EXPECT_EQ(done, 20);
  EXPECT_LE(small.threads(), 2);
  // Idle workers end.
  while (small.threads() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Without a thread to start, an item waits for a busy worker; with no
// worker at all it is dropped and Queue says so.
TEST(ThreadPoolTest, AnItemNoThreadCanRunIsDroppedAndReported) {
  ThreadPool pool(4, 5);
  Gate gate;
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.Queue([&] {
    gate.Pass();
    ++ran;
  }));
  pool.FailThreadStartsForTesting();
  // Accepted although no new thread can start, because the blocked worker will come back for it.
  // That worker then runs both items, so `ran` is 2 and the pool still has one thread.
  EXPECT_TRUE(pool.Queue([&] { ++ran; }));  // waits for the busy worker
  gate.Open();
  pool.WaitIdle();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(pool.threads(), 1);

  ThreadPool empty(4, 5);
  empty.FailThreadStartsForTesting();
  LogCapture log;
  // Refused and dropped, so `ran` stays at 2 even after WaitIdle. The false result is what lets a
  // caller answer for the lost item.
  EXPECT_FALSE(empty.Queue([&] { ++ran; }));
  empty.WaitIdle();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(log.Count(LOG_ERROR, "Thread pool could not start a worker"), 1);
}

TEST(CountdownTest, ClosesAtZero) {
  // Starts at 1, TryAdd makes it 2, and two releases bring it to 0. From then on TryAdd is refused
  // for good, so nothing can join once the count has closed, and Wait returns at once.
  Countdown count(1);
  EXPECT_TRUE(count.TryAdd());
  count.Release();
  count.Release();
  EXPECT_EQ(count.count(), 0);
  EXPECT_FALSE(count.TryAdd());
  count.Wait();
}

// Front-end threads call at once while pool items run, and ShutDown races
// them: nothing reaches the front end after it returns.
TEST_F(NativeBridgeTest, ConcurrentCallsAndShutDown) {
  std::atomic<bool> closed{false};
  std::atomic<int> late{0};
  std::atomic<int> answers{0};
  view_->ToJsMessageDelegate = [&](const std::string& text, bool) {
    std::string js;
    EXPECT_TRUE(DecodeBase64(text, &js));
    // InvokeOp still pushes after ShutDown, so pushes are left out here and only answers are held
    // against `closed`. The size less one leaves off the ending zero of the array.
    if (js.compare(0, sizeof(kAnswerPrefix) - 1, kAnswerPrefix) != 0) return;  // InvokeOp
    if (closed) ++late;
    ++answers;
  };
  // Both delegates are replaced before any thread starts, since the bridge may read them from
  // several threads later.
  view_->LocalHistoryStateChangeDelegate = [&](bool, bool) {
    if (closed) ++late;
  };
  const std::string call =
      HandlerCall(91, proto::handlers::IS_SAFE_TO_OPEN, SafeToOpenRequest(thread_id_));
  FromJs history = Command(FromJs::LOCAL_HISTORY_STATE_CHANGE);
  history.mutable_local_history_state_change()->set_can_undo(true);
  history.mutable_local_history_state_change()->set_can_redo(true);
  const std::string history_bytes = Serialized(history);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 40; ++i) {
        // Threads 0, 2 and 4 send 40 handler calls each to the pool, 120 in all. Threads 1, 3 and
        // 5 make as many history calls, which run on those threads themselves, and push in
        // between.
        if (t % 2 == 0) {
          view_->handleMessageBinaryWithCode(call, 86);
        } else {
          view_->handleMessageBinaryWithCode(history_bytes, 13);
          view_->InvokeOp("x", 11);
        }
      }
    });
  }
  go = true;
  // Gives the threads time to get going, so that ShutDown meets queued items, running items and
  // direct calls at the same time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  view_->ShutDown();
  // Set only after ShutDown has returned, so a call it was still waiting for does not count as
  // late.
  closed = true;
  for (std::thread& thread : threads) thread.join();
  // Items queued before the shutdown may start after it. They have to be over before `late` is
  // read, and before the locals their delegates refer to go out of scope.
  ThreadPool::Default()->WaitIdle();
  // InvokeOp needs no count; everything else stopped with ShutDown.
  EXPECT_EQ(late, 0) << answers;
}

}  // namespace
}  // namespace testing
}  // namespace syncer
