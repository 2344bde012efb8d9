// Damaged records of the store's write-ahead log, found when the store is
// opened. The engine replays the log at open and, with its default options,
// skips a record it cannot read: it says so only in its info log
// ("...: dropping N bytes; ..."), and says nothing of a log whose last
// record was cut off. Either way writes that had reported success are gone.
// The store wrapper counts both so that the loss can be reported.

#ifndef SYNCER_CORE_DB_DB_LOG_DAMAGE_H_
#define SYNCER_CORE_DB_DB_LOG_DAMAGE_H_

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "leveldb/env.h"

namespace syncer {
namespace db {

// The engine's info log of one store: writes every line to the store's LOG
// file, as the engine's own does, and adds up the bytes of the log records
// the engine reports as dropped, at an open or in a repair. A batch the
// engine read and then could not apply ("ignoring" it) is dropped too; its
// size is not reported, so it counts as one byte. A repair that could not
// turn a log into a table goes on without its records: the logger keeps
// the engine's report of that. The engine calls it from its threads.
class DroppedLogBytesLogger : public leveldb::Logger {
 public:
  // Moves the store's LOG file to LOG.old and starts a new one, as the
  // engine does when it makes its own info log; without a file the lines
  // are only counted.
  DroppedLogBytesLogger(leveldb::Env* env, const std::string& path);
  ~DroppedLogBytesLogger() override;

  void Logv(const char* format, std::va_list ap) override;
  // Counts what the engine's line `line` reports.
  void Note(const std::string& line);

  int64_t dropped_bytes() const { return dropped_bytes_.load(std::memory_order_relaxed); }
  // The engine's text of the first failed conversion of a log, or empty.
  std::string conversion_error() const;

 private:
  std::unique_ptr<leveldb::Logger> file_;
  std::atomic<int64_t> dropped_bytes_{0};
  mutable std::mutex conversion_error_lock_;
  std::string conversion_error_;
};

// The bytes at the end of the store's log files that hold no complete
// record: a record cut off, which the engine drops without a word. A tail
// of zero bytes alone is not counted. Each log is read a block at a time.
int64_t IncompleteLogTailBytes(leveldb::Env* env, const std::string& path);

// Rewrites each log of the store at `path` that holds a record whose
// checksum fails, keeping only its whole records whose checksums hold: the
// engine's repair reads the logs without checksums and would keep a
// damaged record as data. Records are dropped as the engine's recovery
// drops them (a bad fragment takes the rest of its block with it); an
// incomplete last record is left out uncounted (IncompleteLogTailBytes).
// Each log is read a block at a time, first only counted, and rewritten
// only when it loses records: what this holds in memory is a block and one
// record, whatever the log's size. *dropped_bytes gets the bytes dropped.
leveldb::Status DropRecordsFailingChecksum(leveldb::Env* env, const std::string& path,
                                           int64_t* dropped_bytes);

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_LOG_DAMAGE_H_
