/*
 * Takes the editor's messages in and sends answers and pushes back as base64 texts. The op code
 * handed in with the bytes picks the path: loads and handler calls are queued unparsed and parsed
 * on a pool thread, other messages are parsed and run on the calling thread. A pool item calls the
 * application's handlers and answers under the request id the editor sent. Calls and items hold a
 * count of one shared countdown while they run. ShutDown gives up the initial count and waits for
 * the rest; only then does Dispose clear the pointers those calls use.
 */
#include "desktop/win/application/nativebridge.h"

#include <utility>

#include "desktop/win/application/countdown.h"
#include "desktop/win/application/platformtext.h"
#include "desktop/win/application/scopedcount.h"
#include "desktop/win/application/threadpool.h"
#include "google/protobuf/arena.h"
#include "google/protobuf/unknown_field_set.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/modp_b64.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/editor.h"
#include "syncer/core/store/local_indexes.h"

namespace {

// The source of every change set the bridge makes.
constexpr syncer::Changes::Source kBridgeSource = syncer::Changes::SOURCE_LOCAL;

// The handler number of `request` when the editor sent one that names no
// handler: the parse keeps such a value aside as an unknown field and the
// field reads as STAR.
bool UnknownHandler(const syncer::CallHandler_Request& request, uint64_t* number) {
  if (request.has_handler()) return false;
  const google::protobuf::UnknownFieldSet& unknown = request.unknown_fields();
  for (int i = 0; i < unknown.field_count(); ++i) {
    const google::protobuf::UnknownField& field = unknown.field(i);
    // Both the field number and the varint type must match, so other unknown fields are passed
    // over. If several match, the first one is reported.
    if (field.number() == syncer::CallHandler_Request::kHandlerFieldNumber &&
        field.type() == google::protobuf::UnknownField::TYPE_VARINT) {
      *number = field.varint();
      return true;
    }
  }
  // A request that carries no handler value at all also ends here: it is not refused, and
  // CallHandler runs it with the field's default.
  return false;
}

}  // namespace

// The countdown starts at one, so it cannot reach zero between calls. With two calls running it
// stands at 3, and only ShutDown takes away the one that belongs to no call.
NativeBridge::NativeBridge(syncer::Database* database, syncer::Application* application,
                           const std::string& window_session_id,
                           const std::string& system_version, int32_t build_number,
                           const syncer::Host* host)
    : database_(database),
      application_(application),
      thread_count_(std::make_shared<Countdown>(1)),
      window_session_id_(window_session_id),
      system_version_(system_version),
      build_number_(build_number),
      host_(host),
      pool_(ThreadPool::Default()) {}

NativeBridge::~NativeBridge() {
  // The call that led here reads the bridge again once its delegate
  // returns, and cannot be waited for from its own thread: the object
  // must not go, and its destruction cannot be refused.
  if (ThreadHoldsCount(thread_count_.get())) {
    LOG(ERROR) << "NativeBridge destroyed from within one of its own calls: a delegate may not "
                  "destroy the bridge that called it";
    syncer::internal::AbortProcess();
  }
  // The check above has made sure that Dispose is not refused here, so calls on other threads have
  // finished before the members are destroyed.
  Dispose();
}

void NativeBridge::handleMessageBinaryWithCode(const std::string& binary, int32_t code) {
  // Held until this method returns, so it also covers the delegates run below. That is how a
  // ShutDown made from inside a delegate finds that its own thread holds a count.
  ScopedCount count(thread_count_.get());
  if (!count.held()) {
    LOG(WARN) << "NativeBridge has shut down. Cancelling handleMessageBinaryWithCode call.";
    return;
  }
  doHandleMessageBinaryWithCode(binary, code);
}

