// Local-only fields: the fields numbered 200 and above of the stored kinds
// (the source of an object, parsed-text caches, local sending and saving
// flags). They are kept in the store but never sent to the server.

#ifndef SYNCER_CORE_STORE_LOCAL_ONLY_FIELDS_H_
#define SYNCER_CORE_STORE_LOCAL_ONLY_FIELDS_H_

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace syncer {

// The lowest field number of a local-only field.
constexpr int kFirstLocalOnlyField = 200;

// Clears every field of `message` numbered 200 or more, in declaration
// order. Nested messages keep theirs.
void ClearLocalOnlyFields(google::protobuf::Message* message);

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_LOCAL_ONLY_FIELDS_H_
