// One blocking HTTP request (HTTPS when the address says so).
//
//   std::shared_ptr<HttpRequest> request =
//       HttpRequest::Create("PUT", url, user_agent, headers, body);
//   std::string answer;
//   int status = 0;
//   if (!request->Execute(&answer, &status)) { ... }
//
// The caller's thread never touches the network: Execute hands the request
// to a detached worker thread and waits until the worker reports back or
// another thread calls Cancel. A cancelled Execute returns false at once,
// and the transfer under way ends then too (its sockets are shut down); the
// worker keeps the request alive through self_ until it has wound up, and
// its late result is dropped. Each calling thread keeps a worker
// of its own, and takes another while its own still runs a cancelled
// request, so any number of requests run at once (see HttpWorkers).
//
// Each worker thread keeps its libcurl handle from one request to the
// next, with the handle's open connections, TLS sessions and resolved
// names; the trusted certificates are loaded once for all. Requests on
// different threads take no common lock. Sending and receiving fail after 60 seconds
// in which no byte moved; connecting, TLS handshake included, after 30
// seconds. On top of that every request has its limits (see Limits): an
// overall deadline, which a server that sends a byte now and then cannot
// put off, and a largest decoded answer.
//
// The transport, TLS library included, lives until the process ends and is
// never torn down at exit, so that the worker of a cancelled request may
// still run while the process exits. Where something else set up OpenSSL
// before the first request (or SetCaFile) with its exit-time clean-up, the
// exit first ends the transfers still running and waits for them, a few
// seconds at most.
//
// Answers are decoded here: gzip (members in turn) and deflate, zlib-wrapped
// or raw; a request whose header lines carry no Accept-Encoding offers
// "gzip, deflate". An answer in any other encoding, or whose encoded stream
// is damaged or did not reach its end, or that decodes to more than the
// request's limit, fails with status 0 and no answer. So does a request
// that runs out of memory: no exception leaves the request.
//
// Log lines name the address without its query, fragment and user
// credentials: bulk and content addresses may carry access keys there.

#ifndef SYNCER_APP_NET_API_WINDOWS_HTTP_H_
#define SYNCER_APP_NET_API_WINDOWS_HTTP_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

class HttpRequest {
 public:
  // What one request may take before it fails. The defaults suit an API
  // call (see WindowsAPI for every kind of request and why).
  struct Limits {
    // The largest answer body, counted decoded.
    size_t max_answer_bytes = size_t{128} << 20;
    // The time from the start of the request, connecting included, after
    // which it fails however the bytes move.
    std::chrono::milliseconds deadline = std::chrono::minutes(3);
    // Each this many answer bytes received (as they arrive, encoded) put
    // the deadline off by a second, so that a large answer that arrives at
    // this rate or faster is never cut off, while one that dribbles is; 0
    // never puts it off.
    size_t bytes_per_extra_second = 16 << 10;
  };

  // `verb` is "PUT" or "GET"; `url` the full address, scheme included;
  // `headers` extra request header lines, each ending in "\r\n" and sent as
  // given, also when the value is empty; `body` the request body, empty for
  // GET; `limits` what the request may take.
  static std::shared_ptr<HttpRequest> Create(const std::string& verb, const std::string& url,
                                             const std::string& user_agent,
                                             const std::string& headers, const std::string& body,
                                             const Limits& limits);
  // The same with the default limits.
  static std::shared_ptr<HttpRequest> Create(const std::string& verb, const std::string& url,
                                             const std::string& user_agent,
                                             const std::string& headers, const std::string& body);

  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  ~HttpRequest();

  // Runs the request on a worker thread and blocks until it is done or
  // cancelled. `response_data` must point to an empty string; it receives
  // the answer body, also for a failed call that got one. `status_code` may
  // be null; otherwise it receives the HTTP status, or 0 when none was read.
  // Returns true only for status 200. A request runs once: call Execute at
  // most once.
  bool Execute(std::string* response_data, int* status_code);

  // Ends a pending or later Execute at once with failure and an empty
  // answer. May be called from any thread, also before Execute.
  void Cancel();

  // The request itself, run on the worker thread. `status_code` must not be
  // null.
  bool DoExecute(std::string* response_data, int* status_code);

  // Makes every later request trust only the certificates in the PEM file at
  // `path` instead of the system's store; an empty path goes back to the
  // system's store. The server's certificate and name are checked either
  // way. Connections and TLS sessions made under an earlier setting are not
  // used again. May be called from any thread.
  static void SetCaFile(const std::string& path);

  // Sets the time without any byte moving after which a request fails (60
  // seconds unless changed), for tests of slow servers.
  static void SetStallTimeoutForTesting(int milliseconds);

  // The sockets of a worker thread's handle, which Cancel shuts down;
  // defined with the transfer's callbacks that use it.
  class Sockets;

 private:
  HttpRequest(const std::string& verb, const std::string& url, const std::string& user_agent,
              const std::string& headers, const std::string& body, const Limits& limits);

  // The worker thread's body: runs DoExecute, hands the result to the
  // waiting caller and lets go of self_.
  void Work();

  // Delivers a result unless the request was cancelled already; true when
  // delivered, and the caller then needs waking. Requires mutex_.
  bool Finish(bool result, std::string* response, int status_code);

  const std::string verb_;
  const std::string url_;
  const std::string user_agent_;
  const std::string headers_;
  const std::string body_;
  const Limits limits_;

  // Keeps the request alive while the worker runs; set by Create, reset by
  // the worker as its last step.
  std::shared_ptr<HttpRequest> self_;

  // A plain mutex and condition variable: the hand-over between the caller
  // and the worker runs for every request, and the recursive kind adds a
  // lock of its own to each wait and signal.
  std::mutex mutex_;
  std::condition_variable signal_;  // on mutex_; the caller waits on it

  // Guarded by mutex_.
  bool done_ = false;
  bool result_ = false;
  std::string response_;
  int status_code_ = 0;
  // The sockets of the transfer under way, which Cancel shuts down; null
  // before and after it.
  Sockets* sockets_ = nullptr;
};

#endif  // SYNCER_APP_NET_API_WINDOWS_HTTP_H_
