/*
 * Places cells in their row and column and keeps a chunk's ids in step with the key it is stored
 * under. InitializeChunk prepares or checks a chunk for a row, and ReplaceTempIdsInChunk moves it
 * to real ids later. Both edit the chunk in memory; the second also queues deletes in the caller's
 * batch, and neither writes to the store.
 */
#include "syncer/core/store/cell_chunk.h"

#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/keys.h"

namespace syncer {

std::string GetCellRowId(const Section& cell) {
  if (cell.parents().ids_size() == 2) return cell.parents().ids(0);
  return ID::GetRowId(cell.id());
}

std::string GetCellColId(const Section& cell) {
  if (cell.parents().ids_size() == 2) return cell.parents().ids(1);
  return ID::GetColId(cell.id());
}

bool InitializeChunk(const std::string& thread_id, const std::string& document_id,
                     const std::string& container_id, const std::string& row_id, CellChunk* chunk) {
  if (chunk->thread_id().empty()) chunk->set_thread_id(thread_id);
  if (chunk->document_id().empty()) chunk->set_document_id(document_id);
  if (chunk->container_id().empty() && !container_id.empty()) {
    chunk->set_container_id(container_id);
  }
  if (chunk->rows_size() == 0) {
    chunk->add_rows()->set_row_id(row_id);
    return true;
  }
  const std::string& stored = chunk->rows(0).row_id();
  if (stored == row_id) return true;
  // One temporary and one real id cannot be compared as strings, so the pair passes here; only two
  // ids of the same sort count as a mismatch.
  if (ID::IsTempId(stored) != ID::IsTempId(row_id)) return true;
  LOG(ERROR) << "Found unexpected row mismatch " << stored << " " << row_id;
  return false;
}

bool ReplaceTempIdsInChunk(const std::string& thread_id, const std::string& document_id,
                           const std::string& row_id, CellChunk* chunk,
                           leveldb::WriteBatch* batch) {
  // Copies, because the setters below overwrite these strings and the deletes still need the old
  // key.
  const std::string old_thread_id = chunk->thread_id();
  const std::string old_row_id = chunk->rows_size() > 0 ? chunk->rows(0).row_id() : std::string();
  bool changed = false;
  bool key_changed = false;
  // The document id is no part of the key, so this change alone queues no deletes.
  if (ID::IsTempId(chunk->document_id()) && chunk->document_id() != document_id) {
    chunk->set_document_id(document_id);
    changed = true;
  }
  if (ID::IsTempId(chunk->thread_id()) && chunk->thread_id() != thread_id) {
    chunk->set_thread_id(thread_id);
    changed = key_changed = true;
  }
  if (chunk->rows_size() > 0 && ID::IsTempId(old_row_id) && old_row_id != row_id) {
    chunk->mutable_rows(0)->set_row_id(row_id);
    changed = key_changed = true;
  }
  if (key_changed) {
    batch->Delete(ChunkKey(old_thread_id, old_row_id));
    batch->Delete(DirtyChunkKey(old_thread_id, old_row_id));
  }
  return changed;
}

}  // namespace syncer
