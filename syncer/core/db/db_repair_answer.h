// The repair helper's answer to the library (db::RepairDB), written to the
// helper's standard output once the repair is done: one line holding the
// kind of the status (one letter), the bytes of log records the repair
// dropped, a comma, the number of tables it could not read whole, a space
// and the status text. The helper and the library share
// this file, so that both read the line alike.

#ifndef SYNCER_CORE_DB_DB_REPAIR_ANSWER_H_
#define SYNCER_CORE_DB_DB_REPAIR_ANSWER_H_

#include <cstdint>
#include <string>

#include "leveldb/status.h"

namespace syncer {
namespace db {

struct RepairAnswer {
  leveldb::Status status;
  // Log records lost to the repair (damaged, or cut off at the log's end).
  int64_t dropped_log_bytes = 0;
  // Tables the engine could not read whole and set aside in "lost/".
  int64_t lost_tables = 0;
};

// The answer of a helper that ran out of memory, a line that needs no
// memory to be made.
extern const char kOutOfMemoryAnswer[];

// The answer's line, newline included.
std::string EncodeRepairAnswer(const RepairAnswer& answer);
// Whether `bytes` starts with a whole answer line; *answer receives it.
bool DecodeRepairAnswer(const std::string& bytes, RepairAnswer* answer);

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_REPAIR_ANSWER_H_
