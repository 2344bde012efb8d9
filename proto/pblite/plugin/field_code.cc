/*
 * Emits the C++ text, one field at a time, for the reader's switch case and the writer's
 * statement. Both public functions print templates through the shared Printer and choose them by
 * the field's label and type; FormOf supplies the type-dependent part of the function names, so
 * reading and writing a scalar use the same form. Enums and bools leave the common path: enums are
 * handled through their data member, and bools carry the numeric_bools flag along. The printed
 * code relies on local names that the surrounding generated method must declare, such as input,
 * output, token and next_index.
 */
#include "proto/pblite/plugin/field_code.h"

#include <google/protobuf/compiler/cpp/names.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>

#include <string>

namespace syncer {
namespace pblite_plugin {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::io::Printer;

// How a scalar value is held and which pblite.h / pblite_fields.h
// functions convert it: PbLiteRead<form>, PbLiteWrite<form> and the
// <form>List variants.
struct ScalarForm {
  // Type of the local variable that a printed singular read declares before it calls the setter.
  const char* cpp_type;
  const char* form;
};

// The pblite form of every scalar type. sint32, sint64, fixed32, sfixed32
// and sfixed64 use the decimal form of their C++ type.
ScalarForm FormOf(const FieldDescriptor* field) {
  // An enum shares the Int32 form, so a repeated enum field is read with PbLiteReadInt32List.
  switch (field->type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_ENUM:
      return {"int32_t", "Int32"};
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
      return {"uint32_t", "Uint32"};
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_SFIXED64:
      return {"int64_t", "Int64"};
    case FieldDescriptor::TYPE_UINT64:
      return {"uint64_t", "Uint64"};
    // Same C++ type as uint64 but a different form, so the two must not be merged into one case.
    case FieldDescriptor::TYPE_FIXED64:
      return {"uint64_t", "QuotedUint64"};
    case FieldDescriptor::TYPE_DOUBLE:
      return {"double", "Double"};
    case FieldDescriptor::TYPE_FLOAT:
      return {"float", "Float"};
    case FieldDescriptor::TYPE_BOOL:
      return {"bool", "Bool"};
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return {"std::string", "String"};
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      break;
  }
  // Message fields end up here with empty strings; callers test for TYPE_MESSAGE before they use
  // the form.
  return {"", ""};
}

std::string Accessor(const FieldDescriptor* field) {
  // Uses protoc's own naming, so the printed calls match the generated accessors even where a
  // field name is a C++ keyword: "class" becomes "class_".
  return google::protobuf::compiler::cpp::FieldName(field);
}

// The data member behind an enum field, an int in protobuf 3.21's layout:
// _impl_.<name>_, or _impl_.<oneof>_.<name>_ for a member of a oneof.
std::string EnumMember(const FieldDescriptor* field) {
  // For a field color this gives this->_impl_.color_, or this->_impl_.shade_.color_ inside a oneof
  // named shade.
  const google::protobuf::OneofDescriptor* oneof = field->real_containing_oneof();
  return "this->_impl_." + (oneof != nullptr ? oneof->name() + "_." : std::string()) +
         Accessor(field) + "_";
}

void PrintRepeatedRead(const FieldDescriptor* field, Printer* printer) {
  const ScalarForm form = FormOf(field);
  // Messages and bools come first because their list readers take numeric_bools as an extra
  // argument.
  if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
    printer->Print(
        "return ::syncer::PbLiteReadMessageList(numeric_bools, "
        "this->mutable_$name$(), input);\n",
        "name", Accessor(field));
  } else if (field->type() == FieldDescriptor::TYPE_BOOL) {
    printer->Print(
        "return ::syncer::PbLiteReadBoolList(numeric_bools, "
        "this->mutable_$name$(), input);\n",
        "name", Accessor(field));
  } else {
    // Repeated enums are lists of ints; their values are kept unchecked.
    printer->Print("return ::syncer::PbLiteRead$form$List(this->mutable_$name$(), input);\n",
                   "form", form.form, "name", Accessor(field));
  }
}

void PrintSingularRead(const FieldDescriptor* field, Printer* printer) {
  const ScalarForm form = FormOf(field);
  const std::string name = Accessor(field);
  switch (field->type()) {
    // The mutable accessor creates the submessage when it is absent, so the field becomes present
    // even if the value read is empty; an existing submessage is merged into.
    case FieldDescriptor::TYPE_MESSAGE:
      printer->Print(
          "return this->mutable_$name$()->MergePartialFromPbLite("
          "numeric_bools, input);\n",
          "name", name);
      return;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      printer->Print(
          "std::string value;\n"
          "if (!input->ReadStringValue(&value)) return false;\n"
          "this->set_$name$(std::move(value));\n"
          "return true;\n",
          "name", name);
      return;
    // The reader also needs the token here, because a bool may be written as a number or as a
    // word.
    case FieldDescriptor::TYPE_BOOL:
      printer->Print(
          "bool value;\n"
          "if (!input->ReadBool(numeric_bools, token, &value)) return false;\n"
          "this->set_$name$(value);\n"
          "return true;\n",
          "name", name);
      return;
    // With a first value of 0 and an input of 7, the printed code calls the setter with 0 and then
    // stores 7. In a oneof the setter must run first, since it also clears the previously set
    // member and selects this one.
    case FieldDescriptor::TYPE_ENUM:
      // The value is kept as read, defined by the enumeration or not: the
      // setter (which asserts a defined value) sets presence with the
      // first value, then the member takes the number read.
      printer->Print(
          "int32_t value;\n"
          "if (!input->ReadInt32(&value)) return false;\n"
          "this->set_$name$(static_cast<$enum$>($first$));\n"
          "$member$ = value;\n"
          "return true;\n",
          "name", name, "enum",
          google::protobuf::compiler::cpp::QualifiedClassName(field->enum_type()), "first",
          std::to_string(field->enum_type()->value(0)->number()), "member", EnumMember(field));
      return;
    default:
      printer->Print(
          "$type$ value;\n"
          "if (!input->Read$form$(&value)) return false;\n"
          "this->set_$name$(value);\n"
          "return true;\n",
          "type", form.cpp_type, "form", form.form, "name", name);
      return;
  }
}

// The expression that writes the present field's value.
std::string WriteValue(const FieldDescriptor* field) {
  // The result is placed inside an if condition, so each branch returns a bool expression without
  // a semicolon.
  const std::string name = Accessor(field);
  const std::string form = FormOf(field).form;
  if (field->is_repeated()) {
    if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
      return "::syncer::PbLiteWriteMessageList(numeric_bools, this->" + name + "(), output)";
    }
    if (field->type() == FieldDescriptor::TYPE_BOOL) {
      return "::syncer::PbLiteWriteBoolList(numeric_bools, this->" + name + "(), output)";
    }
    return "::syncer::PbLiteWrite" + form + "List(this->" + name + "(), output)";
  }
  switch (field->type()) {
    case FieldDescriptor::TYPE_MESSAGE:
      return "this->" + name + "().SerializePartialToPbLite(numeric_bools, output)";
    case FieldDescriptor::TYPE_BOOL:
      return "output->WriteBool(numeric_bools, this->" + name + "())";
    // Reads the raw int that the printed reader stored, so a number outside the enumeration is
    // written back unchanged.
    case FieldDescriptor::TYPE_ENUM:
      return "output->WriteInt32(" + EnumMember(field) + ")";
    default:
      return "output->Write" + form + "(this->" + name + "())";
  }
}

}  // namespace

