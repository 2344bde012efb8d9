/*
 * Snapshots a folder's direct entries into a map sorted by name.
 */
#include "tests/testing/folder_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace syncer {
namespace testing {

Files FolderFiles(const std::string& folder) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    // An empty file sets failbit on `bytes`, yet str() is still empty, so the file keeps its
    // entry.
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

}  // namespace testing
}  // namespace syncer
