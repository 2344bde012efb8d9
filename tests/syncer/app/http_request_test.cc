#include <curl/curl.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/app/api_windows_http.h"
#include "syncer/core/log.h"
#include "tests/syncer/app/test_http_server.h"

namespace {

using syncer_test::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr char kUserAgent[] = "syncer-test/1.0";

// `path` made unique within the process, so that log lines of one request
// never match those of an earlier one (ports are reused, tests repeated).
std::string UniquePath(const std::string& path) {
  static int counter = 0;
  return path + "/" + std::to_string(++counter);
}

struct Outcome {
  bool result = false;
  std::string answer;
  int status = -1;
};

// Waits up to 10 seconds until the worker has let go of the request.
bool WaitReleased(const std::weak_ptr<HttpRequest>& request) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!request.expired()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs one request to its end, worker included.
Outcome RunRequest(const std::string& verb, const std::string& url, const std::string& headers = "",
                   const std::string& body = "") {
  std::shared_ptr<HttpRequest> request = HttpRequest::Create(verb, url, kUserAgent, headers, body);
  std::weak_ptr<HttpRequest> weak = request;
  Outcome outcome;
  outcome.result = request->Execute(&outcome.answer, &outcome.status);
  request.reset();
  EXPECT_TRUE(WaitReleased(weak)) << "the worker kept the request";
  return outcome;
}

std::vector<syncer::LogMessage> RecentLog() {
  google::protobuf::RepeatedPtrField<syncer::LogMessage> messages;
  syncer::Log::instance()->GetRecentMessages(&messages, 0);
  return std::vector<syncer::LogMessage>(messages.begin(), messages.end());
}

// The texts logged at `level` that contain `part`, newest first.
std::vector<std::string> Logged(syncer::LogMessage_Level level, const std::string& part) {
  std::vector<std::string> texts;
  for (const syncer::LogMessage& message : RecentLog()) {
    if (message.level() == level && message.message().find(part) != std::string::npos) {
      texts.push_back(message.message());
    }
  }
  return texts;
}

std::string Gzip(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(Z_OK,
            deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Every byte value, repeated to `size` bytes.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

TEST(HttpRequestTest, UnparseableAddressFailsBeforeAnyRequest) {
  for (const std::string url : {"", "no scheme here", "http://", "http://host:99999/"}) {
    SCOPED_TRACE(url);
    Outcome outcome = RunRequest("GET", url);
    EXPECT_FALSE(outcome.result);
    EXPECT_THAT(outcome.answer, IsEmpty());
    EXPECT_EQ(0, outcome.status);
    std::vector<std::string> errors = Logged(syncer::LogMessage_Level_ERROR, "InternetCrackUrl");
    ASSERT_FALSE(errors.empty());
    EXPECT_THAT(errors[0], MatchesRegex("InternetCrackUrl failed \\([0-9]+\\) in cracking .*"));
    EXPECT_EQ(") in cracking " + url, errors[0].substr(errors[0].find(") in cracking ")));
    for (const std::string& info : Logged(syncer::LogMessage_Level_INFO, "GET ")) {
      EXPECT_NE("GET " + url, info);
    }
  }
}

TEST(HttpRequestTest, LogsVerbAddressAndBodyLength) {
  TestHttpServer server;
  struct Case {
    std::string verb;
    size_t body_size;
    std::string suffix;
  };
  for (const Case& c :
       std::vector<Case>{{"GET", 0, ""}, {"PUT", 1500, " (1500 bytes)"}, {"PUT", 0, ""}}) {
    std::string url = server.Url(UniquePath("/log/" + c.verb));
    SCOPED_TRACE(url);
    EXPECT_TRUE(RunRequest(c.verb, url, "", Bytes(c.body_size)).result);
    EXPECT_THAT(Logged(syncer::LogMessage_Level_INFO, url),
                ::testing::ElementsAre(c.verb + " " + url + c.suffix));
  }
}

TEST(HttpRequestTest, LogLinesLeaveOutQueryFragmentAndCredentials) {
  TestHttpServer server;
  server.SetResponse({403, "Forbidden", {}, "no"});
  std::string path = UniquePath("/bulk/payload");
  std::string shown = server.Url(path);
  std::string url = "http://reader:hunter2@127.0.0.1:" + std::to_string(server.port()) + path +
                    "?Signature=s3cr3t&Expires=1#part";
  Outcome outcome = RunRequest("GET", url);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(403, outcome.status);
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ(path + "?Signature=s3cr3t&Expires=1", server.requests()[0].target);
  EXPECT_FALSE(server.requests()[0].HasHeader("Authorization"));
  EXPECT_THAT(Logged(syncer::LogMessage_Level_INFO, path), ::testing::ElementsAre("GET " + shown));
  EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, path),
              ::testing::ElementsAre("GET " + shown + " failed with HTTP status: 403"));
  for (const char* secret : {"s3cr3t", "hunter2", "#part"}) {
    EXPECT_THAT(Logged(syncer::LogMessage_Level_INFO, secret), IsEmpty());
    EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, secret), IsEmpty());
  }

  // An address that does not parse is cut the same way.
  RunRequest("GET", "http://[broken?token=s3cr3t");
  std::vector<std::string> errors = Logged(syncer::LogMessage_Level_ERROR, "in cracking");
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors[0], ::testing::EndsWith(") in cracking http://[broken"));
}

