#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/app/net/api_windows_http.h"
#include "syncer/core/base/log.h"
#include "tests/syncer/app/net/test_http_server.h"
#include "tests/testing/sanitizer.h"
#include "tests/testing/test_certificate.h"

extern char** environ;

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
                   const std::string& body = "",
                   const HttpRequest::Limits& limits = HttpRequest::Limits()) {
  std::shared_ptr<HttpRequest> request =
      HttpRequest::Create(verb, url, kUserAgent, headers, body, limits);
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

// `text` compressed with `window_bits` as zlib reads them (15 + 16 gzip, 15
// zlib-wrapped deflate, -15 raw deflate). With `flush` Z_FULL_FLUSH instead
// of Z_FINISH the stream stops at a block boundary, with no end block and
// no trailer: what arrives inflates cleanly, but the stream never ends.
std::string Compress(const std::string& text, int window_bits, int flush = Z_FINISH) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8,
                               Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(flush == Z_FINISH ? Z_STREAM_END : Z_OK, deflate(&stream, flush));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string Gzip(const std::string& text) { return Compress(text, 15 + 16); }

// Every byte value, repeated to `size` bytes.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

// `members` gzip members of `member_size` zero bytes each: a small body
// that inflates to far more, as a hostile server's would.
std::string GzipBomb(size_t members, size_t member_size) {
  const std::string member = Gzip(std::string(member_size, '\0'));
  std::string bomb;
  for (size_t i = 0; i < members; ++i) bomb += member;
  return bomb;
}

// Limits with `max_answer_bytes` and otherwise the defaults.
HttpRequest::Limits MaxAnswer(size_t max_answer_bytes) {
  HttpRequest::Limits limits;
  limits.max_answer_bytes = max_answer_bytes;
  return limits;
}

// Limits with a deadline of `deadline_ms`, put off by a second per
// `bytes_per_extra_second`.
HttpRequest::Limits Deadline(int deadline_ms, size_t bytes_per_extra_second) {
  HttpRequest::Limits limits;
  limits.deadline = std::chrono::milliseconds(deadline_ms);
  limits.bytes_per_extra_second = bytes_per_extra_second;
  return limits;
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

// Every encoding the request offers is decoded, whatever the status, and
// a body without one is handed on byte for byte.
TEST(HttpRequestTest, EncodedAnswersAreDecodedAndOthersUntouched) {
  TestHttpServer server;
  const std::string text = Bytes(3000) + std::string(50000, 'y') + "the end";
  const std::string first = "first member, ";
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"gzip", 200, {{"Content-Encoding", "gzip"}}, Gzip(text), text},
           {"x-gzip, any case", 200, {{"content-encoding", "X-GZip"}}, Gzip(text), text},
           {"gzip members in turn",
            200,
            {{"Content-Encoding", "gzip"}},
            Gzip(first) + Gzip(text),
            first + text},
           {"deflate, zlib-wrapped",
            200,
            {{"Content-Encoding", "deflate"}},
            Compress(text, 15),
            text},
           {"deflate, raw", 200, {{"Content-Encoding", "deflate"}}, Compress(text, -15), text},
           {"identity around gzip",
            200,
            {{"Content-Encoding", "identity, gzip"}},
            Gzip(text),
            text},
           {"gzip error answer",
            401,
            {{"Content-Encoding", "gzip"}},
            Gzip("bad token"),
            "bad token"},
           {"empty gzip body", 200, {{"Content-Encoding", "gzip"}}, "", ""},
           {"no encoding", 200, {}, Gzip(text), Gzip(text)},
           {"identity", 200, {{"Content-Encoding", "identity"}}, Gzip(text), Gzip(text)},
       }) {
    SCOPED_TRACE(c.name);
    server.SetResponse({c.status, "Status", c.headers, c.body});
    Outcome outcome = RunRequest("GET", server.Url("/encoded"));
    EXPECT_EQ(c.status == 200, outcome.result);
    EXPECT_EQ(c.status, outcome.status);
    EXPECT_EQ(c.expected, outcome.answer);
  }
}

