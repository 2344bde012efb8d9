#include "desktop/win/application/windowsapi.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "desktop/win/application/deviceversion.h"
#include "syncer/app/net/api_windows_http.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/base/log.h"

namespace syncer {
namespace {

// Bodies up to this size go out plain even when compression is asked for.
constexpr size_t kCompressThreshold = 1024;
// The compressor is fed this many bytes at a time.
constexpr size_t kCompressChunk = 4096;

// The largest answer of each kind of request, decoded. Each is well above
// the largest real answer of its kind, so that it only ever stops a broken
// or hostile server (gzip turns half a megabyte on the wire into gigabytes),
// and small enough that the answer, grown in memory and then parsed, fits a
// desktop's memory. API answers are sync responses, the largest of them the
// initial sync of an account, whose bulk of objects comes in bulk payloads;
// those are the largest answers of all. Content-network files are an
// element's resources (scripts, styles, images).
constexpr size_t kMaxApiAnswerBytes = size_t{128} << 20;
constexpr size_t kMaxBulkPayloadBytes = size_t{256} << 20;
constexpr size_t kMaxContentFileBytes = size_t{64} << 20;

// The overall deadline of each kind of request, on top of the transport's
// 60 seconds without a byte moving (which a server sending a byte now and
// then never reaches). A few minutes are far more than any API call takes on
// a working link; downloads get more, and every kind is put off by a second
// for each kSlowLinkBytesPerSecond bytes received, so that a large answer
// over a slow but working link (128 kbit/s) always arrives, while one that
// dribbles fails at about the base deadline.
constexpr auto kApiCallDeadline = std::chrono::minutes(3);
constexpr auto kDownloadDeadline = std::chrono::minutes(5);
constexpr size_t kSlowLinkBytesPerSecond = 16 << 10;

constexpr char kAcceptGzip[] = "Accept-Encoding: gzip\r\n";
constexpr char kContentGzip[] = "Content-Encoding: gzip\r\n";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The scheme, host and port (the scheme's default when none is given) of
// `url`, lower-cased where case does not count. False when it does not
// parse.
bool SplitOrigin(const std::string& url, std::string* scheme, std::string* host,
                 std::string* port) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  struct Part {
    CURLUPart part;
    unsigned flags;
    std::string* out;
  } parts[] = {{CURLUPART_SCHEME, 0, scheme},
               {CURLUPART_HOST, 0, host},
               {CURLUPART_PORT, CURLU_DEFAULT_PORT, port}};
  for (const Part& part : parts) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part.part, &value, part.flags) != CURLUE_OK) return false;
    part.out->assign(value);
    curl_free(value);
  }
  for (std::string* text : {scheme, host}) {
    std::transform(text->begin(), text->end(), text->begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
  }
  return true;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t length = strlen(prefix);
  return text.size() >= length && strncasecmp(text.data(), prefix, length) == 0;
}

// Writes all of `data` to `fd`. False on the first failed write.
bool WriteAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// Moves `from` to `to` unless `to` exists. Where the file system has no
// such rename, a hard link (which refuses an existing name as well) and the
// removal of `from` do the same.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

HttpRequest::Limits MakeLimits(size_t max_answer_bytes, std::chrono::milliseconds deadline) {
  HttpRequest::Limits limits;
  limits.max_answer_bytes = max_answer_bytes;
  limits.deadline = deadline;
  limits.bytes_per_extra_second = kSlowLinkBytesPerSecond;
  return limits;
}

}  // namespace

// static
WindowsAPI::RequestLimits WindowsAPI::DefaultLimits() {
  RequestLimits limits;
  limits.api_call = MakeLimits(kMaxApiAnswerBytes, kApiCallDeadline);
  limits.bulk_payload = MakeLimits(kMaxBulkPayloadBytes, kDownloadDeadline);
  limits.content_file = MakeLimits(kMaxContentFileBytes, kDownloadDeadline);
  return limits;
}

bool GzipCompress(const std::string& data, std::string* compressed) {
  compressed->clear();
  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  // 15 window bits plus 16: a gzip header and trailer around the deflate
  // data.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  unsigned char out[kCompressChunk];
  size_t offset = 0;
  int result = Z_OK;
  do {
    size_t chunk = std::min(kCompressChunk, data.size() - offset);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
    stream.avail_in = static_cast<uInt>(chunk);
    offset += chunk;
    int flush = offset == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = out;
      stream.avail_out = sizeof(out);
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        compressed->clear();
        return false;
      }
      compressed->append(reinterpret_cast<char*>(out), sizeof(out) - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (offset < data.size());
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    compressed->clear();
    return false;
  }
  return true;
}

WindowsAPI::WindowsAPI(Delegate* delegate, const std::string& api_base_url,
                       const std::string& session_token, const std::string& cdn_base_url,
                       const std::string& user_agent, const std::string& user_id)
    : API(delegate, api_base_url, session_token, cdn_base_url, user_id),
      cdn_headers_(kAcceptGzip),
      api_headers_("Authorization: Bearer " + session_token + "\r\n" + kAcceptGzip),
      api_gzip_headers_(api_headers_ + kContentGzip),
      user_agent_(user_agent) {}

WindowsAPI::~WindowsAPI() = default;

