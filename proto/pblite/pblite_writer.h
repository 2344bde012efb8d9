// PbLiteWriter: the cursor through which every pblite text is written.
//
// It keeps the current output buffer across tokens, so that a comma, a
// number or a run of nulls costs a bounds check and a copy rather than a
// pair of stream calls. It writes either to a std::string (the whole-text
// entry points), through a buffer of its own that it appends to the
// string whenever it fills up, or into the buffers that a
// ZeroCopyOutputStream hands out (the stream methods). Both targets get
// the same bytes, and after a failure both hold what the stream writers
// of pblite.h would have left in them.
//
// The writer does not own its target. Finish() (or the destructor) hands
// over what is left: it appends the rest of its buffer to the string, or
// gives the unused part of the last stream buffer back to the stream.

#ifndef SYNCER_PROTO_PBLITE_PBLITE_WRITER_H_
#define SYNCER_PROTO_PBLITE_PBLITE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace google {
namespace protobuf {
namespace io {
class ZeroCopyOutputStream;
}  // namespace io
}  // namespace protobuf
}  // namespace google

namespace syncer {

class PbLiteWriter {
 public:
  // Appends to |*target|.
  explicit PbLiteWriter(std::string* target);
  // Writes at the stream's position.
  explicit PbLiteWriter(google::protobuf::io::ZeroCopyOutputStream* stream);
  ~PbLiteWriter();

  PbLiteWriter(const PbLiteWriter&) = delete;
  PbLiteWriter& operator=(const PbLiteWriter&) = delete;

  // Hands back the unfilled room; later writes are not allowed.
  void Finish();

  // Copies |size| bytes.
  bool WriteRaw(const char* data, size_t size) {
    if (static_cast<size_t>(end_ - pos_) < size) return WriteRawSlow(data, size);
    memcpy(pos_, data, size);
    pos_ += size;
    return true;
  }

  bool WriteChar(char c) {
    if (pos_ == end_ && !Refill(1)) return false;
    *pos_++ = c;
    return true;
  }

  // As PbLiteWriteIndex: the nulls and commas before position |index|.
  bool WriteIndex(uint32_t index, uint32_t* next_index) {
    if (*next_index == index && pos_ != end_) {
      *pos_++ = ',';
      *next_index = index + 1;
      return true;
    }
    return WriteIndexSlow(index, next_index);
  }

  // As PbLiteWriteString.
  bool WriteString(const std::string& value);

  // As the typed writers of pblite.h.
  bool WriteInt32(int32_t value);
  bool WriteUint32(uint32_t value);
  bool WriteInt64(int64_t value);
  bool WriteUint64(uint64_t value);
  bool WriteQuotedUint64(uint64_t value);
  bool WriteDouble(double value);
  bool WriteFloat(float value) { return WriteDouble(static_cast<double>(value)); }
  bool WriteBool(bool numeric_bools, bool value) {
    if (numeric_bools) return WriteChar(value ? '1' : '0');
    return value ? WriteRaw("true", 4) : WriteRaw("false", 5);
  }

 private:
  // Makes room for at least |size| bytes at pos_, except on a stream,
  // where the room may be smaller (but not empty); false when the stream
  // refuses.
  bool Refill(size_t size);
  bool WriteRawSlow(const char* data, size_t size);
  bool WriteIndexSlow(uint32_t index, uint32_t* next_index);
  template <typename Int>
  bool WriteIntegerValue(Int value);
  // Room for |size| bytes in one piece: in the string, or in a stream
  // buffer when the current one holds them; otherwise false, with nothing
  // changed, and the caller formats into a local buffer instead.
  bool Reserve(size_t size) {
    return static_cast<size_t>(end_ - pos_) >= size || (string_ != nullptr && Refill(size));
  }
  // The escaping loops behind WriteString: straight into the string, and
  // through a 256-byte staging buffer on a stream.
  bool WriteStringToString(const std::string& value);
  bool WriteStringStaged(const std::string& value);

  // Where pos_ and end_ point while the writer holds no room, so that
  // copying nothing never sees a null pointer.
  static char no_room_;
  // The size of the buffer in front of a string target: larger than any
  // room that Reserve() asks for.
  static constexpr size_t kBufferSize = 8192;

  // Appends the buffer's bytes to the string target and empties it.
  void FlushToString();

  char* pos_ = &no_room_;
  char* end_ = &no_room_;
  std::string* string_ = nullptr;
  google::protobuf::io::ZeroCopyOutputStream* stream_ = nullptr;
  bool finished_ = false;
  char buffer_[kBufferSize];  // string target only; not initialised
};

}  // namespace syncer

#endif  // SYNCER_PROTO_PBLITE_PBLITE_WRITER_H_
