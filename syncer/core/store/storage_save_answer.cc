// Save answers: the server's answer to a save request meets the replica
// here. Returned objects are merged with their stored copies (edits made
// while the save was in flight keep their local values), objects created
// under temporary ids move to their real ids with everything that refers to
// them, and what the answer did not mention goes back to the next save.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/db/prefix_scan.h"
#include "syncer/core/store/cell_chunk.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/overwritten_deletes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"

namespace syncer {

namespace {

using google::protobuf::FieldDescriptor;
using ProtoMessage = google::protobuf::Message;

constexpr int kDeletedFieldNumber = 3;
constexpr int kDirtyFieldNumber = 4;
constexpr int kPendingFieldNumber = 5;

void ClearListField(ProtoMessage* message, int number) {
  const FieldDescriptor* field = message->GetDescriptor()->FindFieldByNumber(number);
  CHECK(field);
  message->GetReflection()->ClearField(message, field);
}

// An object sent under a temporary id that the answer may have returned
// under its real id without naming the temporary one: the server has it,
// so the temporary copy is retired instead of being created a second time.
void RetireUnansweredTempObject(ProtoMessage* stored, const std::string& id) {
  LOG(ERROR) << "Save payloads did not send back a response for " << id
             << ". This is a bad bug - the network ignored our "
             << "object and we have to delete the local copy.";
  ClearListField(stored, kPendingFieldNumber);
  ClearListField(stored, kDirtyFieldNumber);
  const FieldDescriptor* deleted = stored->GetDescriptor()->FindFieldByNumber(kDeletedFieldNumber);
  CHECK(deleted);
  stored->GetReflection()->SetBool(stored, deleted, true);
}

// The state of one SavePayloads call.
struct AnswerState {
  std::set<proto::id::Type> changed_kinds;
  // Looked up once per sent object: hashed, as the answer may hold
  // thousands.
  std::unordered_set<std::string> answered_ids;
  std::set<std::string> answered_cell_ids;
  // Kinds of which the answer returned an object that was new to the store
  // and named no temporary id.
  std::set<proto::id::Type> untagged_new_kinds;
  // Temporary thread id -> (real thread id, the thread's document id).
  std::map<std::string, std::pair<std::string, std::string>> container_moves;
};

}  // namespace

void Storage::RevertSavePayloadsObject(google::protobuf::Message* stored, const std::string& id) {
  // What was sent and not answered is sent again: dropping the pending
  // numbers (or, for a new object, the whole object) would lose the edit.
  UnclaimPendingFields(stored);
  LOG(ERROR) << "Save payloads did not send back a response for " << id
             << ". Its fields go back to dirty so that the next save sends them again.";
}

bool Storage::SavePayloads(const Payload& request, const Payload& answer, Changes* changes) {
  Lock lock(&lock_);
  WriteState write_state(this);
  RootMemoScope root_memo(this);
  last_save_payloads_usec_ = clock_();
  AnswerState state;

  // Returned objects, one write each.
  const bool applied = types::ForEachPayloadObject(
      answer, [&](const std::string& id, const Type& type,
                  const ProtoMessage& returned) NO_THREAD_SAFETY_ANALYSIS {
        const proto::id::Type kind = ID::Type(id);
        state.changed_kinds.insert(kind);
        const std::string temp = type.temp_id(returned);
        state.answered_ids.insert(id);
        if (!temp.empty()) state.answered_ids.insert(temp);
        std::string key;
        // Ids come from the server; one whose kind is not its list's would
        // reach the kind's hooks with a message of another class.
        if (!ID::IsValid(id) || ID::IsCellSectionId(id) || kind != type.type() ||
            !ObjectKey(id, &key)) {
          LOG(WARN) << "Skipped saved object with invalid id '" << id << "'";
          return true;
        }

        leveldb::WriteBatch batch;
        std::unique_ptr<ProtoMessage> stored(returned.New());
        bool found = false;
        bool under_temp = false;
        ReadResult result = ReadObject(id, stored.get(), /*follow_temp_id=*/false);
        if (result == ReadResult::kUnreadable) {
          // Its stored copy may hold edits made since the claim.
          LOG(ERROR) << "Did not apply saved object " << id << ": its stored copy cannot be read";
          return false;
        }
        if (result == ReadResult::kFound) {
          OverwriteExisting(type, returned, *stored, &batch, changes);
          found = true;
        }
        // Only a temporary id of the object's own kind names its earlier copy.
        if (ID::IsValidTempId(temp) && ID::Type(temp) == kind) {
          std::unique_ptr<ProtoMessage> temp_copy(returned.New());
          result = ReadObject(temp, temp_copy.get(), /*follow_temp_id=*/false);
          if (result == ReadResult::kUnreadable) {
            LOG(ERROR) << "Did not apply saved object " << id << ": its temporary copy " << temp
                       << " cannot be read";
            return false;
          }
          if (result == ReadResult::kFound) {
            stored = std::move(temp_copy);
            under_temp = true;
            found = true;
            if (changes != nullptr) changes->AddTempId(temp, id);
            OverwriteExisting(type, returned, *stored, &batch, changes);
            type.ReplaceTempIdInDependents(&batch, this, *stored, temp, id, changes);
            if (type.root_id(returned) == id && checksum_ != nullptr) {
              checksum_->MarkRootIdSafeToOpen(id, &batch);
            }
            if (kind == proto::id::THREAD) {
              const Thread* thread = google::protobuf::DynamicCastToGenerated<Thread>(&returned);
              state.container_moves[temp] =
                  std::make_pair(id, thread != nullptr ? thread->document_id() : "");
            }
          }
        }
        if (!found && temp.empty()) state.untagged_new_kinds.insert(kind);

        std::unique_ptr<ProtoMessage> merged(
            MergeSavePayloadsObjects(id, type, returned, stored.get(), under_temp, found));
        if (!merged) return true;
        if (!WriteObject(type, *merged, &batch, changes, Source_Type_SAVE_PAYLOADS)) {
          return true;
        }
        DeleteDereferencedParcels(&batch);
        if (found) DropOverwrittenDeletes(&batch);
        if (!WriteNotingRoots(&batch, changes)) return false;
        if (under_temp && local_indexes_ != nullptr) {
          local_indexes_->SetTempIdForId(temp, id);
        }
        RecordWrittenObject(type, *merged, changes);
        return true;
      });
  if (!applied) return false;

  // Returned cells, row by row.
  for (const Payload_DocumentCellSections& entry : answer.document_cell_sections()) {
    std::map<std::string, std::vector<const Section*>> rows;
    std::map<std::string, std::set<std::string>> row_cell_ids;
    std::set<std::string> parent_ids;
    for (const Section& cell : entry.cell_sections()) {
      if (cell.parents().ids_size() == 0) {
        LOG(ERROR) << "No row_id for " << cell.id();
        continue;
      }
      const std::string& row_id = cell.parents().ids(0);
      rows[row_id].push_back(&cell);
      state.answered_cell_ids.insert(cell.id());
      row_cell_ids[row_id].insert(cell.id());
      if (!cell.temp_id().empty()) {
        if (changes != nullptr) changes->AddTempId(cell.temp_id(), cell.id());
        state.answered_cell_ids.insert(cell.temp_id());
        row_cell_ids[row_id].insert(cell.temp_id());
      }
      if (cell.parents().ids_size() < 2) {
        LOG(ERROR) << "Not enough parents for " << cell.id();
      } else {
        parent_ids.insert(cell.parents().ids(0));
        parent_ids.insert(cell.parents().ids(1));
      }
    }
    std::map<std::string, std::string> real_to_temp;
    Thread thread;
    if (!entry.thread_id().empty() && Read(entry.thread_id(), &thread, false)) {
      real_to_temp[entry.thread_id()] = thread.temp_id();
    }
    for (const std::string& parent_id : parent_ids) {
      Section section;
      if (Read(parent_id, &section, false) && !section.temp_id().empty()) {
        real_to_temp[parent_id] = section.temp_id();
      }
    }
    for (const auto& row : rows) {
      bool write_failed = false;
      if (SaveCellRow(entry.thread_id(), entry.document_id(), entry.spreadsheet_id(), row.first,
                      row.second, real_to_temp, changes, &write_failed)) {
        continue;
      }
      // A failed row is a failed answer: its cells stay pending and the
      // next claim sends them again.
      if (write_failed) return false;
      // The row's record holds another row, so the answer could not be
      // stored there: the cells' edits go back to dirty.
      LOG(ERROR) << "Saved cells of row " << row.first << " in " << entry.thread_id()
                 << " could not be stored; their edits go back to the next save";
      std::set<std::string> containers = {entry.thread_id()};
      const auto temp_thread = real_to_temp.find(entry.thread_id());
      if (temp_thread != real_to_temp.end() && !temp_thread->second.empty()) {
        containers.insert(temp_thread->second);
      }
      if (!UnclaimCellsInContainers(containers, row_cell_ids[row.first], changes)) return false;
    }
  }

  // Chunks of threads that got their real ids.
  for (const auto& move : state.container_moves) {
    if (!MoveChunks(move.first, move.second.first, move.second.second, changes)) return false;
  }

  if (!SettleSentObjects(request, state.answered_ids, state.untagged_new_kinds, changes)) {
    return false;
  }
  if (!SettleSentCells(request, state.answered_cell_ids, changes)) return false;

  RebuildLocalIndexes(state.changed_kinds, changes);
  return true;
}

bool Storage::MoveChunks(const std::string& temp_id, const std::string& real_id,
                         const std::string& document_id, Changes* changes) {
  leveldb::WriteBatch batch;
  // The moved rows are not reported: the editor learns of the new thread id
  // through the change set's temporary-id map.
  Changes scratch(Changes::SOURCE_LOCAL);
  const std::string prefix = ChunkPrefix(temp_id);
  PrefixScan scan(db_, prefix, true);
  for (; scan.Valid(); scan.Next()) {
    CellChunk chunk;
    // A record that does not parse completely moves with what parsed.
    chunk.ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
    chunk.set_thread_id(real_id);
    chunk.set_document_id(document_id);
    batch.Delete(scan.key());
    batch.Delete("d" + scan.key().ToString());
    WriteChunk(real_id, scan.tail().ToString(), chunk, &batch, &scratch);
  }
  if (!scan.status().ok()) {
    LOG(ERROR) << "Could not move the cell chunks of " << temp_id << ": "
               << scan.status().ToString();
    return false;
  }
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes);
}

