// An engine environment that remembers the first write that failed: the
// engine's repair goes on past some failed writes (a table it could not
// rebuild, a log it could not turn into a table) and answers OK with the
// records of that file lost. It also remembers a file that could not be
// opened for reading for want of memory (the engine maps a table whole,
// which an address-space limit can refuse): the repair then takes the
// table for damaged and sets it aside. The repair helper fails such
// repairs.

#ifndef SYNCER_CORE_DB_REPAIR_WRITE_FAILURE_ENV_H_
#define SYNCER_CORE_DB_REPAIR_WRITE_FAILURE_ENV_H_

#include <atomic>
#include <mutex>
#include <string>

#include "leveldb/env.h"
#include "leveldb/status.h"

namespace syncer {
namespace repair {

class WriteFailureEnv : public leveldb::EnvWrapper {
 public:
  explicit WriteFailureEnv(leveldb::Env* target) : leveldb::EnvWrapper(target) {}

  // OK, or the first failure of a file's creation, write, sync, close or
  // rename.
  leveldb::Status failure() const;
  // Answers `status`, keeping it when it is the first failure.
  leveldb::Status Note(const leveldb::Status& status);

  // Whether a file could not be opened for reading for want of memory.
  bool out_of_memory() const { return out_of_memory_.load(); }

  leveldb::Status NewSequentialFile(const std::string& name,
                                    leveldb::SequentialFile** result) override;
  leveldb::Status NewRandomAccessFile(const std::string& name,
                                      leveldb::RandomAccessFile** result) override;
  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override;
  leveldb::Status NewAppendableFile(const std::string& name,
                                    leveldb::WritableFile** result) override;
  leveldb::Status RenameFile(const std::string& from, const std::string& to) override;

 private:
  // Answers `status`, remembering a failure for want of memory.
  leveldb::Status NoteMemory(const leveldb::Status& status);

  std::atomic<bool> out_of_memory_{false};
  mutable std::mutex mutex_;
  leveldb::Status failure_;
};

}  // namespace repair
}  // namespace syncer

#endif  // SYNCER_CORE_DB_REPAIR_WRITE_FAILURE_ENV_H_
