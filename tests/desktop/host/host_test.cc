#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/host/host_failure.h"
#include "desktop/host/host_front_end.h"
#include "desktop/host/host_options.h"
#include "desktop/host/host_run.h"
#include "desktop/host/host_signals.h"
#include "desktop/host/local_service.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "tests/testing/account_server.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace host {
namespace {

bool Parse(const std::vector<const char*>& args, HostOptions* options, std::string* error) {
  std::vector<const char*> argv = {"syncer_host"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(HostOptionsTest, BadCommandLinesAreRefusedWithTheReason) {
  const struct {
    std::vector<const char*> args;
    const char* reason;
  } kCases[] = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"--dir"}, "--dir needs a value"},
      {{"--dir", ""}, "--dir needs a value"},
      {{"--timeout", "soon"}, "--timeout needs a positive number"},
      {{"--timeout", "-3"}, "--timeout needs a positive number"},
      {{"--token-file", "t"}, "--token-file needs --server"},
      {{"--edit"}, "--edit needs --server"},
      {{"--server", "https://api.example", "--user", "u"}, "--server needs --token-file"},
      {{"--server", "https://api.example", "--token-file", "t"}, "--server needs --user"},
      // The token would travel in the clear.
      {{"--server", "http://api.example", "--token-file", "t", "--user", "u"},
       "--server needs an https:// address"},
      {{"--server", "https://api.example", "--cdn", "http://cdn.example", "--token-file", "t",
        "--user", "u"},
       "--cdn needs an https:// address"},
      // The value as given, not as trimmed.
      {{"--server", "https://", "--token-file", "t", "--user", "u"},
       "--server needs an https:// address, not https://"},
      {{"--server", "https:///", "--token-file", "t", "--user", "u"},
       "--server needs an https:// address, not https:///"},
      {{"--log"}, "--log needs a value"},
      // The later one would silently win.
      {{"--dir", "a", "--dir", "b"}, "--dir is given twice"},
      {{"--timeout", "5", "--timeout", "9"}, "--timeout is given twice"},
      {{"--keep", "--keep"}, "--keep is given twice"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.reason);
    HostOptions options;
    std::string error;
    EXPECT_FALSE(Parse(test.args, &options, &error));
    EXPECT_NE(error.find(test.reason), std::string::npos) << error;
  }
}

TEST(HostOptionsTest, ServerSetUpAndDefaults) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({}, &options, &error));
  EXPECT_TRUE(options.server_url.empty());
  EXPECT_TRUE(options.data_dir.empty());

  EXPECT_FALSE(options.keep);
  EXPECT_TRUE(options.log_file.empty());

  ASSERT_TRUE(Parse({"--server", "https://api.example/", "--token-file", "/t", "--user", "UsrA",
                     "--dir", "/d", "--edit", "--timeout", "12.5", "--keep", "--log", "-"},
                    &options, &error))
      << error;
  // Without the trailing slash, to which the client would add "/2/...".
  EXPECT_EQ(options.server_url, "https://api.example");
  EXPECT_EQ(options.cdn_url, "https://api.example");  // the server's by default
  EXPECT_TRUE(options.keep);
  EXPECT_EQ(options.log_file, "-");
  EXPECT_EQ(options.token_file, "/t");
  EXPECT_EQ(options.user_id, "UsrA");
  EXPECT_EQ(options.data_dir, "/d");
  EXPECT_TRUE(options.edit);
  EXPECT_EQ(options.timeout_seconds, 12.5);

  ASSERT_TRUE(Parse({"--dir", "/d", "--help"}, &options, &error));
  EXPECT_TRUE(options.help);
}

TEST(HostOptionsTest, TheLoggedCommandLineLeavesOutUserCredentials) {
  const struct {
    const char* arg;
    const char* logged;
  } kCases[] = {
      {"https://user:secret@api.example/x", "https://***@api.example/x"},
      {"https://token@api.example", "https://***@api.example"},
      {"https://api.example/a@b", "https://api.example/a@b"},
      {"/data@home", "/data@home"},
  };
  for (const auto& test : kCases) {
    const char* argv[] = {"build/syncer_host", "--server", test.arg};
    EXPECT_EQ(LoggedCommandLine(3, argv), std::string("syncer_host --server ") + test.logged);
  }
}

