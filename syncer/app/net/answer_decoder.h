// Turns the body of an HTTP answer, as it arrives, into the bytes the
// server encoded: as is without a Content-Encoding (or "identity"), inflated
// for gzip (members in turn) and deflate (zlib-wrapped, or raw deflate when
// the body does not start with a zlib header). Any other encoding, or more
// than one, fails.
//
//   std::string body;
//   AnswerDecoder decoder(&body, kMaxBytes);
//   decoder.StartAnswer();
//   decoder.AddEncoding("gzip");
//   while (...) if (!decoder.Write(data, size)) break;  // stop the transfer
//   if (!decoder.Finish()) { ... decoder.error() ... }
//
// The body counts as complete only when the encoded stream reached its end:
// a stream that stops at a block boundary inflates cleanly to a shorter
// body, which must not pass for the whole answer.
//
// The decoded body never grows beyond the limit given at construction: gzip
// turns a few hundred kilobytes on the wire into gigabytes, so the limit
// applies to what is decoded, not to what arrives. No call throws: running
// out of memory fails the answer like any other undecodable body.
//
// The decoder writes into a string it does not own, which must outlive it.
// One decoder serves one transfer, on one thread.

#ifndef SYNCER_APP_NET_ANSWER_DECODER_H_
#define SYNCER_APP_NET_ANSWER_DECODER_H_

#include <zlib.h>

#include <cstddef>
#include <string>

namespace syncer {

class AnswerDecoder {
 public:
  // Why an answer could not be decoded, as error() gives it.
  static constexpr char kUnsupported[] = "unsupported Content-Encoding";
  static constexpr char kGzipEnded[] = "gzip answer ended early";
  static constexpr char kDeflateEnded[] = "deflate answer ended early";
  static constexpr char kGzipCorrupt[] = "gzip answer is corrupt";
  static constexpr char kDeflateCorrupt[] = "deflate answer is corrupt";
  static constexpr char kNoMemory[] = "out of memory decoding the answer";
  static constexpr char kTooLarge[] = "answer larger than its limit";

  // `body` receives the decoded answer, at most `max_body_bytes` of it.
  AnswerDecoder(std::string* body, size_t max_body_bytes);
  AnswerDecoder(const AnswerDecoder&) = delete;
  AnswerDecoder& operator=(const AnswerDecoder&) = delete;
  ~AnswerDecoder();

  // A status line came in: what follows belongs to a new answer (the one
  // before was an interim one such as "100 Continue").
  void StartAnswer();

  // One Content-Encoding header value of the current answer: a list of
  // codings, in the order applied.
  void AddEncoding(const std::string& value);

  // Takes the next piece of the encoded body. Returns false once the body
  // cannot be decoded; the transfer is then pointless.
  bool Write(const char* data, size_t size);

  // The transfer is over. Returns true when the body is whole: not encoded,
  // empty, or every encoded stream ended.
  bool Finish();

  // Fails the answer for want of memory found outside the decoder (while
  // reading a header line, say).
  void FailOutOfMemory() { Fail(kNoMemory); }

  // Why the body could not be decoded; null while it could.
  const char* error() const { return error_; }
  size_t max_body_bytes() const { return max_body_bytes_; }

 private:
  enum class Coding { kIdentity, kGzip, kDeflate, kUnsupported };

  bool Fail(const char* error) {
    error_ = error;
    return false;
  }

  // Write and Finish without the guard against running out of memory.
  bool DoWrite(const char* data, size_t size);
  bool DoFinish();

  // Appends decoded bytes to the body unless that would cross the limit.
  bool Append(const char* data, size_t size);

  bool StartStream();
  void EndStream();

  // Inflates `size` bytes at `data`, which point into pending_ when
  // `pending` is set (pending_ is emptied afterwards).
  bool Inflate(const char* data, size_t size, bool pending);
  bool InflatePiece(const Bytef* data, uInt size);

  std::string* const body_;
  const size_t max_body_bytes_;
  Coding coding_ = Coding::kIdentity;
  // The first bytes of an encoded body, held until the stream starts.
  std::string pending_;
  z_stream stream_{};
  bool started_ = false;  // stream_ is set up
  bool ended_ = false;    // the current stream reached its end
  const char* error_ = nullptr;
};

}  // namespace syncer

#endif  // SYNCER_APP_NET_ANSWER_DECODER_H_
