// Cell chunks: the cells of one spreadsheet row kept together in one
// syncer::CellChunk record, stored under "chunk/" thread id "/" row id with
// the marker "dchunk/" thread id "/" row id while a cell has unsent edits.
// Cell sections (kind CELL_SECTION) are never stored on their own.
//
// These are the helpers that need no store: where a cell belongs, the check
// of a chunk against the row it must hold, and its re-keying once its thread
// or row got a real id. The store's operations on chunks are members of
// syncer::Storage (syncer/core/store/storage.h).

#ifndef SYNCER_CORE_STORE_CELL_CHUNK_H_
#define SYNCER_CORE_STORE_CELL_CHUNK_H_

#include <string>

#include "syncer.pb.h"

namespace leveldb {
class WriteBatch;
}  // namespace leveldb

namespace syncer {

// The row and the column of a cell section: the two entries of its
// parents.ids when it has exactly two, else the parts of its own id
// ("s:" row ";" column, or the same after "temp:s:").
std::string GetCellRowId(const Section& cell);
std::string GetCellColId(const Section& cell);

// Fills the chunk's empty thread and document ids (and its container id when
// `container_id` is not empty; a set one is never replaced) and gives a
// chunk without rows its one row `row_id`. Answers false, with an ERROR
// line, when the chunk's row is another row: both row ids real or both
// temporary and different. A temporary stored row id and a real wanted one
// (or the reverse) is the same row before and after a save; it is accepted
// unchanged.
bool InitializeChunk(const std::string& thread_id, const std::string& document_id,
                     const std::string& container_id, const std::string& row_id, CellChunk* chunk);

// Replaces the chunk's temporary document, thread and row ids by the given
// real ones (a real id in the chunk is never replaced). When the thread or
// the row changed, appends to `batch` the deletes of the record and the
// marker under the old key; the caller writes the chunk under the new one.
// Answers whether the chunk changed.
bool ReplaceTempIdsInChunk(const std::string& thread_id, const std::string& document_id,
                           const std::string& row_id, CellChunk* chunk, leveldb::WriteBatch* batch);

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_CELL_CHUNK_H_