void NativeBridge::doHandleMessageBinaryWithCode(const std::string& binary, int32_t code) {
  // The code is trusted over the op in the bytes, which are not parsed yet; this keeps the parsing
  // of a load off the calling thread.
  if (code == proto::bridge::FromJs::LOAD_DATA || code == proto::bridge::FromJs::CALL_HANDLER) {
    const ItemKind kind = code == proto::bridge::FromJs::LOAD_DATA ? LOAD_DATA : CALL_HANDLER;
    // The item keeps the countdown alive: queued before a shutdown, it may
    // start after the bridge is gone and then only finds it closed.
    std::shared_ptr<Countdown> countdown = thread_count_;
    // The lambda copies `binary`, since the caller's string may be gone when the item starts.
    // `this` is a bare pointer and may dangle by then, so nothing may read a member until the
    // count is held; the countdown is captured by itself for that reason.
    const bool queued = pool_->Queue([this, kind, binary, countdown] {
      ScopedCount count(countdown.get());
      if (!count.held()) {
        LOG(WARN) << (kind == LOAD_DATA
                          ? "NativeBridge has shut down. Cancelling LoadDataThreadMethodBinary call."
                          : "NativeBridge has shut down. Cancelling CallHandlerThreadMethodBinary "
                            "call.");
        return;
      }
      RunItem(kind, binary);
    });
    if (!queued) AnswerUnqueued(kind, binary);
    return;
  }
  proto::bridge::FromJs message;
  // The request id is inside the bytes, so a message that does not parse cannot be answered, only
  // logged.
  if (!message.ParseFromString(binary)) {
    LOG(ERROR) << "Could not parse binary-encoded bridge message";
    return;
  }
  doHandleMessageWithCode(message);
}

void NativeBridge::RunItem(ItemKind kind, const std::string& binary) {
  proto::bridge::FromJs message;
  if (!message.ParseFromString(binary)) return;
  if (kind == LOAD_DATA) {
    LoadData(message.request_id(), message.load_data());
  } else {
    CallHandler(message.request_id(), message.call_handler());
  }
}

void NativeBridge::AnswerUnqueued(ItemKind kind, const std::string& binary) {
  proto::bridge::FromJs message;
  if (!message.ParseFromString(binary)) return;  // as on the pool: no answer
  proto::bridge::FromJsResponse response;
  // Touching the mutable field marks it present though empty, which tells a load's answer from
  // that of a handler call, where no field is set.
  if (kind == LOAD_DATA) response.mutable_load_data();
  Respond(message.request_id(), response);
}

void NativeBridge::LoadData(int32_t request_id, const syncer::LoadData_Request& request) {
  proto::handlers::LoadData_Request load;
  *load.mutable_load_data_request() = request;
  // Set after the copy, so it overrides whatever the editor put in the field.
  load.mutable_load_data_request()->set_binary_pbs(true);
  // The answer of a large load holds thousands of objects: built on an
  // arena of this call, it is allocated in blocks and freed at once, and
  // moves into the bridge's answer on the same arena without a copy.
  google::protobuf::Arena arena;
  auto* loaded = google::protobuf::Arena::CreateMessage<proto::handlers::LoadData_Response>(&arena);
  syncer::Changes changes(kBridgeSource);
  // Whatever the load could serve is answered.
  application_->handlers()->LoadData(load, loaded, &changes);
  auto* response = google::protobuf::Arena::CreateMessage<proto::bridge::FromJsResponse>(&arena);
  // Swap exchanges contents without a copy only because both messages live on the same arena. The
  // arena must outlast Respond, which serialises from it.
  response->mutable_load_data()->Swap(loaded->mutable_load_data_response());
  Respond(request_id, *response);
}