TEST(HostOptionsTest, TokenFileIsReadWithoutEverShowingTheToken) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/token";
  std::string token;
  std::string error;
  EXPECT_FALSE(ReadTokenFile(path, &token, &error));  // missing
  EXPECT_NE(error.find("cannot read"), std::string::npos);

  for (const char* content : {"", "  \n", "\nsecret-on-line-two\n"}) {
    std::ofstream(path) << content;
    EXPECT_FALSE(ReadTokenFile(path, &token, &error)) << content;
    EXPECT_EQ(error.find("secret"), std::string::npos);
  }
  EXPECT_FALSE(ReadTokenFile(dir.path(), &token, &error));
  EXPECT_NE(error.find("is a directory"), std::string::npos) << error;

  std::ofstream(path) << "  s3cr3t-token\r\nrest\n";
  ASSERT_TRUE(ReadTokenFile(path, &token, &error));
  EXPECT_EQ(token, "s3cr3t-token");
}

// One host run against the fake service with a small generated account.
class HostRunTest : public ::testing::Test {
 protected:
  static constexpr char kToken[] = "the-session-token-29";

  HostRunTest() : service_(7, testing::AccountSize::Small()) {
    config_.api_base_url = service_.api_base_url();
    config_.cdn_base_url = service_.cdn_base_url();
    config_.session_token = kToken;
    config_.user_agent = "syncer_host test";
    config_.user_id = service_.user_id();
    config_.data_dir = dir_.path();
    config_.timeout_seconds = 120;
  }

  size_t RequestsTo(const std::string& endpoint) {
    size_t count = 0;
    for (const auto& request : service_.fake()->Requests()) {
      count += request.path == testing::FakeService::EndpointPath(endpoint);
    }
    return count;
  }

  bool Requested(const std::string& path) {
    for (const auto& request : service_.fake()->Requests()) {
      if (request.path == path) return true;
    }
    return false;
  }

  testing::TempDir dir_;
  LocalService service_;
  HostConfig config_;
  HostFrontEnd front_end_;
  HostReport report_;
};

TEST_F(HostRunTest, SyncsTheAccountSavesTheEditAndKeepsTheTokenOutOfLogAndSummary) {
  testing::LogCapture log;
  ASSERT_TRUE(RunHost(config_, &front_end_, &report_)) << report_.failure;
  EXPECT_TRUE(report_.synced);
  EXPECT_EQ(report_.replica_dir, dir_.path() + "/" + service_.user_id() + ".2.0");

  // Every object of the account is in the replica.
  const Payload account = service_.server()->Current();
  EXPECT_EQ(report_.objects_per_kind["Thread"], static_cast<size_t>(account.threads_size()));
  EXPECT_EQ(report_.objects_per_kind["Message"], static_cast<size_t>(account.messages_size()));
  EXPECT_EQ(report_.objects_per_kind["Document"], static_cast<size_t>(account.documents_size()));
  EXPECT_GT(report_.replica_bytes, 0u);

  // The view opened with its init options and loaded the inbox, then the
  // inbox's first thread with its messages, from the synced store.
  EXPECT_TRUE(report_.view_opened);
  EXPECT_GT(report_.inbox_threads, 0u);
  size_t thread_messages = 0;
  for (const Message& message : account.messages()) {
    thread_messages += message.thread_id() == report_.loaded_thread_id && !message.deleted();
  }
  EXPECT_GT(thread_messages, 0u) << report_.loaded_thread_id;
  EXPECT_GT(report_.thread_messages, 0u);
  EXPECT_LE(report_.thread_messages, thread_messages);

  // The edit was saved with the server's answer applied.
  EXPECT_TRUE(report_.saved);
  EXPECT_FALSE(report_.edited_id.empty());
  EXPECT_GT(report_.sequence_after, report_.sequence_before);
  EXPECT_EQ(RequestsTo("save-payloads"), 1u);
  bool on_server = false;
  const Payload saved = service_.server()->Current();
  for (const Section& section : saved.sections()) {
    if (section.id() != report_.edited_id) continue;
    on_server = section.alt_rtml().find("(edited by syncer_host)") != std::string::npos;
  }
  EXPECT_TRUE(on_server);
  EXPECT_EQ(RequestsTo("zero-partial"), 1u);
  EXPECT_GE(report_.events.change_sets, 1);
  EXPECT_FALSE(report_.events.sign_out_requested);

  std::ostringstream summary;
  PrintReport(report_, summary);
  EXPECT_NE(summary.str().find("sync complete"), std::string::npos);
  EXPECT_NE(summary.str().find("  view:       inbox " + std::to_string(report_.inbox_threads) +
                               " threads, thread " + report_.loaded_thread_id),
            std::string::npos)
      << summary.str();
  EXPECT_NE(summary.str().find(report_.replica_dir), std::string::npos);
  EXPECT_EQ(summary.str().find(kToken), std::string::npos);
  for (const std::string& line : log.AllMessages()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }

  // A second run on the same store resumes: a partial, no second download
  // of the whole account.
  HostFrontEnd second_front_end;
  ASSERT_TRUE(RunHost(config_, &second_front_end, &report_)) << report_.failure;
  EXPECT_EQ(RequestsTo("zero-partial"), 1u);
  EXPECT_EQ(RequestsTo("partial"), 1u);

  // A resumed run whose inbox update fails did not sync.
  testing::Reply failure;
  failure.status = 500;
  service_.fake()->QueueReply(testing::FakeService::EndpointPath("partial"), failure);
  HostFrontEnd third_front_end;
  EXPECT_FALSE(RunHost(config_, &third_front_end, &report_));
  EXPECT_NE(report_.failure.find("inbox update failed"), std::string::npos);
}

