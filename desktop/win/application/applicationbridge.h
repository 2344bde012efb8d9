// The front end's door to the core for one signed-in account: starts the
// core for the account, feeds it the frames of the front end's websocket,
// starts and stops updating and tears everything down. It owns the
// account's database, application, server client, callback object and
// server addresses. It also holds the process-wide switches: which thread
// is the main (user-interface) thread, and the one start of logging.
//
//   ApplicationBridge::SetMainThread();          // once, on the UI thread
//   ApplicationBridge::InitializeLogging();
//   DeviceVersion::Init(...);
//   ApplicationBridge bridge;
//   bridge.ToJsMessageDelegate = [](const std::string& text,
//                                   const std::string& user_id) { ... };
//   ...                                          // the other five
//   if (bridge.Initialize(dir, user, token, agent, system, build, host_data,
//                         "", "", "", "") == ApplicationBridge::OK) {
//     bridge.InitializeIndexes();
//     // on a background thread:
//     bridge.StartUpdating(true);
//     bridge.UpdateFromWebsocket(frame, true);
//     bridge.StopUpdating(false, false);
//   }
//   bridge.Dispose();
//
// Thread rules end the process by CHECK: Initialize runs on the main
// thread; StartUpdating, StartBackgroundUpdating, UpdateInbox and
// UpdateFromWebsocket never do; every rule needs SetMainThread first.
// Operations that need what a failed or missing Initialize did not build
// log an ERROR and do nothing (false where they answer). Destroy refuses,
// with an ERROR, to run on a loop or worker thread of the core or inside
// one of the delegates on any thread, since it would delete the
// application under a call of its own that is still running. Destroying
// the bridge there leaves what it owns behind (the account keeps running);
// the bridge's call that is still running reads nothing of the bridge
// after the delegate returns.
//
// The bridge has no lock: the objects behind it guard their own state. The
// delegates are called on the core's threads, several at once; a delegate
// left empty is skipped.

#ifndef DESKTOP_WIN_APPLICATION_APPLICATIONBRIDGE_H_
#define DESKTOP_WIN_APPLICATION_APPLICATIONBRIDGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/base/background_free.h"

namespace syncer {
class API;
class Application;
class Database;
class Delegate;
}  // namespace syncer

class NativeBridge;

class ApplicationBridge {
 public:
  enum InitStatus : int32_t {
    OK = 0,
    CORRUPT = 1,
    IO_ERROR = 2,
    LOAD_ERROR = 3,
    OTHER = 4,
    HOST_READ_ERROR = 5,
  };

  // The API address under which every account's store folder is opened and
  // wiped, whatever server the account talks to.
  static constexpr char kProductionApiUrl[] = "https://api.syncer.internal/";

  // The front end's callbacks. Texts are valid UTF-8. `messagePbLiteBase64`
  // is a JavaScript call text for the editor, base64-encoded once more;
  // `userId` is the account's own user id.
  using ToJsMessage =
      std::function<void(const std::string& messagePbLiteBase64, const std::string& userId)>;
  using SignOut = std::function<void(bool deleteDatabase)>;
  // The six texts are base64 (standard alphabet, '=' padding) of the UTF-8
  // texts.
  using Notification = std::function<void(
      const std::string& objectId, const std::string& messageId, const std::string& title,
      const std::string& text, const std::string& img, const std::string& recipientId,
      int32_t timeoutMs)>;
  using UpdateLinkedAccount =
      std::function<void(const std::string& messagePbLiteBase64, const std::string& userId)>;
  using UpdateUnsavedChanges =
      std::function<void(const std::string& messagePbLiteBase64, const std::string& userId)>;
  using WarnDatabaseWriteError = std::function<void()>;

  // Set before Initialize, which takes copies; later changes have no effect.
  ToJsMessage ToJsMessageDelegate;
  SignOut SignOutDelegate;
  Notification NotificationDelegate;
  UpdateLinkedAccount UpdateLinkedAccountDelegate;
  UpdateUnsavedChanges UpdateUnsavedChangesDelegate;
  WarnDatabaseWriteError WarnDatabaseWriteErrorDelegate;

  ApplicationBridge();
  // Runs Destroy. On a thread of the core or inside a delegate it logs an
  // ERROR and leaves the objects the bridge owns behind instead.
  ~ApplicationBridge();