void PrintReadCase(const FieldDescriptor* field, Printer* printer) {
  // The braces give each case its own scope. Without them, the local named value would be declared
  // repeatedly in one switch, and later labels would jump past its initialisation.
  printer->Print("case $number$: {\n", "number", std::to_string(field->number()));
  printer->Indent();
  if (field->is_repeated()) {
    PrintRepeatedRead(field, printer);
  } else {
    PrintSingularRead(field, printer);
  }
  printer->Outdent();
  printer->Print("}\n");
}

void PrintWriteStatement(const FieldDescriptor* field, Printer* printer) {
  const std::string name = Accessor(field);
  // The position has to be written before the value, and && keeps that order and stops at the
  // first failure. An absent field or empty list prints nothing and leaves next_index alone, so
  // the next present field fills the gap. Statements must run in ascending field number: after
  // field 3 next_index is 4, so field 4 needs just a comma.
  printer->Print(
      "if ($present$ &&\n"
      "    !(output->WriteIndex($number$, &next_index) &&\n"
      "      $write$)) {\n"
      "  return false;\n"
      "}\n",
      "present",
      field->is_repeated() ? "this->" + name + "_size() > 0" : "this->has_" + name + "()", "number",
      std::to_string(field->number()), "write", WriteValue(field));
}

}  // namespace pblite_plugin
}  // namespace syncer
