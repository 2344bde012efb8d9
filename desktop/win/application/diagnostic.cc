/*
 * Writes a sequential text report to a stream, with each section framed by BEGIN and END lines.
 * GenerateDiagnostic works out the folders, then dumps the installer log, the folder listing, the
 * setup log and the logs of each version folder. DumpFile and ForEachEntry put their failures into
 * the report itself, and a section that fails has no END line. Only an undeterminable folder or an
 * overlong top-level path ends the run early.
 */
#include "desktop/win/application/diagnostic.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

namespace diagnostic {
namespace {

constexpr char kClientFolder[] = "Kavo";
constexpr char kSetupLog[] = "SquirrelSetup.log";
constexpr char kInstallerSetupLog[] = "SquirrelTemp/SquirrelSetup.log";
constexpr char kVersionPattern[] = "app-*";
constexpr size_t kChunkBytes = 1024;

// Writes one line and flushes it.
void Line(std::ostream* out, const std::string& text) {
  *out << text << "\n";
  // Flushing per line hands everything reported so far to the stream's destination, even if a
  // later step does not finish.
  out->flush();
}

// The line naming the calling thread's last error `error`, in the
// system's words (strerror's text, read in a thread-safe way).
void ErrorLine(std::ostream* out, int error) {
  Line(out, "Win32 Error: " + std::error_code(error, std::generic_category()).message());
}

// `a` "/" `b` in `*path`; false when that does not fit the path limit.
bool JoinPath(const std::string& a, const std::string& b, std::string* path) {
  std::string joined = a + "/" + b;
  // PATH_MAX counts the terminating null, so a joined path of exactly that length is already too
  // long. On failure `*path` keeps its old value.
  if (joined.size() >= PATH_MAX) return false;
  *path = std::move(joined);
  return true;
}

// The current local time in the classic ctime layout without the line
// break; "" when it cannot be formatted.
std::string LocalTimeText() {
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return "";
  char text[64];
  // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so it must
  // not be used then. %e pads a one-digit day with a space.
  if (strftime(text, sizeof(text), "%a %b %e %H:%M:%S %Y", &local) == 0) return "";
  return text;
}

// `variable` when set and not empty, else `fallback` under the home
// folder; false when neither is known.
bool XdgFolder(const char* variable, const char* fallback, std::string* folder) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as unset and leads to the fallback under HOME.
  if (value != nullptr && value[0] != '\0') {
    *folder = value;
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return false;
  return JoinPath(home, fallback, folder);
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DumpFile(std::ostream* out, const std::string& path) {
  Line(out, "====== BEGIN Dump " + path + " BEGIN ======");
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    // errno is saved before anything is written, because the stream output may itself change it.
    const int error = errno;
    Line(out, "Could not find " + path + ".");
    ErrorLine(out, error);
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    Line(out, "Could not open " + path + ".");
    ErrorLine(out, error);
    return false;
  }
  char chunk[kChunkBytes];
  while (true) {
    const ssize_t bytes = read(fd, chunk, sizeof(chunk));
    if (bytes == 0) break;
    if (bytes < 0) {
      // A read interrupted by a signal has failed only for the moment and is repeated; other
      // errors end the dump, leaving the chunks already copied in the report.
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      Line(out, "Could not read " + path + ".");
      ErrorLine(out, error);
      return false;
    }
    // Exactly `bytes` bytes are written because the chunk has no terminating null and may contain
    // null bytes of its own.
    out->write(chunk, bytes);
    out->flush();
  }
  close(fd);
  Line(out, "====== END " + path + " END ======");
  return true;
}

// Calls `visit(name, is_folder, size)` for every entry of `folder` whose
// name matches `pattern`, in the order the file system returns them. False,
// with the report's failure lines, when the folder is no folder, the
// pattern does not fit, nothing matches or the listing ends in an error.
template <typename Visit>
bool ForEachEntry(std::ostream* out, const std::string& folder, const char* pattern,
                  Visit visit) {
  if (!IsFolder(folder)) {
    Line(out, "File is not a directory: " + folder);
    return false;
  }
  std::string search;
  // `search` is not used for the listing; it provides the length check and the text of the "first
  // file" message below.
  if (!JoinPath(folder, pattern, &search)) {
    Line(out, "File name too long: " + folder);
    return false;
  }
  DIR* dir = opendir(folder.c_str());
  bool found = false;
  int error = 0;
  if (dir != nullptr) {
    while (true) {
      // readdir returns null both at the end and on an error, and leaves errno alone at the end.
      // Clearing it before each call is what tells the two apart.
      errno = 0;
      const struct dirent* entry = readdir(dir);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      // With no flags, "*" also matches names that begin with a dot, which is why ListFolder shows
      // hidden entries.
      if (fnmatch(pattern, entry->d_name, 0) != 0) continue;
      found = true;
      struct stat info;
      // Flag 0 follows symbolic links, so a link to a folder counts as a folder. An entry whose
      // stat fails, such as a dangling link, is still visited, as a non-folder of size 0.
      const bool known = fstatat(dirfd(dir), entry->d_name, &info, 0) == 0;
      visit(std::string(entry->d_name), known && S_ISDIR(info.st_mode),
            known ? static_cast<long long>(info.st_size) : 0LL);
    }
    closedir(dir);
  }
  // This test comes first, so a folder that cannot be opened, or a read error before any match, is
  // reported as no match, without the system's error text.
  if (!found) {
    Line(out, "Could not find first file: " + search);
    return false;
  }
  if (error != 0) {
    Line(out, "Unknown error listing directory: " + folder);
    ErrorLine(out, error);
    return false;
  }
  return true;
}

bool ListFolder(std::ostream* out, const std::string& folder) {
  Line(out, "====== BEGIN Dir " + folder + " BEGIN ======");
  // Every entry, "." and ".." included.
  const bool listed =
      ForEachEntry(out, folder, "*", [out](const std::string& name, bool is_folder,
                                           long long size) {
        Line(out, is_folder ? "  " + name + "   <DIR>"
                            : "  " + name + "   " + std::to_string(size) + " bytes");
      });
  if (!listed) return false;
  Line(out, "====== END Dir " + folder + " END ======");
  return true;
}

bool DumpVersionLogs(std::ostream* out, const std::string& client_folder) {
  return ForEachEntry(out, client_folder, kVersionPattern,
                      [out, &client_folder](const std::string& name, bool is_folder, long long) {
                        // A plain file named like a version folder is passed over silently, yet it
                        // still counts as a match for ForEachEntry.
                        if (!is_folder) return;
                        std::string version;
                        if (!JoinPath(client_folder, name, &version)) {
                          Line(out, "Skipping " + name + ", could not generate path.");
                          return;
                        }
                        std::string log;
                        // One missing log does not stop the other: the result of DumpFile is
                        // ignored, and both paths are tried for each version.
                        if (JoinPath(version, "cef.log", &log)) {
                          DumpFile(out, log);
                        } else {
                          Line(out, "Could not determine the cef.log path.");
                        }
                        if (JoinPath(version, "kavo.log", &log)) {
                          DumpFile(out, log);
                        } else {
                          Line(out, "Could not determine the kavo.log path.");
                        }
                      });
}

}  // namespace

bool GenerateDiagnostic(std::ostream* out) {
  Line(out, "\n\n\n\n========================================================");
  Line(out, "Beginning diagnostics at " + LocalTimeText());
  std::string roaming;
  if (!XdgFolder("XDG_CONFIG_HOME", ".config", &roaming)) {
    Line(out, "Could not determine CSIDL_APPDATA.");
    return false;
  }
  std::string local;
  if (!XdgFolder("XDG_DATA_HOME", ".local/share", &local)) {
    Line(out, "Could not determine CSIDL_LOCAL_APPDATA.");
    return false;
  }
  std::string path;
  if (!JoinPath(local, kInstallerSetupLog, &path)) {
    Line(out, "Could not determine the Squirrel path.");
    return false;
  }
  // The results of the dumps and the listing are ignored on purpose here and below, so a missing
  // file does not turn the return value false.
  DumpFile(out, path);
  std::string client_folder;
  if (!JoinPath(local, kClientFolder, &client_folder)) {
    Line(out, "Could not determine the Kavo path.");
    return false;
  }
  ListFolder(out, client_folder);
  if (!JoinPath(client_folder, kSetupLog, &path)) {
    Line(out, "Could not determine the Squirrel path.");
    return false;
  }
  DumpFile(out, path);
  DumpVersionLogs(out, client_folder);
  return true;
}

}  // namespace diagnostic