// An encoded body that does not decode whole fails the request with no
// status and no answer: a stream that stops at a block boundary inflates to
// a shorter body that must not pass for the whole one.
TEST(HttpRequestTest, UndecodableAnswersFailWithoutStatusOrAnswer) {
  TestHttpServer server;
  const std::string text = Bytes(3000) + std::string(50000, 'y') + "the end";
  std::string corrupt = Gzip(text);
  corrupt[10] = '\xff';  // the first deflate block: reserved block type
  struct Case {
    const char* name;
    int status;
    std::string encoding;
    std::string body;
    std::string logged;
  };
  for (const Case& c : std::vector<Case>{
           {"gzip at a block boundary", 200, "gzip", Compress(text, 15 + 16, Z_FULL_FLUSH),
            "gzip answer ended early"},
           {"gzip, error answer at a block boundary", 401, "gzip",
            Compress("token expired", 15 + 16, Z_FULL_FLUSH), "gzip answer ended early"},
           {"gzip without its trailer", 200, "gzip", Gzip(text).substr(0, Gzip(text).size() - 4),
            "gzip answer ended early"},
           {"second gzip member cut", 200, "gzip",
            Gzip(text) + Compress(text, 15 + 16, Z_FULL_FLUSH), "gzip answer ended early"},
           {"zlib at a block boundary", 200, "deflate", Compress(text, 15, Z_FULL_FLUSH),
            "deflate answer ended early"},
           {"raw deflate at a block boundary", 200, "deflate", Compress(text, -15, Z_FULL_FLUSH),
            "deflate answer ended early"},
           {"corrupt gzip", 200, "gzip", corrupt, "gzip answer is corrupt"},
           {"garbage after gzip", 200, "gzip", Gzip(text) + "garbage", "gzip answer is corrupt"},
           {"data after deflate", 200, "deflate", Compress(text, 15) + "more",
            "deflate answer is corrupt"},
           {"plain text as gzip", 200, "gzip", text, "gzip answer is corrupt"},
           {"br", 200, "br", text, "unsupported Content-Encoding"},
           {"zstd, empty", 200, "zstd", "", "unsupported Content-Encoding"},
           {"two codings", 200, "deflate, gzip", Gzip(Compress(text, 15)),
            "unsupported Content-Encoding"},
       }) {
    SCOPED_TRACE(c.name);
    server.SetResponse({c.status, "Status", {{"Content-Encoding", c.encoding}}, c.body});
    std::string url = server.Url(UniquePath("/undecodable"));
    Outcome outcome = RunRequest("GET", url + "?key=secret");
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(0, outcome.status);
    EXPECT_THAT(outcome.answer, IsEmpty());
    EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, url),
                ::testing::ElementsAre("GET " + url + " failed: " + c.logged));
  }
}

// An answer larger than its limit fails whole, counted decoded.
TEST(HttpRequestTest, AnswersBeyondTheLimitFailAndTheNextCallIsSound) {
  constexpr size_t kLimit = 1 << 20;
  struct Case {
    const char* name;
    const char* encoding;
    std::string body;
    bool fits;
  } cases[] = {
      {"plain, at the limit", nullptr, Bytes(kLimit), true},
      {"plain, a byte more", nullptr, Bytes(kLimit + 1), false},
      {"gzip, at the limit", "gzip", Gzip(Bytes(kLimit)), true},
      {"gzip, a byte more", "gzip", Gzip(Bytes(kLimit + 1)), false},
      // 64 MiB from 64 KiB on the wire.
      {"gzip bomb", "gzip", GzipBomb(64, kLimit), false},
      {"deflate bomb", "deflate", Compress(std::string(16 * kLimit, '\0'), 15), false},
  };
  TestHttpServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer::Response response;
    if (c.encoding != nullptr) response.headers = {{"Content-Encoding", c.encoding}};
    response.body = c.body;
    server.SetResponse(response);
    const std::string url = server.Url(UniquePath("/limited"));
    Outcome outcome = RunRequest("GET", url, "", "", MaxAnswer(kLimit));
    std::vector<std::string> errors = Logged(syncer::LogMessage_Level_ERROR, url);
    if (c.fits) {
      EXPECT_TRUE(outcome.result);
      EXPECT_EQ(kLimit + 0, outcome.answer.size());
      EXPECT_THAT(errors, IsEmpty());
    } else {
      EXPECT_FALSE(outcome.result);
      EXPECT_EQ(0, outcome.status);
      EXPECT_THAT(outcome.answer, IsEmpty());
      EXPECT_THAT(errors, ::testing::ElementsAre("GET " + url +
                                                 " failed: answer larger than its limit of " +
                                                 std::to_string(kLimit) + " bytes"));
    }
    // The next call on the same transport is whole.
    TestHttpServer::Response small;
    small.body = "after";
    server.SetResponse(small);
    Outcome next = RunRequest("GET", server.Url("/next"), "", "", MaxAnswer(kLimit));
    EXPECT_TRUE(next.result);
    EXPECT_EQ("after", next.answer);
  }
}

// The encoding of an interim answer does not carry over to the final one.
TEST(HttpRequestTest, EncodingIsTheFinalAnswers) {
  TestHttpServer server;
  // The interim answer rides in the reason text of the scripted one.
  server.SetResponse({100,
                      "Continue\r\nContent-Encoding: br\r\n\r\nHTTP/1.1 200 OK",
                      {{"Content-Encoding", "gzip"}},
                      Gzip("final answer")});
  Outcome outcome = RunRequest("GET", server.Url("/interim"));
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ("final answer", outcome.answer);
}

