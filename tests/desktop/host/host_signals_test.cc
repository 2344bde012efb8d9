// The signals' object in this process, and the program from outside, as a
// person runs it on a terminal: a signal mid-run and a server that never
// answers end the run in order within bounds, with the summary on standard
// output, nothing on standard error and nothing left in the temporary
// folder.

#include "desktop/host/host_signals.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/desktop/host/host_script_fixture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace host {
namespace {

// A thread that waits in a blocking call until it is let go.
class WaitingThread {
 public:
  WaitingThread()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          done_.wait(lock, [this] { return go_; });
        }) {}
  ~WaitingThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      go_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  pthread_t handle() { return thread_.native_handle(); }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool go_ = false;  // guarded by mutex_
  std::thread thread_;
};

// Waits up to 10 s until the object has recorded a signal.
bool SignalRecorded() {
  for (int i = 0; i < 1000 && HostSignals::Received() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return HostSignals::Received() != 0;
}

bool Pending(int signal) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

TEST(HostSignalsTest, ASignalOnAnyThreadIsRecordedAndTheObjectLeavesNoTrace) {
  struct sigaction interrupt_before = {};
  struct sigaction terminate_before = {};
  sigaction(SIGINT, nullptr, &interrupt_before);
  sigaction(SIGTERM, nullptr, &terminate_before);
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Older than the object, so it does not block the signals: the handler
    // runs there, and reads the object's pipe made after it.
    WaitingThread older;
    {
      HostSignals signals;
      pthread_kill(older.handle(), signal);
      ASSERT_TRUE(SignalRecorded());
      EXPECT_EQ(HostSignals::Received(), signal);
      // Blocked on this thread while the object lives: it waits here, and
      // the object takes it along.
      pthread_kill(pthread_self(), signal);
      EXPECT_TRUE(Pending(signal));
    }
    EXPECT_EQ(HostSignals::Received(), 0);
    EXPECT_FALSE(Pending(signal));
    struct sigaction interrupt_after = {};
    struct sigaction terminate_after = {};
    sigaction(SIGINT, nullptr, &interrupt_after);
    sigaction(SIGTERM, nullptr, &terminate_after);
    EXPECT_EQ(interrupt_after.sa_handler, interrupt_before.sa_handler);
    EXPECT_EQ(terminate_after.sa_handler, terminate_before.sa_handler);
    sigset_t mask_after;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    for (const int each : {SIGINT, SIGTERM}) {
      EXPECT_EQ(sigismember(&mask_after, each), sigismember(&mask_before, each));
    }
  }
}

TEST(HostSignalsTest, OnceIgnoredASignalChangesNothing) {
  WaitingThread older;
  HostSignals signals;
  signals.Ignore();
  pthread_kill(older.handle(), SIGINT);
  kill(getpid(), SIGTERM);
  // Nothing to wait for: a short while for the signals to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(HostSignals::Received(), 0);
}

