// protoc-gen-pblite: protoc plugin that adds pblite methods to the C++
// classes of a schema file (see pblite_generator.h).

#include <google/protobuf/compiler/plugin.h>

#include "proto/pblite/plugin/pblite_generator.h"

// The plugin runs at build time; in sanitizer builds a leak report at its
// exit (or LeakSanitizer failing to start under a tracer) would fail the
// build, and a build tool's leaks do not matter.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char* argv[]) {
  syncer::pblite_plugin::PbLiteGenerator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