bool Storage::SettleSentObjects(const Payload& request,
                                const std::unordered_set<std::string>& answered_ids,
                                const std::set<proto::id::Type>& untagged_new_kinds,
                                Changes* changes) {
  return types::ForEachPayloadObject(
      request, [&](const std::string& id, const Type& type, const ProtoMessage& sent)
                   NO_THREAD_SAFETY_ANALYSIS {
                     if (answered_ids.count(id) != 0) return true;
                     std::unique_ptr<ProtoMessage> stored(sent.New());
                     const ReadResult result = ReadObject(id, stored.get(), false);
                     if (result == ReadResult::kAbsent) return true;
                     if (result == ReadResult::kUnreadable) {
                       // It stays pending, and pending objects are sent
                       // again by the next claim.
                       LOG(ERROR) << "Did not settle unanswered object " << id
                                  << ": its stored copy cannot be read";
                       return true;
                     }
                     if (ID::IsTempId(id) && untagged_new_kinds.count(ID::Type(id)) != 0) {
                       RetireUnansweredTempObject(stored.get(), id);
                     } else {
                       RevertSavePayloadsObject(stored.get(), id);
                     }
                     leveldb::WriteBatch batch;
                     if (!WriteObject(type, *stored, &batch, changes, Source_Type_SAVE_PAYLOADS)) {
                       return true;
                     }
                     DeleteDereferencedParcels(&batch);
                     if (!WriteNotingRoots(&batch, changes)) return false;
                     RecordWrittenObject(type, *stored, changes);
                     return true;
                   });
}