API* WindowsAPI::Copy() {
  WindowsAPI* copy = new WindowsAPI(delegate_, api_base_url_, session_token_, cdn_base_url_,
                                    user_agent_, user_id_);
  copy->limits_ = limits_;
  return copy;
}

void WindowsAPI::StopAcceptingRequests() {
  Lock lock(&mutex_);
  accepting_requests_ = false;
  for (const std::shared_ptr<HttpRequest>& request : live_requests_) request->Cancel();
  live_requests_.clear();
}

void WindowsAPI::ResumeAcceptingRequests() {
  Lock lock(&mutex_);
  accepting_requests_ = true;
}

void WindowsAPI::FillDeviceVersion(proto::api::DeviceVersion* device_version) {
  // The front end initialises the device version before any account.
  CHECK(DeviceVersion::Instance());
  DeviceVersion::Instance()->GetDeviceVersion(device_version);
}

bool WindowsAPI::ApiCall(const std::string& endpoint, const std::string& request,
                         google::protobuf::Message* response, bool compress, int* status_code) {
  return Execute(endpoint, request, response, compress, status_code);
}

bool WindowsAPI::Execute(const std::string& endpoint, const std::string& request,
                         google::protobuf::Message* response, bool compress, int* status_code) {
  return ExecuteRequest("PUT", api_base_url_ + "/2/" + endpoint, request, response, compress,
                        status_code, /*to_api=*/true, limits_.api_call);
}

template <typename Answer>
bool WindowsAPI::ExecuteRequest(const std::string& verb, const std::string& url,
                                const std::string& body, Answer* answer, bool compress,
                                int* status_code, bool to_api, const HttpRequest::Limits& limits) {
  const std::string& plain_headers = to_api ? api_headers_ : cdn_headers_;
  std::string compressed;
  bool gzipped = compress && body.size() > kCompressThreshold && GzipCompress(body, &compressed);
  std::string headers = gzipped ? plain_headers + kContentGzip : plain_headers;

  std::string text;
  if (!DoFetch(verb, url, headers, gzipped ? compressed : body, &text, status_code, limits)) {
    if (to_api) {
      proto::api::SignOutReason_Code reason = GetSignOutReason(text);
      if (reason != proto::api::SignOutReason_Code_VALID_TOKEN && delegate_ != nullptr) {
        delegate_->ClientShouldSignOut(reason, user_id_);
      }
    }
    return false;
  }
  if (!answer->ParseFromString(text)) {
    LOG(ERROR) << "Parsing response failed: " << text.size();
    return false;
  }
  return true;
}

template bool WindowsAPI::ExecuteRequest<google::protobuf::Message>(
    const std::string& verb, const std::string& url, const std::string& body,
    google::protobuf::Message* answer, bool compress, int* status_code, bool to_api,
    const HttpRequest::Limits& limits);
template bool WindowsAPI::ExecuteRequest<Payload>(const std::string& verb, const std::string& url,
                                                  const std::string& body, Payload* answer,
                                                  bool compress, int* status_code, bool to_api,
                                                  const HttpRequest::Limits& limits);

bool WindowsAPI::DoFetch(const std::string& verb, const std::string& url,
                         const std::string& headers, const std::string& body, std::string* answer,
                         int* status_code, const HttpRequest::Limits& limits) {
  std::shared_ptr<HttpRequest> request;
  {
    Lock lock(&mutex_);
    if (!accepting_requests_) return false;
    request = HttpRequest::Create(verb, url, user_agent_, headers, body, limits);
    live_requests_.insert(request);
  }
  CHECK(request);

  bool result = request->Execute(answer, status_code);

  Lock lock(&mutex_);
  live_requests_.erase(request);
  return result;
}

bool WindowsAPI::IsApiHost(const std::string& url) const {
  std::string scheme, host, port;
  std::string api_scheme, api_host, api_port;
  return SplitOrigin(url, &scheme, &host, &port) &&
         SplitOrigin(api_base_url_, &api_scheme, &api_host, &api_port) && scheme == "https" &&
         api_scheme == "https" && host == api_host && port == api_port;
}

bool WindowsAPI::DownloadBulkPayload(const std::string& url, Payload* payload) {
  std::string address = url;
  if (!StartsWithNoCase(address, "http://") && !StartsWithNoCase(address, "https://")) {
    address = "https://" + address;
  }
  return ExecuteRequest("GET", address, std::string(), payload, /*compress=*/false,
                        /*status_code=*/nullptr, IsApiHost(address), limits_.bulk_payload);
}

bool WindowsAPI::CdnDownloadHashToPath(const std::string& hash, const std::string& path) {
  std::string data;
  if (!DoFetch("GET", cdn_base_url_ + "/" + hash, cdn_headers_, std::string(), &data, nullptr,
               limits_.content_file)) {
    return false;
  }

  const std::string temporary = path + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    LOG(ERROR) << "Failed to open file: " << temporary;
    unlink(temporary.c_str());
    return false;
  }
  bool written = WriteAll(fd, data);
  // A failed close can be the first report of a failed write.
  if (close(fd) != 0) written = false;
  if (!written) {
    LOG(ERROR) << "Failed to write file: " << temporary;
    unlink(temporary.c_str());
    return false;
  }
  if (!RenameNoReplace(temporary, path)) {
    LOG(ERROR) << "Couldn't rename '" << temporary << "' to '" << path << "'.";
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace syncer