TEST(HttpRequestTest, OkAnswerReturnsBodyAndSendsHeadersAndBody) {
  TestHttpServer server;
  std::string answer = Bytes(100000);  // many receive chunks
  server.SetResponse({200, "OK", {}, answer});
  struct Case {
    std::string verb;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"GET", ""}, {"PUT", Bytes(1500)}}) {
    SCOPED_TRACE(c.verb);
    size_t before = server.requests().size();
    Outcome outcome = RunRequest(c.verb, server.Url("/api/call?a=1&b=two"),
                                 "Authorization: Bearer abc\r\nX-Client-Version: 7\r\n", c.body);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(200, outcome.status);
    EXPECT_EQ(answer, outcome.answer);

    std::vector<TestHttpServer::Request> requests = server.requests();
    ASSERT_EQ(before + 1, requests.size());
    const TestHttpServer::Request& request = requests.back();
    EXPECT_EQ(c.verb, request.method);
    EXPECT_EQ("/api/call?a=1&b=two", request.target);
    EXPECT_EQ("Bearer abc", request.Header("Authorization"));
    EXPECT_EQ("7", request.Header("X-Client-Version"));
    EXPECT_EQ(kUserAgent, request.Header("User-Agent"));
    EXPECT_EQ(c.body, request.body);
    EXPECT_FALSE(request.HasHeader("Content-Type"));
    EXPECT_FALSE(request.HasHeader("Expect"));
    if (c.verb == "PUT") {
      EXPECT_EQ("1500", request.Header("Content-Length"));
    }
  }
}

TEST(HttpRequestTest, OtherStatusFailsButKeepsBodyAndStatus) {
  TestHttpServer server;
  struct Case {
    int status;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{{500, "Internal Server Error"}, {201, "Created"}}) {
    SCOPED_TRACE(c.status);
    std::string body = "{\"error\":\"token expired\"} " + std::to_string(c.status);
    server.SetResponse({c.status, c.reason, {}, body});
    std::string url = server.Url(UniquePath("/status"));
    Outcome outcome = RunRequest("GET", url);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(c.status, outcome.status);
    EXPECT_EQ(body, outcome.answer);
    EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, url),
                ::testing::ElementsAre("GET " + url +
                                       " failed with HTTP status: " + std::to_string(c.status)));
  }
}

TEST(HttpRequestTest, GzipAnswerArrivesDecoded) {
  TestHttpServer server;
  std::string text(20000, 'x');
  text += "end of a long, very compressible answer";
  server.SetResponse({200, "OK", {{"Content-Encoding", "gzip"}}, Gzip(text)});
  Outcome outcome = RunRequest("GET", server.Url("/gzip"));
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(text, outcome.answer);
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_THAT(server.requests()[0].Header("Accept-Encoding"), HasSubstr("gzip"));
}

