/*
 * Walks a message's fields through protobuf reflection and clears those in the local-only number
 * range, so one function serves every message class.
 */
#include "syncer/core/store/local_only_fields.h"

#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"

namespace syncer {

void ClearLocalOnlyFields(google::protobuf::Message* message) {
  const google::protobuf::Descriptor* descriptor = message->GetDescriptor();
  const google::protobuf::Reflection* reflection = message->GetReflection();
  // Visits declared fields only; extensions and unknown fields are not touched.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = descriptor->field(i);
    if (field->number() >= kFirstLocalOnlyField) {
      reflection->ClearField(message, field);
    }
  }
}

}  // namespace syncer
