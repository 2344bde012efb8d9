// Local saves under a temporary id that a save answer has already replaced:
// a handler that read the object before the answer moved it saves it
// afterwards under the old id. Written there, the object would be stored
// twice and its temporary copy sent again as a new object; the edit goes to
// the real id instead.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_only_fields.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

namespace {

using google::protobuf::FieldDescriptor;
using ProtoMessage = google::protobuf::Message;

constexpr int kIdFieldNumber = 1;
constexpr int kDirtyFieldNumber = 4;
constexpr int kPendingFieldNumber = 5;

// The numbers in the `dirty` list of `message`.
std::vector<int> DirtyNumbers(const ProtoMessage& message) {
  std::vector<int> numbers;
  const FieldDescriptor* dirty = message.GetDescriptor()->FindFieldByNumber(kDirtyFieldNumber);
  if (dirty == nullptr || !dirty->is_repeated() ||
      dirty->cpp_type() != FieldDescriptor::CPPTYPE_INT32) {
    return numbers;
  }
  const google::protobuf::Reflection* reflection = message.GetReflection();
  const int count = reflection->FieldSize(message, dirty);
  for (int i = 0; i < count; ++i)
    numbers.push_back(reflection->GetRepeatedInt32(message, dirty, i));
  return numbers;
}

// Puts onto `stored` the fields of `edit` edited locally (its dirty list)
// and its local-only fields, and adds the edit's dirty numbers to the stored
// list. The stored pending list and every other field stay.
void MergeEdit(const ProtoMessage& edit, ProtoMessage* stored) {
  const std::vector<int> edit_dirty = DirtyNumbers(edit);
  std::set<int> taken(edit_dirty.begin(), edit_dirty.end());
  std::vector<const FieldDescriptor*> set_fields;
  edit.GetReflection()->ListFields(edit, &set_fields);
  for (const FieldDescriptor* field : set_fields) {
    if (field->number() >= kFirstLocalOnlyField) taken.insert(field->number());
  }
  for (int reserved : {kIdFieldNumber, kDirtyFieldNumber, kPendingFieldNumber}) {
    taken.erase(reserved);
  }

  // The taken fields of the edit alone, merged over the cleared stored ones.
  std::unique_ptr<ProtoMessage> part(edit.New());
  part->CopyFrom(edit);
  const google::protobuf::Reflection* reflection = part->GetReflection();
  std::vector<const FieldDescriptor*> part_fields;
  reflection->ListFields(*part, &part_fields);
  for (const FieldDescriptor* field : part_fields) {
    if (taken.count(field->number()) == 0) reflection->ClearField(part.get(), field);
  }
  const google::protobuf::Descriptor* descriptor = stored->GetDescriptor();
  for (int number : taken) {
    const FieldDescriptor* field = descriptor->FindFieldByNumber(number);
    // A number the kind does not define is skipped.
    if (field != nullptr) stored->GetReflection()->ClearField(stored, field);
  }
  stored->MergeFrom(*part);

  const FieldDescriptor* dirty = descriptor->FindFieldByNumber(kDirtyFieldNumber);
  if (dirty == nullptr) return;
  const std::vector<int> stored_dirty = DirtyNumbers(*stored);
  std::set<int> listed(stored_dirty.begin(), stored_dirty.end());
  for (int number : edit_dirty) {
    if (listed.insert(number).second) stored->GetReflection()->AddInt32(stored, dirty, number);
  }
}

// Sets every singular string field of `message` that holds `from` to `to`:
// the id, and the root id of a root kind.
void ReplaceId(ProtoMessage* message, const std::string& from, const std::string& to) {
  const google::protobuf::Reflection* reflection = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->is_repeated() || field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) continue;
    if (reflection->GetString(*message, field) == from) reflection->SetString(message, field, to);
  }
}

}  // namespace

Storage::ReadResult Storage::EditUnderRealId(const ProtoMessage& edit, const std::string& temp_id,
                                             std::unique_ptr<ProtoMessage>* moved) {
  moved->reset();
  if (!ID::IsTempId(temp_id)) return ReadResult::kAbsent;
  std::string real_id;
  const leveldb::Status status = db_->Get(db::ReadOptions(), TempIdKey(temp_id), &real_id);
  if (status.IsNotFound()) return ReadResult::kAbsent;
  if (!status.ok()) {
    LOG(ERROR) << "Store read error for the real id of " << temp_id << ": " << status.ToString();
    return ReadResult::kUnreadable;
  }
  if (real_id == temp_id || !ID::IsValid(real_id) || ID::Type(real_id) != ID::Type(temp_id)) {
    LOG(ERROR) << "Ignored the real id recorded for " << temp_id;
    return ReadResult::kAbsent;
  }

  std::unique_ptr<ProtoMessage> merged(edit.New());
  const ReadResult found = ReadObject(real_id, merged.get(), /*follow_temp_id=*/false);
  if (found == ReadResult::kUnreadable) return found;
  if (found == ReadResult::kFound) {
    MergeEdit(edit, merged.get());
  } else {
    merged->CopyFrom(edit);
  }
  ReplaceId(merged.get(), temp_id, real_id);
  LOG(INFO) << "Saved the edit of " << temp_id << " under its real id " << real_id;
  *moved = std::move(merged);
  return ReadResult::kFound;
}

}  // namespace syncer