TEST(HttpRequestTest, NullStatusPointerStillRuns) {
  TestHttpServer server;
  server.SetResponse({200, "OK", {}, "fine"});
  std::shared_ptr<HttpRequest> request =
      HttpRequest::Create("GET", server.Url("/no-status"), kUserAgent, "", "");
  std::weak_ptr<HttpRequest> weak = request;
  std::string answer;
  EXPECT_TRUE(request->Execute(&answer, nullptr));
  EXPECT_EQ("fine", answer);
  request.reset();
  EXPECT_TRUE(WaitReleased(weak));
}

TEST(HttpRequestTest, CancelDuringWaitReturnsAtOnceAndDropsLateResult) {
  TestHttpServer server;
  server.SetResponse({200, "OK", {}, "late answer"});
  server.Hold();
  std::string url = server.Url("/slow");
  std::shared_ptr<HttpRequest> request = HttpRequest::Create("GET", url, kUserAgent, "", "");
  std::weak_ptr<HttpRequest> weak = request;

  Outcome outcome;
  outcome.result = true;
  std::thread caller([&] { outcome.result = request->Execute(&outcome.answer, &outcome.status); });
  EXPECT_TRUE(server.WaitForRequests(1));
  request->Cancel();
  caller.join();  // returns while the server still holds its answer back
  EXPECT_FALSE(outcome.result);
  EXPECT_THAT(outcome.answer, IsEmpty());
  EXPECT_EQ(0, outcome.status);

  // The worker still runs and owns the request; its late success is dropped.
  request.reset();
  EXPECT_FALSE(weak.expired());
  server.Release();
  EXPECT_TRUE(WaitReleased(weak));
  EXPECT_FALSE(outcome.result);
  EXPECT_THAT(outcome.answer, IsEmpty());
  EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, url), IsEmpty());
}

TEST(HttpRequestTest, CancelBeforeExecuteFailsAtOnceButStillSends) {
  TestHttpServer server;
  server.SetResponse({200, "OK", {}, "unused"});
  server.Hold();
  std::shared_ptr<HttpRequest> request =
      HttpRequest::Create("PUT", server.Url("/cancelled"), kUserAgent, "", "body");
  std::weak_ptr<HttpRequest> weak = request;
  request->Cancel();

  std::string answer;
  int status = -1;
  EXPECT_FALSE(request->Execute(&answer, &status));
  EXPECT_THAT(answer, IsEmpty());
  EXPECT_EQ(0, status);

  request.reset();
  EXPECT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ("body", server.requests()[0].body);
  server.Release();
  EXPECT_TRUE(WaitReleased(weak));
}

TEST(HttpRequestTest, TransportFailuresReportStatusZero) {
  TestHttpServer server;  // speaks plain HTTP only
  std::string refused =
      "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + UniquePath("/refused");
  std::string tls_to_plain =
      "https://127.0.0.1:" + std::to_string(server.port()) + UniquePath("/tls");
  std::string other_scheme = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/file";
  for (const std::string& url : {refused, tls_to_plain, other_scheme}) {
    SCOPED_TRACE(url);
    Outcome outcome = RunRequest("GET", url);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(0, outcome.status);
    EXPECT_THAT(outcome.answer, IsEmpty());
  }
  EXPECT_THAT(server.requests(), IsEmpty());
  EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, refused),
              ::testing::ElementsAre("GET " + refused +
                                     " failed: " + std::to_string(CURLE_COULDNT_CONNECT)));
  EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, tls_to_plain),
              ::testing::ElementsAre(MatchesRegex("GET .* failed: [1-9][0-9]*")));
}

TEST(HttpRequestDeathTest, ChecksCallerArguments) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      HttpRequest::Create("GET", "http://127.0.0.1/", "", "", "")->Execute(nullptr, nullptr),
      "CHECK failed: response_data");
  EXPECT_DEATH(
      {
        std::string answer = "not empty";
        HttpRequest::Create("GET", "http://127.0.0.1/", "", "", "")->Execute(&answer, nullptr);
      },
      "CHECK failed: response_data->empty\\(\\)");
  EXPECT_DEATH(
      {
        std::string answer;
        HttpRequest::Create("GET", "http://127.0.0.1/", "", "", "")->DoExecute(&answer, nullptr);
      },
      "CHECK failed: status_code");
}

}  // namespace
