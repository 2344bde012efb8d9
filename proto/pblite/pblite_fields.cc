#include "proto/pblite/pblite_fields.h"

namespace syncer {

namespace {

using google::protobuf::RepeatedField;
using google::protobuf::io::ZeroCopyInputStream;
using google::protobuf::io::ZeroCopyOutputStream;

bool ExpectToken(PbLiteToken expected, ZeroCopyInputStream* input) {
  PbLiteToken token;
  return PbLiteNextToken(true, &token, input) && token == expected;
}

// A list of numbers: each element starts with a digit, "-", "I" or, for
// quoted numbers, a double quote; the element reader checks the rest.
template <typename T, bool (*ReadValue)(T*, ZeroCopyInputStream*)>
bool ReadNumberList(RepeatedField<T>* list, ZeroCopyInputStream* input) {
  return PbLiteReadList(input, [&](PbLiteToken token) {
    T value;
    if (token != TOKEN_NUMBER && token != TOKEN_STRING) return false;
    if (!ReadValue(&value, input)) return false;
    list->Add(value);
    return true;
  });
}

template <typename T, bool (*WriteValue)(T, ZeroCopyOutputStream*)>
bool WriteNumberList(const RepeatedField<T>& list, ZeroCopyOutputStream* output) {
  return PbLiteWriteList(list.size(), output,
                         [&](int i) { return WriteValue(list.Get(i), output); });
}

// Messages being read on this thread, the outermost one included.
thread_local int nesting_depth = 0;

}  // namespace

PbLiteNestingScope::PbLiteNestingScope() { ++nesting_depth; }

PbLiteNestingScope::~PbLiteNestingScope() { --nesting_depth; }

bool PbLiteNestingScope::TooDeep() const {
  return nesting_depth > kPbLiteMaxNesting + 1;
}

bool PbLiteReadArrayStart(ZeroCopyInputStream* input) {
  return ExpectToken(TOKEN_ARRAY_START, input);
}

bool PbLiteReadArrayEnd(ZeroCopyInputStream* input) {
  return ExpectToken(TOKEN_ARRAY_END, input);
}

bool PbLiteReadListElement(PbLiteToken* token, bool* done,
                           ZeroCopyInputStream* input) {
  if (!PbLiteNextToken(false, token, input)) return false;
  *done = *token == TOKEN_ARRAY_END;
  return !*done || PbLiteReadArrayEnd(input);
}

bool PbLiteReadListSeparator(bool* done, ZeroCopyInputStream* input) {
  PbLiteToken token;
  if (!PbLiteNextToken(true, &token, input)) return false;
  *done = token == TOKEN_ARRAY_END;
  return *done || token == TOKEN_COMMA;
}

bool PbLiteWriteArrayStart(ZeroCopyOutputStream* output) {
  return PbLiteWriteRaw("[", 1, output);
}

bool PbLiteWriteArrayEnd(ZeroCopyOutputStream* output) {
  return PbLiteWriteRaw("]", 1, output);
}

bool PbLiteWriteListSeparator(ZeroCopyOutputStream* output) {
  return PbLiteWriteRaw(",", 1, output);
}

bool PbLiteReadStringValue(std::string* value, ZeroCopyInputStream* input) {
  return ExpectToken(TOKEN_STRING, input) && PbLiteReadString(value, input);
}

bool PbLiteReadInt32List(RepeatedField<int32_t>* list, ZeroCopyInputStream* input) {
  return ReadNumberList<int32_t, PbLiteReadInt32>(list, input);
}

bool PbLiteReadUint32List(RepeatedField<uint32_t>* list,
                          ZeroCopyInputStream* input) {
  return ReadNumberList<uint32_t, PbLiteReadUint32>(list, input);
}

bool PbLiteReadInt64List(RepeatedField<int64_t>* list, ZeroCopyInputStream* input) {
  return ReadNumberList<int64_t, PbLiteReadInt64>(list, input);
}

bool PbLiteReadUint64List(RepeatedField<uint64_t>* list,
                          ZeroCopyInputStream* input) {
  return ReadNumberList<uint64_t, PbLiteReadUint64>(list, input);
}

bool PbLiteReadQuotedUint64List(RepeatedField<uint64_t>* list,
                                ZeroCopyInputStream* input) {
  return ReadNumberList<uint64_t, PbLiteReadQuotedUint64>(list, input);
}

bool PbLiteReadDoubleList(RepeatedField<double>* list, ZeroCopyInputStream* input) {
  return ReadNumberList<double, PbLiteReadDouble>(list, input);
}

bool PbLiteReadFloatList(RepeatedField<float>* list, ZeroCopyInputStream* input) {
  return ReadNumberList<float, PbLiteReadFloat>(list, input);
}

// Booleans in the word form are tokens of their own (already consumed by
// the look-ahead), so the list accepts them besides numbers.
bool PbLiteReadBoolList(bool numeric_bools, RepeatedField<bool>* list,
                        ZeroCopyInputStream* input) {
  return PbLiteReadList(input, [&](PbLiteToken token) {
    bool value;
    if (!PbLiteReadBool(numeric_bools, token, &value, input)) return false;
    list->Add(value);
    return true;
  });
}

bool PbLiteReadStringList(google::protobuf::RepeatedPtrField<std::string>* list,
                          ZeroCopyInputStream* input) {
  return PbLiteReadList(input, [&](PbLiteToken token) {
    std::string value;
    if (token != TOKEN_STRING || !PbLiteReadStringValue(&value, input)) {
      return false;
    }
    list->Add(std::move(value));
    return true;
  });
}

bool PbLiteWriteInt32List(const RepeatedField<int32_t>& list,
                          ZeroCopyOutputStream* output) {
  return WriteNumberList<int32_t, PbLiteWriteInt32>(list, output);
}

bool PbLiteWriteUint32List(const RepeatedField<uint32_t>& list,
                           ZeroCopyOutputStream* output) {
  return WriteNumberList<uint32_t, PbLiteWriteUint32>(list, output);
}

bool PbLiteWriteInt64List(const RepeatedField<int64_t>& list,
                          ZeroCopyOutputStream* output) {
  return WriteNumberList<int64_t, PbLiteWriteInt64>(list, output);
}

bool PbLiteWriteUint64List(const RepeatedField<uint64_t>& list,
                           ZeroCopyOutputStream* output) {
  return WriteNumberList<uint64_t, PbLiteWriteUint64>(list, output);
}

bool PbLiteWriteQuotedUint64List(const RepeatedField<uint64_t>& list,
                                 ZeroCopyOutputStream* output) {
  return WriteNumberList<uint64_t, PbLiteWriteQuotedUint64>(list, output);
}

bool PbLiteWriteDoubleList(const RepeatedField<double>& list,
                           ZeroCopyOutputStream* output) {
  return WriteNumberList<double, PbLiteWriteDouble>(list, output);
}

bool PbLiteWriteFloatList(const RepeatedField<float>& list,
                          ZeroCopyOutputStream* output) {
  return WriteNumberList<float, PbLiteWriteFloat>(list, output);
}

bool PbLiteWriteBoolList(bool numeric_bools, const RepeatedField<bool>& list,
                         ZeroCopyOutputStream* output) {
  return PbLiteWriteList(list.size(), output, [&](int i) {
    return PbLiteWriteBool(numeric_bools, list.Get(i), output);
  });
}

bool PbLiteWriteStringList(const google::protobuf::RepeatedPtrField<std::string>& list,
                           ZeroCopyOutputStream* output) {
  return PbLiteWriteList(list.size(), output,
                         [&](int i) { return PbLiteWriteString(list.Get(i), output); });
}

bool PbLiteStringSink::Write(const void* buffer, int size) {
  output_->append(static_cast<const char*>(buffer), static_cast<size_t>(size));
  return true;
}

}  // namespace syncer
