// A fake of the service on the loopback interface, for tests of the API
// client and everything above it.
//
//   syncer::testing::FakeService service;  // HTTPS, trusted by HttpRequest
//   service.AnswerWith("partial", response);
//   syncer::WindowsAPI api(&delegate, service.api_base_url(), "token",
//                          service.cdn_base_url(), "agent", "user");
//   ...
//   std::vector<syncer::testing::RecordedRequest> sent = service.Requests();
//
// The service speaks HTTPS with a test certificate (plain HTTP on request)
// and answers, on one port:
//   - PUT /2/<endpoint>: the API endpoints; an empty 200 answer (an empty
//     message of any answer type) unless a test scripts another;
//   - GET /bulk/<name>: bulk payloads added with AddBulkPayload (404
//     otherwise);
//   - GET /cdn/<hash>: content-network files added with AddCdnFile (404
//     otherwise).
// Every request is recorded before it is answered. Tests script answers per
// path: a fixed answer, one-shot answers queued before it, or a handler;
// an answer can carry any status, a gzip body, a delay, a damaged body
// (truncated or corrupt gzip, a connection closed before the body's end),
// a body dribbled out byte by byte, or hang until the test releases it or
// the service stops.
//
// Seed gives the service an account, such as the generator of realistic
// accounts makes (tests/testing/account_generator.h): the initial syncs
// answer it whole and the content network serves its element resources.
//
// It serves up to 32 connections at once (hanging ones included); more
// wait until one closes.
//
// The same port is reached as 127.0.0.1 and as localhost (the certificate
// names both), which gives tests a second host name without a second
// server.

#ifndef TESTS_TESTING_FAKE_SERVICE_H_
#define TESTS_TESTING_FAKE_SERVICE_H_

