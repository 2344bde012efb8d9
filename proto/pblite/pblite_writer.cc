// The pblite writers: raw bytes, array positions and escaped strings, on
// the PbLiteWriter cursor and as the stream functions of pblite.h.

#include "proto/pblite/pblite_writer.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "proto/pblite/pblite.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr size_t kStagingSize = 256;
constexpr size_t kLongestEscape = 6;

// Bytes copied as they are: ASCII 0x20-0x7F but the double quote and the
// backslash. Every other byte goes through PbLiteEscapeChar.
constexpr std::array<bool, 256> MakePlainTable() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}

constexpr std::array<bool, 256> kPlain = MakePlainTable();

// The end of the run of plain bytes that starts at |p|.
const char* ScanPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes 80-FF compare below 0x20 too.
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// How many escaped bytes of |value| before |failed| (the sequence that
// could not be escaped) the staged writer has passed on when it fails
// there: every staging buffer it flushed before that sequence.
size_t StagedBeforeFailure(const std::string& value, const char* failed) {
  size_t flushed = 0;
  size_t filled = 0;
  const char* cursor = value.data();
  const char* end = cursor + value.size();
  char out[kLongestEscape];
  for (;;) {
    if (kStagingSize - filled < kLongestEscape) {
      flushed += filled;
      filled = 0;
    }
    if (cursor >= failed) return flushed;
    size_t written;
    if (!PbLiteEscapeChar(&cursor, end, out, sizeof(out), &written)) return flushed;
    filled += written;
  }
}

}  // namespace

