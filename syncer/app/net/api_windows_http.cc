#include "syncer/app/net/api_windows_http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "syncer/app/net/answer_decoder.h"
#include "syncer/app/net/http_text.h"
#include "syncer/app/net/http_transfer_error.h"
#include "syncer/app/net/http_workers.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"

namespace {

using syncer::AnswerDecoder;

// Time-outs of every request: sending and receiving fail after this long
// without a byte moving (changed only by tests), connecting (TLS handshake
// included) after 30 seconds.
std::atomic<int64_t> stall_timeout_ms{60000};
constexpr long kConnectTimeoutMs = 30000;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// One certificate authority setting and what is built under it: the trust
// store, loaded from its files once and handed to every TLS connection
// (loading a system bundle costs tens of milliseconds of processor time).
// Connections and TLS sessions made under one setting are never used under
// another, so a setting is replaced, not changed; it is never destroyed,
// since transfers may still use it.
class Trust {
 public:
  // `ca_file` empty means the system's store: `system_file` and
  // `system_dir` (libcurl's defaults; either may be empty). With
  // `own_store` false (a TLS library other than OpenSSL) libcurl loads the
  // files itself for every connection.
  Trust(const std::string& ca_file, const std::string& system_file, const std::string& system_dir,
        bool own_store)
      : ca_file_(ca_file),
        system_file_(system_file),
        system_dir_(system_dir),
        own_store_(own_store) {}

  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;

  const std::string& ca_file() const { return ca_file_; }

  // Sets the certificate options of one request on `handle`.
  void Apply(CURL* handle) {
    if (own_store_) {
      // libcurl loads no file; every new TLS context gets the loaded store.
      curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, InstallStore);
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
    } else if (!ca_file_.empty()) {
      // Only this file: no system certificate folder either.
      curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.c_str());
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
  }

 private:
  static CURLcode InstallStore(CURL*, void* ssl_ctx, void* trust) {
    X509_STORE* store = static_cast<Trust*>(trust)->Store();
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
  }

  // The loaded store, or null when its files cannot be read. Loaded on the
  // first call; later calls share it (OpenSSL locks a store's lookups).
  X509_STORE* Store() {
    std::call_once(loaded_, [this] {
      X509_STORE* store = X509_STORE_new();
      if (store == nullptr) return;
      bool ok;
      if (!ca_file_.empty()) {
        ok = X509_STORE_load_file(store, ca_file_.c_str()) == 1;
      } else if (!system_file_.empty() || !system_dir_.empty()) {
        ok = (system_file_.empty() || X509_STORE_load_file(store, system_file_.c_str()) == 1) &&
             (system_dir_.empty() || X509_STORE_load_path(store, system_dir_.c_str()) == 1);
      } else {
        ok = X509_STORE_set_default_paths(store) == 1;
      }
      // As libcurl sets up its own stores: an intermediate certificate in
      // the store is trusted as an anchor.
      if (ok) ok = X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN) == 1;
      if (!ok) {
        X509_STORE_free(store);
        return;
      }
      store_ = store;
    });
    return store_;
  }

  const std::string ca_file_;
  const std::string system_file_;
  const std::string system_dir_;
  const bool own_store_;

  std::once_flag loaded_;
  X509_STORE* store_ = nullptr;  // set once, under loaded_
};

// The libcurl handle a worker thread keeps from one request to the next,
// with its open connections, TLS sessions and resolved names, and the
// setting it was made under. Worker threads never end, so nothing here is
// ever cleaned up at a thread's exit.
struct KeptHandle {
  CURL* handle = nullptr;
  Trust* trust = nullptr;
};
thread_local KeptHandle kept_handle;

