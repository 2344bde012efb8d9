#include "syncer/app/net/http_transfer_error.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(HttpTransferErrorTest, PlainWordsFirstThenLibcurlsOwnAccount) {
  const struct {
    int code;
    int os_errno;
    const char* detail;
    const char* expected;
  } kCases[] = {
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect to 127.0.0.1 port 9",
       "connection refused (libcurl 7: Failed to connect to 127.0.0.1 port 9; Connection refused)"},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, "", "host unreachable (libcurl 7: "},
      {CURLE_COULDNT_CONNECT, 0, "", "cannot connect (libcurl 7: Couldn't connect to server)"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: unable to get local issuer",
       "certificate not trusted (libcurl 60: SSL certificate problem"},
      {CURLE_PEER_FAILED_VERIFICATION, 0,
       "SSL: no alternative certificate subject name matches target host name 'x'",
       "certificate does not name the host (libcurl 60: "},
      {CURLE_COULDNT_RESOLVE_HOST, 0, "", "host name not found (libcurl 6: "},
      {CURLE_OPERATION_TIMEDOUT, 0, "no byte moved for 60000 ms",
       "timed out (libcurl 28: no byte moved for 60000 ms)"},
      // A code without words of its own keeps libcurl's.
      {CURLE_TOO_MANY_REDIRECTS, 0, "", "Number of redirects hit maximum amount (libcurl 47: "},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.expected);
    const std::string text = DescribeTransferError(test.code, test.os_errno, test.detail);
    EXPECT_EQ(text.compare(0, std::string(test.expected).size(), test.expected), 0) << text;
  }
}

}  // namespace