#include <google/protobuf/message_lite.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace syncer {
class Payload;
}  // namespace syncer

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace syncer {
namespace testing {

class TestCertificate;

// One request as the service received it.
struct RecordedRequest {
  std::string method;
  // The path without the query, e.g. "/2/partial".
  std::string path;
  // The query without the "?"; empty when there was none.
  std::string query;
  // Header names as sent; look-ups ignore case.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body as the client meant it: a gzip body (Content-Encoding: gzip)
  // arrives here inflated; its size on the wire is in Content-Length.
  std::string body;
  // When the service received it (the steady clock), so that tests can
  // read the gaps between a client's attempts.
  std::chrono::steady_clock::time_point received;

  // The value of the header `name` (any case); "" when there is none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// How the service answers one request.
struct Reply {
  enum class Damage {
    kNone,
    // The gzip stream stops, flushed, after `cut_at` bytes of the body, with
    // no end block and no trailer; the HTTP body itself is complete. An
    // inflater hands out exactly those bytes and then runs dry.
    kTruncatedGzip,
    // The gzip body's deflate data is overwritten with garbage.
    kCorruptGzip,
    // Content-Length promises the whole body; the connection closes after
    // half of it.
    kTruncatedBody,
  };

  int status = 200;
  std::string body;
  // Sent with "Content-Encoding: gzip" and the body compressed.
  bool gzip = false;
  Damage damage = Damage::kNone;
  // Where kTruncatedGzip ends the stream; 0 means half of the body.
  size_t cut_at = 0;
  // Extra answer headers.
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before answering (cut short, with a 503 answer, when
  // the service stops).
  double delay_seconds = 0;
  // Does not answer until ReleaseHangs (then answers as scripted) or the
  // service stops (then answers 503).
  bool hang = false;
  // Sends the body (as on the wire) one byte at a time, this long apart, as
  // a server that keeps a call going for ever does; the body ends early
  // when the service stops.
  double dribble_seconds = 0;

  // A 200 answer carrying `message` in the binary form.
  static Reply Message(const google::protobuf::MessageLite& message);
  // The service's answer to a bad session token: status 401 with the token
  // text, and "(simple expiration)" after it when `expired`.
  static Reply TokenError(bool expired);
};

class FakeService {
 public:
  struct Options {
    // HTTPS with `certificate` (TestCertificate::Shared() when null), or
    // plain HTTP.
    bool https = true;
    const TestCertificate* certificate = nullptr;
    // Makes HttpRequest trust the certificate's authority, process-wide.
    bool trust_certificate = true;
    // Whether a connection may carry more than one request. By default
    // every answer says "Connection: close", so that no idle connection is
    // left when the service stops (the server waits for idle connections,
    // up to its keep-alive time-out of 5 s). Tests of connection reuse turn
    // it on and pay that wait.
    bool reuse_connections = false;
  };

  using Handler = std::function<Reply(const RecordedRequest& request)>;

  FakeService();
  explicit FakeService(const Options& options);
  // Releases hanging answers and stops the server; waits for its threads.
  ~FakeService();

  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or "http://..."); `host` may be "localhost".
  std::string base_url(const std::string& host = "127.0.0.1") const;
  std::string api_base_url() const { return base_url(); }
  std::string cdn_base_url() const { return base_url() + "/cdn"; }
  // The address of the bulk payload `name` under `host`.
  std::string bulk_url(const std::string& name, const std::string& host = "127.0.0.1") const;
  // "/2/" + `endpoint`.
  static std::string EndpointPath(const std::string& endpoint);

  // Seeds the service with `account`: the "zero-partial" and "zero-update"
  // endpoints answer a sync response that carries it whole (below any
  // script of theirs), it is the bulk payload "account", and every element
  // resource its manifest parcels name is served under /cdn/<hash> with
  // as many bytes as the manifest says, the same for every request.
  void Seed(const syncer::Payload& account);
  // The account of the last Seed; false when the service was never seeded.
  bool SeededAccount(syncer::Payload* account) const;
  // The content Seed serves for a resource of `size` bytes under `hash`.
  static std::string SeedResourceContent(const std::string& hash, size_t size);

  // Content served under /bulk/ and /cdn/.
  void AddBulkPayload(const std::string& name, const google::protobuf::MessageLite& payload);
  void AddCdnFile(const std::string& hash, const std::string& data);

  // Scripting, per exact path ("/2/partial", "/bulk/x"). A request takes
  // the first queued answer of its path, else asks the path's handler, else
  // gets the path's fixed answer, else the default.
  void SetReply(const std::string& path, const Reply& reply);
  void QueueReply(const std::string& path, const Reply& reply);
  // The next request of `path` waits `seconds` before it is answered as it
  // would be without the delay (a 503 when the service stops meanwhile).
  void DelayNext(const std::string& path, double seconds);
  void SetHandler(const std::string& path, Handler handler);
  // The fixed answer of the endpoint `endpoint`: `message` in binary form.
  void AnswerWith(const std::string& endpoint, const google::protobuf::MessageLite& message);
  // Drops every script and delay, leaving the default answers.
  void ClearReplies();

  // Lets every hanging answer go on to its scripted answer.
  void ReleaseHangs();

  // The requests received so far, in order of arrival.
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until at least `count` requests arrived or `timeout_seconds`
  // passed; returns whether they did.
  bool WaitForRequests(size_t count, double timeout_seconds = 30) const;
  // The number of requests hanging right now.
  size_t HangingCount() const;
  // Waits until at least `count` requests hang or `timeout_seconds` passed;
  // returns whether they do.
  bool WaitForHanging(size_t count, double timeout_seconds = 30) const;
  void ClearRequests();

 private:
  void Handle(const httplib::Request& request, httplib::Response* response);
  Reply ChooseReply(const RecordedRequest& request);
  // Waits out the delay or the hang of `reply`; false when the service
  // stops meanwhile.
  bool Wait(const Reply& reply);
  // Waits `seconds`; false when the service stops meanwhile.
  bool Pause(double seconds);

  const Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  // Bumped by ReleaseHangs; a hang ends when it changes.
  int release_generation_ = 0;
  size_t hanging_ = 0;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, std::deque<double>> delays_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, Reply> fixed_;
  std::map<std::string, std::string> bulk_;
  std::map<std::string, std::string> cdn_;
  // Seeded: answers of the initial syncs and the sizes of the resources.
  std::map<std::string, std::string> seeded_answers_;
  std::map<std::string, size_t> seeded_resources_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_FAKE_SERVICE_H_
