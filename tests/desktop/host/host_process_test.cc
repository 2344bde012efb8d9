#include "desktop/host/host_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "gtest/gtest.h"
#include "tests/desktop/host/process_log.h"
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

TEST(StandardErrorToTest, SendsStandardErrorToTheFileAndBack) {
  // A file of the test's own: a repeated run finds none of an earlier one.
  testing::TempDir dir;
  const std::string file = dir.path() + "/err";
  const char to_file[] = "to the file\n";
  {
    StandardErrorTo to(file);
    ASSERT_EQ(write(STDERR_FILENO, to_file, sizeof(to_file) - 1),
              static_cast<ssize_t>(sizeof(to_file) - 1));
  }
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "to the file\n");
  // Back on the test's own standard error: nothing more reaches the file.
  const char back[] = "StandardErrorToTest: back on standard error\n";
  ASSERT_EQ(write(STDERR_FILENO, back, sizeof(back) - 1), static_cast<ssize_t>(sizeof(back) - 1));
  EXPECT_EQ(std::filesystem::file_size(file), text.size());
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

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
