// The key layout of the account's store. Every family starts with a fixed
// lower-case prefix ending in '/'; the parts of a key are joined with '/' and
// copied verbatim. Numbers inside keys are 8-byte sort values
// (syncer/core/store/sort_value.h).

#ifndef SYNCER_CORE_STORE_KEYS_H_
#define SYNCER_CORE_STORE_KEYS_H_

#include <cstdint>
#include <string>

#include "leveldb/slice.h"
#include "syncer.pb.h"

namespace syncer {

// Family prefixes.
// "object/" T "/" id: a whole object, local-only fields included.
constexpr char kObjectPrefix[] = "object/";
// "tempid/" temporary id: the real id that replaced it.
constexpr char kTempIdPrefix[] = "tempid/";
// "dirty/" id: empty; present while the object has unsent or unanswered
// edits.
constexpr char kDirtyPrefix[] = "dirty/";
// "chunk/" thread id "/" row id: a syncer::CellChunk.
constexpr char kChunkPrefix[] = "chunk/";
// "dchunk/" thread id "/" row id: empty; the dirty marker of a cell chunk.
constexpr char kDirtyChunkPrefix[] = "dchunk/";
// "parcel/data/" P "/" key: a stored syncer::Parcel.
constexpr char kParcelDataPrefix[] = "parcel/data/";
// "parcel/pending/" P "/" key: a syncer::Parcel waiting to be fetched.
constexpr char kParcelPendingPrefix[] = "parcel/pending/";
// "parcel/download/" P "/" key "/" version: a queued parcel download.
constexpr char kParcelDownloadPrefix[] = "parcel/download/";
// "local-document-snapshots/" document id "/" E(save time): a
// syncer::LocalDocumentSnapshot.
constexpr char kLocalDocumentSnapshotsPrefix[] = "local-document-snapshots/";
// "local-document-snapshots-metadata/" E(save time): a
// syncer::LocalDocumentSnapshotMetadata.
constexpr char kLocalDocumentSnapshotsMetadataPrefix[] =
    "local-document-snapshots-metadata/";
// The whole key of the total snapshot size, in decimal.
constexpr char kLocalDocumentSnapshotsStorageSizeKey[] =
    "local-document-snapshots-storage-size/";
// "fragment_collection/" collection id ["/" extra id]: a
// proto::fragments::CollectionData.
constexpr char kFragmentCollectionPrefix[] = "fragment_collection/";
// "fragment/" collection id ["/" extra id] ">/" fragment id: a
// proto::fragments::Fragment.
constexpr char kFragmentPrefix[] = "fragment/";
// "index/" index name "/" sort value "#" id: the id.
constexpr char kIndexPrefix[] = "index/";
// "checksum/" family "/" id: the checksum records.
constexpr char kChecksumPrefix[] = "checksum/";
// "preference/" name: the preference's value.
constexpr char kPreferencePrefix[] = "preference/";

// Whether objects of `kind` are stored under "object/" keys: kinds 0-61
// under their kind character, and the CRM kinds VANTORELLE_RECORD,
// VANTORELLE_RECORD_VIEW, VANTORELLE_RECORD_DESCRIBE_VIEW and
// VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW. Cell sections live in cell chunks
// and no other kind is stored as an object.
bool HasObjectKey(int kind);

// "object/" T "/" id, for a kind chosen by the calling code; a kind without
// an object key ends the process. With an empty id it is the prefix of all
// objects of the kind.
std::string ObjectKey(int kind, const std::string& id);

// The same for a kind or an id that came from outside (the server, the
// editor): answers false and leaves *key empty when the kind has no object
// key, so that the caller can refuse the request.
bool ObjectKey(int kind, const std::string& id, std::string* key);
// The object key of `id` under the kind its text names (syncer::ID::Type);
// false for an id of no stored kind.
bool ObjectKey(const std::string& id, std::string* key);

// "tempid/" + temporary id.
std::string TempIdKey(const std::string& temp_id);
// "dirty/" + id; with an empty id, the prefix of the whole family.
std::string DirtyKey(const std::string& id);

// "chunk/" + container + "/".
std::string ChunkPrefix(const std::string& container);
// "chunk/" + container + "/" + chunk.
std::string ChunkKey(const std::string& container, const std::string& chunk);
// "dchunk/" + container + "/" + chunk.
std::string DirtyChunkKey(const std::string& container,
                          const std::string& chunk);
// The index of the first '/' in the part of a "chunk/" or "dchunk/" key after
// its prefix, which splits it into container and chunk; 0, with a warning,
// when there is none.
int FindChunkSeparatorIndex(const leveldb::Slice& tail);

// "parcel/data/" P "/" key, where P is 'A' plus the type.
std::string ParcelKey(Parcel_Type type, const std::string& key);
// "parcel/pending/" P "/" key.
std::string ParcelPendingKey(Parcel_Type type, const std::string& key);
// "parcel/download/" P "/" key "/" version.
std::string ParcelDownloadKey(Parcel_Type type, const std::string& key,
                              const std::string& version);

// "local-document-snapshots/" + document id + "/".
std::string LocalDocumentSnapshotPrefix(const std::string& document_id);
// That prefix + the save time as an ascending sort value.
std::string LocalDocumentSnapshotKey(const std::string& document_id,
                                     int64_t time_usec);
// "local-document-snapshots-metadata/" + the save time, ascending.
std::string LocalDocumentSnapshotMetadataKey(int64_t time_usec);

// Whether the sort values of the index `name` are numbers (descending
// unsigned values) that the editor receives decoded.
bool IsNumericIndex(const std::string& name);

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_KEYS_H_
