// The readers of a kind whose message class is known at compile time.

#ifndef SYNCER_CORE_STORE_KNOWN_TYPE_H_
#define SYNCER_CORE_STORE_KNOWN_TYPE_H_

#include <google/protobuf/message.h>

#include "syncer/core/store/type.h"

namespace syncer {
namespace types {

// Answers the common-field readers and NewMessage from T's generated
// accessors. A message of another class (a payload list can hold an object
// whose id names another kind) is answered by the reflection readers of
// Type instead of being read as T.
template <typename T>
class KnownType : public Type {
 public:
  std::string id(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->id() : Type::id(object);
  }
  int64_t sequence(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->sequence() : Type::sequence(object);
  }
  int64_t overlay_sequence(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->overlay_sequence() : Type::overlay_sequence(object);
  }
  bool deleted(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->deleted() : Type::deleted(object);
  }
  // For syncer::Section this is its own temp_id field (17).
  std::string temp_id(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->temp_id() : Type::temp_id(object);
  }
  // root_id when the field is present, even when it holds "", else id.
  std::string root_id(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    if (t == nullptr) return Type::root_id(object);
    return t->has_root_id() ? t->root_id() : t->id();
  }
  uint64_t part_checksum(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->part_checksum() : Type::part_checksum(object);
  }
  uint64_t modality(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->modality() : Type::modality(object);
  }
  bool is_guest(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->is_guest() : Type::is_guest(object);
  }
  bool is_dirty(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->dirty_size() > 0 : Type::is_dirty(object);
  }
  bool is_pending(const google::protobuf::Message& object) const override {
    const T* t = Cast(object);
    return t ? t->pending_size() > 0 : Type::is_pending(object);
  }
  google::protobuf::Message* NewMessage() const override { return new T(); }

 protected:
  static const T* Cast(const google::protobuf::Message& object) {
    return google::protobuf::DynamicCastToGenerated<T>(&object);
  }
};

}  // namespace types
}  // namespace syncer

#endif  // SYNCER_CORE_STORE_KNOWN_TYPE_H_
