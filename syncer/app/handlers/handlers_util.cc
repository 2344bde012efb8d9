/*
 * Checks ids against the class they are read into, keeps the reason of a failed read, and saves
 * edits in one batch. A read goes from the object's class to its kind, then to the id's kind, and
 * only then to the store. Each failing step leaves its reason in a string of the current thread,
 * where it stays until taken or overwritten. StoreEdit locks in its constructor, so reads made
 * after it and the save see the same state.
 */
#include "syncer/app/handlers/handlers_util.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

namespace {

using KindsByClass = std::unordered_map<const google::protobuf::Descriptor*, proto::id::Type>;

// Every stored class with its kind, built once: asking each kind for its
// class on every read would cost more than the read.
KindsByClass MakeKindsByClass() {
  KindsByClass kinds;
  types::ForEachType([&kinds](const Type& type) {
    std::unique_ptr<google::protobuf::Message> prototype(type.NewMessage());
    // A kind without a class gives no prototype and is left out; if two kinds share a class,
    // emplace keeps the first.
    if (prototype) kinds.emplace(prototype->GetDescriptor(), type.type());
  });
  return kinds;
}

// "a" or "an" before the kind's name ("a Thread", "an ElementConfig").
const char* Article(const std::string& kind) {
  // strchr also finds the terminating zero, so without the empty check an empty name would get
  // "an".
  return !kind.empty() && std::strchr("AEIOU", kind[0]) != nullptr ? "an" : "a";
}

}  // namespace

proto::id::Type StoredKindOf(const google::protobuf::Message& object) {
  // Built on the first call, which the language makes safe across threads, and never freed, so it
  // outlives static destruction.
  static const KindsByClass* const kinds = new KindsByClass(MakeKindsByClass());
  auto it = kinds->find(object.GetDescriptor());
  return it == kinds->end() ? static_cast<proto::id::Type>(-1) : it->second;
}

bool IsIdOfKind(const std::string& id, proto::id::Type kind) {
  return !id.empty() && ID::Type(id) == kind;
}

bool ReadOfKind(Storage* storage, const std::string& id, google::protobuf::Message* object,
                bool follow_temp_id) {
  const std::string& kind = object->GetDescriptor()->name();
  if (!IsIdOfKind(id, StoredKindOf(*object))) {
    NoteLookupFailure(id.empty() ? "no " + kind + " id given"
                                 : id + " is not " + Article(kind) + " " + kind + " id");
    return false;
  }
  if (!storage->Read(id, object, follow_temp_id)) {
    NoteLookupFailure("no " + kind + " " + id + " in the store");
    return false;
  }
  return true;
}

namespace {

thread_local std::string lookup_failure;

}  // namespace

void NoteLookupFailure(std::string reason) { lookup_failure = std::move(reason); }

std::string TakeLookupFailure() {
  std::string reason = std::move(lookup_failure);
  // A moved-from string has unspecified content; clearing it makes the next take return an empty
  // reason.
  lookup_failure.clear();
  return reason;
}

bool Refuse(std::string reason) {
  NoteLookupFailure(std::move(reason));
  return false;
}

bool ReadIfStored(Storage* storage, const std::string& id, google::protobuf::Message* object,
                  bool follow_temp_id) {
  if (ReadOfKind(storage, id, object, follow_temp_id)) return true;
  TakeLookupFailure();
  return false;
}

StoreEdit::StoreEdit(Storage* storage) : storage_(storage) { storage_->lock()->Lock(); }

StoreEdit::~StoreEdit() { storage_->lock()->Unlock(); }

// The lock is held from construction, which the analysis cannot see
// through the member.
bool StoreEdit::Save(Changes* changes) NO_THREAD_SAFETY_ANALYSIS {
  storage_->RunBeforeSaveHook();
  leveldb::WriteBatch batch;
  const bool saved = storage_->SaveObjectsLocked(objects_, &batch, changes);
  // Emptied after a failed write too, so a second Save writes only objects added since.
  objects_.clear();
  return saved;
}

}  // namespace syncer
