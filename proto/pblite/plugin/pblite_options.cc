/*
 * Decides from descriptors alone which messages get pblite methods and whether their fields fit
 * that form. The option lookup answers for one message, the method test repeats it up the chain of
 * enclosing messages, and the field check applies that test to the type of each message field.
 * Nothing is cached between calls.
 */
#include "proto/pblite/plugin/pblite_options.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>

#include <vector>

namespace syncer {
namespace pblite_plugin {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::MessageOptions;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

bool HasOmitMessageOption(const Descriptor* message) {
  const MessageOptions& options = message->options();
  const Reflection* reflection = options.GetReflection();
  // When js_gen.proto is linked in, the option parses as a known extension.
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(options, &fields);
  for (const FieldDescriptor* field : fields) {
    // The type test guards GetBool, which must not be called on a field of another type.
    if (field->is_extension() && field->number() == kOmitMessageFieldNumber &&
        field->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) {
      return reflection->GetBool(options, field);
    }
  }
  // Otherwise it is kept as an unknown varint; the last occurrence wins.
  bool omit = false;
  const UnknownFieldSet& unknown = reflection->GetUnknownFields(options);
  for (int i = 0; i < unknown.field_count(); ++i) {
    const UnknownField& field = unknown.field(i);
    if (field.number() == kOmitMessageFieldNumber && field.type() == UnknownField::TYPE_VARINT) {
      omit = field.varint() != 0;
    }
  }
  return omit;
}

bool HasPbLiteMethods(const Descriptor* message) {
  // For A.B.C this asks C, then B, then A; a top-level message has no containing type, which ends
  // the walk.
  for (const Descriptor* d = message; d != nullptr; d = d->containing_type()) {
    if (HasOmitMessageOption(d)) return false;
  }
  return true;
}

bool CheckPbLiteFields(const Descriptor* message, std::string* error) {
  for (int i = 0; i < message->field_count(); ++i) {
    const FieldDescriptor* field = message->field(i);
    const std::string where =
        "field " + field->full_name() + " of pblite message " + message->full_name();
    // Must come before the message test: a map's entry type is nested in this message, so it would
    // pass there.
    if (field->is_map()) {
      *error = where + " is a map field, which the pblite form does not support";
      return false;
    }
    if (field->type() == FieldDescriptor::TYPE_GROUP) {
      *error = where + " is a group, which the pblite form does not support";
      return false;
    }
    // Only the direct field type is looked at, so recursive messages cannot loop here.
    if (field->type() == FieldDescriptor::TYPE_MESSAGE &&
        !HasPbLiteMethods(field->message_type())) {
      *error = where + " has the type " + field->message_type()->full_name() +
               ", which has no pblite methods (omit_message); mark " + message->full_name() +
               " omit_message too or drop the option";
      return false;
    }
  }
  return true;
}

}  // namespace pblite_plugin
}  // namespace syncer
