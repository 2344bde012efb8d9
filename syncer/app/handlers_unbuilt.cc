// The handler methods whose topics are not built yet. Each answers false
// with an ERROR line naming its handler, so the editor's call fails plainly
// while its request still parses and its response type is in place. A topic
// that gets built removes its block here and brings its own
// handlers_<topic>.cc.

#include "syncer/app/handlers.h"
#include "syncer/core/log.h"

namespace syncer {

namespace {

bool NotBuilt(proto::handlers::Handler id) {
  LOG(ERROR) << "Handler not built yet: " << proto::handlers::Handler_Name(id);
  return false;
}

}  // namespace

// Folder creation and deletion.

bool Handlers::FolderDeleteAndArchive(const proto::handlers::FolderDeleteAndArchive_Request&,
                                      proto::handlers::FolderDeleteAndArchive_Response*, Changes*) {
  return NotBuilt(proto::handlers::FOLDER_DELETE_AND_ARCHIVE);
}
bool Handlers::DeleteFolder(const proto::handlers::DeleteFolder_Request&,
                            proto::handlers::DeleteFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::DELETE_FOLDER);
}
bool Handlers::CreateChildFolder(const proto::handlers::CreateChildFolder_Request&,
                                 proto::handlers::CreateChildFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_CHILD_FOLDER);
}
bool Handlers::CreateSharedFolder(const proto::handlers::CreateSharedFolder_Request&,
                                  proto::handlers::CreateSharedFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_SHARED_FOLDER);
}
bool Handlers::CreateCollection(const proto::handlers::CreateCollection_Request&,
                                proto::handlers::CreateCollection_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_COLLECTION);
}

// Folder membership.

bool Handlers::UpdateFolderMembers(const proto::handlers::UpdateFolderMembers_Request&,
                                   proto::handlers::UpdateFolderMembers_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_FOLDER_MEMBERS);
}
bool Handlers::JoinFolder(const proto::handlers::JoinFolder_Request&,
                          proto::handlers::JoinFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::JOIN_FOLDER);
}

// Folder contents and settings.

bool Handlers::UpdateFolder(const proto::handlers::UpdateFolder_Request&,
                            proto::handlers::UpdateFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_FOLDER);
}
bool Handlers::MoveFolderObject(const proto::handlers::MoveFolderObject_Request&,
                                proto::handlers::MoveFolderObject_Response*, Changes*) {
  return NotBuilt(proto::handlers::MOVE_FOLDER_OBJECT);
}
bool Handlers::FolderContainedThreadCount(
    const proto::handlers::FolderContainedThreadCount_Request&,
    proto::handlers::FolderContainedThreadCount_Response*, Changes*) {
  return NotBuilt(proto::handlers::FOLDER_CONTAINED_THREAD_COUNT);
}
bool Handlers::UpdateFolderObject(const proto::handlers::UpdateFolderObject_Request&,
                                  proto::handlers::UpdateFolderObject_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_FOLDER_OBJECT);
}
bool Handlers::MoveFolder(const proto::handlers::MoveFolder_Request&,
                          proto::handlers::MoveFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::MOVE_FOLDER);
}
bool Handlers::DeleteFolderObject(const proto::handlers::DeleteFolderObject_Request&,
                                  proto::handlers::DeleteFolderObject_Response*, Changes*) {
  return NotBuilt(proto::handlers::DELETE_FOLDER_OBJECT);
}
bool Handlers::ConvertFolderToWorkgroup(const proto::handlers::ConvertFolderToWorkgroup_Request&,
                                        proto::handlers::ConvertFolderToWorkgroup_Response*,
                                        Changes*) {
  return NotBuilt(proto::handlers::CONVERT_FOLDER_TO_WORKGROUP);
}

// Document creation and editing.

bool Handlers::CreateDocument(const proto::handlers::CreateDocument_Request&,
                              proto::handlers::CreateDocument_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_DOCUMENT);
}
bool Handlers::UpdateDocument(const proto::handlers::UpdateDocument_Request&,
                              proto::handlers::UpdateDocument_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_DOCUMENT);
}
bool Handlers::ToggleSectionCheckedState(const proto::handlers::ToggleSectionCheckedState_Request&,
                                         proto::handlers::ToggleSectionCheckedState_Response*,
                                         Changes*) {
  return NotBuilt(proto::handlers::TOGGLE_SECTION_CHECKED_STATE);
}
bool Handlers::UpdateFromEditor(const proto::handlers::UpdateFromEditor_Request&,
                                proto::handlers::UpdateFromEditor_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_FROM_EDITOR);
}
bool Handlers::RefetchFormulaImports(const proto::handlers::RefetchFormulaImports_Request&,
                                     proto::handlers::RefetchFormulaImports_Response*, Changes*) {
  return NotBuilt(proto::handlers::REFETCH_FORMULA_IMPORTS);
}
bool Handlers::UpdateSpreadsheetLink(const proto::handlers::UpdateSpreadsheetLink_Request&,
                                     proto::handlers::UpdateSpreadsheetLink_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_SPREADSHEET_LINK);
}
bool Handlers::UpdateTasks(const proto::handlers::UpdateTasks_Request&,
                           proto::handlers::UpdateTasks_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_TASKS);
}
bool Handlers::UpdateMagicPaste(const proto::handlers::UpdateMagicPaste_Request&,
                                proto::handlers::UpdateMagicPaste_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_MAGIC_PASTE);
}

// The element frame.

bool Handlers::GetElementFrame(const proto::handlers::GetElementFrame_Request&,
                               proto::handlers::GetElementFrame_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_ELEMENT_FRAME);
}

// Elements.

bool Handlers::GetElementResourceFilePath(
    const proto::handlers::GetElementResourceFilePath_Request&,
    proto::handlers::GetElementResourceFilePath_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_ELEMENT_RESOURCE_FILE_PATH);
}
bool Handlers::DebugElementConfig(const proto::handlers::DebugElementConfig_Request&,
                                  proto::handlers::DebugElementConfig_Response*, Changes*) {
  return NotBuilt(proto::handlers::DEBUG_ELEMENT_CONFIG);
}
bool Handlers::ElementLeaveFeedback(const proto::handlers::ElementLeaveFeedback_Request&,
                                    proto::handlers::ElementLeaveFeedback_Response*, Changes*) {
  return NotBuilt(proto::handlers::ELEMENT_LEAVE_FEEDBACK);
}

}  // namespace syncer
