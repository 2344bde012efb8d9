// The handler messages with descriptors at run time. The handler and
// bridge schemas are compiled for the lite runtime, which keeps no
// descriptors, so the text form of their messages needs the schema files:
// they are read from the schema folder (the build's own by default), the
// messages built as dynamic messages and converted through the binary
// form.
//
//   HostSchema schema;
//   if (!schema.Load(HostSchema::DefaultFolder(), &error)) ...
//   std::string bytes;
//   schema.TextToBinary("proto.handlers.LoadData.Request", "load_data_request {}",
//                       &bytes, &error);
//
// Not thread-safe; the host's script uses it from one thread.

#ifndef DESKTOP_HOST_HOST_SCHEMA_H_
#define DESKTOP_HOST_HOST_SCHEMA_H_

#include <map>
#include <memory>
#include <string>

#include "google/protobuf/compiler/importer.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor_database.h"
#include "google/protobuf/dynamic_message.h"

namespace syncer {
namespace host {

class HostSchema {
 public:
  HostSchema();
  ~HostSchema();

  HostSchema(const HostSchema&) = delete;
  HostSchema& operator=(const HostSchema&) = delete;

  // The schema folder the program was built from.
  static std::string DefaultFolder();

  // Reads handlers.proto, bridge.proto and what they import from `folder`. False with
  // `error` set when they cannot be read or do not compile.
  bool Load(const std::string& folder, std::string* error);

  // The message `full_name` parsed from its text form and serialised in
  // the binary form (partially: the schema's required fields may be left
  // out). False with `error` set for an unknown message or bad text.
  bool TextToBinary(const std::string& full_name, const std::string& text, std::string* bytes,
                    std::string* error);
  // The singular text fields set in the message `full_name` parsed from
  // `bytes`, by field name ("thread_id" -> "Thr...").
  bool TextFields(const std::string& full_name, const std::string& bytes,
                  std::map<std::string, std::string>* fields, std::string* error);
  // The message `full_name` parsed from `bytes`, as one line of text.
  bool BinaryToText(const std::string& full_name, const std::string& bytes, std::string* text,
                    std::string* error);

 private:
  // A new empty message of `full_name`; null with `error` set when the
  // schema has no such message.
  std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& full_name,
                                                        std::string* error);

  class Errors;
  std::unique_ptr<Errors> errors_;
  google::protobuf::compiler::DiskSourceTree tree_;
  std::unique_ptr<google::protobuf::DescriptorPoolDatabase> generated_;
  std::unique_ptr<google::protobuf::compiler::SourceTreeDescriptorDatabase> source_;
  std::unique_ptr<google::protobuf::MergedDescriptorDatabase> merged_;
  std::unique_ptr<google::protobuf::DescriptorPool> pool_;
  std::unique_ptr<google::protobuf::DynamicMessageFactory> factory_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_SCHEMA_H_
