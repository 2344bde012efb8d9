#include "proto/pblite/plugin/pblite_generator.h"

#include <google/protobuf/compiler/cpp/names.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "proto/pblite/plugin/field_code.h"
#include "proto/pblite/plugin/pblite_options.h"

namespace syncer {
namespace pblite_plugin {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::compiler::GeneratorContext;
using google::protobuf::io::Printer;
using google::protobuf::io::ZeroCopyOutputStream;

// Messages with pblite methods, outer before nested, in file order. The
// messages nested in an omit_message message are skipped with it.
void CollectMessages(const Descriptor* message, std::vector<const Descriptor*>* out) {
  if (HasOmitMessageOption(message)) return;
  out->push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CollectMessages(message->nested_type(i), out);
  }
}

std::vector<const FieldDescriptor*> FieldsByNumber(const Descriptor* message) {
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < message->field_count(); ++i) fields.push_back(message->field(i));
  std::sort(fields.begin(), fields.end(), [](const FieldDescriptor* a, const FieldDescriptor* b) {
    return a->number() < b->number();
  });
  return fields;
}

// Class name for a definition at global scope ("proto::github::GithubData").
std::string DefinitionName(const Descriptor* message) {
  std::string name = google::protobuf::compiler::cpp::QualifiedClassName(message);
  return name.compare(0, 2, "::") == 0 ? name.substr(2) : name;
}

void PrintDeclarations(Printer* printer) {
  printer->Print(
      "public:\n"
      "// pblite text form: a JSON array whose element n holds field n.\n"
      "// Parsing merges into this message; booleans are 1/0 in whole texts\n"
      "// and 1/0 or true/false (numeric_bools false) on streams.\n"
      "bool ParsePartialFromPbLiteArray(const char* data, int size);\n"
      "bool ParsePartialFromPbLiteString(const std::string& text);\n"
      "bool MergePartialFromPbLiteStream(\n"
      "    bool numeric_bools, ::google::protobuf::io::ZeroCopyInputStream* input);\n"
      "bool SerializePartialToPbLiteString(std::string* output) const;\n"
      "bool SerializePartialToPbLiteStream(\n"
      "    bool numeric_bools, ::google::protobuf::io::ZeroCopyOutputStream* output) const;\n"
      "// The reader on either of pblite's input cursors and the writer on its\n"
      "// output cursor, which the methods above and those of enclosing\n"
      "// messages call.\n"
      "bool MergePartialFromPbLite(bool numeric_bools, ::syncer::PbLiteArrayReader* input);\n"
      "bool MergePartialFromPbLite(bool numeric_bools, ::syncer::PbLiteStreamReader* input);\n"
      "bool SerializePartialToPbLite(bool numeric_bools, ::syncer::PbLiteWriter* output) const;\n"
      "private:\n"
      "template <typename PbLiteInput_>\n"
      "bool MergePartialFromPbLiteReader(bool numeric_bools, PbLiteInput_* input);\n");
}

