// The pblite writers: raw bytes, array positions and escaped strings.

#include "proto/pblite/pblite.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cstring>

namespace syncer {

namespace {

using google::protobuf::io::ZeroCopyOutputStream;

const char kHexDigits[] = "0123456789abcdef";

// Writes "\u" and |code| as four lower-case hex digits.
size_t FormatUnicodeEscape(unsigned code, char* out) {
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kHexDigits[(code >> 12) & 0xF];
  out[3] = kHexDigits[(code >> 8) & 0xF];
  out[4] = kHexDigits[(code >> 4) & 0xF];
  out[5] = kHexDigits[code & 0xF];
  return 6;
}

// Characters of the escape for an ASCII byte: 0 when it is copied as is.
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

// Whether the |count| bytes after a lead byte are continuation bytes. A
// quote or backslash copied as part of a "sequence" would end the string
// or start an escape, so such values are not written at all.
bool ContinuationBytes(const unsigned char* p, size_t count) {
  for (size_t i = 1; i <= count; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

bool PbLiteEscapeChar(const char** cursor, const char* end, char* out,
                      size_t out_size, size_t* written) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  if (*cursor >= end) return false;
  const size_t remaining = static_cast<size_t>(end - *cursor);
  const unsigned char c = p[0];
  char escape[6];
  const char* source = escape;  // the bytes that go to |out|
  size_t length = 0;            // their number
  size_t advance = 0;           // bytes of the value they stand for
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
  } else if (c >= 0xC0 && c <= 0xDF && remaining >= 2 &&
             ContinuationBytes(p, 1)) {
    source = *cursor;
    advance = length = 2;
  } else if (remaining >= 3 && c == 0xE2 && p[1] == 0x80 &&
             (p[2] == 0xA8 || p[2] == 0xA9)) {
    // U+2028 and U+2029 end lines in JavaScript source.
    advance = 3;
    length = FormatUnicodeEscape(p[2] == 0xA8 ? 0x2028 : 0x2029, escape);
  } else if (c >= 0xE0 && c <= 0xEF && remaining >= 3 &&
             ContinuationBytes(p, 2)) {
    source = *cursor;
    advance = length = 3;
  } else if (c >= 0xF0 && c <= 0xF7 && remaining >= 4 &&
             ContinuationBytes(p, 3)) {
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

bool PbLiteWriteRaw(const void* data, int size, ZeroCopyOutputStream* output) {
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

bool PbLiteWriteIndex(uint32_t index, uint32_t* next_index,
                      ZeroCopyOutputStream* output) {
  if (*next_index > index) return false;
  // Positions before |index| that hold no value: "null", each after a
  // comma but the very first. Batched so long gaps cost few stream calls.
  char buffer[256];
  size_t filled = 0;
  while (*next_index < index) {
    if (filled + 5 > sizeof(buffer)) {
      if (!PbLiteWriteRaw(buffer, static_cast<int>(filled), output)) {
        return false;
      }
      filled = 0;
    }
    if (*next_index != 0) buffer[filled++] = ',';
    memcpy(buffer + filled, "null", 4);
    filled += 4;
    ++*next_index;
  }
  buffer[filled++] = ',';
  *next_index = index + 1;
  return PbLiteWriteRaw(buffer, static_cast<int>(filled), output);
}

bool PbLiteWriteString(const std::string& value, ZeroCopyOutputStream* output) {
  constexpr size_t kStagingSize = 256;
  constexpr size_t kLongestEscape = 6;
  if (!PbLiteWriteRaw("\"", 1, output)) return false;
  char staging[kStagingSize];
  size_t filled = 0;
  const char* cursor = value.data();
  const char* end = cursor + value.size();
  while (cursor < end) {
    if (kStagingSize - filled < kLongestEscape) {
      if (!PbLiteWriteRaw(staging, static_cast<int>(filled), output)) {
        return false;
      }
      filled = 0;
    }
    size_t written;
    if (!PbLiteEscapeChar(&cursor, end, staging + filled,
                          kStagingSize - filled, &written)) {
      return false;
    }
    filled += written;
  }
  if (filled == kStagingSize) {
    if (!PbLiteWriteRaw(staging, static_cast<int>(filled), output)) {
      return false;
    }
    filled = 0;
  }
  staging[filled++] = '"';
  return PbLiteWriteRaw(staging, static_cast<int>(filled), output);
}

}  // namespace syncer
