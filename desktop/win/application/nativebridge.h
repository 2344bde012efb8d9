// The bridge of one web view of an account. The front end hands it every
// message the editor sends (a serialised proto::bridge::FromJs with its op
// code); data loads and handler calls run on the thread pool, every other
// command on the calling thread, where it becomes a call of one of the
// twenty delegates below. Answers and pushes reach the editor as
// JavaScript texts through ToJsMessageDelegate. The front end also pushes
// messages and answers the export, print and import requests it was given.
//
//   std::unique_ptr<NativeBridge> view = application_bridge.CreateNativeBridge(hwnd);
//   view->ToJsMessageDelegate = [](const std::string& text, bool blocking) { ... };
//   ...                                       // the other delegates
//   view->handleMessageBinaryWithCode(bytes, op);   // any thread
//   view->ShutDown();                         // waits for calls in flight
//   view.reset();                             // before the application bridge goes
//
// The database, application and host are not owned; every native bridge
// of an account is shut down and destroyed before its application bridge.
// Destruction shuts the bridge down when the front end did not.
//
// The bridge has no lock: the objects behind it guard their own state and
// its countdown is safe for concurrent use. Delegates are set before the
// first call and may be called from pool threads, several at once; one
// left empty is skipped. A delegate may not shut down, dispose of or
// destroy the bridge that called it, from an editor's message, a pool item
// or one of the front end's calls below (jsInitialized, InvokeOp ...
// ImportedFile): ShutDown and Dispose are refused with an ERROR line,
// destruction ends the process with one.

#ifndef DESKTOP_WIN_APPLICATION_NATIVEBRIDGE_H_
#define DESKTOP_WIN_APPLICATION_NATIVEBRIDGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.pb.h"

namespace syncer {
class Application;
class Database;
class Host;
}  // namespace syncer

class Countdown;
class ThreadPool;

class NativeBridge {
 public:
  // A text the front end may receive as null: the command left it empty or
  // absent. Kept apart from the empty text.
  using NullableText = std::optional<std::string>;

  enum Modifiers : int32_t {
    SHIFT = 1,
    ALT = 2,
    META = 4,
    CTRL = 8,
  };

  // The front end's delegates. Texts are valid UTF-8.
  using Initialize = std::function<void()>;
  using WebSocketMessage = std::function<void(const std::string& payload)>;
  // `pbliteBase64` is an editor call text base64-encoded once more.
  using ToJsMessage = std::function<void(const std::string& pbliteBase64, bool blocking)>;
  using SignOut = std::function<void(bool deleteDatabase)>;
  using SetForegroundObject = std::function<void(const std::string& id, const NullableText& title,
                                                 bool canGoBack, bool canGoForward)>;
  using SetOpenMoleObjectIds = std::function<void(const std::vector<std::string>& objectIds)>;
  using SetEditorDocument = std::function<void(const NullableText& id)>;
  using LocalHistoryStateChange = std::function<void(bool canUndo, bool canRedo)>;
  using OpenLink = std::function<void(const std::string& url)>;
  using ExportToFile = std::function<void(
      int32_t requestId, const std::string& title, const std::string& fileType,
      const std::string& documentId, const std::string& secretPath, const std::string& tableId,
      const std::string& documentHtml, const std::string& printOptions,
      const std::string& printOptionsBinary, const std::string& blobIds)>;
  using PrintDocument = std::function<void(
      int32_t requestId, const std::string& title, const std::string& documentId,
      const std::string& secretPath, const std::string& documentHtml,
      const std::string& printOptions, const std::string& printOptionsBinary,
      const std::string& blobIds)>;
  using ImportFile = std::function<void(int32_t requestId, const std::string& folderId)>;
  using DownloadFile =
      std::function<void(const std::string& threadId, const NullableText& secretPath,
                         const std::string& hash, const std::string& fileName)>;
  using OpenWindow =
      std::function<void(const std::string& objectId, const NullableText& secretPath)>;
  using Translate = std::function<std::string(const std::string& message)>;
  // `js` is a push text base64-encoded once more.
  using UpdateWithHandlerChanges = std::function<void(const std::string& js)>;
  using SwitchAccount = std::function<void(const std::string& userId, const NullableText& email,
                                           const NullableText& companyId,
                                           const NullableText& multiAccountIdToSet)>;
  using Paste = std::function<void()>;
  using UpdateLinkedAccount =
      std::function<void(const std::string& messagePbLiteBase64, const std::string& userId)>;
  using WarnDatabaseWriteError = std::function<void()>;