void PrintDefinitions(const Descriptor* message, Printer* printer) {
  const std::vector<const FieldDescriptor*> fields = FieldsByNumber(message);
  printer->Print(
      "// $full_name$\n"
      "\n"
      "bool $class$::ParsePartialFromPbLiteArray(const char* data, int size) {\n"
      "  return ::syncer::PbLiteParseArray(this, data, size);\n"
      "}\n"
      "\n"
      "bool $class$::ParsePartialFromPbLiteString(const std::string& text) {\n"
      "  return ::syncer::PbLiteParseArray(this, text.data(), static_cast<int>(text.size()));\n"
      "}\n"
      "\n"
      "bool $class$::SerializePartialToPbLiteString(std::string* output) const {\n"
      "  return ::syncer::PbLiteSerializeToString(*this, output);\n"
      "}\n"
      "\n"
      "bool $class$::MergePartialFromPbLiteStream(\n"
      "    bool numeric_bools, ::google::protobuf::io::ZeroCopyInputStream* input) {\n"
      "  return ::syncer::PbLiteMergeFromStream(this, numeric_bools, input);\n"
      "}\n"
      "\n"
      "bool $class$::SerializePartialToPbLiteStream(\n"
      "    bool numeric_bools, ::google::protobuf::io::ZeroCopyOutputStream* output) const {\n"
      "  return ::syncer::PbLiteSerializeToStream(*this, numeric_bools, output);\n"
      "}\n"
      "\n"
      "template <typename PbLiteInput_>\n"
      "bool $class$::MergePartialFromPbLiteReader(bool numeric_bools, PbLiteInput_* input) {\n"
      "  return ::syncer::PbLiteReadMessage(input, [&](int index, ::syncer::PbLiteToken token) {\n"
      "    switch (index) {\n",
      "full_name", message->full_name(), "class", DefinitionName(message));
  printer->Indent();
  printer->Indent();
  printer->Indent();
  for (const FieldDescriptor* field : fields) PrintReadCase(field, printer);
  printer->Print(
      "default:\n"
      "  return false;\n");
  printer->Outdent();
  printer->Outdent();
  printer->Outdent();
  printer->Print(
      "    }\n"
      "  });\n"
      "}\n"
      "\n"
      "bool $class$::MergePartialFromPbLite(bool numeric_bools,\n"
      "                                     ::syncer::PbLiteArrayReader* input) {\n"
      "  return MergePartialFromPbLiteReader(numeric_bools, input);\n"
      "}\n"
      "\n"
      "bool $class$::MergePartialFromPbLite(bool numeric_bools,\n"
      "                                     ::syncer::PbLiteStreamReader* input) {\n"
      "  return MergePartialFromPbLiteReader(numeric_bools, input);\n"
      "}\n"
      "\n"
      "bool $class$::SerializePartialToPbLite(bool numeric_bools,\n"
      "                                       ::syncer::PbLiteWriter* output) const {\n"
      "  if (!output->WriteChar('[')) return false;\n",
      "class", DefinitionName(message));
  if (!fields.empty()) printer->Print("  uint32_t next_index = 0;\n");
  printer->Indent();
  for (const FieldDescriptor* field : fields) PrintWriteStatement(field, printer);
  printer->Outdent();
  printer->Print(
      "  return output->WriteChar(']');\n"
      "}\n"
      "\n");
}

}  // namespace

bool PbLiteGenerator::Generate(const FileDescriptor* file, const std::string& parameter,
                               GeneratorContext* context, std::string* error) const {
  if (!parameter.empty()) {
    *error = "protoc-gen-pblite takes no parameters, got \"" + parameter + "\"";
    return false;
  }
  if (file->syntax() != FileDescriptor::SYNTAX_PROTO2) {
    *error = "protoc-gen-pblite supports proto2 files only";
    return false;
  }
  std::vector<const Descriptor*> messages;
  for (int i = 0; i < file->message_type_count(); ++i) {
    CollectMessages(file->message_type(i), &messages);
  }
  for (const Descriptor* message : messages) {
    if (!CheckPbLiteFields(message, error)) return false;
  }

  const std::string base = google::protobuf::compiler::cpp::StripProto(file->name());
  if (!messages.empty()) {
    // The cursor classes that the declarations below name.
    std::unique_ptr<ZeroCopyOutputStream> out(context->OpenForInsert(base + ".pb.h", "includes"));
    Printer printer(out.get(), '$');
    printer.Print(
        "namespace syncer {\n"
        "class PbLiteArrayReader;\n"
        "class PbLiteStreamReader;\n"
        "class PbLiteWriter;\n"
        "}  // namespace syncer\n");
  }
  for (const Descriptor* message : messages) {
    std::unique_ptr<ZeroCopyOutputStream> out(
        context->OpenForInsert(base + ".pb.h", "class_scope:" + message->full_name()));
    Printer printer(out.get(), '$');
    PrintDeclarations(&printer);
  }

  std::unique_ptr<ZeroCopyOutputStream> out(context->Open(base + ".pblite.cc"));
  Printer printer(out.get(), '$');
  printer.Print(
      "// Generated by protoc-gen-pblite from $file$. Do not edit.\n"
      "// The pblite readers and writers of the file's messages.\n",
      "file", file->name());
  if (messages.empty()) {
    printer.Print("// None of the file's messages has pblite methods.\n");
    return true;
  }
  printer.Print(
      "\n"
      "#include \"$base$.pb.h\"\n"
      "\n"
      "#include <cstdint>\n"
      "#include <string>\n"
      "#include <utility>\n"
      "\n"
      "#include \"proto/pblite/pblite_fields.h\"\n"
      "\n",
      "base", base);
  for (const Descriptor* message : messages) PrintDefinitions(message, &printer);
  return !printer.failed();
}

}  // namespace pblite_plugin
}  // namespace syncer