// A loopback port that takes connections (the kernel's backlog) and never
// answers a byte.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program on a terminal of its own, as a person runs it: what it
// prints and the bytes typed, Ctrl-C among them.
class Terminal {
 public:
  // Starts the program with `args` and TMPDIR `tmp`.
  Terminal(const std::vector<std::string>& args, const std::string& tmp) {
    // Made before the fork: the child only starts the program.
    std::vector<std::string> env = {"TMPDIR=" + tmp};
    for (char** each = environ; *each != nullptr; ++each) {
      if (std::string(*each).compare(0, 7, "TMPDIR=") != 0) env.push_back(*each);
    }
    std::vector<const char*> envp;
    for (const std::string& each : env) envp.push_back(each.c_str());
    envp.push_back(nullptr);
    std::vector<const char*> argv = {SYNCER_HOST_PROGRAM};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) Wait();
    if (master_ >= 0) close(master_);
  }

  // Reads until the output holds `text`, 60 s at most.
  bool ReadUntil(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output_.find(text) == std::string::npos) {
      if (!ReadSome() || std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads to the end of the output and waits for the program: its exit
  // status, or 128 + the signal that killed it.
  int Wait() {
    while (ReadSome()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return output_; }

 private:
  // False once the program's side of the terminal is closed.
  bool ReadSome() {
    pollfd ready = {master_, POLLIN, 0};
    if (poll(&ready, 1, 100) == 0) return true;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
};

// One run of the program with TMPDIR in a folder of the test, its output
// and error in files.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = dir_.path() + "/tmp";
    std::filesystem::create_directories(tmp_);
    std::ofstream(dir_.path() + "/token") << "token-of-the-test\n";
  }

  // `file_size_limit`, when not 0, bounds the bytes of every file the
  // program writes: its writes past that fail as on a full disk.
  pid_t Start(const std::vector<std::string>& args, rlim_t file_size_limit = 0) {
    const std::string out = dir_.path() + "/out";
    const std::string err = dir_.path() + "/err";
    // No output of an earlier run is taken for this one's.
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", tmp_.c_str(), 1);
      if (file_size_limit != 0) {
        // A write past the limit fails with EFBIG instead of a signal.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      std::vector<const char*> argv = {SYNCER_HOST_PROGRAM};
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      argv.push_back(nullptr);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    return pid;
  }

  // Waits for the program's end; its exit status, or 128 + the signal
  // that killed it.
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Waits up to 60 s until the output holds `text`.
  bool WaitForOutput(const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
      if (Out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string Out() const { return ReadFile(dir_.path() + "/out"); }
  std::string Err() const { return ReadFile(dir_.path() + "/err"); }
  bool TmpIsEmpty() const { return std::filesystem::is_empty(tmp_); }

  std::vector<std::string> ServerArgs(const std::string& url) const {
    return {"--server", url, "--user", "UsrAAAAAAAA", "--token-file", dir_.path() + "/token"};
  }

  testing::TempDir dir_;
  std::string tmp_;
};

TEST_F(ProgramTest, ASignalEndsTheRunInOrderWithTheSummary) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  std::ofstream(dir_.path() + "/script") << "inbox\nquery company-name\n";
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::vector<std::string> args = ServerArgs(server.url());
    args.insert(args.end(), {"--timeout", "120", "--script", dir_.path() + "/script"});
    const pid_t pid = Start(args);
    // The inbox update waits for the server that never answers.
    ASSERT_TRUE(WaitForOutput("> inbox\n")) << Out();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    kill(pid, signal);
    EXPECT_EQ(Wait(pid), 128 + signal) << Out();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    const std::string out = Out();
    EXPECT_TRUE(InOrder(
        out, {"inbox: FAILED: interrupted by " + name, name + ": the script ends after line 1",
              "end: account disposed", "script FAILED: interrupted by " + name + " after line 1"}))
        << out;
    EXPECT_EQ(out.find("> query"), std::string::npos) << out;
    EXPECT_NE(out.find("(temporary; removed, --keep keeps it)"), std::string::npos) << out;
    EXPECT_EQ(Err(), "");
    EXPECT_TRUE(TmpIsEmpty());
  }
}

TEST_F(ProgramTest, CtrlCOnceTheWorkIsDoneChangesNeitherWordsNorStatus) {
  // Typed as each line of the summary arrives, once and twice: the run
  // ends as planned, with its status, and leaves nothing behind.
  std::ofstream(dir_.path() + "/quit") << "quit\n";
  const char* const kLines[] = {
      "\nscript complete", "\n  replica:", "\n  resources:", "\n  objects:",
      "\n  front end:",    "\n  time:",    "\n  log:",       "\n  data:"};
  for (const char* line : kLines) {
    for (const int presses : {1, 2}) {
      SCOPED_TRACE(std::string(line + 1) + ", Ctrl-C x" + std::to_string(presses));
      Terminal terminal({"--timeout", "120", "--script", dir_.path() + "/quit"}, tmp_);
      ASSERT_TRUE(terminal.ReadUntil(line)) << terminal.output();
      terminal.Type(std::string(presses, '\x03'));
      EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
      EXPECT_NE(terminal.output().find("\nscript complete\r\n"), std::string::npos)
          << terminal.output();
      EXPECT_NE(terminal.output().find("(temporary; removed, --keep keeps it)"), std::string::npos)
          << terminal.output();
      EXPECT_TRUE(TmpIsEmpty());
    }
  }
}

TEST_F(ProgramTest, TheTimeoutBoundsACallToAServerThatNeverAnswers) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  std::vector<std::string> args = ServerArgs(server.url());
  args.insert(args.end(), {"--timeout", "5"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Wait(Start(args)), 1) << Out();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(Out().find("sync FAILED: the inbox update timed out after 5 s\n"), std::string::npos)
      << Out();
  EXPECT_EQ(Err(), "");
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(ProgramTest, AFailedStoreWriteEndsTheSyncWithItsCause) {
  // The store's log file cannot grow past 400 KB: the sync's writes fail
  // at once, and the wait ends then, not at its time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Wait(Start({"--dir", dir_.path() + "/data", "--timeout", "120"}, 400 * 1024)), 1)
      << Out();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const std::string out = Out();
  EXPECT_NE(out.find("\nsync FAILED: a store write failed: IO error: "), std::string::npos) << out;
  EXPECT_NE(out.find(": File too large\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 0 write errors"), std::string::npos) << out;
  EXPECT_EQ(Err(), "");
}

// A script that runs long enough for signals to come during it.
std::string LongScript() {
  std::string script = "start\nwait-sync\n";
  for (int i = 0; i < 200; ++i) script += "query company-name\n";
  return script;
}

TEST_F(ProgramTest, ASecondSignalEndsTheRunAtOnceAndRemovesTheTemporaryFolders) {
  std::ofstream(dir_.path() + "/script") << LongScript();
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "--keep" : "");
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
    std::vector<std::string> args = {"--timeout", "120", "--script", dir_.path() + "/script"};
    if (keep) args.push_back("--keep");
    const pid_t pid = Start(args);
    ASSERT_TRUE(WaitForOutput("\nstart: updating\n")) << Out();
    // Two signals of different kinds, so that neither is merged into the
    // other; the kernel hands them over in an order of its own.
    kill(pid, SIGINT);
    kill(pid, SIGTERM);
    const int status = Wait(pid);
    ASSERT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status << Out();
    const std::string second = status == 128 + SIGINT ? "SIGINT" : "SIGTERM";
    const std::string out = Out();
    EXPECT_NE(out.find(second + " (a second signal): the run ends at once; " +
                       std::string(keep ? "kept " : "removed ") + tmp_ + "/syncer-host-"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("; removed " + tmp_ + "/syncer-cert-"), std::string::npos) << out;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_)) {
      left.push_back(entry.path().filename().string());
    }
    if (keep) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].compare(0, 12, "syncer-host-"), 0) << left[0];
    } else {
      EXPECT_TRUE(left.empty()) << left[0];
    }
  }
}