bool PbLiteEscapeChar(const char** cursor, const char* end, char* out, size_t out_size,
                      size_t* written) {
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
  } else if (c >= 0xC0 && c <= 0xDF && remaining >= 2 && ContinuationBytes(p, 1)) {
    source = *cursor;
    advance = length = 2;
  } else if (remaining >= 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
    // U+2028 and U+2029 end lines in JavaScript source.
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

char PbLiteWriter::no_room_;

PbLiteWriter::PbLiteWriter(std::string* target)
    : pos_(buffer_), end_(buffer_ + kBufferSize), string_(target) {}

PbLiteWriter::PbLiteWriter(ZeroCopyOutputStream* stream) : stream_(stream) {}

PbLiteWriter::~PbLiteWriter() { Finish(); }

void PbLiteWriter::FlushToString() {
  string_->append(buffer_, static_cast<size_t>(pos_ - buffer_));
  pos_ = buffer_;
}

void PbLiteWriter::Finish() {
  if (finished_) return;
  finished_ = true;
  if (string_ != nullptr) {
    FlushToString();
  } else if (pos_ != end_) {
    stream_->BackUp(static_cast<int>(end_ - pos_));
  }
  pos_ = end_ = &no_room_;
}

bool PbLiteWriter::Refill(size_t size) {
  if (finished_) return false;
  if (string_ != nullptr) {
    FlushToString();
    return size <= kBufferSize;
  }
  // A stream hands out room only in whole buffers: give back the rest of
  // this one first, which the next buffer then starts with.
  if (pos_ != end_) stream_->BackUp(static_cast<int>(end_ - pos_));
  pos_ = end_ = &no_room_;
  void* buffer;
  int capacity;
  do {
    if (!stream_->Next(&buffer, &capacity)) return false;
  } while (capacity <= 0);
  pos_ = static_cast<char*>(buffer);
  end_ = pos_ + capacity;
  return true;
}

bool PbLiteWriter::WriteRawSlow(const char* data, size_t size) {
  if (string_ != nullptr) {
    if (finished_) return false;
    FlushToString();
    if (size > kBufferSize / 2) {
      string_->append(data, size);
    } else {
      memcpy(pos_, data, size);
      pos_ += size;
    }
    return true;
  }
  while (size > 0) {
    if (pos_ == end_ && !Refill(1)) return false;
    const size_t n = std::min(size, static_cast<size_t>(end_ - pos_));
    memcpy(pos_, data, n);
    pos_ += n;
    data += n;
    size -= n;
  }
  return true;
}

bool PbLiteWriter::WriteIndexSlow(uint32_t index, uint32_t* next_index) {
  if (*next_index > index) return false;
  // Positions before |index| that hold no value: "null", each after a
  // comma but the very first, then the comma before the value.
  static constexpr char kNulls[] =
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null"
      ",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null";
  constexpr uint32_t kNullsHeld = (sizeof(kNulls) - 1) / 5;
  uint32_t gap = index - *next_index;
  if (gap > 0 && *next_index == 0) {
    if (!WriteRaw("null", 4)) return false;
    --gap;
  }
  if (gap <= kNullsHeld && Reserve(5 * gap + 1)) {
    memcpy(pos_, kNulls, 5 * gap);
    pos_ += 5 * gap;
    *pos_++ = ',';
    *next_index = index + 1;
    return true;
  }
  while (gap > 0) {
    const uint32_t n = std::min(gap, kNullsHeld);
    if (!WriteRaw(kNulls, 5 * n)) return false;
    gap -= n;
  }
  if (!WriteChar(',')) return false;
  *next_index = index + 1;
  return true;
}

bool PbLiteWriter::WriteString(const std::string& value) {
  return string_ != nullptr ? WriteStringToString(value) : WriteStringStaged(value);
}

bool PbLiteWriter::WriteStringToString(const std::string& value) {
  if (!WriteChar('"')) return false;
  // Where the value's text starts, counted in the whole output.
  const size_t value_start = string_->size() + static_cast<size_t>(pos_ - buffer_);
  const char* cursor = value.data();
  const char* end = cursor + value.size();
  while (cursor < end) {
    const char* run_end = ScanPlain(cursor, end);
    if (!WriteRaw(cursor, static_cast<size_t>(run_end - cursor))) return false;
    cursor = run_end;
    if (cursor == end) break;
    if (!Reserve(kLongestEscape)) return false;
    const unsigned char c = static_cast<unsigned char>(*cursor);
    if (c < 0x80) {
      // A control byte, quote or backslash.
      if (const char e = ShortEscape(c)) {
        pos_[0] = '\\';
        pos_[1] = e;
        pos_ += 2;
      } else {
        pos_ += FormatUnicodeEscape(c, pos_);
      }
      ++cursor;
      continue;
    }
    // Two- and three-byte characters are copied (but for U+2028 and
    // U+2029); everything else goes through PbLiteEscapeChar.
    const size_t left = static_cast<size_t>(end - cursor);
    const unsigned char c1 = left >= 2 ? static_cast<unsigned char>(cursor[1]) : 0;
    if (c >= 0xC0 && c <= 0xDF && (c1 & 0xC0) == 0x80) {
      memcpy(pos_, cursor, 2);
      pos_ += 2;
      cursor += 2;
      continue;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 3 && (c1 & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(cursor[2]) & 0xC0) == 0x80 &&
        !(c == 0xE2 && c1 == 0x80 && (static_cast<unsigned char>(cursor[2]) & 0xFE) == 0xA8)) {
      memcpy(pos_, cursor, 3);
      pos_ += 3;
      cursor += 3;
      continue;
    }
    size_t written;
    const char* sequence = cursor;
    if (!PbLiteEscapeChar(&cursor, end, pos_, kLongestEscape, &written)) {
      // Leave what the staged writer would have passed on by then.
      const size_t kept = value_start + StagedBeforeFailure(value, sequence);
      if (kept >= string_->size()) {
        pos_ = buffer_ + (kept - string_->size());
      } else {
        string_->resize(kept);
        pos_ = buffer_;
      }
      return false;
    }
    pos_ += written;
  }
  return WriteChar('"');
}

bool PbLiteWriter::WriteStringStaged(const std::string& value) {
  if (!WriteChar('"')) return false;
  char staging[kStagingSize];
  size_t filled = 0;
  const char* cursor = value.data();
  const char* end = cursor + value.size();
  while (cursor < end) {
    if (kStagingSize - filled < kLongestEscape) {
      if (!WriteRaw(staging, filled)) return false;
      filled = 0;
    }
    const char* run_end = ScanPlain(cursor, end);
    if (run_end != cursor) {
      // Plain bytes escape to themselves: take as many as the staging
      // buffer holds before its next flush point.
      const size_t room = kStagingSize - kLongestEscape + 1 - filled;
      const size_t n = std::min(static_cast<size_t>(run_end - cursor), room);
      memcpy(staging + filled, cursor, n);
      filled += n;
      cursor += n;
      continue;
    }
    size_t written;
    if (!PbLiteEscapeChar(&cursor, end, staging + filled, kStagingSize - filled, &written)) {
      return false;
    }
    filled += written;
  }
  if (filled == kStagingSize) {
    if (!WriteRaw(staging, filled)) return false;
    filled = 0;
  }
  staging[filled++] = '"';
  return WriteRaw(staging, filled);
}

bool PbLiteWriteRaw(const void* data, int size, ZeroCopyOutputStream* output) {
  if (size < 0) return false;
  PbLiteWriter writer(output);
  return writer.WriteRaw(static_cast<const char*>(data), static_cast<size_t>(size));
}

bool PbLiteWriteIndex(uint32_t index, uint32_t* next_index, ZeroCopyOutputStream* output) {
  if (*next_index > index) return false;
  PbLiteWriter writer(output);
  return writer.WriteIndex(index, next_index);
}

bool PbLiteWriteString(const std::string& value, ZeroCopyOutputStream* output) {
  PbLiteWriter writer(output);
  return writer.WriteString(value);
}

}  // namespace syncer
