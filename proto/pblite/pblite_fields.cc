/*
 * Reads and writes repeated fields as pblite lists, and gives stream callers one-call forms of the
 * cursors' framing operations. Each list goes through PbLiteReadList or PbLiteWriteList, which
 * handle the brackets and commas, while a lambda here handles one element with a cursor method.
 * The list functions exist for the cursors and for plain streams; a stream form builds a cursor on
 * its own stack and runs the same code through it. The only state kept between calls is a
 * per-thread count of open messages, which PbLiteNestingScope raises and lowers to bound
 * recursion.
 */
#include "proto/pblite/pblite_fields.h"

namespace syncer {

namespace {

using google::protobuf::RepeatedField;
using google::protobuf::RepeatedPtrField;
using google::protobuf::io::ZeroCopyInputStream;
using google::protobuf::io::ZeroCopyOutputStream;

// A list of numbers: each element starts with a digit, "-", "I" or, for
// quoted numbers, a double quote; the element reader checks the rest.
template <typename T, typename Reader>
bool ReadNumberList(RepeatedField<T>* list, Reader* input, bool (Reader::*read_value)(T*)) {
  // The lambda runs once per element and appends at once, so a failure at the third element leaves
  // the first two in the list.
  return PbLiteReadList(input, [&](PbLiteToken token) {
    T value;
    // This turns away null, nested arrays and the words true and false. A string token passes for
    // every number type, and the element reader settles it: ReadInt32 of PbLiteArrayReader fails
    // on the quote, while ReadQuotedUint64 requires it.
    if (token != TOKEN_NUMBER && token != TOKEN_STRING) return false;
    // The look-ahead left the number unread, so the reader starts at its first byte.
    if (!(input->*read_value)(&value)) return false;
    list->Add(value);
    return true;
  });
}

// Booleans in the word form are tokens of their own (already consumed by
// the look-ahead), so the list accepts them besides numbers.
template <typename Reader>
bool ReadBoolList(bool numeric_bools, RepeatedField<bool>* list, Reader* input) {
  return PbLiteReadList(input, [&](PbLiteToken token) {
    bool value;
    // The token has to be passed on because a consumed word can no longer be read from the input.
    // In PbLiteArrayReader the flag picks one form for the whole list: with numeric_bools set,
    // [1,0] reads and [true] fails; without it, the reverse.
    if (!input->ReadBool(numeric_bools, token, &value)) return false;
    list->Add(value);
    return true;
  });
}

template <typename Reader>
bool ReadStringList(RepeatedPtrField<std::string>* list, Reader* input) {
  return PbLiteReadList(input, [&](PbLiteToken token) {
    // A fresh string per element is required, since ReadStringValue appends to what it is given.
    std::string value;
    // The opening quote was only looked at; ReadStringValue consumes it together with the text and
    // the closing quote.
    if (token != TOKEN_STRING || !input->ReadStringValue(&value)) return false;
    list->Add(std::move(value));
    return true;
  });
}

// The element type is deduced from both the list and the method pointer, so a writer method whose
// parameter type differs from the element type does not compile.
template <typename T>
bool WriteNumberList(const RepeatedField<T>& list, PbLiteWriter* output,
                     bool (PbLiteWriter::*write_value)(T)) {
  // An empty list still writes its brackets, giving "[]".
  return PbLiteWriteList(list.size(), output,
                         [&](int i) { return (output->*write_value)(list.Get(i)); });
}

// Messages being read on this thread, the outermost one included.
thread_local int nesting_depth = 0;

}  // namespace

// Counting happens before TooDeep() can be asked, so the outermost message sees a depth of 1.
PbLiteNestingScope::PbLiteNestingScope() { ++nesting_depth; }

// Runs on every return from PbLiteReadMessage, failures included. Without it a failed text would
// leave the count raised and later texts on this thread would be refused too early.
PbLiteNestingScope::~PbLiteNestingScope() { --nesting_depth; }

// The extra 1 is the outermost message. With 100 levels below it the depth is 101, which passes;
// one more level makes 102 and fails.
bool PbLiteNestingScope::TooDeep() const { return nesting_depth > kPbLiteMaxNesting + 1; }

// The temporary cursor lives for this one call, so nothing but the stream's own position carries
// over to the next framing call.
bool PbLiteReadArrayStart(ZeroCopyInputStream* input) {
  return PbLiteStreamReader(input).ReadArrayStart();
}

bool PbLiteReadArrayEnd(ZeroCopyInputStream* input) {
  return PbLiteStreamReader(input).ReadArrayEnd();
}

// When the element is true or false its text is already gone from the stream, so the caller must
// act on the returned token and not look again.
bool PbLiteReadListElement(PbLiteToken* token, bool* done, ZeroCopyInputStream* input) {
  return PbLiteStreamReader(input).ReadListElement(token, done);
}

// Belongs after each element. A "," leads back to PbLiteReadListElement, which also accepts "]",
// and so "[1,]" reads as a list of one element.
bool PbLiteReadListSeparator(bool* done, ZeroCopyInputStream* input) {
  return PbLiteStreamReader(input).ReadListSeparator(done);
}

bool PbLiteWriteArrayStart(ZeroCopyOutputStream* output) { return PbLiteWriteRaw("[", 1, output); }

bool PbLiteWriteArrayEnd(ZeroCopyOutputStream* output) { return PbLiteWriteRaw("]", 1, output); }

// Goes between elements only; a separator before the first element would not read back as a list.
bool PbLiteWriteListSeparator(ZeroCopyOutputStream* output) {
  return PbLiteWriteRaw(",", 1, output);
}

// Starts at the opening quote, unlike PbLiteReadString, which expects the quote to be consumed
// already.
bool PbLiteReadStringValue(std::string* value, ZeroCopyInputStream* input) {
  return PbLiteStreamReader(input).ReadStringValue(value);
}

// The list readers of every input: the stream functions go through a
// PbLiteStreamReader of their own.
#define SYNCER_PBLITE_DEFINE_LIST_READERS(Input, Reader, DeclareReader)                  \
  bool PbLiteReadInt32List(RepeatedField<int32_t>* list, Input* input) {                 \
    DeclareReader;                                                                       \
    return ReadNumberList(list, reader, &Reader::ReadInt32);                             \
  }                                                                                      \
  bool PbLiteReadUint32List(RepeatedField<uint32_t>* list, Input* input) {               \
    DeclareReader;                                                                       \
    return ReadNumberList(list, reader, &Reader::ReadUint32);                            \
  }                                                                                      \
  bool PbLiteReadInt64List(RepeatedField<int64_t>* list, Input* input) {                 \
    DeclareReader;                                                                       \
    return ReadNumberList(list, reader, &Reader::ReadInt64);                             \
  }                                                                                      \
  bool PbLiteReadUint64List(RepeatedField<uint64_t>* list, Input* input) {               \
    DeclareReader;                                                                       \
    return ReadNumberList(list, reader, &Reader::ReadUint64);                            \
  }                                                                                      \
  bool PbLiteReadQuotedUint64List(RepeatedField<uint64_t>* list, Input* input) {         \
    DeclareReader;                                                                       \
    return ReadNumberList(list, reader, &Reader::ReadQuotedUint64);                      \
  }                                                                                      \
  bool PbLiteReadDoubleList(RepeatedField<double>* list, Input* input) {                 \
    DeclareReader;                                                                       \
    return ReadNumberList(list, reader, &Reader::ReadDouble);                            \
  }                                                                                      \
  bool PbLiteReadFloatList(RepeatedField<float>* list, Input* input) {                   \
    DeclareReader;                                                                       \
    return ReadNumberList(list, reader, &Reader::ReadFloat);                             \
  }                                                                                      \
  bool PbLiteReadBoolList(bool numeric_bools, RepeatedField<bool>* list, Input* input) { \
    DeclareReader;                                                                       \
    return ReadBoolList(numeric_bools, list, reader);                                    \
  }                                                                                      \
  bool PbLiteReadStringList(RepeatedPtrField<std::string>* list, Input* input) {         \
    DeclareReader;                                                                       \
    return ReadStringList(list, reader);                                                 \
  }

// The cursor forms use their argument directly. The stream form passes two statements as one macro
// argument, which works because they contain no comma; its local cursor stays alive until the list
// has been read.
SYNCER_PBLITE_DEFINE_LIST_READERS(PbLiteArrayReader, PbLiteArrayReader,
                                  PbLiteArrayReader* reader = input)
SYNCER_PBLITE_DEFINE_LIST_READERS(PbLiteStreamReader, PbLiteStreamReader,
                                  PbLiteStreamReader* reader = input)
SYNCER_PBLITE_DEFINE_LIST_READERS(ZeroCopyInputStream, PbLiteStreamReader,
                                  PbLiteStreamReader stream_reader(input);
                                  PbLiteStreamReader* reader = &stream_reader)
#undef SYNCER_PBLITE_DEFINE_LIST_READERS

bool PbLiteWriteInt32List(const RepeatedField<int32_t>& list, PbLiteWriter* output) {
  // The stream overloads further down forward to these cursor overloads, so a change of form made
  // here reaches both.
  return WriteNumberList(list, output, &PbLiteWriter::WriteInt32);
}

bool PbLiteWriteUint32List(const RepeatedField<uint32_t>& list, PbLiteWriter* output) {
  return WriteNumberList(list, output, &PbLiteWriter::WriteUint32);
}

bool PbLiteWriteInt64List(const RepeatedField<int64_t>& list, PbLiteWriter* output) {
  return WriteNumberList(list, output, &PbLiteWriter::WriteInt64);
}

bool PbLiteWriteUint64List(const RepeatedField<uint64_t>& list, PbLiteWriter* output) {
  return WriteNumberList(list, output, &PbLiteWriter::WriteUint64);
}

// Shares its element type with PbLiteWriteUint64List and differs only in the method called. Text
// written here needs PbLiteReadQuotedUint64List to read it back.
bool PbLiteWriteQuotedUint64List(const RepeatedField<uint64_t>& list, PbLiteWriter* output) {
  return WriteNumberList(list, output, &PbLiteWriter::WriteQuotedUint64);
}

bool PbLiteWriteDoubleList(const RepeatedField<double>& list, PbLiteWriter* output) {
  return WriteNumberList(list, output, &PbLiteWriter::WriteDouble);
}

bool PbLiteWriteFloatList(const RepeatedField<float>& list, PbLiteWriter* output) {
  return WriteNumberList(list, output, &PbLiteWriter::WriteFloat);
}

// WriteBool takes the form flag as well as the value, so it does not fit the pointer type of
// WriteNumberList. The reading side has to be given the same flag.
bool PbLiteWriteBoolList(bool numeric_bools, const RepeatedField<bool>& list,
                         PbLiteWriter* output) {
  return PbLiteWriteList(list.size(), output,
                         [&](int i) { return output->WriteBool(numeric_bools, list.Get(i)); });
}

bool PbLiteWriteStringList(const RepeatedPtrField<std::string>& list, PbLiteWriter* output) {
  return PbLiteWriteList(list.size(), output,
                         [&](int i) { return output->WriteString(list.Get(i)); });
}

// The stream forms write through a PbLiteWriter of their own.
#define SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER(Name, List)   \
  bool Name(const List& list, ZeroCopyOutputStream* output) { \
    PbLiteWriter writer(output);                              \
    return Name(list, &writer);                               \
  }
// The address of the local writer is a PbLiteWriter pointer, so the inner call picks the cursor
// overload and does not call itself.
SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER(PbLiteWriteInt32List, RepeatedField<int32_t>)
SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER(PbLiteWriteUint32List, RepeatedField<uint32_t>)
SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER(PbLiteWriteInt64List, RepeatedField<int64_t>)
SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER(PbLiteWriteUint64List, RepeatedField<uint64_t>)
SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER(PbLiteWriteQuotedUint64List, RepeatedField<uint64_t>)
SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER(PbLiteWriteDoubleList, RepeatedField<double>)
SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER(PbLiteWriteFloatList, RepeatedField<float>)
SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER(PbLiteWriteStringList, RepeatedPtrField<std::string>)
#undef SYNCER_PBLITE_DEFINE_STREAM_LIST_WRITER

bool PbLiteWriteBoolList(bool numeric_bools, const RepeatedField<bool>& list,
                         ZeroCopyOutputStream* output) {
  // Written out by hand because the leading numeric_bools parameter does not fit the macro's
  // signature.
  PbLiteWriter writer(output);
  return PbLiteWriteBoolList(numeric_bools, list, &writer);
}

}  // namespace syncer
