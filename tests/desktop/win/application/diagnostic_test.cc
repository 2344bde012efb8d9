// The diagnostic report over a temporary home folder with its XDG folders.

#include "desktop/win/application/diagnostic.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/win/application/applicationbridge.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

// Runs the diagnostic report over a throwaway home folder and checks its text line by line. The
// fixture points HOME and the XDG variables into a temporary directory. Table cases then reshape
// that folder or the variables, capture a report in a string and look for expected lines in order.
// The last test goes through the application bridge instead and reads the report back from the
// file it names. The tests share the process environment, so each change to it must be undone when
// its scope ends.
constexpr char kHeader[] = "\n\n\n\n========================================================\n";

// Sets or unsets an environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  // The name is kept as a pointer, so it must outlive the object; string literals do. A null value
  // unsets the variable, while an empty string sets it to empty, and some cases depend on that
  // difference.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    const char* old = getenv(name);
    // The old value is copied before Set runs, because setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (old != nullptr) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

void WriteFile(const std::string& path, const std::string& contents) {
  // Creates the missing parent folders first, since opening a stream does not create them.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of the statement,
  // so the contents are on disk before a report reads them.
  std::ofstream(path, std::ios::binary) << contents;
}

class DiagnosticTest : public ::testing::Test {
 protected:
  DiagnosticTest()
      : home_(dir_.path() + "/home"),
        local_(home_ + "/data"),
        client_(local_ + "/Kavo"),
        home_env_("HOME", home_),
        config_env_("XDG_CONFIG_HOME", home_ + "/config"),
        data_env_("XDG_DATA_HOME", local_) {
    std::filesystem::create_directories(client_);
  }

  // The report and whether it ran to the end.
  std::string Report(bool* completed) {
    std::ostringstream out;
    *completed = diagnostic::GenerateDiagnostic(&out);
    return out.str();
  }

  // Fails unless `lines` appear in `report` in this order, each as a whole
  // line.
  static void ExpectLinesInOrder(const std::string& report, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
      // The newline on both sides makes this a whole-line match. The very first line of a report
      // could not match, having no newline before it. An expected entry may itself hold line
      // breaks and then matches as one block.
      const size_t found = report.find("\n" + line + "\n", at);
      // A failed assertion leaves only this helper; the calling test carries on with its next
      // check.
      ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << line << "\n"
                                          << report;
      // Stops on the newline that ends the match, so it can also open the next one. In
      // "x\nA\nB\n", "A" is found at 1 and the search resumes at 1 + 1 + 1 = 3, the newline just
      // before "B".
      at = found + line.size() + 1;
    }
  }

  // Declaration order matters: each path is built from the one above it, and the variables are set
  // from those paths. Destruction runs backwards, so the environment is restored before the folder
  // object goes.
  TempDir dir_;
  const std::string home_;
  const std::string local_;
  const std::string client_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  ScopedEnv data_env_;
};

