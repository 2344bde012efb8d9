// The local files of embedded elements' static resources (scripts, style
// sheets, other files), one folder per account.
//
// Every element configuration has a manifest, stored as a parcel, that
// names each resource of each manifest version with the content hash under
// which the content network serves it. The store remembers, per
// configuration, which hash belongs to which "<resources_sequence>:<name>"
// and answers which local file holds a resource. The pending-parcels loop
// merges the hashes of newly arrived manifests and downloads the missing
// files under LocalFileName.
//
// The folder is the store's alone: the first start deletes every file in it
// that no stored manifest names (but only when every stored manifest could
// be read, so that the files of an unreadable one are not lost).
//
// Thread-safe. The database is not owned and must outlive the store.

#ifndef SYNCER_APP_RUNTIME_ELEMENT_RESOURCE_STORE_H_
#define SYNCER_APP_RUNTIME_ELEMENT_RESOURCE_STORE_H_

#include <map>
#include <set>
#include <string>

#include "syncer.pb.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"

namespace syncer {

class Database;

// Deletes every entry of `dir` whose full name (dir + "/" + name) `keep`
// does not hold. Failures are logged and skipped.
void CleanPlatform(const std::string& dir, const std::set<std::string>& keep);

class ElementResourceStore {
 public:
  // Resource key -> content hash.
  using Hashes = std::map<std::string, std::string>;
  // Element configuration id -> its hashes.
  using HashesByConfig = std::map<std::string, Hashes>;

  enum InitState { INIT_NONE = 0, INIT_FAILURE = 1, INIT_SUCCESS = 2 };

  // No file-system access until Initialize. An empty `resource_dir` makes
  // the store fail to start.
  ElementResourceStore(Database* database, const std::string& resource_dir);
  ElementResourceStore(const ElementResourceStore&) = delete;
  ElementResourceStore& operator=(const ElementResourceStore&) = delete;

  // The one-time start: creates the folder, reads every stored manifest and
  // removes the files they do not name. Later calls return the first
  // outcome at once; a failed start is final.
  bool Initialize() EXCLUDES(mutex_);

  // The local file of resource `path` of manifest version `version` (the
  // decimal resources_sequence). False, logged, when the store holds no hash
  // for it or the file is missing.
  bool GetLocalResourcePath(const std::string& element_config_id, const std::string& version,
                            const std::string& path, std::string* file_path) EXCLUDES(mutex_);

  // Adds every (resource key, hash) of the configuration to `out`; keys
  // already in `out` keep their value.
  void GetHashes(const std::string& element_config_id, Hashes* out) EXCLUDES(mutex_);

  // resource_dir + "/" + element_config_id + "-" + hash.
  std::string LocalFileName(const std::string& element_config_id, const std::string& hash) const;
  bool HasLocalFile(const std::string& element_config_id, const std::string& hash) const;

  // Reads the binary manifest of `parcel` (an ELEMENT_RESOURCE_MANIFEST)
  // into `hashes`; the first entry of a resource key wins. False when the
  // parcel key could not be a file name or the data does not parse.
  // Resources whose hash could not be a file name are skipped. Touches no
  // state of the store.
  static bool ExtractHashes(const Parcel& parcel, Hashes* hashes);

  // Adds the pairs of `incoming` that the store lacks; existing pairs are
  // never replaced. Requires a successful Initialize.
  void MergeHashes(const HashesByConfig& incoming) EXCLUDES(mutex_);

  // Whether `value` may be part of a file name: no "/", "\" or NUL.
  static bool IsSafeNamePart(const std::string& value);

  const std::string& resource_dir() const { return resource_dir_; }

 private:
  void MergeHashesLocked(const HashesByConfig& incoming) REQUIRES(mutex_);
  void CleanUnreferencedFiles() REQUIRES(mutex_);

  Database* const database_;
  const std::string resource_dir_;
  Mutex mutex_;
  InitState init_state_ GUARDED_BY(mutex_) = INIT_NONE;
  HashesByConfig hashes_ GUARDED_BY(mutex_);
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_ELEMENT_RESOURCE_STORE_H_
