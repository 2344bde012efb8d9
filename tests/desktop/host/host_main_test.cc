// The host program run the way a person runs it: command lines, folders,
// the log, the summary's sentences and resumed runs.

#include "desktop/host/host_main.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/host/host_run.h"
#include "desktop/host/local_service.h"
#include "syncer/core/database/database.h"
#include "tests/desktop/host/process_log.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/test_certificate.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace host {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Calls HostMain in this process with "syncer_host" as the program name. `argv` holds pointers
// into `args`, which stays alive until the call returns.
Outcome RunMain(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"syncer_host"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out;
  std::ostringstream err;
  Outcome outcome;
  outcome.status = HostMain(static_cast<int>(argv.size()), argv.data(), out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// Counts lines that hold `part`, not its occurrences: "a a\nb\na" with part "a" gives 2, because
// each line adds a bool, 0 or 1.
size_t CountLines(const std::string& text, const std::string& part) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
  return count;
}

// A loopback port that refuses connections for the object's life: bound,
// never listening, so no other process can take it meanwhile.
class RefusingPort {
 public:
  // The zeroed address asks for port 0, which lets the kernel choose a free port; getsockname then
  // reads the chosen one back. If any step fails, `port_` keeps its 0.
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  // Closing the socket gives the port up, so the object must outlive the runs that expect a
  // refusal.
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time, hence none is allowed.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // 0 when no port could be bound.
  int port() const { return port_; }

 private:
  const int fd_;
  int port_ = 0;
};

// A folder, a session token file in it and the arguments that point the
// host at `server_url` with them.
class ServerRunTest : public ::testing::Test {
 protected:
  // Writes the token file but only names the data directory. Tests rely on that when they check
  // that a refused command line has not made it.
  ServerRunTest() : token_file_(dir_.path() + "/token"), data_dir_(dir_.path() + "/data") {
    std::ofstream(token_file_) << "token-of-the-test\n";
  }

  // The token file's path is element 5 of the result, and one test replaces it by that index; keep
  // the order when adding arguments.
  std::vector<std::string> ServerArgs(const std::string& server_url, const std::string& user_id) {
    return {"--server",  server_url, "--user",  user_id,     "--token-file",
            token_file_, "--dir",    data_dir_, "--timeout", "60"};
  }

  // Must stay declared before the two paths: members are initialized in declaration order and both
  // paths are built from this folder.
  testing::TempDir dir_;
  const std::string token_file_;
  const std::string data_dir_;
};

// Sets up one server per kind of failure and expects the same line from each run, differing only
// in address and cause.
TEST_F(ServerRunTest, FailedInboxUpdatesSayWhatWentWrongAndWhere) {
  testing::TestCertificate other_authority;
  testing::FakeService::Options untrusted;
  untrusted.certificate = &other_authority;
  untrusted.trust_certificate = false;
  testing::FakeService untrusted_service(untrusted);
  testing::FakeService missing_service;
  testing::Reply missing;
  missing.status = 404;
  missing_service.SetReply(testing::FakeService::EndpointPath("zero-partial"), missing);
  testing::FakeService garbled_service;
  testing::Reply garbled;
  garbled.body = "not a protobuf message";
  garbled_service.SetReply(testing::FakeService::EndpointPath("zero-partial"), garbled);
  // An answer the client refuses has its cause in words on the error line.
  testing::FakeService corrupt_service;
  testing::Reply corrupt;
  corrupt.body = std::string(4096, 'x');
  corrupt.gzip = true;
  corrupt.damage = testing::Reply::Damage::kCorruptGzip;
  corrupt_service.SetReply(testing::FakeService::EndpointPath("zero-partial"), corrupt);
  RefusingPort refusing;
  // With port 0 the first case would not be testing a refused connection, so the test stops here.
  ASSERT_NE(refusing.port(), 0);
  const std::string closed_url = "https://127.0.0.1:" + std::to_string(refusing.port());

  const struct {
    std::string url;
    const char* sentence;
  } kCases[] = {
      {closed_url, "connection refused"},
      {untrusted_service.api_base_url(), "certificate not trusted"},
      {missing_service.api_base_url(), "HTTP status 404"},
      {garbled_service.api_base_url(), "the answer is not a sync response"},
      {corrupt_service.api_base_url(), "gzip answer is corrupt"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.sentence);
    // Each case starts without the data an earlier one left in the folder.
    std::filesystem::remove_all(data_dir_);
    const size_t log_before = ProcessLogSize();
    const Outcome outcome = RunMain(ServerArgs(test.url, "UsrAAAAAAAA"));
    EXPECT_EQ(outcome.status, 1);
    // The closing newline is part of the check: the cause must end the line. For the missing
    // service that is "PUT <url>/2/zero-partial: HTTP status 404" and nothing after it.
    const std::string expected = "sync FAILED: the inbox update failed: PUT " + test.url +
                                 "/2/zero-partial: " + test.sentence + "\n";
    EXPECT_NE(outcome.out.find(expected), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("log:        " + ProcessLogFile() + "\n"), std::string::npos);
    // The summary must give the cause in the host's words, without naming the library.
    EXPECT_EQ(outcome.out.find("libcurl"), std::string::npos);
    // The log keeps libcurl's own account.
    if (test.url == closed_url) {
      EXPECT_NE(ProcessLogSince(log_before).find("(libcurl 7: "), std::string::npos);
    }
  }
}

// A kept slash would show in the request path: an address ending in "/" joined with
// "/2/zero-partial" gives "//2/zero-partial". Both the "//" check and the count of exact paths
// would then fail.
TEST_F(ServerRunTest, TrailingSlashesAreDroppedFromTheAddresses) {
  LocalService service(7, testing::AccountSize::Small());
  std::vector<std::string> args = ServerArgs(service.api_base_url() + "/", service.user_id());
  args.insert(args.end(), {"--cdn", service.cdn_base_url() + "//"});
  const Outcome outcome = RunMain(args);
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  size_t zero_partials = 0;
  for (const auto& request : service.fake()->Requests()) {
    EXPECT_EQ(request.path.find("//"), std::string::npos) << request.path;
    zero_partials += request.path == "/2/zero-partial";
  }
  EXPECT_EQ(zero_partials, 1u);
}

// Exit status 2 together with a missing data directory shows that the id is refused before any
// folder is made from it.
TEST_F(ServerRunTest, UnsafeUserIdIsABadCommandLineThatMakesNothing) {
  for (const char* user : {"../x", "a/b", "..", ".hidden", "a\\b"}) {
    SCOPED_TRACE(user);
    const Outcome outcome = RunMain(ServerArgs("https://127.0.0.1:1", user));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("cannot name a folder"), std::string::npos) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(data_dir_));
  }
  // A directory given as the token file says so.
  std::vector<std::string> args = ServerArgs("https://127.0.0.1:1", "UsrAAAAAAAA");
  // Element 5 is the value after "--token-file"; the test's folder takes its place.
  args[5] = dir_.path();
  const Outcome outcome = RunMain(args);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("is a directory"), std::string::npos) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(data_dir_));
}