TEST_F(DiagnosticTest, ReportsEveryStepAndItsFailures) {
  const std::string installer_log = local_ + "/SquirrelTemp/SquirrelSetup.log";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    // Each group in its own order; the listing's order is the file
    // system's.
    std::vector<std::vector<std::string>> groups;
    // Text that must appear nowhere in the report, not even as part of a line.
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"no installer folder",
       [] {},
       {{"====== BEGIN Dump " + installer_log + " BEGIN ======",
         "Could not find " + installer_log + ".", "Win32 Error: No such file or directory",
         "====== BEGIN Dir " + client_ + " BEGIN ======", "  ..   <DIR>",
         "====== END Dir " + client_ + " END ======",
         "Could not find first file: " + client_ + "/app-*"},
        {"====== BEGIN Dir " + client_ + " BEGIN ======", "  .   <DIR>",
         "====== END Dir " + client_ + " END ======"}},
       {}},
      {"logs copied as written",
       [&] {
         WriteFile(installer_log, "setup line 1\r\nsetup line 2\n");
         WriteFile(client_ + "/SquirrelSetup.log", "");
       },
       {{"====== BEGIN Dump " + installer_log + " BEGIN ======",
         "setup line 1\r\nsetup line 2", "====== END " + installer_log + " END ======",
         // An empty log: nothing between its two lines.
         "====== BEGIN Dump " + client_ + "/SquirrelSetup.log BEGIN ======\n====== END " +
             client_ + "/SquirrelSetup.log END ======"}},
       {}},
      {"two versions and a file named like one",
       [&] {
         for (const char* version : {"app-1.0", "app-2.0"}) {
           WriteFile(client_ + "/" + version + "/cef.log",
                     std::string("cef of ") + version + "\n");
           WriteFile(client_ + "/" + version + "/kavo.log",
                     std::string("kavo of ") + version + "\n");
         }
         // Matches "app-*" but is a plain file. It has to be listed with its 5 bytes, and no log
         // path may be built beneath it.
         WriteFile(client_ + "/app-old.txt", "12345");
       },
       {{"  app-old.txt   5 bytes", "====== END Dir " + client_ + " END ======"},
        {"====== BEGIN Dump " + client_ + "/app-1.0/cef.log BEGIN ======", "cef of app-1.0",
         "====== BEGIN Dump " + client_ + "/app-1.0/kavo.log BEGIN ======", "kavo of app-1.0"},
        {"====== BEGIN Dump " + client_ + "/app-2.0/cef.log BEGIN ======", "cef of app-2.0",
         "====== BEGIN Dump " + client_ + "/app-2.0/kavo.log BEGIN ======", "kavo of app-2.0"}},
       {"app-old.txt/", "Skipping"}},
      {"a 5,000,000,000-byte file",
       [&] {
         const std::string big = client_ + "/big.bin";
         // Extending an empty file gives it the size without writing the data. 5,000,000,000 is
         // above 2^32, so a size cut to 32 bits would print 705032704.
         const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, 5000000000LL), 0);
         close(fd);
       },
       {{"  big.bin   5000000000 bytes"}},
       {}},
      {"an unreadable log",
       [&] { std::filesystem::create_directories(client_ + "/app-3.0/cef.log"); },
       {{"====== BEGIN Dump " + client_ + "/app-3.0/cef.log BEGIN ======",
         "Could not read " + client_ + "/app-3.0/cef.log.", "Win32 Error: Is a directory",
         "Could not find " + client_ + "/app-3.0/kavo.log."}},
       {}},
      {"no client folder",
       [&] { std::filesystem::remove_all(client_); },
       {{"====== BEGIN Dir " + client_ + " BEGIN ======",
         "File is not a directory: " + client_,
         "Could not find " + client_ + "/SquirrelSetup.log.",
         "File is not a directory: " + client_}},
       {"END Dir"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty client folder and no installer log, so files from the case
    // before cannot satisfy or spoil its lines. The preparation must follow, since it may remove
    // that folder again.
    std::filesystem::remove_all(local_);
    std::filesystem::create_directories(client_);
    c.prepare();
    bool completed = false;
    const std::string report = Report(&completed);
    EXPECT_TRUE(completed);
    EXPECT_EQ(report.compare(0, sizeof(kHeader) - 1, kHeader), 0) << report;
    // The array size counts the terminating zero, hence the minus one: the opening sentence must
    // start right after the header.
    EXPECT_EQ(report.find("Beginning diagnostics at "), sizeof(kHeader) - 1);
    // Each group searches from the top of the report, so groups set no order between each other. A
    // line given twice within one group needs two separate occurrences.
    for (const std::vector<std::string>& group : c.groups) ExpectLinesInOrder(report, group);
    for (const std::string& text : c.absent) EXPECT_EQ(report.find(text), std::string::npos);
  }
}

