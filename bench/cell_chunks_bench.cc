// Applying the spreadsheet rows of a save answer (Storage::SaveCellRow: read
// the row's chunk, merge every returned cell, write the chunk and its
// marker in one write per row), beside the baseline of the least any store
// must do with the same rows: build each row's chunk record from the cells,
// serialise it and write it in one raw batch per row, to the same kind of
// store. The ratio is the cost of the per-row read, merge and bookkeeping.
//
// Data: the generator's spreadsheets (8 sheets of 100 rows by 12 columns,
// 9,600 cells), grouped by row as the save answer's application groups them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "leveldb/write_batch.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/cell_chunk.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

struct Row {
  std::string thread_id;
  std::string document_id;
  std::string spreadsheet_id;
  std::string row_id;
  std::vector<const syncer::Section*> cells;
};

struct Sheets {
  syncer::Payload payload;
  std::vector<Row> rows;
  size_t cells = 0;
};

const Sheets& Data() {
  static Sheets* sheets = [] {
    auto* data = new Sheets;
    syncer::testing::AccountSize size;
    size.threads = 8;
    size.sections = 8;
    size.spreadsheets = 8;
    size.spreadsheet_rows = 100;
    size.spreadsheet_cols = 12;
    syncer::testing::AccountGenerator generator(16);
    generator.Fill(size, &data->payload);
    for (const auto& group : data->payload.document_cell_sections()) {
      std::map<std::string, std::vector<const syncer::Section*>> by_row;
      for (const syncer::Section& cell : group.cell_sections()) {
        by_row[syncer::GetCellRowId(cell)].push_back(&cell);
      }
      for (auto& entry : by_row) {
        Row row{group.thread_id(), group.document_id(), group.spreadsheet_id(), entry.first,
                entry.second};
        data->cells += row.cells.size();
        data->rows.push_back(std::move(row));
      }
    }
    return data;
  }();
  return *sheets;
}

void BM_SaveCellRows(benchmark::State& state) {
  const Sheets& data = Data();
  const std::map<std::string, std::string> no_temp_ids;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<syncer::testing::TestStore>();
    syncer::Storage* storage = store->storage();
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    state.ResumeTiming();
    syncer::Lock lock(storage->lock());
    for (const Row& row : data.rows) {
      if (!storage->SaveCellRow(row.thread_id, row.document_id, row.spreadsheet_id, row.row_id,
                                row.cells, no_temp_ids, &changes)) {
        state.SkipWithError("write failed");
      }
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * data.cells);
}

void BM_RawChunkWrites(benchmark::State& state) {
  const Sheets& data = Data();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<syncer::testing::TestStore>();
    syncer::db::DB* db = store->db();
    state.ResumeTiming();
    for (const Row& row : data.rows) {
      syncer::CellChunk chunk;
      chunk.set_thread_id(row.thread_id);
      chunk.set_document_id(row.document_id);
      chunk.set_container_id(row.spreadsheet_id);
      syncer::CellChunk_Row* chunk_row = chunk.add_rows();
      chunk_row->set_row_id(row.row_id);
      for (const syncer::Section* cell : row.cells) {
        syncer::CellChunk_Cell* chunk_cell = chunk_row->add_cells();
        chunk_cell->set_col_id(syncer::GetCellColId(*cell));
        *chunk_cell->mutable_cell_section() = *cell;
      }
      leveldb::WriteBatch batch;
      batch.Put(syncer::ChunkKey(row.thread_id, row.row_id), chunk.SerializeAsString());
      batch.Delete(syncer::DirtyChunkKey(row.thread_id, row.row_id));
      if (!db->Write(syncer::db::WriteOptions(), &batch).ok()) state.SkipWithError("write failed");
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * data.cells);
}

BENCHMARK(BM_RawChunkWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveCellRows)->Unit(benchmark::kMillisecond);

}  // namespace
