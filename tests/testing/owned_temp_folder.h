// Temporary folders that tell whether the process that made them still
// runs, so that a folder left behind by a process that died without
// removing it (killed with SIGKILL, a death test's child that aborted) is
// found and removed later by another process.
//
//   const std::string dir = syncer::testing::MakeOwnedTempFolder("syncer_test.");
//   ...  // $TMPDIR/syncer_test.XXXXXX
//   std::filesystem::remove_all(dir);
//   syncer::testing::ReleaseTempFolder(dir);
//   ...
//   syncer::testing::RemoveAbandonedTempFolders("syncer_test.");
//
// Each folder holds the file ".owner", which the process that made the
// folder keeps locked (flock) from a descriptor it holds open, not inherited
// by programs it starts, until the folder is released or disowned, or the
// process ends. A folder whose lock nobody holds is abandoned; a folder
// without the file (disowned: kept on purpose, or made otherwise) never
// is. Any thread.

#ifndef TESTS_TESTING_OWNED_TEMP_FOLDER_H_
#define TESTS_TESTING_OWNED_TEMP_FOLDER_H_

#include <string>

namespace syncer {
namespace testing {

// The lock file's name in each folder.
constexpr char kOwnerLockFile[] = ".owner";

// Makes the owner-only folder `prefix` + six random characters in the
// temporary folder ($TMPDIR, else /tmp) and locks it for this process.
// Empty when it could not be made.
std::string MakeOwnedTempFolder(const std::string& prefix);

// Gives up the lock of `dir`, which the caller removed or is about to
// remove.
void ReleaseTempFolder(const std::string& dir);

// Gives up `dir` for good: its lock file goes, and the folder is never
// taken for abandoned (a folder the user asked to keep).
void DisownTempFolder(const std::string& dir);

// Removes every folder of the temporary folder whose name starts with
// `prefix` and whose lock file nobody holds.
void RemoveAbandonedTempFolders(const std::string& prefix);

// The temporary folder: $TMPDIR when set, else /tmp.
std::string TempFolderBase();

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_OWNED_TEMP_FOLDER_H_
