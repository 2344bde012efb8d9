// The small named values of one account (checkpoints, one-time upgrade
// markers, time stamps, flags), kept as "preference/" entries of the
// account's store beside its objects, and the account's rollout state: the
// per-user feature flags the server sends, stored as one preference and
// cached after first use.
//
// Numbers are stored as decimal text and flags as "1"; an absent name and an
// empty value both read as "" ("not set"). The database creates and owns the
// preferences; every other component reaches them through it. Callers that
// test rollout flags take a copy with GetRolloutState and test the copy.

#ifndef SYNCER_CORE_DATABASE_PREFERENCES_H_
#define SYNCER_CORE_DATABASE_PREFERENCES_H_

#include <map>
#include <memory>
#include <string>

#include "rollouts.pb.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class Changes;

namespace db {
class DB;
}  // namespace db

class Preferences {
 public:
  // `db` must outlive the preferences.
  explicit Preferences(db::DB* db);
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;
  ~Preferences();

  // The store key of the preference `name`: "preference/" + name.
  static std::string Key(const std::string& name);

  // Stores `value` under `name` (unsynced write). True on success.
  bool Write(const std::string& name, const std::string& value);

  // The value stored under `name`; "" when absent or unreadable.
  std::string Read(const std::string& name);

  // Adds every preference of the store to `*out` (name without the prefix
  // → value), overwriting entries it already holds; one snapshot.
  void ReadAll(std::map<std::string, std::string>* out);

  // `*out` becomes a copy of the account's rollout state (empty when none
  // is stored or the stored bytes do not parse).
  void GetRolloutState(proto::rollouts::RolloutState* out);

  // Stores and caches `state` and hands a copy to `changes`, so the editor
  // gets the new flags. The cache and the change set follow even when the
  // store write fails: the next server response carries the state again.
  void SetRolloutState(const proto::rollouts::RolloutState& state, Changes* changes);

  // Turns on the boolean rollout flag named `flag_name` (a field name of
  // RolloutState) and stores the result. False, changing nothing, when the
  // state has no such bool field or the flag is on already.
  bool EnableRolloutFlag(const std::string& flag_name);

 private:
  // Fills the cache from the store on first use. Requires mutex_.
  void LoadRolloutState();

  db::DB* const db_;

  // Guards the cache. Single reads and writes of the store take it too
  // (they are short), so they are ordered with the cache's first fill.
  Mutex mutex_;
  std::unique_ptr<proto::rollouts::RolloutState> rollout_state_;  // guarded by mutex_
};

}  // namespace syncer

#endif  // SYNCER_CORE_DATABASE_PREFERENCES_H_
