// The thread screen of the editor data loader: the thread with its
// document, sections, record views, element configurations, spreadsheet
// rows and their cells, a window of messages, members, folders and
// signals; and the spreadsheet cell loads.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "google/protobuf/arena.h"
#include "id.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

// Spreadsheet rows loaded with their cells per thread.
constexpr size_t kRowsWithCells = 100;
// Messages either side of the centre of the window, and the messages read
// back from the newest to find the one a channel member saw last.
constexpr int kMessagesAroundCentre = 30;
constexpr int kChannelMessagesRead = 76;

// Null both for an absent object and for one of another class, so callers need a single null test.
template <typename T>
T* As(google::protobuf::Message* object) {
  return object == nullptr ? nullptr : dynamic_cast<T*>(object);
}

double ElapsedMs(int64_t start_usec) { return (timestamp() - start_usec) / 1000.0; }

}  // namespace

bool JsSyncerLoader::TabPositionLess(const std::map<std::string, std::string>& tab_positions,
                                     const Section& a, const Section& b) {
  // Static because the lambda returns a reference to it. The empty string sorts before any other,
  // so rows of tables without a position come first.
  static const std::string kNone;
  auto position = [&tab_positions](const Section& row) -> const std::string& {
    auto it = tab_positions.find(row.parents().container_id());
    return it == tab_positions.end() ? kNone : it->second;
  };
  // Rows of one table compare equal both ways, so their relative order is left to the sort that
  // uses this.
  return position(a) < position(b);
}

void JsSyncerLoader::LoadThread(const LoadData_Request_BulkLoad& bulk_load) {
  const int64_t start = timestamp();
  const std::string& thread_id = bulk_load.arg0();
  Thread* thread = As<Thread>(LoadObject(thread_id, false));

  // A set, because LoadElementConfig appends a parcel on every call and several sections may share
  // one configuration.
  std::set<std::string> element_config_ids;
  if (thread != nullptr && thread->has_document_id()) {
    const std::string document_id = thread->document_id();
    Document* document = As<Document>(LoadObject(document_id, false));
    // Tests that the field is present, not its value. Without a stored document this is false:
    // sections are still loaded, but no cells.
    const bool cells_apart = document != nullptr && document->has_10x_format();
    const bool spreadsheet =
        cells_apart && document->has_miniapp_mode() &&
        document->miniapp_mode().type() == proto::threads::MiniAppMode::SPREADSHEET;

    // When the index is refused and null comes back, no rows are collected and so no cells are
    // loaded either.
    LoadData_Response_Index* sections = LoadIndex("Section/" + document_id, false);

    // Viewers of a company's records see only their own view of each record
    // a section shows; everybody else gets every record view of the thread.
    const bool per_section_views =
        thread->has_authoring_company_stub() &&
        thread->authoring_company_stub().vantorelle_visibility_config() ==
            proto::teams::VantorelleVisibilityConfigEnum::VIEWER;
    if (!per_section_views) LoadIndex("ThreadRecordView/" + thread_id, false);

    std::map<std::string, std::string> tab_positions;
    std::vector<const Section*> rows;
    if (sections != nullptr) {
      for (const auto& entry : sections->entries()) {
        // Counted, so past the mobile bounds this returns null and the section contributes no
        // configuration, record view, tab position or row below.
        const Section* section = As<Section>(LoadObject(entry.object_id(), true));
        if (section == nullptr) continue;
        const auto& content = section->content();
        switch (section->type()) {
          case proto::section::Section::ELEMENT_BODY_TYPE:
            if (content.element_body().has_element_config_id()) {
              element_config_ids.insert(content.element_body().element_config_id());
            }
            break;
          case proto::section::Section::CONTROL_VANTORELLE_TYPE:
            if (per_section_views &&
                section->section_class() == proto::section::Section::CONTROL_CLASS &&
                !section->deleted()) {
              const auto& record = content.vantorelle();
              // With org "o1", record "r2" and user "u3" the id is "qz-v:o1/r2/u3". A view not yet
              // downloaded gives null, which is ignored here.
              LoadObject(
                  "qz-v:" + record.org_id() + "/" + record.record_id() + "/" + record.user_id(),
                  false);
            }
            break;
          case proto::section::Section::TABLE_BODY_TYPE:
            if (cells_apart && content.table_body().has_tab_position()) {
              // Keyed by the table's own section id, which its rows carry as their container id.
              // Sorting waits until the loop ends, since a table may come after its rows in the
              // index.
              tab_positions[section->id()] = content.table_body().tab_position();
            }
            break;
          case proto::section::Section::TABLE_ROW_TYPE:
            if (cells_apart) rows.push_back(section);
            break;
          default:
            break;
        }
      }
    }

    if (cells_apart) {
      if (spreadsheet) {
        // Decides which rows survive the cut to kRowsWithCells. With 80 rows in a table at "b" and
        // 80 in one at "a", all of "a" and the first 20 of "b" get cells. The stable sort keeps
        // index order within a table.
        std::stable_sort(rows.begin(), rows.end(),
                         [&tab_positions](const Section* a, const Section* b) {
                           return TabPositionLess(tab_positions, *a, *b);
                         });
      }
      // Grouping gives each table one LoadCellSections call and so one entry in the answer.
      // Entries come out by table id, not tab position; rows keep their order within a table.
      std::map<std::string, std::vector<std::string>> rows_by_table;
      for (size_t i = 0; i < rows.size() && i < kRowsWithCells; ++i) {
        rows_by_table[rows[i]->parents().container_id()].push_back(rows[i]->id());
      }
      for (const auto& table : rows_by_table) {
        LoadCellSections(document_id, thread_id, table.first, table.second,
                         std::set<std::string>());
      }
    }
  }

  for (const std::string& id : element_config_ids) LoadElementConfig(id);

  if (!bulk_load.mobile()) {
    LoadData_Response_Index* messages = LoadIndex("Message/" + thread_id, false);
    // A missing index counts as empty: the window below becomes 0 to -1, so no loop runs and the
    // null pointer is not used.
    const int n = messages == nullptr ? 0 : messages->entries_size();
    // Stays -1 when no centre is found, which selects the newest messages. A requested message
    // missing from the index ends there too, without trying the channel search.
    int centre = -1;
    if (!bulk_load.arg1().empty()) {
      for (int i = 0; i < n; ++i) {
        if (messages->entries(i).object_id() == bulk_load.arg1()) {
          centre = i;
          break;
        }
      }
    } else if (thread != nullptr && thread->thread_class() == proto::threads::ThreadEnum::CHANNEL) {
      // A channel opens at the last message its member saw: read straight
      // from the store, these messages do not enter the response.
      for (int i = n - 1; i >= std::max(0, n - kChannelMessagesRead); --i) {
        Message message;
        if (!database_->LoadObject(messages->entries(i).object_id(), &message, true)) {
          message.Clear();
        }
        // Scanning from the newest, the first message at or below the seen sequence is the last
        // one seen. With 200 entries only indexes 199 down to 124 are tried.
        if (message.sent_sequence() <= thread->seen_message_sequence()) {
          centre = i;
          break;
        }
      }
    }
    // With 200 entries and no centre the window is 170 to 199. Centre 100 gives 70 to 130, and
    // centre 190 is clipped to 160 to 199.
    int first = std::max(0, n - kMessagesAroundCentre);
    int last = n - 1;
    if (centre >= 0) {
      first = std::max(0, centre - kMessagesAroundCentre);
      last = std::min(n - 1, centre + kMessagesAroundCentre);
    }
    for (int i = last; i >= first; --i) LoadObject(messages->entries(i).object_id(), false);
    // Must follow the message loads, because it walks the messages already in the response.
    LoadMessageAnnotations();
  }

  LoadIndex("ThreadMember/" + thread_id, false);
  LoadData_Response_Index* folder_items = LoadIndex("FolderObject/object/" + thread_id, false);
  if (folder_items != nullptr) {
    for (const auto& entry : folder_items->entries()) {
      const FolderObject* item = As<FolderObject>(LoadObject(entry.object_id(), false));
      if (item != nullptr && item->has_folder_id()) LoadObject(item->folder_id(), false);
    }
  }
  LoadIndex("Signal/thread/" + thread_id, false);

  LOG(INFO) << "LoadThread: " << thread_id << " completed in " << ElapsedMs(start) << "ms.";
}