  Initialize InitializeDelegate;
  WebSocketMessage WebSocketMessageDelegate;
  ToJsMessage ToJsMessageDelegate;
  SignOut SignOutDelegate;
  SetForegroundObject SetForegroundObjectDelegate;
  SetOpenMoleObjectIds SetOpenMoleObjectIdsDelegate;
  SetEditorDocument SetEditorDocumentDelegate;
  LocalHistoryStateChange LocalHistoryStateChangeDelegate;
  OpenLink OpenLinkDelegate;
  ExportToFile ExportToFileDelegate;
  PrintDocument PrintDocumentDelegate;
  ImportFile ImportFileDelegate;
  DownloadFile DownloadFileDelegate;
  OpenWindow OpenWindowDelegate;
  Translate TranslateDelegate;
  UpdateWithHandlerChanges UpdateWithHandlerChangesDelegate;
  SwitchAccount SwitchAccountDelegate;
  Paste PasteDelegate;
  UpdateLinkedAccount UpdateLinkedAccountDelegate;
  WarnDatabaseWriteError WarnDatabaseWriteErrorDelegate;

  // `window_session_id` is the account's presence session id, "/" and the
  // window handle. Items run on ThreadPool::Default().
  NativeBridge(syncer::Database* database, syncer::Application* application,
               const std::string& window_session_id, const std::string& system_version,
               int32_t build_number, const syncer::Host* host);
  // Runs Dispose. Inside a call or pool item of this bridge (from one of
  // its delegates) it ends the process instead, since that call still
  // runs on the bridge.
  ~NativeBridge();
  NativeBridge(const NativeBridge&) = delete;
  NativeBridge& operator=(const NativeBridge&) = delete;

  // ---- Calls of the editor (nativebridge.cc).

  // The entry for every editor message: `code` 63 queues a data load and
  // 86 a handler call on the pool, whatever the op inside (answered at
  // once as a failed call when the pool has no thread to run it); any
  // other code parses the message and runs its command here. Refused with
  // a WARN line once the bridge has shut down.
  void handleMessageBinaryWithCode(const std::string& binary, int32_t code);
  // The same without taking a count.
  void doHandleMessageBinaryWithCode(const std::string& binary, int32_t code);
  // Runs the command of `message` on this thread (nativebridge_commands.cc).
  void doHandleMessageWithCode(const proto::bridge::FromJs& message);

  // Removes the initial count and waits until every call and pool item
  // that took a count has finished; later ones are refused. Refused, with
  // an ERROR line, on a thread inside a call or item of this bridge, which
  // would wait for itself.
  void ShutDown();
  // Shuts down when that has not happened, then forgets the database and
  // the application. Refused like ShutDown. A second call does nothing.
  void Dispose();

  // `code` in decimal, for the front end's logs.
  static std::string FromJsOpName(int32_t code);

  // ---- Calls of the front end (nativebridge_pushes.cc).

  // Calls InitializeDelegate.
  void jsInitialized();
  // Pushes a proto::bridge::ToJs with only `op`. `name` is not read. An op
  // that is no ToJs op sends nothing and answers false.
  bool InvokeOp(const std::string& name, int32_t op, bool blocking);
  bool InvokeOp(const std::string& name, int32_t op);
  // Op 74 with `key` and the modifier bits of `mods` (other bits dropped).
  void InvokeJsKeyboardShortcut(const std::string& key, int32_t mods);
  // Op 76.
  void FocusMessage(const std::string& message_id);
  // Op 30; the message id only when given.
  void OpenChatMole(const std::string& thread_id, const NullableText& message_id);
  // Answers an export or print request.
  void ExportedToFile(int32_t request_id, bool success);
  void PrintedDocument(int32_t request_id, bool success);
  // Ends an import: `fetch_bytes` (a serialised proto::api::ImportFileResponse
  // or null) is applied and the editor's request answered; request id -1
  // (an import the editor did not ask for) opens the new thread instead.
  void ImportedFile(int32_t request_id, const std::optional<std::string>& fetch_bytes,
                    bool error);

