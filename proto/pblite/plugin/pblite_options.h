// Which messages carry pblite methods: every message except those marked
// with the generator option omit_message (js_gen.proto) and the messages
// nested in them.

#ifndef SYNCER_PROTO_PBLITE_PLUGIN_PBLITE_OPTIONS_H_
#define SYNCER_PROTO_PBLITE_PLUGIN_PBLITE_OPTIONS_H_

#include <string>

namespace google {
namespace protobuf {
class Descriptor;
}  // namespace protobuf
}  // namespace google

namespace syncer {
namespace pblite_plugin {

// Field number of js_gen's omit_message extension of MessageOptions.
constexpr int kOmitMessageFieldNumber = 50003;

// True when |message| itself carries omit_message = true. The option is
// read from the serialized options, so the plugin works whether or not the
// extension is linked into it.
bool HasOmitMessageOption(const google::protobuf::Descriptor* message);

// True when neither |message| nor any message enclosing it carries
// omit_message.
bool HasPbLiteMethods(const google::protobuf::Descriptor* message);

// Checks that every field of |message| (which has pblite methods) can be
// written and read: a message-typed field must name a message that has
// the methods too, and groups and map fields are not supported. On failure
// sets |*error| to a message naming the field.
bool CheckPbLiteFields(const google::protobuf::Descriptor* message,
                       std::string* error);

}  // namespace pblite_plugin
}  // namespace syncer

#endif  // SYNCER_PROTO_PBLITE_PLUGIN_PBLITE_OPTIONS_H_