// What every request shares: the current certificate authority setting.
// Each worker thread runs its requests on a handle of its own (see
// KeptHandle): libcurl does not support sharing one connection cache
// between threads that run transfers at once, and a share of TLS sessions
// or names would make every transfer take the share's locks. A request
// takes no lock here; the setting is read atomically.
//
// The worker of a cancelled request may outlive main, so nothing a worker
// uses may be torn down while it runs. The transport is created on first
// use and never destroyed, and OpenSSL is set up without its exit-time
// clean-up before libcurl's global set-up would set it up with one. Where
// something else in the process set up OpenSSL first, its clean-up still
// runs at exit; the transport's own exit hook, registered later and so run
// earlier, first ends the transfers in progress at their next progress call
// and waits (a few seconds at most) until no worker is inside libcurl;
// requests started after that fail at once.
class Transport {
 public:
  // A handle lent to one request, with the setting it belongs to.
  struct Lent {
    CURL* handle = nullptr;
    Trust* trust = nullptr;
  };

  static Transport* Get() {
    static Transport* transport = new Transport;
    return transport;
  }

  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Replaces the certificate authority setting when `path` differs from the
  // current one. Handles of the old setting are closed when their thread
  // next takes one.
  void SetCaFile(const std::string& path) {
    syncer::Lock lock(&mutex_);
    if (path == trust_.load()->ca_file()) return;
    settings_.push_back(std::make_unique<Trust>(path, system_file_, system_dir_, own_store_));
    trust_.store(settings_.back().get());
  }

  // True once the process has begun to exit.
  static bool exiting() { return exiting_.load(std::memory_order_relaxed); }

  // The worker thread's handle when it was made under the current setting,
  // else a new one; no handle when out of memory or when the process is
  // exiting. The handle's options are at their defaults. Every handle lent
  // must be given back, on the thread that took it.
  Lent Take() {
    Lent lent;
    // Counted before the exit flag is read, and the exit hook sets the flag
    // before it reads the count: one of the two sees the other.
    in_use_.fetch_add(1);
    if (exiting_.load()) {
      Release();
      return lent;
    }
    lent.trust = trust_.load();
    KeptHandle& kept = kept_handle;
    if (kept.handle != nullptr) {
      if (kept.trust == lent.trust) {
        lent.handle = kept.handle;
        kept.handle = nullptr;
        return lent;
      }
      curl_easy_cleanup(kept.handle);
      kept.handle = nullptr;
    }
    lent.handle = curl_easy_init();
    if (lent.handle == nullptr) Release();
    return lent;
  }

  // Takes back a handle after its request. On a worker thread it is kept,
  // with its connection left open for the thread's next request, unless the
  // setting changed meanwhile; elsewhere it is closed.
  void Give(const Lent& lent) {
    // Forgets the finished request's options (and its pointers into it);
    // connections and sessions stay.
    curl_easy_reset(lent.handle);
    if (syncer::HttpWorkers::OnWorker() && lent.trust == trust_.load()) {
      kept_handle = {lent.handle, lent.trust};
    } else {
      curl_easy_cleanup(lent.handle);
    }
    Release();
  }

 private:
  // How long the exit hook waits for workers to leave libcurl.
  static constexpr auto kExitWait = std::chrono::seconds(5);

  Transport() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    atexit([] { Get()->WaitForWorkersAtExit(); });