// Runs the handler, then sends what its change set calls for, then the answer. The pushes and the
// warning depend on `changes` alone, so they go out even when the handler reports failure.
void NativeBridge::CallHandler(int32_t request_id, const syncer::CallHandler_Request& request) {
  uint64_t unknown = 0;
  // Without this check the request would run as STAR, with bytes meant for another handler.
  if (UnknownHandler(request, &unknown)) {
    LOG(WARN) << "BRIDGE Call of unknown handler " << unknown << " refused";
    Respond(request_id, proto::bridge::FromJsResponse());
    return;
  }
  syncer::Changes changes(kBridgeSource);
  std::string result;
  const bool success = application_->handlers()->Call(request.handler(), request.request_binary(),
                                                     &result, &changes, /*pblite=*/false);
  // The rest of the editor learns of the change before the caller's answer.
  if (UpdateWithHandlerChangesDelegate && !changes.empty()) {
    proto::bridge::ToJs push;
    push.set_op(proto::bridge::ToJs::UPDATE_FROM_HANDLER);
    changes.SerializeForJs(push.mutable_update_from_handler()->mutable_changes());
    std::string js;
    // A change set that cannot be serialised loses only this push; the steps below and the answer
    // still follow.
    if (syncer::Editor::GetJavaScriptBinary(push, &js)) {
      modp_b64_encode(js);
      UpdateWithHandlerChangesDelegate(js);
    }
  }
  std::string text;
  // The order of the tests matters: the message, which counts unseen signals, is built only when a
  // delegate is there to take it and the unread count has changed.
  if (UpdateLinkedAccountDelegate && changes.unread_count_changed() &&
      GetLinkedAccountUpdateMessage(database_, false, &text)) {
    UpdateLinkedAccountDelegate(text, ToFrontEndText(database_->user_id()));
  }
  if (WarnDatabaseWriteErrorDelegate && changes.leveldb_write_error()) {
    WarnDatabaseWriteErrorDelegate();
  }
  proto::bridge::FromJsResponse response;
  // On failure the response stays without a call_handler field. On success the changes are
  // serialised a second time, so the caller gets them in its own answer as well as through the
  // push.
  if (success) {
    syncer::CallHandler_Response* answer = response.mutable_call_handler();
    answer->set_success(true);
    answer->set_response_binary(std::move(result));
    changes.SerializeForJs(answer->mutable_changes());
  }
  Respond(request_id, response);
}

void NativeBridge::ShutDown() {
  if (ThreadHoldsCount(thread_count_.get())) {
    LOG(ERROR) << "NativeBridge ShutDown refused: called from within one of its own calls";
    return;
  }
  // The exchange lets one caller release the initial count, however many call. With two calls in
  // flight the count goes from 3 to 2. A later caller skips the release but still waits below, so
  // it too returns only once the calls have ended.
  if (!shut_down_.exchange(true)) thread_count_->Release();
  thread_count_->Wait();
}

void NativeBridge::Dispose() {
  // Tested here as well as in ShutDown, which returns nothing: a refusal there would go unnoticed,
  // and the pointers below would be cleared under a running call.
  if (ThreadHoldsCount(thread_count_.get())) {
    LOG(ERROR) << "NativeBridge Dispose refused: called from within one of its own calls";
    return;
  }
  ShutDown();
  database_ = nullptr;
  application_ = nullptr;
}

std::string NativeBridge::FromJsOpName(int32_t code) { return std::to_string(code); }

// Runs on pool threads as well as on the calling one. With no delegate, or when the response
// cannot be serialised, nothing is sent.
void NativeBridge::Respond(int32_t request_id, const proto::bridge::FromJsResponse& response) {
  if (!ToJsMessageDelegate) return;
  std::string js;
  if (!syncer::Editor::GetJavaScriptBinary(request_id, response, &js)) return;
  modp_b64_encode(js);
  ToJsMessageDelegate(js, false);
}

// Takes the same steps as Respond, but a push belongs to no request, and the caller decides
// whether the delegate is told to block.
void NativeBridge::Push(const proto::bridge::ToJs& message, bool blocking) {
  if (!ToJsMessageDelegate) return;
  std::string js;
  if (!syncer::Editor::GetJavaScriptBinary(message, &js)) return;
  modp_b64_encode(js);
  ToJsMessageDelegate(js, blocking);
}

bool NativeBridge::GetLinkedAccountUpdateMessage(syncer::Database* database, bool clear,
                                                 std::string* text) {
  proto::bridge::ToJs message;
  message.set_op(proto::bridge::ToJs::UPDATE_LINKED_ACCOUNT_DATA);
  syncer::LinkedAccountData* data = message.mutable_update_linked_account_data()
                                        ->mutable_changes()
                                        ->mutable_data()
                                        ->add_linked_account_data();
  data->set_user_id(database->user_id());
  data->set_data_usec(syncer::timestamp());
  // With `clear` the indexes are not asked at all.
  data->set_unseen_signals_count(clear ? 0 : database->local_indexes()->SignalsNumUnseen());
  std::string js;
  if (!syncer::Editor::GetJavaScriptBinary(message, &js)) return false;
  modp_b64_encode(js);
  *text = std::move(js);
  return true;
}
