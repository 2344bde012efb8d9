// Drives the pblite readers over arbitrary input as a generic array walker
// (positions, nested arrays, strings, numbers, words) and checks that
//  - the walk gives the same result whole and in chunks of 1 and of N bytes,
//    and the same again through the in-memory reader,
//  - every string read is written back and reads back unchanged,
//  - every number converts without fault, and doubles and integers that
//    convert survive a write and a read.
// The first input byte picks N and whether strings are read as quoted
// numbers; the rest is the text.

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "proto/pblite/pblite.h"
#include "proto/pblite/pblite_reader.h"

namespace {

using google::protobuf::io::ArrayInputStream;
using google::protobuf::io::StringOutputStream;
using google::protobuf::io::ZeroCopyInputStream;

// Limit for both walkers, which bounds their recursion on input made of many "[". The outermost
// array has depth 0, so 65 nested arrays are walked and a 66th fails the walk. Both must use the
// same limit, or their traces would differ on deep input.
constexpr int kMaxDepth = 64;

void Check(bool condition) {
  if (!condition) abort();
}

// Reads |text| followed by a comma with |read|.
template <typename T>
bool ReadFrom(const std::string& text, bool (*read)(T*, ZeroCopyInputStream*), T* value) {
  // A number that runs to the end of the input fails to read, so "12" has to be given as "12,".
  const std::string input = text + ",";
  ArrayInputStream stream(input.data(), static_cast<int>(input.size()));
  return read(value, &stream);
}

template <typename T>
std::string WrittenWith(bool (*write)(T, google::protobuf::io::ZeroCopyOutputStream*), T value) {
  std::string text;
  {
    // The stream writes into text through a pointer, so its scope ends before text is returned.
    StringOutputStream output(&text);
    Check(write(value, &output));
  }
  return text;
}

template <typename Int>
void CheckInteger(const std::string& text, bool (*read)(Int*, ZeroCopyInputStream*),
                  bool (*write)(Int, google::protobuf::io::ZeroCopyOutputStream*)) {
  Int value;
  // Not an error: the same text is tried against every integer type, and "-1" rightly fails for
  // the unsigned ones.
  if (!ReadFrom(text, read, &value)) return;
  Int again;
  Check(ReadFrom(WrittenWith(write, value), read, &again));
  // Values are compared, not texts, because the first read may drop part of the text: "1.5" reads
  // as 1, is written as "1" and reads as 1 again.
  Check(again == value);
}

// Finite values survive a write and a read bit for bit; non-finite ones
// are written as null.
template <typename Float>
void CheckFloating(const std::string& text, bool (*read)(Float*, ZeroCopyInputStream*),
                   bool (*write)(Float, google::protobuf::io::ZeroCopyOutputStream*)) {
  Float value;
  if (!ReadFrom(text, read, &value)) return;
  const std::string written = WrittenWith(write, value);
  // Text such as "1e999" reads as infinity, which has no number form to read back.
  if (written == "null") return;
  Float again;
  Check(ReadFrom(written, read, &again));
  // Comparing bytes also catches a lost sign of zero, since -0.0 == 0.0 would hold.
  Check(memcmp(&again, &value, sizeof(value)) == 0);
}

void CheckNumber(const std::string& number_text) {
  // The number reader reports the word Infinity as "inf", which the readers do not accept as
  // input, so the original word is put back.
  const std::string text = number_text == "inf" ? "Infinity" : number_text;
  CheckInteger<int32_t>(text, syncer::PbLiteReadInt32, syncer::PbLiteWriteInt32);
  CheckInteger<uint32_t>(text, syncer::PbLiteReadUint32, syncer::PbLiteWriteUint32);
  CheckInteger<int64_t>(text, syncer::PbLiteReadInt64, syncer::PbLiteWriteInt64);
  CheckInteger<uint64_t>(text, syncer::PbLiteReadUint64, syncer::PbLiteWriteUint64);

  CheckFloating<double>(text, syncer::PbLiteReadDouble, syncer::PbLiteWriteDouble);
  CheckFloating<float>(text, syncer::PbLiteReadFloat, syncer::PbLiteWriteFloat);
}

void CheckString(const std::string& value) {
  std::string text;
  bool written;
  {
    StringOutputStream output(&text);
    written = syncer::PbLiteWriteString(value, &output);
  }
  // The reader copies unescaped bytes unchanged, so a value may hold invalid UTF-8, which the
  // writer refuses.
  if (!written) return;
  // Blocks of one byte put a chunk boundary inside every escape and multi-byte character.
  ArrayInputStream input(text.data(), static_cast<int>(text.size()), 1);
  syncer::PbLiteToken token;
  // PbLiteReadString expects the opening quote to be consumed already.
  Check(syncer::PbLiteNextToken(true, &token, &input));
  Check(token == syncer::TOKEN_STRING);
  std::string again;
  Check(syncer::PbLiteReadString(&again, &input));
  Check(again == value);
}

// Walks the array whose "[" was just consumed, appending what it meets.
bool WalkArray(ZeroCopyInputStream* input, bool quoted_numbers, int depth, std::string* trace) {
  if (depth > kMaxDepth) return false;
  // PbLiteNextIndex counts commas into this, so it starts at 0 for each array and must persist
  // across the loop. For "[null,5]" the null is skipped, the comma makes it 1, and the trace
  // becomes "@1n5]".
  int index = 0;
  for (;;) {
    syncer::PbLiteToken token;
    if (!syncer::PbLiteNextIndex(&index, &token, input)) return false;
    if (index < 0) {
      // The end of the array is reported with its "]" still unread; consuming it here lets the
      // enclosing array go on behind it.
      if (!syncer::PbLiteNextToken(true, &token, input)) return false;
      Check(token == syncer::TOKEN_ARRAY_END);
      trace->push_back(']');
      return true;
    }
    trace->append("@" + std::to_string(index));
    switch (token) {
      case syncer::TOKEN_ARRAY_START:
        // PbLiteNextIndex has seen this "[" but left it unread, so consuming it cannot fail.
        Check(syncer::PbLiteNextToken(true, &token, input));
        trace->push_back('[');
        if (!WalkArray(input, quoted_numbers, depth + 1, trace)) return false;
        break;
      case syncer::TOKEN_STRING: {
        std::string text;
        if (quoted_numbers) {
          // Reads both quotes itself, so unlike the string path below, the opening one must not be
          // consumed first.
          if (!syncer::PbLiteReadQuotedNumber(&text, input)) return false;
          trace->append("q" + text);
          CheckNumber(text);
          break;
        }
        Check(syncer::PbLiteNextToken(true, &token, input));
        if (!syncer::PbLiteReadString(&text, input)) return false;
        // The length keeps the trace unambiguous when the string itself contains text such as "]"
        // or "@1".
        trace->append("s" + std::to_string(text.size()) + ":" + text);
        CheckString(text);
        break;
      }
      case syncer::TOKEN_NUMBER: {
        std::string text;
        if (!syncer::PbLiteReadNumber(&text, input)) return false;
        trace->append("n" + text);
        CheckNumber(text);
        break;
      }
      case syncer::TOKEN_TRUE:
      case syncer::TOKEN_FALSE:
        // The word was already consumed by PbLiteNextIndex, so there is nothing left to read.
        trace->push_back(token == syncer::TOKEN_TRUE ? 't' : 'f');
        break;
      default:
        return false;
    }
  }
}

// The trace of a whole walk: what was read, whether it succeeded and how
// many bytes it consumed.
std::string Walk(const uint8_t* data, size_t size, int block_size, bool quoted_numbers) {
  // A block size of -1 hands out the whole input as one chunk.
  ArrayInputStream input(data, static_cast<int>(size), block_size);
  std::string trace;
  syncer::PbLiteToken token;
  bool ok = syncer::PbLiteNextToken(true, &token, &input) && token == syncer::TOKEN_ARRAY_START &&
            WalkArray(&input, quoted_numbers, 0, &trace);
  // The byte count is left out on failure because the stream's position then has no meaning; what
  // was read before the failure still stays in the trace and is compared. Bytes after the
  // outermost "]" are not looked at.
  trace.append(ok ? "|ok " + std::to_string(input.ByteCount()) : "|failed");
  return trace;
}

// The same walk through the in-memory reader.
bool WalkMemoryArray(syncer::PbLiteArrayReader* input, bool quoted_numbers, int depth,
                     std::string* trace) {
  if (depth > kMaxDepth) return false;
  int index = 0;
  for (;;) {
    syncer::PbLiteToken token;
    if (!input->NextIndex(&index, &token)) return false;
    if (index < 0) {
      if (!input->NextToken(true, &token)) return false;
      Check(token == syncer::TOKEN_ARRAY_END);
      trace->push_back(']');
      return true;
    }
    trace->append("@" + std::to_string(index));
    switch (token) {
      case syncer::TOKEN_ARRAY_START:
        Check(input->NextToken(true, &token));
        trace->push_back('[');
        if (!WalkMemoryArray(input, quoted_numbers, depth + 1, trace)) return false;
        break;
      case syncer::TOKEN_STRING: {
        // Here the opening quote is consumed in both modes, because ReadNumber takes only the bare
        // number.
        Check(input->NextToken(true, &token));
        if (quoted_numbers) {
          const char* begin;
          const char* end;
          if (!input->ReadNumber(&begin, &end)) return false;
          // The closing quote must follow the number directly, as PbLiteReadQuotedNumber demands;
          // anything else fails the walk.
          if (!input->NextToken(true, &token) || token != syncer::TOKEN_STRING) return false;
          // The value checks are not repeated in this walker: equal traces mean equal texts, which
          // the stream walk has already checked.
          trace->append("q" + std::string(begin, end));
          break;
        }
        std::string text;
        if (!input->ReadString(&text)) return false;
        trace->append("s" + std::to_string(text.size()) + ":" + text);
        break;
      }
      case syncer::TOKEN_NUMBER: {
        const char* begin;
        const char* end;
        if (!input->ReadNumber(&begin, &end)) return false;
        trace->append("n" + std::string(begin, end));
        break;
      }
      case syncer::TOKEN_TRUE:
      case syncer::TOKEN_FALSE:
        trace->push_back(token == syncer::TOKEN_TRUE ? 't' : 'f');
        break;
      default:
        return false;
    }
  }
}

std::string WalkMemory(const uint8_t* data, size_t size, bool quoted_numbers) {
  const char* text = reinterpret_cast<const char*>(data);
  syncer::PbLiteArrayReader input(text, static_cast<int>(size));
  std::string trace;
  syncer::PbLiteToken token;
  bool ok = input.NextToken(true, &token) && token == syncer::TOKEN_ARRAY_START &&
            WalkMemoryArray(&input, quoted_numbers, 0, &trace);
  // The distance from the start of the text matches ByteCount() in Walk, so both traces end alike
  // only if both readers stop at the same byte.
  trace.append(ok ? "|ok " + std::to_string(input.position() - text) : "|failed");
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is read below, so empty input is turned away; the upper bound of 1 MiB keeps
  // runs short and the casts of size to int in range.
  if (size == 0 || size > (1 << 20)) return 0;
  // Gives 2 to 17, as size 1 has its own walk. The low four bits pick it and the top bit picks the
  // mode: 0x83 gives blocks of 5 bytes and quoted numbers.
  const int block_size = 2 + data[0] % 16;
  const bool quoted_numbers = (data[0] & 0x80) != 0;
  ++data;
  --size;
  // The reference for the other three walks. With no text left after the first byte, its trace is
  // just "|failed".
  const std::string whole = Walk(data, size, -1, quoted_numbers);
  Check(Walk(data, size, 1, quoted_numbers) == whole);
  Check(Walk(data, size, block_size, quoted_numbers) == whole);
  Check(WalkMemory(data, size, quoted_numbers) == whole);
  return 0;
}
