/*
 * Composes the store's keys by plain concatenation, so that all records sharing a prefix lie next
 * to each other and can be scanned together. Object keys branch on the kind, with HasObjectKey as
 * the gate for kinds that come from outside; the parcel keys share one helper, and the snapshot
 * keys end in an encoded time. Since parts are not escaped, a key can be split again only where
 * its leading parts hold no slash.
 */
#include "syncer/core/store/keys.h"

#include <set>
#include <vector>

#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/sort_value.h"

namespace syncer {

namespace {

// The character of a parcel type inside parcel keys.
char ParcelTypeChar(Parcel_Type type) {
  // The bound keeps the result within 'A' to 'Z': type 2 gives 'C' and type 25 gives 'Z'.
  CHECK((int)type < 26);
  return static_cast<char>('A' + type);
}

std::string ParcelFamilyKey(const char* prefix, Parcel_Type type,
                            const std::string& key) {
  std::string result = prefix;
  result += ParcelTypeChar(type);
  result += '/';
  result += key;
  return result;
}

}  // namespace

// Keep this in step with the switch in ObjectKey: a kind accepted here is passed straight on to it
// by the overload that answers false.
bool HasObjectKey(int kind) {
  switch (kind) {
    case proto::id::VANTORELLE_RECORD:
    case proto::id::VANTORELLE_RECORD_VIEW:
    case proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW:
    case proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      return true;
    default:
      return kind >= 0 && kind < 62;
  }
}

std::string ObjectKey(int kind, const std::string& id) {
  CHECK(kind >= 0);
  std::string key = kObjectPrefix;
  switch (kind) {
    case proto::id::VANTORELLE_RECORD:
      key += "qz";
      break;
    case proto::id::VANTORELLE_RECORD_VIEW: {
      // A record view is filed under its user (three parts) or its thread
      // (four parts).
      key += "qz-v";
      const std::vector<std::string> parts =
          ID::parseVantorelleRecordViewSyncerId(id);
      // The last part becomes a directory of its own, so parts x, y, u give "object/qz-v/u/" + id
      // and one owner's views can be scanned together. With another number of parts the id goes
      // directly under "object/qz-v/".
      if (parts.size() == 3 || parts.size() == 4) {
        key += '/';
        key += parts.back();
      }
      break;
    }
    case proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW:
    case proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW: {
      // Filed under the second part; an id without one goes under the type
      // part alone, like the empty id of the whole-kind prefix.
      key += "qzd-v";
      const std::vector<std::string> parts = ID::parseVRDVId(id);
      if (parts.size() >= 2) {
        key += '/';
        key += parts[1];
      }
      break;
    }
    default:
      key += ID::CharFromType(static_cast<proto::id::Type>(kind));
      break;
  }
  // This slash also separates kinds whose type parts begin alike: a scan of "object/qz/" does not
  // reach "object/qz-v/".
  key += '/';
  key += id;
  return key;
}

bool ObjectKey(int kind, const std::string& id, std::string* key) {
  // Cleared before `id` is read, so `id` and `*key` must be different strings.
  key->clear();
  if (!HasObjectKey(kind)) return false;
  *key = ObjectKey(kind, id);
  return true;
}

bool ObjectKey(const std::string& id, std::string* key) {
  return ObjectKey(ID::Type(id), id, key);
}

std::string TempIdKey(const std::string& temp_id) {
  return kTempIdPrefix + temp_id;
}

std::string DirtyKey(const std::string& id) { return kDirtyPrefix + id; }

std::string ChunkPrefix(const std::string& container) {
  return kChunkPrefix + container + "/";
}

// The container must not contain '/', because FindChunkSeparatorIndex splits at the first one; the
// chunk may.
std::string ChunkKey(const std::string& container, const std::string& chunk) {
  return ChunkPrefix(container) + chunk;
}

std::string DirtyChunkKey(const std::string& container,
                          const std::string& chunk) {
  return kDirtyChunkPrefix + container + "/" + chunk;
}

// For the tail "t1/r/2" the answer is 2: container "t1", chunk "r/2". A tail that begins with '/'
// also gives 0, but without the warning.
int FindChunkSeparatorIndex(const leveldb::Slice& tail) {
  for (size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] == '/') return static_cast<int>(i);
  }
  LOG(WARN) << "Failed to find separator index: " << tail.ToString();
  return 0;
}

std::string ParcelKey(Parcel_Type type, const std::string& key) {
  return ParcelFamilyKey(kParcelDataPrefix, type, key);
}

std::string ParcelPendingKey(Parcel_Type type, const std::string& key) {
  return ParcelFamilyKey(kParcelPendingPrefix, type, key);
}

std::string ParcelDownloadKey(Parcel_Type type, const std::string& key,
                              const std::string& version) {
  return ParcelFamilyKey(kParcelDownloadPrefix, type, key) + "/" + version;
}

// The final slash keeps the snapshots of document "d1" apart from those of "d12".
std::string LocalDocumentSnapshotPrefix(const std::string& document_id) {
  return kLocalDocumentSnapshotsPrefix + document_id + "/";
}

std::string LocalDocumentSnapshotKey(const std::string& document_id,
                                     int64_t time_usec) {
  // Ascending order makes a scan of the document's prefix run from the oldest snapshot to the
  // newest. The cast turns a negative time into a very large value.
  return LocalDocumentSnapshotPrefix(document_id) +
         EncodeSortValue(static_cast<uint64_t>(time_usec),
                         /*descending=*/false);
}

// The key holds the time alone, so the metadata of all documents forms one run in time order, and
// equal times give the same key.
std::string LocalDocumentSnapshotMetadataKey(int64_t time_usec) {
  return kLocalDocumentSnapshotsMetadataPrefix +
         EncodeSortValue(static_cast<uint64_t>(time_usec),
                         /*descending=*/false);
}

bool IsNumericIndex(const std::string& name) {
  // Built on the first call and never destroyed, so lookups stay valid while the process shuts
  // down.
  static const std::set<std::string>* const kNames =
      new std::set<std::string>{
          "Thread/all",           "Thread/created",
          "Thread/private",       "Thread/messages/all",
          "Thread/messages/unread", "Thread/unread",
          "Thread/channel/all",   "Thread/shared",
          "Signal/all",           "Signal/unread",
          "Thread/chat/all"};
  // The workgroup lists are named "Thread/workgroup/" + workgroup id and
  // the reply chains "Message/reply-chain/" + thread id.
  static const char* const kPrefixes[] = {"Thread/workgroup",
                                          "Message/reply-chain"};
  if (kNames->count(name)) return true;
  for (const char* prefix : kPrefixes) {
    // These match by beginning, unlike the exact names above: "Thread/workgroup/w1" is numeric,
    // while "Thread/all/x" is not.
    if (leveldb::Slice(name).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace syncer
