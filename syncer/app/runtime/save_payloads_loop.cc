#include "syncer/app/runtime/save_payloads_loop.h"

#include <map>
#include <set>
#include <string>

#include "syncer/app/net/api.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

namespace {

// Whether the answer's payload holds any object or cell, i.e. whether the
// save settled anything: the store hands every sent object the answer does
// not mention back to the next save.
bool AnswerHasObjects(const proto::api::SyncerResponse& response) {
  if (!response.has_payloads()) return false;
  const Payload& payload = response.payloads();
  for (const Payload::DocumentCellSections& cells : payload.document_cell_sections()) {
    if (cells.cell_sections_size() > 0) return true;
  }
  bool found = false;
  types::ForEachPayloadObject(
      payload, [&found](const std::string&, const Type&, const google::protobuf::Message&) {
        found = true;
        return false;
      });
  return found;
}

}  // namespace

SavePayloadsLoop::SavePayloadsLoop(API* save_api, Database* database, Delegate* delegate,
                                   Metrics* metrics)
    : api_(save_api), database_(database), delegate_(delegate), metrics_(metrics) {}

SavePayloadsLoop::~SavePayloadsLoop() { Stop(); }

double SavePayloadsLoop::BackoffSeconds(int failures) {
  static const double kBackoff[] = {2, 4, 8, 16, 32};
  if (failures < 1) return kBackoff[0];
  if (failures > 5) return 60;
  return kBackoff[failures - 1];
}

void SavePayloadsLoop::SetSaving(bool saving) {
  if (saving_ == saving) return;
  saving_ = saving;
  delegate_->SavingPayloadsChanged(saving);
}

void SavePayloadsLoop::ExecuteUpdate() {
  proto::api::SavePayloadsRequest request;
  Changes claim_changes(Changes::SOURCE_LOCAL);
  if (!database_->FillSavePayloadsRequest(&request, &claim_changes)) {
    SetSaving(false);
    if (claim_changes.leveldb_write_error()) delegate_->ApplyChanges(&claim_changes);
    ScheduleAgain(kIdleDelaySeconds);
    return;
  }

  SetSaving(true);
  proto::api::SyncerResponse response;
  int status_code = 0;
  if (!api_->SavePayloads(request, &response, &status_code)) {
    // Failed or cancelled: nothing of it reached the store, so every claimed
    // edit goes into a later request.
    database_->UnclaimDirtyObjects();
    if (Stopping()) SetSaving(false);
    Fail(request, status_code);
    return;
  }

  // The server has applied this save. Its answer is stored even while the
  // loop stops: dropping it would send the same edits again, and objects
  // created under temporary ids would be created twice.
  Changes changes(Changes::SOURCE_NETWORK);
  changes.set_cache_policy(Changes::CACHE_ALL_BUT_SECTIONS);
  const bool applied = database_->ApplySavePayloadsResponse(request, response, &changes);
  if (applied || changes.leveldb_write_error()) delegate_->ApplyChanges(&changes);
  changes.Log(Source_Type_SAVE_PAYLOADS);
  const bool stopping = Stopping();
  if (stopping) SetSaving(false);

  if (!applied) {
    // What was stored of the answer stays; the rest is still claimed
    // (pending) and goes out again with the next claim.
    Fail(request, status_code);
    return;
  }
  if (!AnswerHasObjects(response)) {
    // Answered, but nothing settled: the same edits are dirty again and
    // would go out again and again while the front end believes them
    // saving. Counted, reported and backed off as a failure is; the call
    // itself did not fail, so no error is recorded.
    CountFailure(request, status_code);
    return;
  }

  if (failures_ >= 3) delegate_->UpdateUnsavedChanges(UnsavedChanges());
  failures_ = 0;
  EnableSchedule();
  if (stopping) return;
  // Whatever became dirty meanwhile is saved at once.
  ScheduleAgain(0);
}

void SavePayloadsLoop::Fail(const proto::api::SavePayloadsRequest& request, int status_code) {
  metrics_->Record("save_payloads_error", {{"status_code", std::to_string(status_code)}});
  CountFailure(request, status_code);
}

void SavePayloadsLoop::CountFailure(const proto::api::SavePayloadsRequest& request,
                                    int status_code) {
  ++failures_;
  if (failures_ >= 3) {
    UnsavedChanges unsaved;
    FillUnsavedChanges(request, &unsaved);
    unsaved.set_most_recent_response_status_code(status_code);
    delegate_->UpdateUnsavedChanges(unsaved);
  }
  ScheduleAgainNotBefore(BackoffSeconds(failures_));
}

void SavePayloadsLoop::FillUnsavedChanges(const proto::api::SavePayloadsRequest& request,
                                          UnsavedChanges* unsaved) {
  std::map<std::string, std::set<std::string>> by_thread;
  const Payload& payload = request.payloads();
  types::ForEachPayloadObject(payload, [&by_thread](const std::string& id, const Type& type,
                                                    const google::protobuf::Message& object) {
    const proto::id::Type kind = ID::Type(id);
    if (kind == proto::id::SECTION || (kind == proto::id::MESSAGE && ID::IsTempId(id))) {
      by_thread[type.root_id(object)].insert(id);
    }
    return true;
  });
  for (const Payload::DocumentCellSections& cells : payload.document_cell_sections()) {
    std::set<std::string>& ids = by_thread[cells.thread_id()];
    for (const Section& section : cells.cell_sections()) ids.insert(section.id());
  }

  for (const auto& entry : by_thread) {
    Thread thread;
    if (!database_->storage()->Read(entry.first, &thread, true) || thread.deleted()) continue;
    UnsavedChanges::UnsavedChange* change = unsaved->add_unsaved_changes();
    change->set_thread_id(entry.first);
    for (const std::string& id : entry.second) {
      switch (ID::Type(id)) {
        case proto::id::SECTION:
          change->add_section_ids(id);
          break;
        case proto::id::MESSAGE:
          change->add_message_ids(id);
          break;
        case proto::id::CELL_SECTION:
          change->add_cell_section_ids(id);
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace syncer
