// pblite: the JSON-array text form of protobuf messages, in which the
// element at array position n holds the value of field number n.
//
// These are the shared tokenizer, readers and writers behind every
// message's generated pblite methods. Readers take their bytes from a
// ZeroCopyInputStream and give back with BackUp() every byte that they
// looked at but did not consume, so the next reader starts at the first
// unconsumed byte; their results never depend on how the stream splits
// its bytes into chunks. Writers fill the buffers that a
// ZeroCopyOutputStream hands out. No function keeps state of its own,
// throws or logs; each returns false on malformed input or a failed
// stream. After a failed read the stream's position has no meaning.
//
// The generated methods read and write through the cursors of
// pblite_reader.h and pblite_writer.h, which do what these functions do
// without a stream call per token; these functions are the stream path
// of those cursors.
//
// Number conversions do not depend on the process locale.

#ifndef SYNCER_PROTO_PBLITE_PBLITE_H_
#define SYNCER_PROTO_PBLITE_PBLITE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace google {
namespace protobuf {
namespace io {
class ZeroCopyInputStream;
class ZeroCopyOutputStream;
}  // namespace io
}  // namespace protobuf
}  // namespace google

namespace syncer {

// The kind of the next token, decided by its first byte.
enum PbLiteToken {
  TOKEN_END = 0,      // the input ended before any byte
  TOKEN_ARRAY_START,  // "["
  TOKEN_ARRAY_END,    // "]"
  TOKEN_COMMA,        // ","
  TOKEN_STRING,       // a double quote (opening or closing)
  TOKEN_NUMBER,       // "-", "0"-"9" or "I" (of "Infinity"); never consumed
  TOKEN_NULL,         // "null"; always consumed
  TOKEN_TRUE,         // "true"; always consumed
  TOKEN_FALSE,        // "false"; always consumed
};

// ---------------------------------------------------------------------------
// Tokenizer and readers.

// Classifies the next token into |*token|. With |consume| set, a bracket,
// comma or quote is consumed; a number is never consumed; the words null,
// true and false are always consumed. An empty input gives TOKEN_END and
// succeeds; an input that ends inside a word, whitespace, "{", "}", "+",
// "." or an unknown letter fails.
bool PbLiteNextToken(bool consume, PbLiteToken* token,
                     google::protobuf::io::ZeroCopyInputStream* input);

// Skips nulls and commas up to the next value of the current array, adding
// one to |*index| per comma. Stops at the next value with its kind in
// |*token| (a "[", quote or number stays unread; true and false are
// consumed), or at the array's "]" with |*index| set to -1 and the "]"
// left unread. The caller sets |*index| to 0 after consuming the array's
// "[" and keeps it between calls. Fails at the end of the input.
bool PbLiteNextIndex(int* index, PbLiteToken* token,
                     google::protobuf::io::ZeroCopyInputStream* input);

// Appends the text of the number at the stream's position to |*text|
// ("inf" for the word Infinity). Accepts an optional "-", "0" or a digit
// 1-9 and more digits, an optional "." with any digits, and an optional
// exponent ("e" or "E", an optional sign, at least one digit). The byte
// after the number must be a double quote, ",", "}" or "]" and is left
// unread; a number that runs to the end of the input fails.
bool PbLiteReadNumber(std::string* text, google::protobuf::io::ZeroCopyInputStream* input);

// Reads a double quote, a number (as PbLiteReadNumber) and a double quote.
bool PbLiteReadQuotedNumber(std::string* text, google::protobuf::io::ZeroCopyInputStream* input);

// Called after the opening quote of a string was consumed: appends the
// unescaped bytes to |*value| and consumes the closing quote. Bytes other
// than escapes are copied unchanged. Escapes: \" \\ \/ \b \f \n \r \t and
// \uXXXX (exactly four hex digits), appended as UTF-8. A \u escape of a
// high surrogate directly followed by one of a low surrogate gives the one
// four-byte character of the pair; a surrogate escape without its partner
// gives U+FFFD (EF BF BD), so the value never holds invalid UTF-8 made by
// an escape. Fails at any other escape and at the end of the input.
bool PbLiteReadString(std::string* value, google::protobuf::io::ZeroCopyInputStream* input);

// ---------------------------------------------------------------------------
// Writers.

// Escapes the one UTF-8 sequence at |*cursor| (before |end|) into |out|,
// sets |*written| to the number of bytes put there and advances |*cursor|
// past the sequence. Control bytes become \b \t \n \f \r or \u00XX, a
// double quote and a backslash get a backslash before them, U+2028 and
// U+2029 become \u2028 and \u2029; any other character is copied (overlong
// and surrogate encodings included). Fails on a byte that cannot start a
// sequence (80-BF, F8-FF), a lead byte not followed by enough continuation
// bytes (80-BF) before |end|, at |end| itself, or when |out_size| cannot hold the result
// (an |out_size| of 6 always suffices).
bool PbLiteEscapeChar(const char** cursor, const char* end, char* out, size_t out_size,
                      size_t* written);

// Writes the nulls and commas that must precede the value of field number
// |index|, given |*next_index|, the first array position not yet written
// (0 right after the message's "["), and sets |*next_index| to index + 1.
// Fails without writing when |*next_index| is greater than |index|:
// fields are written in ascending number order.
bool PbLiteWriteIndex(uint32_t index, uint32_t* next_index,
                      google::protobuf::io::ZeroCopyOutputStream* output);

// Copies |size| bytes to the stream.
bool PbLiteWriteRaw(const void* data, int size, google::protobuf::io::ZeroCopyOutputStream* output);

// Writes |value| as a quoted, escaped string (string and bytes fields).
bool PbLiteWriteString(const std::string& value,
                       google::protobuf::io::ZeroCopyOutputStream* output);

// ---------------------------------------------------------------------------
// Typed values, one reader and one writer per form of a field's value.
//
// The readers read the value at the stream's position (after
// PbLiteNextIndex, or at an element of a repeated field) and do not look
// at a token. Integer readers take the integer part of the number's text
// (so 1.5 and 1e3 read as 1) and fail when it lies outside the type's
// range, when it is negative for an unsigned type, or on Infinity.

bool PbLiteReadInt32(int32_t* value,  // int32 and enum fields
                     google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadUint32(uint32_t* value, google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadInt64(int64_t* value, google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadUint64(uint64_t* value, google::protobuf::io::ZeroCopyInputStream* input);
// fixed64 fields: the number enclosed in double quotes.
bool PbLiteReadQuotedUint64(uint64_t* value, google::protobuf::io::ZeroCopyInputStream* input);
// Decimal text rounded to the nearest double/float; Infinity gives
// +infinity; magnitudes beyond the type's range give infinity, below it
// zero.
bool PbLiteReadDouble(double* value, google::protobuf::io::ZeroCopyInputStream* input);
bool PbLiteReadFloat(float* value, google::protobuf::io::ZeroCopyInputStream* input);
// |token| is what PbLiteNextIndex (or, in a list, PbLiteNextToken without
// consume) gave for the value. Numeric form: the token must be
// TOKEN_NUMBER and the number's text exactly "1" or "0". Word form: the
// token must be TOKEN_TRUE or TOKEN_FALSE, which the tokenizer already
// consumed.
bool PbLiteReadBool(bool numeric_bools, PbLiteToken token, bool* value,
                    google::protobuf::io::ZeroCopyInputStream* input);

// Writers: decimal integers ("-" before negatives); fixed64 in double
// quotes; finite doubles with 21 significant digits in printf "%.21g" form
// (1, 0.100000000000000005551, 1e+21, -0) and non-finite ones as null;
// floats widened to double first; booleans as 1/0 or true/false.
bool PbLiteWriteInt32(int32_t value, google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteUint32(uint32_t value, google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteInt64(int64_t value, google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteUint64(uint64_t value, google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteQuotedUint64(uint64_t value, google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteDouble(double value, google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteFloat(float value, google::protobuf::io::ZeroCopyOutputStream* output);
bool PbLiteWriteBool(bool numeric_bools, bool value,
                     google::protobuf::io::ZeroCopyOutputStream* output);

}  // namespace syncer

#endif  // SYNCER_PROTO_PBLITE_PBLITE_H_
