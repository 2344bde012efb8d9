/*
 * Owns the store, the service client and the application of one account, and passes the front
 * end's calls on to them. Initialize builds these objects in the order they depend on each other,
 * and Destroy deletes them in reverse. Operations that need one of them check for it and refuse
 * with a logged error. In the other direction, a Delegate object copies the front end's callbacks
 * when Initialize makes it, so they must be set before then, and hands the core's events to them.
 * Per-thread marks show whether a caller is inside the core, where deleting the account is
 * refused.
 */
#include "desktop/win/application/applicationbridge.h"

#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "bridge.pb.h"
#include "desktop/win/application/clrlogchannel.h"
#include "desktop/win/application/filelogchannel.h"
#include "desktop/win/application/nativebridge.h"
#include "desktop/win/application/platformtext.h"
#include "desktop/win/application/windowsapi.h"
#include "leveldb/status.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/app/runtime/loop.h"
#include "syncer/app/runtime/worker_thread.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/log_text.h"
#include "syncer/core/base/modp_b64.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/editor.h"
#include "syncer/core/store/presence.h"

// The two flags work as a pair: this one, shared by all threads, says that a main thread has been
// named, and the thread-local one is true only on that thread.
std::atomic<bool> ApplicationBridge::main_thread_{false};
thread_local bool ApplicationBridge::on_main_thread_ = false;

namespace {

// The source of every change set the bridge itself makes.
constexpr syncer::Changes::Source kBridgeSource = syncer::Changes::SOURCE_LOCAL;

// How many front-end callbacks the current thread is inside; a bridge must
// not be destroyed from within one, since the core's call that led there
// still runs below it.
thread_local int callbacks_running = 0;

// Counts rather than sets a flag because callbacks can nest: when an inner one ends, the count
// goes from 2 to 1 and the thread still counts as inside. The destructor also lowers it when a
// callback throws.
class ScopedCallback {
 public:
  ScopedCallback() { ++callbacks_running; }
  ~ScopedCallback() { --callbacks_running; }
  ScopedCallback(const ScopedCallback&) = delete;
  ScopedCallback& operator=(const ScopedCallback&) = delete;
};

// `js` (an editor call text) base64-encoded in place, as the front end
// receives every such text; `message` turned into that form first. False
// when the message cannot be serialised.
bool EncodeToJs(const google::protobuf::MessageLite& message, std::string* text) {
  // Built in a local string, so the caller's text stays as it was when serialising fails.
  std::string js;
  if (!syncer::Editor::GetJavaScriptBinary(message, &js)) return false;
  modp_b64_encode(js);
  *text = std::move(js);
  return true;
}

// Works on a copy, because modp_b64_encode replaces its argument in place.
std::string Base64(const std::string& text) {
  std::string encoded = text;
  modp_b64_encode(encoded);
  return encoded;
}

// The host callback object: turns the core's callbacks into calls of the
// front end's delegates, taken from the bridge when it was initialised.
class Delegate : public syncer::Delegate {
 public:
  // Takes copies of the callbacks, so assigning others to the bridge afterwards has no effect on
  // this object, and it can go on calling them without the bridge. The user id is converted once,
  // for all later calls.
  Delegate(const ApplicationBridge& bridge, syncer::Database* database)
      : to_js_message_(bridge.ToJsMessageDelegate),
        sign_out_(bridge.SignOutDelegate),
        notification_(bridge.NotificationDelegate),
        update_linked_account_(bridge.UpdateLinkedAccountDelegate),
        update_unsaved_changes_(bridge.UpdateUnsavedChangesDelegate),
        warn_database_write_error_(bridge.WarnDatabaseWriteErrorDelegate),
        database_(database),
        user_id_(ToFrontEndText(database->user_id())) {}

  // One change set can lead to three calls in this order: the changes for the editor, the linked
  // account's update and the warning about a failed write. Each is skipped on its own when its
  // callback is not set.
  void ApplyChanges(syncer::Changes* changes) override {
    // Presence reaches the editor through the websocket path.
    if (changes->empty(true)) return;
    proto::bridge::ToJs message;
    message.set_op(proto::bridge::ToJs::UPDATE_FROM_NETWORK);
    changes->SerializeForJs(message.mutable_update_from_network()->mutable_changes());
    std::string text;
    // A push that cannot be encoded is dropped, and the steps below still run.
    if (EncodeToJs(message, &text)) SendToJs(text);
    // Reuses the string: the editor text has been sent by now and is replaced with the linked
    // account's message.
    if (changes->unread_count_changed() &&
        NativeBridge::GetLinkedAccountUpdateMessage(database_, false, &text) &&
        update_linked_account_) {
      ScopedCallback callback;
      update_linked_account_(text, user_id_);
    }
    if (changes->leveldb_write_error() && warn_database_write_error_) {
      ScopedCallback callback;
      warn_database_write_error_();
    }
  }

