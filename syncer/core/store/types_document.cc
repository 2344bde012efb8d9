// The document and section kinds' hooks: the document's thumbnail parcel,
// the document-to-thread map and its live-table note in autocomplete, the
// section lists of a document and of each parent section, and the
// re-pointing of sections and comments when a document or a section
// receives its real id.

#include <memory>
#include <string>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type_hooks.h"
#include "syncer/core/store/types.h"

namespace syncer {
namespace types {

namespace {

void AddDocumentToLocalIndexes(const syncer::Document& document, LocalIndexes* local_indexes) {
  local_indexes->SetThreadIdForDocumentId(document.id(), document.thread_id());
  local_indexes->autocomplete()->AddDocument(document);
}

// A highlight control is the anchor of comments: it stays listed when it is
// deleted, so that its comments can still be shown.
bool IsHighlight(const syncer::Section& section) {
  return section.section_class() == proto::section::Section_Class_CONTROL_CLASS &&
         section.type() == proto::section::Section_Type_CONTROL_HIGHLIGHT_TYPE;
}

}  // namespace

// ---- Document

void Document::UpdateParcels(leveldb::WriteBatch* batch, Storage* storage,
                             const google::protobuf::Message& object, bool remove, Changes*) const {
  if (storage == nullptr || !storage->thumbnail_parcels_enabled()) return;
  const syncer::Document* document = Cast(object);
  if (document == nullptr || document->id().empty()) return;
  if (remove) {
    // Taken back below when the new copy still wants the same thumbnail.
    hooks::DereferenceParcel(storage, Parcel_Type_THUMBNAIL, document->id());
    return;
  }
  if (document->deleted() || ID::IsTempId(document->id())) return;
  hooks::QueueParcelDownload(storage, batch, Parcel_Type_THUMBNAIL, document->id(),
                             std::to_string(document->updated_usec()));
}

void Document::ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                         const google::protobuf::Message&,
                                         const std::string& temp_id, const std::string& real_id,
                                         Changes* changes) const {
  if (storage == nullptr || temp_id.empty() || real_id.empty() || temp_id == real_id) return;
  Indexes(storage->db()).ReplaceParentId(batch, temp_id, real_id, {"Section"}, changes);
  storage->ReplaceTempIdInDirtyObjects(batch, temp_id, real_id, {proto::id::SECTION},
                                       {"document_id"});
}

void Document::UpdateLocalIndexes(const google::protobuf::Message& object, Storage*,
                                  LocalIndexes* local_indexes, Changes*) const {
  const syncer::Document* document = Cast(object);
  if (document == nullptr || local_indexes == nullptr) return;
  AddDocumentToLocalIndexes(*document, local_indexes);
}

void Document::InitializeLocalIndexes(Storage*, LocalIndexes* local_indexes,
                                      const Payload& primed) const {
  if (local_indexes == nullptr) return;
  local_indexes->SetThreadIdsForDocuments(primed.documents());
  // One hold of the autocomplete's lock for all of them: the start-up may
  // be indexing threads under it on another thread at the same time.
  local_indexes->autocomplete()->AddDocuments(primed.documents());
}

// ---- Section

// "Section/" + document id lists every section of the document in document
// order, so it sorts by position_path (the positions of the section's
// ancestors and its own, outermost first); a section whose path was never
// computed sorts by its position, which is its path when it has no parent.
// "Section/child/" + parent id lists the children of one parent, ordered
// among themselves by position: a section with several parents has one
// path, along its first parent only, which would misplace it under the
// others.
void Section::UpdateIndexes(leveldb::WriteBatch* batch, Storage*, Indexes*, LocalIndexes*,
                            const google::protobuf::Message& object, bool remove,
                            Changes* changes) const {
  const syncer::Section* section = Cast(object);
  if (section == nullptr) return;
  const bool listed = !remove && (!section->deleted() || IsHighlight(*section));
  std::string list;
  if (hooks::ScopedList("Section", section->document_id(), &list)) {
    const std::string& path =
        section->position_path().empty() ? section->position() : section->position_path();
    hooks::WriteString(batch, changes, list, section->id(), path, listed);
  }
  if (!section->has_parents()) return;
  for (const std::string& parent_id : section->parents().ids()) {
    if (!hooks::ScopedList("Section/child", parent_id, &list)) continue;
    hooks::WriteString(batch, changes, list, section->id(), section->position(), listed);
  }
}

void Section::AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const {
  const syncer::Section* section = Cast(object);
  std::string list;
  if (section == nullptr || changes == nullptr ||
      !hooks::ScopedList("Section", section->document_id(), &list)) {
    return;
  }
  changes->AddIndexChange(list, section->id(), /*in_place=*/true);
}

void Section::ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                        const google::protobuf::Message& temp_object,
                                        const std::string& temp_id, const std::string& real_id,
                                        Changes* changes) const {
  if (storage == nullptr || temp_id.empty() || real_id.empty() || temp_id == real_id) return;
  Indexes indexes(storage->db());
  indexes.ReplaceParentId(batch, temp_id, real_id, {"Section/child"}, changes);
  const syncer::Section* temp_section = Cast(temp_object);
  if (temp_section != nullptr &&
      temp_section->type() == proto::section::Section_Type_CONTROL_HIGHLIGHT_TYPE) {
    // The comments of a highlight are listed under its id.
    indexes.ReplaceParentId(batch, temp_id, real_id, {"Message/annotation"}, changes);
  }

  // Unsent new children and comments still name the temporary id.
  storage->ForEachDirtyObject(nullptr, [&](const leveldb::Slice& id) {
    if (!ID::IsTempId(id)) return;
    const proto::id::Type kind = ID::Type(id);
    if (kind == proto::id::SECTION) {
      syncer::Section child;
      if (!storage->Read(id, &child, /*follow_temp_id=*/false) || !child.has_parents()) return;
      bool replaced = false;
      for (std::string& parent_id : *child.mutable_parents()->mutable_ids()) {
        if (parent_id != temp_id) continue;
        parent_id = real_id;
        replaced = true;
      }
      if (replaced) storage->UpdateDirtyObject(id, child, batch);
    } else if (kind == proto::id::MESSAGE) {
      syncer::Message comment;
      if (!storage->Read(id, &comment, /*follow_temp_id=*/false) || !comment.has_annotation() ||
          comment.annotation().id() != temp_id) {
        return;
      }
      comment.mutable_annotation()->set_id(real_id);
      storage->UpdateDirtyObject(id, comment, batch);
    }
  });
}

}  // namespace types
}  // namespace syncer
