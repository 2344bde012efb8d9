// Walking and filling the per-kind object lists of a sync payload.

#ifndef SYNCER_CORE_STORE_PAYLOAD_VISITOR_H_
#define SYNCER_CORE_STORE_PAYLOAD_VISITOR_H_

#include <leveldb/slice.h>

#include <functional>
#include <string>

#include "syncer.pb.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace types {

// Receives an object's id, its kind and the object; returns false to stop.
using PayloadObjectCallback = std::function<bool(const std::string& id, const Type& type,
                                                 const google::protobuf::Message& object)>;

// Visits every object of the payload's 26 kind lists, list by list in a
// fixed order (folder objects before folders, users after the folder kinds,
// signals before contacts) and in element order within a list. Returns
// false as soon as the callback does, true when every object was visited.
// Cell sections, tasks, collabs, folder workgroups and address-book contacts
// are not visited.
bool ForEachPayloadObject(const Payload& payload, PayloadObjectCallback callback);

// Appends an empty object to the list of the id's kind and returns it (the
// payload owns it); null, with the payload unchanged, for ids whose kind has
// no list (cell sections, navigation objects, ids of no kind).
google::protobuf::Message* AddPayloadObjectForId(Payload* payload, const leveldb::Slice& id);

}  // namespace types
}  // namespace syncer

#endif  // SYNCER_CORE_STORE_PAYLOAD_VISITOR_H_