    // The trust store is loaded here only when libcurl speaks TLS through
    // OpenSSL; the system's store is where libcurl looks by default.
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    own_store_ =
        version->ssl_version != nullptr && strncmp(version->ssl_version, "OpenSSL/", 8) == 0;
    if (CURL* probe = curl_easy_init()) {
      char* text = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text) {
        system_file_ = text;
      }
      text = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text) {
        system_dir_ = text;
      }
      curl_easy_cleanup(probe);
    }
    settings_.push_back(std::make_unique<Trust>("", system_file_, system_dir_, own_store_));
    trust_.store(settings_.back().get());
  }

  // Ends one use of a handle.
  void Release() { in_use_.fetch_sub(1); }

  // Runs once, at exit: the wait is a short poll, kept off the requests'
  // path.
  void WaitForWorkersAtExit() {
    exiting_.store(true);
    auto deadline = std::chrono::steady_clock::now() + kExitWait;
    while (in_use_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  static std::atomic<bool> exiting_;

  bool own_store_ = false;
  std::string system_file_;
  std::string system_dir_;

  syncer::Mutex mutex_;  // serialises setting changes
  // Guarded by mutex_: every setting ever made (kept for transfers that may
  // still use an old one), the last of them current.
  std::vector<std::unique_ptr<Trust>> settings_;
  std::atomic<Trust*> trust_{nullptr};  // the current setting; written under mutex_
  std::atomic<int> in_use_{0};          // handles lent, not given back
};

std::atomic<bool> Transport::exiting_{false};

// `url` as log lines show it: without user credentials, query and fragment,
// which may carry secrets. Works on text that does not parse as well.
std::string LoggedAddress(const std::string& url) {
  std::string address = url.substr(0, url.find_first_of("?#"));
  size_t scheme_end = address.find("://");
  size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  size_t authority_end = std::min(address.find('/', authority), address.size());
  size_t at = address.rfind('@', authority_end);
  if (at != std::string::npos && at >= authority) address.erase(authority, at + 1 - authority);
  return address;
}

// Hands one received chunk of the answer body to the decoder; a body that
// cannot be decoded, or grows beyond its limit, ends the transfer. The
// decoder throws nothing, and nothing may cross libcurl's C frames either
// way.
size_t AppendChunk(char* data, size_t size, size_t count, void* decoder_arg) {
  AnswerDecoder* decoder = static_cast<AnswerDecoder*>(decoder_arg);
  try {
    return decoder->Write(data, size * count) ? size * count : 0;
  } catch (...) {
    decoder->FailOutOfMemory();
    return 0;
  }
}

// Whether the header name `text` (as sent, with any spaces around it) is
// `name` (lower case).
bool IsHeader(const std::string& text, const std::string& name) {
  return syncer::AsciiLower(syncer::TrimHeaderSpace(text)) == name;
}

// The request body as libcurl reads it, chunk by chunk. Seeking back lets
// libcurl send it again on a fresh connection when a reused one turns out
// to have been closed by the server.
struct BodyReader {
  const std::string* body;
  size_t offset;
};

size_t ReadChunk(char* buffer, size_t size, size_t count, void* reader_arg) {
  BodyReader* reader = static_cast<BodyReader*>(reader_arg);
  size_t n = std::min(size * count, reader->body->size() - reader->offset);
  memcpy(buffer, reader->body->data() + reader->offset, n);
  reader->offset += n;
  return n;
}

int SeekBody(void* reader_arg, curl_off_t offset, int origin) {
  BodyReader* reader = static_cast<BodyReader*>(reader_arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->body->size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  reader->offset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

// The sockets of one worker thread's libcurl handle (its transfer's and
// those of the connections it keeps), so that another thread can end the
// transfer under way at once: Cancel shuts them down, which wakes libcurl
// from any wait on them (a connection attempt, a TLS handshake, an answer)
// with an error, where the progress function alone would end the transfer
// only at its next call, up to a second later. libcurl opens and closes the
// sockets through Open and Close, under the same lock as Cancel, so a shut
// down never meets a descriptor that was closed and given out again.
class HttpRequest::Sockets {
 public:
  // The calling thread's; each worker thread has one for good.
  static Sockets* OfThisThread() {
    thread_local Sockets sockets;
    return &sockets;
  }

  // Starts a request on the thread's handle: the cancellation of the
  // earlier one is forgotten.
  void Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = false;
  }

  // Shuts down every socket, and refuses the ones the transfer opens from
  // now on. Any thread.
  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    for (const curl_socket_t socket : open_) shutdown(socket, SHUT_RDWR);
  }

  bool cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }

  // Sets the handle's socket functions for one request.
  void Apply(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, Open);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, Close);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
  }

 private:
  static curl_socket_t Open(void* self, curlsocktype, curl_sockaddr* address) {
    Sockets* sockets = static_cast<Sockets*>(self);
    std::lock_guard<std::mutex> lock(sockets->mutex_);
    if (sockets->cancelled_) return CURL_SOCKET_BAD;
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket == CURL_SOCKET_BAD) return socket;
    try {
      sockets->open_.push_back(socket);
    } catch (const std::bad_alloc&) {
      close(socket);
      return CURL_SOCKET_BAD;
    }
    return socket;
  }

  static int Close(void* self, curl_socket_t socket) {
    Sockets* sockets = static_cast<Sockets*>(self);
    std::lock_guard<std::mutex> lock(sockets->mutex_);
    std::vector<curl_socket_t>& open = sockets->open_;
    open.erase(std::remove(open.begin(), open.end(), socket), open.end());
    return close(socket);
  }

  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<curl_socket_t> open_;
  bool cancelled_ = false;
};

