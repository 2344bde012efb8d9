/*
 * Reads and writes single string values under a shared key prefix, and keeps one of them, a
 * serialized RolloutState, parsed in memory. Single reads and writes run under mutex_, while
 * ReadAll takes no lock and walks a snapshot. The cache is filled through Read on first use and
 * answers later reads; a change goes to the store, then to the change set, then to the cache.
 */
#include "syncer/core/database/preferences.h"

#include <cstdlib>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"

namespace syncer {

namespace {

const char kRolloutState[] = "rollout_state";

}  // namespace

Preferences::Preferences(db::DB* db) : db_(db) {}

Preferences::~Preferences() = default;

std::string Preferences::Key(const std::string& name) { return kPreferencePrefix + name; }

bool Preferences::Write(const std::string& name, const std::string& value) {
  Lock lock(&mutex_);
  db::WriteOptions options;
  return db_->Put(options, Key(name), value).ok();
}

std::string Preferences::Read(const std::string& name) {
  Lock lock(&mutex_);
  db::ReadOptions options;
  std::string value;
  if (!db_->Get(options, Key(name), &value).ok()) return std::string();
  return value;
}

void Preferences::ReadAll(std::map<std::string, std::string>* out) {
  db::Snapshot* snapshot = db_->GetSnapshot();
  {
    // This scope destroys the iterator before the snapshot it reads from is released.
    db::ReadOptions options;
    options.SetFillCache(true);
    options.SetSnapshot(snapshot);
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(options));
    const leveldb::Slice prefix(kPreferencePrefix);
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
      leveldb::Slice name = it->key();
      // Shortens only the local slice, not the iterator's key: "preference/rollout_state" becomes
      // "rollout_state".
      name.remove_prefix(prefix.size());
      (*out)[name.ToString()] = it->value().ToString();
    }
  }
  db_->ReleaseSnapshot(snapshot);
}

void Preferences::LoadRolloutState() {
  // A non-null pointer means loaded, even when the state is empty. Read locks mutex_ again while
  // the caller holds it, so Mutex must let one thread lock it twice.
  if (rollout_state_) return;
  rollout_state_ = std::make_unique<proto::rollouts::RolloutState>();
  // A failed parse can leave some fields filled; Clear keeps such a partial state out of the
  // cache.
  if (!rollout_state_->ParseFromString(Read(kRolloutState))) rollout_state_->Clear();
}

void Preferences::GetRolloutState(proto::rollouts::RolloutState* out) {
  Lock lock(&mutex_);
  LoadRolloutState();
  *out = *rollout_state_;
}

void Preferences::SetRolloutState(const proto::rollouts::RolloutState& state, Changes* changes) {
  std::string bytes;
  if (!state.SerializePartialToString(&bytes)) bytes.clear();
  Write(kRolloutState, bytes);
  changes->SetRolloutState(state);
  Lock lock(&mutex_);
  LoadRolloutState();
  *rollout_state_ = state;
}

bool Preferences::EnableRolloutFlag(const std::string& flag_name) {
  proto::rollouts::RolloutState copy;
  GetRolloutState(&copy);
  const google::protobuf::FieldDescriptor* field = copy.GetDescriptor()->FindFieldByName(flag_name);
  // Reflection's GetBool and SetBool abort the process on a repeated field or one of another type,
  // so the name is checked first.
  if (field == nullptr || field->is_extension() || field->is_repeated() ||
      field->type() != google::protobuf::FieldDescriptor::TYPE_BOOL) {
    return false;
  }
  const google::protobuf::Reflection* reflection = copy.GetReflection();
  if (reflection->GetBool(copy, field)) return false;
  reflection->SetBool(&copy, field, true);
  Changes changes(Changes::SOURCE_NETWORK);
  SetRolloutState(copy, &changes);
  return true;
}

}  // namespace syncer
