// The platform binding of the server API client: the one implementation of
// syncer::API.
//
//   syncer::WindowsAPI api(delegate, "https://api.example", token,
//                          "https://cdn.example", user_agent, user_id);
//   proto::api::SyncerResponse response;
//   if (api.Partial(request, &response)) { ... }
//
// Every endpoint call becomes one HttpRequest: a PUT of the stamped request
// to the API base address + "/2/" + the endpoint name, with the bearer token
// and "Accept-Encoding: gzip", and a gzip body where the caller asks for
// compression and the body is longer than 1024 bytes. A failed call whose
// answer names an invalid or expired token asks the delegate to sign the
// user out. The client also fetches bulk payloads from the addresses the
// server names and content-network files by their hash.
//
// Each kind of request has its limits (RequestLimits): the largest answer,
// counted decoded, and an overall deadline that the bytes received put off
// at a slow link's rate, so that neither a huge or inflating answer nor a
// server that dribbles can hold a caller or its memory without end.
//
// Calls may come from any number of threads at once. The client keeps the
// requests in flight so that StopAcceptingRequests can cancel them; its
// mutex is held only to test the accepting flag and to add or remove a
// request, never while one runs. A client is destroyed only after it was
// stopped and every caller has returned.

#ifndef DESKTOP_WIN_APPLICATION_WINDOWSAPI_H_
#define DESKTOP_WIN_APPLICATION_WINDOWSAPI_H_

#include <google/protobuf/message.h>

#include <memory>
#include <set>
#include <string>

#include "syncer/app/net/api.h"
#include "syncer/app/net/api_windows_http.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class WindowsAPI : public API {
 public:
  // The limits of each kind of request.
  struct RequestLimits {
    HttpRequest::Limits api_call;
    HttpRequest::Limits bulk_payload;
    HttpRequest::Limits content_file;
  };
  // The limits every client starts with (see windowsapi.cc for the values
  // and their reasons).
  static RequestLimits DefaultLimits();

  // `delegate` is not owned; it receives the sign-out requests. The token
  // goes into the header block of every API call.
  WindowsAPI(Delegate* delegate, const std::string& api_base_url, const std::string& session_token,
             const std::string& cdn_base_url, const std::string& user_agent,
             const std::string& user_id);
  // Drops the requests in flight without cancelling them; their worker
  // threads finish on their own.
  ~WindowsAPI() override;

  // A client with the same settings (limits included) and its own accepting
  // flag and request set. Owned by the caller.
  API* Copy() override;

  // Refuses every later call (it returns false at once, sending nothing)
  // and cancels the calls in flight, whose callers return false.
  void StopAcceptingRequests() override;
  void ResumeAcceptingRequests() override;

  // The process-wide device version (DeviceVersion::Init must have run).
  void FillDeviceVersion(proto::api::DeviceVersion* device_version) override;

  bool ApiCall(const std::string& endpoint, const std::string& request,
               google::protobuf::Message* response, bool compress, int* status_code) override;

  // GETs the bulk payload at `url` and parses it. An address that does not
  // start with "http://" or "https://" gets "https://" put in front. The
  // bearer token goes only to the API's own host over HTTPS, and only that
  // host's failure answers can sign the user out; any other host gets the
  // content network's header block.
  bool DownloadBulkPayload(const std::string& url, Payload* payload) override;

  // GETs cdn_base_url + "/" + `hash` without the token, writes it to
  // `path` + ".tmp" and renames that to `path`. Fails, leaving no temporary
  // file, when the fetch fails, the file cannot be written or `path`
  // already exists (it is never replaced).
  bool CdnDownloadHashToPath(const std::string& hash, const std::string& path) override;

  // One API call: a PUT of `request` to api_base_url + "/2/" + `endpoint`.
  bool Execute(const std::string& endpoint, const std::string& request,
               google::protobuf::Message* response, bool compress, int* status_code);

  // Sends `body` (gzip-compressed when `compress` is set and it is longer
  // than 1024 bytes) to `url` under `limits` and parses the answer into
  // `answer` in the binary form. `to_api` chooses the API's header block
  // (with the token) and the sign-out check of failed answers; otherwise
  // the content network's block is sent and failures sign nobody out.
  template <typename Answer>
  bool ExecuteRequest(const std::string& verb, const std::string& url, const std::string& body,
                      Answer* answer, bool compress, int* status_code, bool to_api,
                      const HttpRequest::Limits& limits);

  // Runs one HttpRequest under `limits` unless the client is stopped (then
  // returns false without sending anything or touching `status_code`). The
  // request is in the live set while it runs.
  bool DoFetch(const std::string& verb, const std::string& url, const std::string& headers,
               const std::string& body, std::string* answer, int* status_code,
               const HttpRequest::Limits& limits);

  // Whether `url` is an HTTPS address of the API's own host (and port).
  bool IsApiHost(const std::string& url) const;

  const std::string& api_headers() const { return api_headers_; }
  const std::string& api_gzip_headers() const { return api_gzip_headers_; }
  const std::string& cdn_headers() const { return cdn_headers_; }

  const RequestLimits& limits() const { return limits_; }
  // For tests of hostile servers: smaller answers, shorter deadlines. Only
  // while no call runs.
  void SetLimitsForTesting(const RequestLimits& limits) { limits_ = limits; }

 private:
  Mutex mutex_;
  // Guarded by mutex_.
  bool accepting_requests_ = true;
  std::set<std::shared_ptr<HttpRequest>> live_requests_;

  const std::string cdn_headers_;
  const std::string api_headers_;
  const std::string api_gzip_headers_;
  const std::string user_agent_;
  RequestLimits limits_ = DefaultLimits();
};

// Compresses `data` to the gzip format (RFC 1952) at zlib's default level.
// Returns false only when zlib fails (out of memory).
bool GzipCompress(const std::string& data, std::string* compressed);

}  // namespace syncer

#endif  // DESKTOP_WIN_APPLICATION_WINDOWSAPI_H_
