// The base layer of the core (syncer/core/base/), of which this is the
// entry point: the primitives every other layer uses (object ids, the log
// and CHECK, time, locks, base64, order keys, the flat containers, work in
// parts on a few threads). It includes only the standard library, the
// schema's generated headers and protobuf's, leveldb's Slice and its own
// files; nothing here owns anything beyond the objects a caller makes of
// it.
//
// Object ids: the byte strings that name every synced object, shared with
// the server and the editor. An object's kind is never stored beside its id;
// it is always read from the id's text:
//
//   "s:" row ";" column              cell section (CELL_SECTION)
//   "temp:s:" row ";" column         temporary or new cell section
//   "temp:" kind-char ...            temporary id of that kind
//   "temp:C:" ...                    new section (SECTION)
//   "navigation:" ...                navigation object
//   "qz:" ...                        CRM record
//   "qz-v:" a "/" b "/" user [...]   CRM record view
//   "qzd-v:" parts joined by "/"     CRM describe view (3 or 5 parts)
//   11 bytes, [3] "A" or "9"         server id; [4] is the kind character
//
// Ids come from the server and the editor: every function here accepts any
// bytes and returns. Generated ids draw from one process-wide random engine
// guarded by a mutex.

#ifndef SYNCER_CORE_BASE_ID_H_
#define SYNCER_CORE_BASE_ID_H_

#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "id.pb.h"
#include "leveldb/slice.h"

namespace syncer {

// The kind ID::Type gives an id of no kind. It is no value of
// proto::id::Type, so proto::id::Type_IsValid rejects it.
constexpr proto::id::Type kNoIdType = static_cast<proto::id::Type>(93);

class ID {
 public:
  ID() = delete;

  // The kind of `id`; kNoIdType when it matches no form. A kind character
  // without a kind value (such as "G", 6) gives its number all the same.
  static proto::id::Type Type(const leveldb::Slice& id);

  // At least 7 bytes, begins with "temp:", and is no new-section id.
  static bool IsTempId(const leveldb::Slice& id);
  // "temp:C:" plus at least two bytes, or a "temp:s:" cell section none of
  // whose parts is a temporary id.
  static bool IsNewSectionId(const leveldb::Slice& id);
  // At least 9 bytes beginning with "temp:s:".
  static bool HasTempCellSectionPrefix(const leveldb::Slice& id);
  // Begins with "s:", or HasTempCellSectionPrefix.
  static bool IsCellSectionId(const leveldb::Slice& id);
  // At least 12 bytes beginning with "navigation:".
  static bool IsNavigationId(const leveldb::Slice& id);
  // At least 4 bytes beginning with "qz:".
  static bool IsVantorelleRecordSyncerId(const leveldb::Slice& id);
  // parseVantorelleRecordViewSyncerId yields 3 parts, or 4 whose fourth is
  // a thread id.
  static bool IsVantorelleRecordViewSyncerId(const leveldb::Slice& id);
  // parseVRDVId yields 3 or 5 parts.
  static bool IsVRDVId(const leveldb::Slice& id);
  // VANTORELLE_RECORD_DESCRIBE_VIEW for 3 parts, else
  // VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW; meant for ids passing IsVRDVId.
  static proto::id::Type GetVRDVIdType(const leveldb::Slice& id);
  static bool IsMessageId(const leveldb::Slice& id);
  // Type(id) is a value of proto::id::Type.
  static bool IsValid(const leveldb::Slice& id);
  // A temporary id whose kind character names a value of proto::id::Type.
  static bool IsValidTempId(const leveldb::Slice& id);

  // The row part of a cell-section id: after "temp:s:" (or "s:") up to the
  // first ";" or the end.
  static std::string GetRowId(const std::string& cell_section_id);
  // The text after the first ";"; the whole id when it holds none.
  static std::string GetColId(const std::string& cell_section_id);

  // The parts of a CRM record-view id found before the first part that does
  // not match: the two 15- or 18-byte parts, then the user id (or user id,
  // "/" and thread id), then, with a thread, the thread id alone.
  static std::vector<std::string> parseVantorelleRecordViewSyncerId(const std::string& id);
  // The "/"-separated parts after "qzd-v:"; adjacent separators give an
  // empty part, a final one gives none. Empty for other ids.
  static std::vector<std::string> parseVRDVId(const std::string& id);

  // "A"-"Z" give 0-25, "a"-"z" 26-51, "0"-"9" 52-61; other bytes kNoIdType.
  static proto::id::Type TypeFromChar(char c);
  // The inverse for kinds 0-61; ends the process for any other kind.
  static char CharFromType(proto::id::Type type);

  // 32 random lowercase hexadecimal digits.
  static std::string NewRandomHexId();
  // "temp:" + kind character + 31 random hex digits (37 bytes).
  static std::string NewTempId(proto::id::Type type);
  // Uniform in [0, 32767].
  static int RandomTagNumber();
  // Three characters of "A"-"Z", "a"-"f" for the low 15 bits of `number`.
  static std::string EncodeTag(int number);
  // "temp:A:" + tag + a random hex id.
  static std::string NewTempThreadId(const std::string& tag);
  // An 11-byte id in the server form: bytes 0-3 are the prefix's first four
  // bytes (random letters and "A" where the prefix has none), byte 4 the
  // kind character, byte 5 "A", bytes 6-10 random letters.
  static std::string NewId(proto::id::Type type, const std::string& prefix);
  // `n` random characters of [0-9A-Za-z].
  static std::string RandomAlphanumeric(size_t n);

  // The kinds stored under a root of the kind of `root_id`; empty for kinds
  // that are no roots.
  static std::set<proto::id::Type> TypesInRoot(const std::string& root_id);

  // The process-wide id engine, seeded on the first call. The generators
  // above hold the id mutex around their draws; a caller drawing from the
  // engine directly is not serialised with them.
  static std::mt19937& RandomEngine();
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_ID_H_
