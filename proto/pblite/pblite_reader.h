// The two cursors that the generated pblite readers read through, with the
// same operations and the same results:
//  - PbLiteArrayReader reads a text that lies whole in memory (every
//    whole-text entry point) straight from a pointer range;
//  - PbLiteStreamReader reads a ZeroCopyInputStream through the chunked
//    tokenizer and readers of pblite.h, so a token may be split across
//    any chunks, and gives back every byte it did not consume.
// Each operation does what the pblite.h function of the same name does
// (see there); the typed readers do what PbLiteRead<Type> does.

#ifndef SYNCER_PROTO_PBLITE_PBLITE_READER_H_
#define SYNCER_PROTO_PBLITE_PBLITE_READER_H_

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "proto/pblite/pblite.h"

namespace syncer {

class PbLiteArrayReader {
 public:
  // Reads data[0, size); a negative size reads as empty.
  PbLiteArrayReader(const char* data, int size) : pos_(data), end_(data + (size > 0 ? size : 0)) {}

  // The first byte not consumed yet.
  const char* position() const { return pos_; }

  bool NextToken(bool consume, PbLiteToken* token);

  bool NextIndex(int* index, PbLiteToken* token) {
    for (;;) {
      // The gaps of a message's array: runs of ",null" (two at a time
      // while they last) and bare commas.
      while (end_ - pos_ >= 10 && *index < INT_MAX - 1 && memcmp(pos_, ",null,null", 10) == 0) {
        *index += 2;
        pos_ += 10;
      }
      while (end_ - pos_ >= 5 && pos_[0] == ',') {
        if (memcmp(pos_ + 1, "null", 4) == 0) {
          if (*index == INT_MAX) return false;
          ++*index;
          pos_ += 5;
        } else if (pos_[1] == ',') {
          if (*index == INT_MAX) return false;
          ++*index;
          ++pos_;
        } else {
          break;
        }
      }
      if (pos_ == end_) return false;
      switch (*pos_) {
        case ',':
          if (*index == INT_MAX) return false;
          ++*index;
          ++pos_;
          break;
        case ']':
          *index = -1;
          return true;
        case 'n':
          if (!ConsumeWord("null", 4)) return false;
          break;
        default:
          return NextValueToken(token);
      }
    }
  }

  bool ReadArrayStart() { return Expect('['); }
  bool ReadArrayEnd() { return Expect(']'); }

  bool ReadListElement(PbLiteToken* token, bool* done) {
    if (pos_ != end_ && *pos_ == ']') {
      ++pos_;
      *done = true;
      return true;
    }
    *done = false;
    return NextToken(false, token);
  }

  bool ReadListSeparator(bool* done) {
    if (pos_ == end_) return false;
    const char c = *pos_++;
    *done = c == ']';
    return *done || c == ',';
  }

  // A double quote, then as PbLiteReadString.
  bool ReadStringValue(std::string* value) { return Expect('"') && ReadString(value); }
  bool ReadString(std::string* value);

  bool ReadInt32(int32_t* value);
  bool ReadUint32(uint32_t* value);
  bool ReadInt64(int64_t* value);
  bool ReadUint64(uint64_t* value);
  bool ReadQuotedUint64(uint64_t* value);
  bool ReadDouble(double* value);
  bool ReadFloat(float* value);
  bool ReadBool(bool numeric_bools, PbLiteToken token, bool* value);

  // As PbLiteReadNumber: sets [*begin, *end) to the number's text (the
  // three bytes "inf" for Infinity) and consumes it.
  bool ReadNumber(const char** begin, const char** end);

 private:
  bool Expect(char c) {
    if (pos_ == end_ || *pos_ != c) return false;
    ++pos_;
    return true;
  }

  bool ConsumeWord(const char* word, size_t length) {
    if (static_cast<size_t>(end_ - pos_) < length || memcmp(pos_, word, length) != 0) {
      return false;
    }
    pos_ += length;
    return true;
  }

  // The token of a value that PbLiteNextIndex stops at (pos_ < end_).
  bool NextValueToken(PbLiteToken* token);

  template <typename Int>
  bool ReadInteger(Int* value);
  template <typename Float>
  bool ReadFloating(Float* value);

  const char* pos_;
  const char* end_;
};

class PbLiteStreamReader {
 public:
  explicit PbLiteStreamReader(google::protobuf::io::ZeroCopyInputStream* input) : input_(input) {}

  bool NextToken(bool consume, PbLiteToken* token) {
    return PbLiteNextToken(consume, token, input_);
  }
  bool NextIndex(int* index, PbLiteToken* token) { return PbLiteNextIndex(index, token, input_); }
  bool ReadArrayStart() { return Expect(TOKEN_ARRAY_START); }
  bool ReadArrayEnd() { return Expect(TOKEN_ARRAY_END); }
  bool ReadListElement(PbLiteToken* token, bool* done) {
    if (!PbLiteNextToken(false, token, input_)) return false;
    *done = *token == TOKEN_ARRAY_END;
    return !*done || ReadArrayEnd();
  }
  bool ReadListSeparator(bool* done) {
    PbLiteToken token;
    if (!PbLiteNextToken(true, &token, input_)) return false;
    *done = token == TOKEN_ARRAY_END;
    return *done || token == TOKEN_COMMA;
  }
  bool ReadStringValue(std::string* value) {
    return Expect(TOKEN_STRING) && PbLiteReadString(value, input_);
  }
  bool ReadInt32(int32_t* value) { return PbLiteReadInt32(value, input_); }
  bool ReadUint32(uint32_t* value) { return PbLiteReadUint32(value, input_); }
  bool ReadInt64(int64_t* value) { return PbLiteReadInt64(value, input_); }
  bool ReadUint64(uint64_t* value) { return PbLiteReadUint64(value, input_); }
  bool ReadQuotedUint64(uint64_t* value) { return PbLiteReadQuotedUint64(value, input_); }
  bool ReadDouble(double* value) { return PbLiteReadDouble(value, input_); }
  bool ReadFloat(float* value) { return PbLiteReadFloat(value, input_); }
  bool ReadBool(bool numeric_bools, PbLiteToken token, bool* value) {
    return PbLiteReadBool(numeric_bools, token, value, input_);
  }

 private:
  bool Expect(PbLiteToken expected) {
    PbLiteToken token;
    return PbLiteNextToken(true, &token, input_) && token == expected;
  }

  google::protobuf::io::ZeroCopyInputStream* input_;
};

}  // namespace syncer

#endif  // SYNCER_PROTO_PBLITE_PBLITE_READER_H_
