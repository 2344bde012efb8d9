// Loopback servers for client tests.
//
// TestHttpServer is a small raw-socket HTTP/1.1 server for what a full
// server hides (the exact request head, an answer held back). It serves one connection at a time on
// its own thread: it reads one request (head and a Content-Length body), records it, answers with
// the configured response and closes the connection. Answers can be held back until the test
// releases them, to keep a client waiting. Input that does not start like a request line (a TLS
// handshake, say) is dropped unanswered.

#ifndef TESTS_SYNCER_APP_NET_TEST_HTTP_SERVER_H_
#define TESTS_SYNCER_APP_NET_TEST_HTTP_SERVER_H_

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace syncer_test {

class TestHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header named `name` (any case), or "" when
    // there is none.
    std::string Header(const std::string& name) const {
      for (const auto& header : headers) {
        if (Lower(header.first) == Lower(name)) return header.second;
      }
      return "";
    }
    bool HasHeader(const std::string& name) const {
      for (const auto& header : headers) {
        if (Lower(header.first) == Lower(name)) return true;
      }
      return false;
    }
  };

  struct Response {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  TestHttpServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) abort();
    sockaddr_in address = LoopbackAddress(0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 16) != 0) {
      abort();
    }
    port_ = BoundPort(listener_);
    thread_ = std::thread(&TestHttpServer::Serve, this);
  }

  ~TestHttpServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      held_ = false;
    }
    changed_.notify_all();
    thread_.join();
    close(listener_);
  }

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // A loopback port on which nothing listens (connections are refused).
  static int UnusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      abort();
    }
    int port = BoundPort(fd);
    close(fd);
    return port;
  }

  int port() const { return port_; }

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void SetResponse(Response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = std::move(response);
  }

  // Answers wait until Release() (or the server's destruction).
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  // Waits up to 10 seconds until `count` requests have arrived.
  bool WaitForRequests(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return requests_.size() >= count; });
  }

  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
  }

  static sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  static int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) abort();
    return ntohs(address.sin_port);
  }

  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  // Waits for `fd` to become readable, checking for a stop every 20 ms.
  bool WaitReadable(int fd) {
    while (!stopping()) {
      pollfd entry{fd, POLLIN, 0};
      int ready = poll(&entry, 1, 20);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void Serve() {
    while (WaitReadable(listener_)) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      Handle(connection);
      close(connection);
    }
  }

  // Reads more bytes of the connection into `data`; false at the end.
  bool ReadMore(int connection, std::string* data) {
    if (!WaitReadable(connection)) return false;
    char buffer[4096];
    ssize_t n = recv(connection, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    data->append(buffer, static_cast<size_t>(n));
    return true;
  }

  void Handle(int connection) {
    std::string data;
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(connection, &data)) return;
      if (!isupper(static_cast<unsigned char>(data[0]))) return;
    }
    Request request;
    size_t line_end = data.find("\r\n");
    std::string request_line = data.substr(0, line_end);
    size_t space = request_line.find(' ');
    size_t second_space = request_line.find(' ', space + 1);
    request.method = request_line.substr(0, space);
    request.target = request_line.substr(space + 1, second_space - space - 1);
    for (size_t start = line_end + 2; start < head_end;) {
      size_t end = data.find("\r\n", start);
      std::string line = data.substr(start, end - start);
      size_t colon = line.find(':');
      size_t value = line.find_first_not_of(' ', colon + 1);
      request.headers.emplace_back(line.substr(0, colon),
                                   value == std::string::npos ? "" : line.substr(value));
      start = end + 2;
    }
    std::string length = request.Header("Content-Length");
    size_t body_length = length.empty() ? 0 : std::stoul(length);
    while (data.size() < head_end + 4 + body_length) {
      if (!ReadMore(connection, &data)) return;
    }
    request.body = data.substr(head_end + 4, body_length);

    Response response;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      requests_.push_back(std::move(request));
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_ || stop_; });
      if (stop_) return;
      response = response_;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
                         "\r\nContent-Length: " + std::to_string(response.body.size()) +
                         "\r\nConnection: close\r\n";
    for (const auto& header : response.headers) {
      answer += header.first + ": " + header.second + "\r\n";
    }
    answer += "\r\n" + response.body;
    for (size_t sent = 0; sent < answer.size();) {
      ssize_t n = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    shutdown(connection, SHUT_WR);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool held_ = false;
  Response response_;
  std::vector<Request> requests_;
};

// A cpp-httplib server (plain or TLS) on a loopback port with Nagle's
// algorithm off and unlimited requests per connection, listening on its
// own thread from Start() until destruction. Handlers are set through
// server() before Start(). Idle keep-alive connections are closed
// after `keep_alive_seconds`, which also bounds how long the destructor
// waits for a client that keeps its connection open.
template <typename Server>
class LoopbackServer {
 public:
  template <typename... Args>
  explicit LoopbackServer(time_t keep_alive_seconds, Args&&... args)
      : server_(std::forward<Args>(args)...) {
    server_.set_keep_alive_timeout(keep_alive_seconds);
    server_.set_keep_alive_max_count(1000000);
    // As production servers do, answers go out without waiting for ACKs.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) abort();
  }

  ~LoopbackServer() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  void Start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  Server& server() { return server_; }
  int port() const { return port_; }

  // "<scheme>://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const {
    return std::string(std::is_same<Server, httplib::SSLServer>::value ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace syncer_test

#endif  // TESTS_SYNCER_APP_NET_TEST_HTTP_SERVER_H_
