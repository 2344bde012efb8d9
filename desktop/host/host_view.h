// One web view of the stand-in host's script: a NativeBridge made by the
// application bridge, with all twenty delegates set. Each delegate only
// queues one line naming its call ("view 1: OpenLink(https://...)");
// URLs, file names and titles are printed, never opened. The texts that
// reach ToJsMessageDelegate, UpdateWithHandlerChangesDelegate and
// UpdateLinkedAccountDelegate are decoded through both base64 layers and
// printed with the message in text form; a handler answer shows the
// response of the handler that was called.
//
//   HostView view(1, &printer, &schema);
//   view.Open(&application_bridge);
//   const int32_t id = view.NextRequestId();
//   view.Send(bytes, 86, id, "LoadData");        // waits for the answer
//   view.Close();                                // ShutDown and dispose
//
// The delegates run on the bridge's pool threads; the decoding takes the
// view's lock. Close the view before the application bridge is disposed.

#ifndef DESKTOP_HOST_HOST_VIEW_H_
#define DESKTOP_HOST_HOST_VIEW_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "desktop/host/host_front_end.h"
#include "desktop/host/host_printer.h"
#include "desktop/host/host_schema.h"
#include "desktop/win/application/applicationbridge.h"
#include "desktop/win/application/nativebridge.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"

namespace syncer {
namespace host {

class HostView {
 public:
  // `printer`, `schema` (loaded) and `front_end` are not owned and outlive
  // the view; the view's SignOut goes to `front_end` (when not null). With
  // `print_answers` false the answers are kept but not printed (for a
  // caller that prints them its own way).
  HostView(int number, HostPrinter* printer, HostSchema* schema, HostFrontEnd* front_end,
           bool print_answers = true);
  // Closes the view when it is open.
  ~HostView();

  HostView(const HostView&) = delete;
  HostView& operator=(const HostView&) = delete;

  // Makes the native bridge and sets its delegates.
  void Open(ApplicationBridge* bridge);
  // The editor's start-up options of the open view, printed decoded: the
  // user, the object to open (never its secret path), the flags, the seed
  // request, the seed objects per kind and the URL prefixes. Then
  // jsInitialized, as the page does once it has started. False when the
  // options could not be decoded (printed "(none)").
  bool Start(const NativeBridge::NullableText& object_id,
             const NativeBridge::NullableText& secret_path, bool signals, bool mole,
             bool copy_template, const NativeBridge::NullableText& thread_source);
  // ShutDown, then disposal. Nothing when not open.
  void Close();
  bool is_open() const { return native_ != nullptr; }
  NativeBridge* native() const { return native_.get(); }

  // The request id for the next editor request of this view: 1, 2, ...
  int32_t NextRequestId() { return ++last_request_id_; }

  // Hands `bytes` with `code` to handleMessageBinaryWithCode on a
  // background thread. With `request_id` >= 0, waits up to
  // `timeout_seconds` for the answer to it and answers whether it came;
  // `messages` names the handler's messages ("LoadData") whose response
  // the answer holds, or is empty.
  bool Send(const std::string& bytes, int32_t code, int32_t request_id, const std::string& messages,
            double timeout_seconds);
  // Op 86 with the next request id: handler `id` on the binary `request`,
  // whose messages are named `messages`. Waits like Send and sets `answer`
  // to the answer; false at the time-out.
  bool CallHandler(proto::handlers::Handler id, const std::string& request,
                   const std::string& messages, double timeout_seconds,
                   proto::bridge::FromJsResponse* answer);
  // The latest change-set push of a handler call through the view (op 71,
  // UpdateWithHandlerChanges) as one line; empty before the first.
  std::string last_handler_push();
  // Op 63 with the next request id: the editor's load of `request`. Waits
  // and answers like CallHandler.
  bool LoadData(const syncer::LoadData::Request& request, double timeout_seconds,
                proto::bridge::FromJsResponse* answer);

 private:
  // Sends `message` with the next request id and waits like CallHandler.
  bool Request(proto::bridge::FromJs* message, const std::string& messages, double timeout_seconds,
               proto::bridge::FromJsResponse* answer);
  void Print(const std::string& call);
  // ToJsMessageDelegate: a push or an answer.
  void OnToJs(const std::string& text, bool blocking);
  // A push text (the front end's form) as one line.
  std::string DescribePushText(const std::string& text);
  // A message of the schema in one line of text, or why not.
  std::string Text(const std::string& full_name, const std::string& bytes);

  const int number_;
  HostPrinter* const printer_;
  HostSchema* const schema_;
  HostFrontEnd* const front_end_;
  const bool print_answers_;
  std::unique_ptr<NativeBridge> native_;
  int32_t last_request_id_ = 0;

  std::mutex mutex_;
  std::condition_variable answered_changed_;
  std::map<int32_t, proto::bridge::FromJsResponse> answered_;  // guarded by mutex_
  std::map<int32_t, std::string> messages_;                    // request id -> handler messages
  std::string last_handler_push_;                              // guarded by mutex_
  // The requests whose wait ended without their answer.
  std::set<int32_t> late_;  // guarded by mutex_
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_VIEW_H_