// Without an Accept-Encoding line of the caller's, the request offers what
// it decodes; the caller's own line goes out as given, and alone.
TEST(HttpRequestTest, AcceptEncodingOfferedUnlessTheCallerSendsOne) {
  TestHttpServer server;
  struct Case {
    std::string headers;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"", "gzip, deflate"},
                                         {"Authorization: Bearer abc\r\n", "gzip, deflate"},
                                         {"Accept-Encoding: gzip\r\n", "gzip"},
                                         {"accept-encoding: identity\r\n", "identity"},
                                         {"Accept-Encoding:\r\n", ""}}) {
    SCOPED_TRACE(c.headers);
    server.SetResponse({200, "OK", {}, "fine"});
    size_t before = server.requests().size();
    EXPECT_TRUE(RunRequest("GET", server.Url("/accept"), c.headers).result);
    std::vector<TestHttpServer::Request> requests = server.requests();
    ASSERT_EQ(before + 1, requests.size());
    const TestHttpServer::Request& request = requests.back();
    EXPECT_EQ(c.expected, request.Header("Accept-Encoding"));
    EXPECT_EQ(1,
              std::count_if(request.headers.begin(), request.headers.end(), [](const auto& header) {
                return strcasecmp(header.first.c_str(), "Accept-Encoding") == 0;
              }));
  }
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

TEST(HttpRequestTest, CancelDuringWaitEndsTheTransferAtOnce) {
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

  // The worker's transfer ends too, with the answer still held back: the
  // worker lets go of the request. A cancel is no failure of the server's.
  request.reset();
  EXPECT_TRUE(WaitReleased(weak));
  server.Release();
  EXPECT_FALSE(outcome.result);
  EXPECT_THAT(outcome.answer, IsEmpty());
  EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, url), IsEmpty());
}

TEST(HttpRequestTest, CancelBeforeExecuteFailsAtOnceAndSendsNothing) {
  TestHttpServer server;
  server.SetResponse({200, "OK", {}, "unused"});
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
  EXPECT_TRUE(WaitReleased(weak));
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST(HttpRequestTest, CancelEndsAConnectionAttemptToASilentServerAtOnce) {
  // A listener that takes the connection and never answers a byte: the
  // TLS handshake waits for the connect time-out, 30 s, unless cancelled.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  std::shared_ptr<HttpRequest> request = HttpRequest::Create("PUT", url, kUserAgent, "", "body");
  std::weak_ptr<HttpRequest> weak = request;
  std::thread caller([request] {
    std::string answer;
    request->Execute(&answer, nullptr);
  });
  const int connection = accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  request->Cancel();
  caller.join();
  request.reset();
  // The client's side closes: the listener reads the client's hello, then
  // the end.
  bool closed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!closed && std::chrono::steady_clock::now() < end) {
    pollfd readable = {connection, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    char buffer[4096];
    closed = read(connection, buffer, sizeof(buffer)) <= 0;
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(WaitReleased(weak));
  close(connection);
  close(listener);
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

namespace {

using HttpsServer = syncer_test::LoopbackServer<httplib::SSLServer>;
using PlainServer = syncer_test::LoopbackServer<httplib::Server>;

const syncer::testing::TestCertificate& Certificate() {
  return syncer::testing::TestCertificate::Shared();
}

// Requests trust the shared test authority for the length of the test.
class HttpRequestHttpsTest : public ::testing::Test {
 protected:
  HttpRequestHttpsTest()
      : server_(/*keep_alive_seconds=*/1, Certificate().cert_file().c_str(),
                Certificate().key_file().c_str()) {
    HttpRequest::SetCaFile(Certificate().ca_file());
    auto echo = [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ports_.insert(request.remote_port);
        bodies_.push_back(request.body);
      }
      response.set_content(
          request.method + " " + request.path + " " + std::to_string(request.body.size()),
          "text/plain");
    };
    server_.server().Get("/echo/.*", echo);
    server_.server().Put("/echo/.*", echo);
  }
  ~HttpRequestHttpsTest() override { HttpRequest::SetCaFile(""); }

  // The number of client connections the server has seen.
  size_t connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_ports_.size();
  }
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }

  HttpsServer server_;
  std::mutex mutex_;
  std::set<int> client_ports_;
  std::vector<std::string> bodies_;
};

TEST_F(HttpRequestHttpsTest, TrustsOnlyTheConfiguredAuthority) {
  server_.Start();
  std::string ok = server_.Url(UniquePath("/echo/trusted"));
  Outcome outcome = RunRequest("GET", ok);
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ("GET " + ok.substr(ok.find("/echo")) + " 0", outcome.answer);

  // A connection or TLS session made under one authority is never used
  // under another.
  syncer::testing::TestCertificate other;
  struct Case {
    std::string ca_file;
    CURLcode error;
  };
  for (const Case& c :
       std::vector<Case>{{other.ca_file(), CURLE_PEER_FAILED_VERIFICATION},
                         {"", CURLE_PEER_FAILED_VERIFICATION},
                         {other.dir() + "/missing.pem", CURLE_SSL_CACERT_BADFILE}}) {
    SCOPED_TRACE(c.ca_file.empty() ? "system store" : c.ca_file);
    HttpRequest::SetCaFile(c.ca_file);
    std::string url = server_.Url(UniquePath("/echo/untrusted"));
    outcome = RunRequest("GET", url);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(0, outcome.status);
    EXPECT_THAT(outcome.answer, IsEmpty());
    EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, url),
                ::testing::ElementsAre("GET " + url + " failed: " + std::to_string(c.error)));
  }
  EXPECT_EQ(1u, bodies().size());

  HttpRequest::SetCaFile(Certificate().ca_file());
  EXPECT_TRUE(RunRequest("GET", server_.Url("/echo/trusted-again")).result);
}