// Paths beyond the system's limit: a top-level one stops the report, a
// version folder's one skips its log.
TEST_F(DiagnosticTest, TooLongPaths) {
  // A local folder whose setup log path just fits, its own components
  // short enough to be created.
  const std::string short_name = "app-" + std::string(18, 'v');
  // With a PATH_MAX of 4096 this is 4060. The installer log adds 31 bytes and fits at 4091; the
  // version folder adds 28 and can be created at 4088. Its cef.log adds 8 more, giving 4096, which
  // leaves no room for the terminating zero.
  const size_t length = PATH_MAX - 36;
  std::string deep = dir_.path();
  // Keeps the unsigned subtraction below from wrapping and leaves room for at least one named
  // component.
  ASSERT_LT(deep.size() + 2, length);
  const size_t rest = length - deep.size();
  // Rounds up. For a rest of 4040 this gives 21 parts with 4019 bytes of names: 8 names of 192
  // bytes and 13 of 191, plus 21 slashes.
  const size_t parts = (rest + 200) / 201;  // each "/" and at most 200 bytes
  for (size_t i = 0; i < parts; ++i) {
    deep += "/" + std::string((rest - parts) / parts + (i < (rest - parts) % parts), 'd');
  }
  ASSERT_EQ(deep.size(), length);
  ASSERT_LE((deep + "/SquirrelTemp/SquirrelSetup.log").size(), PATH_MAX - 1u);
  std::filesystem::create_directories(deep + "/Kavo/" + short_name);

  struct Case {
    const char* name;
    std::string local;
    bool completed;
    std::vector<std::string> lines;
  };
  // The first folder is only a long string that is never created: the path built from it is too
  // long by itself.
  const std::vector<Case> cases = {
      {"installer path", std::string(PATH_MAX - 20, 'x'), false,
       {"Could not determine the Squirrel path."}},
      {"version logs", deep, true,
       {"====== BEGIN Dir " + deep + "/Kavo BEGIN ======", "  " + short_name + "   <DIR>",
        "Could not determine the cef.log path.", "Could not determine the kavo.log path."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv data("XDG_DATA_HOME", c.local);
    bool completed = !c.completed;
    const std::string report = Report(&completed);
    EXPECT_EQ(completed, c.completed);
    ExpectLinesInOrder(report, c.lines);
  }
}

TEST_F(DiagnosticTest, DataFoldersComeFromXdgOrTheHome) {
  // The first two cases stop at successive lookups, configuration folder first and local data
  // folder second. The third completes although its fallback client folder was never created.
  struct Case {
    const char* name;
    std::optional<std::string> home, config, data;
    bool completed;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, false,
       "Could not determine CSIDL_APPDATA."},
      {"only a config folder", std::nullopt, home_ + "/config", std::nullopt, false,
       "Could not determine CSIDL_LOCAL_APPDATA."},
      {"empty variables fall back to the home", home_, std::string(), std::string(), true,
       "====== BEGIN Dir " + home_ + "/.local/share/Kavo BEGIN ======"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv home("HOME", c.home);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    bool completed = !c.completed;
    const std::string report = Report(&completed);
    EXPECT_EQ(completed, c.completed);
    ExpectLinesInOrder(report, {c.line});
  }
}

// The front end's entry: a new private file per report, its path handed
// back even when the report stopped early.
TEST_F(DiagnosticTest, ApplicationBridgeWritesAPrivateFile) {
  const std::string temp = dir_.path() + "/tmp";
  std::filesystem::create_directories(temp);
  // Set again further down; the inner object is destroyed first, so the variables unwind in the
  // right order.
  ScopedEnv tmpdir("TMPDIR", temp);
  // Without a home or a configuration folder the report stops at its first lookup, which gives the
  // early end this test needs.
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);

  const std::string first = ApplicationBridge::GenerateDiagnostic();
  const std::string second = ApplicationBridge::GenerateDiagnostic();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(std::filesystem::path(first).parent_path(), temp);
  struct stat info;
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(first, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(report.compare(0, sizeof(kHeader) - 1, kHeader), 0);
  ExpectLinesInOrder(report, {"Could not determine CSIDL_APPDATA."});

  // No temporary folder: no report.
  ScopedEnv missing("TMPDIR", temp + "/missing");
  EXPECT_EQ(ApplicationBridge::GenerateDiagnostic(), "");
}

}  // namespace
}  // namespace testing
}  // namespace syncer
