// Differential checks of the pblite fast paths on arbitrary text read as a
// sync payload:
//  - reading from memory (the whole-text entry points) and from a stream
//    handed out one byte at a time give the same result, the same message
//    and the same end, in both boolean forms;
//  - writing what was read into a string, into a stream of one-byte
//    buffers and with the earlier stream writer (kept below as the
//    reference: every token through Next/BackUp, strings staged in 256
//    bytes, a copying adaptor in front of the string) gives the same
//    result and the same text, also when the write fails.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proto/pblite/pblite_fields.h"
#include "syncer.pb.h"

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::io::ZeroCopyOutputStream;

// Aborting ends the process, which is how the fuzzer learns that an input broke a check. Unlike
// assert, it still works when NDEBUG is defined.
void Check(bool condition) {
  if (!condition) abort();
}

// ---------------------------------------------------------------------------
// The reference writer.

namespace reference {

const char kHexDigits[] = "0123456789abcdef";

size_t FormatUnicodeEscape(unsigned code, char* out) {
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kHexDigits[(code >> 12) & 0xF];
  out[3] = kHexDigits[(code >> 8) & 0xF];
  out[4] = kHexDigits[(code >> 4) & 0xF];
  out[5] = kHexDigits[code & 0xF];
  return 6;
}

char ShortEscape(unsigned char c) {
  switch (c) {
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// Looks at p[1] to p[count]; p[0] is the lead byte. The caller must first know that count + 1
// bytes remain, which is why EscapeChar tests the remaining length before calling.
bool ContinuationBytes(const unsigned char* p, size_t count) {
  for (size_t i = 1; i <= count; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
  }
  return true;
}

// Converts one UTF-8 character at the cursor into its output form. The cursor and the written
// length change only on success, so a stray continuation byte or a sequence cut off by the end
// returns false with both untouched.
bool EscapeChar(const char** cursor, const char* end, char* out, size_t out_size, size_t* written) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  if (*cursor >= end) return false;
  const size_t remaining = static_cast<size_t>(end - *cursor);
  const unsigned char c = p[0];
  char escape[6];
  const char* source = escape;
  size_t length = 0;
  size_t advance = 0;
  if (c < 0x80) {
    advance = 1;
    if (char e = ShortEscape(c)) {
      escape[0] = '\\';
      escape[1] = e;
      length = 2;
    } else if (c < 0x20) {
      length = FormatUnicodeEscape(c, escape);
    } else {
      escape[0] = static_cast<char>(c);
      length = 1;
    }
  } else if (c >= 0xC0 && c <= 0xDF && remaining >= 2 && ContinuationBytes(p, 1)) {
    source = *cursor;
    advance = length = 2;
  } else if (remaining >= 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
    // U+2028 and U+2029 take three bytes in and six out. This branch has to come before the
    // general three-byte one, which would also match them and copy them unescaped.
    advance = 3;
    length = FormatUnicodeEscape(p[2] == 0xA8 ? 0x2028 : 0x2029, escape);
  } else if (c >= 0xE0 && c <= 0xEF && remaining >= 3 && ContinuationBytes(p, 2)) {
    source = *cursor;
    advance = length = 3;
  } else if (c >= 0xF0 && c <= 0xF7 && remaining >= 4 && ContinuationBytes(p, 3)) {
    source = *cursor;
    advance = length = 4;
  } else {
    return false;
  }
  if (length > out_size) return false;
  memcpy(out, source, length);
  *written = length;
  *cursor += advance;
  return true;
}

// Takes buffers from the stream until all bytes are placed, then gives back the unused tail of the
// last one. Without that BackUp, the tail would count as output. A size of zero succeeds without
// asking for a buffer.
bool WriteRaw(const void* data, int size, ZeroCopyOutputStream* output) {
  if (size < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    void* buffer;
    int capacity;
    if (!output->Next(&buffer, &capacity)) return false;
    const int n = std::min(size, capacity);
    memcpy(buffer, bytes, n);
    bytes += n;
    size -= n;
    if (size == 0) output->BackUp(capacity - n);
  }
  return true;
}

// Moves the array on to slot |index|, filling skipped slots with null, and ends with the comma
// before the value. With slots 0 and 1 written, next_index is 2; index 3 adds ",null," and leaves
// next_index at 4.
bool WriteIndex(uint32_t index, uint32_t* next_index, ZeroCopyOutputStream* output) {
  if (*next_index > index) return false;
  char buffer[256];
  size_t filled = 0;
  while (*next_index < index) {
    // Five bytes are the longest entry, a comma and "null". Entries stop at 255 bytes at the
    // latest, 51 of them, so the comma added after the loop still has a place.
    if (filled + 5 > sizeof(buffer)) {
      if (!WriteRaw(buffer, static_cast<int>(filled), output)) return false;
      filled = 0;
    }
    if (*next_index != 0) buffer[filled++] = ',';
    memcpy(buffer + filled, "null", 4);
    filled += 4;
    ++*next_index;
  }
  // Written without a test for the first slot: protobuf field numbers start at 1, so slot 0 has
  // already been filled with null.
  buffer[filled++] = ',';
  *next_index = index + 1;
  return WriteRaw(buffer, static_cast<int>(filled), output);
}

// Escapes the value through a staging buffer. When a character is refused, the staged bytes are
// dropped and only earlier flushes remain in the output. A value of "ab" and a bad byte leaves
// just the opening quote; 251 plain characters and a bad byte leave the quote and all 251. The
// fuzzer compares failed output too, so the flush points matter.
bool WriteString(const std::string& value, ZeroCopyOutputStream* output) {
  constexpr size_t kStagingSize = 256;
  constexpr size_t kLongestEscape = 6;
  if (!WriteRaw("\"", 1, output)) return false;
  char staging[kStagingSize];
  size_t filled = 0;
  const char* cursor = value.data();
  const char* end = cursor + value.size();
  while (cursor < end) {
    // Flushing when fewer than six bytes are free means that EscapeChar cannot fail for lack of
    // room, only because of bad input.
    if (kStagingSize - filled < kLongestEscape) {
      if (!WriteRaw(staging, static_cast<int>(filled), output)) return false;
      filled = 0;
    }
    size_t written;
    if (!EscapeChar(&cursor, end, staging + filled, kStagingSize - filled, &written)) {
      return false;
    }
    filled += written;
  }
  // The last character may fill the buffer exactly, for example a six-byte escape added at 250.
  // The closing quote then needs a flush first.
  if (filled == kStagingSize) {
    if (!WriteRaw(staging, static_cast<int>(filled), output)) return false;
    filled = 0;
  }
  staging[filled++] = '"';
  return WriteRaw(staging, static_cast<int>(filled), output);
}

template <typename T>
bool WriteNumber(T value, ZeroCopyOutputStream* output) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion always
  // fits and its error code is not looked at.
  char buffer[24];
  const char* end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  return WriteRaw(buffer, static_cast<int>(end - buffer), output);
}

// JSON has no form for infinity or NaN, so both become null. Other values get up to 21 significant
// digits: 0.1 is written as 0.100000000000000005551.
bool WriteDouble(double value, ZeroCopyOutputStream* output) {
  if (!std::isfinite(value)) return WriteRaw("null", 4, output);
  char buffer[32];
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 21);
  if (result.ec != std::errc()) return false;
  return WriteRaw(buffer, static_cast<int>(result.ptr - buffer), output);
}