TEST_F(HttpRequestHttpsTest, KeptConnectionsNeverOutliveTheirAuthority) {
  server_.Start();
  // Requests from several threads at once leave handles with open
  // connections on several workers, kept by callers that end.
  auto run_from_threads = [this](const std::string& name) {
    constexpr int kThreads = 4;
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      std::string url = server_.Url(UniquePath("/echo/" + name));
      threads.emplace_back([&outcomes, t, url] { outcomes[t] = RunRequest("GET", url); });
    }
    for (std::thread& thread : threads) thread.join();
    return outcomes;
  };
  for (const Outcome& outcome : run_from_threads("trusted")) EXPECT_TRUE(outcome.result);

  // Under another authority, no worker's kept connection is used again:
  // each request meets the server's certificate anew, and fails.
  syncer::testing::TestCertificate other;
  HttpRequest::SetCaFile(other.ca_file());
  for (const Outcome& outcome : run_from_threads("untrusted")) {
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(0, outcome.status);
  }
  EXPECT_FALSE(RunRequest("GET", server_.Url("/echo/untrusted-here")).result);
  EXPECT_EQ(4u, bodies().size());

  HttpRequest::SetCaFile(Certificate().ca_file());
  for (const Outcome& outcome : run_from_threads("trusted-again")) EXPECT_TRUE(outcome.result);
}

TEST_F(HttpRequestHttpsTest, SequentialRequestsShareOneConnection) {
  server_.Start();
  for (int i = 0; i < 10; ++i) {
    std::string verb = i % 2 == 0 ? "GET" : "PUT";
    std::string body = verb == "PUT" ? Bytes(3000 + i) : "";
    Outcome outcome = RunRequest(verb, server_.Url("/echo/" + std::to_string(i)), "", body);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(verb + " /echo/" + std::to_string(i) + " " + std::to_string(body.size()),
              outcome.answer);
  }
  // One connection; a second only if the machine stalled for longer than
  // the server keeps an idle connection.
  EXPECT_LE(connections(), 2u);
  ASSERT_EQ(10u, bodies().size());
  EXPECT_EQ(Bytes(3009), bodies()[9]);
}

TEST_F(HttpRequestHttpsTest, ParallelRequestsEachGetTheirOwnAnswer) {
  server_.Start();
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string path = "/echo/" + std::to_string(t) + "-" + std::to_string(i);
        std::string body = Bytes(static_cast<size_t>(100 * t + i));
        Outcome outcome = RunRequest("PUT", server_.Url(path), "", body);
        if (!outcome.result ||
            outcome.answer != "PUT " + path + " " + std::to_string(body.size())) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(wrong, ::testing::Each(0));
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), bodies().size());
  // Handles go back to the pool with their connections: about as many
  // connections as requests ran at once, far fewer than requests.
  EXPECT_LE(connections(), static_cast<size_t>(2 * kThreads));
}

TEST_F(HttpRequestHttpsTest, CancelEndsOnlyThatRequest) {
  std::mutex hold_mutex;
  std::condition_variable hold_changed;
  bool held = true;
  bool arrived = false;
  server_.server().Get("/hold", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock<std::mutex> lock(hold_mutex);
    arrived = true;
    hold_changed.notify_all();
    // Bounded, so that a request queued behind this one fails the test
    // instead of hanging it.
    hold_changed.wait_for(lock, std::chrono::seconds(20), [&] { return !held; });
    response.set_content("late", "text/plain");
  });
  server_.Start();

  std::shared_ptr<HttpRequest> held_request =
      HttpRequest::Create("GET", server_.Url("/hold"), kUserAgent, "", "");
  std::weak_ptr<HttpRequest> weak = held_request;
  Outcome cancelled;
  std::vector<Outcome> next(3);
  std::vector<std::string> next_urls;
  for (size_t i = 0; i < next.size(); ++i) {
    next_urls.push_back(server_.Url("/echo/next/" + std::to_string(i)));
  }
  std::thread caller([&] {
    cancelled.result = held_request->Execute(&cancelled.answer, &cancelled.status);
    // The cancelled caller goes on at once: its next requests are not held
    // up behind its earlier one, still in flight.
    for (size_t i = 0; i < next.size(); ++i) next[i] = RunRequest("GET", next_urls[i]);
  });
  {
    std::unique_lock<std::mutex> lock(hold_mutex);
    ASSERT_TRUE(hold_changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived; }));
  }
  held_request->Cancel();
  caller.join();
  EXPECT_FALSE(cancelled.result);
  for (size_t i = 0; i < next.size(); ++i) {
    EXPECT_TRUE(next[i].result);
    EXPECT_EQ("GET /echo/next/" + std::to_string(i) + " 0", next[i].answer);
  }
  // The cancelled transfer ends without its answer; the others run on.
  held_request.reset();
  EXPECT_TRUE(WaitReleased(weak));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(RunRequest("GET", server_.Url("/echo/beside/" + std::to_string(i))).result);
  }
  {
    std::lock_guard<std::mutex> lock(hold_mutex);
    held = false;
  }
  hold_changed.notify_all();
  EXPECT_TRUE(RunRequest("GET", server_.Url("/echo/after")).result);
}

