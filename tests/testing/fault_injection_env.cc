/*
 * Wraps a leveldb Env so that chosen operations fail on demand. Tests add rules with FailNth and
 * FailAlways; file creation, renames and the wrapped files' reads, appends and syncs ask Check
 * first and reach the real Env or file only if it returns OK. Rules and failure counts sit behind
 * one mutex, so files used on different threads share them. The wrapped files keep a plain pointer
 * to the environment, which must outlive them.
 */
#include "tests/testing/fault_injection_env.h"

#include <memory>

namespace syncer {
namespace testing {

namespace {

// The size test comes first because the subtraction would wrap for a shorter name. For
// "/db/000005.log" and ".log" the comparison starts at 14 - 4 = 10.
bool EndsWith(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const char* OpName(FaultInjectionEnv::Op op) {
  switch (op) {
    case FaultInjectionEnv::kWrite:
      return "write";
    case FaultInjectionEnv::kSync:
      return "sync";
    case FaultInjectionEnv::kCreate:
      return "create";
    case FaultInjectionEnv::kRename:
      return "rename";
    case FaultInjectionEnv::kRead:
      return "read";
  }
  return "?";
}

// Owns the real file but not the environment. Close and Flush pass straight through and count
// towards no rule.
class FaultyWritableFile : public leveldb::WritableFile {
 public:
  FaultyWritableFile(FaultInjectionEnv* env, std::string name, leveldb::WritableFile* file)
      : env_(env), name_(std::move(name)), file_(file) {}

  leveldb::Status Append(const leveldb::Slice& data) override {
    // An injected failure skips the real call, so none of `data` is written; there are no partial
    // writes.
    leveldb::Status status = env_->Check(FaultInjectionEnv::kWrite, name_);
    return status.ok() ? file_->Append(data) : status;
  }
  leveldb::Status Close() override { return file_->Close(); }
  leveldb::Status Flush() override { return file_->Flush(); }
  leveldb::Status Sync() override {
    leveldb::Status status = env_->Check(FaultInjectionEnv::kSync, name_);
    return status.ok() ? file_->Sync() : status;
  }

 private:
  FaultInjectionEnv* const env_;
  const std::string name_;
  std::unique_ptr<leveldb::WritableFile> file_;
};

// LevelDB may read such a file from several threads at once; the lock inside Check keeps the rule
// counts right.
class FaultyRandomAccessFile : public leveldb::RandomAccessFile {
 public:
  FaultyRandomAccessFile(FaultInjectionEnv* env, std::string name, leveldb::RandomAccessFile* file)
      : env_(env), name_(std::move(name)), file_(file) {}

  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result,
                       char* scratch) const override {
    leveldb::Status status = env_->Check(FaultInjectionEnv::kRead, name_);
    // The result is emptied so that the caller does not find an old slice in it after a failure.
    if (!status.ok()) {
      *result = leveldb::Slice();
      return status;
    }
    return file_->Read(offset, n, result, scratch);
  }

 private:
  FaultInjectionEnv* const env_;
  const std::string name_;
  std::unique_ptr<leveldb::RandomAccessFile> file_;
};

// An injected failure leaves the real file's position where it was, so a repeated Read gets the
// same bytes. Skip is not checked.
class FaultySequentialFile : public leveldb::SequentialFile {
 public:
  FaultySequentialFile(FaultInjectionEnv* env, std::string name, leveldb::SequentialFile* file)
      : env_(env), name_(std::move(name)), file_(file) {}

  leveldb::Status Read(size_t n, leveldb::Slice* result, char* scratch) override {
    leveldb::Status status = env_->Check(FaultInjectionEnv::kRead, name_);
    if (!status.ok()) {
      *result = leveldb::Slice();
      return status;
    }
    return file_->Read(n, result, scratch);
  }
  leveldb::Status Skip(uint64_t n) override { return file_->Skip(n); }

