/*
 * Keeps one process-wide directory name behind a mutex and looks up the running program's folder
 * through /proc on each query made while that name is empty.
 */
#include "desktop/win/application/basedirectory.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

std::mutex& DirectoryMutex() {
  // Allocated once and never deleted, so the mutex stays usable while other static objects are
  // destroyed at exit.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Guarded by DirectoryMutex().
std::string& NamedDirectory() {
  static std::string* directory = new std::string;
  return *directory;
}

std::string ProgramDirectory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.has_parent_path()) return ".";
  return program.parent_path().string();
}

}  // namespace

std::string ApplicationBaseDirectory() {
  {
    std::lock_guard<std::mutex> lock(DirectoryMutex());
    if (!NamedDirectory().empty()) return NamedDirectory();
  }
  return ProgramDirectory();
}

void SetApplicationBaseDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(DirectoryMutex());
  NamedDirectory() = directory;
}
