// The files of a folder with their bytes, for the tests that check that a
// failed step left a folder exactly as it was.

#ifndef TESTS_TESTING_FOLDER_FILES_H_
#define TESTS_TESTING_FOLDER_FILES_H_

#include <map>
#include <string>

namespace syncer {
namespace testing {

// Each file of a folder, by name, and its bytes.
using Files = std::map<std::string, std::string>;

Files FolderFiles(const std::string& folder);

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_FOLDER_FILES_H_
