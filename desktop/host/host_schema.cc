/*
 * Converts handler messages between text and binary form with descriptors built at run time from
 * schema files. Load sets up a chain in which the pool draws on a merged database and the message
 * factory draws on the pool. The conversions then look a message up by its full name, fill a
 * dynamic message and write it out in the other form. One error collector serves the schema
 * reader, the pool and the text parser, and its first complaint ends up in the caller's error
 * text. The factory exists only once Load has succeeded, so that call comes first.
 */
#include "desktop/host/host_schema.h"

#include <vector>

#include "google/protobuf/text_format.h"

namespace syncer {
namespace host {

// Keeps the first complaint of the schema reader, the pool or the text
// parser.
class HostSchema::Errors : public google::protobuf::compiler::MultiFileErrorCollector,
                           public google::protobuf::DescriptorPool::ErrorCollector,
                           public google::protobuf::io::ErrorCollector {
 public:
  void AddError(const std::string& file, int line, int column,
                const std::string& message) override {
    Keep(file + ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message);
  }
  void AddError(const std::string& file, const std::string& element,
                const google::protobuf::Message*, ErrorLocation,
                const std::string& message) override {
    Keep(file + ": " + element + ": " + message);
  }
  void AddError(int line, int column, const std::string& message) override {
    // Only the column is named; the request text comes from a single script line.
    Keep("column " + std::to_string(column + 1) + ": " + message);
    (void)line;
  }

  // The first complaint since the last call, cleared.
  std::string Take() {
    std::string text;
    // Swapping with an empty string clears the kept text, so the next failure doesn't report this
    // one again.
    text.swap(first_);
    return text;
  }

 private:
  void Keep(const std::string& text) {
    // Later complaints are often consequences of the first, so they are dropped until Take clears
    // it.
    if (first_.empty()) first_ = text;
  }

  std::string first_;
};

HostSchema::HostSchema() : errors_(std::make_unique<Errors>()) {}

// Defined here because Errors is only declared in the header, and unique_ptr needs the complete
// type to delete it.
HostSchema::~HostSchema() = default;

std::string HostSchema::DefaultFolder() { return SYNCER_SCHEMA_DIR; }

bool HostSchema::Load(const std::string& folder, std::string* error) {
  tree_.MapPath("", folder);
  // The schema's full-runtime files and protobuf's own come from the
  // program; the lite ones from the folder.
  generated_ = std::make_unique<google::protobuf::DescriptorPoolDatabase>(
      *google::protobuf::DescriptorPool::generated_pool());
  source_ = std::make_unique<google::protobuf::compiler::SourceTreeDescriptorDatabase>(&tree_);
  source_->RecordErrorsTo(errors_.get());
  // The generated pool is asked first, so a file known to both is taken from the program and not
  // defined twice.
  merged_ =
      std::make_unique<google::protobuf::MergedDescriptorDatabase>(generated_.get(), source_.get());
  // The pool builds files lazily, so the lookups below are what actually parse the schema and its
  // imports.
  pool_ = std::make_unique<google::protobuf::DescriptorPool>(merged_.get(), errors_.get());
  // The bridge's messages are not all reached from the handlers' files.
  if (pool_->FindFileByName("handlers.proto") == nullptr ||
      pool_->FindFileByName("bridge.proto") == nullptr) {
    const std::string why = errors_->Take();
    *error = "the schema in " + folder + " cannot be read" + (why.empty() ? "" : ": " + why);
    return false;
  }
  factory_ = std::make_unique<google::protobuf::DynamicMessageFactory>(pool_.get());
  return true;
}

std::unique_ptr<google::protobuf::Message> HostSchema::NewMessage(const std::string& full_name,
                                                                  std::string* error) {
  // Before Load there is no pool, and any name is answered as unknown.
  const google::protobuf::Descriptor* descriptor =
      pool_ ? pool_->FindMessageTypeByName(full_name) : nullptr;
  if (descriptor == nullptr) {
    *error = "the schema has no message " + full_name;
    return nullptr;
  }
  // The caller owns the new message, but its type data belongs to the factory, so it must be
  // destroyed before the factory.
  return std::unique_ptr<google::protobuf::Message>(factory_->GetPrototype(descriptor)->New());
}

bool HostSchema::TextToBinary(const std::string& full_name, const std::string& text,
                              std::string* bytes, std::string* error) {
  std::unique_ptr<google::protobuf::Message> message = NewMessage(full_name, error);
  if (!message) return false;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(errors_.get());
  // The editor leaves required fields out too.
  parser.AllowPartialMessage(true);
  if (!parser.ParseFromString(text, message.get())) {
    *error = "bad " + full_name + " text: " + errors_->Take();
    return false;
  }
  // The partial form matches the parser's setting: a missing required field doesn't fail the call.
  return message->SerializePartialToString(bytes);
}

bool HostSchema::TextFields(const std::string& full_name, const std::string& bytes,
                            std::map<std::string, std::string>* fields, std::string* error) {
  std::unique_ptr<google::protobuf::Message> message = NewMessage(full_name, error);
  if (!message) return false;
  if (!message->ParsePartialFromString(bytes)) {
    *error = "the bytes are no " + full_name;
    return false;
  }
  const google::protobuf::Reflection* reflection = message->GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> set;
  // Lists only fields that are set, at the top level; nested messages are not entered.
  reflection->ListFields(*message, &set);
  for (const google::protobuf::FieldDescriptor* field : set) {
    // Bytes fields are skipped too, since their type is TYPE_BYTES.
    if (field->is_repeated() || field->type() != google::protobuf::FieldDescriptor::TYPE_STRING) {
      continue;
    }
    (*fields)[field->name()] = reflection->GetString(*message, field);
  }
  return true;
}

bool HostSchema::BinaryToText(const std::string& full_name, const std::string& bytes,
                              std::string* text, std::string* error) {
  std::unique_ptr<google::protobuf::Message> message = NewMessage(full_name, error);
  if (!message) return false;
  if (!message->ParsePartialFromString(bytes)) {
    *error = "the bytes are no " + full_name;
    return false;
  }
  google::protobuf::TextFormat::Printer printer;
  // Single-line mode leaves a blank after the last field, which the loop below strips: "a: 1 "
  // becomes "a: 1".
  printer.SetSingleLineMode(true);
  printer.PrintToString(*message, text);
  while (!text->empty() && text->back() == ' ') text->pop_back();
  return true;
}

}  // namespace host
}  // namespace syncer
