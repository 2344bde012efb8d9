// Section resolution: the display-only fields of a stored section
// (in_checklist, is_list_header, table_col_number, table_col_width,
// is_table_header, uppercase, font) computed from its neighbours.
//
// The neighbours come from a data source, an ordered list of sections with
// lookup by id: the sections of a document as stored (its "Section/" index
// over the object store), or the sections carried inside a message
// annotation's snippet. A source only points to what it reads; the caller
// keeps those alive and unchanged while it is used. The resolution itself is
// offered by syncer::Database (ResolveSection and the operations beside it).

#ifndef SYNCER_CORE_DATABASE_SECTION_RESOLUTION_H_
#define SYNCER_CORE_DATABASE_SECTION_RESOLUTION_H_

#include <map>
#include <string>
#include <vector>

#include "google/protobuf/repeated_field.h"
#include "syncer.pb.h"

namespace syncer {

class Database;

class SectionsResolveDataSource {
 public:
  SectionsResolveDataSource() = default;
  virtual ~SectionsResolveDataSource() = default;
  SectionsResolveDataSource(const SectionsResolveDataSource&) = delete;
  SectionsResolveDataSource& operator=(const SectionsResolveDataSource&) = delete;

  // Fills `out` with the section `id`; false when the source has none.
  virtual bool LoadSection(const std::string& id, Section* out) const = 0;
  // The id at `position`, which must lie in [0, size()).
  virtual std::string IdAt(int position) const = 0;
  // The position of `id`; -1 when absent.
  virtual int IndexOf(const std::string& id) const = 0;
  virtual int size() const = 0;
};

// The sections of a document as stored: `ids` in document order, with
// `positions` mapping each id to its position in `ids`. Sections are loaded
// through `database`, following temporary ids. Owns none of the three.
class DatabaseSectionsResolveDataSource : public SectionsResolveDataSource {
 public:
  DatabaseSectionsResolveDataSource(Database* database, const std::vector<std::string>* ids,
                                    const std::map<std::string, int>* positions);

  bool LoadSection(const std::string& id, Section* out) const override;
  // Throws std::out_of_range outside the list.
  std::string IdAt(int position) const override;
  int IndexOf(const std::string& id) const override;
  int size() const override;

 private:
  Database* const database_;
  const std::vector<std::string>* const ids_;
  const std::map<std::string, int>* const positions_;
};

// The sections of one list of a message annotation's snippet (sections or
// abbreviated_sections); the first section of an id stands for it.
class MessageAnnotationSectionsResolveDataSource : public SectionsResolveDataSource {
 public:
  explicit MessageAnnotationSectionsResolveDataSource(
      const google::protobuf::RepeatedPtrField<Section>* sections);

  bool LoadSection(const std::string& id, Section* out) const override;
  std::string IdAt(int position) const override;
  int IndexOf(const std::string& id) const override;
  int size() const override;

 private:
  const google::protobuf::RepeatedPtrField<Section>* const sections_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_DATABASE_SECTION_RESOLUTION_H_
