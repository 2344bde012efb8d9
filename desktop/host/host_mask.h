// The host's output made the same on every run, for tests that compare it
// with expected text (--mask): what differs between runs of one script is
// replaced by a placeholder as each line is written.
//
//   GUIDs                                  <guid>
//   temporary ids (temp:...)               temp:<id>
//   durations ("0.37 s") and timestamps    <time>
//     (fields named *_usec, *_time, ...)
//   loopback ports (127.0.0.1:NNNNN)       127.0.0.1:<port>
//   the process id and command line of a   <pid>, <command line>
//     run's first log line
//   temporary folders (.../syncer-host-X)  <tmp>
//   store sizes and push counts of the     <n>
//     summary, which follow the store's
//     compactions and the download timing
//
// and the network's change sets pushed to the account or a view are left
// out (the summary counts them): their number and grouping follow the
// download timing too.
//
//   syncer::host::MaskedStream masked(&std::cout);
//   masked.stream() << "at https://127.0.0.1:40123\n";  // "...:<port>"
//
// A line is written once it is complete; the rest when the object goes.
// One thread writes at a time, as with any stream.

#ifndef DESKTOP_HOST_HOST_MASK_H_
#define DESKTOP_HOST_HOST_MASK_H_

#include <ostream>
#include <streambuf>
#include <string>

namespace syncer {
namespace host {

// Whether `line` (without its end of line) is written at all.
bool KeepLine(const std::string& line);
// `line` with every run-dependent part masked.
std::string MaskLine(const std::string& line);

class MaskedStream {
 public:
  // `out` is not owned and must outlive the object.
  explicit MaskedStream(std::ostream* out);
  ~MaskedStream();

  MaskedStream(const MaskedStream&) = delete;
  MaskedStream& operator=(const MaskedStream&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::ostream* out) : out_(out) {}
    // Writes the unfinished line, masked.
    void WritePending();

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    std::ostream* const out_;
    std::string line_;
  };

  Buffer buffer_;
  std::ostream stream_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_MASK_H_
