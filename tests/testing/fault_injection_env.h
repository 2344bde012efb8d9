// A leveldb::Env that fails chosen file operations, for tests that need a
// store write, sync, file creation, rename or read to fail.
//
//   testing::FaultInjectionEnv env;
//   options.engine_options_->env = &env;      // before opening the store
//   env.FailNth(FaultInjectionEnv::kWrite, 1, ".log");  // next log append
//
// Every other call goes to the wrapped Env. Rules count the operations that
// match them from the moment they are set; a rule with `persistent` fails its
// n-th match and every later one until Reset(). Safe to use from leveldb's
// background thread.

#ifndef TESTS_TESTING_FAULT_INJECTION_ENV_H_
#define TESTS_TESTING_FAULT_INJECTION_ENV_H_

#include <mutex>
#include <string>
#include <vector>

#include "leveldb/env.h"
#include "leveldb/status.h"

namespace syncer {
namespace testing {

class FaultInjectionEnv : public leveldb::EnvWrapper {
 public:
  // The operations a rule can fail.
  enum Op {
    kWrite,   // WritableFile::Append (the write-ahead log, tables, manifest)
    kSync,    // WritableFile::Sync
    kCreate,  // NewWritableFile and NewAppendableFile
    kRename,  // RenameFile
    kRead,    // RandomAccessFile::Read and SequentialFile::Read
  };

  explicit FaultInjectionEnv(leveldb::Env* target = leveldb::Env::Default());
  ~FaultInjectionEnv() override;

  // Fails the n-th (1-based) operation `op` on a file whose name ends with
  // `name_suffix` (any file when empty), counted from now; only that one
  // unless `persistent`.
  void FailNth(Op op, int n, const std::string& name_suffix = std::string(),
               bool persistent = false);
  // FailNth(op, 1, suffix, true): every matching operation from now on.
  void FailAlways(Op op, const std::string& name_suffix = std::string());
  // Drops every rule.
  void Reset();

  // How many operations `op` failed so far.
  int failures(Op op) const;

  // leveldb::Env
  leveldb::Status NewSequentialFile(const std::string& name,
                                    leveldb::SequentialFile** result) override;
  leveldb::Status NewRandomAccessFile(const std::string& name,
                                      leveldb::RandomAccessFile** result) override;
  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override;
  leveldb::Status NewAppendableFile(const std::string& name,
                                    leveldb::WritableFile** result) override;
  leveldb::Status RenameFile(const std::string& from, const std::string& to) override;

  // Called by the file wrappers: an error status when a rule fails this
  // operation on `name`, else OK.
  leveldb::Status Check(Op op, const std::string& name);

 private:
  struct Rule {
    Op op;
    int remaining;  // matches left before the failing one
    std::string name_suffix;
    bool persistent;
    bool spent;
  };

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  int failures_[kRead + 1] = {};
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_FAULT_INJECTION_ENV_H_
