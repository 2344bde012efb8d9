// The store's editor updates: the editor's changed sections merged into
// their stored copies, cells into their row chunks, position paths behind
// the rollout flag, and one write of everything for the save loop.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "leveldb/write_batch.h"
#include "rollouts.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/cell_chunk.h"
#include "syncer/core/store/editor.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// id, sequence and local_sequence: set by the editor, never an edit.
constexpr int kNonEditFieldNumbers[] = {1, 2, 20};

// LIST, TABLE_BODY, TABLE_COL, TABLE_ROW, ELEMENT_BODY and PRESENTATION:
// sections whose children's paths depend on them.
constexpr int kContainerSectionTypes[] = {1, 3, 4, 5, 22, 29};

// The shortest id of a stored object.
constexpr size_t kMinIdLength = 11;

// A personal thread's inbox_position moves at most once in this time.
constexpr int64_t kInboxPositionIntervalUsec = 86400000000LL;

// inbox_position of syncer::Thread.
constexpr int kInboxPositionFieldNumber = 9;

template <size_t N>
bool Contains(const int (&values)[N], int value) {
  return std::find(values, values + N, value) != values + N;
}

bool HasParentIds(const Section& section) {
  return section.has_parents() && section.parents().ids_size() > 0;
}

void AddDirty(int number, google::protobuf::RepeatedField<int32_t>* dirty) {
  if (std::find(dirty->begin(), dirty->end(), number) == dirty->end()) dirty->Add(number);
}

// Why an id cannot name a section the editor may write, or null. A cell
// section must be a cell; any other id must be a section's: an id of
// another kind would write a section over that object's key.
const char* InvalidSectionId(const std::string& id, bool is_cell) {
  if (id.size() < kMinIdLength) return "id too short";
  const proto::id::Type kind = ID::Type(id);
  if (kind == kNoIdType) return "id of no kind";
  if (kind != (is_cell ? proto::id::CELL_SECTION : proto::id::SECTION)) {
    return "id of another kind";
  }
  return nullptr;
}

}  // namespace

bool Storage::UpdateFromEditor(const std::string& thread_id, const std::string& document_id,
                               const DocumentData& data, Changes* changes,
                               const std::vector<std::string>& section_ids,
                               const proto::rollouts::RolloutState& rollout_state) {
  Lock lock(&lock_);
  bool refused = false;

  std::vector<std::unique_ptr<Section>> edited;
  std::map<std::string, std::vector<const Section*>> rows;
  for (const Section& section : data.sections()) {
    if (ID::Type(section.id()) == proto::id::CELL_SECTION) {
      if (const char* why = InvalidSectionId(section.id(), /*is_cell=*/true)) {
        LOG(ERROR) << "Refused editor cell '" << section.id() << "': " << why;
        refused = true;
        continue;
      }
      rows[GetCellRowId(section)].push_back(&section);
      continue;
    }
    // Refused before the position work and before any read, so that an id
    // of another kind never reads or replaces that object.
    if (const char* why = InvalidSectionId(section.id(), /*is_cell=*/false)) {
      LOG(ERROR) << "Refused editor section '" << section.id() << "': " << why;
      refused = true;
      continue;
    }
    edited.emplace_back(new Section(section));
  }

  std::vector<std::unique_ptr<Section>> keep_alive;
  if (rollout_state.syncer_position_path_update()) {
    AddPositionUpdates(section_ids, &edited, &keep_alive);
  }

  std::vector<std::unique_ptr<google::protobuf::Message>> objects;
  for (const std::unique_ptr<Section>& section : edited) {
    std::unique_ptr<Section> local(new Section);
    const ReadResult found = ReadObject(section->id(), local.get(), /*follow_temp_id=*/true);
    if (found == ReadResult::kUnreadable) {
      // The stored copy may exist: a new section would replace it.
      LOG(ERROR) << "Did not apply editor section " << section->id()
                 << ": its stored copy cannot be read";
      refused = true;
      continue;
    }
    if (found == ReadResult::kAbsent) local->Clear();
    Section input(*section);
    bool section_refused = false;
    if (MergeEditorSections(thread_id, document_id, &input, local.get(),
                            found == ReadResult::kFound, /*is_cell=*/false, &section_refused)) {
      objects.push_back(std::move(local));
    }
    if (section_refused) refused = true;
  }

  std::vector<std::unique_ptr<CellChunk>> chunks;
  for (const auto& row : rows) {
    UpdateCellChunkFromEditor(thread_id, document_id, row.first, row.second, &chunks, &refused);
  }

  if (objects.empty() && chunks.empty()) return !refused;

  if (ID::Type(thread_id) == proto::id::THREAD) {
    std::unique_ptr<Thread> thread(new Thread);
    const int64_t now = clock_();
    if (Read(thread_id, thread.get(), /*follow_temp_id=*/true) && thread->personal() &&
        thread->inbox_position() < now - kInboxPositionIntervalUsec) {
      thread->set_inbox_position(now);
      AddDirty(kInboxPositionFieldNumber, thread->mutable_dirty());
      objects.push_back(std::move(thread));
    }
  }

  std::vector<const google::protobuf::Message*> object_pointers;
  object_pointers.reserve(objects.size());
  for (const auto& object : objects) object_pointers.push_back(object.get());
  std::vector<const CellChunk*> chunk_pointers;
  chunk_pointers.reserve(chunks.size());
  for (const auto& chunk : chunks) chunk_pointers.push_back(chunk.get());

  leveldb::WriteBatch batch;
  const bool written = SaveObjectsLocked(object_pointers, chunk_pointers, &batch, changes);
  return written && !refused;
}

