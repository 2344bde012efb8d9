#include "desktop/host/host_main.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/host/host_delegate.h"
#include "desktop/host/host_log.h"
#include "desktop/host/host_options.h"
#include "desktop/host/host_run.h"
#include "desktop/host/local_service.h"
#include "syncer/app/api_windows_http.h"

namespace syncer {
namespace host {

const char kHostVersion[] = "1.0.0";

std::string HostSystemVersion() {
  utsname name;
  if (uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

namespace {

// A new owner-only folder under the temporary directory; empty when none
// could be made.
std::string MakeTempDataDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/syncer-host-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return std::string();
  return buffer.data();
}

// Makes `path` and the folders above it that are missing, each owner-only
// like the store folders inside: the data directory holds the replica.
bool MakePrivateDirectories(const std::string& path, std::string* error) {
  std::filesystem::path partial;
  for (const std::filesystem::path& part : std::filesystem::path(path)) {
    partial /= part;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make the data directory " + partial.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  std::error_code status_error;
  if (!std::filesystem::is_directory(path, status_error)) {
    *error = "the data directory " + path + " is not a directory";
    return false;
  }
  return true;
}

}  // namespace

int HostMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  HostOptions options;
  std::string error;
  if (!ParseHostOptions(argc, argv, &options, &error)) {
    err << "syncer_host: " << error << "\n\n" << kHostUsage;
    return 2;
  }
  if (options.help) {
    out << kHostUsage;
    return 0;
  }

  HostConfig config;
  config.user_agent = std::string("syncer_host/") + kHostVersion + " (" + HostSystemVersion() + ")";
  config.timeout_seconds = options.timeout_seconds;
  if (!options.server_url.empty() &&
      !ReadTokenFile(options.token_file, &config.session_token, &error)) {
    err << "syncer_host: " << error << "\n";
    return 2;
  }

  // The data directory, and in it the log unless another is named.
  const bool temporary = options.data_dir.empty();
  std::string data_dir = temporary ? MakeTempDataDir() : options.data_dir;
  if (data_dir.empty()) {
    err << "syncer_host: cannot make a temporary data directory: " << std::strerror(errno) << "\n";
    return 1;
  }
  if (!temporary && !MakePrivateDirectories(data_dir, &error)) {
    err << "syncer_host: " << error << "\n";
    return 1;
  }
  // The summary names folders that can be found from anywhere.
  std::error_code path_error;
  data_dir = std::filesystem::absolute(data_dir, path_error).lexically_normal().string();
  while (data_dir.size() > 1 && data_dir.back() == '/') data_dir.pop_back();
  config.data_dir = data_dir;
  const std::string log_file =
      options.log_file.empty() ? data_dir + "/" + kHostLogName : options.log_file;
  if (!HostLog::Get()->Open(log_file, &error)) {
    err << "syncer_host: " << error << "\n";
    if (temporary && !options.keep) std::filesystem::remove_all(data_dir, path_error);
    return 1;
  }

  std::unique_ptr<LocalService> local;
  std::string server_name;
  if (options.server_url.empty()) {
    local = std::make_unique<LocalService>(kHostAccountSeed);
    config.api_base_url = local->api_base_url();
    config.cdn_base_url = local->cdn_base_url();
    // The fake accepts any token.
    config.session_token = "loopback";
    config.user_id = local->user_id();
    config.edit = true;
    server_name = config.api_base_url + " (the loopback fake service, " +
                  std::to_string(local->account().ByteSizeLong()) + " bytes of account)";
  } else {
    if (!options.ca_file.empty()) HttpRequest::SetCaFile(options.ca_file);
    config.api_base_url = options.server_url;
    config.cdn_base_url = options.cdn_url;
    config.user_id = options.user_id;
    config.edit = options.edit;
    server_name = config.api_base_url;
  }

  out << "syncer_host: account " << config.user_id << " from " << server_name << "\n";
  HostDelegate delegate;
  HostReport report;
  const bool ok = RunHost(config, &delegate, &report);
  local.reset();
  HostLog::Get()->Close();
  PrintReport(report, out);

  const bool removed = temporary && !options.keep;
  if (removed) std::filesystem::remove_all(data_dir, path_error);
  const bool log_inside = options.log_file.empty();
  out << "  log:        " << (log_file == "-" ? "standard error" : log_file)
      << (removed && log_inside ? " (removed with the data directory)" : "") << "\n";
  if (temporary) {
    out << "  data:       " << data_dir << " (temporary; "
        << (removed ? "removed, --keep keeps it" : "kept") << ")\n";
  }
  return ok ? 0 : 1;
}

}  // namespace host
}  // namespace syncer
