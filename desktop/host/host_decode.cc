/*
 * Turns protobuf messages into short printable text and masks secrets in text already built.
 * DescribePush decodes a push, picks the change set it carries and has CountFields summarise it;
 * CountFields gathers its parts through AddCounts, which uses reflection and so needs no list of
 * field names. HideSecrets stands apart: it edits a finished line in place, and none of the other
 * functions here calls it.
 */
#include "desktop/host/host_decode.h"

#include <algorithm>
#include <vector>

#include "bridge.pb.h"
#include "syncer.pb.h"
#include "tests/testing/bridge_front_end.h"

namespace syncer {
namespace host {

namespace {

// An empty `prefix` marks the top level. The recursive call passes a non-empty one, which stops
// any further descent: two threads inside `data` become "data.threads 2", but messages nested
// within `data` are not opened.
void AddCounts(const google::protobuf::Message& message, const std::string& prefix,
               std::vector<std::string>* parts) {
  const google::protobuf::Reflection* reflection = message.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields reports only fields that are set, and repeated ones only when non-empty, so no zero
  // counts appear.
  reflection->ListFields(message, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (field->is_repeated()) {
      parts->push_back(prefix + field->name() + " " +
                       std::to_string(reflection->FieldSize(message, field)));
    } else if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE &&
               prefix.empty()) {
      // One level down: a change set keeps its objects in a payload.
      AddCounts(reflection->GetMessage(message, field), field->name() + ".", parts);
    }
  }
}

}  // namespace

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Nullable(const std::optional<std::string>& text) {
  return text ? Quoted(*text) : std::string("null");
}

std::string CountFields(const google::protobuf::Message& message) {
  std::vector<std::string> parts;
  AddCounts(message, std::string(), &parts);
  if (parts.empty()) return "empty";
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

void HideSecrets(std::string* line) {
  static const char kField[] = "secret_path: \"";
  static const char kWord[] = "secret-path ";
  static const char kHidden[] = "<secret>";
  for (size_t at = line->find(kField); at != std::string::npos; at = line->find(kField, at)) {
    // The value runs to the first quote that no backslash escapes.
    const size_t start = at + sizeof(kField) - 1;
    // A backslash skips the character after it too, so an escaped quote does not end the value. If
    // the line ends in a backslash, `end` lands one past the size, hence the std::min below.
    size_t end = start;
    while (end < line->size() && (*line)[end] != '"') end += (*line)[end] == '\\' ? 2 : 1;
    line->replace(start, std::min(end, line->size()) - start, kHidden);
    // Continuing behind the replacement is what ends the loop; searching from the old position
    // would find the same field again forever.
    at = start + sizeof(kHidden) - 1;
  }
  for (size_t at = line->find(kWord); at != std::string::npos; at = line->find(kWord, at)) {
    const size_t start = line->find_first_not_of(' ', at + sizeof(kWord) - 1);
    if (start == std::string::npos) break;
    // For the last word find returns npos, which std::min turns into the end of the line.
    const size_t end = std::min(line->find(' ', start), line->size());
    line->replace(start, end - start, kHidden);
    at = start + sizeof(kHidden) - 1;
  }
}

std::string DescribePush(const std::string& text) {
  proto::bridge::ToJs push;
  if (!testing::DecodePush(text, &push)) return "(not an editor push)";
  // ToJs_Op_Name gives an empty string for a number outside the enum, so such an op is shown by
  // its number, as in "op 99".
  std::string line = proto::bridge::ToJs_Op_IsValid(push.op())
                         ? proto::bridge::ToJs_Op_Name(push.op())
                         : "op " + std::to_string(push.op());
  // Only the first part found in this order is counted; a push with none of them yields the bare
  // op name.
  if (push.has_update_from_network()) {
    line += ": " + CountFields(push.update_from_network().changes());
  } else if (push.has_update_from_handler()) {
    line += ": " + CountFields(push.update_from_handler().changes());
  } else if (push.has_update_linked_account_data()) {
    line += ": " + CountFields(push.update_linked_account_data().changes());
  } else if (push.has_update_unsaved_changes()) {
    line += ": " + CountFields(push.update_unsaved_changes().unsaved_changes());
  } else if (push.has_receive_transient_sections()) {
    line += ": " + CountFields(push.receive_transient_sections());
  }
  return line;
}

}  // namespace host
}  // namespace syncer
