// The decision for one object (or cell section) returned by a save answer:
// whether it replaces the stored copy, and how fields edited locally while
// the save was in flight keep their local values.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

namespace {

using google::protobuf::FieldDescriptor;
using ProtoMessage = google::protobuf::Message;

constexpr int kDirtyFieldNumber = 4;
constexpr int kPendingFieldNumber = 5;
constexpr int kSourceFieldNumber = 300;

}  // namespace

std::unique_ptr<google::protobuf::Message> Storage::MergeSavePayloadsObjects(
    const std::string& id, const Type& type, const ProtoMessage& returned, ProtoMessage* stored,
    bool stored_under_temp_id, bool stored_found) {
  // The stored copy is a message of the returned object's class (callers
  // read it into returned.New()); anything else cannot be merged field by
  // field.
  CHECK(stored->GetDescriptor() == returned.GetDescriptor());
  if (stored_found && !stored_under_temp_id) {
    const int64_t local_sequence = type.sequence(*stored);
    const int64_t returned_sequence = type.sequence(returned);
    const bool not_newer =
        returned_sequence < local_sequence ||
        (returned_sequence == local_sequence && type.modality(returned) == type.modality(*stored) &&
         type.overlay_sequence(returned) <= type.overlay_sequence(*stored));
    if (not_newer) {
      // Nothing new from the server and no save of ours in flight: the
      // stored copy stands.
      if (!type.is_pending(*stored)) return nullptr;
      if (returned_sequence < local_sequence) {
        if (network_delegate_ != nullptr) {
          network_delegate_->RecordMetric("save_payloads_older_sequence_number_error",
                                          {{"object_id", id},
                                           {"local_seq", std::to_string(local_sequence)},
                                           {"response_seq", std::to_string(returned_sequence)}});
        }
        LOG(ERROR) << "Save payloads response contained an older "
                   << "sequence number than our local object (back-in-time "
                   << "error) for id " << id << ". This should never occur "
                   << "except in forced-failover scenarios. Local seq: " << local_sequence
                   << ", response seq: " << returned_sequence;
      }
    }
  }

  // Copies are merges into fresh messages: the same result without the
  // generic copy's walk over the source's sub-messages.
  std::unique_ptr<ProtoMessage> merged(returned.New());
  merged->MergeFrom(returned);
  const google::protobuf::Descriptor* descriptor = merged->GetDescriptor();
  const google::protobuf::Reflection* reflection = merged->GetReflection();
  const FieldDescriptor* source = descriptor->FindFieldByNumber(kSourceFieldNumber);
  if (source != nullptr && source->cpp_type() == FieldDescriptor::CPPTYPE_ENUM &&
      !source->is_repeated()) {
    reflection->SetEnumValue(merged.get(), source, Source_Type_SAVE_PAYLOADS);
  }

  if (!stored_found || !(type.is_pending(*stored) || type.is_dirty(*stored))) return merged;

  const FieldDescriptor* local_sequence = descriptor->FindFieldByName("local_sequence");
  if (local_sequence != nullptr && !local_sequence->is_repeated() &&
      local_sequence->cpp_type() == FieldDescriptor::CPPTYPE_INT64 &&
      stored->GetReflection()->HasField(*stored, local_sequence)) {
    // The editor orders its own edits by the local sequence: keep ours.
    reflection->SetInt64(merged.get(), local_sequence,
                         stored->GetReflection()->GetInt64(*stored, local_sequence));
  }
  if (!type.is_dirty(*stored)) return merged;

  const google::protobuf::Descriptor* stored_descriptor = stored->GetDescriptor();
  const google::protobuf::Reflection* stored_reflection = stored->GetReflection();
  const FieldDescriptor* dirty_field = stored_descriptor->FindFieldByNumber(kDirtyFieldNumber);
  CHECK(dirty_field);
  std::set<int> dirty_numbers;
  const int dirty_count = stored_reflection->FieldSize(*stored, dirty_field);
  for (int i = 0; i < dirty_count; ++i) {
    dirty_numbers.insert(stored_reflection->GetRepeatedInt32(*stored, dirty_field, i));
  }
  // Fields edited since the claim keep their local value: take them out of
  // the server's copy. A number the kind does not define is skipped.
  for (int number : dirty_numbers) {
    const FieldDescriptor* field = descriptor->FindFieldByNumber(number);
    if (field != nullptr) reflection->ClearField(merged.get(), field);
  }
  // And keep nothing else of the stored copy but its dirty list.
  std::vector<const FieldDescriptor*> set_fields;
  stored_reflection->ListFields(*stored, &set_fields);
  for (const FieldDescriptor* field : set_fields) {
    if (field->number() == kDirtyFieldNumber || dirty_numbers.count(field->number()) != 0) {
      continue;
    }
    stored_reflection->ClearField(stored, field);
  }
  std::unique_ptr<ProtoMessage> result(stored->New());
  result->MergeFrom(*stored);
  result->MergeFrom(*merged);
  const FieldDescriptor* pending_field =
      result->GetDescriptor()->FindFieldByNumber(kPendingFieldNumber);
  CHECK(pending_field);
  result->GetReflection()->ClearField(result.get(), pending_field);
  return result;
}

}  // namespace syncer
