// The texts that carry messages to the JavaScript editor, and the position
// path of a document section.
//
// Every message for the editor travels as a short JavaScript program that
// the front end runs in the editor's web view: a call of the editor's native
// bridge with the message in binary form, base64-encoded, as a string
// literal. The host base64-encodes the finished text once more before it
// hands it to the front end.
//
// Static operations without state; safe to call from any thread.

#ifndef SYNCER_CORE_STORE_EDITOR_H_
#define SYNCER_CORE_STORE_EDITOR_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "syncer.pb.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace syncer {

class Editor {
 public:
  Editor() = delete;

  // Writes `message` in binary form as a quoted base64 string literal
  // ("\"" base64 "\"") to `out`. Unset required fields are no obstacle.
  // False, with nothing written, when the message cannot be serialised.
  static bool OutputBinary(const google::protobuf::MessageLite& message, std::ostream* out);

  // Replaces `js` by the call that pushes `message` (a proto::bridge::ToJs)
  // to the editor:
  //   platform.native.bridge.handleToJsMessageBinary("<base64>")
  // False, with `js` unchanged, when the message cannot be serialised.
  static bool GetJavaScriptBinary(const google::protobuf::MessageLite& message, std::string* js);

  // Replaces `js` by the call that answers the editor's request
  // `request_id` with `message` (a proto::bridge::FromJsResponse):
  //   platform.native.bridge.invokeResponseCallbackBinary(<id>,"<base64>")
  static bool GetJavaScriptBinary(int32_t request_id, const google::protobuf::MessageLite& message,
                                  std::string* js);

  // The position path of `section`: the positions of its ancestors and its
  // own, outermost first, joined by "-". The walk goes up through the first
  // entry of each section's parent ids; the other entries add their own
  // positions only. Ids missing from `sections` are skipped (a missing first
  // entry ends the walk). A chain of first entries that leads back to a
  // section already on the path also ends the walk there, so every section
  // of the loop appears once. Empty for a null section.
  static std::string GetPositionPath(const Section* section,
                                     const std::map<std::string, const Section*>& sections);
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_EDITOR_H_
