// What the loopback service's saves leave behind: objects a run made stay
// in the replica through later runs on the same folder, and a sound run of
// saves logs no error.

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/desktop/host/host_script_fixture.h"
#include "tests/desktop/host/process_log.h"

namespace syncer {
namespace host {
namespace {

// The summary's count of `kind`; -1 when it names none.
long SummaryCount(const std::string& out, const std::string& kind) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("\n    " + kind + " +(\\d+)\n"))) return -1;
  return std::stol(match[1]);
}

std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

TEST_F(HostScriptTest, ASecondRunKeepsTheObjectsTheFirstOneSaved) {
  const struct {
    std::string kind;
    std::string made;  // lines that make three objects of the kind
  } kCases[] = {
      {"Message",
       Repeat("handler SEND_MESSAGE message { thread_id: \"$thread.1\" text: \"Hi\" }\n", 3)},
      {"Document", Repeat("handler CREATE_DOCUMENT title: \"Plan\"\n", 3)},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.kind);
    std::filesystem::remove_all(dir_.path() + "/data");
    std::vector<long> counts;
    for (int run = 0; run < 3; ++run) {
      std::string out;
      ASSERT_EQ(Run("start\nwait-sync\n" + test.made + "wait-saved\nstop\n", &out), 0) << out;
      counts.push_back(SummaryCount(out, test.kind));
      ASSERT_GT(counts.back(), 0) << out;
    }
    EXPECT_EQ(counts[1], counts[0] + 3);
    EXPECT_EQ(counts[2], counts[1] + 3);
  }
}

TEST_F(HostScriptTest, SoundSavesLogNoErrorOrWarning) {
  const size_t before = ProcessLogSize();
  std::string out;
  ASSERT_EQ(Run("start\nwait-sync\n" +
                    Repeat("handler SEND_MESSAGE message { thread_id: \"$thread.1\" text: "
                           "\"Hi\" }\n",
                           10) +
                    "wait-saved\nstop\n",
                &out, {"--log", "-"}),
            0)
      << out;
  std::istringstream log(ProcessLogSince(before));
  std::string line;
  int lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    EXPECT_EQ(line.find(" ERROR "), std::string::npos) << line;
    EXPECT_EQ(line.find(" WARN"), std::string::npos) << line;
  }
  EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace host
}  // namespace syncer