void JsSyncerLoader::LoadElementConfig(const std::string& id) {
  LoadObject(id, false);
  // Appended before the read, so the entry stays in the response even when the manifest is
  // missing; the key is then kept for AddMissingParcels.
  Parcel* parcel = response_->add_parcels();
  if (!database_->storage()->ReadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, parcel, id)) {
    manifest_keys_.push_back(id);
  }
}

void JsSyncerLoader::LoadCellSections(const std::string& document_id, const std::string& thread_id,
                                      const std::string& spreadsheet_id,
                                      const std::vector<std::string>& row_ids,
                                      const std::set<std::string>& col_ids) {
  const int64_t start = timestamp();
  // Added before any chunk is read, so rows without stored cells still yield an entry that carries
  // the three ids.
  Payload_DocumentCellSections* cells = payload()->add_document_cell_sections();
  cells->set_document_id(document_id);
  cells->set_thread_id(thread_id);
  cells->set_spreadsheet_id(spreadsheet_id);
  // Each chunk is read for this answer alone: it is parsed where the answer
  // lives (on its arena, when it has one), so that its cells move into the
  // answer without a copy.
  google::protobuf::Arena* arena = response_->GetArena();
  for (const std::string& row_id : row_ids) {
    std::unique_ptr<CellChunk> on_heap;
    CellChunk* chunk = google::protobuf::Arena::CreateMessage<CellChunk>(arena);
    // Without an arena the message is on the heap and must be freed each round, also on the early
    // continue. With one, the arena owns it and deleting it here would be an error.
    if (arena == nullptr) on_heap.reset(chunk);
    if (!database_->ReadChunk(thread_id, row_id, chunk)) continue;
    for (CellChunk_Row& row : *chunk->mutable_rows()) {
      // A chunk can hold other rows too. Taking only the requested one keeps out rows nobody asked
      // for, and avoids adding cells twice when two requested rows share a chunk.
      if (row.row_id() != row_id) continue;
      for (CellChunk_Cell& cell : *row.mutable_cells()) {
        if (!col_ids.empty() && col_ids.count(cell.col_id()) == 0) continue;
        if (cell.cell_section().deleted()) continue;
        // Swapping leaves the chunk's cell with the new empty section, which is harmless because
        // the chunk is not read again.
        cells->add_cell_sections()->Swap(cell.mutable_cell_section());
      }
    }
  }
  LOG(INFO) << "LoadCellSections: " << thread_id << " for " << row_ids.size()
            << " rows completed in " << ElapsedMs(start) << "ms.";
}

}  // namespace syncer
