// Why a step of a host run failed, in plain words, for the summary: the
// core reports a failed server call or store open as false and tells the
// cause only to the log, so these read it back from the messages the
// process log kept since the step began.
//
//   const int64_t start = timestamp();
//   if (!Update()) failure = "the inbox update failed: " + DescribeServerFailure(start);
//   // "PUT https://127.0.0.1:4431/2/zero-partial: connection refused"

#ifndef DESKTOP_HOST_HOST_FAILURE_H_
#define DESKTOP_HOST_HOST_FAILURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "leveldb/status.h"

namespace syncer {
namespace host {

// The first failed server call logged at or after `since_usec`: its verb
// and address and what went wrong ("connection refused", "certificate not
// trusted", "HTTP status 404", "the answer is not a sync response" ...).
// Empty when none was logged.
std::string DescribeServerFailure(int64_t since_usec);

// The first failed store write logged at or after `since_usec`, in the
// store's words ("IO error: /d/000003.log: No space left on device"); empty
// when none was logged.
std::string DescribeWriteFailure(int64_t since_usec);

// What the log says of the refusal of the handler `name` (its id's name)
// since `since_usec`, one line each: the messages that name it, as
// "log: INFO STAR refused: ...", then the server call that failed
// meanwhile, as "server: PUT https://h/2/x: HTTP status 500".
std::vector<std::string> DescribeRefusal(const std::string& name, int64_t since_usec);

// Why a store could not be opened, from the status the open returned and
// what it logged since `since_usec`: "held by another process",
// "permission denied", or the store's own words.
std::string DescribeStoreFailure(const leveldb::Status& status, int64_t since_usec);

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_FAILURE_H_
