#include "syncer/core/db/db_log_damage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "syncer/core/db/db.h"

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

// The payload length in the header of the record at `pos`.
size_t RecordLength(const std::string& log, size_t pos) {
  return static_cast<unsigned char>(log[pos + 4]) |
         (static_cast<size_t>(static_cast<unsigned char>(log[pos + 5])) << 8);
}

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
    const size_t length = RecordLength(log, pos);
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

// CRC-32C (Castagnoli), as the log's checksums.
uint32_t Crc32c(const char* data, size_t size) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
      table[i] = crc;
    }
    return table;
  }();
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc = kTable[(crc ^ static_cast<unsigned char>(data[i])) & 0xff] ^ (crc >> 8);
  }
  return crc ^ 0xffffffffu;
}

// The checksum a record's header holds: the CRC of its type and payload,
// masked as the engine masks it.
uint32_t RecordChecksum(const char* type_and_payload, size_t size) {
  const uint32_t crc = Crc32c(type_and_payload, size);
  return ((crc >> 15) | (crc << 17)) + 0xa282ead8u;
}

uint32_t Fixed32(const char* bytes) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
}

// The whole records of `log` whose every fragment has its checksum, in
// order, as the engine's recovery reads them: a fragment whose checksum or
// length is wrong drops the rest of its block and the record it belonged
// to. *dropped gets the bytes dropped so; an incomplete record at the end
// is left out without being counted (IncompleteTail counts it).
std::vector<std::string> CheckedRecords(const std::string& log, int64_t* dropped) {
  std::vector<std::string> records;
  std::string record;
  bool in_record = false;
  size_t record_bytes = 0;
  *dropped = 0;
  const size_t size = log.size();
  size_t pos = 0;
  while (pos < size) {
    const size_t block_end = std::min(size, (pos / kBlockSize + 1) * kBlockSize);
    if (block_end - pos < kHeaderSize) {
      pos = block_end;
      continue;
    }
    const size_t length = RecordLength(log, pos);
    const int type = static_cast<unsigned char>(log[pos + 6]);
    if (type == kZeroType && length == 0) {
      pos = block_end;
      continue;
    }
    const bool fits = pos + kHeaderSize + length <= block_end;
    if (!fits && block_end == size) break;  // cut off at the end
    if (!fits || Fixed32(&log[pos]) != RecordChecksum(&log[pos + 6], 1 + length) ||
        type > kLastType) {
      *dropped += static_cast<int64_t>(block_end - pos + (in_record ? record_bytes : 0));
      in_record = false;
      pos = block_end;
      continue;
    }
    const size_t fragment = kHeaderSize + length;
    const char* payload = &log[pos + kHeaderSize];
    pos += fragment;
    if (type == kFullType || type == kFirstType) {
      if (in_record) *dropped += static_cast<int64_t>(record_bytes);
      record.assign(payload, length);
      record_bytes = fragment;
      in_record = type == kFirstType;
      if (type == kFullType) records.push_back(record);
    } else if (!in_record) {
      *dropped += static_cast<int64_t>(fragment);  // the rest of a record dropped earlier
    } else {
      record.append(payload, length);
      record_bytes += fragment;
      if (type == kLastType) {
        records.push_back(record);
        in_record = false;
      }
    }
  }
  return records;
}

// `records` in the engine's log format.
std::string LogOf(const std::vector<std::string>& records) {
  std::string log;
  for (const std::string& record : records) {
    size_t left = record.size();
    size_t from = 0;
    bool begin = true;
    do {
      const size_t in_block = log.size() % kBlockSize;
      if (kBlockSize - in_block < kHeaderSize) log.append(kBlockSize - in_block, '\0');
      const size_t room = kBlockSize - log.size() % kBlockSize - kHeaderSize;
      const size_t length = std::min(left, room);
      const bool end = length == left;
      const char type = static_cast<char>(begin && end ? kFullType
                                          : begin      ? kFirstType
                                          : end        ? kLastType
                                                       : kMiddleType);
      std::string type_and_payload(1, type);
      type_and_payload.append(record, from, length);
      const uint32_t checksum = RecordChecksum(type_and_payload.data(), type_and_payload.size());
      for (int i = 0; i < 4; ++i) log.push_back(static_cast<char>(checksum >> (8 * i)));
      log.push_back(static_cast<char>(length & 0xff));
      log.push_back(static_cast<char>(length >> 8));
      log += type_and_payload;
      left -= length;
      from += length;
      begin = false;
    } while (left > 0);
  }
  return log;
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

leveldb::Status DropRecordsFailingChecksum(leveldb::Env* env, const std::string& path,
                                           int64_t* dropped_bytes) {
  *dropped_bytes = 0;
  std::vector<std::string> children;
  leveldb::Status status = env->GetChildren(path, &children);
  for (const std::string& child : children) {
    uint64_t number = 0;
    if (!status.ok() || !NumberedFile(child, ".log", &number)) continue;
    const std::string file = path + "/" + child;
    std::string log;
    status = leveldb::ReadFileToString(env, file, &log);
    if (!status.ok()) break;
    int64_t dropped = 0;
    const std::vector<std::string> records = CheckedRecords(log, &dropped);
    if (dropped == 0) continue;
    *dropped_bytes += dropped;
    // The checked records in a file of their own, then in the log's place.
    const std::string checked = file + ".checked";
    leveldb::WritableFile* out = nullptr;
    status = env->NewWritableFile(checked, &out);
    if (!status.ok()) break;
    std::unique_ptr<leveldb::WritableFile> owned(out);
    status = out->Append(LogOf(records));
    if (status.ok()) status = out->Sync();
    if (status.ok()) status = out->Close();
    if (status.ok()) status = env->RenameFile(checked, file);
    if (!status.ok()) {
      env->RemoveFile(checked);
      break;
    }
  }
  return status;
}

}  // namespace db
}  // namespace syncer
