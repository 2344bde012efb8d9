#include "syncer/core/db_log_damage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "syncer/core/db.h"

namespace syncer {
namespace db {

namespace {

// The engine's log format: 32 KiB blocks of records, each a 7-byte header
// (checksum, 2-byte little-endian length, type) and its payload; a record
// too long for a block is split into a FIRST, MIDDLE... and LAST fragment.
// A block's last bytes, too few for a header, are zero padding.
constexpr size_t kBlockSize = 32768;
constexpr size_t kHeaderSize = 7;
enum RecordType { kZeroType = 0, kFullType = 1, kFirstType = 2, kMiddleType = 3, kLastType = 4 };

bool AllZero(const std::string& bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

// The bytes of `log` from the start of its last, incomplete record.
int64_t IncompleteTail(const std::string& log) {
  const size_t size = log.size();
  // Where the fragmented record being read started, or size.
  size_t record_start = size;
  size_t pos = 0;
  while (pos < size) {
    const size_t block_end = (pos / kBlockSize + 1) * kBlockSize;
    if (block_end - pos < kHeaderSize) {
      pos = block_end;
      continue;
    }
    if (size - pos < kHeaderSize) {
      // A header cut off.
      if (record_start == size && AllZero(log, pos)) return 0;
      return static_cast<int64_t>(size - std::min(record_start, pos));
    }
    const size_t length = static_cast<unsigned char>(log[pos + 4]) |
                          (static_cast<size_t>(static_cast<unsigned char>(log[pos + 5])) << 8);
    const int type = static_cast<unsigned char>(log[pos + 6]);
    if (type == kZeroType && length == 0) {
      // Zeros the engine skips up to the block's end.
      pos = block_end;
      continue;
    }
    if (pos + kHeaderSize + length > std::min(block_end, size)) {
      // Past the end of the file: a record cut off. Past a block's end
      // inside the file: damage the engine reports itself.
      if (block_end > size) return static_cast<int64_t>(size - std::min(record_start, pos));
      record_start = size;
      pos = block_end;
      continue;
    }
    if (type == kFirstType) {
      record_start = pos;
    } else if (type != kMiddleType) {
      record_start = size;
    }
    pos += kHeaderSize + length;
  }
  // A fragmented record without its last fragment.
  return static_cast<int64_t>(size - record_start);
}

}  // namespace

DroppedLogBytesLogger::DroppedLogBytesLogger(leveldb::Env* env, const std::string& path) {
  env->CreateDir(path);
  env->RenameFile(path + "/LOG", path + "/LOG.old");
  leveldb::Logger* file = nullptr;
  if (env->NewLogger(path + "/LOG", &file).ok()) file_.reset(file);
}

DroppedLogBytesLogger::~DroppedLogBytesLogger() = default;

void DroppedLogBytesLogger::Logv(const char* format, std::va_list ap) {
  std::va_list copy;
  va_copy(copy, ap);
  char line[512];
  std::vsnprintf(line, sizeof(line), format, copy);
  va_end(copy);
  // "<log file>: dropping <bytes> bytes; <reason>"
  const char* dropping = std::strstr(line, ": dropping ");
  if (dropping != nullptr) {
    const long long bytes = std::strtoll(dropping + std::strlen(": dropping "), nullptr, 10);
    if (bytes > 0) dropped_bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }
  if (file_) file_->Logv(format, ap);
}

int64_t IncompleteLogTailBytes(leveldb::Env* env, const std::string& path) {
  std::vector<std::string> children;
  if (!env->GetChildren(path, &children).ok()) return 0;
  int64_t bytes = 0;
  for (const std::string& child : children) {
    uint64_t number = 0;
    if (!NumberedFile(child, ".log", &number)) continue;
    std::string log;
    if (leveldb::ReadFileToString(env, path + "/" + child, &log).ok()) bytes += IncompleteTail(log);
  }
  return bytes;
}

}  // namespace db
}  // namespace syncer
