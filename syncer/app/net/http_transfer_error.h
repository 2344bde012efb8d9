// What a failed HTTP transfer means, in the words a person reads: after the
// error line of a request that got no answer, which carries only libcurl's
// number, a second line says "connection refused" or "certificate not
// trusted", with libcurl's own account of it after that.
//
//   LOG(ERROR) << request << " failed: " << code;
//   LOG(INFO) << request << ": " << DescribeTransferError(code, os_errno, error_buffer);
//   // "PUT https://h/2/x: connection refused (libcurl 7: Failed to connect
//   //  to ...; Connection refused)"

#ifndef SYNCER_APP_NET_HTTP_TRANSFER_ERROR_H_
#define SYNCER_APP_NET_HTTP_TRANSFER_ERROR_H_

#include <string>

// `code` is the CURLcode of the transfer, `os_errno` the system error of its
// last connect (CURLINFO_OS_ERRNO; 0 for none), `detail` the text libcurl
// left in the transfer's error buffer (may be empty: the code's generic
// text is used then).
std::string DescribeTransferError(int code, int os_errno, const std::string& detail);

#endif  // SYNCER_APP_NET_HTTP_TRANSFER_ERROR_H_
