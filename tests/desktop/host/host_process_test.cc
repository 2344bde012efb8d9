#include "tests/desktop/host/process_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "gtest/gtest.h"

#include "desktop/host/host_process.h"
#include "tests/testing/test_device_version.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace host {

const std::string& ProcessLogFile() {
  // Removed when the process ends.
  static testing::TempDir dir;
  // The test environment's device version, not the host's own.
  testing::InitTestDeviceVersion();
  static const std::string file = StartHostProcess(dir.path());
  return file;
}

namespace {

// Starts the process before the first test, on the main thread.
class ProcessLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ProcessLogFile(); }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProcessLogEnvironment);

}  // namespace

size_t ProcessLogSize() {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(ProcessLogFile(), error);
  return error ? 0 : static_cast<size_t>(size);
}

std::string ProcessLogSince(size_t offset) {
  std::ifstream file(ProcessLogFile(), std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace host
}  // namespace syncer