  void ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                           const std::string& user_id) override {
    if (!sign_out_) return;
    ScopedCallback callback;
    // Only an invalid token passes true; every other reason passes false.
    sign_out_(reason == proto::api::SignOutReason_Code_INVALID_TOKEN);
  }

  // The saving state never reaches the front end.
  void SavingPayloadsChanged(bool saving) override {}

  // Notifications are judged one by one: those of another type, or without a title or body, are
  // passed over and the rest still go out. Their texts are encoded as plain base64, not wrapped in
  // an editor call.
  void ShowNotifications(
      const google::protobuf::RepeatedPtrField<syncer::Notification>& notifications) override {
    if (!notification_) return;
    for (const syncer::Notification& notification : notifications) {
      if (notification.type() != syncer::Notification::MESSAGE || notification.title().empty() ||
          notification.body().empty()) {
        continue;
      }
      // Lives for one notification, so the count is back down between two calls.
      ScopedCallback callback;
      notification_(Base64(notification.object_id()), Base64(notification.message().message_id()),
                    Base64(notification.title()), Base64(notification.body()),
                    Base64(notification.picture_hash()), Base64(notification.recipient_id()),
                    notification.timeout_ms());
    }
  }

  void UpdateUnsavedChanges(const syncer::UnsavedChanges& unsaved) override {
    std::string text;
    if (!ApplicationBridge::GetUpdateUnsavedChangesMessage(unsaved, &text)) return;
    if (!update_unsaved_changes_) return;
    ScopedCallback callback;
    update_unsaved_changes_(text, user_id_);
  }

  // Hands an encoded editor text to the account's web views.
  void SendToJs(const std::string& text) const {
    if (!to_js_message_) return;
    ScopedCallback callback;
    to_js_message_(text, user_id_);
  }

 private:
  // The callbacks are const and set only in the constructor, so threads of the core can read them
  // without a lock.
  const ApplicationBridge::ToJsMessage to_js_message_;
  const ApplicationBridge::SignOut sign_out_;
  const ApplicationBridge::Notification notification_;
  const ApplicationBridge::UpdateLinkedAccount update_linked_account_;
  const ApplicationBridge::UpdateUnsavedChanges update_unsaved_changes_;
  const ApplicationBridge::WarnDatabaseWriteError warn_database_write_error_;
  // Has to outlive this object, so Destroy deletes the delegate before the store.
  syncer::Database* const database_;  // not owned
  const std::string user_id_;
};

// What a store that cannot be opened reports.
ApplicationBridge::InitStatus OpenFailure(const leveldb::Status& open_status,
                                          const leveldb::Status& repair_status) {
  // Corruption outranks an I/O error, whichever of the two attempts met it: an open that fails
  // with an I/O error and a repair that finds corruption report CORRUPT.
  if (open_status.IsCorruption() || repair_status.IsCorruption()) {
    return ApplicationBridge::CORRUPT;
  }
  if (open_status.IsIOError() || repair_status.IsIOError()) return ApplicationBridge::IO_ERROR;
  return ApplicationBridge::OTHER;
}

// Whether the calling thread runs a call of the core: a loop, a worker of
// the on-demand roads, or a front-end callback on any thread.
bool InsideCore() {
  return callbacks_running > 0 || syncer::Loop::OnLoopThread() || syncer::OnWorkerThread();
}

}  // namespace

ApplicationBridge::ApplicationBridge() = default;

// Deletes the account like Destroy, except on a thread of the core, where it cannot refuse and
// keep the bridge alive as Destroy does.
ApplicationBridge::~ApplicationBridge() {
  if (InsideCore()) {
    // Nothing may be deleted here (see Destroy); what the bridge owns is
    // left behind, as a bridge that was never disposed leaves it.
    LOG(ERROR) << "A bridge destroyed on a thread of the core leaves its account running";
    // Letting go of the pointers keeps the members' own destructors, which run after this body,
    // from deleting objects that are still in use.
    application_.release();
    api_.release();
    delegate_.release();
    database_.release();
    host_.release();
    primed_objects_.release();
    return;
  }
  Destroy();
}

