// How a run's end is told: a signal that comes once the run's work is done
// changes neither the summary's words nor the exit status.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "desktop/host/host_main.h"
#include "gtest/gtest.h"
#include "tests/desktop/host/process_log.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace host {
namespace {

// Keeps what is written and sends this process SIGINT once it holds
// `trigger`.
class SignalingBuffer : public std::stringbuf {
 public:
  explicit SignalingBuffer(std::string trigger) : trigger_(std::move(trigger)) {}

 protected:
  // Runs on every flush and after each bulk write. `sent_` is set before `kill`, so the signal
  // goes out once however often the trigger is found in the text, which only grows.
  int sync() override {
    if (!sent_ && str().find(trigger_) != std::string::npos) {
      sent_ = true;
      kill(getpid(), SIGINT);
    }
    return std::stringbuf::sync();
  }
  // Checks for the trigger right after the bytes are stored, so the signal does not wait for the
  // host to flush. The whole buffer is searched, so a trigger split over two writes is still
  // found.
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    const std::streamsize put = std::stringbuf::xsputn(text, size);
    sync();
    return put;
  }

 private:
  const std::string trigger_;
  bool sent_ = false;
};

TEST(HostMainEndTest, ASignalWhileTheSummaryPrintsChangesNeitherWordsNorStatus) {
  testing::TempDir dir;
  const std::string script = dir.path() + "/script";
  std::ofstream(script) << "quit\n";
  SignalingBuffer buffer("script complete");
  std::ostream out(&buffer);
  std::ostringstream err;
  const std::string data = dir.path() + "/data";
  // The array borrows the characters of `data` and `script`, so both strings must outlive the call
  // to HostMain.
  const std::vector<const char*> argv = {"syncer_host", "--dir",    data.c_str(),  "--timeout",
                                         "120",         "--script", script.c_str()};
  const int status = HostMain(static_cast<int>(argv.size()), argv.data(), out, err);
  EXPECT_EQ(status, 0) << buffer.str() << err.str();
  EXPECT_NE(buffer.str().find("\nscript complete\n"), std::string::npos) << buffer.str();
}

TEST(HostMainEndTest, TheLogMarksWhereEachRunStarts) {
  testing::TempDir dir;
  const std::string script = dir.path() + "/script";
  std::ofstream(script) << "quit\n";
  const std::string data = dir.path() + "/data";
  const std::vector<const char*> argv = {"syncer_host", "--dir",    data.c_str(),  "--timeout",
                                         "120",         "--script", script.c_str()};
  // Both runs share one process id and one command line, so this text is the same for each; only
  // the log offset tells the runs apart.
  const std::string mark = std::string("syncer_host ") + kHostVersion + " started (process " +
                           std::to_string(getpid()) + "): syncer_host --dir " + data +
                           " --timeout 120 --script " + script + "\n";
  for (int run = 0; run < 2; ++run) {
    const size_t before = ProcessLogSize();
    std::ostringstream out, err;
    ASSERT_EQ(HostMain(static_cast<int>(argv.size()), argv.data(), out, err), 0) << out.str();
    const std::string log = ProcessLogSince(before);
    const size_t at = log.find(mark);
    ASSERT_NE(at, std::string::npos) << log;
    // Finds the start of the mark's own line. In "a\nT INFO syncer_host" the mark is at 9 and the
    // newline at 1, so `begin` is 2 and the checked prefix is "T INFO ". Without an earlier
    // newline the line starts at 0.
    const size_t line = log.rfind('\n', at);
    const size_t begin = line == std::string::npos ? 0 : line + 1;
    EXPECT_NE(log.substr(begin, at - begin).find(" INFO "), std::string::npos) << log;
    // Searching from one past the first hit proves that a run writes its mark once.
    EXPECT_EQ(log.find(mark, at + 1), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace host
}  // namespace syncer