TEST_F(HttpRequestHttpsTest, ConnectionClosedWhileIdleIsReplacedAndBodySentAgain) {
  server_.Start();
  EXPECT_TRUE(RunRequest("PUT", server_.Url("/echo/first"), "", Bytes(2000)).result);
  // The server closes the idle connection after a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  Outcome outcome = RunRequest("PUT", server_.Url("/echo/second"), "", Bytes(5000));
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ("PUT /echo/second 5000", outcome.answer);
  ASSERT_EQ(2u, bodies().size());
  EXPECT_EQ(Bytes(5000), bodies()[1]);
  EXPECT_EQ(2u, connections());
}

// Stall tests shorten the time-out and put it back when done. Handlers
// that hold back wait on a flag the test sets before the server stops.
class HttpRequestStallTest : public ::testing::Test {
 protected:
  // A content type the server sends as it comes (text would be gzipped,
  // which holds bytes back).
  static constexpr char kUncompressed[] = "application/octet-stream";
  static constexpr int kStallMs = 2500;

  HttpRequestStallTest() : server_(/*keep_alive_seconds=*/1) {
    HttpRequest::SetStallTimeoutForTesting(kStallMs);
  }
  ~HttpRequestStallTest() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    HttpRequest::SetStallTimeoutForTesting(60000);
  }

  // Sleeps `milliseconds`, or less when the test ends; false then.
  bool Pause(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [&] { return finished_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  PlainServer server_;
};

TEST_F(HttpRequestStallTest, TricklingAnswerSucceedsWhileBytesKeepMoving) {
  // Six bytes over more than the stall time-out, never more than a fifth of
  // it apart.
  server_.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(kUncompressed,
                                          [&](size_t offset, httplib::DataSink& sink) {
                                            if (offset > 0 && !Pause(kStallMs / 5)) return false;
                                            if (offset == 6) {
                                              sink.done();
                                              return true;
                                            }
                                            char byte = static_cast<char>('a' + offset);
                                            return sink.write(&byte, 1);
                                          });
  });
  server_.Start();
  Outcome outcome = RunRequest("GET", server_.Url("/trickle"));
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ("abcdef", outcome.answer);
}

TEST_F(HttpRequestStallTest, SilentServerFailsAfterTheStallTimeOut) {
  // Before the answer's head: a failed send, logged as a time-out.
  server_.server().Get("/silent/.*", [&](const httplib::Request&, httplib::Response& response) {
    Pause(60000);
    response.set_content("too late", kUncompressed);
  });
  // After the head and a first byte: a failed read, which logs nothing.
  server_.server().Get("/stops/.*", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(kUncompressed,
                                          [&](size_t offset, httplib::DataSink& sink) {
                                            if (offset == 0) return sink.write("x", 1);
                                            return Pause(60000) && sink.write("y", 1);
                                          });
  });

  server_.Start();
  std::string silent = server_.Url(UniquePath("/silent"));
  Outcome outcome = RunRequest("GET", silent);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(0, outcome.status);
  EXPECT_THAT(outcome.answer, IsEmpty());
  EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, silent),
              ::testing::ElementsAre("GET " + silent +
                                     " failed: " + std::to_string(CURLE_OPERATION_TIMEDOUT)));

  std::string stops = server_.Url(UniquePath("/stops"));
  outcome = RunRequest("GET", stops);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("x", outcome.answer);
  EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, stops), IsEmpty());
}

