// What the front end sends the editor of its web view: pushes of its own
// and the answers to the export, print and import requests it was given.

#include <string>

#include "api.pb.h"
#include "desktop/win/application/nativebridge.h"
#include "desktop/win/application/platformtext.h"
#include "desktop/win/application/scopedcount.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/base/log.h"

namespace {

// Shown by the editor when an import could not reach the service.
constexpr char kConnectionMessage[] =
    "We could not connect to Kavo. There may be a problem with your network connection, or "
    "there may be a temporary error with the service.";

}  // namespace

// Every call below marks its thread as inside a call of the bridge, so
// that a delegate it calls cannot shut down, dispose of or destroy the
// bridge under it. Unlike the editor's messages they take no count: they
// still run after the shutdown, which does not wait for them.

void NativeBridge::jsInitialized() {
  ScopedCount call(thread_count_.get(), ScopedCount::kMarkOnly);
  if (InitializeDelegate) InitializeDelegate();
}

bool NativeBridge::InvokeOp(const std::string& name, int32_t op, bool blocking) {
  ScopedCount call(thread_count_.get(), ScopedCount::kMarkOnly);
  // The generated setter ends the process for a number outside the
  // enumeration.
  if (!proto::bridge::ToJs_Op_IsValid(op)) {
    LOG(WARN) << "BRIDGE InvokeOp with unknown op " << op;
    return false;
  }
  proto::bridge::ToJs message;
  message.set_op(static_cast<proto::bridge::ToJs_Op>(op));
  Push(message, blocking);
  return true;
}

bool NativeBridge::InvokeOp(const std::string& name, int32_t op) {
  return InvokeOp(name, op, false);
}

void NativeBridge::InvokeJsKeyboardShortcut(const std::string& key, int32_t mods) {
  ScopedCount call(thread_count_.get(), ScopedCount::kMarkOnly);
  proto::bridge::ToJs message;
  message.set_op(proto::bridge::ToJs::INVOKE_KEYBOARD_SHORTCUT);
  message.mutable_invoke_keyboard_shortcut()->set_key(key);
  message.mutable_invoke_keyboard_shortcut()->set_modifiers(
      static_cast<uint32_t>(mods & (SHIFT | ALT | META | CTRL)));
  Push(message, false);
}

void NativeBridge::FocusMessage(const std::string& message_id) {
  ScopedCount call(thread_count_.get(), ScopedCount::kMarkOnly);
  proto::bridge::ToJs message;
  message.set_op(proto::bridge::ToJs::FOCUS_MESSAGE);
  message.mutable_focus_message()->set_message_id(message_id);
  Push(message, false);
}

void NativeBridge::OpenChatMole(const std::string& thread_id, const NullableText& message_id) {
  ScopedCount call(thread_count_.get(), ScopedCount::kMarkOnly);
  proto::bridge::ToJs message;
  message.set_op(proto::bridge::ToJs::OPEN_CHAT_MOLE);
  message.mutable_open_chat_mole()->set_thread_id(thread_id);
  if (message_id) message.mutable_open_chat_mole()->set_message_id(*message_id);
  Push(message, false);
}

void NativeBridge::ExportedToFile(int32_t request_id, bool success) {
  ScopedCount call(thread_count_.get(), ScopedCount::kMarkOnly);
  proto::bridge::FromJsResponse response;
  response.mutable_export_to_file()->set_success(success);
  Respond(request_id, response);
}

void NativeBridge::PrintedDocument(int32_t request_id, bool success) {
  ScopedCount call(thread_count_.get(), ScopedCount::kMarkOnly);
  proto::bridge::FromJsResponse response;
  response.mutable_print_document()->set_success(success);
  Respond(request_id, response);
}

void NativeBridge::ImportedFile(int32_t request_id, const std::optional<std::string>& fetch_bytes,
                                bool error) {
  ScopedCount call(thread_count_.get(), ScopedCount::kMarkOnly);
  if (!application_) {
    LOG(ERROR) << "ImportedFile refused: the bridge is disposed";
    return;
  }
  proto::bridge::FromJsResponse response;
  if (fetch_bytes) {
    proto::api::ImportFileResponse imported;
    if (!imported.ParseFromString(*fetch_bytes)) {
      // Part of an answer is not applied; the editor hears of a failure.
      LOG(ERROR) << "ImportedFile: the import response does not parse";
      error = true;
    } else if (imported.show_failure_message()) {
      response.mutable_import_file()->set_error_message(imported.failure_message());
    } else {
      application_->UpdateFromNetwork(imported.syncer_response(), syncer::Source_Type_PARTIAL);
      if (request_id == -1) {
        if (OpenWindowDelegate) OpenWindowDelegate(ToFrontEndText(imported.thread_id()), "");
        return;
      }
      response.mutable_import_file()->set_thread_id(imported.thread_id());
    }
  }
  if (error) response.mutable_import_file()->set_error_message(kConnectionMessage);
  Respond(request_id, response);
}
