/*
 * Checks how text is prepared for the log: SafeLogText escapes bytes and shortens long words and
 * messages, while MarkContinuationLines marks each line after the first. The tables pair an input
 * with its exact output. The last test goes through a LOG statement instead and shows that the
 * message a capture receives has already been escaped and cut.
 */
#include "syncer/core/base/log_text.h"

#include <string>

#include "gtest/gtest.h"
#include "syncer/core/base/log.h"
#include "tests/testing/log_capture.h"

namespace syncer {
namespace {

// Each refused byte becomes its own \xHH with upper-case digits, so a truncated E2 82 gives two
// escapes. Tab, newline and well-formed UTF-8 pass through, except for characters such as U+0085,
// U+2028 and U+2029; their neighbour U+2027 is kept.
TEST(LogTextTest, BytesThatAreNotPrintableUtf8AreEscaped) {
  const struct {
    std::string text;
    std::string safe;
  } cases[] = {
      {"plain id aaaAAthread", "plain id aaaAAthread"},
      {"tab\tand\nnewline stay", "tab\tand\nnewline stay"},
      {"bell\a del\x7f nul" + std::string(1, '\0'), "bell\\x07 del\\x7F nul\\x00"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone \xFF\xC3 end", "lone \\xFF\\xC3 end"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
      {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"past the last \xF4\x90\x80\x80", "past the last \\xF4\\x90\\x80\\x80"},
      // Characters that other readers take for a line break.
      {"return\rhere", "return\\x0Dhere"},
      {"next\xC2\x85line", "next\\xC2\\x85line"},
      {"line\xE2\x80\xA8sep para\xE2\x80\xA9sep", "line\\xE2\\x80\\xA8sep para\\xE2\\x80\\xA9sep"},
      {"other \xE2\x80\xA7 \xC2\xA0 kept", "other \xE2\x80\xA7 \xC2\xA0 kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeLogText(c.text), c.safe) << c.text;
}

// The marker follows every newline, even before an empty line or at the end of the text, so the
// three newlines in "a\n\nb\n" give three markers.
TEST(LogTextTest, ContinuationLinesAreMarked) {
  const struct {
    std::string text;
    std::string marked;
  } cases[] = {
      {"one line", "one line"},
      {"", ""},
      {"a\nb", "a\n  | b"},
      {"a\n\nb\n", "a\n  | \n  | b\n  | "},
      {"\n2026-01-02T03:04:05 ERROR [x.cc:1] forged",
       "\n  | 2026-01-02T03:04:05 ERROR [x.cc:1] forged"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkContinuationLines(c.text), c.marked) << c.text;
}

TEST(LogTextTest, LongWordsAndMessagesAreCut) {
  const std::string id(1048667, 'x');
  // The limit applies to a single word: its first kLogWordBytes bytes stay, the note counts the
  // bytes dropped, and " here" still follows.
  EXPECT_EQ(SafeLogText("Did not save " + id + " here"),
            "Did not save " + std::string(kLogWordBytes, 'x') + "...(+" +
                std::to_string(id.size() - kLogWordBytes) + " bytes) here");
  // The cut falls between characters.
  const std::string euros = std::string(kLogWordBytes - 1, 'a') + "\xE2\x82\xAC" + "b";
  // The limit falls after the first byte of the three-byte euro sign, so the whole character goes;
  // with the "b" that makes 4 bytes dropped.
  EXPECT_EQ(SafeLogText(euros), std::string(kLogWordBytes - 1, 'a') + "...(+4 bytes)");
  // Many short words: the message as a whole is cut.
  std::string words;
  while (words.size() < 3 * kLogMessageBytes) words += "word ";
  const std::string cut = SafeLogText(words);
  // The extra 64 bytes leave room for the note that ends a cut message.
  EXPECT_LT(cut.size(), kLogMessageBytes + 64);
  EXPECT_EQ(cut.compare(0, 10, "word word "), 0);
  EXPECT_EQ(cut.compare(cut.size() - 7, 7, " bytes)"), 0);
}

TEST(LogTextTest, LogLinesCarryTheSafeText) {
  testing::LogCapture log;
  LOG(ERROR) << "Skipped server object with invalid id '" << std::string(5000, '\xFF') << "'";
  const std::vector<std::string> messages = log.Messages(LOG_ERROR);
  ASSERT_EQ(messages.size(), 1u);
  // Escaped in full, 5000 bytes at four characters each would take 20000, so a size below 700
  // shows that the word was cut.
  EXPECT_LT(messages[0].size(), 700u);
  EXPECT_EQ(messages[0].find('\xFF'), std::string::npos);
}

}  // namespace
}  // namespace syncer