// A loopback server that answers one connection with the bytes of `head`
// and then `trickled` more bytes of a header line, one every
// `interval_ms`, never ending it; it closes the connection after them or
// when the client goes.
class HeaderTrickleServer {
 public:
  explicit HeaderTrickleServer(int interval_ms, std::string head = "HTTP/1.1 200 OK\r\n",
                               int trickled = 200) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, interval_ms, head, trickled] {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(connection, buffer, sizeof(buffer));
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      bool open = send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      for (int i = 0; open && i < trickled && !stop_.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
        open = send(connection, "x", 1, MSG_NOSIGNAL) == 1;
      }
      close(connection);
    });
  }
  ~HeaderTrickleServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(HttpRequestStallTest, AnswerWhoseHeadNeverEndsIsLoggedOnce) {
  // Header bytes that never make a whole line: the call fails, logged as a
  // failed send is.
  HeaderTrickleServer trickle(kStallMs / 10);
  const std::string url = trickle.Url(UniquePath("/head"));
  Outcome outcome = RunRequest("GET", url);
  EXPECT_FALSE(outcome.result);
  EXPECT_THAT(outcome.answer, IsEmpty());
  EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, url),
              ::testing::ElementsAre("GET " + url +
                                     " failed: " + std::to_string(CURLE_OPERATION_TIMEDOUT)));
  // Bytes kept arriving: the explanation says the head did not complete.
  EXPECT_THAT(
      Logged(syncer::LogMessage_Level_INFO, url + ": "),
      ::testing::ElementsAre(::testing::HasSubstr("the answer's head did not complete within " +
                                                  std::to_string(kStallMs) + " ms")));
}

// An interim head ("100 Continue", "103 Early Hints") ends with a blank
// line but is no answer: a connection closed after it fails the call as a
// failed send, logged once.
TEST_F(HttpRequestStallTest, InterimHeadThenClosedConnectionIsLoggedOnce) {
  for (const char* head : {"HTTP/1.1 100 Continue\r\n\r\n",
                           "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n",
                           "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n"}) {
    SCOPED_TRACE(head);
    HeaderTrickleServer server(0, head, 0);
    const std::string url = server.Url(UniquePath("/interim"));
    Outcome outcome = RunRequest("GET", url);
    EXPECT_FALSE(outcome.result);
    EXPECT_THAT(outcome.answer, IsEmpty());
    const std::vector<std::string> errors = Logged(syncer::LogMessage_Level_ERROR, url);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], ::testing::StartsWith("GET " + url + " failed: "));
  }
}

TEST_F(HttpRequestStallTest, ServerThatKeepsTheCallGoingFailsAtTheDeadline) {
  // A byte every 100 ms never lets the stall time-out pass; before the
  // answer's head, silence is cut short by the deadline too.
  server_.server().Get("/dribble/.*", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(kUncompressed, [&](size_t, httplib::DataSink& sink) {
      return Pause(100) && sink.write("d", 1);
    });
  });
  server_.server().Get("/silent/.*", [&](const httplib::Request&, httplib::Response& response) {
    Pause(60000);
    response.set_content("too late", kUncompressed);
  });
  server_.Start();
  constexpr int kDeadlineMs = 1200;
  static_assert(kDeadlineMs < kStallMs, "the deadline must come first");
  for (const char* path : {"/dribble", "/silent"}) {
    SCOPED_TRACE(path);
    const std::string url = server_.Url(UniquePath(path));
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = RunRequest("GET", url, "", "", Deadline(kDeadlineMs, 16 << 10));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(outcome.result);
    EXPECT_GE(took, std::chrono::milliseconds(kDeadlineMs));
    EXPECT_LT(took, std::chrono::milliseconds(kStallMs));
    std::vector<std::string> errors = Logged(syncer::LogMessage_Level_ERROR, url);
    ASSERT_EQ(1u, errors.size());
    EXPECT_THAT(errors[0], MatchesRegex("GET " + url + " failed: no answer within [0-9]+ seconds"));
  }
}

TEST_F(HttpRequestStallTest, BytesReceivedPutTheDeadlineOff) {
  // 4 KiB every 50 ms (80 KiB a second) for two seconds, beyond a deadline
  // of half a second: put off far enough at 16 KiB a second, not at all
  // without an allowance.
  constexpr size_t kChunk = 4096;
  constexpr size_t kChunks = 40;
  server_.server().Get("/steady/.*", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(kUncompressed,
                                          [&](size_t offset, httplib::DataSink& sink) {
                                            if (offset == kChunk * kChunks) {
                                              sink.done();
                                              return true;
                                            }
                                            std::string chunk = Bytes(kChunk);
                                            return Pause(50) && sink.write(chunk.data(), kChunk);
                                          });
  });
  server_.Start();
  for (size_t allowance : {size_t{16} << 10, size_t{0}}) {
    SCOPED_TRACE(allowance);
    Outcome outcome =
        RunRequest("GET", server_.Url(UniquePath("/steady")), "", "", Deadline(500, allowance));
    EXPECT_EQ(allowance != 0, outcome.result);
    if (allowance != 0) {
      EXPECT_EQ(kChunk * kChunks, outcome.answer.size());
    }
  }
}