// Called once per process, on the thread that is to be the main one, and before anything asks
// IsMainThread.
void ApplicationBridge::SetMainThread() {
  static std::atomic<bool> once_flag{false};
  // The exchange reads and sets in one step, so of two calls at the same moment only one can pass
  // the check. A second call fails it even on the same thread.
  const bool once = once_flag.exchange(true);
  CHECK(!once);
  on_main_thread_ = true;
  main_thread_ = true;
}

bool ApplicationBridge::IsMainThread() {
  // Without a named main thread the answer would be false everywhere, which would hide a missing
  // SetMainThread call.
  CHECK(main_thread_);
  return on_main_thread_;
}

void ApplicationBridge::InitializeLogging() {
  static std::atomic<bool> once{false};
  // Later calls return quietly, unlike SetMainThread, so each channel is added once per process.
  if (once.exchange(true)) return;
  syncer::Log::instance()->AddChannel(std::make_shared<CLRLogChannel>());
  syncer::Log::instance()->AddChannel(std::make_shared<FileLogChannel>());
}

void ApplicationBridge::Log(int level, const std::string& file, int line,
                            const std::string& function, const std::string& message) {
  syncer::LogMessage entry;
  // The message cannot hold a level outside its enumeration; the channels
  // print the same word for any such level as for LOCAL_DEBUG.
  entry.set_level(syncer::LogMessage_Level_IsValid(level)
                      ? static_cast<syncer::LogMessage_Level>(level)
                      : syncer::LogMessage::LOCAL_DEBUG);
  // The front end's texts are made fit to read as the core's own are.
  entry.set_file(syncer::SafeLogText(file));
  entry.set_line(line);
  entry.set_function(syncer::SafeLogText(function));
  entry.set_message(syncer::SafeLogText(message));
  entry.set_time(syncer::timestamp());
  syncer::Log::instance()->AddMessage(entry);
}

bool ApplicationBridge::WipeDatabase(const std::string& user_id, const std::string& directory) {
  return syncer::Database::WipeDatabase(user_id, directory, kProductionApiUrl);
}

bool ApplicationBridge::GetUpdateUnsavedChangesMessage(const syncer::UnsavedChanges& unsaved,
                                                       std::string* text) {
  proto::bridge::ToJs message;
  message.set_op(proto::bridge::ToJs::UPDATE_UNSAVED_CHANGES);
  *message.mutable_update_unsaved_changes()->mutable_unsaved_changes() = unsaved;
  return EncodeToJs(message, text);
}

// Dividing by 1000.0 keeps the fraction: 1500 prints as 1.5ms. The stream's default of six
// significant digits rounds longer values, so 1234567 prints as 1234.57ms.
std::string ApplicationBridge::InitializedLine(int64_t elapsed_usec) {
  std::ostringstream line;
  line << "APPLICATION Initialized in " << elapsed_usec / 1000.0 << "ms";
  return line.str();
}