bool Storage::SettleSentCells(const Payload& request,
                              const std::set<std::string>& answered_cell_ids, Changes* changes) {
  types::CellSection cell_type;
  for (const Payload_DocumentCellSections& entry : request.document_cell_sections()) {
    std::map<std::string, std::vector<const Section*>> rows;
    for (const Section& cell : entry.cell_sections()) {
      if (answered_cell_ids.count(cell.id()) != 0) continue;
      if (cell.parents().ids_size() == 0) {
        LOG(ERROR) << "No parent ids for " << cell.id();
        continue;
      }
      rows[cell.parents().ids(0)].push_back(&cell);
    }
    for (const auto& row : rows) {
      leveldb::WriteBatch batch;
      bool changed = false;
      const CellFunction revert = [&](const Section&, Section* cell) NO_THREAD_SAFETY_ANALYSIS {
        if (!cell_type.is_pending(*cell)) return;
        RevertSavePayloadsObject(cell, cell->id());
        changed = true;
      };
      const CellFunction ignore = [](const Section&, Section*) {};
      const ChunkFunction finish = [&](CellChunk* chunk) NO_THREAD_SAFETY_ANALYSIS {
        if (changed)
          WriteChunk(chunk->thread_id(), chunk->rows(0).row_id(), *chunk, &batch, changes);
      };
      if (!UpdateCellChunk(entry.thread_id(), entry.document_id(), std::string(), row.first,
                           row.second, /*follow_temp_ids=*/true, revert, ignore, finish)) {
        // The row's record holds another row (or cannot be read): find the
        // sent cells wherever they are in the thread's chunks.
        std::set<std::string> ids;
        for (const Section* cell : row.second) ids.insert(cell->id());
        if (!UnclaimCellsInContainers({entry.thread_id()}, ids, changes)) return false;
        continue;
      }
      if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) return false;
    }
  }
  return true;
}

bool Storage::UnclaimCellsInContainers(const std::set<std::string>& containers,
                                       const std::set<std::string>& cell_ids, Changes* changes) {
  types::CellSection cell_type;
  leveldb::WriteBatch batch;
  for (const std::string& container : containers) {
    for (PrefixScan scan(db_, ChunkPrefix(container), true); scan.Valid(); scan.Next()) {
      CellChunk chunk;
      if (!chunk.ParsePartialFromArray(scan.value().data(),
                                       static_cast<int>(scan.value().size()))) {
        continue;
      }
      bool changed = false;
      for (CellChunk_Row& row : *chunk.mutable_rows()) {
        for (CellChunk_Cell& cell : *row.mutable_cells()) {
          Section* section = cell.mutable_cell_section();
          if (!cell_type.is_pending(*section)) continue;
          if (cell_ids.count(section->id()) == 0 &&
              (section->temp_id().empty() || cell_ids.count(section->temp_id()) == 0)) {
            continue;
          }
          if (UnclaimPendingFields(section)) changed = true;
        }
      }
      if (changed) WriteChunk(container, scan.tail().ToString(), chunk, &batch, changes);
    }
  }
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes);
}

}  // namespace syncer
