#include "syncer/app/api_windows_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "syncer/core/log.h"

namespace {

// Time-outs of every request. Sending and receiving fail after 60 seconds
// without progress; connecting (TLS handshake included) after 30 seconds.
constexpr long kStallSeconds = 60;
constexpr long kConnectTimeoutMs = 30000;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// The certificate authority file that requests trust; empty for the
// system's store. Never destroyed, so that workers that outlive main can
// still read it.
struct CaSetting {
  syncer::Mutex mutex;
  std::string path;
};

CaSetting* Ca() {
  static CaSetting* setting = new CaSetting;
  return setting;
}

std::string CaFile() {
  CaSetting* setting = Ca();
  syncer::Lock lock(&setting->mutex);
  return setting->path;
}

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

// libcurl's global set-up is not thread-safe; run it once per process.
void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends one received chunk of the answer body.
size_t AppendChunk(char* data, size_t size, size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

// The request body as libcurl reads it, chunk by chunk.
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

// Splits a header block of "\r\n"-terminated lines into a header list.
// `*list` stays null for an empty block. Returns false when out of memory.
bool AppendHeaderLines(const std::string& block, HeaderList* list) {
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find("\r\n", start);
    if (end == std::string::npos) end = block.size();
    if (end > start) {
      std::string line = block.substr(start, end - start);
      curl_slist* appended = curl_slist_append(list->get(), line.c_str());
      if (appended == nullptr) return false;
      list->release();
      list->reset(appended);
    }
    start = end + 2;
  }
  return true;
}

}  // namespace

std::shared_ptr<HttpRequest> HttpRequest::Create(const std::string& verb, const std::string& url,
                                                 const std::string& user_agent,
                                                 const std::string& headers,
                                                 const std::string& body) {
  std::shared_ptr<HttpRequest> request(new HttpRequest(verb, url, user_agent, headers, body));
  request->self_ = request;
  return request;
}

HttpRequest::HttpRequest(const std::string& verb, const std::string& url,
                         const std::string& user_agent, const std::string& headers,
                         const std::string& body)
    : verb_(verb),
      url_(url),
      user_agent_(user_agent),
      headers_(headers),
      body_(body),
      signal_(&mutex_) {}

HttpRequest::~HttpRequest() = default;

// static
void HttpRequest::SetCaFile(const std::string& path) {
  CaSetting* setting = Ca();
  syncer::Lock lock(&setting->mutex);
  setting->path = path;
}

bool HttpRequest::Execute(std::string* response_data, int* status_code) {
  CHECK(response_data);
  CHECK(response_data->empty());

  try {
    std::thread(&HttpRequest::Work, this).detach();
  } catch (const std::system_error& error) {
    // No worker will run: fail the call here and let go of the keep-alive
    // (the caller still holds the request).
    LOG(ERROR) << verb_ << " " << LoggedAddress(url_) << " failed: " << error.code().value();
    self_.reset();
    syncer::Lock lock(&mutex_);
    std::string none;
    Finish(false, &none, 0);
  }

  syncer::Lock lock(&mutex_);
  while (!done_) signal_.Wait();
  CHECK(done_);
  bool result = result_;
  if (status_code != nullptr) *status_code = status_code_;
  response_data->swap(response_);
  return result;
}

void HttpRequest::Cancel() {
  syncer::Lock lock(&mutex_);
  done_ = true;
  result_ = false;
  response_.clear();
  signal_.SignalAll();
}

void HttpRequest::Work() {
  std::string response;
  int status_code = 0;
  bool result = DoExecute(&response, &status_code);
  {
    syncer::Lock lock(&mutex_);
    Finish(result, &response, status_code);
  }
  // Last step: the request may be destroyed when `self` goes out of scope.
  std::shared_ptr<HttpRequest> self = std::move(self_);
}

void HttpRequest::Finish(bool result, std::string* response, int status_code) {
  // A cancelled call has its answer already; the late result is dropped.
  if (done_) return;
  done_ = true;
  result_ = result;
  response_ = std::move(*response);
  status_code_ = status_code;
  signal_.SignalAll();
}

bool HttpRequest::DoExecute(std::string* response_data, int* status_code) {
  CHECK(status_code);
  InitCurl();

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

  EasyHandle easy(curl_easy_init());
  if (!easy) return false;
  CURL* handle = easy.get();

  // Session: user agent, proxy from the environment, time-outs, decoding.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");

  // Connection: plain HTTP or HTTPS as the scheme says, with the server's
  // certificate and name checked. No other protocol, no redirects.
  curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca_file = CaFile();
  if (!ca_file.empty()) {
    // Only this file: no system certificate folder either.
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

  // Request: the verb, the caller's headers and the body. The body goes out
  // with its length and without waiting for "100 Continue".
  HeaderList headers;
  if (!AppendHeaderLines(headers_, &headers) || !AppendHeaderLines("Expect:", &headers)) {
    return false;
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  BodyReader reader{&body_, 0};
  if (verb_ != "GET" || !body_.empty()) {
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadChunk);
    curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
    if (verb_ != "PUT") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb_.c_str());
  }

  // Answer: the body is appended chunk by chunk as it arrives, before the
  // status is known, so that a failed call still hands over its body.
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendChunk);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, response_data);

  CURLcode sent = curl_easy_perform(handle);
  long status = 0;
  CURLcode queried = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (sent != CURLE_OK) {
    // With a status line in, the transfer broke while reading the body.
    if (queried == CURLE_OK && status != 0) return false;
    LOG(ERROR) << logged << " failed: " << sent;
    return false;
  }
  if (queried != CURLE_OK) {
    LOG(ERROR) << logged << " failed: " << queried;
    return false;
  }
  *status_code = static_cast<int>(status);
  if (status != 200) {
    LOG(ERROR) << logged << " failed with HTTP status: " << status;
    return false;
  }
  return true;
}
