// The editor's commands that run on the calling thread: each becomes a call
// of one of the front end's delegates, or a session for the websocket.

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/win/application/nativebridge.h"
#include "desktop/win/application/platformtext.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/local_indexes.h"

namespace {

// The command's text, or null when it is empty.
NativeBridge::NullableText NullWhenEmpty(const std::string& text) {
  // An unset protobuf string reads as empty, so absent and empty both become null here. Use it
  // only where the front end need not tell the two apart.
  if (text.empty()) return std::nullopt;
  return ToFrontEndText(text);
}

// The extension handed to the front end for an export's file type; false
// for a type the front end cannot write.
bool ExportExtension(proto::bridge::ExportFileType type, std::string* extension) {
  switch (type) {
    case proto::bridge::PDF:
      *extension = "pdf";
      return true;
    case proto::bridge::DOCX:
      *extension = "docx";
      return true;
    case proto::bridge::HTML:
      *extension = "html";
      return true;
    case proto::bridge::XLSX:
      *extension = "xlsx";
      return true;
    case proto::bridge::CSV:
      *extension = "csv";
      return true;
    // `extension` is left untouched for other types, so callers must test the result before they
    // use it.
    default:
      return false;
  }
}

// `title` without any "/" and then without any "\".
std::string PrintTitle(std::string title) {
  // "Q1/Q2\Plan" becomes "Q1Q2\Plan" after the first pass and "Q1Q2Plan" after the second. Only
  // printing uses this; an export hands its title over with the slashes in place.
  for (char slash : {'/', '\\'}) {
    title.erase(std::remove(title.begin(), title.end(), slash), title.end());
  }
  return title;
}

}  // namespace

void NativeBridge::doHandleMessageWithCode(const proto::bridge::FromJs& message) {
  using proto::bridge::FromJs;
  // Goes by the op inside the message, not by the code handed in with the bytes. Delegates are
  // called directly, so the editor's call does not return before they do.
  switch (message.op()) {
    case FromJs::LOCAL_HISTORY_STATE_CHANGE:
      if (LocalHistoryStateChangeDelegate) {
        LocalHistoryStateChangeDelegate(message.local_history_state_change().can_undo(),
                                        message.local_history_state_change().can_redo());
      }
      return;
    case FromJs::OPEN_LINK:
      if (OpenLinkDelegate) OpenLinkDelegate(ToFrontEndText(message.open_link().url()));
      return;
    case FromJs::SET_OPEN_MOLE_OBJECT_IDS:
      if (SetOpenMoleObjectIdsDelegate) {
        std::vector<std::string> ids;
        // An empty list still reaches the delegate, as an empty vector, so it can learn that no
        // such object is open any more.
        for (const std::string& id : message.set_open_mole_object_ids().object_ids()) {
          ids.push_back(ToFrontEndText(id));
        }
        SetOpenMoleObjectIdsDelegate(ids);
      }
      return;
    case FromJs::SEND_TRANSIENT_SECTIONS:
      SendTransientSections(message.send_transient_sections());
      return;
    case FromJs::SIGN_OUT:
      // The argument is deleteDatabase: a sign-out from the editor asks for the database to be
      // deleted too.
      if (SignOutDelegate) SignOutDelegate(true);
      return;
    case FromJs::SET_ACTIVE_DOCUMENT_EDITOR:
      if (SetEditorDocumentDelegate) {
        // An empty id reaches the front end as null, meaning that no document is named.
        SetEditorDocumentDelegate(NullWhenEmpty(message.set_active_document_editor().document_id()));
      }
      return;
    case FromJs::SET_FOREGROUND_OBJECT:
      if (SetForegroundObjectDelegate) {
        const FromJs::SetForegroundObject& object = message.set_foreground_object();
        // The id is passed as text even when empty; only the title turns into null.
        SetForegroundObjectDelegate(ToFrontEndText(object.id()), NullWhenEmpty(object.title()),
                                    object.can_go_back(), object.can_go_forward());
      }
      return;
    case FromJs::SEND_PRESENCE:
      SendPresence(message.send_presence());
      return;
    case FromJs::EXPORT_TO_FILE:
      ExportToFileCommand(message.request_id(), message.export_to_file());
      return;
    case FromJs::IMPORT_FILE:
      if (ImportFileDelegate) {
        // The request id goes along because the import ends later, when the front end calls
        // ImportedFile with it.
        ImportFileDelegate(message.request_id(), ToFrontEndText(message.import_file().folder_id()));
      }
      return;
    case FromJs::OPEN_OBJECT_IN_NEW_WINDOW:
      OpenObjectInNewWindow(message.open_object_in_new_window());
      return;
    case FromJs::PRINT_DOCUMENT:
      PrintDocumentCommand(message.request_id(), message.print_document());
      return;
    case FromJs::DOWNLOAD_FILE:
      if (DownloadFileDelegate) {
        const FromJs::DownloadFile& download = message.download_file();
        // Here presence decides, not emptiness: a secret path that was sent but is empty stays an
        // empty text, where NullWhenEmpty would make it null.
        DownloadFileDelegate(ToFrontEndText(download.thread_id()),
                             download.has_secret_path()
                                 ? NullableText(ToFrontEndText(download.secret_path()))
                                 : std::nullopt,
                             ToFrontEndText(download.file().hash()),
                             ToFrontEndText(download.file().name()));
      }
      return;
    case FromJs::SWITCH_ACCOUNT:
      SwitchAccountCommand(message.switch_account());
      return;
    case FromJs::PASTE:
      if (PasteDelegate) PasteDelegate();
      return;
    // Data loads and handler calls have no case above, so one that arrives under another code also
    // ends here, with a log line and no answer.
    default:
      LOG(WARN) << "BRIDGE Unhandled bridge operation " << static_cast<int>(message.op());
      return;
  }
}

