// The document handlers: creating a document with its thread, membership
// and folder entries, its settings, checklist ticks, the editor's content
// changes and the user's pinned and hidden tasks, all optimistic local
// edits that the save loop uploads later; and three requests forwarded to
// the server (formula imports, spreadsheet links, magic paste), whose
// effects arrive through the normal sync path.
//
// Every local edit reads, changes and saves under the store's lock, so
// that a settings change and an editor update of one document (which both
// rewrite the document's thread) come one after the other instead of the
// later write dropping the earlier one.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "folders_common.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/handlers/local_objects.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"
#include "teams_common.pb.h"

namespace syncer {

namespace {

using proto::access::ThreadAccess;

// Field numbers appended to the dirty lists.
constexpr int kNewObjectField = 1;
// Each number belongs to the message type in its constant's name, so it has meaning only on the
// dirty list of an object of that type. Adding a section's or user's number to a document would
// mark some other field.
constexpr int kDocumentTitleField = 7;
constexpr int kDocumentSavingEnabledField = 12;
constexpr int kDocumentThemeField = 17;
constexpr int kDocumentLocalTimeOffsetField = 18;
constexpr int kDocumentMiniappModeField = 20;
constexpr int kDocumentShowOutlineField = 23;
constexpr int kDocumentOffsetUpdatedField = 25;
constexpr int kDocumentDisableEditsField = 26;
constexpr int kDocumentImportRangesField = 27;
constexpr int kDocumentCountryCodeField = 30;
constexpr int kDocumentCountryCodeChangedField = 31;
constexpr int kDocumentPageDividersField = 35;
constexpr int kDocumentPrintOptionsField = 36;
constexpr int kDocumentCopyCellsStatusField = 49;
constexpr int kDocumentStyleOptionsField = 50;
constexpr int kSectionAttributesField = 16;
constexpr int kUserTaskChangesField = 89;

// At most this many faces show on a shared document's inbox entry.
constexpr int kSnippetPictures = 3;

// Whether the own user may leave the document in the archive of an open
// company workgroup whose members may all edit: the first workgroup of the
// user's company decides.
bool OpenCompanyWorkgroup(const std::vector<std::shared_ptr<Workgroup>>& workgroups,
                          const std::string& company_id) {
  for (const auto& workgroup : workgroups) {
    // A workgroup of another company, or one that carries no privacy settings, is passed over and
    // says nothing either way.
    if (workgroup->company_id() != company_id || !workgroup->has_company_privacy_settings()) {
      continue;
    }
    const proto::teams::CompanyPrivacySettings& privacy = workgroup->company_privacy_settings();
    if (privacy.privacy_type() == proto::teams::WorkgroupEnum::OPEN &&
        privacy.company_mode() == proto::teams::WorkgroupEnum::EDIT) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Builds a thread, its document, the own user's membership and one or two folder entries, tied
// together by temporary ids. The thread id is made first because the other objects refer to it.
// All checks and lookups that can fail come before the first edit.Add, so an early return hands
// nothing to the edit. The response's thread id is filled before the save and means something only
// when the call returns true.
bool Handlers::CreateDocument(const proto::handlers::CreateDocument_Request& request,
                              proto::handlers::CreateDocument_Response* response,
                              Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  User user;
  if (!ReadOfKind(storage, user_id_, &user, false)) return false;
  Folder folder;
  // Without a folder in the request the document goes to the user's personal folder. The reference
  // points into either the request or `user`, so `user` must stay unchanged while `target` is in
  // use.
  const std::string& target =
      request.has_folder_id() ? request.folder_id() : user.personal_folder_id();
  std::vector<std::shared_ptr<Workgroup>> workgroups;
  if (!ReadOfKind(storage, target, &folder, true) || !GetFolderWorkgroup(folder, &workgroups)) {
    return false;
  }
  // Every folder type other than SHARED counts as personal. The flag is stored on the thread and
  // later decides whether member pictures are collected.
  const bool personal = folder.folder_type() != proto::folders::FolderEnum::SHARED;

  // A second entry: a starred document stays in the personal folder too,
  // and one made where the user sees it only through an open company
  // workgroup stays in the user's archive.
  std::string second_folder_id;
  // The starred folder is tested first, so the inheritance rule below is never applied to it. A
  // folder that is neither starred nor inheriting leaves second_folder_id empty, and the document
  // then gets one entry.
  if (folder.id() == user.starred_folder_id()) {
    second_folder_id = user.personal_folder_id();
  } else if (folder.inherit_mode() == proto::folders::FolderEnum::INHERIT) {
    // An inheriting folder without a parent leaves this set empty. The user then counts as not
    // being a parent member, and the company workgroup check alone decides about the archive
    // entry.
    std::set<std::string> parent_members;
    if (!folder.parent_id().empty()) CollectFolderMemberIds(folder.parent_id(), &parent_members);
    if (parent_members.count(user_id_) == 0 &&
        OpenCompanyWorkgroup(workgroups, user.company_id())) {
      second_folder_id = user.archive_folder_id();
    }
  }
  // The second id comes from the user record and may be empty there, which simply means no second
  // entry. An id that is present but not a folder's stops the whole creation.
  if (!second_folder_id.empty() && !IsIdOfKind(second_folder_id, proto::id::FOLDER)) return false;

  Document source;
  // A malformed source id fails the call, but a well-formed one whose document is not stored here
  // does not. The new document then still names its source, without the style options and copy
  // status that are taken from the stored source.
  const bool copies = !request.copy_document_id().empty();
  if (copies && !IsIdOfKind(request.copy_document_id(), proto::id::DOCUMENT)) return false;
  const bool source_found =
      copies && ReadIfStored(storage, request.copy_document_id(), &source, true);

  // The clock is read once, so the inbox position, the document's update time and the member's
  // added time are the same instant.
  const int64_t now = clock_();
  // The tag goes into the thread's temporary id and again into the document's shard_chars, so both
  // must come from this one value. Drawing a second tag for the document would make the two
  // disagree.
  const std::string tag = ID::EncodeTag(ID::RandomTagNumber());

  auto thread = std::make_shared<Thread>();
  thread->set_id("temp:A:" + tag + ID::NewRandomHexId());
  // A new object carries this single number on its dirty list instead of one for each field set
  // below. The document and the member are marked in the same way.
  thread->add_dirty(kNewObjectField);
  thread->set_author_id(user_id_);
  thread->set_inbox_position(now);
  thread->add_permits(proto::access::ALL);
  thread->add_reachable_permits(proto::access::ALL);
  thread->set_personal(personal);
  if (request.has_template_mode()) {
    thread->set_template_mode(request.template_mode());
    thread->set_draft_template_creator_id(user_id_);
  }
  response->set_thread_id(thread->id());

  auto document = std::make_shared<Document>();
  document->set_id(ID::NewTempId(proto::id::DOCUMENT));
  document->add_dirty(kNewObjectField);
  // The thread is its own document's root, which is why thread and root take the same id here and
  // in the member below.
  document->set_thread_id(thread->id());
  document->set_root_id(thread->id());
  document->set_title(request.title());
  document->set_updated_usec(now);
  document->set_has_spreadsheets_cell_formats(true);
  document->set_has_10x_format(request.has_10x_format());
  document->set_country_code(request.country_code());
  document->set_shard_chars(tag);
  if (copies) {
    document->set_copy_document_id(request.copy_document_id());
    if (source_found) {
      // A source with at least one table starts the copy as INCOMPLETE. A source without tables
      // leaves the status unset, as there are no table cells to wait for.
      if (source.table_metadatas().metadatas_size() > 0) {
        document->set_copy_cells_status(proto::threads::CopyCellsStatus::INCOMPLETE);
      }
      if (source.has_document_style_options()) {
        *document->mutable_document_style_options() = source.document_style_options();
      }
    }
  } else {
    // Both options are written out as false so that a document made from scratch has style options
    // present, rather than none. A copy takes the source's options instead.
    proto::threads::DocumentStyleOptions* style = document->mutable_document_style_options();
    style->set_capitalize_h3(false);
    style->set_bold_checklist_parents(false);
  }
  // The theme is picked in order: the request's, then the user's default, then BREVANITE_THEME.
  // For example, a request without a theme from a user with a stored default gets that default,
  // and the fixed theme is used only if both are absent.
  if (request.has_theme()) {
    document->mutable_theme()->set_type(request.theme());
  } else if (user.has_user_preferences() && user.user_preferences().has_default_theme()) {
    document->mutable_theme()->set_type(user.user_preferences().default_theme().type());
  } else {
    document->mutable_theme()->set_type(proto::threads::Theme::BREVANITE_THEME);
  }
  // An absent mode reads as 0, so the document gets a miniapp mode only for a nonzero value.
  if (request.miniapp_mode() != 0)
    document->mutable_miniapp_mode()->set_type(request.miniapp_mode());
  if (request.has_print_options()) *document->mutable_print_options() = request.print_options();
  // The link back from thread to document has to wait until here, because the document's id did
  // not exist when the thread was filled in.
  thread->set_document_id(document->id());

  auto member = std::make_shared<ThreadMember>();
  member->set_id(ID::NewTempId(proto::id::THREAD_MEMBER));
  member->add_dirty(kNewObjectField);
  member->set_thread_id(thread->id());
  member->set_root_id(thread->id());
  member->set_user_id(user_id_);
  member->set_added_usec(now);
  member->set_added_by(user_id_);
  member->set_level(proto::threads::ThreadMemberEnum::PARTICIPANT);
  // Notification settings come from the target folder alone. The second folder, if there is one,
  // has no influence on the membership.
  member->set_folder_notification_level(folder.notification_level());
  if (folder.has_notification_settings()) {
    *member->mutable_folder_notification_settings() = folder.notification_settings();
  }

  std::vector<std::shared_ptr<FolderObject>> entries;
  // The target folder comes first and the optional second one after it. Both entries grant OWN
  // access to the same thread, and `append` applies to the position in each folder. If either
  // entry cannot be made, the whole creation fails.
  for (const std::string& folder_id : {folder.id(), second_folder_id}) {
    if (folder_id.empty()) continue;
    std::shared_ptr<FolderObject> entry =
        CreateFolderObject(folder_id, thread->id(), ThreadAccess::OWN);
    if (!entry) return false;
    entry->set_position(NewFolderObjectPosition(folder_id, request.append()));
    entries.push_back(std::move(entry));
  }

  Thread::InboxRecord* inbox_record = thread->mutable_inbox_record();
  inbox_record->set_effective_title("Untitled");
  // The own user takes the first picture and counts towards the limit. The others follow in id
  // order, since the set is sorted. With members a, b, c, d and own user c, the list becomes c, a,
  // b and the loop stops before d.
  if (!personal) {
    inbox_record->add_snippet_picture_user_ids(user_id_);
    std::set<std::string> members;
    CollectFolderMemberIds(folder.id(), &members);
    for (const std::string& id : members) {
      if (inbox_record->snippet_picture_user_ids_size() >= kSnippetPictures) break;
      if (id != user_id_) inbox_record->add_snippet_picture_user_ids(id);
    }
  }
  if (request.has_miniapp_mode()) inbox_record->set_miniapp_mode_type(request.miniapp_mode());

  metrics_->Record("create_document", {{"folder_id", folder.id()}});
  edit.Add(thread);
  edit.Add(document);
  edit.Add(member);
  for (const auto& entry : entries) edit.Add(entry);
  return edit.Save(changes);
}

// Applies only the fields present in the request: each is copied to the document and its number
// put on the dirty list. A new field needs both steps, or the change is stored without being
// marked. The title and the miniapp mode are also kept in the thread's inbox record, so these two
// must change together in both objects.
bool Handlers::UpdateDocument(const proto::handlers::UpdateDocument_Request& request,
                              proto::handlers::UpdateDocument_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  Document document;
  Thread thread;
  // The document is read first because the thread's id is known only from it. If either read
  // fails, nothing is changed.
  if (!ReadOfKind(storage, request.document_id(), &document, true) ||
      !ReadOfKind(storage, document.thread_id(), &thread, true)) {
    return false;
  }
  // Set only by the title and the miniapp mode, the two values mirrored in the inbox record. Any
  // further field copied to the thread has to set it too, or the thread's change is not added to
  // the edit.
  bool thread_changed = false;
  if (request.has_miniapp_mode()) {
    *document.mutable_miniapp_mode() = request.miniapp_mode();
    thread.mutable_inbox_record()->set_miniapp_mode_type(request.miniapp_mode().type());
    document.add_dirty(kDocumentMiniappModeField);
    thread_changed = true;
  }
  if (request.has_theme()) {
    *document.mutable_theme() = request.theme();
    document.add_dirty(kDocumentThemeField);
  }
  if (request.has_title()) {
    document.set_title(request.title());
    thread.mutable_inbox_record()->set_effective_title(request.title());
    document.add_dirty(kDocumentTitleField);
    thread_changed = true;
  }
  if (request.has_local_time_offset()) {
    document.set_local_time_offset(request.local_time_offset());
    document.add_dirty(kDocumentLocalTimeOffsetField);
  }
  if (request.has_saving_enabled()) {
    document.set_saving_enabled(request.saving_enabled());
    document.add_dirty(kDocumentSavingEnabledField);
  }
  if (request.has_show_outline()) {
    document.set_show_outline(request.show_outline());
    document.add_dirty(kDocumentShowOutlineField);
  }
  if (request.has_show_page_dividers()) {
    document.set_show_page_dividers(request.show_page_dividers());
    document.add_dirty(kDocumentPageDividersField);
  }
  if (request.has_print_options()) {
    *document.mutable_print_options() = request.print_options();
    document.add_dirty(kDocumentPrintOptionsField);
  }
  if (request.has_import_range_metadata()) {
    // The named import range takes the changes and moves to the front.
    auto* ranges = document.mutable_import_range_metadatas();
    // The match trades places with the first range, and the others stay where they are: updating C
    // in A, B, C gives C, B, A. MergeFrom overwrites only the single fields the request sets. An
    // id that matches no range changes nothing and marks nothing, and the call goes on.
    for (int i = 0; i < ranges->size(); ++i) {
      if (ranges->Get(i).id() != request.import_range_metadata().id()) continue;
      ranges->Mutable(i)->MergeFrom(request.import_range_metadata());
      ranges->SwapElements(0, i);
      document.add_dirty(kDocumentImportRangesField);
      break;
    }
  }
  if (request.has_local_time_offset_updated_sec()) {
    document.set_local_time_offset_updated_sec(request.local_time_offset_updated_sec());
    document.add_dirty(kDocumentOffsetUpdatedField);
  }
  if (request.has_disable_edits_state()) {
    *document.mutable_disable_edits_state() = request.disable_edits_state();
    document.add_dirty(kDocumentDisableEditsField);
  }
  // This field and the next two are compared first, so resending the stored value adds nothing to
  // the dirty list. The fields above are marked whenever they are present, even with an equal
  // value.
  if (request.has_country_code() && request.country_code() != document.country_code()) {
    document.set_country_code(request.country_code());
    document.add_dirty(kDocumentCountryCodeField);
  }
  if (request.has_country_code_ever_changed() &&
      request.country_code_ever_changed() != document.country_code_ever_changed()) {
    document.set_country_code_ever_changed(request.country_code_ever_changed());
    document.add_dirty(kDocumentCountryCodeChangedField);
  }
  if (request.has_copy_cells_status() &&
      request.copy_cells_status() != document.copy_cells_status()) {
    document.set_copy_cells_status(request.copy_cells_status());
    document.add_dirty(kDocumentCopyCellsStatusField);
  }
  if (request.has_document_style_options()) {
    *document.mutable_document_style_options() = request.document_style_options();
    document.add_dirty(kDocumentStyleOptionsField);
  }
  // The document is added even when the request held no field that changed it, while the thread is
  // added only if its inbox record was touched.
  edit.Add(document);
  if (thread_changed) edit.Add(thread);
  return edit.Save(changes);
}

bool Handlers::ToggleSectionCheckedState(
    const proto::handlers::ToggleSectionCheckedState_Request& request,
    proto::handlers::ToggleSectionCheckedState_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Section section;
  if (!ReadOfKind(edit.storage(), request.section_id(), &section, true)) return false;
  // An explicit value is taken as it is, so repeating the request gives the same result. Without
  // one the stored state is flipped: a section that never had the attribute reads as false and
  // becomes checked.
  const bool checked = request.has_checked() ? request.checked() : !section.attributes().checked();
  section.mutable_attributes()->set_checked(checked);
  section.set_updated_usec(clock_());
  // The number stands for the attributes as a whole, not for the checked flag alone.
  section.add_dirty(kSectionAttributesField);
  edit.Add(section);
  return edit.Save(changes);
}

// Opens no StoreEdit of its own: after checking the kinds of both ids, it passes the editor's data
// and `changes` straight to the storage's UpdateFromEditor, whose result is the answer.
bool Handlers::UpdateFromEditor(const proto::handlers::UpdateFromEditor_Request& request,
                                proto::handlers::UpdateFromEditor_Response*, Changes* changes) {
  if (!IsIdOfKind(request.thread_id(), proto::id::THREAD) ||
      !IsIdOfKind(request.document_id(), proto::id::DOCUMENT)) {
    return false;
  }
  proto::rollouts::RolloutState rollout_state;
  database_->preferences()->GetRolloutState(&rollout_state);
  // The document's section ids are looked up only when the rollout flag is on. Otherwise the list
  // is passed on empty.
  std::vector<std::string> section_ids;
  if (rollout_state.syncer_position_path_update()) {
    database_->indexes()->ReadIds("Section/" + request.document_id(), &section_ids);
  }
  return database_->storage()->UpdateFromEditor(request.thread_id(), request.document_id(),
                                                request.document_data(), changes, section_ids,
                                                rollout_state);
}

// Merges the request's pinned and hidden flags into the list kept on the user record, with task
// ids as the key.
bool Handlers::UpdateTasks(const proto::handlers::UpdateTasks_Request& request,
                           proto::handlers::UpdateTasks_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  User user;
  if (!ReadOfKind(edit.storage(), user_id_, &user, true)) return false;
  // Entries by task id; a later entry of one id wins, and entries added
  // here are indexed too, so that a task named twice gets one entry.
  std::map<std::string, int> index;
  for (int i = 0; i < user.task_changes_size(); ++i) index[user.task_changes(i).task_id()] = i;
  for (const auto& change : request.task_changes()) {
    auto found = index.find(change.task_id());
    if (found == index.end()) {
      // The size is read before the entry is added, so it is the new entry's index. With two
      // entries stored, the new one is indexed as 2 and then added at position 2. Swapping the two
      // statements would make the index point past the end.
      found = index.emplace(change.task_id(), user.task_changes_size()).first;
      user.add_task_changes();
    }
    User::TaskChange* entry = user.mutable_task_changes(found->second);
    entry->set_task_id(change.task_id());
    // Only the flags present are written, so pinning a task leaves its hidden flag as it was. If
    // one request names a task twice, the later flags are laid over the earlier ones.
    if (change.has_pinned()) entry->set_pinned(change.pinned());
    if (change.has_hidden()) entry->set_hidden(change.hidden());
  }
  // One number covers the whole list, so it is added once after the loop and not for each task.
  user.add_dirty(kUserTaskChangesField);
  edit.Add(user);
  return edit.Save(changes);
}

// Passes the call's own success or failure to the caller, and without an application it fails. The
// answer's content is not read.
bool Handlers::RefetchFormulaImports(const proto::handlers::RefetchFormulaImports_Request& request,
                                     proto::handlers::RefetchFormulaImports_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::RefetchFormulaImportsRequest server_request;
  server_request.set_document_id(request.document_id());
  server_request.set_secret_path(request.secret_path());
  server_request.set_import_range_id(request.import_range_id());
  server_request.set_refresh_now(request.refresh_now());
  proto::api::RefetchFormulaImportsResponse answer;
  return application_->api()->RefetchFormulaImports(server_request, &answer);
}

// The two requests below answer true also when the server call failed:
// the editor then shows its own state until the next sync.

bool Handlers::UpdateSpreadsheetLink(const proto::handlers::UpdateSpreadsheetLink_Request& request,
                                     proto::handlers::UpdateSpreadsheetLink_Response* response,
                                     Changes*) {
  // Without an application this ends like a failed call: true, with the response left empty.
  if (application_ == nullptr) return true;
  proto::api::UpdateSpreadsheetLinkRequest server_request;
  server_request.set_section_id(request.section_id());
  server_request.set_thread_id(request.thread_id());
  // Copied only when present, so that the server can tell missing metadata from empty metadata.
  if (request.has_spreadsheet_link_metadata()) {
    *server_request.mutable_spreadsheet_link_metadata() = request.spreadsheet_link_metadata();
  }
  server_request.set_unlink(request.unlink());
  server_request.set_check_for_updates(request.check_for_updates());
  server_request.set_section_sequence(request.section_sequence());
  proto::api::UpdateSpreadsheetLinkResponse answer;
  // updates_available is set only after a successful call. Since the return value is true in
  // either case, an unset field is the only sign that no answer came.
  if (application_->api()->UpdateSpreadsheetLink(server_request, &answer)) {
    response->set_updates_available(answer.updates_available());
  }
  return true;
}

bool Handlers::UpdateMagicPaste(const proto::handlers::UpdateMagicPaste_Request& request,
                                proto::handlers::UpdateMagicPaste_Response* response, Changes*) {
  if (application_ == nullptr) return true;
  proto::api::UpdateMagicPasteRequest server_request;
  server_request.set_thread_id(request.thread_id());
  server_request.set_section_id(request.section_id());
  // Both flags are forwarded only if the caller set them, which keeps "not given" distinct from
  // false.
  if (request.has_update_automatic())
    server_request.set_update_automatic(request.update_automatic());
  if (request.has_update_indication()) {
    server_request.set_update_indication(request.update_indication());
  }
  proto::api::UpdateMagicPasteResponse answer;
  // On failure this leaves before anything is copied, so the response never holds a partial
  // answer.
  if (!application_->api()->UpdateMagicPaste(server_request, &answer)) return true;
  *response->mutable_section() = answer.section();
  // Entries keep the server's order, and only the title and the link of each are passed on.
  for (const auto& indication : answer.indication_data()) {
    auto* entry = response->add_indication_data();
    entry->set_doc_title(indication.doc_title());
    entry->set_external_link(indication.external_link());
  }
  return true;
}

}  // namespace syncer