TEST(HttpRequestTest, ManyRequestsRunAtOnce) {
  // Every request is held until all have arrived: more than the threads
  // kept waiting for work, so new ones must start.
  constexpr int kRequests = 24;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  PlainServer server(/*keep_alive_seconds=*/1);
  server.server().new_task_queue = [] { return new httplib::ThreadPool(kRequests + 8); };
  server.server().Get("/together/.*", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrived;
    changed.notify_all();
    bool all =
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= kRequests; });
    response.set_content(all ? "all" : "alone", "application/octet-stream");
  });
  server.Start();

  std::vector<Outcome> outcomes(kRequests);
  std::vector<std::thread> callers;
  for (int i = 0; i < kRequests; ++i) {
    callers.emplace_back(
        [&, i] { outcomes[i] = RunRequest("GET", server.Url("/together/" + std::to_string(i))); });
  }
  for (std::thread& caller : callers) caller.join();
  for (const Outcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ("all", outcome.answer);
  }
}

TEST(HttpRequestTest, EmptyHeaderValuesAreSentAsGiven) {
  TestHttpServer server;
  Outcome outcome =
      RunRequest("GET", server.Url("/empty-headers"),
                 "X-Empty:\r\nX-Blank: \t \r\nAccept:\r\nX-Full: value\r\nX-Colon: a:\r\n");
  EXPECT_TRUE(outcome.result);
  std::vector<TestHttpServer::Request> requests = server.requests();
  ASSERT_EQ(1u, requests.size());
  const TestHttpServer::Request& request = requests[0];
  for (const char* name : {"X-Empty", "X-Blank", "Accept"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(request.HasHeader(name));
    EXPECT_EQ("", request.Header(name));
  }
  EXPECT_EQ(1, std::count_if(request.headers.begin(), request.headers.end(),
                             [](const auto& header) { return header.first == "Accept"; }));
  EXPECT_EQ("value", request.Header("X-Full"));
  EXPECT_EQ("a:", request.Header("X-Colon"));
  EXPECT_FALSE(request.HasHeader("Expect"));
}

// The in-process variant of the exit test's child (see http_exit_child.cc
// for the other): in this executable the test servers' library has set up
// OpenSSL, with its exit-time clean-up, before any request. Started by
// ExitWhileCancelledRequestsRunNeverCrashes with the server's address in its
// environment; skipped when run on its own.
TEST(HttpRequestExitChild, CancelsRequestsInFlightAndExits) {
  const char* url = getenv("SYNCER_EXIT_CHILD_URL");
  if (url == nullptr) GTEST_SKIP() << "run by HttpRequestExitTest";
  HttpRequest::SetCaFile(getenv("SYNCER_EXIT_CHILD_CA"));
  int delay_ms = atoi(getenv("SYNCER_EXIT_CHILD_DELAY_MS"));

  std::vector<std::shared_ptr<HttpRequest>> requests;
  std::vector<std::thread> callers;
  for (int i = 0; i < 40; ++i) {
    requests.push_back(HttpRequest::Create("GET", url + std::to_string(i), kUserAgent, "", ""));
    callers.emplace_back([request = requests.back()] {
      std::string answer;
      request->Execute(&answer, nullptr);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  for (const auto& request : requests) request->Cancel();
  for (std::thread& caller : callers) caller.join();
  std::exit(0);
}

// Runs `argv` with `extra_environment` added to this process's environment
// and its output in `output`; returns the wait status.
int RunChild(const std::vector<std::string>& argv,
             const std::vector<std::string>& extra_environment, const std::string& output) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) environment.push_back(*entry);
  }
  // Memory freed at exit is handed out again at once, so that a worker that
  // uses it fails as it would without the sanitizer; the leak check would
  // stop the workers while the process ends.
  const char* asan = getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                        ":quarantine_size_mb=0:detect_leaks=0");
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());

  std::vector<std::string> arguments = argv;
  std::vector<char*> argp;
  for (std::string& argument : arguments) argp.push_back(&argument[0]);
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  int spawned = posix_spawn(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

// Whether a child ended well: exited with 0 and without a sanitizer report
// (a report from a worker thread may be cut short by the main thread's exit
// with 0). Otherwise `*why` gets the end of its output.
bool EndedWell(int status, const std::string& output, std::string* why) {
  std::ifstream file(output);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
      text.find("ERROR: AddressSanitizer") == std::string::npos &&
      text.find("runtime error:") == std::string::npos) {
    return true;
  }
  size_t report = text.find("ERROR: AddressSanitizer");
  if (report == std::string::npos) report = text.size() > 4000 ? text.size() - 4000 : 0;
  *why = "wait status " + std::to_string(status) + "\n" + text.substr(report, 4000);
  return false;
}