void NativeBridge::SendPresence(const proto::bridge::FromJs_SendPresence& command) {
  // A copy, since the message is const. The user, session, device and time are written over it
  // afterwards, so values the editor put in those fields do not survive.
  syncer::Session session = command.session();
  session.set_user_id(database_->user_id());
  session.set_session_id(window_session_id_);
  session.set_device(proto::http::Device_Type_WINDOWS);
  // timestamp() counts microseconds and the division makes milliseconds: 1700000000000000 becomes
  // 1700000000000.
  session.set_now(syncer::timestamp() / 1000);
  // The partial form skips the check for required fields, so a session that lacks one is still
  // serialised and sent.
  if (WebSocketMessageDelegate) WebSocketMessageDelegate(session.SerializePartialAsString());
}

void NativeBridge::SendTransientSections(
    const proto::bridge::FromJs_SendTransientSections& command) {
  syncer::Session session;
  // When both are present the sections win and the packet is dropped. Unlike SendPresence, this
  // session gets no user, session id or time.
  if (command.has_transient_sections()) {
    *session.mutable_transient_sections() = command.transient_sections();
  } else {
    session.set_transient_sections_packet(command.packet());
  }
  if (WebSocketMessageDelegate) WebSocketMessageDelegate(session.SerializePartialAsString());
}

void NativeBridge::OpenObjectInNewWindow(
    const proto::bridge::FromJs_OpenObjectInNewWindow& command) {
  std::string object_id;
  NullableText secret_path;
  // An object id takes precedence: the secret path then only goes along, or is null when empty.
  // Without an id, the path has to lead to one through the autocomplete index, or no window is
  // opened.
  if (!command.object_id().empty()) {
    object_id = command.object_id();
    secret_path = NullWhenEmpty(command.secret_path());
  } else if (!command.secret_path().empty()) {
    if (!database_->local_indexes()->autocomplete()->GetIdForSecretPath(command.secret_path(),
                                                                        &object_id)) {
      // The path is a link secret: it stays out of the log.
      LOG(ERROR) << "Unknown secret path";
      return;
    }
    secret_path = ToFrontEndText(command.secret_path());
  } else {
    LOG(ERROR) << "OPEN_OBJECT_IN_NEW_WINDOW with no parameter";
    return;
  }
  if (OpenWindowDelegate) OpenWindowDelegate(ToFrontEndText(object_id), secret_path);
}

