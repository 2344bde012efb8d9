#include "syncer/core/store/type.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>

#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/types.h"

namespace syncer {

namespace {

using google::protobuf::FieldDescriptor;

// Field numbers of the common block that the default readers use.
enum CommonField {
  kIdField = 1,
  kSequenceField = 2,
  kDeletedField = 3,
  kDirtyField = 4,
  kPendingField = 5,
  kTempIdField = 100,
  kRootIdField = 102,
  kPartChecksumField = 103,
  kModalityField = 104,
  kIsGuestField = 105,
  kOverlaySequenceField = 115,
};

// The message's own (non-extension) field with this number and C++ type, or
// null when the class has no such field. Readers of absent fields answer the
// type's zero value.
const FieldDescriptor* FindField(const google::protobuf::Message& object, int number,
                                 FieldDescriptor::CppType cpp_type, bool repeated) {
  const FieldDescriptor* field = object.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr || field->cpp_type() != cpp_type || field->is_repeated() != repeated) {
    return nullptr;
  }
  return field;
}

std::string ReadString(const google::protobuf::Message& object, int number) {
  const FieldDescriptor* field = FindField(object, number, FieldDescriptor::CPPTYPE_STRING, false);
  return field ? object.GetReflection()->GetString(object, field) : std::string();
}

int64_t ReadInt64(const google::protobuf::Message& object, int number) {
  const FieldDescriptor* field = FindField(object, number, FieldDescriptor::CPPTYPE_INT64, false);
  return field ? object.GetReflection()->GetInt64(object, field) : 0;
}

uint64_t ReadUInt64(const google::protobuf::Message& object, int number) {
  const FieldDescriptor* field = FindField(object, number, FieldDescriptor::CPPTYPE_UINT64, false);
  return field ? object.GetReflection()->GetUInt64(object, field) : 0;
}

bool ReadBool(const google::protobuf::Message& object, int number) {
  const FieldDescriptor* field = FindField(object, number, FieldDescriptor::CPPTYPE_BOOL, false);
  return field ? object.GetReflection()->GetBool(object, field) : false;
}

bool HasElements(const google::protobuf::Message& object, int number) {
  const FieldDescriptor* field = object.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr || !field->is_repeated()) return false;
  return object.GetReflection()->FieldSize(object, field) > 0;
}

void WriteUInt64(google::protobuf::Message* object, int number, uint64_t value) {
  const FieldDescriptor* field = FindField(*object, number, FieldDescriptor::CPPTYPE_UINT64, false);
  if (field != nullptr) object->GetReflection()->SetUInt64(object, field, value);
}

}  // namespace

std::string Type::id(const google::protobuf::Message& object) const {
  return ReadString(object, kIdField);
}

int64_t Type::sequence(const google::protobuf::Message& object) const {
  return ReadInt64(object, kSequenceField);
}

int64_t Type::overlay_sequence(const google::protobuf::Message& object) const {
  return ReadInt64(object, kOverlaySequenceField);
}

bool Type::deleted(const google::protobuf::Message& object) const {
  return ReadBool(object, kDeletedField);
}

std::string Type::temp_id(const google::protobuf::Message& object) const {
  return ReadString(object, kTempIdField);
}

std::string Type::root_id(const google::protobuf::Message& object) const {
  std::string root = ReadString(object, kRootIdField);
  return root.empty() ? id(object) : root;
}

uint64_t Type::part_checksum(const google::protobuf::Message& object) const {
  return ReadUInt64(object, kPartChecksumField);
}

uint64_t Type::modality(const google::protobuf::Message& object) const {
  return ReadUInt64(object, kModalityField);
}

bool Type::is_guest(const google::protobuf::Message& object) const {
  return ReadBool(object, kIsGuestField);
}

bool Type::is_dirty(const google::protobuf::Message& object) const {
  return HasElements(object, kDirtyField);
}

bool Type::is_pending(const google::protobuf::Message& object) const {
  return HasElements(object, kPendingField);
}

google::protobuf::Message* Type::NewMessage() const { return nullptr; }

void Type::UpdateIndexes(leveldb::WriteBatch*, Storage*, Indexes*, LocalIndexes*,
                         const google::protobuf::Message&, bool, Changes*) const {}

void Type::UpdateParcels(leveldb::WriteBatch*, Storage*, const google::protobuf::Message&, bool,
                         Changes*) const {}

void Type::ReplaceTempIdInDependents(leveldb::WriteBatch*, Storage*,
                                     const google::protobuf::Message&, const std::string&,
                                     const std::string&, Changes*) const {}

void Type::UpdateLocalIndexes(const google::protobuf::Message&, Storage*, LocalIndexes*,
                              Changes*) const {}

void Type::RebuildLocalIndexes(Storage*, LocalIndexes*, Changes*) const {}

void Type::InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                                  const Payload&) const {
  RebuildLocalIndexes(storage, local_indexes, nullptr);
}

void Type::AddChangedIndexes(const google::protobuf::Message&, Changes*) const {}

void Type::UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                          Checksum* checksum, Source_Type source) const {
  if (checksum != nullptr) checksum->Update(batch, *this, object, source);
}

void Type::MarkForResync(google::protobuf::Message* object) const {
  WriteUInt64(object, kPartChecksumField, kResyncChecksum);
  WriteUInt64(object, kModalityField, kResyncChecksum);
}

Type* Type::ForIdType(proto::id::Type type) { return types::NewTypeForKind(type); }

Type* Type::Get(const leveldb::Slice& id) { return ForIdType(ID::Type(id)); }

Type* Type::ForMessage(const google::protobuf::Message& object) {
  std::string id = ReadString(object, kIdField);
  if (id.size() < 6) return new types::UnknownType(-1);
  return ForIdType(ID::Type(id));
}

namespace types {

void ForEachType(const std::function<void(const Type&)>& callback) {
  for (int number = 0; number <= 92; ++number) {
    if (!proto::id::Type_IsValid(number)) continue;
    std::unique_ptr<Type> type(Type::ForIdType(static_cast<proto::id::Type>(number)));
    callback(*type);
  }
}

}  // namespace types
}  // namespace syncer
