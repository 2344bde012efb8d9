// The two wire forms of the handler messages: protobuf's binary form, and
// the pblite text form that every handler message has but those of
// SAVE_DEVICE_CONTACTS and MARK_ROOT_IDS_CHECKSUMMED, which always travel in
// the binary form. Used by Handlers::Call.
//
//   proto::handlers::Star_Request request;
//   if (!ParseHandlerRequest(bytes, pblite, &request)) ...
//   LOG(ERROR) << "... " << LoggedRequestBytes(bytes);

#ifndef SYNCER_APP_HANDLERS_HANDLER_CODEC_H_
#define SYNCER_APP_HANDLERS_HANDLER_CODEC_H_

#include <string>
#include <type_traits>
#include <utility>

namespace syncer {

// Whether handler message class `Message` has the pblite text form.
template <typename Message, typename = void>
struct HasPbLiteForm : std::false_type {};
template <typename Message>
struct HasPbLiteForm<Message,
                     std::void_t<decltype(std::declval<Message&>().ParsePartialFromPbLiteString(
                         std::declval<const std::string&>()))>> : std::true_type {};

// Parses `bytes` into `request`: as pblite text when `pblite` is set and
// the message has that form, else as the binary form with its required
// fields present.
template <typename Message>
bool ParseHandlerRequest(const std::string& bytes, bool pblite, Message* request) {
  if constexpr (HasPbLiteForm<Message>::value) {
    if (pblite) return request->ParsePartialFromPbLiteString(bytes);
  }
  return request->ParseFromString(bytes);
}

// Serializes `response` into `*bytes` in the form ParseHandlerRequest would
// pick. Partial forms: a response may carry a stored or server object that
// lacks a required field; a complete message gives the same bytes. False
// when the writer refuses the message (pblite refuses strings that are no
// UTF-8); `*bytes` is then undefined.
template <typename Message>
bool SerializeHandlerResponse(const Message& response, bool pblite, std::string* bytes) {
  if constexpr (HasPbLiteForm<Message>::value) {
    if (pblite) return response.SerializePartialToPbLiteString(bytes);
  }
  return response.SerializePartialToString(bytes);
}

// `bytes` as text for one log line: printable ASCII as is, every other
// byte (line breaks and control bytes included) C-escaped, so that a
// request cannot forge log lines; at most the first
// kLoggedRequestBytes bytes, followed by the whole length when cut.
constexpr size_t kLoggedRequestBytes = 256;
std::string LoggedRequestBytes(const std::string& bytes);

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_HANDLER_CODEC_H_
