/*
 * Owns one append-only descriptor and turns each message into a timestamped line written through
 * the shared WriteLine. A failed open or write makes good() false, after which AddMessage drops
 * messages without trying again.
 */
#include "desktop/win/application/filelogchannel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/win/application/basedirectory.h"
#include "desktop/win/application/logline.h"

namespace {

constexpr char kOpenFailedLine[] = "ERROR Could not open log file for output.\n";

}  // namespace

FileLogChannel::FileLogChannel()
    : FileLogChannel(ApplicationBaseDirectory() + "/" + kFileName) {}

FileLogChannel::FileLogChannel(const std::string& path) {
  do {
    // O_APPEND makes each write land at the current end of the file, so processes sharing it do
    // not overwrite one another.
    fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    // The console channel may not exist yet; standard error is the console.
    const ssize_t ignored = write(STDERR_FILENO, kOpenFailedLine, sizeof(kOpenFailedLine) - 1);
    (void)ignored;
  }
}

FileLogChannel::~FileLogChannel() {
  if (fd_ >= 0) close(fd_);
}

std::string FileLogChannel::Line(const syncer::LogMessage& message, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char time_text[32];
  // On failure the buffer's content is unspecified, so it is cut to an empty text and the line
  // starts with the space.
  if (std::strftime(time_text, sizeof(time_text), "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    time_text[0] = '\0';
  }
  std::string line = time_text;
  line += ' ';
  line += LogLineBody(message);
  line += '\n';
  return line;
}

void FileLogChannel::AddMessage(const syncer::LogMessage& message) {
  if (!good()) return;
  if (!WriteLine(fd_, Line(message, std::time(nullptr)))) failed_ = true;
}