// Declared ahead because WriteValue and WriteMessage call each other for nested messages.
bool WriteMessage(const Message& message, ZeroCopyOutputStream* output);

// Element |i| of a repeated field, or the singular value (i < 0).
bool WriteValue(const Message& message, const FieldDescriptor* field, int i,
                ZeroCopyOutputStream* output) {
  const Reflection* r = message.GetReflection();
  const bool repeated = i >= 0;
  switch (field->type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SFIXED32:
      return WriteNumber(
          repeated ? r->GetRepeatedInt32(message, field, i) : r->GetInt32(message, field), output);
    case FieldDescriptor::TYPE_ENUM:
      return WriteNumber(
          repeated ? r->GetRepeatedEnumValue(message, field, i) : r->GetEnumValue(message, field),
          output);
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
      return WriteNumber(
          repeated ? r->GetRepeatedUInt32(message, field, i) : r->GetUInt32(message, field),
          output);
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_SFIXED64:
      return WriteNumber(
          repeated ? r->GetRepeatedInt64(message, field, i) : r->GetInt64(message, field), output);
    case FieldDescriptor::TYPE_UINT64:
      return WriteNumber(
          repeated ? r->GetRepeatedUInt64(message, field, i) : r->GetUInt64(message, field),
          output);
    // Unlike the other 64-bit types, a fixed64 is written inside quotes: 5 becomes "5" as a
    // string.
    case FieldDescriptor::TYPE_FIXED64:
      return WriteRaw("\"", 1, output) &&
             WriteNumber(
                 repeated ? r->GetRepeatedUInt64(message, field, i) : r->GetUInt64(message, field),
                 output) &&
             WriteRaw("\"", 1, output);
    case FieldDescriptor::TYPE_DOUBLE:
      return WriteDouble(
          repeated ? r->GetRepeatedDouble(message, field, i) : r->GetDouble(message, field),
          output);
    // The float is widened to double before printing, so 0.1f comes out as
    // 0.100000001490116119385.
    case FieldDescriptor::TYPE_FLOAT:
      return WriteDouble(
          repeated ? r->GetRepeatedFloat(message, field, i) : r->GetFloat(message, field), output);
    case FieldDescriptor::TYPE_BOOL:
      return WriteRaw(
          (repeated ? r->GetRepeatedBool(message, field, i) : r->GetBool(message, field)) ? "1"
                                                                                          : "0",
          1, output);
    // Bytes fields take the same route as strings, so a bytes value that EscapeChar refuses makes
    // the whole write fail.
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return WriteString(
          repeated ? r->GetRepeatedString(message, field, i) : r->GetString(message, field),
          output);
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      return WriteMessage(
          repeated ? r->GetRepeatedMessage(message, field, i) : r->GetMessage(message, field),
          output);
  }
  return false;
}

