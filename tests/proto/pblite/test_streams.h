// Zero-copy streams for the pblite tests: input handed out in chunks of a
// chosen size (optionally with empty chunks between them), strict about
// BackUp(), and output taken in buffers of a chosen size, optionally with
// a limit after which the stream refuses more.

#ifndef SYNCER_TESTS_PROTO_PBLITE_TEST_STREAMS_H_
#define SYNCER_TESTS_PROTO_PBLITE_TEST_STREAMS_H_

#include <google/protobuf/io/zero_copy_stream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace syncer {
namespace testing {

// How an input text is split: |chunk_size| bytes per chunk (0: the whole
// text at once), with an empty chunk before every chunk when |empty_chunks|.
struct Chunking {
  int chunk_size;
  bool empty_chunks;
};

inline std::string ChunkingName(const Chunking& c) {
  std::string name = c.chunk_size == 0 ? "whole" : std::to_string(c.chunk_size) + "-byte";
  return c.empty_chunks ? name + "+empty" : name;
}

// The splits every reader test runs with: whole, 1-byte chunks, and a few
// in between.
inline std::vector<Chunking> AllChunkings() {
  return {{0, false}, {1, false}, {1, true}, {2, false}, {3, false}, {7, false}};
}

class ChunkedInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  ChunkedInputStream(std::string data, Chunking chunking)
      : data_(std::move(data)), chunking_(chunking) {}

  bool Next(const void** data, int* size) override {
    last_size_ = -1;
    if (position_ >= data_.size()) return false;
    if (chunking_.empty_chunks && !gave_empty_) {
      gave_empty_ = true;
      *data = data_.data() + position_;
      *size = 0;
      last_size_ = 0;
      return true;
    }
    gave_empty_ = false;
    size_t n = data_.size() - position_;
    if (chunking_.chunk_size > 0) {
      n = std::min(n, static_cast<size_t>(chunking_.chunk_size));
    }
    *data = data_.data() + position_;
    *size = static_cast<int>(n);
    position_ += n;
    last_size_ = static_cast<int>(n);
    return true;
  }

  void BackUp(int count) override {
    if (count < 0 || count > last_size_) {
      ADD_FAILURE() << "BackUp(" << count << ") after a chunk of " << last_size_;
      return;
    }
    position_ -= count;
    last_size_ = -1;
  }

  bool Skip(int count) override {
    last_size_ = -1;
    if (count < 0 || static_cast<size_t>(count) > data_.size() - position_) {
      position_ = data_.size();
      return false;
    }
    position_ += count;
    return true;
  }

  int64_t ByteCount() const override { return static_cast<int64_t>(position_); }

  // The bytes not consumed yet.
  std::string Rest() const { return data_.substr(position_); }

 private:
  const std::string data_;
  const Chunking chunking_;
  size_t position_ = 0;
  int last_size_ = -1;  // size of the chunk that BackUp may return into
  bool gave_empty_ = false;
};

class ChunkedOutputStream : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  // Buffers of |block_size| bytes; refuses once |limit| bytes are handed
  // out.
  explicit ChunkedOutputStream(std::string* out, int block_size = 8,
                               size_t limit = SIZE_MAX)
      : out_(out), block_size_(block_size), limit_(limit) {}

  bool Next(void** data, int* size) override {
    if (out_->size() >= limit_) return false;
    size_t n = std::min(static_cast<size_t>(block_size_), limit_ - out_->size());
    size_t start = out_->size();
    out_->resize(start + n);
    *data = &(*out_)[start];
    *size = static_cast<int>(n);
    last_size_ = static_cast<int>(n);
    return true;
  }

  void BackUp(int count) override {
    if (count < 0 || count > last_size_) {
      ADD_FAILURE() << "BackUp(" << count << ") after a buffer of " << last_size_;
      return;
    }
    out_->resize(out_->size() - count);
    last_size_ = -1;
  }

  int64_t ByteCount() const override { return static_cast<int64_t>(out_->size()); }

 private:
  std::string* out_;
  const int block_size_;
  const size_t limit_;
  int last_size_ = -1;
};

// Runs |read|, a reader that appends to a string, on |text| in every
// chunking and expects it to fail, or to succeed with |value| appended and
// |rest| left unread.
inline void ExpectAppendingRead(
    bool (*read)(std::string*, google::protobuf::io::ZeroCopyInputStream*),
    const std::string& text, bool ok, const std::string& value,
    const std::string& rest) {
  for (const Chunking& chunking : AllChunkings()) {
    SCOPED_TRACE("text '" + text + "' " + ChunkingName(chunking));
    ChunkedInputStream input(text, chunking);
    std::string read_value = "prefix:";
    ASSERT_EQ(ok, read(&read_value, &input));
    if (!ok) continue;
    EXPECT_EQ("prefix:" + value, read_value);
    EXPECT_EQ(rest, input.Rest());
  }
}

}  // namespace testing
}  // namespace syncer

#endif  // SYNCER_TESTS_PROTO_PBLITE_TEST_STREAMS_H_
