// Fills every field of a full-runtime message through reflection, with
// values that exercise the pblite form: extreme integers, doubles that
// need all their digits, strings with escapes and multi-byte UTF-8, and
// every value of each enumeration in turn. Used by the round-trip tests
// and the pblite benchmark.

#ifndef SYNCER_TESTS_PROTO_PBLITE_MESSAGE_FILLER_H_
#define SYNCER_TESTS_PROTO_PBLITE_MESSAGE_FILLER_H_

#include <cstdint>
#include <limits>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace syncer {
namespace test {

// Values come from fixed lists and a running counter, with nothing random, so a new filler with
// the same arguments gives the same content for the same message type. Both arguments should be
// zero or more: the descent stops when the depth is exactly 0.
class MessageFiller {
 public:
  // |depth|: levels of nested messages to fill below the message itself;
  // |repeat|: elements per repeated field.
  MessageFiller(int depth, int repeat) : depth_(depth), repeat_(repeat) {}

  // Adds to the message without clearing it: singular fields are overwritten, repeated ones grow
  // by another round of elements. The counter runs on between calls, so a second message filled by
  // the same object gets different values.
  void Fill(google::protobuf::Message* message) { Fill(message, depth_); }

 private:
  using FieldDescriptor = google::protobuf::FieldDescriptor;

  void Fill(google::protobuf::Message* message, int depth) {
    const google::protobuf::Descriptor* descriptor = message->GetDescriptor();
    const google::protobuf::Reflection* reflection = message->GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor* field = descriptor->field(i);
      // Ends the recursion, which a message type that contains itself would otherwise never do.
      // With a depth of 3, three levels below the top are filled, and message fields of the lowest
      // level stay unset.
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && depth == 0) continue;
      const int count = field->is_repeated() ? repeat_ : 1;
      for (int n = 0; n < count; ++n) {
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
          // Both calls return a submessage that the parent owns, so nothing is freed here.
          Fill(field->is_repeated() ? reflection->AddMessage(message, field)
                                    : reflection->MutableMessage(message, field),
               depth - 1);
        } else {
          SetScalar(message, reflection, field);
        }
      }
    }
  }

  void SetScalar(google::protobuf::Message* message,
                 const google::protobuf::Reflection* r, const FieldDescriptor* field) {
    // One step per scalar of whatever type, so the value a field gets depends on how many scalars
    // came before it. Inserting a field shifts the values of those after it.
    const uint64_t k = counter_++;
    const bool rep = field->is_repeated();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        const int32_t values[] = {std::numeric_limits<int32_t>::min(), -1, 0, 12345,
                                  std::numeric_limits<int32_t>::max()};
        // For example, k = 3 picks 12345 and k = 7 picks 0.
        const int32_t v = values[k % 5];
        rep ? r->AddInt32(message, field, v) : r->SetInt32(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        const int64_t values[] = {std::numeric_limits<int64_t>::min(), -7, 0,
                                  1600000000000000LL, std::numeric_limits<int64_t>::max()};
        const int64_t v = values[k % 5];
        rep ? r->AddInt64(message, field, v) : r->SetInt64(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        const uint32_t v = k % 2 ? std::numeric_limits<uint32_t>::max() : 7u;
        rep ? r->AddUInt32(message, field, v) : r->SetUInt32(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        const uint64_t v = k % 2 ? std::numeric_limits<uint64_t>::max() : 0x123456789abcdefULL;
        rep ? r->AddUInt64(message, field, v) : r->SetUInt64(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        // 5e-324 is the smallest positive double, and -0.0 equals 0.0 under ==, so only its sign
        // bit shows a loss.
        const double values[] = {0.1, -1e300, 5e-324, 1e21, -0.0, 123.456};
        const double v = values[k % 6];
        rep ? r->AddDouble(message, field, v) : r->SetDouble(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        const float values[] = {0.1f, -3.4e38f, std::numeric_limits<float>::denorm_min(), 2.0f};
        const float v = values[k % 4];
        rep ? r->AddFloat(message, field, v) : r->SetFloat(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        const bool v = k % 2 == 0;
        rep ? r->AddBool(message, field, v) : r->SetBool(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        const google::protobuf::EnumDescriptor* type = field->enum_type();
        // Picks by position in the declaration, not by number, so enumerations with gaps or
        // negative numbers work too.
        const int v = type->value(static_cast<int>(k % type->value_count()))->number();
        rep ? r->AddEnumValue(message, field, v) : r->SetEnumValue(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        // Built on each call because the second entry contains k: k = 5 gives "plain id 5". The
        // space after \x7f is needed, as a hex escape would otherwise take in the "e" of "end".
        const std::string values[] = {
            "", "plain id " + std::to_string(k),
            "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f end",
            "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x98\x80"};
        const std::string& v = values[k % 4];
        rep ? r->AddString(message, field, v) : r->SetString(message, field, v);
        break;
      }
      // Submessages are handled in Fill and do not get here; the case keeps the switch complete
      // without a default.
      case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
  }

  const int depth_;
  const int repeat_;
  uint64_t counter_ = 0;
};

}  // namespace test
}  // namespace syncer

#endif  // SYNCER_TESTS_PROTO_PBLITE_MESSAGE_FILLER_H_
