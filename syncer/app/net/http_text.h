// Small text helpers for HTTP header lines (ASCII only, as header names and
// content codings are).

#ifndef SYNCER_APP_NET_HTTP_TEXT_H_
#define SYNCER_APP_NET_HTTP_TEXT_H_

#include <string>

namespace syncer {

// Lower-case copy of `text` (ASCII letters only).
std::string AsciiLower(std::string text);

// `text` without the spaces, tabs and line ends around it.
std::string TrimHeaderSpace(const std::string& text);

}  // namespace syncer

#endif  // SYNCER_APP_NET_HTTP_TEXT_H_
