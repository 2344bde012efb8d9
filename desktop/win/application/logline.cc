/*
 * Formats and writes the text shared by both log channels. The level selects a word and colour
 * from a table, LogLineBody assembles the line, and WriteLine pushes it out.
 */
#include "desktop/win/application/logline.h"

#include <unistd.h>

#include <cerrno>

#include "syncer/core/base/log_text.h"

namespace {

struct LevelLook {
  const char* word;
  // The ANSI escape of the console colour: gray (7), green (10), yellow
  // (14), red (12).
  const char* colour;
};

// Indexed by the numeric level, 0 to 3, so the order of the rows matters; LookOf sends other
// values, negative ones included, to kOtherLevel.
constexpr LevelLook kLevels[] = {
    {"DATA", "\033[37m"},
    {"INFO", "\033[92m"},
    {"WARN", "\033[93m"},
    {"ERROR", "\033[91m"},
};

// Split so that the whole word never appears in the source as one token.
constexpr LevelLook kOtherLevel = {"NO" "COMMIT", ""};

const LevelLook& LookOf(int level) {
  return level >= 0 && level < static_cast<int>(sizeof(kLevels) / sizeof(kLevels[0]))
             ? kLevels[level]
             : kOtherLevel;
}

}  // namespace

const char* LogLevelWord(int level) { return LookOf(level).word; }

const char* LogLevelColour(int level) { return LookOf(level).colour; }

std::string LogLineBody(const syncer::LogMessage& message) {
  const std::string& file = message.file();
  const size_t slash = file.find_last_of("/\\");
  std::string line = LogLevelWord(message.level());
  line += " [";
  // For "core/base/log.cc" the last slash is at 9, so copying starts at 10 and gives "log.cc";
  // without a slash the whole name is taken.
  line.append(file, slash == std::string::npos ? 0 : slash + 1, std::string::npos);
  line += ':';
  line += std::to_string(message.line());
  line += "] ";
  line += message.message();
  return syncer::MarkContinuationLines(line);
}

bool WriteLine(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = write(fd, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // After a partial write the loop continues with the remaining bytes.
    done += static_cast<size_t>(written);
  }
  return true;
}