// Runs on the main thread, and only while no store is held. When the host description, the user id
// or the opening fails, database_ is null and the call can be repeated. After LOAD_ERROR the store
// stays open without an application, so Destroy has to come before another attempt.
ApplicationBridge::InitStatus ApplicationBridge::Initialize(
    const std::string& directory, const std::string& user_id, const std::string& session_token,
    const std::string& user_agent, const std::string& system_version, int32_t build_number,
    const std::optional<std::string>& host_data, const std::string& api_base_url,
    const std::string& web_base_url, const std::string& cdn_base_url,
    const std::string& elements_base_host) {
  const int64_t start = syncer::timestamp();
  CHECK(IsMainThread());
  CHECK(!database_);

  directory_ = directory;
  user_id_ = user_id;
  system_version_ = system_version;
  build_number_ = build_number;
  // New for each initialization; CreateNativeBridge puts it in front of every view's number.
  presence_session_id_ = NewGuidText();

  host_ = std::make_unique<syncer::Host>();
  // A given description wins outright: the four separate addresses are read only when there is
  // none.
  if (host_data.has_value()) {
    // An empty description names no server at all.
    if (host_data->empty() || !host_->ParseFromString(*host_data)) {
      LOG(ERROR) << "APPLICATION The host description does not parse";
      return HOST_READ_ERROR;
    }
  } else {
    host_->set_api_base_url(api_base_url);
    host_->set_web_base_url(web_base_url);
    host_->set_cdn_base_url(cdn_base_url);
    host_->set_elements_base_host(elements_base_host);
  }

  // The user id names the store folder: refused before any path exists.
  if (!syncer::Database::IsSafeUserId(user_id_)) {
    LOG(ERROR) << "APPLICATION The user id cannot name a store folder";
    return OTHER;
  }
  database_ = std::make_unique<syncer::Database>();
  leveldb::Status open_status, repair_status;
  // The store is given the fixed production URL, as in WipeDatabase, and not the address from the
  // host description.
  if (!database_->Open(user_id_, directory_, kProductionApiUrl, false, true, true, &open_status,
                       &repair_status)) {
    LOG(ERROR) << "APPLICATION The store cannot be opened: " << open_status.ToString()
               << (repair_status.ok() ? "" : "; repair: " + repair_status.ToString());
    // No operation may reach a store that is not open.
    database_.reset();
    return OpenFailure(open_status, repair_status);
  }
  database_->EnableThumbnailParcels();
  // Kept after this call as the input of InitializeIndexes, which also takes a null pointer here
  // to mean that its work is done.
  primed_objects_ = std::make_unique<syncer::Payload>();
  if (!database_->InitializeObjects(primed_objects_.get())) return LOAD_ERROR;

  // The order matters: the delegate takes the store, the client takes the delegate, and the
  // application takes all three as plain pointers. Each must therefore exist before the next is
  // made and outlive it.
  delegate_ = std::make_unique<Delegate>(*this, database_.get());
  api_ = std::make_unique<syncer::WindowsAPI>(delegate_.get(), host_->api_base_url(),
                                              session_token, host_->cdn_base_url(), user_agent,
                                              user_id_);
  std::error_code error;
  // With the directory data and the user u1 this is the absolute form of data/u1.staticResources,
  // beside whatever else the directory holds.
  const std::filesystem::path resource_dir =
      std::filesystem::absolute(directory_, error) / (user_id_ + ".staticResources");
  application_ = std::make_unique<syncer::Application>(
      api_.get(), database_.get(), delegate_.get(), resource_dir.u8string(), false);
  application_->SetNotificationSource(syncer::Source_Type_NOTIFY);

  LOG(INFO) << InitializedLine(syncer::timestamp() - start);
  return OK;
}

// The result holds plain pointers to the store, the application and the host, so the views must be
// gone before Destroy. Its session name is the shared id, a slash and the window's number, which
// keeps the views of one account apart.
std::unique_ptr<NativeBridge> ApplicationBridge::CreateNativeBridge(int64_t hwnd) {
  if (!HasApplication("CreateNativeBridge")) return nullptr;
  return std::make_unique<NativeBridge>(database_.get(), application_.get(),
                                        presence_session_id_ + "/" + std::to_string(hwnd),
                                        system_version_, build_number_, host_.get());
}

// Runs once per Initialize. The primed objects are given away whatever the store's result was, so
// a second call is refused even after the first returned false.
bool ApplicationBridge::InitializeIndexes() {
  if (!HasApplication("InitializeIndexes")) return false;
  if (!primed_objects_) {
    LOG(ERROR) << "InitializeIndexes refused: the indexes are already loaded";
    return false;
  }
  const int64_t start = syncer::timestamp();
  // Collects what loading reports; it is not sent to the editor.
  syncer::Changes changes(kBridgeSource);
  const bool result = database_->InitializeIndexes(*primed_objects_, &changes);
  // The loaded objects are freed on a thread of their own: on a large
  // account that free is as long as a good share of the start.
  primed_free_.Free(std::move(primed_objects_));
  LOG(INFO) << "APPLICATION Loaded indexes in " << (syncer::timestamp() - start) / 1000.0 << "ms";
  return result;
}

void ApplicationBridge::StartUpdating(bool update_inbox) {
  // Fails the check on the main thread. StartBackgroundUpdating, UpdateInbox and
  // UpdateFromWebsocket keep to the same rule.
  CHECK(!IsMainThread());
  if (!HasApplication("StartUpdating")) return;
  application_->StartUpdating(update_inbox);
}

void ApplicationBridge::StartBackgroundUpdating() {
  CHECK(!IsMainThread());
  if (!HasApplication("StartBackgroundUpdating")) return;
  application_->StartBackgroundUpdating();
}

