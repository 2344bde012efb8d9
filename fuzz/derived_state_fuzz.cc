// Feeds a binary sync payload from outside to what the database derives
// from server data without the store, and checks that nothing crashes and
// that
//  - presence takes the payload's sessions and presence updates and answers
//    every question about their users and threads,
//  - the change set records the payload's objects, sessions and parcels,
//    and its editor form travels in a push text whose base64 decodes to the
//    serialised message,
//  - every section of the payload gets a position path, however its parent
//    ids point (missing ids and cycles included).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "bridge.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/modp_b64.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/editor.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/presence.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

constexpr char kPushPrefix[] = "platform.native.bridge.handleToJsMessageBinary(\"";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  syncer::Payload payload;
  if (!payload.ParsePartialFromArray(data, static_cast<int>(size))) return 0;

  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  changes.set_cache_policy(syncer::Changes::CACHE_EVERYTHING);
  syncer::types::ForEachPayloadObject(payload,
                                      [&changes](const std::string&, const syncer::Type& type,
                                                 const google::protobuf::Message& object) {
                                        changes.AddObject(type, object, true);
                                        return true;
                                      });
  for (const syncer::Parcel& parcel : payload.parcels()) changes.AddParcel(parcel);

  syncer::Presence presence("me");
  presence.ApplyUpdates(payload.sessions(), payload.presence_updates(), &changes);
  for (const syncer::Session& session : payload.sessions()) {
    presence.HasOtherActiveSession(session.thread_id());
    std::map<std::string, int64_t> users;
    presence.GetActiveUsers(session.thread_id(), &users);
    syncer::Presence::Info info;
    presence.GetPresenceInfo(session.user_id(), &info);
    presence.IsUserOnline(session.user_id());
    std::set<std::string> active;
    presence.GetActiveSessionUsers(session.thread_id(), &active);
  }
  presence.ClearSessions(&changes);

  proto::bridge::ToJs to_js;
  to_js.set_op(proto::bridge::ToJs::UPDATE_FROM_NETWORK);
  changes.SerializeForJs(to_js.mutable_update_from_network()->mutable_changes());
  std::string js;
  Check(syncer::Editor::GetJavaScriptBinary(to_js, &js));
  const size_t prefix = sizeof(kPushPrefix) - 1;
  Check(js.compare(0, prefix, kPushPrefix) == 0);
  Check(js.size() >= prefix + 2 && js.compare(js.size() - 2, 2, "\")") == 0);
  const std::string base64 = js.substr(prefix, js.size() - prefix - 2);
  std::string decoded(base64.size() / 4 * 3, '\0');
  const int decoded_size = modp_b64_decode(&decoded[0], base64.data(), base64.size());
  Check(decoded_size >= 0);
  decoded.resize(decoded_size);
  Check(decoded == to_js.SerializePartialAsString());

  std::map<std::string, const syncer::Section*> sections;
  for (const syncer::Section& section : payload.sections()) {
    sections.emplace(section.id(), &section);
  }
  for (const syncer::Section& section : payload.sections()) {
    syncer::Editor::GetPositionPath(&section, sections);
  }
  return 0;
}