  // The editor's start-up options for this view (a syncer::InitOptions)
  // as a JavaScript string literal: a double quote, the base64 of the
  // serialised message and a double quote; "" when it cannot be written.
  // Any thread. The object to open is `object_id` (a temporary id of a
  // stored object becomes its own id) or, when that is null, the object
  // the autocomplete knows under `secret_path`; an empty id opens none.
  // The seed data is a data load of the user, the inbox, the sidebar and
  // the object's container, run on the calling thread; an id the load
  // cannot use only loses its part of the seed.
  std::string InitOptions(const NullableText& object_id, const NullableText& secret_path,
                          bool open_signals_on_load, bool open_mole_on_load,
                          bool open_copy_template_dialog_on_load,
                          const NullableText& open_thread_source);

  // Sets `text` to the editor push of the account's linked-account data
  // (a proto::bridge::ToJs, op 77, whose change set's data holds one
  // syncer::LinkedAccountData: the database's user id, the current time in
  // microseconds and the number of unseen signals, or 0 with `clear`), as
  // its JavaScript call text, base64-encoded once more. False, with `text`
  // unchanged, when the message cannot be serialised.
  static bool GetLinkedAccountUpdateMessage(syncer::Database* database, bool clear,
                                            std::string* text);

  // For tests and the front end's diagnostics.
  syncer::Database* database() const { return database_; }
  syncer::Application* application() const { return application_; }
  const std::string& window_session_id() const { return window_session_id_; }
  // Items run on `pool` instead of the process-wide one; set before the
  // first call. Not owned.
  void SetThreadPoolForTesting(ThreadPool* pool) { pool_ = pool; }

 private:
  enum ItemKind { LOAD_DATA, CALL_HANDLER };

  // A pool item: takes its own count, parses `binary` and runs the load or
  // the handler call.
  void RunItem(ItemKind kind, const std::string& binary);
  // The answer of an item the pool could not run: a failed call, as
  // when the handler fails (a load with an empty response).
  void AnswerUnqueued(ItemKind kind, const std::string& binary);
  void LoadData(int32_t request_id, const syncer::LoadData_Request& request);
  void CallHandler(int32_t request_id, const syncer::CallHandler_Request& request);

  // Sends the answer text through ToJsMessageDelegate with blocking false.
  void Respond(int32_t request_id, const proto::bridge::FromJsResponse& response);
  // Sends the push text of `message` through ToJsMessageDelegate.
  void Push(const proto::bridge::ToJs& message, bool blocking);

  // The commands of nativebridge_commands.cc that need more than a
  // delegate call.
  void SendPresence(const proto::bridge::FromJs_SendPresence& command);
  void SendTransientSections(const proto::bridge::FromJs_SendTransientSections& command);
  void OpenObjectInNewWindow(const proto::bridge::FromJs_OpenObjectInNewWindow& command);
  void ExportToFileCommand(int32_t request_id, const proto::bridge::FromJs_ExportToFile& command);
  void PrintDocumentCommand(int32_t request_id,
                            const proto::bridge::FromJs_PrintDocument& command);
  void SwitchAccountCommand(const proto::bridge::FromJs_SwitchAccount& command);
  // The seed step of InitOptions (nativebridge_initoptions.cc): the id of
  // the object to open, the loads it adds, and the load itself.
  std::string ResolveInitialObject(const NullableText& object_id,
                                   const NullableText& secret_path);
  void AddSeedLoads(const std::string& id, syncer::LoadData_Request* request);
  void AddSeedData(const NullableText& object_id, const NullableText& secret_path,
                   syncer::InitOptions* options);

  // Steps shared by export and print: saves pending edits and finds the
  // document's title. False when the request is to be answered false.
  bool DocumentTitle(const std::string& document_id, std::string* title);

  syncer::Database* database_;        // not owned
  syncer::Application* application_;  // not owned
  // Calls in flight plus the initial count that ShutDown removes. Shared
  // with queued pool items, which may start after the bridge is gone.
  std::shared_ptr<Countdown> thread_count_;
  std::string window_session_id_;
  std::string system_version_;
  int32_t build_number_;
  const syncer::Host* host_;  // not owned
  ThreadPool* pool_;          // not owned
  std::atomic<bool> shut_down_{false};  // ShutDown removed the initial count
};

#endif  // DESKTOP_WIN_APPLICATION_NATIVEBRIDGE_H_
