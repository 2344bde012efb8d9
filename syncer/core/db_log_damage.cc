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
  // The whole line: the engine starts some with the log file's full path.
  std::va_list copy;
  va_copy(copy, ap);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) {
    va_copy(copy, ap);
    std::vsnprintf(&line[0], line.size() + 1, format, copy);
    va_end(copy);
  }
  Note(line);
  if (file_) file_->Logv(format, ap);
}

void DroppedLogBytesLogger::Note(const std::string& line) {
  // "<log file>: dropping <bytes> bytes; <reason>" (open and repair alike).
  constexpr char kDropping[] = ": dropping ";
  const size_t dropping = line.find(kDropping);
  if (dropping != std::string::npos) {
    const long long bytes =
        std::strtoll(line.c_str() + dropping + sizeof(kDropping) - 1, nullptr, 10);
    if (bytes > 0) dropped_bytes_.fetch_add(bytes, std::memory_order_relaxed);
    return;
  }
  // The repair: "Log #<n>: ignoring conversion error: <status>" for a log
  // it could not turn into a table, "Log #<n>: ignoring <status>" for a
  // batch it could not apply. The open: "Ignoring error <status>".
  constexpr char kConversion[] = ": ignoring conversion error: ";
  const size_t conversion = line.find(kConversion);
  if (line.compare(0, 5, "Log #") == 0 && conversion != std::string::npos) {
    std::lock_guard<std::mutex> lock(conversion_error_lock_);
    if (conversion_error_.empty()) {
      conversion_error_ = line.substr(conversion + sizeof(kConversion) - 1);
    }
    return;
  }
  if ((line.compare(0, 5, "Log #") == 0 && line.find(": ignoring ") != std::string::npos) ||
      line.compare(0, 15, "Ignoring error ") == 0) {
    dropped_bytes_.fetch_add(1, std::memory_order_relaxed);
  }
}

std::string DroppedLogBytesLogger::conversion_error() const {
  std::lock_guard<std::mutex> lock(conversion_error_lock_);
  return conversion_error_;
}

bool NumberedFile(const std::string& name, const char* suffix, uint64_t* number) {
  const std::string tail(suffix);
  if (name.size() <= tail.size()) return false;
  const size_t digits = name.size() - tail.size();
  if (name.compare(digits, tail.size(), tail) != 0) return false;
  if (name.find_first_not_of("0123456789") != digits) return false;
  *number = std::strtoull(name.c_str(), nullptr, 10);
  return true;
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
