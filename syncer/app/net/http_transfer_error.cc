/*
 * Turns a failed transfer's code into one line: a plain phrase, then libcurl's account and the
 * system error in brackets. The phrase comes from a switch on the code, refined by the system
 * error for failed connects and by the detail text for certificate failures. A code without a
 * phrase of its own falls back to libcurl's generic text.
 */
#include "syncer/app/net/http_transfer_error.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

namespace {

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The plain sentence for `code`; empty for a code without one of its own.
std::string PlainWords(CURLcode code, int os_errno, const std::string& detail) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      // The same code covers refused connections, unreachable hosts and
      // connect time-outs; the system's error tells them apart.
      switch (os_errno) {
        case ECONNREFUSED:
          return "connection refused";
        case ETIMEDOUT:
          return "connecting timed out";
        case ENETUNREACH:
        case EHOSTUNREACH:
          return "host unreachable";
        default:
          return "cannot connect";
      }
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host name not found";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy name not found";
    case CURLE_PEER_FAILED_VERIFICATION:
      // One code covers an untrusted chain and a wrong name, so the wording of the detail decides;
      // an empty or differently worded detail reads as not trusted.
      if (Contains(detail, "subject name") || Contains(detail, "does not match")) {
        return "certificate does not name the host";
      }
      return "certificate not trusted";
    case CURLE_SSL_CACERT_BADFILE:
      return "the trusted certificates cannot be read";
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS handshake failed";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without an answer";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return "the connection broke";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "unsupported address scheme";
    case CURLE_URL_MALFORMAT:
      return "malformed address";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return std::string();
  }
}

}  // namespace

std::string DescribeTransferError(int code, int os_errno, const std::string& detail) {
  const CURLcode curl_code = static_cast<CURLcode>(code);
  const std::string generic = curl_easy_strerror(curl_code);
  std::string plain = PlainWords(curl_code, os_errno, detail);
  // Code 23 with no detail, for one, shows the generic text twice: before the brackets and inside
  // them.
  if (plain.empty()) plain = generic;
  std::string account =
      "libcurl " + std::to_string(code) + ": " + (detail.empty() ? generic : detail);
  // With 0 there is no system error to name, and strerror would add a success text.
  if (os_errno != 0) account += "; " + std::string(std::strerror(os_errno));
  return plain + " (" + account + ")";
}
