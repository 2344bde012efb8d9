// protoc-gen-pblite: protoc plugin that adds pblite methods to the C++
// classes of a schema file (see pblite_generator.h).

#include <google/protobuf/compiler/plugin.h>

#include "proto/pblite/plugin/pblite_generator.h"

int main(int argc, char* argv[]) {
  syncer::pblite_plugin::PbLiteGenerator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
