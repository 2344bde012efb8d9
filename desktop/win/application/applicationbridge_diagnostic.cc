// The diagnostic report for the front end, in a file of its own.

#include <ext/stdio_filebuf.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <ios>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/win/application/applicationbridge.h"
#include "desktop/win/application/diagnostic.h"
#include "syncer/core/base/log.h"

std::string ApplicationBridge::GenerateDiagnostic() {
  // The temporary folder is shared with other users: the file is created
  // under a fresh name, readable by its owner only, in the same step that
  // opens it, so nobody can put a file of their own in its place or read
  // the logs it copies.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    LOG(ERROR) << "GenerateDiagnostic: no temporary folder: " << error.message();
    return "";
  }
  std::string name = (folder / "diagnostic-XXXXXX").string();
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    LOG(ERROR) << "GenerateDiagnostic: cannot create the report file";
    return "";
  }
  name.assign(path.data());
  {
    // The buffer closes the descriptor.
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out);
    std::ostream out(&buffer);
    // A report that stopped early still goes to the front end.
    diagnostic::GenerateDiagnostic(&out);
  }
  return name;
}
