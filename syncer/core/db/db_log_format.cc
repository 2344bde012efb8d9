/*
 * Writes records as checksummed fragments and reads a log back in whole blocks; splitting a block
 * into fragments is left to the caller. LogBlockReader fills the buffer, the header functions
 * decode one fragment in it, and LogFragmentChecksumHolds recomputes the sum that
 * LogRecordWriter::Add stored. Reader and writer each keep their own file offset, and both count
 * blocks from offset 0.
 */
#include "syncer/core/db/db_log_format.h"

#include <algorithm>
#include <array>

namespace syncer {
namespace db {

namespace {

// CRC-32C (Castagnoli) of `size` bytes, continuing `crc` (0 to start).
uint32_t Crc32c(uint32_t crc, const char* data, size_t size) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      // The subtraction gives all ones for an odd value and zero for an even one, so the
      // polynomial is XORed in without a branch.
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0x82f63b78u & (0u - (value & 1u)));
      table[i] = value;
    }
    return table;
  }();
  // The inversions on entry and exit let calls chain: Add sums the type, then the payload, as if
  // they were one run of bytes.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc = kTable[(crc ^ static_cast<unsigned char>(data[i])) & 0xff] ^ (crc >> 8);
  }
  return ~crc;
}

// The checksum a header holds: the CRC, masked as the engine masks it.
uint32_t Masked(uint32_t crc) { return ((crc >> 15) | (crc << 17)) + 0xa282ead8u; }

uint32_t Fixed32(const char* bytes) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
}

}  // namespace

// Can return up to 65535, more than a block holds, so check it against the bytes left in the block
// before passing it to LogFragmentChecksumHolds.
size_t LogFragmentLength(const char* header) {
  return static_cast<unsigned char>(header[4]) |
         (static_cast<size_t>(static_cast<unsigned char>(header[5])) << 8);
}

int LogFragmentType(const char* header) { return static_cast<unsigned char>(header[6]); }

bool LogFragmentChecksumHolds(const char* header, size_t length) {
  return Fixed32(header) == Masked(Crc32c(0, header + 6, 1 + length));
}

LogBlockReader::LogBlockReader(leveldb::Env* env, const std::string& file) {
  status_ = env->GetFileSize(file, &size_);
  leveldb::SequentialFile* opened = nullptr;
  if (status_.ok()) status_ = env->NewSequentialFile(file, &opened);
  file_.reset(opened);
  done_ = !status_.ok();
}

bool LogBlockReader::Next(std::string* block, uint64_t* offset, bool* last) {
  if (done_) return false;
  block->resize(kLogBlockSize);
  size_t filled = 0;
  // A read may return fewer bytes than asked for; only an empty one means the file's end.
  while (filled < kLogBlockSize) {
    leveldb::Slice read;
    status_ = file_->Read(kLogBlockSize - filled, &read, &(*block)[filled]);
    if (!status_.ok()) {
      done_ = true;
      return false;
    }
    if (read.empty()) break;
    // The file may hand out its own buffer.
    if (read.data() != &(*block)[filled])
      std::copy(read.data(), read.data() + read.size(), &(*block)[filled]);
    filled += read.size();
  }
  block->resize(filled);
  *offset = offset_;
  // A full block can also be the last: in a 65536-byte file the second block brings offset_ to
  // size_, so no further read is needed to find the end.
  offset_ += filled;
  *last = filled < kLogBlockSize || offset_ >= size_;
  done_ = *last;
  return filled > 0;
}

leveldb::Status LogRecordWriter::Add(const leveldb::Slice& record) {
  const char* payload = record.data();
  size_t left = record.size();
  bool begin = true;
  // The body runs at least once, so an empty record still gets a FULL header with length 0.
  do {
    const size_t in_block = offset_ % kLogBlockSize;
    // At in-block offset 32763 only 5 bytes remain, so 5 zeros are written; the padding is at most
    // 6 bytes, which the literal covers.
    if (kLogBlockSize - in_block < kLogHeaderSize) {
      const size_t padding = kLogBlockSize - in_block;
      const leveldb::Status status = file_->Append(leveldb::Slice("\0\0\0\0\0\0", padding));
      if (!status.ok()) return status;
      offset_ += padding;
    }
    // Room is 0 when exactly a header fits; a non-empty record then leaves an empty fragment here
    // and goes on in the next block. From offset 0, a 40000-byte record becomes FIRST with 32761
    // bytes and LAST with 7239.
    const size_t room = kLogBlockSize - offset_ % kLogBlockSize - kLogHeaderSize;
    const size_t length = std::min(left, room);
    const bool end = length == left;
    const char type = static_cast<char>(begin && end ? kLogFullType
                                        : begin      ? kLogFirstType
                                        : end        ? kLogLastType
                                                     : kLogMiddleType);
    const uint32_t checksum = Masked(Crc32c(Crc32c(0, &type, 1), payload, length));
    char header[kLogHeaderSize];
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>(checksum >> (8 * i));
    header[4] = static_cast<char>(length & 0xff);
    header[5] = static_cast<char>(length >> 8);
    header[6] = type;
    leveldb::Status status = file_->Append(leveldb::Slice(header, kLogHeaderSize));
    if (status.ok()) status = file_->Append(leveldb::Slice(payload, length));
    if (!status.ok()) return status;
    offset_ += kLogHeaderSize + length;
    payload += length;
    left -= length;
    begin = false;
  } while (left > 0);
  return leveldb::Status::OK();
}

}  // namespace db
}  // namespace syncer
