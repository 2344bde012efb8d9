// Descriptor helpers for the schema tests: look-ups in the generated pool,
// every declaration of a file as a flat list, per-file totals of what is
// declared and of the generator options set, and a field's default as text.

#ifndef SYNCER_TESTS_PROTO_SCHEMA_TEST_UTIL_H_
#define SYNCER_TESTS_PROTO_SCHEMA_TEST_UTIL_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>
#include <vector>

#include "js_gen.pb.h"

namespace syncer {
namespace testing {

// Look-ups by name in the generated pool; null when nothing has the name.
inline const google::protobuf::FileDescriptor* FindFile(const std::string& name) {
  return google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
}

inline const google::protobuf::Descriptor* FindMessage(const std::string& full_name) {
  return google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
}

inline const google::protobuf::EnumDescriptor* FindEnum(const std::string& full_name) {
  return google::protobuf::DescriptorPool::generated_pool()->FindEnumTypeByName(full_name);
}

inline const google::protobuf::FieldDescriptor* FindField(const std::string& full_name) {
  return google::protobuf::DescriptorPool::generated_pool()->FindFieldByName(full_name);
}

inline const google::protobuf::FieldDescriptor* FindField(const std::string& message,
                                                          const std::string& field) {
  const google::protobuf::Descriptor* d = FindMessage(message);
  return d == nullptr ? nullptr : d->FindFieldByName(field);
}

namespace internal {

inline void AddWithNested(const google::protobuf::Descriptor* d,
                          std::vector<const google::protobuf::Descriptor*>* out) {
  out->push_back(d);
  for (int i = 0; i < d->nested_type_count(); ++i) AddWithNested(d->nested_type(i), out);
}

}  // namespace internal

// Every message of the file in declaration order, each one followed by the
// messages nested in it.
inline std::vector<const google::protobuf::Descriptor*> AllMessages(
    const google::protobuf::FileDescriptor* file) {
  std::vector<const google::protobuf::Descriptor*> messages;
  for (int i = 0; i < file->message_type_count(); ++i) {
    internal::AddWithNested(file->message_type(i), &messages);
  }
  return messages;
}

// Every enum of the file: the top-level ones, then those nested in each
// message of AllMessages().
inline std::vector<const google::protobuf::EnumDescriptor*> AllEnums(
    const google::protobuf::FileDescriptor* file) {
  std::vector<const google::protobuf::EnumDescriptor*> enums;
  for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i));
  for (const google::protobuf::Descriptor* d : AllMessages(file)) {
    for (int i = 0; i < d->enum_type_count(); ++i) enums.push_back(d->enum_type(i));
  }
  return enums;
}

// Every field of every message of AllMessages(), in declaration order.
inline std::vector<const google::protobuf::FieldDescriptor*> AllFields(
    const google::protobuf::FileDescriptor* file) {
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  for (const google::protobuf::Descriptor* d : AllMessages(file)) {
    for (int i = 0; i < d->field_count(); ++i) fields.push_back(d->field(i));
  }
  return fields;
}

// The names of the files that `file` imports, in import order.
inline std::vector<std::string> Imports(const google::protobuf::FileDescriptor* file) {
  std::vector<std::string> names;
  for (int i = 0; i < file->dependency_count(); ++i) names.push_back(file->dependency(i)->name());
  return names;
}

// How much a file declares, nested declarations included, and how many of
// its declarations carry each option.
struct DeclarationTotals {
  int messages = 0;
  int fields = 0;
  int enums = 0;
  int values = 0;
  int explicit_defaults = 0;
  // Message options.
  int omit_message = 0;
  int super_class = 0;
  int read_only = 0;
  int field_number_constants = 0;
  // Field options.
  int omit_field = 0;
  int packed = 0;
  int deprecated = 0;
  // Enum options.
  int include_string_names = 0;
  int include_all_values = 0;
  int allow_alias = 0;
};

inline DeclarationTotals CountDeclarations(const google::protobuf::FileDescriptor* file) {
  DeclarationTotals t;
  for (const google::protobuf::Descriptor* d : AllMessages(file)) {
    ++t.messages;
    const google::protobuf::MessageOptions& o = d->options();
    if (o.GetExtension(js_gen::omit_message)) ++t.omit_message;
    if (o.HasExtension(js_gen::super_class)) ++t.super_class;
    if (o.GetExtension(js_gen::read_only)) ++t.read_only;
    if (o.GetExtension(js_gen::generate_field_number_constants)) ++t.field_number_constants;
  }
  for (const google::protobuf::FieldDescriptor* f : AllFields(file)) {
    ++t.fields;
    if (f->has_default_value()) ++t.explicit_defaults;
    if (f->options().GetExtension(js_gen::omit_field)) ++t.omit_field;
    if (f->is_packed()) ++t.packed;
    if (f->options().deprecated()) ++t.deprecated;
  }
  for (const google::protobuf::EnumDescriptor* e : AllEnums(file)) {
    ++t.enums;
    t.values += e->value_count();
    const google::protobuf::EnumOptions& o = e->options();
    if (o.GetExtension(js_gen::include_string_names)) ++t.include_string_names;
    if (o.GetExtension(js_gen::include_all_values)) ++t.include_all_values;
    if (o.allow_alias()) ++t.allow_alias;
  }
  return t;
}

// How DefaultText() writes enum values and strings; combine with |.
enum DefaultTextFlags {
  kEnumByName = 0,           // NAME
  kEnumWithNumber = 1 << 0,  // NAME=number
  kQuotedStrings = 1 << 1,   // "text" (bytes too)
};

// What a singular field reads while unset, as text: bools as true/false,
// integers in decimal, floating point as std::to_string writes it, enums
// and strings as `flags` say; a message field gives "".
inline std::string DefaultText(const google::protobuf::FieldDescriptor* f, int flags) {
  using google::protobuf::FieldDescriptor;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      return f->default_value_bool() ? "true" : "false";
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(f->default_value_int32());
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(f->default_value_int64());
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(f->default_value_uint32());
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(f->default_value_uint64());
    case FieldDescriptor::CPPTYPE_FLOAT:
      return std::to_string(f->default_value_float());
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return std::to_string(f->default_value_double());
    case FieldDescriptor::CPPTYPE_STRING:
      return (flags & kQuotedStrings) ? "\"" + f->default_value_string() + "\""
                                      : f->default_value_string();
    case FieldDescriptor::CPPTYPE_ENUM: {
      const google::protobuf::EnumValueDescriptor* v = f->default_value_enum();
      return (flags & kEnumWithNumber) ? v->name() + "=" + std::to_string(v->number())
                                       : v->name();
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return "";
  }
  return "?";
}

// The declared type of a field: the full name of its message or enum type,
// or the scalar type's name ("int32", "bytes", ...).
inline std::string TypeText(const google::protobuf::FieldDescriptor* f) {
  if (f->message_type() != nullptr) return f->message_type()->full_name();
  if (f->enum_type() != nullptr) return f->enum_type()->full_name();
  return f->type_name();
}

}  // namespace testing
}  // namespace syncer

#endif  // SYNCER_TESTS_PROTO_SCHEMA_TEST_UTIL_H_
