// The text of a log message made fit to read: ids and other text from the
// server or the editor may be megabytes long or hold bytes that are not
// UTF-8, and a log line carries them whole otherwise.

#ifndef SYNCER_CORE_LOG_TEXT_H_
#define SYNCER_CORE_LOG_TEXT_H_

#include <cstddef>
#include <string>

namespace syncer {

// A word (a run without space, tab or newline) whose safe text grows past
// this many bytes is cut there (at a character boundary), followed by
// "...(+N bytes)" with the number of bytes left out. Long enough for texts
// that their log site already cut (handler requests: 256 bytes).
constexpr size_t kLogWordBytes = 320;
// A message whose safe text grows past this is cut the same way.
constexpr size_t kLogMessageBytes = 16 * 1024;

// `text` with bytes that are not part of well-formed UTF-8, and control
// characters other than tab and newline, written as "\xNN", and long words
// and messages cut as above.
std::string SafeLogText(const std::string& text);

}  // namespace syncer

#endif  // SYNCER_CORE_LOG_TEXT_H_
