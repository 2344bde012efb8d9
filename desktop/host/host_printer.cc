#include "desktop/host/host_printer.h"

#include <utility>

#include "desktop/host/host_decode.h"

namespace syncer {
namespace host {

HostPrinter::HostPrinter(std::ostream* out) : out_(out), thread_([this] { Run(); }) {}

HostPrinter::~HostPrinter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HostPrinter::Print(std::string line) {
  HideSecrets(&line);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    static const std::string kHidden = "<secret>";
    for (const std::string& value : hidden_) {
      for (size_t at = line.find(value); at != std::string::npos;
           at = line.find(value, at + kHidden.size())) {
        line.replace(at, value.size(), kHidden);
      }
    }
    lines_.push_back(std::move(line));
    ++queued_;
  }
  changed_.notify_all();
}

void HostPrinter::HideValue(const std::string& value) {
  if (value.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& hidden : hidden_) {
    if (hidden == value) return;
  }
  // Longest first: a secret that holds a shorter one is masked whole.
  auto at = hidden_.begin();
  while (at != hidden_.end() && at->size() >= value.size()) ++at;
  hidden_.insert(at, value);
}

void HostPrinter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = queued_;
  changed_.wait(lock, [&] { return written_ >= target; });
}

void HostPrinter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
    if (lines_.empty()) return;  // stopping, everything written
    std::deque<std::string> batch;
    batch.swap(lines_);
    lock.unlock();
    for (const std::string& line : batch) *out_ << line << '\n';
    out_->flush();
    lock.lock();
    written_ += batch.size();
    changed_.notify_all();
  }
}

}  // namespace host
}  // namespace syncer
