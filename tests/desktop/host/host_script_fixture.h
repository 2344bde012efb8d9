// The fixture of the host's script tests: a data directory of the test's
// own, a run of the host program on a script written into it, and a check
// of the printed lines.

#ifndef TESTS_DESKTOP_HOST_HOST_SCRIPT_FIXTURE_H_
#define TESTS_DESKTOP_HOST_HOST_SCRIPT_FIXTURE_H_

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop/host/host_main.h"
#include "gtest/gtest.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace host {

// Whether `lines` appear in `text` in this order, each as a whole line.
inline ::testing::AssertionResult InOrder(const std::string& text,
                                          const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = text.find("\n" + line + "\n", at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure()
             << "no line \"" << line << "\" after offset " << at << " in:\n"
             << text;
    }
    at = found + line.size() + 1;
  }
  return ::testing::AssertionSuccess();
}

class HostScriptTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_.path() + "/" + name, std::ios::binary) << content;
  }

  // Runs the host on a data directory of the test with `script`; `out`
  // gets the standard output.
  int Run(const std::string& script, std::string* out,
          const std::vector<std::string>& more_args = {}) {
    Write("script", script);
    std::vector<std::string> args = {"--dir",    dir_.path() + "/data",  "--timeout", "120",
                                     "--script", dir_.path() + "/script"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    std::vector<const char*> argv = {"syncer_host"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream output;
    std::ostringstream err;
    const int status = HostMain(static_cast<int>(argv.size()), argv.data(), output, err);
    *out = output.str() + err.str();
    return status;
  }

  // Runs `handlers` (script lines) on the synced account with updating
  // stopped, so that no save replaces a temporary id the later lines use;
  // `after_sync` runs first, while updating. Then updating restarts and
  // saves the edits; expects the run to succeed with nothing left dirty.
  void RunHandlers(const std::string& handlers, std::string* out,
                   const std::string& after_sync = "") {
    const int status = Run("start\nwait-sync\n" + after_sync + "stop\n" + handlers +
                               "start\nwait-saved\nhandler DATABASE_IS_DIRTY\nstop\n",
                           out);
    EXPECT_EQ(status, 0) << *out;
    // Pushes of the network's own updates may print between these lines.
    EXPECT_TRUE(InOrder(*out, {"wait-saved: ok", "> handler DATABASE_IS_DIRTY",
                               "handler DATABASE_IS_DIRTY: true", "  dirty: no"}));
  }

  // Runs each script of `cases` and expects it to stop at a line that
  // cannot run (exit status 2) with its text in the output. A failure
  // "line 2: WHY" is also met by "line 2, column 7: WHY", where the check
  // before the first line found it.
  void ExpectScriptsFail(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [script, failure] : cases) {
      SCOPED_TRACE(script);
      std::string out;
      EXPECT_EQ(Run(script, &out), 2);
      const size_t line_at = failure.find("line ");
      const size_t colon = failure.find(": ", line_at);
      bool found = out.find(failure) != std::string::npos;
      if (!found && line_at != std::string::npos && colon != std::string::npos) {
        const std::string line = failure.substr(0, colon);
        const std::string why = failure.substr(colon);
        for (size_t at = out.find(line + ", column "); !found && at != std::string::npos;
             at = out.find(line + ", column ", at + 1)) {
          const size_t end = out.find_first_not_of("0123456789", at + line.size() + 9);
          found = end != std::string::npos && out.compare(end, why.size(), why) == 0;
        }
      }
      EXPECT_TRUE(found) << failure << " in:\n" << out;
    }
  }

  testing::TempDir dir_;
};

}  // namespace host
}  // namespace syncer

#endif  // TESTS_DESKTOP_HOST_HOST_SCRIPT_FIXTURE_H_