  ApplicationBridge(const ApplicationBridge&) = delete;
  ApplicationBridge& operator=(const ApplicationBridge&) = delete;

  // ---- Process-wide.

  // Marks the calling thread as the main thread. A second call ends the
  // process ("!once").
  static void SetMainThread();
  // True on the thread that called SetMainThread; ends the process when
  // that has not run yet ("main_thread_").
  static bool IsMainThread();
  // The first call registers a CLRLogChannel and then a FileLogChannel with
  // the log; later calls do nothing.
  static void InitializeLogging();
  // Logs `message` like a log statement of the core at `level` from `file`,
  // `line` and `function`.
  static void Log(int level, const std::string& file, int line, const std::string& function,
                  const std::string& message);
  // Deletes both store folders of the account; false when either could not
  // be wiped or the user id cannot name a folder (then nothing is touched).
  static bool WipeDatabase(const std::string& user_id, const std::string& directory);
  // Sets `text` to the editor push of `unsaved` (op 87), base64-encoded
  // once more. False when it cannot be produced.
  static bool GetUpdateUnsavedChangesMessage(const syncer::UnsavedChanges& unsaved,
                                             std::string* text);

  // ---- The account.

  // Main thread only; a second call once a database exists ends the
  // process. `host_data`, when given, is a serialised syncer::Host and the
  // four addresses are ignored; an empty or unparsable one answers
  // HOST_READ_ERROR. An unsafe user id answers OTHER. A store that cannot
  // be opened answers CORRUPT, IO_ERROR or OTHER after the leveldb status
  // of the open or its repair; the start-up load's failure LOAD_ERROR. Only
  // OK leaves an account ready to update.
  InitStatus Initialize(const std::string& directory, const std::string& user_id,
                        const std::string& session_token, const std::string& user_agent,
                        const std::string& system_version, int32_t build_number,
                        const std::optional<std::string>& host_data,
                        const std::string& api_base_url, const std::string& web_base_url,
                        const std::string& cdn_base_url, const std::string& elements_base_host);
  // Fills the in-memory search index from the objects loaded by Initialize
  // and frees them. Once, after OK; otherwise false with an ERROR.
  bool InitializeIndexes();

  // The bridge of one web view of the account, window handle `hwnd`: its
  // presence session id is the account's, "/" and the handle in decimal.
  // Null, with an ERROR, before a successful Initialize. It must be shut
  // down and destroyed before this bridge is destroyed.
  std::unique_ptr<NativeBridge> CreateNativeBridge(int64_t hwnd);

  // Not on the main thread.
  void StartUpdating(bool update_inbox);
  void StartBackgroundUpdating();
  // Any thread; warns on the main thread.
  void StopUpdating(bool continue_saving_payloads, bool continue_background_loops);
  // Not on the main thread. Fetches the account's recent changes.
  bool UpdateInbox();
  // Not on the main thread. Applies one websocket frame (a serialised
  // proto::api::SyncerResponse) with source NOTIFY or LISTEN, then pushes
  // transient sections of others (op 75) and the frame's presence (op 70)
  // to the editor. An empty frame answers true and does nothing; a frame
  // that does not parse or is not applied answers false and pushes nothing.
  bool UpdateFromWebsocket(const std::string& message, bool notify);
  // The websocket dropped: forgets every live session and, when that
  // changed anything, pushes the change to the editor.
  void WebsocketDisconnected();
  // Whether the store has never been synced.
  bool DatabaseIsEmpty();
  // Whether opening the store dropped damaged records of its write-ahead
  // log, so that edits made shortly before may be lost (an ERROR line said
  // how many bytes); the front end tells the user. False before Initialize.
  bool RecentEditsMayBeLost();

  // The page and the policy of an element frame, from the front end's
  // parameters (each key named as the request field it fills; "img_src"
  // and "extra_domains" are lists joined by ","; "frame_type" is
  // "controller-frame" or "view-frame"). A missing key counts as absent.
  // Null for any other frame type (the handler does not run), when the
  // handler fails and before a successful Initialize. Any thread.
  using ElementFrame = std::pair<std::string, std::string>;  // html, csp
  std::optional<ElementFrame> GetElementFrame(const std::map<std::string, std::string>& params);