bool Storage::MergeEditorSections(const std::string& thread_id, const std::string& document_id,
                                  Section* input, Section* local, bool local_exists, bool is_cell,
                                  bool* refused) {
  if (refused != nullptr) *refused = false;
  // The editor's lists never reach the store.
  input->clear_dirty();
  input->clear_pending();

  if (local->sequence() > 0) {
    if (input->sequence() == local->sequence()) {
      input->clear_sequence();
    } else if (input->sequence() > local->sequence()) {
      LOG(ERROR) << "SERIOUS ERROR: Input section has a _greater_ sequence "
                 << "number than the local DB. This should not be possible."
                 << " id=" << input->id() << " local=" << local->sequence()
                 << " input=" << input->sequence();
    } else if (!local->has_merged_state()) {
      LOG(ERROR) << "BUG: Sequence number skip-ahead race condition when "
                 << "saving section, but local section has source "
                 << Source_Type_Name(local->source())
                 << " and is missing merged_state(). This will result in "
                 << "duplicated data.";
    } else if (local->merged_state() == MergedState_Type_LOCAL ||
               local->merged_state() == MergedState_Type_MERGED_FROM_LOCAL) {
      input->clear_sequence();
    } else {
      LOG(INFO) << "Three-way merge failed, and client is editing an "
                << "earlier version of the section. Data will be "
                << "duplicated in some cases."
                << " id=" << input->id() << " local=" << local->sequence()
                << " input=" << input->sequence();
    }
  }

  // ListFields gives the set fields in field-number order.
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  input->GetReflection()->ListFields(*input, &fields);
  const google::protobuf::Reflection* reflection = local->GetReflection();
  bool has_edit = false;
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (Contains(kNonEditFieldNumbers, field->number())) continue;
    has_edit = true;
    AddDirty(field->number(), local->mutable_dirty());
    // The editor's message replaces the stored one instead of merging into
    // it.
    if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      reflection->ClearField(local, field);
    }
  }
  if (local_exists && !has_edit) return false;

  // A stored copy found under the real id keeps that id.
  if (local->has_id()) input->clear_id();
  local->MergeFrom(*input);
  local->set_merged_state(MergedState_Type_LOCAL);
  const int64_t now = clock_();
  if (!local_exists) {
    local->clear_sequence();
    if (!is_cell) {
      local->set_thread_id(thread_id);
      local->set_document_id(document_id);
    }
    local->set_created_usec(now);
  }
  local->set_updated_usec(now);

  const char* why = InvalidSectionId(local->id(), is_cell);
  if (why == nullptr && local->dirty_size() == 0) why = "no edited field";
  if (why != nullptr) {
    LOG(ERROR) << "Refused editor " << (is_cell ? "cell" : "section") << " '" << local->id()
               << "': " << why;
    if (refused != nullptr) *refused = true;
    return false;
  }
  return true;
}

