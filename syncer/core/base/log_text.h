// The text of a log message made fit to read: ids and other text from the
// server or the editor may be megabytes long, hold bytes that are not UTF-8
// or line breaks, and a log line carries them whole otherwise.

#ifndef SYNCER_CORE_BASE_LOG_TEXT_H_
#define SYNCER_CORE_BASE_LOG_TEXT_H_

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

// `text` with bytes that are not part of well-formed UTF-8, control
// characters other than tab and newline, and the other characters that
// break a line (U+0085, U+2028, U+2029) written as "\xNN" per byte, and
// long words and messages cut as above.
std::string SafeLogText(const std::string& text);

// Every line of a log record after its first begins with this, so that no
// text inside a message (an id, a server's or the editor's words) can start
// a line that reads as a record of its own: a record's head begins with a
// digit (the time), a level word, "[" or a colour escape, never a blank.
constexpr char kLogContinuation[] = "  | ";

// `text` with kLogContinuation after each of its newlines. Every writer of
// a log line runs its whole line through it.
std::string MarkContinuationLines(const std::string& text);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_LOG_TEXT_H_
