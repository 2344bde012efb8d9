#include "syncer/app/net/answer_decoder.h"

#include <algorithm>
#include <climits>
#include <new>

#include "syncer/app/net/http_text.h"

namespace syncer {

constexpr char AnswerDecoder::kUnsupported[];
constexpr char AnswerDecoder::kGzipEnded[];
constexpr char AnswerDecoder::kDeflateEnded[];
constexpr char AnswerDecoder::kGzipCorrupt[];
constexpr char AnswerDecoder::kDeflateCorrupt[];
constexpr char AnswerDecoder::kNoMemory[];
constexpr char AnswerDecoder::kTooLarge[];

AnswerDecoder::AnswerDecoder(std::string* body, size_t max_body_bytes)
    : body_(body), max_body_bytes_(max_body_bytes) {}

AnswerDecoder::~AnswerDecoder() { EndStream(); }

void AnswerDecoder::StartAnswer() {
  EndStream();
  coding_ = Coding::kIdentity;
  pending_.clear();
  error_ = nullptr;
  body_->clear();
}

void AnswerDecoder::AddEncoding(const std::string& value) {
  try {
    size_t start = 0;
    while (start <= value.size()) {
      size_t comma = std::min(value.find(',', start), value.size());
      std::string coding = AsciiLower(TrimHeaderSpace(value.substr(start, comma - start)));
      start = comma + 1;
      if (coding.empty() || coding == "identity") continue;
      Coding next = coding == "gzip" || coding == "x-gzip" ? Coding::kGzip
                    : coding == "deflate"                  ? Coding::kDeflate
                                                           : Coding::kUnsupported;
      coding_ = coding_ == Coding::kIdentity ? next : Coding::kUnsupported;
    }
  } catch (const std::bad_alloc&) {
    Fail(kNoMemory);
  }
}

bool AnswerDecoder::Write(const char* data, size_t size) {
  if (error_ != nullptr) return false;
  try {
    return DoWrite(data, size);
  } catch (const std::bad_alloc&) {
    return Fail(kNoMemory);
  }
}

bool AnswerDecoder::Finish() {
  if (error_ != nullptr) return false;
  try {
    return DoFinish();
  } catch (const std::bad_alloc&) {
    return Fail(kNoMemory);
  }
}

bool AnswerDecoder::DoWrite(const char* data, size_t size) {
  if (coding_ == Coding::kIdentity) return Append(data, size);
  if (coding_ == Coding::kUnsupported) return Fail(kUnsupported);
  if (!started_) {
    // Deflate's framing shows in its first two bytes.
    pending_.append(data, size);
    if (coding_ == Coding::kDeflate && pending_.size() < 2) return true;
    return StartStream() && Inflate(pending_.data(), pending_.size(), /*pending=*/true);
  }
  return Inflate(data, size, /*pending=*/false);
}

bool AnswerDecoder::DoFinish() {
  if (coding_ == Coding::kIdentity) return true;
  if (coding_ == Coding::kUnsupported) return Fail(kUnsupported);
  if (!started_) {
    if (pending_.empty()) return true;  // nothing was encoded
    if (!StartStream() || !Inflate(pending_.data(), pending_.size(), /*pending=*/true)) {
      return false;
    }
  }
  if (!ended_) return Fail(coding_ == Coding::kGzip ? kGzipEnded : kDeflateEnded);
  return true;
}

bool AnswerDecoder::Append(const char* data, size_t size) {
  if (size > max_body_bytes_ - std::min(body_->size(), max_body_bytes_)) return Fail(kTooLarge);
  body_->append(data, size);
  return true;
}

bool AnswerDecoder::StartStream() {
  int window_bits = 15 + 16;  // gzip framing only
  if (coding_ == Coding::kDeflate) {
    // A zlib header: compression method 8 and a check value that makes the
    // first two bytes, read as one big-endian number, a multiple of 31.
    unsigned first = static_cast<unsigned char>(pending_[0]);
    bool zlib = pending_.size() >= 2 && (first & 0x0f) == 8 &&
                (first * 256 + static_cast<unsigned char>(pending_[1])) % 31 == 0;
    window_bits = zlib ? 15 : -15;
  }
  stream_ = z_stream{};
  if (inflateInit2(&stream_, window_bits) != Z_OK) return Fail(kNoMemory);
  started_ = true;
  ended_ = false;
  return true;
}

void AnswerDecoder::EndStream() {
  if (started_) inflateEnd(&stream_);
  started_ = false;
  ended_ = false;
}

bool AnswerDecoder::Inflate(const char* data, size_t size, bool pending) {
  bool ok = true;
  while (ok && size > 0) {
    size_t piece = std::min<size_t>(size, UINT_MAX);
    ok = InflatePiece(reinterpret_cast<const Bytef*>(data), static_cast<uInt>(piece));
    data += piece;
    size -= piece;
  }
  if (pending) pending_.clear();
  return ok;
}

bool AnswerDecoder::InflatePiece(const Bytef* data, uInt size) {
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = size;
  const char* corrupt = coding_ == Coding::kGzip ? kGzipCorrupt : kDeflateCorrupt;
  while (true) {
    if (ended_) {
      if (stream_.avail_in == 0) return true;
      // More after the end: the next gzip member. A deflate stream has
      // nothing after its end.
      if (coding_ != Coding::kGzip || inflateReset(&stream_) != Z_OK) return Fail(corrupt);
      ended_ = false;
    }
    Bytef out[16384];
    stream_.next_out = out;
    stream_.avail_out = sizeof(out);
    int inflated = inflate(&stream_, Z_NO_FLUSH);
    if (!Append(reinterpret_cast<const char*>(out), sizeof(out) - stream_.avail_out)) {
      return false;
    }
    if (inflated == Z_STREAM_END) {
      ended_ = true;
      continue;
    }
    if (inflated == Z_MEM_ERROR) return Fail(kNoMemory);
    // Z_BUF_ERROR with all input used: nothing more to do until more comes.
    if (inflated == Z_BUF_ERROR && stream_.avail_in == 0) return true;
    if (inflated != Z_OK) return Fail(corrupt);
    if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
  }
}

}  // namespace syncer