void ApplicationBridge::StopUpdating(bool continue_saving_payloads,
                                     bool continue_background_loops) {
  // Stopping on the main thread is only logged and then goes ahead, unlike the starting calls,
  // which insist on another thread.
  if (IsMainThread()) LOG(WARN) << "StopUpdating called on the main thread.";
  if (!HasApplication("StopUpdating")) return;
  application_->StopUpdating(continue_saving_payloads, continue_background_loops);
}

bool ApplicationBridge::UpdateInbox() {
  CHECK(!IsMainThread());
  if (!HasApplication("UpdateInbox")) return false;
  return application_->UpdateInbox(false);
}

// First has the application take in the message, then pushes the parts that ApplyChanges leaves to
// this path: transient sections and presence. An empty message counts as success. One that does
// not parse, or that the application refuses, gives false and no push from here.
bool ApplicationBridge::UpdateFromWebsocket(const std::string& message, bool notify) {
  CHECK(!IsMainThread());
  if (!HasApplication("UpdateFromWebsocket")) return false;
  if (message.empty()) return true;
  proto::api::SyncerResponse response;
  if (!response.ParseFromString(message)) return false;
  // A delegate the application calls may destroy this bridge, which then
  // leaves the objects it owns behind (see the destructor): from here on
  // the call reads only these, never the bridge's own fields.
  const Delegate* callbacks = static_cast<const Delegate*>(delegate_.get());
  const std::string user_id = user_id_;
  if (!application_->UpdateFromNetwork(
          response, notify ? syncer::Source_Type_NOTIFY : syncer::Source_Type_LISTEN)) {
    return false;
  }

  // The pushes below are made from the message itself, not read back from the store.
  const syncer::Payload& payload = response.payloads();
  // The account's own transient sections are not echoed.
  if (payload.has_transient_sections() && (!payload.transient_sections().has_user_id() ||
                                           payload.transient_sections().user_id() != user_id)) {
    // Sections that name no user are passed on too, since nothing shows them to be the account's
    // own.
    proto::bridge::ToJs push;
    push.set_op(proto::bridge::ToJs::RECEIVE_TRANSIENT_SECTIONS);
    *push.mutable_receive_transient_sections() = payload.transient_sections();
    std::string text;
    if (EncodeToJs(push, &text)) callbacks->SendToJs(text);
  }
  // One push carries both lists, even when only one of them has entries.
  if (payload.sessions_size() > 0 || payload.presence_updates_size() > 0) {
    proto::bridge::ToJs push;
    push.set_op(proto::bridge::ToJs::UPDATE_FROM_NETWORK);
    syncer::Payload* data = push.mutable_update_from_network()->mutable_changes()->mutable_data();
    *data->mutable_sessions() = payload.sessions();
    *data->mutable_presence_updates() = payload.presence_updates();
    std::string text;
    if (EncodeToJs(push, &text)) callbacks->SendToJs(text);
  }
  return true;
}

// Clears the sessions that were known through the connection and tells the editor. It needs the
// store and the delegate but not the application, so it checks for those two itself.
void ApplicationBridge::WebsocketDisconnected() {
  if (!database_ || !delegate_) {
    LOG(ERROR) << "WebsocketDisconnected refused: the account is not initialized";
    return;
  }
  syncer::Changes changes(kBridgeSource);
  database_->presence()->ClearSessions(&changes);
  // Asks without the argument that ApplyChanges passes, because the cleared presence is what this
  // set is about. With nothing to clear, nothing is sent.
  if (changes.empty()) return;
  proto::bridge::ToJs push;
  push.set_op(proto::bridge::ToJs::UPDATE_FROM_NETWORK);
  changes.SerializeForJs(push.mutable_update_from_network()->mutable_changes());
  std::string text;
  if (EncodeToJs(push, &text)) SendToJs(text);
}

// Also false when there is no store, so only true says something definite about the account.
bool ApplicationBridge::DatabaseIsEmpty() {
  if (!database_) {
    LOG(ERROR) << "DatabaseIsEmpty refused: the account has no store";
    return false;
  }
  return database_->Empty();
}

bool ApplicationBridge::RecentEditsMayBeLost() {
  // The same rule as above: without a store the answer is false and the reason is in the log.
  if (!database_) {
    LOG(ERROR) << "RecentEditsMayBeLost refused: the account has no store";
    return false;
  }
  return database_->recent_edits_may_be_lost();
}

