// protoc code generator of the per-message pblite methods. Run beside
// --cpp_out in the same protoc call: for every message with pblite methods
// it adds the five method declarations to the class in <name>.pb.h
// (through its class_scope insertion point) and writes their definitions
// to <name>.pblite.cc. Every schema file gets a <name>.pblite.cc, empty
// when none of its messages has the methods.

#ifndef SYNCER_PROTO_PBLITE_PLUGIN_PBLITE_GENERATOR_H_
#define SYNCER_PROTO_PBLITE_PLUGIN_PBLITE_GENERATOR_H_

#include <string>

#include <google/protobuf/compiler/code_generator.h>

namespace syncer {
namespace pblite_plugin {

class PbLiteGenerator : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file,
                const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context,
                std::string* error) const override;
};

}  // namespace pblite_plugin
}  // namespace syncer

#endif  // SYNCER_PROTO_PBLITE_PLUGIN_PBLITE_GENERATOR_H_