void Storage::AddPositionUpdates(const std::vector<std::string>& section_ids,
                                 std::vector<std::unique_ptr<Section>>* sections,
                                 std::vector<std::unique_ptr<Section>>* keep_alive) {
  // The stored sections, then the editor's sections the store lacks; the
  // first entry for an id stays.
  std::map<std::string, Section*> table;
  const size_t first_kept = keep_alive->size();
  for (const std::string& id : section_ids) {
    if (table.count(id) != 0) continue;
    std::unique_ptr<Section> stored(new Section);
    if (!Read(id, stored.get(), /*follow_temp_id=*/true)) {
      LOG(ERROR) << "Cannot read section " << id;
      continue;
    }
    table[id] = stored.get();
    keep_alive->push_back(std::move(stored));
  }

  std::set<std::string> touched_containers;
  std::set<std::string> sent;
  for (const std::unique_ptr<Section>& edited : *sections) {
    const auto entry = table.find(edited->id());
    if (entry != table.end()) {
      Section* stored = entry->second;
      if (Contains(kContainerSectionTypes, stored->type())) {
        touched_containers.insert(HasParentIds(*edited) ? edited->parents().container_id()
                                                        : edited->id());
      }
      if (!edited->position().empty()) stored->set_position(edited->position());
      if (HasParentIds(*edited)) {
        *stored->mutable_parents()->mutable_ids() = edited->parents().ids();
      }
    } else {
      table[edited->id()] = edited.get();
    }
    sent.insert(edited->id());
  }

  const std::map<std::string, const Section*> paths(table.begin(), table.end());
  for (const std::unique_ptr<Section>& edited : *sections) {
    // The table's entry holds the stored position and parents with the
    // editor's changes applied, so a section sent without its position or
    // parents keeps its place instead of losing its ancestors' part.
    edited->set_position_path(Editor::GetPositionPath(paths.at(edited->id()), paths));
  }

  for (size_t i = first_kept; i < keep_alive->size(); ++i) {
    Section* stored = (*keep_alive)[i].get();
    if (sent.count(stored->id()) != 0 || !HasParentIds(*stored) ||
        touched_containers.count(stored->parents().container_id()) == 0) {
      continue;
    }
    stored->set_position_path(Editor::GetPositionPath(stored, paths));
    std::unique_ptr<Section> update(new Section);
    update->set_id(stored->id());
    update->set_sequence(stored->sequence());
    update->set_position_path(stored->position_path());
    sections->push_back(std::move(update));
  }
}

void Storage::UpdateCellChunkFromEditor(const std::string& thread_id,
                                        const std::string& document_id, const std::string& row_id,
                                        const std::vector<const Section*>& sections,
                                        std::vector<std::unique_ptr<CellChunk>>* chunks,
                                        bool* refused) {
  std::set<std::string> temp_columns;
  for (const Section* section : sections) {
    const std::string column = GetCellColId(*section);
    if (ID::IsTempId(column)) temp_columns.insert(column);
  }
  std::map<std::string, std::string> real_to_temp;
  for (const std::string& temp_id : temp_columns) {
    std::string real_id;
    if (db_->Get(db::ReadOptions(), TempIdKey(temp_id), &real_id).ok()) {
      real_to_temp[real_id] = temp_id;
    }
  }

  bool changed = false;
  // Cells the chunk lacked whose section was refused: they leave the chunk
  // again instead of being stored empty.
  std::set<const Section*> refused_cells;
  // The operations run inside UpdateCellChunk, under the caller's lock_.
  const CellFunction merge = [&](const Section& incoming, Section* cell) NO_THREAD_SAFETY_ANALYSIS {
    Section input(incoming);
    // Merged into a copy: a refused merge leaves the stored cell as it was.
    Section merged(*cell);
    bool cell_refused = false;
    if (MergeEditorSections(thread_id, document_id, &input, &merged, /*local_exists=*/true,
                            /*is_cell=*/true, &cell_refused)) {
      cell->Swap(&merged);
      changed = true;
    }
    if (cell_refused && refused != nullptr) *refused = true;
  };
  const CellFunction add = [&](const Section& incoming, Section* cell) NO_THREAD_SAFETY_ANALYSIS {
    Section input(incoming);
    if (MergeEditorSections(thread_id, document_id, &input, cell, /*local_exists=*/false,
                            /*is_cell=*/true)) {
      changed = true;
    } else {
      refused_cells.insert(cell);
      if (refused != nullptr) *refused = true;
    }
  };
  const ChunkFunction finish = [&](CellChunk* chunk) NO_THREAD_SAFETY_ANALYSIS {
    if (!changed) return;
    if (!refused_cells.empty()) {
      auto* cells = chunk->mutable_rows(0)->mutable_cells();
      for (int i = cells->size() - 1; i >= 0; --i) {
        if (refused_cells.count(&cells->Get(i).cell_section()) != 0) cells->DeleteSubrange(i, 1);
      }
    }
    chunks->emplace_back(new CellChunk);
    chunks->back()->Swap(chunk);
  };
  UpdateCellChunk(thread_id, document_id, std::string(), row_id, sections, real_to_temp,
                  /*follow_temp_ids=*/true, merge, add, finish);
}

}  // namespace syncer
