// The endpoints the core's API client calls (syncer::API's methods, by
// the word of their address "/2/WORD"): the only names a script's `serve`
// may queue an answer for, since the loopback service answers any other
// with an empty message that no call ever asks for.
//
//   if (!syncer::host::IsApiEndpoint("get-object")) ...

#ifndef DESKTOP_HOST_HOST_ENDPOINTS_H_
#define DESKTOP_HOST_HOST_ENDPOINTS_H_

#include <string>

namespace syncer {
namespace host {

bool IsApiEndpoint(const std::string& word);

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_ENDPOINTS_H_
