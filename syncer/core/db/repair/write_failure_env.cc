/*
 * Passes file operations on to the wrapped environment and remembers their failures on the way
 * back. Writable files come out wrapped, so their later writes report to the same Note() as their
 * creation, while opens for reading go through NoteMemory(). Each status is returned unchanged, so
 * the caller acts as it would without this layer.
 */
#include "syncer/core/db/repair/write_failure_env.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace syncer {
namespace repair {

namespace {

// Owns the wrapped file and reports to env_, which must outlive it.
class NotingFile : public leveldb::WritableFile {
 public:
  NotingFile(WriteFailureEnv* env, leveldb::WritableFile* file) : env_(env), file_(file) {}

  leveldb::Status Append(const leveldb::Slice& data) override {
    return env_->Note(file_->Append(data));
  }
  leveldb::Status Close() override { return env_->Note(file_->Close()); }
  leveldb::Status Flush() override { return env_->Note(file_->Flush()); }
  leveldb::Status Sync() override { return env_->Note(file_->Sync()); }

 private:
  WriteFailureEnv* const env_;
  std::unique_ptr<leveldb::WritableFile> file_;
};

}  // namespace

leveldb::Status WriteFailureEnv::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

leveldb::Status WriteFailureEnv::Note(const leveldb::Status& status) {
  if (!status.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Later failures often follow from the first, so only the first is kept as the cause.
    if (failure_.ok()) failure_ = status;
  }
  return status;
}

leveldb::Status WriteFailureEnv::NoteMemory(const leveldb::Status& status) {
  // The engine's text of a system error ends in the system's message.
  static const std::string kNoMemory = std::strerror(ENOMEM);
  const std::string text = status.ToString();
  // Matches the end of the text only: where the system's message is "Cannot allocate memory", "IO
  // error: 5.ldb: Cannot allocate memory" sets the flag. The size test comes first so that the
  // subtraction cannot wrap on a shorter text.
  if (!status.ok() && text.size() >= kNoMemory.size() &&
      text.compare(text.size() - kNoMemory.size(), kNoMemory.size(), kNoMemory) == 0) {
    out_of_memory_.store(true);
  }
  return status;
}

leveldb::Status WriteFailureEnv::NewSequentialFile(const std::string& name,
                                                   leveldb::SequentialFile** result) {
  // A file that fails to open for another reason leaves no trace here, not even in failure_.
  return NoteMemory(target()->NewSequentialFile(name, result));
}

leveldb::Status WriteFailureEnv::NewRandomAccessFile(const std::string& name,
                                                     leveldb::RandomAccessFile** result) {
  return NoteMemory(target()->NewRandomAccessFile(name, result));
}

leveldb::Status WriteFailureEnv::NewWritableFile(const std::string& name,
                                                 leveldb::WritableFile** result) {
  const leveldb::Status status = Note(target()->NewWritableFile(name, result));
  // Wrapped only on success, when *result holds a file to own.
  if (status.ok()) *result = new NotingFile(this, *result);
  return status;
}

leveldb::Status WriteFailureEnv::NewAppendableFile(const std::string& name,
                                                   leveldb::WritableFile** result) {
  const leveldb::Status status = Note(target()->NewAppendableFile(name, result));
  if (status.ok()) *result = new NotingFile(this, *result);
  return status;
}

leveldb::Status WriteFailureEnv::RenameFile(const std::string& from, const std::string& to) {
  // The repair moves away files that may be gone already: that loses nothing.
  const leveldb::Status status = target()->RenameFile(from, to);
  return status.IsNotFound() ? status : Note(status);
}

}  // namespace repair
}  // namespace syncer
