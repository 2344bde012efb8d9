// The engine's write-ahead log format, read and written one block at a
// time so that a walk over a log holds a block, not the log: 32 KiB blocks
// of records, each a 7-byte header (masked CRC-32C of its type and
// payload, 2-byte little-endian length, type) and its payload. A record too
// long for a block is split into a FIRST, MIDDLE... and LAST fragment; a
// block's last bytes, too few for a header, are zero padding.

#ifndef SYNCER_CORE_DB_DB_LOG_FORMAT_H_
#define SYNCER_CORE_DB_DB_LOG_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "leveldb/env.h"
#include "leveldb/slice.h"
#include "leveldb/status.h"

namespace syncer {
namespace db {

constexpr size_t kLogBlockSize = 32768;
constexpr size_t kLogHeaderSize = 7;
enum LogType {
  kLogZeroType = 0,
  kLogFullType = 1,
  kLogFirstType = 2,
  kLogMiddleType = 3,
  kLogLastType = 4,
};

// The fields of the fragment header at `header` (kLogHeaderSize bytes).
size_t LogFragmentLength(const char* header);
int LogFragmentType(const char* header);
// Whether the header's checksum holds for the type and the `length` payload
// bytes that follow it.
bool LogFragmentChecksumHolds(const char* header, size_t length);

// Reads a log file block by block, from its start. The caller owns it.
class LogBlockReader {
 public:
  LogBlockReader(leveldb::Env* env, const std::string& file);
  LogBlockReader(const LogBlockReader&) = delete;
  LogBlockReader& operator=(const LogBlockReader&) = delete;

  // Reads the next block (shorter only at the file's end) into *block and
  // its offset in the file into *offset; *last says whether no block
  // follows. False at the end and on an error (status()).
  bool Next(std::string* block, uint64_t* offset, bool* last);
  const leveldb::Status& status() const { return status_; }

 private:
  std::unique_ptr<leveldb::SequentialFile> file_;
  leveldb::Status status_;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  bool done_ = false;
};

// Appends records in the log format to a file that starts empty, which the
// caller owns.
class LogRecordWriter {
 public:
  explicit LogRecordWriter(leveldb::WritableFile* file) : file_(file) {}
  LogRecordWriter(const LogRecordWriter&) = delete;
  LogRecordWriter& operator=(const LogRecordWriter&) = delete;

  leveldb::Status Add(const leveldb::Slice& record);

 private:
  leveldb::WritableFile* const file_;
  uint64_t offset_ = 0;
};

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_LOG_FORMAT_H_