// Writes a message as an array indexed by field number. Field 1 holding 5 and a repeated field 3
// holding 7 and 8 give [null,5,null,[7,8]]; a message with nothing set gives []. Any failure stops
// at once and leaves the brackets open.
bool WriteMessage(const Message& message, ZeroCopyOutputStream* output) {
  const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
  const Reflection* r = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < descriptor->field_count(); ++i) fields.push_back(descriptor->field(i));
  // Descriptor order is declaration order, which need not follow the numbers. WriteIndex refuses
  // to go back to an earlier slot, so the fields must be sorted.
  std::sort(fields.begin(), fields.end(), [](const FieldDescriptor* a, const FieldDescriptor* b) {
    return a->number() < b->number();
  });
  if (!WriteRaw("[", 1, output)) return false;
  uint32_t next_index = 0;
  for (const FieldDescriptor* field : fields) {
    const bool present =
        field->is_repeated() ? r->FieldSize(message, field) > 0 : r->HasField(message, field);
    if (!present) continue;
    if (!WriteIndex(static_cast<uint32_t>(field->number()), &next_index, output)) return false;
    if (field->is_repeated()) {
      if (!WriteRaw("[", 1, output)) return false;
      for (int i = 0; i < r->FieldSize(message, field); ++i) {
        if (i > 0 && !WriteRaw(",", 1, output)) return false;
        if (!WriteValue(message, field, i, output)) return false;
      }
      if (!WriteRaw("]", 1, output)) return false;
    } else if (!WriteValue(message, field, -1, output)) {
      return false;
    }
  }
  return WriteRaw("]", 1, output);
}

class StringSink : public google::protobuf::io::CopyingOutputStream {
 public:
  explicit StringSink(std::string* output) : output_(output) {}
  bool Write(const void* buffer, int size) override {
    output_->append(static_cast<const char*>(buffer), static_cast<size_t>(size));
    return true;
  }

 private:
  std::string* output_;
};

bool SerializeToString(const Message& message, std::string* output) {
  output->clear();
  StringSink sink(output);
  // Declared after the sink because the adaptor still uses it when destroyed.
  google::protobuf::io::CopyingOutputStreamAdaptor stream(&sink);
  const bool ok = WriteMessage(message, &stream);
  // Flush comes first so that it runs even after a failed write. Otherwise the bytes produced
  // before the failure would be missing from the string when it is compared.
  return stream.Flush() && ok;
}

}  // namespace reference

// Hands out one byte per buffer.
class OneByteOutput : public ZeroCopyOutputStream {
 public:
  explicit OneByteOutput(std::string* out) : out_(out) {}
  // Growing the string may move it, so a buffer is valid only until the next call, as the stream
  // interface allows.
  bool Next(void** data, int* size) override {
    out_->push_back('\0');
    *data = &(*out_)[out_->size() - 1];
    *size = 1;
    return true;
  }
  void BackUp(int count) override { out_->resize(out_->size() - count); }
  int64_t ByteCount() const override { return static_cast<int64_t>(out_->size()); }

 private:
  std::string* out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit of 1 MiB also keeps the conversion of the size to int exact.
  if (size > (1 << 20)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  for (const bool numeric_bools : {true, false}) {
    syncer::Payload from_memory;
    syncer::PbLiteArrayReader reader(text, length);
    const bool memory_ok = from_memory.MergePartialFromPbLite(numeric_bools, &reader);

    syncer::Payload from_stream;
    // A block size of 1 puts a buffer boundary between every two bytes, so each token longer than
    // one byte is read across boundaries.
    google::protobuf::io::ArrayInputStream input(text, length, 1);
    const bool stream_ok = from_stream.MergePartialFromPbLiteStream(numeric_bools, &input);

    Check(memory_ok == stream_ok);
    // Compared even when both reads failed: the fields merged before the error must agree as well.
    // The end position is compared only after success.
    Check(from_memory.SerializePartialAsString() == from_stream.SerializePartialAsString());
    if (memory_ok) Check(reader.position() - text == input.ByteCount());
  }

  syncer::Payload payload;
  payload.ParsePartialFromPbLiteArray(text, length);  // what was read stays
  std::string expected;
  // The reference result is taken once, and both writers below must match its return value and its
  // text, including the partial text of a failed write.
  const bool expected_ok = reference::SerializeToString(payload, &expected);
  std::string written;
  Check(payload.SerializePartialToPbLiteString(&written) == expected_ok);
  Check(written == expected);
  std::string streamed;
  {
    OneByteOutput output(&streamed);
    Check(payload.SerializePartialToPbLiteStream(true, &output) == expected_ok);
  }
  Check(streamed == expected);
  return 0;
}