namespace {

// Watches a transfer for a stall and for its deadline: fails it once no
// byte has moved, in either direction, for the stall time-out, or once the
// request's deadline (put off by the bytes received) has passed. libcurl
// calls the progress function at least once a second while a transfer
// waits.
struct StallWatch {
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_move;
  curl_off_t received = 0;
  curl_off_t sent = 0;
  std::chrono::milliseconds limit;
  const HttpRequest::Limits* limits;
  HttpRequest::Sockets* sockets;
  bool stalled = false;
  bool overdue = false;

  // The deadline as `received` bytes put it off.
  std::chrono::steady_clock::time_point Deadline() const {
    std::chrono::milliseconds extra(0);
    if (limits->bytes_per_extra_second != 0 && received > 0) {
      extra = std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(received) * 1000 /
                                                             limits->bytes_per_extra_second));
    }
    return start + limits->deadline + extra;
  }
};

int CheckProgress(void* watch_arg, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  if (Transport::exiting()) return 1;  // the process ends; see Transport
  StallWatch* watch = static_cast<StallWatch*>(watch_arg);
  if (watch->sockets->cancelled()) return 1;  // a wait without a socket
  auto now = std::chrono::steady_clock::now();
  if (received != watch->received || sent != watch->sent) {
    watch->received = received;
    watch->sent = sent;
    watch->last_move = now;
  } else if (now - watch->last_move >= watch->limit) {
    watch->stalled = true;
    return 1;  // ends the transfer
  }
  if (now < watch->Deadline()) return 0;
  watch->overdue = true;
  return 1;
}

// What the header callback looks at: the stall watch (header lines count
// as bytes moving too) and the encoding of the answer under way.
struct HeaderWatch {
  StallWatch* stall;
  AnswerDecoder* decoder;
  bool in_head = false;  // between a status line and the blank line after it
  bool interim = false;  // the head under way is an interim one (1xx)
  // The final answer's head has ended: interim heads ("100 Continue",
  // "103 Early Hints") come before it and end with a blank line too.
  bool head_complete = false;
};

// True for a status line of an interim answer: "HTTP/1.1 1xx ...".
bool IsInterimStatusLine(const std::string& line) {
  const size_t space = line.find(' ');
  return space != std::string::npos && line.size() > space + 3 && line[space + 1] == '1' &&
         std::isdigit(static_cast<unsigned char>(line[space + 2])) &&
         std::isdigit(static_cast<unsigned char>(line[space + 3]));
}

