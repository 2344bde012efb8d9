/*
 * Keeps, for each element configuration, a map from versioned resource key to content hash, and
 * turns a hash into the name of a file on disk. Initialize fills the map from the stored manifests
 * and then deletes files that it does not name; GetLocalResourcePath starts the store on demand,
 * looks up the hash and checks that the file exists. MergeHashes adds the pairs of later manifests
 * and needs a successful start first. The lock covers the map and the start state, and is not held
 * while manifests are read from the database.
 */
#include "syncer/app/runtime/element_resource_store.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Sequence 7 and name "main.js" give "7:main.js". GetLocalResourcePath builds the same key from
// its version text, so "07" would find nothing.
std::string ResourceKey(int64_t sequence, const std::string& name) {
  return std::to_string(sequence) + ":" + name;
}

void AddResources(const google::protobuf::RepeatedPtrField<proto::elements::StaticResource>& list,
                  int64_t sequence, ElementResourceStore::Hashes* hashes) {
  for (const proto::elements::StaticResource& resource : list) {
    const std::string& hash = resource.hash();
    // IsSafeNamePart lets an empty value through, hence the separate test. The resource name is
    // not checked, as only the hash goes into the file name.
    if (hash.empty() || !ElementResourceStore::IsSafeNamePart(hash)) continue;
    hashes->emplace(ResourceKey(sequence, resource.name()), hash);
  }
}

}  // namespace

void CleanPlatform(const std::string& dir, const std::set<std::string>& keep) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) {
    LOG(INFO) << "Skipping element cleanup. No such directory.";
    return;
  }
  // Collect first: deleting while reading the listing may skip entries.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  if (closedir(listing) != 0) LOG(ERROR) << "Failed to close directory.";
  for (const std::string& name : names) {
    const std::string full = dir + "/" + name;
    if (keep.count(full) > 0) continue;
    if (unlink(full.c_str()) != 0) LOG(WARN) << "Could not remove: " << full;
  }
}

ElementResourceStore::ElementResourceStore(Database* database, const std::string& resource_dir)
    : database_(database), resource_dir_(resource_dir) {}

bool ElementResourceStore::IsSafeNamePart(const std::string& value) {
  // The length 3 is needed because the literal contains a NUL, at which the string constructor
  // would otherwise stop.
  return value.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool ElementResourceStore::Initialize() {
  {
    Lock lock(&mutex_);
    if (init_state_ != INIT_NONE) return init_state_ == INIT_SUCCESS;
    if (resource_dir_.empty()) {
      init_state_ = INIT_FAILURE;
      return false;
    }
    if (mkdir(resource_dir_.c_str(), 0700) != 0 && errno != EEXIST) {
      LOG(ERROR) << "Couldn't create resource directory: " << resource_dir_;
      init_state_ = INIT_FAILURE;
      return false;
    }
  }

  // The store is read without this store's lock.
  std::vector<Parcel> parcels;
  const bool found = database_->storage()->ReadParcels(Parcel::ELEMENT_RESOURCE_MANIFEST, &parcels);

  Lock lock(&mutex_);
  // Two threads may both get here with manifests read; the second takes the first one's outcome
  // and drops its own list.
  if (init_state_ != INIT_NONE) return init_state_ == INIT_SUCCESS;
  init_state_ = INIT_SUCCESS;
  // Without manifests there is no cleaning, so a failed read does not empty the folder.
  if (!found || parcels.empty()) return true;

  HashesByConfig incoming;
  bool all_read = true;
  for (const Parcel& parcel : parcels) {
    if (!ExtractHashes(parcel, &incoming[parcel.key()])) all_read = false;
  }
  MergeHashesLocked(incoming);
  // Still under the lock, so no merge can add a name between building the keep set and deleting.
  if (all_read) CleanUnreferencedFiles();
  return true;
}

bool ElementResourceStore::GetLocalResourcePath(const std::string& element_config_id,
                                                const std::string& version, const std::string& path,
                                                std::string* file_path) {
  if (!Initialize()) return false;
  std::string hash;
  {
    // The hash is copied out so that the file check below runs without the lock.
    Lock lock(&mutex_);
    auto config = hashes_.find(element_config_id);
    if (config != hashes_.end()) {
      auto it = config->second.find(version + ":" + path);
      if (it != config->second.end()) hash = it->second;
    }
  }
  if (hash.empty() || !HasLocalFile(element_config_id, hash)) {
    LOG(ERROR) << "Element Resource(" << element_config_id << " v" << version
               << "): Unable to find file for path " << path << " with hash: " << hash;
    return false;
  }
  *file_path = LocalFileName(element_config_id, hash);
  return true;
}

void ElementResourceStore::GetHashes(const std::string& element_config_id, Hashes* out) {
  Lock lock(&mutex_);
  auto config = hashes_.find(element_config_id);
  if (config == hashes_.end()) return;
  for (const auto& entry : config->second) out->insert(entry);
}

std::string ElementResourceStore::LocalFileName(const std::string& element_config_id,
                                                const std::string& hash) const {
  // Folder "/r", id "cfg" and hash "ab12" give "/r/cfg-ab12"; the id keeps equal hashes of two
  // configurations in separate files.
  return resource_dir_ + "/" + element_config_id + "-" + hash;
}

bool ElementResourceStore::HasLocalFile(const std::string& element_config_id,
                                        const std::string& hash) const {
  struct stat info;
  return stat(LocalFileName(element_config_id, hash).c_str(), &info) == 0;
}

bool ElementResourceStore::ExtractHashes(const Parcel& parcel, Hashes* hashes) {
  CHECK(parcel.type() == Parcel::ELEMENT_RESOURCE_MANIFEST);
  CHECK(hashes);
  if (!IsSafeNamePart(parcel.key())) return false;
  ElementResourceManifest manifest;
  if (!manifest.ParseFromString(parcel.data())) {
    LOG(ERROR) << "Encountered error when parsing parcel data for " << parcel.key();
    return false;
  }
  // One sequence applies to all four lists, which share a key space: if js_files and css_files
  // both hold "a" at sequence 3, "3:a" keeps the js_files hash because it is added first.
  const int64_t sequence = manifest.resources_sequence();
  AddResources(manifest.js_files(), sequence, hashes);
  AddResources(manifest.localized_js_files(), sequence, hashes);
  AddResources(manifest.css_files(), sequence, hashes);
  AddResources(manifest.other_resources(), sequence, hashes);
  return true;
}

void ElementResourceStore::MergeHashes(const HashesByConfig& incoming) {
  Lock lock(&mutex_);
  CHECK(init_state_ == INIT_SUCCESS);
  MergeHashesLocked(incoming);
}

void ElementResourceStore::MergeHashesLocked(const HashesByConfig& incoming) {
  for (const auto& config : incoming) {
    Hashes& entry = hashes_[config.first];
    // insert leaves an existing key alone, so a later manifest cannot point a known key at another
    // file.
    for (const auto& pair : config.second) entry.insert(pair);
  }
}

void ElementResourceStore::CleanUnreferencedFiles() {
  std::set<std::string> keep;
  for (const auto& config : hashes_) {
    for (const auto& pair : config.second) keep.insert(LocalFileName(config.first, pair.second));
  }
  CleanPlatform(resource_dir_, keep);
}

}  // namespace syncer
