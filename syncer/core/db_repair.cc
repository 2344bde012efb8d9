// The engine's repair, run in a child process: on some damage the engine
// ends the process inside repair (an assertion on the order of the keys it
// rebuilds), and a store that does so would end every later start too.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "leveldb/db.h"
#include "leveldb/env.h"
#include "syncer/core/db.h"
#include "syncer/core/log.h"

namespace syncer {
namespace db {

namespace {

// One byte for the kind of a status, then its text; the child's answer.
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
      return leveldb::Status::IOError(message);
  }
}

// The child's work: repair under the store's lock, so that a store another
// process (or another handle of this one) holds is left alone. The repair
// starts no thread, so the child needs none of the parent's.
leveldb::Status RepairLocked(const std::string& path, const leveldb::Options& options) {
  leveldb::Env* env = options.env != nullptr ? options.env : leveldb::Env::Default();
  leveldb::FileLock* lock = nullptr;
  leveldb::Status status = env->LockFile(path + "/LOCK", &lock);
  if (!status.ok()) return status;
  status = leveldb::RepairDB(path, options);
  env->UnlockFile(lock);
  return status;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// The text of `status` without the kind prefix that StatusFromCode puts
// back.
std::string StatusMessage(const leveldb::Status& status) {
  const std::string text = status.ToString();
  const size_t colon = text.find(": ");
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

}  // namespace

leveldb::Status RepairDB(const std::string& path, const Options& options) {
  int fds[2];
  if (pipe(fds) != 0) {
    return leveldb::Status::IOError(path,
                                    std::string("no pipe for repair: ") + std::strerror(errno));
  }
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    return leveldb::Status::IOError(path,
                                    std::string("no process for repair: ") + std::strerror(error));
  }
  if (child == 0) {
    close(fds[0]);
    const leveldb::Status status = RepairLocked(path, options.engine());
    const bool sent = WriteAll(fds[1], StatusCode(status) + StatusMessage(status));
    // No exit handlers or destructors of the parent's objects run here.
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  const std::string answer = ReadAll(fds[0]);
  close(fds[0]);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(wait_status)) {
    const int signal_number = WTERMSIG(wait_status);
    LOG(ERROR) << "SYNCER Repair of DB at " << path << " ended by signal " << signal_number;
    return leveldb::Status::Corruption(path,
                                       "repair ended by signal " + std::to_string(signal_number));
  }
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0 || answer.empty()) {
    LOG(ERROR) << "SYNCER Repair of DB at " << path << " ended without an answer";
    return leveldb::Status::Corruption(path, "repair ended without an answer");
  }
  return StatusFromCode(answer[0], answer.substr(1));
}

}  // namespace db
}  // namespace syncer
