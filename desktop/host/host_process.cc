#include "desktop/host/host_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "desktop/host/host_main.h"
#include "desktop/win/application/applicationbridge.h"
#include "desktop/win/application/basedirectory.h"
#include "desktop/win/application/deviceversion.h"
#include "desktop/win/application/filelogchannel.h"

namespace syncer {
namespace host {

std::string StartHostProcess(const std::string& log_dir) {
  static std::once_flag once;
  static std::string log_file;
  std::call_once(once, [&] {
    ApplicationBridge::SetMainThread();
    SetApplicationBaseDirectory(log_dir);
    ApplicationBridge::InitializeLogging();
    log_file = ApplicationBaseDirectory() + "/" + FileLogChannel::kFileName;
    if (DeviceVersion::Instance() == nullptr) {
      DeviceVersion::Init(kHostVersion, kHostBuild, HostSystemVersion(), "");
    }
  });
  return log_file;
}

StandardErrorTo::StandardErrorTo(const std::string& path) {
  if (path.empty()) return;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Close-on-exec: a program this process starts must not hold the
  // original standard error open.
  saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved_ >= 0) dup2(fd, STDERR_FILENO);
  close(fd);
}

StandardErrorTo::~StandardErrorTo() {
  if (saved_ < 0) return;
  dup2(saved_, STDERR_FILENO);
  close(saved_);
}

}  // namespace host
}  // namespace syncer