// The header callback. It allocates, and no exception may cross libcurl's
// C frames: running out of memory fails the answer and ends the transfer.
size_t SeeHeaderLine(char* data, size_t size, size_t count, void* watch_arg) {
  HeaderWatch* watch = static_cast<HeaderWatch*>(watch_arg);
  watch->stall->last_move = std::chrono::steady_clock::now();
  try {
    const std::string line(data, size * count);
    if (line.compare(0, 5, "HTTP/") == 0) {
      watch->in_head = true;
      watch->interim = IsInterimStatusLine(line);
      watch->decoder->StartAnswer();
    } else if (syncer::TrimHeaderSpace(line).empty()) {
      if (watch->in_head && !watch->interim) watch->head_complete = true;
      watch->in_head = false;  // trailer lines after the body change nothing
    } else if (watch->in_head) {
      size_t colon = line.find(':');
      if (colon != std::string::npos && IsHeader(line.substr(0, colon), "content-encoding")) {
        watch->decoder->AddEncoding(line.substr(colon + 1));
      }
    }
  } catch (...) {
    watch->decoder->FailOutOfMemory();
    return 0;
  }
  return size * count;
}

// True when the header block (see AppendHeaderLines) has a line for the
// header `name` (lower case), also one that sends it empty.
bool HasHeaderLine(const std::string& block, const std::string& name) {
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find("\r\n", start);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(start, end - start);
    size_t colon = line.find_first_of(":;");
    if (colon != std::string::npos && IsHeader(line.substr(0, colon), name)) return true;
    start = end + 2;
  }
  return false;
}

// Appends `line` to `*list`. Returns false when out of memory.
bool AppendLine(const std::string& line, HeaderList* list) {
  curl_slist* appended = curl_slist_append(list->get(), line.c_str());
  if (appended == nullptr) return false;
  list->release();
  list->reset(appended);
  return true;
}

// Splits a header block of "\r\n"-terminated lines into a header list, each
// line to be sent as given. libcurl reads "Name:" with nothing after the
// colon as "do not send Name" (also for its own headers such as Host), so
// such lines are written in its "Name;" form, which sends the header with
// an empty value. `*list` stays null for an empty block. Returns false when
// out of memory.
bool AppendHeaderLines(const std::string& block, HeaderList* list) {
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find("\r\n", start);
    if (end == std::string::npos) end = block.size();
    if (end > start) {
      std::string line = block.substr(start, end - start);
      size_t colon = line.find(':');
      if (colon != std::string::npos &&
          line.find_first_not_of(" \t", colon + 1) == std::string::npos) {
        line = line.substr(0, colon) + ";";
      }
      if (!AppendLine(line, list)) return false;
    }
    start = end + 2;
  }
  return true;
}

}  // namespace

std::shared_ptr<HttpRequest> HttpRequest::Create(const std::string& verb, const std::string& url,
                                                 const std::string& user_agent,
                                                 const std::string& headers,
                                                 const std::string& body, const Limits& limits) {
  Transport::Get();  // sets up the TLS library before any worker runs
  std::shared_ptr<HttpRequest> request(
      new HttpRequest(verb, url, user_agent, headers, body, limits));
  request->self_ = request;
  return request;
}

std::shared_ptr<HttpRequest> HttpRequest::Create(const std::string& verb, const std::string& url,
                                                 const std::string& user_agent,
                                                 const std::string& headers,
                                                 const std::string& body) {
  return Create(verb, url, user_agent, headers, body, Limits());
}

HttpRequest::HttpRequest(const std::string& verb, const std::string& url,
                         const std::string& user_agent, const std::string& headers,
                         const std::string& body, const Limits& limits)
    : verb_(verb),
      url_(url),
      user_agent_(user_agent),
      headers_(headers),
      body_(body),
      limits_(limits) {}

HttpRequest::~HttpRequest() = default;

// static
void HttpRequest::SetCaFile(const std::string& path) { Transport::Get()->SetCaFile(path); }

// static
void HttpRequest::SetStallTimeoutForTesting(int milliseconds) { stall_timeout_ms = milliseconds; }