bool NativeBridge::DocumentTitle(const std::string& document_id, std::string* title) {
  // Pending edits must be saved before the load below, or the title could be one the user has
  // already changed. This happens even for a temporary id, which is refused right after.
  application_->SavePayloads();
  if (syncer::ID::IsTempId(document_id)) return false;
  syncer::Document document;
  // A document that is not stored is answered like a temporary one: the
  // editor waits for the answer.
  if (!database_->LoadObject(document_id, &document, /*follow_temp_id=*/true)) return false;
  // Presence decides: a title that was set to the empty text stays empty, and only a document
  // without one gets the placeholder.
  if (document.has_title()) {
    *title = ToFrontEndText(document.title());
  } else {
    // The front end translates; without its delegate the text stays as is.
    *title = TranslateDelegate ? TranslateDelegate("Untitled") : "Untitled";
  }
  return true;
}

void NativeBridge::ExportToFileCommand(int32_t request_id,
                                       const proto::bridge::FromJs_ExportToFile& command) {
  std::string extension;
  std::string title;
  // The type is tested first, so an unsupported one is refused without saving edits or reading the
  // document. Either failure is answered false at once, because the editor waits.
  if (!ExportExtension(command.file_type(), &extension) ||
      !DocumentTitle(command.document_id(), &title)) {
    ExportedToFile(request_id, false);
    return;
  }
  if (!ExportToFileDelegate) return;
  // From here the request is the front end's: it reports the outcome through ExportedToFile with
  // the same request id. `extension`, such as "pdf", fills the fileType parameter.
  ExportToFileDelegate(request_id, title, extension, ToFrontEndText(command.document_id()),
                       ToFrontEndText(command.secret_path()), ToFrontEndText(command.table_id()),
                       ToFrontEndText(command.document_html()),
                       ToFrontEndText(command.print_options()),
                       ToFrontEndText(command.print_options_binary()),
                       ToFrontEndText(command.blob_ids()));
}

void NativeBridge::PrintDocumentCommand(int32_t request_id,
                                        const proto::bridge::FromJs_PrintDocument& command) {
  std::string title;
  // A temporary or unknown document is answered false here and never reaches the delegate.
  if (!DocumentTitle(command.document_id(), &title)) {
    PrintedDocument(request_id, false);
    return;
  }
  if (!PrintDocumentDelegate) return;
  // The outcome comes back through PrintedDocument with this request id.
  PrintDocumentDelegate(request_id, PrintTitle(title), ToFrontEndText(command.document_id()),
                        ToFrontEndText(command.secret_path()),
                        ToFrontEndText(command.document_html()),
                        ToFrontEndText(command.print_options()),
                        ToFrontEndText(command.print_options_binary()),
                        ToFrontEndText(command.blob_ids()));
}

void NativeBridge::SwitchAccountCommand(const proto::bridge::FromJs_SwitchAccount& command) {
  if (!SwitchAccountDelegate) return;
  NullableText multi_account_id;
  syncer::User own;
  // The multi-account id is read from the user signed in here, not from the one being switched to.
  // It stays null when that user is not stored or has none.
  if (database_->LoadObject(database_->user_id(), &own, /*follow_temp_id=*/true) &&
      own.has_multi_account_id()) {
    multi_account_id = ToFrontEndText(own.multi_account_id());
  }
  NullableText email;
  NullableText company_id;
  syncer::User user;
  // The target user may not be in this database. Email and company id then stay null, and the
  // switch still goes ahead with the user id alone.
  if (database_->LoadObject(command.user_id(), &user, /*follow_temp_id=*/true)) {
    // Only the first address is handed over; a user without any leaves the email null.
    if (user.emails_size() > 0) email = ToFrontEndText(user.emails(0).address());
    if (user.company_data().has_id()) company_id = ToFrontEndText(user.company_data().id());
  }
  SwitchAccountDelegate(ToFrontEndText(command.user_id()), email, company_id, multi_account_id);
}
