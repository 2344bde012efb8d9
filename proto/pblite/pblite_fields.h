// Field-level pieces of the generated pblite methods: array framing, the
// readers and writers of repeated fields, and the whole-text entry points.
// protoc-gen-pblite emits, per message, a reader that switches over the
// field numbers and a writer that walks the fields in number order; both
// call into this file, the cursors of pblite_reader.h and pblite_writer.h
// and pblite.h for every value, so no generated file carries codec code of
// its own. Nothing here needs reflection: the same functions serve full-
// and lite-runtime messages.
//
// The generated reader is one template over the two cursors: the
// in-memory PbLiteArrayReader behind every whole-text entry point and the
// chunked PbLiteStreamReader behind MergePartialFromPbLiteStream. The
// writer always writes through a PbLiteWriter.

#ifndef SYNCER_PROTO_PBLITE_PBLITE_FIELDS_H_
#define SYNCER_PROTO_PBLITE_PBLITE_FIELDS_H_

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/repeated_field.h>
#include <google/protobuf/repeated_ptr_field.h>

#include <cstdint>
#include <string>

#include "proto/pblite/pblite.h"
#include "proto/pblite/pblite_reader.h"
#include "proto/pblite/pblite_writer.h"

// Generated readers store enum values through the message's field member
// (the setters assert that the enumeration defines the value), which ties
// them to the field layout of this protobuf release.
static_assert(GOOGLE_PROTOBUF_VERSION >= 3021000 && GOOGLE_PROTOBUF_VERSION < 3022000,
              "generated pblite methods expect protobuf 3.21's field layout");

