/*
 * Wraps serialised messages in calls to the editor's bridge and joins section positions into a
 * path. Both GetJavaScriptBinary overloads write into a local stream, let OutputBinary add the
 * quoted argument, and assign the caller's string only once that has succeeded, so a failure
 * leaves no half-written call. GetPositionPath stands apart: it climbs parent links through the
 * caller's map and gathers the path backwards.
 */
#include "syncer/core/store/editor.h"

#include <set>
#include <sstream>
#include <vector>

#include "google/protobuf/message_lite.h"
#include "syncer/core/base/modp_b64.h"

namespace syncer {
namespace {

constexpr char kToJsCall[] = "platform.native.bridge.handleToJsMessageBinary(";
constexpr char kResponseCall[] = "platform.native.bridge.invokeResponseCallbackBinary(";

bool HasParentIds(const Section& section) {
  return section.has_parents() && section.parents().ids_size() > 0;
}

const Section* Find(const std::map<std::string, const Section*>& sections, const std::string& id) {
  auto it = sections.find(id);
  return it == sections.end() ? nullptr : it->second;
}

}  // namespace

bool Editor::OutputBinary(const google::protobuf::MessageLite& message, std::ostream* out) {
  std::string bytes;
  if (!message.SerializePartialToString(&bytes)) return false;
  // Encodes in place, so `bytes` holds text from here on. Base64 uses neither quotes nor
  // backslashes, so the literal needs no escaping.
  modp_b64_encode(bytes);
  *out << '"' << bytes << '"';
  return true;
}

bool Editor::GetJavaScriptBinary(const google::protobuf::MessageLite& message, std::string* js) {
  std::ostringstream text;
  text << kToJsCall;
  if (!OutputBinary(message, &text)) return false;
  text << ')';
  *js = text.str();
  return true;
}

bool Editor::GetJavaScriptBinary(int32_t request_id, const google::protobuf::MessageLite& message,
                                 std::string* js) {
  std::ostringstream text;
  text << kResponseCall << request_id << ',';
  if (!OutputBinary(message, &text)) return false;
  text << ')';
  *js = text.str();
  return true;
}

std::string Editor::GetPositionPath(const Section* section,
                                    const std::map<std::string, const Section*>& sections) {
  if (section == nullptr) return std::string();
  if (!HasParentIds(*section)) return section->position();

  // Parent links come from the server and may form a loop; the ids of the
  // sections already walked through stop the walk when one comes round
  // again.
  std::set<std::string> walked = {section->id()};
  std::vector<const std::string*> positions;
  const Section* current = section;
  while (true) {
    positions.push_back(&current->position());
    if (!HasParentIds(*current)) break;
    const auto& ids = current->parents().ids();
    // Positions are gathered innermost first and reversed below, so the extra parents go in from
    // last to first. For a section c with parents p, q, r the pushes are c, r, q, p, which gives
    // p-q-r-c.
    for (int i = ids.size() - 1; i >= 1; --i) {
      if (const Section* other = Find(sections, ids[i])) positions.push_back(&other->position());
    }
    const Section* parent = Find(sections, ids[0]);
    // The insert fails for an id already walked, before `current` moves, so a section that is its
    // own first parent adds its position once.
    if (parent == nullptr || !walked.insert(ids[0]).second) break;
    current = parent;
  }

  std::string path;
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    if (it != positions.rbegin()) path += '-';
    path += **it;
  }
  return path;
}

}  // namespace syncer
