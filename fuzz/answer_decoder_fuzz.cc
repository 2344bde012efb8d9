// Feeds answer bodies of any shape through the answer decoder, in pieces of
// the sizes the input chooses, under a decoded-size limit the input chooses
// too. Two kinds of input, told apart by the first byte:
//   - a raw body under a chosen Content-Encoding: any bytes at all, damaged
//     or hostile gzip and deflate streams included;
//   - plain text that the target compresses itself, as gzip members (each
//     with its own level, strategy and flush points), zlib-wrapped or raw
//     deflate, possibly cut short or with one byte changed: streams of
//     every valid shape and their near misses.
// Checks that nothing crashes, that the decoded body never exceeds the
// limit, that a failed answer always names its reason, and that a plain
// body or an intact compressed stream decodes, within the limit, to exactly
// its text and fails beyond it.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "syncer/app/net/answer_decoder.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// Reads the input from the front, one choice at a time; zeros once it is
// used up.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  // The rest of the input.
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_) + offset_, size_ - offset_);
    offset_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// Compresses `text` with `window_bits` (15 + 16 gzip, 15 zlib, -15 raw)
// in pieces, flushing after each as `choices` say.
std::string Compress(const std::string& text, int window_bits, Choices* choices) {
  z_stream stream{};
  int level = choices->Byte() % 10;
  int strategy = choices->Byte() % 5;  // Z_DEFAULT_STRATEGY .. Z_FIXED
  if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK) abort();
  std::string out;
  size_t offset = 0;
  do {
    size_t piece = std::min<size_t>(text.size() - offset, 1 + choices->Byte() * 16u);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + offset));
    stream.avail_in = static_cast<uInt>(piece);
    offset += piece;
    static const int kFlushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK};
    int flush = offset == text.size() ? Z_FINISH : kFlushes[choices->Byte() % 4];
    int result;
    do {
      Bytef buffer[4096];
      stream.next_out = buffer;
      stream.avail_out = sizeof(buffer);
      result = deflate(&stream, flush);
      out.append(reinterpret_cast<char*>(buffer), sizeof(buffer) - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  } while (offset < text.size());
  deflateEnd(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices choices(data, size);
  const uint8_t mode = choices.Byte();
  // From a few bytes to a megabyte: small limits are crossed by small
  // inputs that inflate well.
  const size_t limit = size_t{1} << (choices.Byte() % 21);
  const size_t piece_size = 1 + choices.Byte() % 64 * 37;

  std::string encoding;
  std::string body;
  std::string text;  // what an intact compressed body decodes to
  bool intact = false;
  if (mode % 2 == 0) {
    static const char* const kEncodings[] = {"",        "identity", "gzip",          "x-gzip",
                                             "deflate", "br",       "gzip, deflate", " GZIP "};
    encoding = kEncodings[mode / 2 % 8];
    body = choices.Rest();
  } else {
    const int form = mode / 2 % 3;  // gzip members, zlib, raw deflate
    const int members = form == 0 ? 1 + choices.Byte() % 4 : 1;
    const uint8_t damage = choices.Byte();
    text = choices.Rest();
    size_t start = 0;
    for (int i = 0; i < members; ++i) {
      size_t end = i + 1 == members ? text.size() : start + (text.size() - start) / 2;
      Choices shape(reinterpret_cast<const uint8_t*>(text.data()) + start, end - start);
      static const int kWindowBits[] = {15 + 16, 15, -15};
      body += Compress(text.substr(start, end - start), kWindowBits[form], &shape);
      start = end;
    }
    encoding = form == 0 ? "gzip" : "deflate";
    intact = damage < 128;
    if (!intact && !body.empty()) {
      if (damage % 2 == 0) {
        body.resize(damage % body.size());  // cut short
      } else {
        body[damage % body.size()] ^= static_cast<char>(1 + damage / 2 % 255);
      }
    }
  }

  std::string decoded;
  syncer::AnswerDecoder decoder(&decoded, limit);
  decoder.StartAnswer();
  if (!encoding.empty()) decoder.AddEncoding(encoding);
  bool ok = true;
  for (size_t offset = 0; ok && offset < body.size(); offset += piece_size) {
    ok = decoder.Write(body.data() + offset, std::min(piece_size, body.size() - offset));
    Check(decoded.size() <= limit);
  }
  if (ok) ok = decoder.Finish();
  Check(decoded.size() <= limit);
  Check(ok == (decoder.error() == nullptr));
  if (encoding.empty() || encoding == "identity") Check(ok == (body.size() <= limit));
  if (ok && (encoding.empty() || encoding == "identity")) Check(decoded == body);
  if (intact) {
    Check(ok == (text.size() <= limit));
    if (ok) Check(decoded == text);
  }
  return 0;
}
