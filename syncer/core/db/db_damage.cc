// Damage met while the store is open, and the test an open runs for damage
// the engine would not report itself.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "leveldb/env.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"

namespace syncer {
namespace db {

const char kDamageMarker[] = "DAMAGED";

namespace {

std::string MarkerPath(const std::string& path) { return path + "/" + kDamageMarker; }

// The start of a marker that records a failed repair.
constexpr char kRepairFailed[] = "repair failed: ";

// Writes the marker through to the disk: a crash right after must not lose
// it.
leveldb::Status WriteMarker(leveldb::Env* env, const std::string& path, const std::string& text) {
  leveldb::WritableFile* file = nullptr;
  leveldb::Status status = env->NewWritableFile(MarkerPath(path), &file);
  if (!status.ok()) return status;
  std::unique_ptr<leveldb::WritableFile> owned(file);
  status = file->Append(text);
  if (status.ok()) status = file->Sync();
  if (status.ok()) status = file->Close();
  return status;
}

}  // namespace

// An engine iterator that reports a walk cut short by damage to its handle.
class DB::DamageNotingIterator : public leveldb::Iterator {
 public:
  DamageNotingIterator(DB* db, leveldb::Iterator* engine) : db_(db), engine_(engine) {}
  ~DamageNotingIterator() override = default;

  bool Valid() const override {
    if (engine_->Valid()) return true;
    // A walk that ends early says why only through status().
    if (!noted_) {
      noted_ = true;
      db_->NoteDamage(engine_->status());
    }
    return false;
  }
  void SeekToFirst() override {
    noted_ = false;
    engine_->SeekToFirst();
  }
  void SeekToLast() override {
    noted_ = false;
    engine_->SeekToLast();
  }
  void Seek(const leveldb::Slice& target) override {
    noted_ = false;
    engine_->Seek(target);
  }
  void Next() override {
    noted_ = false;
    engine_->Next();
  }
  void Prev() override {
    noted_ = false;
    engine_->Prev();
  }
  leveldb::Slice key() const override { return engine_->key(); }
  leveldb::Slice value() const override { return engine_->value(); }
  leveldb::Status status() const override { return db_->NoteDamage(engine_->status()); }

 private:
  DB* const db_;
  std::unique_ptr<leveldb::Iterator> engine_;
  mutable bool noted_ = false;
};

leveldb::Iterator* DB::NewIterator(const ReadOptions& options) {
  return new DamageNotingIterator(this, engine_->NewIterator(options.engine()));
}

bool DB::IsDamage(const leveldb::Status& status) {
  if (status.IsCorruption()) return true;
  if (!status.IsIOError()) return false;
  // A table emptied on disk cannot even be mapped: the engine answers an
  // I/O error naming it ("<path>/000012.ldb: Invalid argument") for every
  // read that reaches it. The engine never leaves an empty table, so one
  // is damage; other I/O errors (a full disk, a failing device) are not.
  const std::string text = status.ToString();
  const std::string folder = path_ + "/";
  const size_t start = text.find(folder);
  if (start == std::string::npos) return false;
  const size_t end = text.find(':', start + folder.size());
  const std::string name =
      text.substr(start + folder.size(),
                  end == std::string::npos ? std::string::npos : end - start - folder.size());
  uint64_t number = 0;
  if (!NumberedFile(name, ".ldb", &number) && !NumberedFile(name, ".sst", &number)) return false;
  uint64_t size = 0;
  return env_->GetFileSize(folder + name, &size).ok() && size == 0;
}

leveldb::Status DB::NoteDamage(const leveldb::Status& status) {
  if (status.ok() || status.IsNotFound() || !IsDamage(status)) return status;
  if (damaged_.exchange(true, std::memory_order_acq_rel)) return status;
  LOG(ERROR) << "SYNCER Damage found in DB at " << path_ << ": " << status.ToString()
             << "; it is repaired at the next start";
  const leveldb::Status marked = WriteMarker(env_, path_, status.ToString());
  if (!marked.ok()) {
    LOG(ERROR) << "Could not mark the DB at " << path_ << " as damaged: " << marked.ToString();
  }
  return status;
}

bool NeedsRepair(leveldb::Env* env, const std::string& path, std::string* reason) {
  if (env->FileExists(MarkerPath(path))) {
    *reason = "damage was found while it was open";
    return true;
  }
  if (env->FileExists(path + "/CURRENT")) return false;
  std::vector<std::string> children;
  if (!env->GetChildren(path, &children).ok()) return false;
  for (const std::string& child : children) {
    uint64_t number = 0;
    if (NumberedFile(child, ".ldb", &number) || NumberedFile(child, ".sst", &number) ||
        NumberedFile(child, ".log", &number)) {
      *reason = "CURRENT is missing beside " + child;
      return true;
    }
  }
  return false;
}

void MarkRepairFailed(leveldb::Env* env, const std::string& path, const std::string& reason) {
  const leveldb::Status marked = WriteMarker(env, path, kRepairFailed + reason);
  if (!marked.ok()) {
    LOG(ERROR) << "Could not record the failed repair of the DB at " << path << ": "
               << marked.ToString();
  }
}

bool RepairFailed(leveldb::Env* env, const std::string& path, std::string* reason) {
  std::string text;
  if (!leveldb::ReadFileToString(env, MarkerPath(path), &text).ok()) return false;
  if (text.compare(0, sizeof(kRepairFailed) - 1, kRepairFailed) != 0) return false;
  *reason = text.substr(sizeof(kRepairFailed) - 1);
  return true;
}

bool ClearDamageMarker(leveldb::Env* env, const std::string& path) {
  const std::string marker = MarkerPath(path);
  if (!env->FileExists(marker)) return true;
  return env->RemoveFile(marker).ok();
}

}  // namespace db
}  // namespace syncer
