// The code that reads and writes one field inside a message's generated
// pblite reader and writer.

#ifndef SYNCER_PROTO_PBLITE_PLUGIN_FIELD_CODE_H_
#define SYNCER_PROTO_PBLITE_PLUGIN_FIELD_CODE_H_

namespace google {
namespace protobuf {
class FieldDescriptor;
namespace io {
class Printer;
}  // namespace io
}  // namespace protobuf
}  // namespace google

namespace syncer {
namespace pblite_plugin {

// Prints the "case <number>:" of the reader's switch over field numbers.
// In scope: |input|, |numeric_bools| and |token| (the kind of the value,
// from PbLiteNextIndex). The case returns true once the field is read.
void PrintReadCase(const google::protobuf::FieldDescriptor* field,
                   google::protobuf::io::Printer* printer);

// Prints the writer's statement for the field: when present, its position
// and value. In scope: |output|, |numeric_bools| and |next_index|.
void PrintWriteStatement(const google::protobuf::FieldDescriptor* field,
                         google::protobuf::io::Printer* printer);

}  // namespace pblite_plugin
}  // namespace syncer

#endif  // SYNCER_PROTO_PBLITE_PLUGIN_FIELD_CODE_H_