TEST_F(ServerRunTest, UnusableFoldersAndAddressesAreABadCommandLine) {
  const std::string afile = dir_.path() + "/afile";
  std::ofstream(afile) << "not a folder\n";
  // A log folder whose log file cannot be written: kavo.log is a folder.
  const std::string blocked_log = dir_.path() + "/logs";
  // Opening a directory for writing fails whatever the user's permissions, so this case also works
  // when the tests run as root.
  std::filesystem::create_directories(blocked_log + "/kavo.log");
  std::ofstream(dir_.path() + "/empty");
  const std::string server = "https://127.0.0.1:1";
  // Has no "--dir", so the cases built on it add their own.
  const std::vector<std::string> with_server = {"--server", server, "--user", "UsrAAAAAAAA",
                                                "--token-file", token_file_};
  // Takes `args` by value, so extending it for one case leaves `with_server` as it was for the
  // next.
  const auto plus = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const struct {
    std::vector<std::string> args;
    std::string error;
  } kCases[] = {
      {{"--dir", afile}, "syncer_host: the data directory " + afile + " is not a directory\n"},
      {{"--dir", dir_.path() + "/nonexistent/deep/dir"},
       "syncer_host: cannot make the data directory " + dir_.path() +
           "/nonexistent/deep/dir: No such file or directory\n"},
      {{"--dir", data_dir_, "--log-dir", afile},
       "syncer_host: the log folder " + afile + " is not a directory\n"},
      {{"--dir", data_dir_, "--log-dir", blocked_log},
       "syncer_host: cannot write the log file " + blocked_log + "/kavo.log: Is a directory\n"},
      {{"--server", server + "/path?x=1", "--user", "UsrAAAAAAAA", "--token-file", token_file_},
       "--server takes an address without a query or fragment, not " + server + "/path?x=1\n"},
      {{"--server", server, "--user", std::string(300, 'a'), "--token-file", token_file_},
       "--user is 300 characters long, too long to name a folder (at most 239)\n"},
      {plus(with_server, {"--dir", data_dir_, "--ca-file", dir_.path() + "/nosuch.pem"}),
       "syncer_host: cannot read the --ca-file " + dir_.path() +
           "/nosuch.pem: No such file or directory\n"},
      {plus(with_server, {"--dir", data_dir_, "--ca-file", afile}),
       "syncer_host: the --ca-file " + afile + " holds no PEM certificate\n"},
      {{"--server", server, "--user", "UsrAAAAAAAA", "--token-file", dir_.path() + "/empty"},
       "syncer_host: the token file " + dir_.path() + "/empty holds no token on its first line\n"},
      {{"--server", server, "--user", "UsrAAAAAAAA", "--token-file", dir_.path() + "/nosuch"},
       "syncer_host: cannot read the token file " + dir_.path() + "/nosuch\n"},
      // One line and where to look, not the whole usage.
      {{"--bogus"}, "syncer_host: unknown option: --bogus\nsyncer_host: --help for usage\n"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.error);
    // Clears the folder so that the check at the end of the loop speaks of this run alone.
    std::filesystem::remove_all(data_dir_);
    const Outcome outcome = RunMain(test.args);
    EXPECT_EQ(outcome.status, 2) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find(test.error), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("usage: syncer_host"), std::string::npos) << outcome.err;
    const std::string where = "\nsyncer_host: --help for usage\n";
    // The hint must be the very end of the error text. `min` stops the unsigned subtraction from
    // wrapping: `where` has 31 characters, so a 30-character text would otherwise give npos, the
    // same value a failed rfind returns, and the check would pass.
    EXPECT_EQ(outcome.err.size() - std::min(outcome.err.size(), where.size()),
              outcome.err.rfind(where))
        << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(data_dir_));
    // Not even the first missing parent of the deep path may be left behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/nonexistent"));
  }
}