  // Deletes the application, the server client, the callback object, the
  // database, the server addresses and the start-up objects, in this order.
  // A second call does nothing. Refused on a thread of the core and inside
  // a delegate.
  void Destroy();
  void Dispose() { Destroy(); }

  // ---- Questions about the account (applicationbridge_queries.cc), read
  // from the replica on the calling thread; any thread unless noted. Texts
  // handed back are valid UTF-8 (ToFrontEndText).

  // A text the front end may receive as null, kept apart from "".
  using NullableText = std::optional<std::string>;

  // The name and id in the company data of the account's own user; null
  // when the user is not stored or holds no such field.
  NullableText GetCompanyName() const;
  NullableText GetCompanyId() const;
  // Main thread only (ends the process elsewhere): whether any signal is
  // unseen.
  bool HasUnseenSignals() const;
  // Whether `object_id` is a stored two-person or group chat thread.
  bool ShouldOpenObjectInMole(const std::string& object_id) const;
  // Whether the company `object_id` forbids importing (exporting) files:
  // false for a null id, true for an id of another kind or a company that
  // is not stored.
  bool ImportIsRestricted(const NullableText& object_id) const;
  bool ExportIsRestricted(const NullableText& object_id) const;
  // The absolute folder of the account's element resources: the store
  // folder joined with the user id and ".staticResources".
  std::string GetElementResourcesDirectory() const;
  // The local file of an element resource; "" when none is stored.
  std::string GetElementResourceFilePath(const std::string& element_config_id,
                                         const std::string& version,
                                         const std::string& path) const;
  // "api_base_url", "web_base_url", "cdn_base_url" and
  // "elements_base_host" of the account's host, in this order.
  std::vector<std::pair<std::string, std::string>> GetHostDictionary() const;
  // The linked-account push (see NativeBridge::GetLinkedAccountUpdateMessage)
  // for the web views of another account; "" when it cannot be produced.
  std::string GetLinkedAccountInitializationData(bool clear) const;

  // Writes the diagnostic report of the installation into a new private
  // temporary file and returns its path, also when the report stopped
  // early; "" when no file could be created.
  static std::string GenerateDiagnostic();

  // ---- For the front end's own use (and tests): null until built.
  syncer::Database* database() const { return database_.get(); }
  syncer::Application* application() const { return application_.get(); }
  const syncer::Host* host() const { return host_.get(); }
  const std::string& user_id() const { return user_id_; }
  const std::string& directory() const { return directory_; }
  const std::string& presence_session_id() const { return presence_session_id_; }
  const std::string& system_version() const { return system_version_; }
  int32_t build_number() const { return build_number_; }
  // The host callback object the core calls, once Initialize built it.
  syncer::Delegate* callbacks() const { return delegate_.get(); }

  // The text of the INFO line Initialize ends with, for `elapsed_usec`.
  static std::string InitializedLine(int64_t elapsed_usec);

 private:
  // Sends `text` (a call text, not yet encoded) through ToJsMessage.
  void SendToJs(std::string text) const;
  // Logs an ERROR naming `operation` when no application exists.
  bool HasApplication(const char* operation) const;
  // The company data of the account's own user; false when absent.
  bool LoadOwnCompanyData(syncer::User_CompanyData* company) const;
  bool FileTransferIsRestricted(const NullableText& object_id, bool export_files) const;

  std::unique_ptr<syncer::Database> database_;
  std::unique_ptr<syncer::Application> application_;
  std::unique_ptr<syncer::Delegate> delegate_;
  std::unique_ptr<syncer::API> api_;
  std::unique_ptr<syncer::Payload> primed_objects_;
  // Frees primed_objects_ once the indexes are built from them.
  syncer::BackgroundFree primed_free_;
  std::string directory_;
  std::string user_id_;
  std::string presence_session_id_;
  std::string system_version_;
  int32_t build_number_ = 0;
  std::unique_ptr<syncer::Host> host_;

  // Whether SetMainThread ran (process-wide), and on which thread.
  static std::atomic<bool> main_thread_;
  static thread_local bool on_main_thread_;
};

#endif  // DESKTOP_WIN_APPLICATION_APPLICATIONBRIDGE_H_
