// The root of one signed-in account's local replica. The database opens (and
// when it is corrupt, repairs) the account's store folder, owns the store
// wrapper and everything built on it (object store, persistent indexes,
// checksum records, preferences, local indexes, presence), wipes store
// folders, applies the server's sync responses and runs the store's side of
// the save cycle (claims, save answers, local saves).
//
// The host creates one per account and opens it once on its main thread
// before the application runtime exists. The owned pointers are written only
// by Open and the destructor; afterwards any thread reads them, and each
// owned object guards its own state. The database has no lock of its own.

#ifndef SYNCER_CORE_DATABASE_H_
#define SYNCER_CORE_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "id.pb.h"
#include "leveldb/status.h"
#include "syncer.pb.h"

namespace leveldb {
class Env;
}  // namespace leveldb

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace proto {
namespace api {
class SavePayloadsRequest;
class SyncerResponse;
}  // namespace api
}  // namespace proto

namespace syncer {

class Changes;
class Checksum;
class Indexes;
class LocalIndexes;
class Preferences;
class Presence;
class Storage;

namespace db {
class DB;
struct Options;
}  // namespace db

// The host of the QA endpoint and the domain of the development endpoints,
// whose stores live in folders of their own; the domain that stands for the
// account's own e-mail domain when the API address names none.
extern const char kQaHost[];
extern const char kDevelopmentDomain[];
extern const char kDefaultDomain[];

// Whether `api_url` is a local, QA or development endpoint: its host is
// "localhost", the QA host or under the development domain, or the whole
// address is an IPv4 address with an optional port and slash.
bool IsDevelopmentHost(const std::string& api_url);

class Database {
 public:
  Database();
  // `snapshot_storage_capacity` replaces the object store's default bound
  // of the local document snapshots.
  explicit Database(int64_t snapshot_storage_capacity);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Whether `user_id` may name a store folder: not empty, no "/", "\\",
  // NUL or "..", and no leading ".", so the folder stays inside the data
  // directory.
  static bool IsSafeUserId(const std::string& user_id);
  // The folder of the account's store: directory + "/" + user id + "." +
  // ("local." for a development host) + `version` ("2.0", or "2.1" for the
  // unsupported second engine). False for an unsafe user id.
  static bool StoreFolder(const std::string& user_id, const std::string& directory,
                          const std::string& api_url, const std::string& version,
                          std::string* path);

  // Opens the account's store and builds every owned object; true when all
  // exist. Only a corrupt store is repaired (and opened once more); any
  // other failure, such as a store another process holds, is returned.
  // `open_status` and `repair_status` (both may be null) receive the first
  // open's and the repair's status. `unused` has no effect. A second Open
  // ends the process.
  bool Open(const std::string& user_id, const std::string& directory, const std::string& api_url,
            bool wipe_first, bool create_if_missing, bool unused, leveldb::Status* open_status,
            leveldb::Status* repair_status);

  // The second storage engine is not supported: *db becomes null and the
  // answer is NotSupported.
  static leveldb::Status OpenRocksDB(const std::string& path, db::DB** db);

  // Deletes the store files of the folder `path`.
  static bool WipeDatabase(const std::string& path);
  // Deletes both store folders of an account; false when the user id is
  // unsafe or either wipe failed (both are tried).
  static bool WipeDatabase(const std::string& user_id, const std::string& directory,
                           const std::string& api_url);

  // Applies one server answer: the destroy set, the first zero-partial
  // time, presence, the rollout state, group tombstones and the payload,
  // then the root receipts and last the sync checkpoints, which advance
  // only when every write of the answer succeeded (so a failed answer is
  // fetched again). True when everything was stored.
  bool ApplySyncerResponse(const proto::api::SyncerResponse& response, Changes* changes,
                           Source_Type source);

  // ---- The save path (database_save.cc).

  // Claims the dirty objects and cells into `request` (its payloads, the
  // client id and sequence, compression on) and adds the secret paths of
  // the threads they belong to. False, with nothing sent to fill, when
  // nothing was claimed or the claim's write failed.
  bool FillSavePayloadsRequest(proto::api::SavePayloadsRequest* request, Changes* changes);
  // Applies the answer to a save request built by FillSavePayloadsRequest:
  // stores the answer's rollout state, then lets the store merge the saved
  // objects. A failed answer does not give the claims back; what stays
  // pending is sent again by the next claim.
  bool ApplySavePayloadsResponse(const proto::api::SavePayloadsRequest& request,
                                 const proto::api::SyncerResponse& response, Changes* changes);
  // Gives every claimed edit back after a failed save call.
  bool UnclaimDirtyObjects();
  // The store's local write path.
  bool SaveObject(const google::protobuf::Message& object, Changes* changes);
  bool SaveObjects(const std::vector<const google::protobuf::Message*>& objects, Changes* changes);

  // Whether no sync checkpoint is stored yet: "min_updated_usec",
  // "update_checkpoint_usec" and "update_inbox_first_response_complete"
  // are all unset.
  bool Empty();

  const std::string& user_id() const { return user_id_; }
  const std::string& path() const { return path_; }
  db::DB* db() const { return db_.get(); }
  Checksum* checksum() const { return checksum_.get(); }
  Preferences* preferences() const { return preferences_.get(); }
  Storage* storage() const { return storage_.get(); }
  Indexes* indexes() const { return indexes_.get(); }
  Presence* presence() const { return presence_.get(); }
  LocalIndexes* local_indexes() const { return local_indexes_.get(); }

  // The engine environment of the store, for tests that make its files
  // fail; set before Open. Not owned.
  void set_env_for_testing(leveldb::Env* env) { env_ = env; }

 private:
  std::string user_id_;
  std::string api_url_;
  std::string path_;
  std::unique_ptr<db::Options> options_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Checksum> checksum_;
  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Indexes> indexes_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<LocalIndexes> local_indexes_;
  int64_t snapshot_storage_capacity_ = 0;
  bool has_snapshot_storage_capacity_ = false;
  leveldb::Env* env_ = nullptr;
};

}  // namespace syncer

#endif  // SYNCER_CORE_DATABASE_H_
