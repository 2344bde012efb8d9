/*
 * Connects one native bridge to printed output, and lets a caller send editor messages through it
 * and wait for their answers. Open installs callbacks that turn the bridge's calls into lines,
 * Start prints the start-up options and then reports the page as initialized, and Close shuts the
 * bridge down. Send hands a message over on a background thread and then waits on a condition
 * variable, while OnToJs decodes the answer and files it under its request id. The tables those
 * two share are guarded by mutex_. Open has to come before Start and Send, which use native_
 * without a check.
 */
#include "desktop/host/host_view.h"

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bridge.pb.h"
#include "desktop/host/host_decode.h"
#include "desktop/host/host_signals.h"
#include "syncer.pb.h"
#include "tests/testing/bridge_front_end.h"

namespace syncer {
namespace host {

namespace {

// Tells an answer from a push by this exact beginning. The open parenthesis belongs to it, so the
// request id starts at the very next character.
constexpr char kAnswerPrefix[] = "platform.native.bridge.invokeResponseCallbackBinary(";

std::string Flag(bool flag) { return flag ? "true" : "false"; }

// Splits an answer's call text into its request id and the bytes of its
// FromJsResponse; false when `js` is no answer call.
bool ParseAnswer(const std::string& js, int32_t* request_id, std::string* bytes) {
  const std::string prefix = kAnswerPrefix;
  // A text shorter than the prefix compares unequal here, so it is turned away without a separate
  // length check.
  if (js.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t comma = js.find(",\"", prefix.size());
  // The length test keeps the subtraction in the last line from wrapping: in 7,") the single quote
  // would otherwise count as both the opening and the closing one.
  if (comma == std::string::npos || js.size() < comma + 4 ||
      js.compare(js.size() - 2, 2, "\")") != 0) {
    return false;
  }
  char* end = nullptr;
  const long id = std::strtol(js.c_str() + prefix.size(), &end, 10);
  // The number has to end exactly at the comma, so an id such as 7x is refused.
  if (end != js.c_str() + comma) return false;
  *request_id = static_cast<int32_t>(id);
  // Skips the comma and the opening quote and leaves out the closing quote and parenthesis. For
  // 7,"QUJD") the arguments are 9 characters with the comma at 1, so 9 - 1 - 4 = 4 characters,
  // QUJD, are decoded.
  return testing::DecodeBase64(js.substr(comma + 2, js.size() - comma - 4), bytes);
}

}  // namespace

HostView::HostView(int number, HostPrinter* printer, HostSchema* schema, HostFrontEnd* front_end,
                   bool print_answers)
    : number_(number),
      printer_(printer),
      schema_(schema),
      front_end_(front_end),
      print_answers_(print_answers) {}

// Harmless after an explicit Close, which leaves native_ null.
HostView::~HostView() { Close(); }

void HostView::Print(const std::string& call) {
  printer_->Print("view " + std::to_string(number_) + ": " + call);
}

// Puts the reason in place of the text when the bytes cannot be shown, so callers need no error
// path. Both callers hold mutex_ while the schema is used; this method must not take it again, as
// std::mutex is not recursive.
std::string HostView::Text(const std::string& full_name, const std::string& bytes) {
  std::string text, error;
  if (!schema_->BinaryToText(full_name, bytes, &text, &error)) return error;
  return text.empty() ? "(empty)" : text;
}

// The bridge's account must be initialized first: CreateNativeBridge returns null otherwise, and
// the result is used at once. The callbacks capture this object, so it has to stay in place until
// Close has shut the native bridge down.
void HostView::Open(ApplicationBridge* bridge) {
  native_ = bridge->CreateNativeBridge(number_);
  NativeBridge* view = native_.get();
  view->InitializeDelegate = [this] { Print("Initialize()"); };
  view->WebSocketMessageDelegate = [this](const std::string& payload) {
    Print("WebSocketMessage(" + std::to_string(payload.size()) + " bytes)");
  };
  view->ToJsMessageDelegate = [this](const std::string& text, bool blocking) {
    OnToJs(text, blocking);
  };
  // The finished line goes along with the request to the front end when there is one. Without a
  // front end the call is only printed and nobody is signed out.
  view->SignOutDelegate = [this](bool delete_database) {
    const std::string line =
        "view " + std::to_string(number_) + ": SignOut(" + Flag(delete_database) + ")";
    if (front_end_) {
      front_end_->RequestSignOut(delete_database, line);
    } else {
      printer_->Print(line);
    }
  };
  view->SetForegroundObjectDelegate = [this](const std::string& id,
                                             const NativeBridge::NullableText& title,
                                             bool can_go_back, bool can_go_forward) {
    Print("SetForegroundObject(" + Quoted(id) + ", " + Nullable(title) + ", " +
          Flag(can_go_back) + ", " + Flag(can_go_forward) + ")");
  };
  view->SetOpenMoleObjectIdsDelegate = [this](const std::vector<std::string>& ids) {
    std::string list;
    // The separator goes before each id but the first, so two ids print as [a, b] and none as [].
    for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + Quoted(id);
    Print("SetOpenMoleObjectIds([" + list + "])");
  };
  view->SetEditorDocumentDelegate = [this](const NativeBridge::NullableText& id) {
    Print("SetEditorDocument(" + Nullable(id) + ")");
  };
  view->LocalHistoryStateChangeDelegate = [this](bool can_undo, bool can_redo) {
    Print("LocalHistoryStateChange(" + Flag(can_undo) + ", " + Flag(can_redo) + ")");
  };
  view->OpenLinkDelegate = [this](const std::string& url) {
    Print("OpenLink(" + Quoted(url) + ")");
  };
  view->ExportToFileDelegate =
      [this](int32_t request_id, const std::string& title, const std::string& file_type,
             const std::string& document_id, const std::string&, const std::string& table_id,
             const std::string& html, const std::string&, const std::string& options_binary,
             const std::string& blob_ids) {
        // The secret path and the print options' text are not printed.
        Print("ExportToFile(" + std::to_string(request_id) + ", " + Quoted(title) + ", " +
              Quoted(file_type) + ", " + Quoted(document_id) + ", " + Quoted(table_id) + ", " +
              std::to_string(html.size()) + " bytes of html, " +
              std::to_string(options_binary.size()) + " bytes of options, " + Quoted(blob_ids) +
              ")");
      };
  view->PrintDocumentDelegate = [this](int32_t request_id, const std::string& title,
                                       const std::string& document_id, const std::string&,
                                       const std::string& html, const std::string&,
                                       const std::string& options_binary,
                                       const std::string& blob_ids) {
    Print("PrintDocument(" + std::to_string(request_id) + ", " + Quoted(title) + ", " +
          Quoted(document_id) + ", " + std::to_string(html.size()) + " bytes of html, " +
          std::to_string(options_binary.size()) + " bytes of options, " + Quoted(blob_ids) + ")");
  };
  view->ImportFileDelegate = [this](int32_t request_id, const std::string& folder_id) {
    Print("ImportFile(" + std::to_string(request_id) + ", " + Quoted(folder_id) + ")");
  };
  view->DownloadFileDelegate = [this](const std::string& thread_id,
                                      const NativeBridge::NullableText& secret_path,
                                      const std::string& hash, const std::string& file_name) {
    // Only whether a secret path was given is shown, never its text. OpenWindow below keeps to the
    // same rule.
    Print("DownloadFile(" + Quoted(thread_id) + ", " +
          (secret_path ? std::string("(secret path)") : std::string("null")) + ", " +
          Quoted(hash) + ", " + Quoted(file_name) + ")");
  };
  view->OpenWindowDelegate = [this](const std::string& object_id,
                                    const NativeBridge::NullableText& secret_path) {
    Print("OpenWindow(" + Quoted(object_id) + ", " +
          (secret_path ? std::string("(secret path)") : std::string("null")) + ")");
  };
  // The bridge expects a translation back, and gets its own message unchanged.
  view->TranslateDelegate = [this](const std::string& message) {
    Print("Translate(" + Quoted(message) + ")");
    return message;
  };
  view->UpdateWithHandlerChangesDelegate = [this](const std::string& js) {
    // Described before the lock is taken, because DescribePushText can lock mutex_ itself and
    // would deadlock inside the block below.
    const std::string push = DescribePushText(js);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_handler_push_ = push;
    }
    Print("UpdateWithHandlerChanges(" + push + ")");
  };
  view->SwitchAccountDelegate =
      [this](const std::string& user_id, const NativeBridge::NullableText& email,
             const NativeBridge::NullableText& company_id,
             const NativeBridge::NullableText& multi_account_id) {
        Print("SwitchAccount(" + Quoted(user_id) + ", " + Nullable(email) + ", " +
              Nullable(company_id) + ", " + Nullable(multi_account_id) + ")");
      };
  view->PasteDelegate = [this] { Print("Paste()"); };
  view->UpdateLinkedAccountDelegate = [this](const std::string& message,
                                             const std::string& user_id) {
    Print("UpdateLinkedAccount(" + DescribePushText(message) + ", " + Quoted(user_id) + ")");
  };
  view->WarnDatabaseWriteErrorDelegate = [this] { Print("WarnDatabaseWriteError()"); };
  Print("open");
}

// Fetches the options as a quoted base64 literal, decodes and prints them, and then tells the
// bridge that the page is ready. The secret path is passed on but not printed.
bool HostView::Start(const NativeBridge::NullableText& object_id,
                     const NativeBridge::NullableText& secret_path, bool signals, bool mole,
                     bool copy_template, const NativeBridge::NullableText& thread_source) {
  NativeBridge* view = native_.get();
  std::string literal;
  // The literal is captured by reference and read right after, so this relies on the call
  // returning only once the lambda has run.
  testing::OnBackgroundThread([&] {
    literal =
        view->InitOptions(object_id, secret_path, signals, mole, copy_template, thread_source);
  });
  std::string bytes;
  syncer::InitOptions options;
  // The checks run from left to right: the length is tested before front and back are read, and a
  // lone quote is refused. A literal of 6 characters such as "QUJD" gives the 4 between its
  // quotes. The partial parse accepts a message whose required fields are not all set.
  const bool decoded = literal.size() >= 2 && literal.front() == '"' && literal.back() == '"' &&
                       testing::DecodeBase64(literal.substr(1, literal.size() - 2), &bytes) &&
                       options.ParsePartialFromString(bytes);
  if (!decoded) {
    Print("init options: (none)");
  } else {
    Print("init options: user " + Quoted(options.user_id()));
    printer_->Print("  initial object: " + (options.has_initial_object_id()
                                                ? Quoted(options.initial_object_id())
                                                : std::string("none")));
    printer_->Print("  flags: signals " + Flag(options.show_signals_on_load()) + ", mole " +
                    Flag(options.open_mole_on_load()) + ", copy-template " +
                    Flag(options.open_copy_template_dialog_on_load()) + ", thread source " +
                    (options.has_open_thread_source() ? Quoted(options.open_thread_source())
                                                      : std::string("null")));
    printer_->Print("  seed request: " + options.seed_data_request().ShortDebugString());
    printer_->Print("  seed objects: " + CountFields(options.seed_data().objects()));
    printer_->Print("  url prefixes: " + options.url_prefixes().ShortDebugString());
  }
  // Also done when the options could not be decoded, so the view goes on as a started page; the
  // result alone reports the failure.
  testing::OnBackgroundThread([view] { view->jsInitialized(); });
  return decoded;
}

// The bridge is shut down before it is deleted, and the line is printed once both are done. A
// second call finds native_ null and prints nothing. The answers already filed stay.
void HostView::Close() {
  if (!native_) return;
  NativeBridge* view = native_.get();
  testing::OnBackgroundThread([view] { view->ShutDown(); });
  native_.reset();
  Print("closed");
}

// Must be called without mutex_ held, since the last branch locks it. A text that does not decode
// gives a fixed phrase instead of an error.
std::string HostView::DescribePushText(const std::string& text) {
  proto::bridge::ToJs push;
  if (!testing::DecodePush(text, &push)) return "(not an editor push)";
  // A change set is summed up by its parts, as the account's pushes are.
  if (push.has_update_from_network() || push.has_update_from_handler() ||
      push.has_update_linked_account_data() || push.has_update_unsaved_changes()) {
    return DescribePush(text);
  }
  std::string bytes;
  // Text works on a message's name and bytes, so the parsed push is turned back into bytes; the
  // partial form does not insist on required fields.
  push.SerializePartialToString(&bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  return Text("proto.bridge.ToJs", bytes);
}

// Peels off two base64 layers: the outer one gives the editor call, and the quoted argument inside
// it gives the response bytes. A text that fails at either step is described as a push, from its
// original form.
void HostView::OnToJs(const std::string& text, bool blocking) {
  std::string js, bytes;
  int32_t request_id = 0;
  if (!testing::DecodeBase64(text, &js) || !ParseAnswer(js, &request_id, &bytes)) {
    Print(std::string("ToJsMessage(") + (blocking ? "blocking, " : "") + DescribePushText(text) +
          ")");
    return;
  }
  proto::bridge::FromJsResponse answer;
  std::vector<std::string> lines;
  // Held while the lines are made, because the handler names, the late requests and the schema are
  // all read on the way.
  std::unique_lock<std::mutex> lock(mutex_);
  const bool parsed = answer.ParsePartialFromString(bytes);
  if (!print_answers_) {
    // Filed whether or not it parsed, so that the waiting Send wakes instead of running to its
    // time-out.
    answered_[request_id] = answer;
    lock.unlock();
    answered_changed_.notify_all();
    return;
  }
  if (!parsed) {
    lines.push_back("(not an answer)");
  } else if (answer.ByteSizeLong() == 0) {
    // The bridge answers a call it refused with nothing in it.
    lines.push_back("refused");
  } else if (answer.has_call_handler()) {
    const syncer::CallHandler::Response& called = answer.call_handler();
    lines.push_back("call_handler success: " + Flag(called.success()));
    // Send stores the name before it hands the message over, so it is here by the time the answer
    // comes. The name LoadData makes the type proto.handlers.LoadData.Response; with no name
    // stored the response line is left out.
    const auto messages = messages_.find(request_id);
    if (messages != messages_.end() && called.has_response_binary()) {
      lines.push_back("  response: " + Text("proto.handlers." + messages->second + ".Response",
                                            called.response_binary()));
    }
    lines.push_back("  changes: " + CountFields(called.changes()));
  } else if (answer.has_load_data()) {
    lines.push_back("load_data: " + CountFields(answer.load_data()));
  } else {
    answer.SerializePartialToString(&bytes);
    lines.push_back(Text("proto.bridge.FromJsResponse", bytes));
  }
  // An answer to a request whose wait is over is not the next one's.
  const bool late = late_.count(request_id) > 0;
  // Released before printing, so the printer is never called with the view's lock held.
  lock.unlock();
  Print("ToJsMessage(answer " + std::to_string(request_id) +
        (late ? ", late: its request got no answer in time" : "") + ": " + lines[0] + ")");
  // Starts at 1 because the first line already stands inside the ToJsMessage line.
  for (size_t i = 1; i < lines.size(); ++i) printer_->Print(lines[i]);
  // The answer counts as come only once its lines are queued, so that the
  // waiting command's own line follows them.
  lock.lock();
  answered_[request_id] = std::move(answer);
  lock.unlock();
  answered_changed_.notify_all();
}

// With a negative request id there is nothing to wait for, and true means only that the message
// was handed over. Otherwise false means that the time ran out or a signal came.
bool HostView::Send(const std::string& bytes, int32_t code, int32_t request_id,
                    const std::string& messages, double timeout_seconds) {
  if (request_id >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Has to be stored before the message goes out: the answer may arrive on another thread before
    // the hand-over returns.
    if (!messages.empty()) messages_[request_id] = messages;
  }
  NativeBridge* view = native_.get();
  // The time-out starts only after this call has returned, so time spent in it does not count.
  testing::OnBackgroundThread([&] { view->handleMessageBinaryWithCode(bytes, code); });
  if (request_id < 0) return true;
  // Waits in short steps: a signal ends the wait too.
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  std::unique_lock<std::mutex> lock(mutex_);
  // Checked under the lock before the first wait, so an answer that came during the hand-over is
  // found even though its notification is long past.
  while (answered_.count(request_id) == 0) {
    if (HostSignals::Received() != 0 || std::chrono::steady_clock::now() >= end) {
      // Marked under the same lock as the check above, so that OnToJs can label the answer if it
      // still comes.
      late_.insert(request_id);
      return false;
    }
    // A signal does not notify this condition variable, so the loop looks again every 50 ms. The
    // deadline is seen in the same steps: a time-out of 0.12 s ends after about 0.15 s.
    answered_changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

bool HostView::CallHandler(proto::handlers::Handler id, const std::string& request,
                           const std::string& messages, double timeout_seconds,
                           proto::bridge::FromJsResponse* answer) {
  proto::bridge::FromJs message;
  message.set_op(proto::bridge::FromJs::CALL_HANDLER);
  message.mutable_call_handler()->set_handler(id);
  message.mutable_call_handler()->set_request_binary(request);
  return Request(&message, messages, timeout_seconds, answer);
}

// Returns a copy made under the lock, since a delegate may replace the text at any moment.
std::string HostView::last_handler_push() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_handler_push_;
}

// No handler name is passed: the answer carries its data in load_data, not as a handler's response
// bytes.
bool HostView::LoadData(const syncer::LoadData::Request& request, double timeout_seconds,
                        proto::bridge::FromJsResponse* answer) {
  proto::bridge::FromJs message;
  message.set_op(proto::bridge::FromJs::LOAD_DATA);
  *message.mutable_load_data() = request;
  return Request(&message, "", timeout_seconds, answer);
}

// Gives the message its id and uses its own op as the code, so the two cannot disagree. The answer
// is left untouched when false is returned. NextRequestId counts without a lock, so requests on
// one view must not overlap.
bool HostView::Request(proto::bridge::FromJs* message, const std::string& messages,
                       double timeout_seconds, proto::bridge::FromJsResponse* answer) {
  const int32_t request_id = NextRequestId();
  message->set_request_id(request_id);
  std::string bytes;
  message->SerializePartialToString(&bytes);
  if (!Send(bytes, message->op(), request_id, messages, timeout_seconds)) return false;
  // The entry is copied and stays in the table; ids only count up, so a later request does not
  // meet it.
  std::lock_guard<std::mutex> lock(mutex_);
  *answer = answered_[request_id];
  return true;
}

}  // namespace host
}  // namespace syncer
