/*
 * Turns an account id, a data directory and an API address into a store folder, opens the LevelDB
 * store there and builds the objects that work on it. The address matters twice: a development
 * host gets a folder of its own, and a production host supplies the account's e-mail domain. Open
 * must succeed before Empty or ApplySyncerResponse is called, since both go straight through the
 * pointers it fills. ApplySyncerResponse then passes each server answer to the checksum records,
 * presence, preferences and object store, and moves the sync checkpoints last. The static wipe
 * functions need only a path or an account and no open store.
 */
#include "syncer/core/database/database.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <system_error>

#include "api.pb.h"
#include "leveldb/db.h"
#include "leveldb/env.h"
#include "leveldb/options.h"
#include "rollouts.pb.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"

namespace syncer {

const char kQaHost[] = "qa.syncer.internal";
const char kDevelopmentDomain[] = "dev.syncer.internal";
const char kDefaultDomain[] = "syncer.internal";

namespace {

// Both versions are the last part of a store folder's name, so changing one makes Open look in a
// different folder.
constexpr char kStoreVersion[] = "2.0";
constexpr char kSecondEngineVersion[] = "2.1";
constexpr int kMaxOpenFiles = 20;
constexpr int kBloomBitsPerKey = 10;

// Preference keys as stored on disk; a renamed key reads as unset in existing stores. The
// min_updated, update_checkpoint and first_response keys together decide Empty().
constexpr char kBacklogUpdatedUsec[] = "backlog_updated_usec";
constexpr char kZeroPartialUsec[] = "zero_partial_usec";
constexpr char kMinUpdatedUsec[] = "min_updated_usec";
constexpr char kUpdateCheckpointUsec[] = "update_checkpoint_usec";
constexpr char kUpdateInboxFirstResponseComplete[] = "update_inbox_first_response_complete";
constexpr char kRocksdbMigrationFinished[] = "rocksdb_migration_finished";

// The host of an address "scheme://[user@]host[:port][/...]" (or of one
// without a scheme), lower-cased; "" when there is none.
std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  // The last '@' counts, so one inside the user part does not end up in the host.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host;
  // An IPv6 literal holds colons itself, so it is cut at its bracket and not at the first ':'.
  // "[::1]:80" gives "[::1]", brackets included.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    host = authority.substr(0, close == std::string::npos ? authority.size() : close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  // Only ASCII letters change, so the result does not depend on the process locale.
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

// Whether `host` is `domain` or a name under it.
bool HostInDomain(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  // The dot check keeps a mere suffix out: for "localhost", "a.localhost" has '.' at index 1 and
  // passes, while "mylocalhost" has 'y' there and fails.
  return host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// The account's own e-mail domain: the API host without "api." for a
// production address of the plain form, else the default domain.
std::string OwnDomain(const std::string& api_url, bool development) {
  // Never destroyed: a wipe may run from another static's destructor.
  static const std::regex* const kApiUrl = new std::regex("https?://(?:api\\.)?([a-z0-9-\\.]+)/?");
  std::smatch match;
  if (!development && std::regex_match(api_url, match, *kApiUrl)) return match[1].str();
  return kDefaultDomain;
}

// Creates `path` owner-only unless it exists; true when it exists then.
bool CreatePrivateDirectory(const std::string& path) {
  // Makes one level only, so a parent has to be created first. An existing directory keeps the
  // mode it has.
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return true;
  LOG(ERROR) << "Could not create " << path << ": " << std::strerror(errno);
  return false;
}

// Whether the preference holds a value.
bool IsSet(Preferences* preferences, const char* name) { return !preferences->Read(name).empty(); }

}  // namespace

// The answer chooses the "local." part of the store folder name, so a changed rule here sends
// affected accounts to another, possibly empty, store.
bool IsDevelopmentHost(const std::string& api_url) {
  const std::string host = UrlHost(api_url);
  if (host == "localhost" || HostInDomain(host, "localhost")) return true;
  if (host == kQaHost) return true;
  if (HostInDomain(host, kDevelopmentDomain)) return true;
  static const std::regex* const kIpv4Url =
      new std::regex("https?://\\d+\\.\\d+\\.\\d+\\.\\d+(?::\\d+)?/?");
  return std::regex_match(api_url, *kIpv4Url);
}

Database::Database() = default;

Database::Database(int64_t snapshot_storage_capacity)
    : snapshot_storage_capacity_(snapshot_storage_capacity), has_snapshot_storage_capacity_(true) {}

Database::~Database() {
  // The users first, then what they point to: the store and the options
  // with its filter policy last.
  presence_.reset();
  indexes_.reset();
  storage_.reset();
  preferences_.reset();
  local_indexes_.reset();
  checksum_.reset();
  // Storage, Indexes, Preferences and Checksum were built on this raw pointer, so it goes after
  // them.
  db_.reset();
  options_.reset();
}

// The character set is built with an explicit length of 4, because a plain literal would end at
// the NUL and lose the '.' behind it.
bool Database::IsSafeUserId(const std::string& user_id) {
  // No ".": the names beside a store folder ("<id>.2.0.old-...") would
  // otherwise be another account's store folder.
  return !user_id.empty() &&
         user_id.find_first_of(std::string("/\\\0.", 4)) == std::string::npos;
}

bool Database::StoreFolder(const std::string& user_id, const std::string& directory,
                           const std::string& api_url, const std::string& version,
                           std::string* path) {
  if (!IsSafeUserId(user_id)) {
    LOG(ERROR) << "Refused store folder for the user id '" << user_id
               << "': a user id is not empty and holds no '/', '\\', NUL or '.'";
    return false;
  }
  *path = directory + "/" + user_id + "." + (IsDevelopmentHost(api_url) ? "local." : "") + version;
  return true;
}

bool Database::Open(const std::string& user_id, const std::string& directory,
                    const std::string& api_url, bool wipe_first, bool create_if_missing,
                    bool unused, leveldb::Status* open_status, leveldb::Status* repair_status) {
  CHECK(!db_);
  user_id_ = user_id;
  const bool development = IsDevelopmentHost(api_url);
  api_url_ = api_url;
  std::string second_engine_path;
  // Both folders are worked out before anything touches the disk, so a refused id neither wipes
  // nor creates anything.
  if (!StoreFolder(user_id_, directory, api_url_, kStoreVersion, &path_) ||
      !StoreFolder(user_id_, directory, api_url_, kSecondEngineVersion, &second_engine_path)) {
    if (open_status != nullptr) {
      *open_status = leveldb::Status::InvalidArgument(
          "refused user id", "a user id is not empty and holds no '/', '\\', NUL or '.'");
    }
    return false;
  }

  options_ = std::make_unique<db::Options>();
  options_->SetCreateIfMissing(create_if_missing);
  options_->SetMaxOpenFiles(kMaxOpenFiles);
  options_->SetBloomFilterBitsPerKey(kBloomBitsPerKey);
  // engine_options_ is written directly here and below, each time after PrepareEngineOptions.
  if (env_ != nullptr) {
    options_->PrepareEngineOptions();
    options_->engine_options_->env = env_;
  }
  options_->repair_helper_ = repair_helper_;
  options_->repair_deadline_ms_ = repair_deadline_ms_;
  if (write_buffer_size_ != 0) {
    options_->PrepareEngineOptions();
    options_->engine_options_->write_buffer_size = write_buffer_size_;
  }

  // Comes before the folders are created, since a wipe deletes the store folder that the next step
  // makes again.
  if (wipe_first) {
    WipeDatabase(path_);
    WipeDatabase(second_engine_path);
  }
  // The replica holds private data: the folders it creates are the owner's
  // alone.
  if (create_if_missing && (!CreatePrivateDirectory(directory) || !CreatePrivateDirectory(path_))) {
    if (open_status != nullptr) *open_status = leveldb::Status::IOError(path_, "cannot create");
    return false;
  }

  // The damage checks use the same environment as the engine, so both look at the same files even
  // when a test replaced it.
  leveldb::Env* env =
      options_->engine().env != nullptr ? options_->engine().env : leveldb::Env::Default();
  db::DB* db = nullptr;
  leveldb::Status status;
  std::string damage;
  if (db::NeedsRepair(env, path_, &damage)) {
    // Opened as it is, the engine would either use the damaged store or,
    // without CURRENT, create an empty one over its tables.
    LOG(ERROR) << "SYNCER DB at " << path_ << " needs repair: " << damage;
    // Reported as corruption so that damage found beforehand takes the same repair path below as
    // damage the engine finds itself.
    status = leveldb::Status::Corruption(path_, damage);
  } else {
    status = db::DB::Open(*options_, path_, &db, db::LEVELDB);
    db_.reset(db);
  }
  // Holds the first attempt only. After a successful repair Open returns true while *open_status
  // still says Corruption.
  if (open_status != nullptr) *open_status = status;
  if (!status.ok()) {
    // Only a store whose files are damaged is rebuilt; a store another
    // process holds, a missing one or an I/O failure is left as it is.
    if (!status.IsCorruption()) {
      LOG(ERROR) << "Could not open " << path_ << ": " << status.ToString();
      return false;
    }
    // A repair that died once dies again: the store stays as it is until
    // it is wiped.
    std::string failure;
    // Asked before RepairDB, so an earlier failed repair ends the open here with the files
    // unchanged.
    if (db::RepairFailed(env, path_, &failure)) {
      LOG(ERROR) << "SYNCER Repair of DB at " << path_
                 << " was tried and failed, it is not tried again: " << failure;
      if (repair_status != nullptr) {
        *repair_status = leveldb::Status::Corruption(path_, "repair was tried and failed");
      }
      return false;
    }
    status = db::RepairDB(path_, *options_);
    if (repair_status != nullptr) *repair_status = status;
    // The marker is cleared only once the repair succeeded. If clearing fails, Open fails too,
    // although *repair_status is then OK.
    if (!status.ok() || !db::ClearDamageMarker(env, path_)) {
      LOG(ERROR) << "SYNCER Unable to repair DB at " << path_;
      return false;
    }
    LOG(INFO) << "SYNCER Repaired DB at " << path_;
    // One more attempt and no second repair; a failure here is logged but does not reach
    // *open_status.
    status = db::DB::Open(*options_, path_, &db, db::LEVELDB);
    db_.reset(db);
    if (!status.ok()) {
      LOG(ERROR) << "Could not open " << path_ << ": " << status.ToString();
      return false;
    }
  }
  CHECK(db_);

  // Preferences come first because the rollout state is read through them, and both the check
  // below and LocalIndexes need it.
  preferences_ = std::make_unique<Preferences>(db_.get());
  proto::rollouts::RolloutState rollout;
  preferences_->GetRolloutState(&rollout);
  // OpenRocksDB answers NotSupported for every path, so either flag only leads to the log line and
  // the store opened above stays in use.
  if (IsSet(preferences_.get(), kRocksdbMigrationFinished) || rollout.syncer_db_migration()) {
    db::DB* second = nullptr;
    const leveldb::Status transfer = OpenRocksDB(second_engine_path, &second);
    LOG(ERROR) << "DB transfer failed: " << transfer.ToString() << ", continuing with old database";
  }
  LOG(INFO) << "SYNCER Opened DB at " << path_;

  // LocalIndexes, Presence and Checksum precede Storage, which receives raw pointers to them.
  local_indexes_ = std::make_unique<LocalIndexes>(user_id_, rollout);
  presence_ = std::make_unique<Presence>(user_id_);
  checksum_ = std::make_unique<Checksum>(db_.get());
  storage_ = has_snapshot_storage_capacity_
                 ? std::make_unique<Storage>(db_.get(), checksum_.get(), local_indexes_.get(),
                                             presence_.get(), snapshot_storage_capacity_)
                 : std::make_unique<Storage>(db_.get(), checksum_.get(), local_indexes_.get(),
                                             presence_.get());
  indexes_ = std::make_unique<Indexes>(db_.get());

  Autocomplete* autocomplete = local_indexes_->autocomplete();
  // The autocomplete's own mutex guards the domain; it is held until Open returns.
  Lock lock(autocomplete->mutex());
  autocomplete->set_own_domain(OwnDomain(api_url_, development));
  return true;
}

// Answers false, without touching the counters, while no store is open.
bool Database::recent_edits_may_be_lost() const {
  return db_ && (db_->dropped_log_bytes() > 0 || db_->lost_tables() > 0);
}

leveldb::Status Database::OpenRocksDB(const std::string& path, db::DB** db) {
  *db = nullptr;
  return leveldb::Status::NotSupported("RocksDB not supported");
}

// Uses the default environment and fresh options, so neither set_env_for_testing nor Open's
// settings apply to a wipe.
bool Database::WipeDatabase(const std::string& path) {
  LOG(INFO) << "Destroying old database files at: " << path;
  db::Options options;
  // The engine removes only its own files; the damage marker goes first.
  db::ClearDamageMarker(leveldb::Env::Default(), path);
  const leveldb::Status status = db::DestroyDB(path, options);
  if (!status.ok()) {
    LOG(ERROR) << "Failed to destroy the database: " << status.ToString();
    return false;
  }
  return true;
}

// `api_url` must be of the same kind, development or not, as the one the store was opened with, or
// the other folder is wiped.
bool Database::WipeDatabase(const std::string& user_id, const std::string& directory,
                            const std::string& api_url) {
  std::string path;
  std::string second_engine_path;
  if (!StoreFolder(user_id, directory, api_url, kStoreVersion, &path) ||
      !StoreFolder(user_id, directory, api_url, kSecondEngineVersion, &second_engine_path)) {
    return false;
  }
  // Both results are taken before they are combined; a direct && would skip the second folder when
  // the first wipe failed.
  const bool wiped = WipeDatabase(path);
  const bool second_wiped = WipeDatabase(second_engine_path);
  return wiped && second_wiped;
}

// One stored value is enough to make this false. The preferences are read anew on each call, so it
// reflects checkpoints written a moment earlier.
bool Database::Empty() {
  return !IsSet(preferences_.get(), kMinUpdatedUsec) &&
         !IsSet(preferences_.get(), kUpdateCheckpointUsec) &&
         !IsSet(preferences_.get(), kUpdateInboxFirstResponseComplete);
}

// Steps already applied are not undone when a later one fails. The answer then comes again from
// the unchanged checkpoints, so every step has to bear being repeated.
bool Database::ApplySyncerResponse(const proto::api::SyncerResponse& response, Changes* changes,
                                   Source_Type source) {
  if (response.root_ids_to_destroy_size() != 0) {
    checksum_->AddRootsBeingDestroyed(response.root_ids_to_destroy());
  }
  // Runs after the destroy list is added, so a root named in both lists is taken out again and
  // counts as one to sync.
  if (response.root_ids_to_sync_size() != 0) {
    checksum_->RemoveRootsBeingDestroyed(response.root_ids_to_sync());
  }
  const Payload& payload = response.payloads();

  // Written only while unset, so the time of the first zero-partial answer survives later ones.
  if (source == Source_Type_ZERO_PARTIAL && !IsSet(preferences_.get(), kZeroPartialUsec)) {
    preferences_->Write(kZeroPartialUsec, std::to_string(timestamp()));
  }
  if (payload.sessions_size() != 0 || payload.presence_updates_size() != 0) {
    presence_->ApplyUpdates(payload.sessions(), payload.presence_updates(), changes);
  }
  if (payload.has_rollout_state()) preferences_->SetRolloutState(payload.rollout_state(), changes);

  // Every tombstone is tried; a failed one keeps the checkpoints where they
  // are, so it comes again with the next fetch.
  bool outcome = true;
  for (const proto::id::GroupTombstone& tombstone : response.group_tombstones()) {
    if (!storage_->Tombstone(tombstone, changes)) outcome = false;
  }
  // A failed payload returns at once, before receipts and checkpoints; a failed tombstone still
  // lets the payload and receipts be applied.
  if (!storage_->ApplyPayload(payload, changes, source)) return false;

  // Receipts before checkpoints: a receipt that failed must not be skipped
  // by a checkpoint that moved past its answer.
  for (const proto::api::RootData& root_data : response.group_marker_updates()) {
    if (!checksum_->UpdateRootReceipt(root_data, changes)) outcome = false;
  }
  // Reached after each tombstone and receipt was tried; one failure among them is enough to hold
  // back the checkpoints below.
  if (!outcome) return false;

  // Unlike the next two values, this one is stored whatever the source and even in an empty store.
  if (payload.has_backlog_updated_usec()) {
    preferences_->Write(kBacklogUpdatedUsec, std::to_string(payload.backlog_updated_usec()));
  }
  // Only these four sources may set the first checkpoint. In an empty store an answer from another
  // source with min_updated_usec 500 leaves it unset; a PARTIAL one stores "500", after which
  // Empty() is false and other sources may advance it.
  const bool load_source = source == Source_Type_PARTIAL || source == Source_Type_ZERO_PARTIAL ||
                           source == Source_Type_USER_ACTION || source == Source_Type_LOAD_OBJECT;
  if (payload.has_min_updated_usec() && (load_source || !Empty())) {
    preferences_->Write(kMinUpdatedUsec, std::to_string(payload.min_updated_usec()));
  }
  // For another source and an empty store the block above wrote nothing, so Empty() still holds
  // and both checkpoints are skipped together.
  if (payload.has_update_checkpoint_usec() && (load_source || !Empty())) {
    preferences_->Write(kUpdateCheckpointUsec, std::to_string(payload.update_checkpoint_usec()));
  }
  return true;
}

}  // namespace syncer
