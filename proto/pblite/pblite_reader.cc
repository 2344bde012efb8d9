// The pblite tokenizer and the readers of numbers and strings. Each stream
// reader walks the stream's own chunks and keeps its progress in a small
// state machine, so a token, number or escape may be split across any
// number of chunks; at the end it gives back with BackUp() the unconsumed
// rest of the last chunk. PbLiteArrayReader does the same on one range in
// memory, where nothing is split.

#include "proto/pblite/pblite_reader.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "proto/pblite/pblite_values.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace syncer {

namespace {

using google::protobuf::io::ZeroCopyInputStream;

// Hands out the next chunk that holds at least one byte.
bool NextChunk(ZeroCopyInputStream* input, const char** data, int* size) {
  const void* chunk;
  // A stream may return an empty chunk without being at its end. Skipping those lets callers look
  // at the first byte without checking the size.
  do {
    // The end of the stream and a read error both arrive here as false, so callers cannot tell
    // them apart.
    if (!input->Next(&chunk, size)) return false;
  } while (*size <= 0);
  *data = static_cast<const char*>(chunk);
  return true;
}

// The word a token starting with |c| must spell, if any.
const char* WordStartingWith(char c, PbLiteToken* token) {
  // Only the first letter is judged here; PbLiteNextToken compares the rest.
  switch (c) {
    case 'n':
      *token = TOKEN_NULL;
      return "null";
    case 't':
      *token = TOKEN_TRUE;
      return "true";
    case 'f':
      *token = TOKEN_FALSE;
      return "false";
    default:
      // The token is left unset in this case, so the caller must test for nullptr before using it.
      return nullptr;
  }
}

// The bytes that may follow a number. Anything else, a space included, makes the number fail; the
// quote is there for quoted numbers.
bool IsNumberEnd(char c) { return c == '"' || c == ',' || c == '}' || c == ']'; }

// Gives 0 to 15, or -1 for a byte that is no hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends |code| (a Unicode scalar value) in UTF-8.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    // Two bytes carry 5 and 6 bits: 0xE9 becomes C3 A9.
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC. Surrogates would fall in this
    // range, so Hex() sorts them out before calling.
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    // Four bytes, reached only by joined surrogate pairs: 0x1F600 becomes F0 9F 98 80.
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

constexpr uint32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(uint32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool IsLowSurrogate(uint32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// Unescapes a string value byte by byte; the state survives chunk ends.
class StringUnescaper {
 public:
  // kMore asks for the next byte, kDone means the closing quote was just taken, and kFailed means
  // a bad escape; the readers stop feeding after either of the last two.
  enum Result { kMore, kDone, kFailed };

  // The string is borrowed and appended to, so it must outlive this object and keeps any text it
  // already had.
  explicit StringUnescaper(std::string* value) : value_(value) {}

  Result Feed(char c) {
    switch (state_) {
      case kNormal:
        if (c == '"') return kDone;
        if (c == '\\') {
          state_ = kEscape;
        } else {
          // Bytes are copied as they come, so UTF-8 sequences of several bytes need no state of
          // their own.
          value_->push_back(c);
        }
        return kMore;
      case kEscape:
        return Escape(c);
      case kHex:
        return Hex(c);
      // A high surrogate is complete and waits for its partner, which can only begin with a
      // backslash.
      case kAfterHigh:
        if (c == '\\') {
          state_ = kAfterHighEscape;
          return kMore;
        }
        // The replacement character must go out before the byte is handled, to keep the text in
        // order. The state must be kNormal before feeding the byte again, or the call would
        // recurse without end; the byte may well be the closing quote.
        DropPendingHigh();
        state_ = kNormal;
        return Feed(c);
      case kAfterHighEscape:
        if (c == 'u') {
          // The pending high surrogate is kept while the next four digits are read, so that Hex()
          // can join the two.
          StartHex();
          return kMore;
        }
        DropPendingHigh();
        return Escape(c);
    }
    return kFailed;
  }

  // True in the plain state, where runs of ordinary bytes may be copied
  // without going through Feed().
  bool InNormalState() const { return state_ == kNormal; }

 private:
  enum State { kNormal, kEscape, kHex, kAfterHigh, kAfterHighEscape };

  Result Escape(char c) {
    state_ = kNormal;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        value_->push_back(c);
        return kMore;
      case 'b':
        value_->push_back('\b');
        return kMore;
      case 'f':
        value_->push_back('\f');
        return kMore;
      case 'n':
        value_->push_back('\n');
        return kMore;
      case 'r':
        value_->push_back('\r');
        return kMore;
      case 't':
        value_->push_back('\t');
        return kMore;
      case 'u':
        StartHex();
        return kMore;
      default:
        // An unknown escape fails the whole string; it is not copied through.
        return kFailed;
    }
  }

  void StartHex() {
    state_ = kHex;
    hex_digits_ = 0;
    code_ = 0;
  }

  Result Hex(char c) {
    int digit = HexValue(c);
    if (digit < 0) return kFailed;
    // With four digits the code stays at or below 0xFFFF. The digits 00e9 build up as 0, 0, 14,
    // 233.
    code_ = code_ * 16 + static_cast<uint32_t>(digit);
    if (++hex_digits_ < 4) return kMore;
    state_ = kNormal;
    if (pending_high_ != 0) {
      if (IsLowSurrogate(code_)) {
        AppendUtf8(0x10000 + ((pending_high_ - 0xD800) << 10) + (code_ - 0xDC00), value_);
        pending_high_ = 0;
        return kMore;
      }
      DropPendingHigh();
    }
    if (IsHighSurrogate(code_)) {
      pending_high_ = code_;
      state_ = kAfterHigh;
    } else if (IsLowSurrogate(code_)) {
      // A low surrogate without a high one before it has no character to stand for.
      AppendUtf8(kReplacementCharacter, value_);
    } else {
      AppendUtf8(code_, value_);
    }
    return kMore;
  }

  // A high surrogate that no low surrogate follows stands for nothing that
  // UTF-8 can hold.
  void DropPendingHigh() {
    AppendUtf8(kReplacementCharacter, value_);
    pending_high_ = 0;
  }

  std::string* value_;
  State state_ = kNormal;
  int hex_digits_ = 0;
  uint32_t code_ = 0;
  // Zero means none is pending, which cannot clash with a real value because high surrogates start
  // at 0xD800.
  uint32_t pending_high_ = 0;
};

}  // namespace

// The consume flag matters only for brackets, commas and quotes: words are always consumed and
// numbers never are. A clean end returns true with TOKEN_END, so callers must check the token as
// well as the result.
bool PbLiteNextToken(bool consume, PbLiteToken* token, ZeroCopyInputStream* input) {
  *token = TOKEN_END;
  constexpr int kWindow = 5;  // the length of "false"
  char window[kWindow];
  int filled = 0;
  for (;;) {
    const char* chunk;
    int size;
    if (!NextChunk(input, &chunk, &size)) {
      // Nothing at all is a clean end; part of a word is not.
      return filled == 0;
    }
    // Counts the window bytes that came from earlier chunks; the BackUp() below needs it.
    const int chunk_start = filled;
    const int take = std::min(size, kWindow - filled);
    memcpy(window + filled, chunk, take);
    filled += take;

    PbLiteToken kind;
    int consumed = 0;
    switch (window[0]) {
      case '[':
        kind = TOKEN_ARRAY_START;
        consumed = consume ? 1 : 0;
        break;
      case ']':
        kind = TOKEN_ARRAY_END;
        consumed = consume ? 1 : 0;
        break;
      case ',':
        kind = TOKEN_COMMA;
        consumed = consume ? 1 : 0;
        break;
      case '"':
        kind = TOKEN_STRING;
        consumed = consume ? 1 : 0;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
      case 'I':
        kind = TOKEN_NUMBER;
        // Nothing is consumed whatever the flag says, since the number reader needs the first
        // byte.
        break;
      default: {
        const char* word = WordStartingWith(window[0], &kind);
        if (word == nullptr) return false;
        const int length = static_cast<int>(strlen(word));
        // Compares only what has arrived, so a wrong letter fails without fetching another chunk.
        if (memcmp(window, word, std::min(filled, length)) != 0) return false;
        // A short window means this chunk is used up: gather the rest of
        // the word from the next ones.
        if (filled < length) continue;
        consumed = length;
        break;
      }
    }
    *token = kind;
    // Only the bytes of the last chunk can be given back; a token that
    // spans chunks is a word, consumed whole.
    input->BackUp(size - (consumed - chunk_start));
    return true;
  }
}

// Moves from the current position to the next value that is present, counting commas. After the
// "[" of "[null,5,,7]" the first call stops at index 1; once the 5 is read, the second stops at
// index 3. The caller must pass the same index back each time.
bool PbLiteNextIndex(int* index, PbLiteToken* token, ZeroCopyInputStream* input) {
  for (;;) {
    if (!PbLiteNextToken(false, token, input)) return false;
    switch (*token) {
      case TOKEN_NULL:
        // The look-ahead already consumed the word, so looping is enough; the comma after it moves
        // the index.
        break;
      case TOKEN_COMMA:
        // The first look left the comma in the stream, so it is taken here.
        if (!PbLiteNextToken(true, token, input) || *token != TOKEN_COMMA) {
          return false;
        }
        // Keeps the increment from overflowing a signed int.
        if (*index == INT_MAX) return false;
        ++*index;
        break;
      case TOKEN_ARRAY_END:
        *index = -1;
        // The "]" stays unread for PbLiteReadArrayEnd; the index of -1 tells the caller to stop.
        return true;
      case TOKEN_END:
        return false;
      default:
        // The value is still unread, except true and false, which now exist only in the token.
        return true;
    }
  }
}

// Appends the number's text and leaves the byte that ends it in the stream. The state lives
// outside the chunk loop, so a number may break off at any byte and go on in the next chunk.
bool PbLiteReadNumber(std::string* text, ZeroCopyInputStream* input) {
  enum State {
    kStart,
    kMinus,
    kZero,
    kInteger,
    kFraction,
    kExponent,
    kExponentSign,
    kExponentDigits,
    kInfinity,
  };
  static const char kInfinityWord[] = "Infinity";
  constexpr int kInfinityLength = sizeof(kInfinityWord) - 1;

  State state = kStart;
  int infinity_matched = 0;
  for (;;) {
    const char* chunk;
    int size;
    // A number is complete only once the byte after it is seen, so input that stops right after
    // the digits fails.
    if (!NextChunk(input, &chunk, &size)) return false;
    int run_start = 0;  // first byte of |chunk| not yet appended to |text|
    for (int i = 0; i < size; ++i) {
      const char c = chunk[i];
      const bool digit = c >= '0' && c <= '9';
      bool ends = false;
      switch (state) {
        case kStart:
          if (c == 'I') {
            state = kInfinity;
            infinity_matched = 1;
            run_start = i + 1;
            continue;
          }
          [[fallthrough]];
        case kMinus:
          // The state test refuses a second minus; after the first one a digit must come.
          if (c == '-' && state == kStart) {
            state = kMinus;
          } else if (c == '0') {
            state = kZero;
          } else if (digit) {
            state = kInteger;
          } else {
            return false;
          }
          break;
        case kInteger:
        case kZero:
          // A digit after a leading zero falls through to the end check and fails there, so 012 is
          // refused.
          if (digit && state == kInteger) {
          } else if (c == '.') {
            state = kFraction;
          } else if (c == 'e' || c == 'E') {
            state = kExponent;
          } else {
            ends = true;
          }
          break;
        case kFraction:
          if (digit) {
          } else if (c == 'e' || c == 'E') {
            state = kExponent;
          } else {
            ends = true;
          }
          break;
        // Unlike a fraction, an exponent must have at least one digit, with or without a sign.
        case kExponent:
          if (c == '+' || c == '-') {
            state = kExponentSign;
          } else if (digit) {
            state = kExponentDigits;
          } else {
            return false;
          }
          break;
        case kExponentSign:
          if (!digit) return false;
          state = kExponentDigits;
          break;
        case kExponentDigits:
          if (!digit) ends = true;
          break;
        case kInfinity:
          if (c != kInfinityWord[infinity_matched]) return false;
          if (++infinity_matched == kInfinityLength) {
            // The word is replaced by "inf" as the text handed to the caller. The function returns
            // at the last letter, while digits end only at the byte after them.
            text->append("inf");
            input->BackUp(size - i - 1);
            return true;
          }
          continue;
      }
      if (ends) {
        if (!IsNumberEnd(c)) return false;
        text->append(chunk + run_start, i - run_start);
        // The ending byte goes back too: in the chunk "12,3]" i is 2, "12" is appended and 3 bytes
        // are returned.
        input->BackUp(size - i);
        return true;
      }
    }
    // The chunk is used up in the middle of the number, so its part is saved before the next chunk
    // replaces it.
    if (state != kInfinity) text->append(chunk + run_start, size - run_start);
  }
}

bool PbLiteReadQuotedNumber(std::string* text, ZeroCopyInputStream* input) {
  PbLiteToken token;
  if (!PbLiteNextToken(true, &token, input) || token != TOKEN_STRING) {
    return false;
  }
  if (!PbLiteReadNumber(text, input)) return false;
  // PbLiteReadNumber stops at several kinds of byte, so this check is what insists on the closing
  // quote.
  return PbLiteNextToken(true, &token, input) && token == TOKEN_STRING;
}

// The opening quote must already be consumed. On failure the text decoded so far stays in the
// string.
bool PbLiteReadString(std::string* value, ZeroCopyInputStream* input) {
  StringUnescaper unescaper(value);
  for (;;) {
    const char* chunk;
    int size;
    if (!NextChunk(input, &chunk, &size)) return false;
    int i = 0;
    while (i < size) {
      // Only plain text may be copied in bulk; inside an escape each byte has to pass through
      // Feed().
      if (unescaper.InNormalState()) {
        // Copy the run of plain bytes up to the next quote or backslash.
        int run = i;
        while (run < size && chunk[run] != '"' && chunk[run] != '\\') ++run;
        value->append(chunk + i, run - i);
        i = run;
        if (i == size) break;
      }
      switch (unescaper.Feed(chunk[i++])) {
        case StringUnescaper::kMore:
          break;
        case StringUnescaper::kDone:
          // The index has already moved past the closing quote, so only what follows the quote
          // goes back.
          input->BackUp(size - i);
          return true;
        case StringUnescaper::kFailed:
          return false;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// PbLiteArrayReader.

namespace {

// The first double quote or backslash in [p, end), or end.
const char* FindQuoteOrBackslash(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // A load takes 16 bytes, so this bound keeps it inside the range; the shorter tail is left to
  // the byte loop.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    // Bit k of the mask stands for byte k, so the lowest set bit is the first match: hits at bytes
    // 5 and 9 give 0x220, and the count of trailing zeros is 5.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\') ++p;
  return p;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number that starts at |p|, by the rules of PbLiteReadNumber: sets
// |*number_end| past its text and leaves the byte after it. Sets
// |*infinity| for the word Infinity instead.
bool ScanNumber(const char* p, const char* end, const char** number_end, bool* infinity) {
  static const char kInfinityWord[] = "Infinity";
  constexpr size_t kInfinityLength = sizeof(kInfinityWord) - 1;
  *infinity = false;
  if (p == end) return false;
  if (*p == 'I') {
    // The length is tested first so that the comparison does not run past the end.
    if (static_cast<size_t>(end - p) < kInfinityLength ||
        memcmp(p, kInfinityWord, kInfinityLength) != 0) {
      return false;
    }
    *infinity = true;
    *number_end = p + kInfinityLength;
    return true;
  }
  if (*p == '-') ++p;
  if (p == end) return false;
  // A leading zero stands alone: in 012 the scan stops at the 1, which may not end a number.
  if (*p == '0') {
    ++p;
  } else if (IsDigit(*p)) {
    while (++p < end && IsDigit(*p)) {
    }
  } else {
    return false;
  }
  if (p < end && *p == '.') {
    while (++p < end && IsDigit(*p)) {
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !IsDigit(*p)) return false;
    while (++p < end && IsDigit(*p)) {
    }
  }
  // The number must be followed by a byte that may end it.
  if (p == end || !IsNumberEnd(*p)) return false;
  *number_end = p;
  return true;
}

// Lies in static storage because ReadNumber hands out pointers to it that outlive the call.
constexpr char kInfinityText[] = "inf";

}  // namespace

bool PbLiteArrayReader::NextToken(bool consume, PbLiteToken* token) {
  *token = TOKEN_END;
  // An empty rest counts as success with TOKEN_END, as in PbLiteNextToken.
  if (pos_ == end_) return true;
  switch (*pos_) {
    case '[':
      *token = TOKEN_ARRAY_START;
      break;
    case ']':
      *token = TOKEN_ARRAY_END;
      break;
    case ',':
      *token = TOKEN_COMMA;
      break;
    case '"':
      *token = TOKEN_STRING;
      break;
    case 'n':
      if (!ConsumeWord("null", 4)) return false;
      *token = TOKEN_NULL;
      return true;
    default:
      // Returning from here skips the increment below, so numbers stay unread even when consume is
      // set.
      return NextValueToken(token);
  }
  if (consume) ++pos_;
  return true;
}

// Reads the current byte without a bounds check, so the caller must know that the input is not at
// its end. Null, commas and "]" fail here because they do not start a value.
bool PbLiteArrayReader::NextValueToken(PbLiteToken* token) {
  switch (*pos_) {
    case '[':
      *token = TOKEN_ARRAY_START;
      return true;
    case '"':
      *token = TOKEN_STRING;
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case 'I':
      *token = TOKEN_NUMBER;
      return true;
    case 't':
      if (!ConsumeWord("true", 4)) return false;
      *token = TOKEN_TRUE;
      return true;
    case 'f':
      if (!ConsumeWord("false", 5)) return false;
      *token = TOKEN_FALSE;
      return true;
    default:
      return false;
  }
}

// The range points into the input itself, with no copy, or to the constant text for Infinity. On
// failure the position does not move.
bool PbLiteArrayReader::ReadNumber(const char** begin, const char** end) {
  bool infinity;
  const char* number_end;
  if (!ScanNumber(pos_, end_, &number_end, &infinity)) return false;
  if (infinity) {
    *begin = kInfinityText;
    *end = kInfinityText + 3;
  } else {
    *begin = pos_;
    *end = number_end;
  }
  pos_ = number_end;
  return true;
}

template <typename Int>
bool PbLiteArrayReader::ReadInteger(Int* value) {
  const char* begin;
  const char* end;
  // The scan also accepts text such as 1.5, so whether it is an integer that fits is left to
  // PbLiteParseInteger. By then the position is past the number even if the parse fails.
  return ReadNumber(&begin, &end) && PbLiteParseInteger(begin, end, value);
}

template <typename Float>
bool PbLiteArrayReader::ReadFloating(Float* value) {
  const char* begin;
  const char* end;
  return ReadNumber(&begin, &end) && PbLiteParseFloating(begin, end, value);
}

bool PbLiteArrayReader::ReadInt32(int32_t* value) { return ReadInteger(value); }
bool PbLiteArrayReader::ReadUint32(uint32_t* value) { return ReadInteger(value); }
bool PbLiteArrayReader::ReadInt64(int64_t* value) { return ReadInteger(value); }
bool PbLiteArrayReader::ReadUint64(uint64_t* value) { return ReadInteger(value); }
bool PbLiteArrayReader::ReadDouble(double* value) { return ReadFloating(value); }
bool PbLiteArrayReader::ReadFloat(float* value) { return ReadFloating(value); }

bool PbLiteArrayReader::ReadQuotedUint64(uint64_t* value) {
  // The steps run left to right and stop at the first failure, so the number is read only after
  // the opening quote.
  return Expect('"') && ReadInteger(value) && Expect('"');
}

// The token must be the one just returned for this value. In the word form it holds the whole
// answer and the input is not touched.
bool PbLiteArrayReader::ReadBool(bool numeric_bools, PbLiteToken token, bool* value) {
  if (!numeric_bools) {
    if (token != TOKEN_TRUE && token != TOKEN_FALSE) return false;
    *value = token == TOKEN_TRUE;
    return true;
  }
  const char* begin;
  const char* end;
  if (token != TOKEN_NUMBER || !ReadNumber(&begin, &end)) return false;
  // Exactly one character, 0 or 1, is accepted; 1.0, -0 and 1e0 are valid numbers but fail here on
  // their length.
  if (end - begin != 1 || (*begin != '0' && *begin != '1')) return false;
  *value = *begin == '1';
  return true;
}

bool PbLiteArrayReader::ReadString(std::string* value) {
  StringUnescaper unescaper(value);
  for (;;) {
    if (unescaper.InNormalState()) {
      // Copy the run of plain bytes up to the next quote or backslash.
      const char* run_end = FindQuoteOrBackslash(pos_, end_);
      value->append(pos_, static_cast<size_t>(run_end - pos_));
      pos_ = run_end;
    }
    // The input ended before a closing quote, either in plain text or inside an escape.
    if (pos_ == end_) return false;
    // The position moves past the byte before the result is judged, so on kDone it is already
    // behind the closing quote.
    switch (unescaper.Feed(*pos_++)) {
      case StringUnescaper::kMore:
        break;
      case StringUnescaper::kDone:
        return true;
      case StringUnescaper::kFailed:
        return false;
    }
  }
}

}  // namespace syncer