// Turns the request's parameters into a handler call. No value comes back for a frame type other
// than the two known ones, without an account, or when the handler fails; the type is checked
// first, so a wrong one is not logged.
std::optional<ApplicationBridge::ElementFrame> ApplicationBridge::GetElementFrame(
    const std::map<std::string, std::string>& params) {
  using Request = proto::handlers::GetElementFrame_Request;
  // Null means that the parameter is absent, which keeps it apart from one given as an empty
  // string.
  auto value = [&params](const char* key) -> const std::string* {
    auto it = params.find(key);
    return it == params.end() ? nullptr : &it->second;
  };
  // For parameters where absent and empty mean the same: both give an empty string.
  auto text = [&value](const char* key) {
    const std::string* found = value(key);
    return found != nullptr ? *found : std::string();
  };
  // Every piece between two commas, empty ones included.
  auto split = [](const std::string& list, google::protobuf::RepeatedPtrField<std::string>* to) {
    size_t start = 0;
    // For a,,b the commas at 1 and 2 add a and an empty piece, and the line after the loop adds b.
    for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
      to->Add(list.substr(start, comma - start));
    }
    // Always adds one more piece, so a list without a comma gives itself and an empty list gives
    // one empty piece.
    to->Add(list.substr(start));
  };

  Request request;
  const std::string frame_type = text("frame_type");
  if (frame_type == "controller-frame") {
    request.set_frame_type(Request::CONTROLLER_FRAME);
  } else if (frame_type == "view-frame") {
    request.set_frame_type(Request::VIEW_FRAME);
  } else {
    return std::nullopt;
  }
  if (!HasApplication("GetElementFrame")) return std::nullopt;
  request.set_element_config_id(text("element_config_id"));
  request.set_elements_js_url(text("elements_js_url"));
  request.set_elements_ancillary_js_url(text("elements_ancillary_js_url"));
  request.set_elements_css_url(text("elements_css_url"));
  request.set_cdn_base_url(text("cdn_base_url"));
  request.set_base_href(text("base_href"));
  // Set only when given, so the request still shows whether it was there. The two lists are
  // likewise left empty when their parameters are absent.
  if (const std::string* dev_base_href = value("dev_base_href")) {
    request.set_dev_base_href(*dev_base_href);
  }
  if (const std::string* img_src = value("img_src")) split(*img_src, request.mutable_img_src());
  // An empty language is left out instead of being added as an empty code, so the request has at
  // most one.
  if (!text("language").empty()) request.add_language_codes(text("language"));
  if (const std::string* extra_domains = value("extra_domains")) {
    split(*extra_domains, request.mutable_extra_domains());
  }

  proto::handlers::GetElementFrame_Response response;
  syncer::Changes changes(kBridgeSource);  // nothing is written; discarded
  if (!application_->handlers()->GetElementFrame(request, &response, &changes)) {
    return std::nullopt;
  }
  return ElementFrame(response.html(), response.csp());
}

// Must run on a thread of the front end, after the account's views are gone. Calling it twice does
// no harm, since resetting an empty pointer does nothing, and afterwards Initialize can be called
// again.
void ApplicationBridge::Destroy() {
  if (InsideCore()) {
    // Deleting the application here would stop it from within its own
    // call, which still runs below this one.
    LOG(ERROR) << "Destroy refused on a thread of the core; dispose the bridge on a thread of "
                  "the front end";
    return;
  }
  // The application goes first because it uses all the others; then each object goes before the
  // ones it points to.
  application_.reset();
  api_.reset();
  delegate_.reset();
  database_.reset();
  host_.reset();
  primed_objects_.reset();
  // The objects handed over by InitializeIndexes are freed on another thread, and this returns
  // only once that is finished.
  primed_free_.Wait();
}

// Needs delegate_ to be set; the caller checks this before it builds the text.
void ApplicationBridge::SendToJs(std::string text) const {
  static_cast<const Delegate*>(delegate_.get())->SendToJs(text);
}

bool ApplicationBridge::HasApplication(const char* operation) const {
  // The application is the last object Initialize makes, so when it exists the store, the client,
  // the delegate and the host do too, and callers need no further checks.
  if (application_) return true;
  LOG(ERROR) << operation << " refused: the account is not initialized";
  return false;
}
