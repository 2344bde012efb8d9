// The database's fillers of the checksum pass: the roots the server asked to
// sync with their stored receipts, and the part checksums of the elements of
// pending object loads.

#include <google/protobuf/repeated_field.h>

#include <map>
#include <set>
#include <string>

#include "api.pb.h"
#include "syncer/core/checksum.h"
#include "syncer/core/database.h"
#include "syncer/core/id.h"
#include "syncer/core/storage.h"

namespace syncer {

void Database::FillChecksumRequest(
    proto::api::ChecksumRequest* request, const proto::api::SyncerResponse& filter_response,
    const google::protobuf::RepeatedPtrField<proto::api::LoadObjectState>& states) {
  checksum_->FillRootReceipts(request, filter_response);
  if (states.empty()) return;

  std::map<std::string, proto::api::RootData*> roots;
  for (proto::api::RootData& root : *request->mutable_root_data()) {
    roots[root.root_id()] = &root;
  }
  for (const proto::api::LoadObjectState& state : states) {
    auto it = roots.find(state.id());
    if (it == roots.end()) continue;
    proto::api::RootData* root = it->second;
    FillElementData(state.id(), state.challenge_ids(), root->mutable_element_data());
    root->set_user_action_id(state.user_action_id());
    root->set_user_action_sequence(state.user_action_sequence() + 1);
  }
}

void Database::FillElementData(const std::string& root_id,
                               const google::protobuf::RepeatedPtrField<std::string>& ids,
                               google::protobuf::RepeatedPtrField<proto::api::ElementData>* out) {
  // Cell sections have no object records: their checksums live in the cell
  // chunk of their row.
  std::map<std::string, std::set<std::string>> cells_by_row;
  for (const std::string& id : ids) {
    if (ID::IsCellSectionId(id)) cells_by_row[ID::GetRowId(id)].insert(id);
  }

  std::map<std::string, uint64_t> part_checksums;
  checksum_->ReadPartChecksums(ids, &part_checksums);
  for (const auto& entry : part_checksums) {
    proto::api::ElementData* data = out->Add();
    data->set_id(entry.first);
    data->set_part_checksum(entry.second);
  }

  for (const auto& row : cells_by_row) {
    CellChunk chunk;
    if (!storage_->ReadChunk(root_id, row.first, &chunk, false)) continue;
    for (const CellChunk::Row& chunk_row : chunk.rows()) {
      for (const CellChunk::Cell& cell : chunk_row.cells()) {
        if (row.second.count(cell.cell_section().id()) == 0) continue;
        proto::api::ElementData* data = out->Add();
        data->set_id(cell.cell_section().id());
        data->set_part_checksum(cell.cell_section().part_checksum());
      }
    }
  }
}

}  // namespace syncer
