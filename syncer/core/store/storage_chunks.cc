// The store's operations on cell chunks: the shared update of one row's
// chunk, the write of a chunk record with its marker, and the application
// of a save answer to one row.

#include <google/protobuf/message.h>

#include <map>
#include <memory>
#include <set>

#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/cell_chunk.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/types.h"

namespace syncer {

namespace {

// Whether a cell's unsent edits are all content edits (type, content,
// status, merged_state, modified, local_sequence), which the save pacing
// lets wait, as it does for sections.
bool HasOnlyContentEdits(const Section& cell) {
  // Only the dirty list is read, so numbers in the pending list do not count and a cell with no
  // dirty numbers gives true. A dirty list of 12 and 20 gives true; 12 and 13 gives false, since
  // one number outside the cases is enough.
  for (int number : cell.dirty()) {
    switch (number) {
      case 9:
      case 12:
      case 15:
      case 18:
      case 19:
      case 20:
        break;
      default:
        return false;
    }
  }
  return true;
}

// Moves the merge's result into the stored cell.
void TakeMergedCell(google::protobuf::Message* merged, Section* cell) {
  // The cast gives null when the message is not an instance of the generated Section class, and
  // the slower field copy is used then. After the swap the cell's old contents sit in `merged`,
  // which the callers destroy right afterwards.
  Section* section = google::protobuf::DynamicCastToGenerated<Section>(merged);
  if (section != nullptr) {
    cell->Swap(section);
  } else {
    cell->CopyFrom(*merged);
  }
}

}  // namespace

// Finds or starts the row's chunk, passes each returned section to `merge_cell` or `add_cell`, and
// ends with `finish`. It writes nothing itself: storing the chunk is left to `finish`. When it
// returns false, none of the three callbacks has run, so the caller's state is untouched.
bool Storage::UpdateCellChunk(const std::string& thread_id, const std::string& document_id,
                              const std::string& container_id, const std::string& row_id,
                              const std::vector<const Section*>& sections,
                              const std::map<std::string, std::string>& real_to_temp,
                              bool follow_temp_ids, const CellFunction& merge_cell,
                              const CellFunction& add_cell, const ChunkFunction& finish) {
  // The reverse of the given map, needed because a stored cell may carry either id of its column.
  // If two real ids share a temp id, the one that sorts last is kept.
  std::map<std::string, std::string> temp_to_real;
  for (const auto& pair : real_to_temp) temp_to_real[pair.second] = pair.first;
  // The later of two sections for one column wins.
  std::map<std::string, const Section*> columns;
  // The map borrows the section pointers, so they must be non-null and stay alive until the
  // callbacks have run.
  for (const Section* section : sections) columns[GetCellColId(*section)] = section;

  CellChunk chunk;
  // Once set by a read this stays set, and it stops the further lookups below as well as the
  // update.
  bool unreadable = false;
  // Reads one candidate record; a record that cannot be read (an I/O error
  // or corruption) may exist, so the row must not be rebuilt as new.
  const auto read = [&](const std::string& container, const std::string& chunk_id, bool follow) {
    const ReadResult result = ReadCellChunk(container, chunk_id, &chunk, follow);
    if (result == ReadResult::kUnreadable) unreadable = true;
    return result == ReadResult::kFound;
  };
  // The ids as given come first. The lookups under older ids below run only if this finds nothing,
  // so a record under the current ids wins over a leftover one.
  bool found = read(thread_id, row_id, follow_temp_ids);
  if (!found && !unreadable && !real_to_temp.empty() && !ID::IsTempId(thread_id) &&
      !ID::IsTempId(row_id)) {
    // The chunk may still lie under the temp ids its thread or row had
    // before the server named them.
    const auto temp_row = real_to_temp.find(row_id);
    // With thread T1 once t1 and row R1 once r1, the reads go T1/R1, T1/r1, t1/r1 and stop at the
    // first hit or unreadable record. If only the thread was renamed, the second read is t1/R1.
    // These reads do not follow temp ids, as the exact old ids are already known.
    const auto temp_thread = real_to_temp.find(thread_id);
    if (temp_row != real_to_temp.end()) {
      found = read(thread_id, temp_row->second, false);
      if (!found && !unreadable && temp_thread != real_to_temp.end()) {
        found = read(temp_thread->second, temp_row->second, false);
      }
    } else if (temp_thread != real_to_temp.end()) {
      found = read(temp_thread->second, row_id, false);
    }
  }
  if (unreadable) {
    LOG(ERROR) << "Did not update cell row " << thread_id << "/" << row_id
               << ": its chunk cannot be read";
    return false;
  }
  // The same chunk object was handed to up to three reads, so it is emptied before it is built up
  // as a new row.
  if (!found) chunk.Clear();

  // The code below takes row 0 without a check, so it relies on the chunk having a row once this
  // has succeeded.
  if (!InitializeChunk(thread_id, document_id, container_id, row_id, &chunk)) return false;

  // Holds ids as they are keyed in `columns`, not as the stored cell spells them. The second loop
  // compares against those keys, so recording the stored spelling would add the same column twice.
  std::set<std::string> handled;
  CellChunk_Row* row = chunk.mutable_rows(0);
  for (CellChunk_Cell& cell : *row->mutable_cells()) {
    // A stored cell is matched by its own column id first, and through the two id maps only if
    // that fails.
    auto column = columns.find(cell.col_id());
    if (column != columns.end()) {
      handled.insert(column->first);
    } else {
      // The stored cell still has its temp column id and the server names
      // the real one, or the other way round.
      const auto real = temp_to_real.find(cell.col_id());
      const auto temp = real_to_temp.find(cell.col_id());
      if (real != temp_to_real.end() && columns.count(real->second) != 0) {
        column = columns.find(real->second);
        handled.insert(real->second);
        // The cell takes over the real id here, so later lookups match it directly. In the
        // opposite case below, the stored cell already has the real id and keeps it although the
        // section names the temp one.
        cell.set_col_id(real->second);
      } else if (temp != real_to_temp.end() && columns.count(temp->second) != 0) {
        column = columns.find(temp->second);
        handled.insert(temp->second);
      } else {
        // A stored cell whose column is not among the sections stays as it is; a partial answer
        // does not remove columns.
        continue;
      }
    }
    merge_cell(*column->second, cell.mutable_cell_section());
  }
  // What is left has no stored cell. New cells are added only now, since appending to the list
  // while the loop above walks it could invalidate its iterators.
  for (const auto& column : columns) {
    if (handled.count(column.first) != 0) continue;
    CellChunk_Cell* cell = row->add_cells();
    cell->set_col_id(column.first);
    add_cell(*column.second, cell->mutable_cell_section());
  }
  // Runs even when no section was given or matched, so a caller can still do work on the whole
  // chunk, as SaveCellRow does with its temp ids.
  finish(&chunk);
  return true;
}

bool Storage::UpdateCellChunk(const std::string& thread_id, const std::string& document_id,
                              const std::string& container_id, const std::string& row_id,
                              const std::vector<const Section*>& sections, bool follow_temp_ids,
                              const CellFunction& merge_cell, const CellFunction& add_cell,
                              const ChunkFunction& finish) {
  // With an empty map there is no lookup under older ids and no matching of temp with real column
  // ids.
  return UpdateCellChunk(thread_id, document_id, container_id, row_id, sections,
                         std::map<std::string, std::string>(), follow_temp_ids, merge_cell,
                         add_cell, finish);
}

bool Storage::SaveObjectsLocked(const std::vector<const google::protobuf::Message*>& objects,
                                leveldb::WriteBatch* batch, Changes* changes) {
  return SaveObjectsLocked(objects, std::vector<const CellChunk*>(), batch, changes);
}

bool Storage::WriteCellChunks(const std::vector<const CellChunk*>& chunks,
                              leveldb::WriteBatch* batch, bool* wrote_dirty, bool* content_only,
                              std::set<std::string>* root_ids,
                              std::vector<const CellChunk*>* written) {
  // A chunk without a row makes the result false but does not stop the others, so false does not
  // mean that the batch is empty. The flags are only ever moved one way, `wrote_dirty` to true and
  // `content_only` to false, so the caller must set their starting values and can carry them over
  // several calls.
  bool all = true;
  for (const CellChunk* chunk : chunks) {
    if (chunk->rows_size() == 0) {
      LOG(WARN) << "Did not save cell chunk without a row in " << chunk->thread_id();
      all = false;
      continue;
    }
    // Null is passed for the changes, so the row is not reported at this point.
    // RecordWrittenChunks can do it later from `written`, which borrows the chunk pointers.
    WriteChunk(chunk->thread_id(), chunk->rows(0).row_id(), *chunk, batch, nullptr);
    written->push_back(chunk);
    if (!HasDirtyCells(*chunk)) continue;
    *wrote_dirty = true;
    root_ids->insert(chunk->thread_id());
    // One cell with another kind of edit settles the answer for the whole call, so later chunks
    // are not searched. Cells without dirty numbers pass the test and do not affect it.
    if (*content_only &&
        AnyCellSection(*chunk, [](const Section& cell) { return !HasOnlyContentEdits(cell); })) {
      *content_only = false;
    }
  }
  return all;
}

// Reads row 0 of each chunk unchecked. That holds for the list WriteCellChunks fills, because
// chunks without a row are left out of it.
void Storage::RecordWrittenChunks(const std::vector<const CellChunk*>& chunks, Changes* changes) {
  if (changes == nullptr) return;
  for (const CellChunk* chunk : chunks) {
    changes->AddCellRow(chunk->document_id(), chunk->container_id(), chunk->rows(0).row_id());
  }
}

void Storage::WriteChunk(const std::string& thread_id, const std::string& row_id,
                         const CellChunk& chunk, leveldb::WriteBatch* batch, Changes* changes) {
  std::string value;
  // The partial form serializes even if a required field is unset.
  chunk.SerializePartialToString(&value);
  batch->Put(ChunkKey(thread_id, row_id), value);
  // The marker goes into the same batch as the record, so both take effect together or not at all.
  // The claim and the dirty scans find chunks by marker alone: a dirty chunk without one would not
  // be sent. Deleting a marker that does not exist does no harm.
  if (HasDirtyCells(chunk)) {
    batch->Put(DirtyChunkKey(thread_id, row_id), leveldb::Slice());
  } else {
    batch->Delete(DirtyChunkKey(thread_id, row_id));
  }
  if (changes != nullptr) changes->AddCellRow(chunk.document_id(), chunk.container_id(), row_id);
}

bool Storage::SaveCellRow(const std::string& thread_id, const std::string& document_id,
                          const std::string& container_id, const std::string& row_id,
                          const std::vector<const Section*>& sections,
                          const std::map<std::string, std::string>& real_to_temp,
                          Changes* changes) {
  // Callers of this form get false both for a refused row and for a failed write, and cannot tell
  // them apart.
  bool write_failed = false;
  return SaveCellRow(thread_id, document_id, container_id, row_id, sections, real_to_temp, changes,
                     &write_failed);
}

// False with `write_failed` unset means that UpdateCellChunk refused the row and nothing was
// written; false with it set means that the database write failed.
bool Storage::SaveCellRow(const std::string& thread_id, const std::string& document_id,
                          const std::string& container_id, const std::string& row_id,
                          const std::vector<const Section*>& sections,
                          const std::map<std::string, std::string>& real_to_temp, Changes* changes,
                          bool* write_failed) {
  *write_failed = false;
  leveldb::WriteBatch batch;
  types::CellSection cell_type;
  bool changed = false;
  // The operations run inside UpdateCellChunk, under the caller's lock_.
  const CellFunction merge = [&](const Section& returned,
                                 Section* stored) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_ptr<google::protobuf::Message> merged(
        MergeSavePayloadsObjects(returned.id(), cell_type, returned, stored, false, true));
    // No merged message means that the stored cell stays as it is, and it does not count as a
    // change.
    if (!merged) return;
    TakeMergedCell(merged.get(), stored);
    changed = true;
  };
  const CellFunction add = [&](const Section& returned, Section* stored) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_ptr<google::protobuf::Message> merged(
        MergeSavePayloadsObjects(returned.id(), cell_type, returned, stored, false, false));
    if (merged) TakeMergedCell(merged.get(), stored);
    // Set even without a merged message, because UpdateCellChunk has already appended a cell with
    // its column id to the row, and that alone has to be stored.
    changed = true;
  };
  const ChunkFunction finish = [&](CellChunk* chunk) NO_THREAD_SAFETY_ANALYSIS {
    // Must come before WriteChunk, which serializes the chunk as it stands; ids replaced
    // afterwards would not reach the record. A replaced id is reason enough to write, even if no
    // cell was merged.
    if (ReplaceTempIdsInChunk(thread_id, document_id, row_id, chunk, &batch)) changed = true;
    if (changed) WriteChunk(thread_id, row_id, *chunk, &batch, changes);
  };
  if (!UpdateCellChunk(thread_id, document_id, container_id, row_id, sections, real_to_temp, false,
                       merge, add, finish)) {
    // The stored record under this row's key holds another row: the
    // returned cells were not stored, so the row must not count as saved.
    return false;
  }
  // A row that needed no change counts as saved, without a database write.
  if (!changed) return true;
  if (CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) return true;
  *write_failed = true;
  return false;
}

}  // namespace syncer
