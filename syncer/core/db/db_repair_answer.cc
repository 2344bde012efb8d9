/*
 * Converts a RepairAnswer to one text line and back. StatusCode and StatusFromCode must use the
 * same letters, since the kind travels only as that letter. For example, Corruption("bad block")
 * with 120 dropped bytes and 2 lost tables becomes "C120,2 bad block" plus a newline, and decoding
 * restores the same values.
 */
#include "syncer/core/db/db_repair_answer.h"

#include <cerrno>
#include <cstdlib>

namespace syncer {
namespace db {

// Written by hand in EncodeRepairAnswer's layout, so it must change along with it; it decodes to
// an IOError with both counts 0.
const char kOutOfMemoryAnswer[] = "I0,0 out of memory\n";

namespace {

char StatusCode(const leveldb::Status& status) {
  if (status.ok()) return 'O';
  if (status.IsNotFound()) return 'N';
  if (status.IsCorruption()) return 'C';
  if (status.IsNotSupportedError()) return 'S';
  if (status.IsInvalidArgument()) return 'A';
  return 'I';
}

leveldb::Status StatusFromCode(char code, const std::string& message) {
  switch (code) {
    case 'O':
      return leveldb::Status::OK();
    case 'N':
      return leveldb::Status::NotFound(message);
    case 'C':
      return leveldb::Status::Corruption(message);
    case 'S':
      return leveldb::Status::NotSupported(message);
    case 'A':
      return leveldb::Status::InvalidArgument(message);
    default:
      // An unknown letter is not rejected but read as an I/O error.
      return leveldb::Status::IOError(message);
  }
}

}  // namespace

std::string EncodeRepairAnswer(const RepairAnswer& answer) {
  // The text without the kind's prefix, which the letter stands for, on
  // one line.
  std::string text = answer.status.ToString();
  const size_t colon = text.find(": ");
  // Only the first ": " ends the prefix; later ones stay in the message.
  if (!answer.status.ok() && colon != std::string::npos) text.erase(0, colon + 2);
  if (answer.status.ok()) text.clear();
  for (char& c : text) {
    // The decoder stops at the first newline, so one inside the text would cut the message short.
    if (c == '\n') c = ' ';
  }
  return StatusCode(answer.status) + std::to_string(answer.dropped_log_bytes) + "," +
         std::to_string(answer.lost_tables) + " " + text + "\n";
}

bool DecodeRepairAnswer(const std::string& bytes, RepairAnswer* answer) {
  const size_t end = bytes.find('\n');
  // Without a newline the line is incomplete, as when the writer ended midway.
  if (end == std::string::npos || end < 3) return false;
  const std::string line = bytes.substr(0, end);
  char* dropped_end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so it is reset before parsing.
  errno = 0;
  const long long dropped = std::strtoll(line.c_str() + 1, &dropped_end, 10);
  if (errno != 0 || dropped_end == line.c_str() + 1 || *dropped_end != ',' || dropped < 0) {
    return false;
  }
  char* tables_end = nullptr;
  const long long tables = std::strtoll(dropped_end + 1, &tables_end, 10);
  if (errno != 0 || tables_end == dropped_end + 1 || *tables_end != ' ' || tables < 0) {
    return false;
  }
  // *answer is written only after both counts have parsed, so a failed decode leaves it untouched.
  answer->dropped_log_bytes = dropped;
  answer->lost_tables = tables;
  answer->status = StatusFromCode(line[0], std::string(tables_end + 1));
  return true;
}

}  // namespace db
}  // namespace syncer