TEST_F(ProgramTest, TheFoldersOfAKilledRunGoWithTheNextRun) {
  std::ofstream(dir_.path() + "/script") << LongScript();
  const pid_t pid = Start({"--timeout", "120", "--script", dir_.path() + "/script"});
  ASSERT_TRUE(WaitForOutput("\nstart: updating\n")) << Out();
  kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid), 128 + SIGKILL);
  // The data directory and the certificates, the service's key among them.
  EXPECT_FALSE(TmpIsEmpty());
  // A folder the user kept is left alone.
  const std::string kept = tmp_ + "/syncer-host-kept";
  std::filesystem::create_directories(kept);
  std::ofstream(dir_.path() + "/quit") << "quit\n";
  EXPECT_EQ(Wait(Start({"--script", dir_.path() + "/quit"})), 0) << Out();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp_)) {
    left.push_back(entry.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{kept});
}

TEST_F(ProgramTest, AKeptFolderStaysKeptHoweverTheRunEnds) {
  std::ofstream(dir_.path() + "/script") << LongScript();
  std::ofstream(dir_.path() + "/quit") << "quit\n";
  std::ofstream(dir_.path() + "/afile") << "not a folder\n";
  const struct {
    const char* name;
    std::vector<int> signals;
  } kCases[] = {
      {"SIGKILL", {SIGKILL}},
      {"a second signal", {SIGINT, SIGTERM}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
    const pid_t pid = Start({"--timeout", "120", "--keep", "--script", dir_.path() + "/script"});
    ASSERT_TRUE(WaitForOutput("\nstart: updating\n")) << Out();
    for (int signal : test.signals) kill(pid, signal);
    Wait(pid);
    auto kept = [this] {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(tmp_)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, 12, "syncer-host-") == 0) found.push_back(name);
      }
      return found;
    };
    const std::vector<std::string> before = kept();
    ASSERT_EQ(before.size(), 1u);
    // A run refused for its command line, then one that runs.
    EXPECT_EQ(Wait(Start({"--dir", dir_.path() + "/afile"})), 2) << Err();
    EXPECT_EQ(kept(), before);
    EXPECT_EQ(Wait(Start({"--script", dir_.path() + "/quit"})), 0) << Out();
    EXPECT_EQ(kept(), before);
  }
}

}  // namespace
}  // namespace host
}  // namespace syncer