bool HttpRequest::Execute(std::string* response_data, int* status_code) {
  CHECK(response_data);
  CHECK(response_data->empty());

  int error = syncer::HttpWorkers::Run([this] { Work(); });
  if (error != 0) {
    // No worker will run: fail the call here and let go of the keep-alive
    // (the caller still holds the request).
    LOG(ERROR) << verb_ << " " << LoggedAddress(url_) << " failed: " << error;
    self_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string none;
    Finish(false, &none, 0);
  }

  std::unique_lock<std::mutex> lock(mutex_);
  signal_.wait(lock, [this] { return done_; });
  CHECK(done_);
  bool result = result_;
  if (status_code != nullptr) *status_code = status_code_;
  response_data->swap(response_);
  return result;
}

void HttpRequest::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  result_ = false;
  response_.clear();
  // The transfer under way ends too, at once.
  if (sockets_ != nullptr) sockets_->Cancel();
  signal_.notify_all();
}

void HttpRequest::Work() {
  std::string response;
  int status_code = 0;
  bool result = false;
  try {
    result = DoExecute(&response, &status_code);
  } catch (const std::bad_alloc&) {
    // Out of memory outside the transfer (building a log line, say): the
    // call fails like any other that could not be made.
    std::string().swap(response);
    status_code = 0;
  }
  // The worker's own thread may take its caller's next request from here
  // on; what is left of this one is letting go of it.
  syncer::HttpWorkers::Free();
  bool delivered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delivered = Finish(result, &response, status_code);
  }
  // Woken after the mutex is free, the caller does not block on it again.
  // The request stays alive through self_.
  if (delivered) signal_.notify_all();
  // Last step: the request may be destroyed when `self` goes out of scope.
  std::shared_ptr<HttpRequest> self = std::move(self_);
}

bool HttpRequest::Finish(bool result, std::string* response, int status_code) {
  // A cancelled call has its answer already; the late result is dropped.
  if (done_) return false;
  done_ = true;
  result_ = result;
  response_ = std::move(*response);
  status_code_ = status_code;
  return true;
}