namespace syncer {

// ---------------------------------------------------------------------------
// Array framing.

// Consumes the "[" that opens a message or a repeated field.
bool PbLiteReadArrayStart(google::protobuf::io::ZeroCopyInputStream* input);

// Consumes the "]" that PbLiteNextIndex left unread.
bool PbLiteReadArrayEnd(google::protobuf::io::ZeroCopyInputStream* input);

// Looks at the next element of a list without consuming it (true and
// false are consumed all the same). Sets |*done| and consumes the "]" when
// the list ends there; otherwise leaves the element's kind in |*token|.
bool PbLiteReadListElement(PbLiteToken* token, bool* done,
                           google::protobuf::io::ZeroCopyInputStream* input);

// After a list element: consumes the "," before the next one or the "]"
// that ends the list (then sets |*done|); anything else fails.
bool PbLiteReadListSeparator(bool* done, google::protobuf::io::ZeroCopyInputStream* input);

// Writes the "[" and "]" around a message or a list.
bool PbLiteWriteArrayStart(google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteArrayEnd(google::protobuf::io::ZeroCopyOutputStream* output);

// Writes the "," between two list elements.
bool PbLiteWriteListSeparator(google::protobuf::io::ZeroCopyOutputStream* output);

// How many messages a text may nest below its outermost one: as many as
// protobuf's binary parser accepts by default, so every message that
// parses from binary also reads back from its pblite text.
constexpr int kPbLiteMaxNesting = 100;

// Counts, per thread, the messages whose arrays are being read, so that a
// deeply nested text fails instead of exhausting the stack.
class PbLiteNestingScope {
 public:
  PbLiteNestingScope();
  ~PbLiteNestingScope();
  PbLiteNestingScope(const PbLiteNestingScope&) = delete;
  PbLiteNestingScope& operator=(const PbLiteNestingScope&) = delete;

  // True when this message lies more than kPbLiteMaxNesting levels below
  // the outermost one.
  bool TooDeep() const;
};

// A message's array: "[", the values found by PbLiteNextIndex, "]".
// |read_field|(index, token) reads the value at position |index| (its kind
// in |token|) and returns false for a position that is no field number.
// Fields read before a failure stay in the message. A message nested more
// than kPbLiteMaxNesting levels deep fails.
// |input| is either cursor.
template <typename Reader, typename ReadField>
bool PbLiteReadMessage(Reader* input, ReadField&& read_field) {
  const PbLiteNestingScope nesting;
  if (nesting.TooDeep()) return false;
  if (!input->ReadArrayStart()) return false;
  int index = 0;
  for (;;) {
    PbLiteToken token;
    if (!input->NextIndex(&index, &token)) return false;
    if (index < 0) return input->ReadArrayEnd();
    if (!read_field(index, token)) return false;
  }
}

// ---------------------------------------------------------------------------
// Singular values beyond pblite.h's typed readers.

// Reads a string or bytes value: the opening quote, the escaped text and
// the closing quote. |*value| is appended to.
bool PbLiteReadStringValue(std::string* value, google::protobuf::io::ZeroCopyInputStream* input);

// ---------------------------------------------------------------------------
// Repeated fields. Readers consume the whole list ("[" to "]") and append
// its elements; an element that is not of the list's form (null included)
// fails, leaving the elements read before it. Writers write the whole list.

bool PbLiteReadInt32List(google::protobuf::RepeatedField<int32_t>* list,
                         google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadUint32List(google::protobuf::RepeatedField<uint32_t>* list,
                          google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadInt64List(google::protobuf::RepeatedField<int64_t>* list,
                         google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadUint64List(google::protobuf::RepeatedField<uint64_t>* list,
                          google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadQuotedUint64List(google::protobuf::RepeatedField<uint64_t>* list,
                                google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadDoubleList(google::protobuf::RepeatedField<double>* list,
                          google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadFloatList(google::protobuf::RepeatedField<float>* list,
                         google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadBoolList(bool numeric_bools, google::protobuf::RepeatedField<bool>* list,
                        google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadStringList(google::protobuf::RepeatedPtrField<std::string>* list,
                          google::protobuf::io::ZeroCopyInputStream* input);

// The same on the cursors, for the generated readers.
#define SYNCER_PBLITE_DECLARE_LIST_READERS(Reader)                                                 \
  bool PbLiteReadInt32List(google::protobuf::RepeatedField<int32_t>* list, Reader* input);         \
  bool PbLiteReadUint32List(google::protobuf::RepeatedField<uint32_t>* list, Reader* input);       \
  bool PbLiteReadInt64List(google::protobuf::RepeatedField<int64_t>* list, Reader* input);         \
  bool PbLiteReadUint64List(google::protobuf::RepeatedField<uint64_t>* list, Reader* input);       \
  bool PbLiteReadQuotedUint64List(google::protobuf::RepeatedField<uint64_t>* list, Reader* input); \
  bool PbLiteReadDoubleList(google::protobuf::RepeatedField<double>* list, Reader* input);         \
  bool PbLiteReadFloatList(google::protobuf::RepeatedField<float>* list, Reader* input);           \
  bool PbLiteReadBoolList(bool numeric_bools, google::protobuf::RepeatedField<bool>* list,         \
                          Reader* input);                                                          \
  bool PbLiteReadStringList(google::protobuf::RepeatedPtrField<std::string>* list, Reader* input);
SYNCER_PBLITE_DECLARE_LIST_READERS(PbLiteArrayReader)
SYNCER_PBLITE_DECLARE_LIST_READERS(PbLiteStreamReader)
#undef SYNCER_PBLITE_DECLARE_LIST_READERS

bool PbLiteWriteInt32List(const google::protobuf::RepeatedField<int32_t>& list,
                          google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteUint32List(const google::protobuf::RepeatedField<uint32_t>& list,
                           google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteInt64List(const google::protobuf::RepeatedField<int64_t>& list,
                          google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteUint64List(const google::protobuf::RepeatedField<uint64_t>& list,
                           google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteQuotedUint64List(const google::protobuf::RepeatedField<uint64_t>& list,
                                 google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteDoubleList(const google::protobuf::RepeatedField<double>& list,
                           google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteFloatList(const google::protobuf::RepeatedField<float>& list,
                          google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteBoolList(bool numeric_bools, const google::protobuf::RepeatedField<bool>& list,
                         google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteStringList(const google::protobuf::RepeatedPtrField<std::string>& list,
                           google::protobuf::io::ZeroCopyOutputStream* output);

// The same on the writer cursor, for the generated writers.
bool PbLiteWriteInt32List(const google::protobuf::RepeatedField<int32_t>& list,
                          PbLiteWriter* output);
bool PbLiteWriteUint32List(const google::protobuf::RepeatedField<uint32_t>& list,
                           PbLiteWriter* output);
bool PbLiteWriteInt64List(const google::protobuf::RepeatedField<int64_t>& list,
                          PbLiteWriter* output);
bool PbLiteWriteUint64List(const google::protobuf::RepeatedField<uint64_t>& list,
                           PbLiteWriter* output);
bool PbLiteWriteQuotedUint64List(const google::protobuf::RepeatedField<uint64_t>& list,
                                 PbLiteWriter* output);
bool PbLiteWriteDoubleList(const google::protobuf::RepeatedField<double>& list,
                           PbLiteWriter* output);
bool PbLiteWriteFloatList(const google::protobuf::RepeatedField<float>& list, PbLiteWriter* output);
bool PbLiteWriteBoolList(bool numeric_bools, const google::protobuf::RepeatedField<bool>& list,
                         PbLiteWriter* output);
bool PbLiteWriteStringList(const google::protobuf::RepeatedPtrField<std::string>& list,
                           PbLiteWriter* output);

// The framing of every list: "[", the elements separated by "," (one
// more "," before the "]" is accepted), "]". |read_element| gets the
// element's token (see PbLiteReadListElement) and reads the element.
// |input| is either cursor.
template <typename Reader, typename ReadElement>
bool PbLiteReadList(Reader* input, ReadElement&& read_element) {
  if (!input->ReadArrayStart()) return false;
  for (;;) {
    PbLiteToken token;
    bool done = false;
    if (!input->ReadListElement(&token, &done)) return false;
    if (done) return true;
    if (!read_element(token)) return false;
    if (!input->ReadListSeparator(&done)) return false;
    if (done) return true;
  }
}

// Writes "[", the elements written by |write_element|(i) for i in
// [0, size) separated by ",", and "]".
template <typename WriteElement>
bool PbLiteWriteList(int size, PbLiteWriter* output, WriteElement&& write_element) {
  if (!output->WriteChar('[')) return false;
  for (int i = 0; i < size; ++i) {
    if (i > 0 && !output->WriteChar(',')) return false;
    if (!write_element(i)) return false;
  }
  return output->WriteChar(']');
}

// Repeated message fields: every element must be an array, which the
// element's own generated reader consumes. |input| is either cursor.
template <typename Message, typename Reader>
bool PbLiteReadMessageList(bool numeric_bools, google::protobuf::RepeatedPtrField<Message>* list,
                           Reader* input) {
  return PbLiteReadList(input, [&](PbLiteToken token) {
    return token == TOKEN_ARRAY_START && list->Add()->MergePartialFromPbLite(numeric_bools, input);
  });
}

template <typename Message>
bool PbLiteWriteMessageList(bool numeric_bools,
                            const google::protobuf::RepeatedPtrField<Message>& list,
                            PbLiteWriter* output) {
  return PbLiteWriteList(list.size(), output, [&](int i) {
    return list.Get(i).SerializePartialToPbLite(numeric_bools, output);
  });
}

// ---------------------------------------------------------------------------
// Whole texts, booleans in the numeric form.

// Merges the text data[0..size) into |message|; bytes after the message's
// closing "]" are not looked at.
template <typename Message>
bool PbLiteParseArray(Message* message, const char* data, int size) {
  PbLiteArrayReader input(data, size);
  return message->MergePartialFromPbLite(true, &input);
}

// Merges one message array from the stream, giving back what follows it.
template <typename Message>
bool PbLiteMergeFromStream(Message* message, bool numeric_bools,
                           google::protobuf::io::ZeroCopyInputStream* input) {
  PbLiteStreamReader reader(input);
  return message->MergePartialFromPbLite(numeric_bools, &reader);
}

// Replaces |*output| with the text of |message|. After a failed write it
// holds the text written up to the failure.
template <typename Message>
bool PbLiteSerializeToString(const Message& message, std::string* output) {
  output->clear();
  PbLiteWriter writer(output);
  return message.SerializePartialToPbLite(true, &writer);
}

// Writes |message| at the stream's position and gives back the room of the
// last buffer that the text did not fill.
template <typename Message>
bool PbLiteSerializeToStream(const Message& message, bool numeric_bools,
                             google::protobuf::io::ZeroCopyOutputStream* output) {
  PbLiteWriter writer(output);
  return message.SerializePartialToPbLite(numeric_bools, &writer);
}

}  // namespace syncer

#endif  // SYNCER_PROTO_PBLITE_PBLITE_FIELDS_H_
