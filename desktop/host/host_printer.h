// Prints lines on a thread of its own, in the order they were handed over.
// The core's callbacks run on its loop and worker threads, several at once;
// they only hand a line over here, and never wait for the output stream.
//
//   syncer::host::HostPrinter printer(&std::cout);
//   printer.Print("push UPDATE_FROM_NETWORK: threads 2");  // any thread
//   printer.Flush();  // everything handed over so far is written
//
// Secret paths are hidden from every line (HideSecrets, HideValue). The
// destructor
// writes what is left and ends the thread.

#ifndef DESKTOP_HOST_HOST_PRINTER_H_
#define DESKTOP_HOST_HOST_PRINTER_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace syncer {
namespace host {

class HostPrinter {
 public:
  // `out` is not owned and must outlive the printer.
  explicit HostPrinter(std::ostream* out);
  ~HostPrinter();

  HostPrinter(const HostPrinter&) = delete;
  HostPrinter& operator=(const HostPrinter&) = delete;

  // Queues `line` (without its end of line). Any thread; never blocks on
  // the output.
  void Print(std::string line);
  // Waits until every line queued before the call is written.
  void Flush();
  // From now on, `value` (a secret path) prints as <secret> wherever it
  // appears in a line. Any thread.
  void HideValue(const std::string& value);

 private:
  void Run();

  std::ostream* const out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::vector<std::string> hidden_;  // the values HideValue named
  // Lines queued and lines written, for Flush.
  uint64_t queued_ = 0;
  uint64_t written_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_PRINTER_H_