bool HttpRequest::DoExecute(std::string* response_data, int* status_code) {
  CHECK(status_code);
  Transport* transport = Transport::Get();

  // Split the address. Credentials in it are never sent.
  UrlHandle url(curl_url());
  if (!url) return false;
  CURLUcode split = curl_url_set(url.get(), CURLUPART_URL, url_.c_str(), 0);
  if (split != CURLUE_OK) {
    LOG(ERROR) << "InternetCrackUrl failed (" << split << ") in cracking " << LoggedAddress(url_);
    return false;
  }
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);

  const std::string logged = verb_ + " " + LoggedAddress(url_);
  if (body_.empty()) {
    LOG(INFO) << logged;
  } else {
    LOG(INFO) << logged << " (" << body_.size() << " bytes)";
  }

  // Answers are decoded here, not by libcurl, which takes a compressed
  // stream that stops early for a complete shorter one. Unless the caller
  // says otherwise, the request offers the encodings decoded here.
  HeaderList headers;
  if (!AppendHeaderLines(headers_, &headers) || !AppendLine("Expect:", &headers)) return false;
  if (!HasHeaderLine(headers_, "accept-encoding") &&
      !AppendLine("Accept-Encoding: gzip, deflate", &headers)) {
    return false;
  }
  const Transport::Lent lent = transport->Take();
  if (lent.handle == nullptr) return false;
  CURL* handle = lent.handle;

  // Session: user agent, proxy from the environment, time-outs, no
  // decoding by libcurl.
  StallWatch watch;
  watch.start = std::chrono::steady_clock::now();
  watch.last_move = watch.start;
  watch.limit = std::chrono::milliseconds(stall_timeout_ms.load());
  watch.limits = &limits_;
  watch.sockets = Sockets::OfThisThread();
  AnswerDecoder decoder(response_data, limits_.max_answer_bytes);
  HeaderWatch header_watch{&watch, &decoder};
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CheckProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, SeeHeaderLine);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &header_watch);
  curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);

  // Connection: plain HTTP or HTTPS as the scheme says, with the server's
  // certificate and name checked. No other protocol, no redirects.
  curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  lent.trust->Apply(handle);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

  // Request: the verb, the caller's headers and the body. The body goes out
  // with its length and without waiting for "100 Continue".
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  BodyReader reader{&body_, 0};
  if (verb_ != "GET" || !body_.empty()) {
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadChunk);
    curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, SeekBody);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &reader);
    if (verb_ != "PUT") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb_.c_str());
  }

  // Answer: the body is decoded chunk by chunk as it arrives, before the
  // status is known, so that a failed call still hands over its body.
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendChunk);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &decoder);

  // libcurl's own account of a failure, for the log line. The handle goes
  // back to the pool without the pointer to this frame.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // A Cancel from here on ends the transfer at once.
  Sockets* sockets = watch.sockets;
  sockets->Begin();
  sockets->Apply(handle);
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled = done_;
    sockets_ = sockets;
  }
  CURLcode sent = cancelled ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(handle);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_ = nullptr;
  }
  cancelled = cancelled || sockets->cancelled();
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  std::string error_detail = error_buffer;
  if (watch.stalled) {
    // The bytes of a header line are seen only once the line is whole: a
    // head sent a byte at a time looks like silence until it ends.
    error_detail = header_watch.head_complete
                       ? "no byte moved for " + std::to_string(watch.limit.count()) + " ms"
                       : "the answer's head did not complete within " +
                             std::to_string(watch.limit.count()) + " ms";
  }
  if (watch.stalled || watch.overdue) sent = CURLE_OPERATION_TIMEDOUT;
  long status = 0;
  CURLcode queried = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  long os_errno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  transport->Give(lent);
  if (cancelled) {
    // Its caller has its answer (none) and gave up on it: no failure of
    // the server's.
    LOG(INFO) << logged << " cancelled";
    return false;
  }

  // An answer that cannot be decoded whole is no answer: no status and no
  // body, so that nobody reads a part of it as the server's word. That
  // holds for a transfer broken in an encoded body too, logged as before.
  // The memory of a body that grew too large goes back at once.
  const bool undecodable = decoder.error() != nullptr;
  if (!decoder.Finish()) {
    std::string().swap(*response_data);
    if (decoder.error() == AnswerDecoder::kTooLarge) {
      LOG(ERROR) << logged << " failed: " << decoder.error() << " of " << limits_.max_answer_bytes
                 << " bytes";
      return false;
    }
    if (sent == CURLE_OK || undecodable) {
      LOG(ERROR) << logged << " failed: " << decoder.error();
      return false;
    }
  }
  if (watch.overdue) {
    // Logged also after the status line: unlike a transfer that broke, a
    // server that kept the call going past its deadline is worth a line.
    LOG(ERROR) << logged << " failed: no answer within "
               << std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::steady_clock::now() - watch.start)
                      .count()
               << " seconds";
    return false;
  }
  if (sent != CURLE_OK) {
    // With the final answer's head in, the transfer broke while reading the
    // body, which is not logged. An answer whose head never completed (an
    // interim head followed by a broken connection included) failed as a
    // send does.
    if (queried == CURLE_OK && status != 0 && header_watch.head_complete) return false;
    LOG(ERROR) << logged << " failed: " << sent;
    // What the number means, for the person reading the log.
    LOG(INFO) << logged << ": "
              << DescribeTransferError(sent, static_cast<int>(os_errno), error_detail);
    return false;
  }
  if (queried != CURLE_OK) {
    LOG(ERROR) << logged << " failed: " << queried;
    LOG(INFO) << logged << ": " << DescribeTransferError(queried, 0, std::string());
    return false;
  }
  *status_code = static_cast<int>(status);
  if (status != 200) {
    LOG(ERROR) << logged << " failed with HTTP status: " << status;
    return false;
  }
  return true;
}