// "local edit: section <id> sequence <before> -> <after>, saved".
struct EditLine {
  std::string section_id;
  int64_t before = 0;
  int64_t after = 0;
};

// Reads the first such line in `out`; "section S1 sequence 4 -> 5" gives S1, 4 and 5. Without a
// match it returns false and leaves `edit` untouched.
bool ParseEditLine(const std::string& out, EditLine* edit) {
  std::smatch match;
  static const std::regex kLine("local edit: section (\\S+) sequence (\\d+) -> (\\d+), saved");
  if (!std::regex_search(out, match, kLine)) return false;
  edit->section_id = match[1];
  edit->before = std::stoll(match[2]);
  edit->after = std::stoll(match[3]);
  return true;
}

// Runs the same command line twice on one folder. Resuming shows in the sequences: if the first
// edit went 4 -> 5, the second must edit the same section and start at 5.
TEST(HostMainTest, ASecondRunOnTheFolderResumesAndSavesItsEditOnce) {
  testing::TempDir dir;
  const std::vector<std::string> args = {"--dir", dir.path() + "/data", "--timeout", "120"};
  // Taken before the first run, so the log read later covers both.
  const size_t log_before = ProcessLogSize();
  const Outcome first = RunMain(args);
  ASSERT_EQ(first.status, 0) << first.out;
  const Outcome second = RunMain(args);
  ASSERT_EQ(second.status, 0) << second.out;

  EditLine first_edit;
  EditLine second_edit;
  ASSERT_TRUE(ParseEditLine(first.out, &first_edit)) << first.out;
  ASSERT_TRUE(ParseEditLine(second.out, &second_edit)) << second.out;
  EXPECT_EQ(second_edit.section_id, first_edit.section_id);
  EXPECT_EQ(second_edit.before, first_edit.after);
  EXPECT_GT(second_edit.after, second_edit.before);
  // The edit went through the run's view, as the editor's does.
  for (const Outcome* run : {&first, &second}) {
    EXPECT_NE(run->out.find("\n              UPDATE_FROM_EDITOR over op 86, its push (op 71) "
                            "UPDATE_FROM_HANDLER: ids 1, indexes 1, data.sections 1\n"),
              std::string::npos)
        << run->out;
  }

  // One log for both runs: one save each, and no error in either.
  const std::string log = ProcessLogSince(log_before);
  EXPECT_EQ(CountLines(log, "/2/save-payloads"), 2u);
  EXPECT_EQ(CountLines(log, " ERROR "), 0u) << log;
  struct stat info;
  ASSERT_EQ(stat((dir.path() + "/data").c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be full access for the owner and none for
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The edited text carries the edit's mark once.
  std::smatch account;
  // The database is opened by account id, which is picked from the first run's output. `account`
  // points into `first.out`, so that string must stay unchanged while it is used.
  ASSERT_TRUE(std::regex_search(first.out, account, std::regex("account (\\S+) from")));
  // Opened only after both runs have returned, to read what they stored rather than what they
  // printed.
  Database database;
  ASSERT_TRUE(database.Open(account[1], dir.path() + "/data", ApplicationBridge::kProductionApiUrl,
                            false, false, true, nullptr, nullptr));
  Section section;
  ASSERT_TRUE(database.storage()->Read(first_edit.section_id, &section, false));
  const std::string mark = "(edited by syncer_host)";
  const size_t at = section.alt_rtml().find(mark);
  ASSERT_NE(at, std::string::npos);
  // Both runs edited this section, so a second mark would mean that the later edit added to the
  // earlier one's text.
  EXPECT_EQ(section.alt_rtml().find(mark, at + 1), std::string::npos) << section.alt_rtml();
}

// The host's data directories among the entries of `dir`.
std::vector<std::filesystem::path> HostFolders(const std::string& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // 12 is the length of "syncer-host-". A shorter name is compared as it is and does not match.
    if (entry.path().filename().string().compare(0, 12, "syncer-host-") == 0) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Points TMPDIR at a folder of the test's own, so the host folders found there come from these two
// runs only.
TEST(HostMainTest, TheTemporaryDataDirectoryGoesUnlessKept) {
  testing::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards `old` serves
  // only to tell whether the variable was set.
  const std::string saved_tmpdir = old ? old : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);

  const Outcome removed = RunMain({"--timeout", "120"});
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_TRUE(HostFolders(tmp.path()).empty());
  EXPECT_NE(removed.out.find("(temporary; removed, --keep keeps it)"), std::string::npos)
      << removed.out;

  const Outcome kept = RunMain({"--timeout", "120", "--keep"});
  EXPECT_EQ(kept.status, 0) << kept.out;
  const std::vector<std::filesystem::path> left = HostFolders(tmp.path());
  // One folder in all: the kept run's, with nothing from the run before. The lines below index
  // `left[0]`, so a wrong count must end the test here.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(kept.out.find(left[0].string() + " (temporary; kept)"), std::string::npos) << kept.out;
  EXPECT_FALSE(std::filesystem::is_empty(left[0]));

  // The environment belongs to the whole process, so later tests need the former value back. A
  // variable that was unset is unset again, since an empty value is not the same thing.
  if (old) {
    setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace host
}  // namespace syncer