 private:
  FaultInjectionEnv* const env_;
  const std::string name_;
  std::unique_ptr<leveldb::SequentialFile> file_;
};

}  // namespace

// EnvWrapper forwards the calls not overridden here and does not take ownership of `target`.
FaultInjectionEnv::FaultInjectionEnv(leveldb::Env* target) : leveldb::EnvWrapper(target) {}

FaultInjectionEnv::~FaultInjectionEnv() = default;

void FaultInjectionEnv::FailNth(Op op, int n, const std::string& name_suffix, bool persistent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stores how many matching calls to let through: n = 3 becomes 2, and n of 1 or less fails the
  // very next one. The last field marks a one-shot rule as used up.
  rules_.push_back(Rule{op, n > 0 ? n - 1 : 0, name_suffix, persistent, false});
}

void FaultInjectionEnv::FailAlways(Op op, const std::string& name_suffix) {
  FailNth(op, 1, name_suffix, /*persistent=*/true);
}

// Drops the rules only; the counts that failures() reports carry on.
void FaultInjectionEnv::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

// Counts injected failures, not errors that come from the real environment.
int FaultInjectionEnv::failures(Op op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_[op];
}

// Goes through all rules without stopping at the first that fires, so each one counts every call
// that matches it. With FailNth(kWrite, 2) the first write lowers `remaining` from 1 to 0 and
// passes, the second fails and marks the rule spent, and the third passes. A persistent rule goes
// on failing from there.
leveldb::Status FaultInjectionEnv::Check(Op op, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool fail = false;
  for (Rule& rule : rules_) {
    if (rule.op != op || rule.spent || !EndsWith(name, rule.name_suffix)) continue;
    if (rule.remaining > 0) {
      --rule.remaining;
      continue;
    }
    fail = true;
    if (!rule.persistent) rule.spent = true;
  }
  if (!fail) return leveldb::Status::OK();
  // Counted once per call, even if several rules fired.
  ++failures_[op];
  return leveldb::Status::IOError(name, std::string("injected ") + OpName(op) + " failure");
}

// Opening a file for reading is not checked; kRead rules act on the reads that follow. If the real
// open fails, its status is passed on and `result` stays null.
leveldb::Status FaultInjectionEnv::NewSequentialFile(const std::string& name,
                                                     leveldb::SequentialFile** result) {
  *result = nullptr;
  leveldb::SequentialFile* file = nullptr;
  leveldb::Status status = target()->NewSequentialFile(name, &file);
  if (status.ok()) *result = new FaultySequentialFile(this, name, file);
  return status;
}

leveldb::Status FaultInjectionEnv::NewRandomAccessFile(const std::string& name,
                                                       leveldb::RandomAccessFile** result) {
  *result = nullptr;
  leveldb::RandomAccessFile* file = nullptr;
  leveldb::Status status = target()->NewRandomAccessFile(name, &file);
  if (status.ok()) *result = new FaultyRandomAccessFile(this, name, file);
  return status;
}

leveldb::Status FaultInjectionEnv::NewWritableFile(const std::string& name,
                                                   leveldb::WritableFile** result) {
  *result = nullptr;
  // Checked before the real call, so an injected failure neither creates a file nor truncates an
  // existing one.
  leveldb::Status status = Check(kCreate, name);
  if (!status.ok()) return status;
  leveldb::WritableFile* file = nullptr;
  status = target()->NewWritableFile(name, &file);
  if (status.ok()) *result = new FaultyWritableFile(this, name, file);
  return status;
}

leveldb::Status FaultInjectionEnv::NewAppendableFile(const std::string& name,
                                                     leveldb::WritableFile** result) {
  *result = nullptr;
  // Opening for append counts as kCreate too, even when the file already exists, so both kinds of
  // open use up the same rules.
  leveldb::Status status = Check(kCreate, name);
  if (!status.ok()) return status;
  leveldb::WritableFile* file = nullptr;
  status = target()->NewAppendableFile(name, &file);
  if (status.ok()) *result = new FaultyWritableFile(this, name, file);
  return status;
}

leveldb::Status FaultInjectionEnv::RenameFile(const std::string& from, const std::string& to) {
  // Rules match the new name, not the old one. A suffix of "CURRENT" thus catches LevelDB moving
  // its temporary file into place; on an injected failure both names stay as they were.
  leveldb::Status status = Check(kRename, to);
  return status.ok() ? target()->RenameFile(from, to) : status;
}

}  // namespace testing
}  // namespace syncer
