#include "syncer/core/db/db_log_damage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "syncer/core/db/db.h"
#include "syncer/core/db/db_log_format.h"

namespace syncer {
namespace db {

namespace {

constexpr uint64_t kNoRecord = ~uint64_t{0};

bool AllZero(const std::string& bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

// The bytes of the log `file` from the start of its last, incomplete
// record, read one block at a time.
int64_t IncompleteTail(leveldb::Env* env, const std::string& file) {
  LogBlockReader reader(env, file);
  // Where the fragmented record being read started.
  uint64_t record_start = kNoRecord;
  uint64_t size = 0;
  std::string block;
  uint64_t base = 0;
  bool last = false;
  while (reader.Next(&block, &base, &last)) {
    size = base + block.size();
    size_t pos = 0;
    while (pos < block.size()) {
      if (kLogBlockSize - pos < kLogHeaderSize) break;
      if (block.size() - pos < kLogHeaderSize) {
        // A header cut off.
        if (record_start == kNoRecord && AllZero(block, pos)) return 0;
        return static_cast<int64_t>(size - std::min(record_start, base + pos));
      }
      const size_t length = LogFragmentLength(&block[pos]);
      const int type = LogFragmentType(&block[pos]);
      // Zeros the engine skips up to the block's end.
      if (type == kLogZeroType && length == 0) break;
      if (pos + kLogHeaderSize + length > block.size()) {
        // Past the end of the file: a record cut off. Past a block's end
        // inside the file: damage the engine reports itself.
        if (block.size() < kLogBlockSize) {
          return static_cast<int64_t>(size - std::min(record_start, base + pos));
        }
        record_start = kNoRecord;
        break;
      }
      if (type == kLogFirstType) {
        record_start = base + pos;
      } else if (type != kLogMiddleType) {
        record_start = kNoRecord;
      }
      pos += kLogHeaderSize + length;
    }
  }
  // A fragmented record without its last fragment.
  return record_start == kNoRecord ? 0 : static_cast<int64_t>(size - record_start);
}

// Walks the log `file` one block at a time as the engine's recovery reads
// it: a fragment whose checksum or length is wrong drops the rest of its
// block and the record it belonged to. Hands each whole record whose every
// fragment has its checksum, in order, to `out` when it is given, holding
// one record at a time. *dropped gets the bytes dropped; an incomplete
// record at the end is left out without being counted (IncompleteTail
// counts it).
leveldb::Status CheckLog(leveldb::Env* env, const std::string& file, LogRecordWriter* out,
                         int64_t* dropped) {
  *dropped = 0;
  LogBlockReader reader(env, file);
  std::string record;
  bool in_record = false;
  size_t record_bytes = 0;
  std::string block;
  uint64_t base = 0;
  bool last = false;
  while (reader.Next(&block, &base, &last)) {
    const size_t block_end = block.size();
    size_t pos = 0;
    while (pos < block_end) {
      if (block_end - pos < kLogHeaderSize) break;
      const char* header = &block[pos];
      const size_t length = LogFragmentLength(header);
      const int type = LogFragmentType(header);
      if (type == kLogZeroType && length == 0) break;
      const bool fits = pos + kLogHeaderSize + length <= block_end;
      if (!fits && last) break;  // cut off at the end
      if (!fits || !LogFragmentChecksumHolds(header, length) || type > kLogLastType) {
        *dropped += static_cast<int64_t>(block_end - pos + (in_record ? record_bytes : 0));
        in_record = false;
        break;
      }
      const size_t fragment = kLogHeaderSize + length;
      const char* payload = header + kLogHeaderSize;
      pos += fragment;
      if (type == kLogFullType || type == kLogFirstType) {
        if (in_record) *dropped += static_cast<int64_t>(record_bytes);
        if (out != nullptr) record.assign(payload, length);
        record_bytes = fragment;
        in_record = type == kLogFirstType;
      } else if (!in_record) {
        *dropped += static_cast<int64_t>(fragment);  // the rest of a record dropped earlier
        continue;
      } else {
        if (out != nullptr) record.append(payload, length);
        record_bytes += fragment;
        in_record = type != kLogLastType;
      }
      if (!in_record && out != nullptr) {
        const leveldb::Status status = out->Add(record);
        if (!status.ok()) return status;
      }
    }
  }
  return reader.status();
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
    if (NumberedFile(child, ".log", &number)) bytes += IncompleteTail(env, path + "/" + child);
  }
  return bytes;
}

leveldb::Status DropRecordsFailingChecksum(leveldb::Env* env, const std::string& path,
                                           int64_t* dropped_bytes) {
  *dropped_bytes = 0;
  std::vector<std::string> children;
  leveldb::Status status = env->GetChildren(path, &children);
  for (const std::string& child : children) {
    uint64_t number = 0;
    if (!status.ok() || !NumberedFile(child, ".log", &number)) continue;
    const std::string file = path + "/" + child;
    // Counted first; only a log that loses records is rewritten.
    int64_t dropped = 0;
    status = CheckLog(env, file, nullptr, &dropped);
    if (!status.ok()) break;
    if (dropped == 0) continue;
    *dropped_bytes += dropped;
    // The checked records in a file of their own, then in the log's place.
    const std::string checked = file + ".checked";
    leveldb::WritableFile* opened = nullptr;
    status = env->NewWritableFile(checked, &opened);
    if (!status.ok()) break;
    std::unique_ptr<leveldb::WritableFile> out(opened);
    LogRecordWriter writer(out.get());
    status = CheckLog(env, file, &writer, &dropped);
    if (status.ok()) status = out->Sync();
    if (status.ok()) status = out->Close();
    if (status.ok()) status = env->RenameFile(checked, file);
    if (!status.ok()) {
      out.reset();
      env->RemoveFile(checked);
      break;
    }
  }
  return status;
}

}  // namespace db
}  // namespace syncer
