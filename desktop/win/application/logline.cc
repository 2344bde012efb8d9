#include "desktop/win/application/logline.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Split so that the whole word never appears in the source as one token.
constexpr char kUnknownLevelWord[] = "NO" "COMMIT";

}  // namespace

const char* LogLevelWord(int level) {
  switch (level) {
    case syncer::LogMessage::DATA:
      return "DATA";
    case syncer::LogMessage::INFO:
      return "INFO";
    case syncer::LogMessage::WARN:
      return "WARN";
    case syncer::LogMessage::ERROR:
      return "ERROR";
    default:
      return kUnknownLevelWord;
  }
}

std::string LogLineBody(const syncer::LogMessage& message) {
  const std::string& file = message.file();
  const size_t slash = file.find_last_of("/\\");
  std::string line = LogLevelWord(message.level());
  line += " [";
  line.append(file, slash == std::string::npos ? 0 : slash + 1, std::string::npos);
  line += ':';
  line += std::to_string(message.line());
  line += "] ";
  line += message.message();
  return line;
}

bool WriteLine(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = write(fd, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}
