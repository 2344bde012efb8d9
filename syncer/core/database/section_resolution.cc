// Section resolution over the two data sources.

#include "syncer/core/database/section_resolution.h"

#include "section.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"

namespace syncer {

namespace {

using proto::section::Section_Class_SECTION_CLASS;
using proto::section::Section_Style;
using proto::section::Section_Type_LIST_TYPE;
using proto::section::Section_Type_TABLE_BODY_TYPE;
using proto::section::Section_Type_TABLE_COL_TYPE;
using proto::section::Section_Type_TEXT_TYPE;

// Matches the id against the whole parent list, so a section with several parents counts as a
// child of each of them.
bool HasParent(const Section& section, const std::string& parent_id) {
  if (!section.has_parents()) return false;
  for (const std::string& id : section.parents().ids()) {
    if (id == parent_id) return true;
  }
  return false;
}

// A checklist item heads a nested list when the next live section of the
// same list is indented deeper.
void ResolveListHeader(Section* section, int position, const std::string& parent_id,
                       const SectionsResolveDataSource& source) {
  const int size = source.size();
  // Sections that fail to load, are deleted or are of another class are passed over; the first one
  // left decides alone. Indentation 0 followed by 1 makes a header, 1 followed by 1 does not. If
  // that section belongs to another parent, the flag stays false, as ResolveSection set it.
  for (int i = position + 1; i < size; ++i) {
    Section next;
    if (!source.LoadSection(source.IdAt(i), &next) || next.deleted() ||
        next.section_class() != Section_Class_SECTION_CLASS) {
      continue;
    }
    if (HasParent(next, parent_id)) {
      section->set_is_list_header(section->attributes().indentation() <
                                  next.attributes().indentation());
    }
    return;
  }
}

// The column's number: the columns between it and the table body before
// it, counted back to the nearest one that already has its number.
int TableColumnNumber(int position, int parent_position, const SectionsResolveDataSource& source) {
  int count = 0;
  // Numbers start at 0. With the body at 4 and columns at 5, 6 and 7, none numbered, the column at
  // 7 counts two and gets 2. If the column at 5 already holds 0, the walk counts the one at 6 and
  // returns 1 + 0 + 1, again 2. A parent_position of -1 (body not in the source) lets the walk run
  // down to position 0.
  for (int i = position - 1; i > parent_position; --i) {
    Section column;
    if (!source.LoadSection(source.IdAt(i), &column) ||
        column.type() != Section_Type_TABLE_COL_TYPE) {
      continue;
    }
    if (column.has_table_col_number()) return count + column.table_col_number() + 1;
    ++count;
  }
  return count;
}

// Writes `*uppercase` only for H3, so the caller must set it to false beforehand. Styles without a
// case of their own get the body font.
Section_Font FontForStyle(Section_Style style, bool* uppercase) {
  switch (style) {
    case proto::section::Section_Style_TEXT_H1_STYLE:
      return Section_Font_H1_FONT;
    case proto::section::Section_Style_TEXT_H2_STYLE:
      return Section_Font_H2_FONT;
    case proto::section::Section_Style_TEXT_H3_STYLE:
      *uppercase = true;
      return Section_Font_H3_FONT;
    case proto::section::Section_Style_TEXT_CODE_STYLE:
      return Section_Font_CODE_FONT;
    case proto::section::Section_Style_TEXT_BLOCKQUOTE_STYLE:
    case proto::section::Section_Style_TEXT_PULL_QUOTE_STYLE:
      return Section_Font_PULL_QUOTE_FONT;
    default:
      return Section_Font_BODY_FONT;
  }
}

// The source points at the very list being changed, so sections may be edited in place here but
// not added or removed. Going forward lets a cell read the number its column was given earlier in
// the same pass.
void ResolveList(google::protobuf::RepeatedPtrField<Section>* sections) {
  const MessageAnnotationSectionsResolveDataSource source(sections);
  // The source reads the list while its sections are resolved one by one,
  // as the list's own earlier results count for the later sections.
  for (int i = 0; i < sections->size(); ++i) {
    Database::ResolveSection(sections->Mutable(i), source);
  }
}

}  // namespace

// ---- Sources

DatabaseSectionsResolveDataSource::DatabaseSectionsResolveDataSource(
    Database* database, const std::vector<std::string>* ids,
    const std::map<std::string, int>* positions)
    : database_(database), ids_(ids), positions_(positions) {}

bool DatabaseSectionsResolveDataSource::LoadSection(const std::string& id, Section* out) const {
  return database_->LoadObject(id, out, /*follow_temp_id=*/true);
}

// A negative position becomes a huge size_t, so at() throws for it as well as for one past the
// end.
std::string DatabaseSectionsResolveDataSource::IdAt(int position) const {
  return ids_->at(static_cast<size_t>(position));
}

int DatabaseSectionsResolveDataSource::IndexOf(const std::string& id) const {
  const auto entry = positions_->find(id);
  return entry == positions_->end() ? -1 : entry->second;
}

int DatabaseSectionsResolveDataSource::size() const { return static_cast<int>(ids_->size()); }

MessageAnnotationSectionsResolveDataSource::MessageAnnotationSectionsResolveDataSource(
    const google::protobuf::RepeatedPtrField<Section>* sections)
    : sections_(sections) {}

bool MessageAnnotationSectionsResolveDataSource::LoadSection(const std::string& id,
                                                             Section* out) const {
  const int position = IndexOf(id);
  if (position < 0) return false;
  // Hands out a copy, so a loaded neighbour keeps its values while the list's own sections are
  // edited.
  out->CopyFrom(sections_->Get(position));
  return true;
}

std::string MessageAnnotationSectionsResolveDataSource::IdAt(int position) const {
  return sections_->Get(position).id();
}

int MessageAnnotationSectionsResolveDataSource::IndexOf(const std::string& id) const {
  // A linear search in which the first match wins: with ids a, b, a, the third section is resolved
  // as if it stood at position 0.
  for (int i = 0; i < sections_->size(); ++i) {
    if (sections_->Get(i).id() == id) return i;
  }
  return -1;
}

int MessageAnnotationSectionsResolveDataSource::size() const { return sections_->size(); }

// ---- Resolution

void Database::ResolveSection(Section* section, const SectionsResolveDataSource& source) {
  // A section the source does not list is left exactly as it came, font included.
  const int position = source.IndexOf(section->id());
  if (position < 0) return;
  // Both flags start at false because the code below sets them only under a list parent, and the
  // font choice at the end reads is_list_header.
  section->set_in_checklist(false);
  section->set_is_list_header(false);

  Section parent;
  // With no parent, several parents or one that cannot be loaded, the neighbour-based steps are
  // skipped, but a text section still gets its font.
  if (section->has_parents() && section->parents().ids_size() == 1 &&
      source.LoadSection(section->parents().ids(0), &parent)) {
    const std::string& parent_id = section->parents().ids(0);
    if (parent.type() == Section_Type_LIST_TYPE) {
      section->set_in_checklist(parent.style() ==
                                proto::section::Section_Style_LIST_CHECKLIST_STYLE);
      // Only checklist items can head a nested list; items of other lists keep is_list_header
      // false.
      if (section->in_checklist()) ResolveListHeader(section, position, parent_id, source);
    } else if (parent.type() == Section_Type_TABLE_BODY_TYPE &&
               section->type() == Section_Type_TABLE_COL_TYPE) {
      section->set_table_col_number(TableColumnNumber(position, source.IndexOf(parent_id), source));
    } else if (parent.type() == Section_Type_TABLE_COL_TYPE) {
      CHECK(section->parents().ids_size() == 1);
      section->set_is_table_header(true);
      // The section's own column_number attribute wins over the number resolved for its parent
      // column. The parent's number is there only if the column was resolved before and the source
      // returns that result.
      if (section->attributes().has_column_number()) {
        section->set_table_col_number(section->attributes().column_number());
      } else if (parent.has_table_col_number()) {
        section->set_table_col_number(parent.table_col_number());
      }
      section->set_table_col_width(parent.content().table_column().width());
    }
  }

  if (section->type() != Section_Type_TEXT_TYPE) return;
  bool uppercase = false;
  Section_Font font;
  // Header roles override the section's style, and the list header is tested first. They also
  // leave uppercase false: H3 text in a table header gets the H3 font without capitals, while
  // plain H3 text gets both.
  if (section->is_list_header()) {
    font = Section_Font_BODY_BOLD_FONT;
  } else if (section->is_table_header()) {
    font = Section_Font_H3_FONT;
  } else {
    font = FontForStyle(section->style(), &uppercase);
  }
  section->set_uppercase(uppercase);
  section->set_font(font);
}

void Database::ResolveSection(Section* section, const std::vector<std::string>& ids,
                              const std::map<std::string, int>& positions) {
  // The source keeps pointers to both arguments, so it must not outlive this call.
  const DatabaseSectionsResolveDataSource source(this, &ids, &positions);
  ResolveSection(section, source);
}

void Database::ResolveSectionInDocument(Section* section) {
  std::vector<std::string> ids;
  // Without a document id the list stays empty, the section is not found in it, and it is left
  // unchanged.
  if (!section->document_id().empty()) ReadIndex("Section/" + section->document_id(), &ids);
  std::map<std::string, int> positions;
  // For an id listed twice the later position wins: a, b, a maps a to 2.
  for (size_t i = 0; i < ids.size(); ++i) positions[ids[i]] = static_cast<int>(i);
  ResolveSection(section, ids, positions);
}

void Database::ResolveMessageAnnotationSections(Message* message) {
  // The has_ checks come before the mutable_ calls below, which would otherwise create an empty
  // annotation or snippet in the message.
  if (!message->has_annotation() || !message->annotation().is_last_for_annotation()) return;
  if (!message->annotation().has_snippet()) return;
  Message_Annotation_Snippet* snippet = message->mutable_annotation()->mutable_snippet();
  // Each list is resolved against itself alone, so a section present in both may get different
  // results, for example when the abbreviated list lacks its parent.
  ResolveList(snippet->mutable_sections());
  ResolveList(snippet->mutable_abbreviated_sections());
}

}  // namespace syncer
