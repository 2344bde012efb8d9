// The child process of the HTTP request's exit test.
//
//   http_exit_child <address prefix> <CA file> <requests> <delay in ms>
//
// Starts the requests (the address prefix followed by the request's number),
// cancels them after the delay and returns from main while their workers
// still run. It links the request alone, without the test servers, whose
// library sets up OpenSSL when it is loaded: here the request is the first
// to set it up, as in a host process.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "syncer/app/net/api_windows_http.h"

namespace {

// Keeps the exit busy for a moment after everything set up during main has
// been cleaned up (exit runs clean-ups in the reverse order of their
// registration, and this one is registered before main), as the rest of a
// host's exit would. A worker that uses something cleaned up at exit fails
// in that moment.
struct SlowExit {
  ~SlowExit() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
} slow_exit;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string prefix = argv[1];
  HttpRequest::SetCaFile(argv[2]);
  const int count = atoi(argv[3]);
  const int delay_ms = atoi(argv[4]);

  std::vector<std::shared_ptr<HttpRequest>> requests;
  std::vector<std::thread> callers;
  for (int i = 0; i < count; ++i) {
    requests.push_back(
        HttpRequest::Create("GET", prefix + std::to_string(i), "exit-child/1.0", "", ""));
    callers.emplace_back([request = requests.back()] {
      std::string answer;
      request->Execute(&answer, nullptr);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  for (const auto& request : requests) request->Cancel();
  for (std::thread& caller : callers) caller.join();
  return 0;
}