TEST_F(HostRunTest, FailedSyncsAreReportedAsFailures) {
  testing::Reply failure;
  failure.status = 500;
  service_.fake()->QueueReply(testing::FakeService::EndpointPath("zero-partial"), failure);
  EXPECT_FALSE(RunHost(config_, &front_end_, &report_));
  EXPECT_FALSE(report_.synced);
  EXPECT_NE(report_.failure.find("inbox update failed"), std::string::npos);
  EXPECT_EQ(RequestsTo("save-payloads"), 0u);

  service_.fake()->QueueReply(testing::FakeService::EndpointPath("zero-partial"),
                              testing::Reply::TokenError(true));
  HostFrontEnd delegate;
  EXPECT_FALSE(RunHost(config_, &delegate, &report_));
  EXPECT_TRUE(report_.events.sign_out_requested);
  // An expired token keeps the replica.
  EXPECT_FALSE(report_.events.sign_out_deletes_database);
  std::ostringstream summary;
  PrintReport(report_, summary);
  EXPECT_NE(summary.str().find("sync FAILED"), std::string::npos);
}

TEST_F(HostRunTest, ASyncWaitEndedEarlyNamesItsCause) {
  // The first bulk payload never comes, so the sync's wait ends only by
  // its time-out or a signal.
  testing::Reply hang;
  hang.hang = true;
  const std::string bulk = "/bulk/" + testing::AccountServer::BulkName(0);
  const struct {
    double timeout_seconds;
    bool signal;
    const char* failure;
  } kCases[] = {
      {2, false, "the sync timed out after 2 s: its bulk payloads were not all fetched"},
      {120, true, "interrupted by SIGINT during the sync"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.failure);
    std::filesystem::remove_all(dir_.path());
    service_.fake()->QueueReply(bulk, hang);
    config_.timeout_seconds = test.timeout_seconds;
    HostSignals signals;
    std::thread interrupt;
    if (test.signal) {
      interrupt = std::thread([this, bulk] {
        // Once the payload is asked for, the wait is under way.
        for (int i = 0; i < 6000 && !Requested(bulk); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(getpid(), SIGINT);
      });
    }
    HostFrontEnd front_end;
    EXPECT_FALSE(RunHost(config_, &front_end, &report_));
    if (interrupt.joinable()) interrupt.join();
    EXPECT_EQ(report_.failure, test.failure);
    service_.fake()->ReleaseHangs();
  }
}

TEST_F(HostRunTest, OneDeadlineBoundsTheWholeSync) {
  // The inbox update and the first bulk payload each take more than half
  // of the time-out: each is in time alone, the sync as a whole is not.
  service_.fake()->DelayNext(testing::FakeService::EndpointPath("zero-partial"), 1.2);
  service_.fake()->DelayNext("/bulk/" + testing::AccountServer::BulkName(0), 1.2);
  config_.timeout_seconds = 2;
  EXPECT_FALSE(RunHost(config_, &front_end_, &report_));
  EXPECT_EQ(report_.failure,
            "the sync timed out after 2 s: its bulk payloads were not all fetched");
}

TEST_F(HostRunTest, TheSyncEndsWithTheChecksumPass) {
  // The pass that follows the bulk payloads is slow to answer: the view and
  // its edit come after it, so that no call of theirs meets its requests.
  constexpr double kDelaySeconds = 2;
  service_.fake()->DelayNext(testing::FakeService::EndpointPath("checksum-filter"),
                             kDelaySeconds);
  ASSERT_TRUE(RunHost(config_, &front_end_, &report_)) << report_.failure;
  std::chrono::steady_clock::time_point pass;
  std::chrono::steady_clock::time_point save;
  for (const auto& request : service_.fake()->Requests()) {
    if (request.path == testing::FakeService::EndpointPath("checksum-filter")) {
      pass = request.received;
    }
    if (request.path == testing::FakeService::EndpointPath("save-payloads")) {
      save = request.received;
    }
  }
  ASSERT_NE(pass, std::chrono::steady_clock::time_point());
  ASSERT_NE(save, std::chrono::steady_clock::time_point());
  EXPECT_GE(save - pass, std::chrono::duration<double>(kDelaySeconds));
}

TEST_F(HostRunTest, ASignalDuringTheSaveNamesTheSaveNotTheSync) {
  // The save's answer never comes: the signal ends the wait for it.
  testing::Reply hang;
  hang.hang = true;
  const std::string save = testing::FakeService::EndpointPath("save-payloads");
  service_.fake()->QueueReply(save, hang);
  HostSignals signals;
  std::thread interrupt([this, save] {
    for (int i = 0; i < 6000 && !Requested(save); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(getpid(), SIGINT);
  });
  EXPECT_FALSE(RunHost(config_, &front_end_, &report_));
  interrupt.join();
  service_.fake()->ReleaseHangs();
  EXPECT_TRUE(report_.synced);
  EXPECT_EQ(report_.failure, "interrupted by SIGINT during the save");
  std::ostringstream summary;
  PrintReport(report_, summary);
  EXPECT_EQ(summary.str().rfind("run FAILED: interrupted by SIGINT during the save\n", 0), 0u)
      << summary.str();
}

TEST_F(HostRunTest, AStoreHeldElsewhereIsNamedAndNothingIsTried) {
  Database holder;
  ASSERT_TRUE(holder.Open(config_.user_id, config_.data_dir, ApplicationBridge::kProductionApiUrl,
                          false, true, true, nullptr, nullptr));
  EXPECT_FALSE(RunHost(config_, &front_end_, &report_));
  EXPECT_NE(report_.failure.find("cannot be opened: held by another process"), std::string::npos)
      << report_.failure;
  EXPECT_EQ(service_.fake()->RequestCount(), 0u);
  std::ostringstream summary;
  PrintReport(report_, summary);
  EXPECT_NE(summary.str().find("sync not tried, save not tried"), std::string::npos)
      << summary.str();
}

TEST(HostStoreFailureTest, TheCauseInPlainWords) {
  const struct {
    leveldb::Status status;
    const char* logged;  // an ERROR line logged meanwhile, or null
    const char* words;
  } kCases[] = {
      {leveldb::Status::IOError("lock /d/LOCK", "already held by process"), nullptr,
       "held by another process"},
      {leveldb::Status::IOError("lock /d/LOCK", "Resource temporarily unavailable"), nullptr,
       "held by another process"},
      {leveldb::Status::IOError("/d/LOCK", "Permission denied"), nullptr, "permission denied"},
      // A folder that could not be made names its cause only in the log.
      {leveldb::Status::IOError("/d", "cannot create"), "Could not create /d: Permission denied",
       "permission denied"},
      {leveldb::Status::Corruption("/d/CURRENT", "bad record"), nullptr,
       "Corruption: /d/CURRENT: bad record"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.words);
    const int64_t since = timestamp();
    if (test.logged != nullptr) LOG(ERROR) << test.logged;
    EXPECT_EQ(DescribeStoreFailure(test.status, since), test.words);
  }
}

TEST(HostUserIdTest, UnsafeUserIdOpensNoStore) {
  testing::TempDir dir;
  HostConfig config;
  config.api_base_url = "https://127.0.0.1:1";
  config.cdn_base_url = config.api_base_url;
  config.user_id = "../escape";
  config.data_dir = dir.path();
  HostFrontEnd delegate;
  HostReport report;
  EXPECT_FALSE(RunHost(config, &delegate, &report));
  EXPECT_NE(report.failure.find("user id"), std::string::npos);
  // The summary names the folder the replica was meant for.
  std::ostringstream summary;
  PrintReport(report, summary);
  EXPECT_NE(summary.str().find("replica:    none, in the data directory " + dir.path()),
            std::string::npos)
      << summary.str();
}

}  // namespace
}  // namespace host
}  // namespace syncer