TEST(HttpRequestExitTest, ExitWhileCancelledRequestsRunNeverCrashes) {
  // A server that streams every answer for up to ten seconds, so that the
  // child's workers are busy in TLS reads (or handshakes) when it exits.
  std::atomic<bool> finished{false};
  HttpsServer server(/*keep_alive_seconds=*/1, Certificate().cert_file().c_str(),
                     Certificate().key_file().c_str());
  server.server().Get("/stream/.*", [&](const httplib::Request&, httplib::Response& response) {
    auto start = std::chrono::steady_clock::now();
    response.set_chunked_content_provider(
        "application/octet-stream", [&, start](size_t, httplib::DataSink& sink) {
          if (finished || std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
            sink.done();
            return true;
          }
          std::string chunk = Bytes(16384);
          return sink.write(chunk.data(), chunk.size());
        });
  });
  server.Start();

  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const std::string prefix = server.Url("/stream/");
  const std::string output = Certificate().dir() + "/exit-child.log";

  // Cancelled before, during and after the TLS handshakes.
  for (int delay_ms : {0, 10, 40, 100, 250}) {
    SCOPED_TRACE("cancelled after " + std::to_string(delay_ms) + " ms");
    int status = RunChild(
        {SYNCER_HTTP_EXIT_CHILD, prefix, Certificate().ca_file(), "40", std::to_string(delay_ms)},
        {}, output);
    std::string why;
    EXPECT_TRUE(EndedWell(status, output, &why)) << "http_exit_child: " << why;

    status = RunChild(
        {self, "--gtest_filter=HttpRequestExitChild.*"},
        {"SYNCER_EXIT_CHILD_URL=" + prefix, "SYNCER_EXIT_CHILD_CA=" + Certificate().ca_file(),
         "SYNCER_EXIT_CHILD_DELAY_MS=" + std::to_string(delay_ms)},
        output);
    EXPECT_TRUE(EndedWell(status, output, &why)) << "in-process child: " << why;
  }
  finished = true;
}

// The process's address space in use now, in bytes (0 when unknown).
size_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 7, "VmSize:") == 0) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// The child of BoundedAnswersKeepAProcessUnderAMemoryLimitSound: under an
// address space limit of what it uses plus 640 MiB (room for the default
// limit's 128 MiB while the string doubles, and for the threads' malloc
// arenas), a 200 MB answer and a bomb that inflates to 1 GiB each fail at
// the default limit, the bomb without a limit fails for want of memory, and
// the next call is whole.
TEST(HttpRequestMemoryChild, BoundedAnswersUnderAMemoryLimit) {
  const char* base = getenv("SYNCER_MEMORY_CHILD_URL");
  if (base == nullptr) GTEST_SKIP() << "run by HttpRequestMemoryTest";
  const size_t in_use = AddressSpaceInUse();
  ASSERT_GT(in_use, 0u);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = in_use + (size_t{640} << 20);
  ASSERT_EQ(0, setrlimit(RLIMIT_AS, &limit));

  const std::string too_large = " failed: answer larger than its limit of " +
                                std::to_string(HttpRequest::Limits().max_answer_bytes) + " bytes";
  const struct {
    const char* path;
    HttpRequest::Limits limits;
    std::string error;
  } cases[] = {
      {"/big", HttpRequest::Limits(), too_large},
      {"/bomb", HttpRequest::Limits(), too_large},
      {"/bomb", MaxAnswer(SIZE_MAX), " failed: out of memory decoding the answer"},
  };
  for (const auto& c : cases) {
    const std::string url = std::string(base) + UniquePath(c.path);
    SCOPED_TRACE(url);
    Outcome outcome = RunRequest("GET", url, "", "", c.limits);
    EXPECT_FALSE(outcome.result);
    EXPECT_THAT(outcome.answer, IsEmpty());
    EXPECT_THAT(Logged(syncer::LogMessage_Level_ERROR, url),
                ::testing::ElementsAre("GET " + url + c.error));
    Outcome next = RunRequest("GET", std::string(base) + "/small");
    EXPECT_TRUE(next.result);
    EXPECT_EQ("fine", next.answer);
  }
}

TEST(HttpRequestMemoryTest, BoundedAnswersKeepAProcessUnderAMemoryLimitSound) {
  if (syncer::testing::kSanitized)
    GTEST_SKIP() << "a sanitizer's shadow memory needs an unlimited address space";
  PlainServer server(/*keep_alive_seconds=*/1);
  constexpr size_t kBigBody = 200000000;
  server.server().Get("/big/.*", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(kBigBody, "application/octet-stream",
                                  [](size_t, size_t length, httplib::DataSink& sink) {
                                    static const std::string zeros(64 << 10, '\0');
                                    return sink.write(zeros.data(), std::min(length, zeros.size()));
                                  });
  });
  const std::string bomb = GzipBomb(1024, 1 << 20);
  server.server().Get("/bomb/.*", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(bomb, "application/octet-stream");
  });
  server.server().Get("/small", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content("fine", "application/octet-stream");
  });
  server.Start();

  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const std::string output = Certificate().dir() + "/memory-child.log";
  int status =
      RunChild({self, "--gtest_filter=HttpRequestMemoryChild.*"},
               // Few malloc arenas, whose reserved space would
               // otherwise grow with the worker threads.
               {"SYNCER_MEMORY_CHILD_URL=" + server.Url(""), "MALLOC_ARENA_MAX=2"}, output);
  std::string why;
  EXPECT_TRUE(EndedWell(status, output, &why)) << why;
}

}  // namespace
