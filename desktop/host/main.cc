// syncer_host: the stand-in for the desktop front end. It starts the sync
// engine for one account the way the front end's application bridge does,
// syncs the account into a replica folder, saves one local edit, stops and
// prints what it did. Without --server it brings its own service: the
// loopback fake, seeded with a generated account.
//
// Exit status: 0 when the sync (and the save) completed, 1 when it did
// not, 2 for a bad command line.

#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "desktop/host/host_delegate.h"
#include "desktop/host/host_options.h"
#include "desktop/host/host_run.h"
#include "desktop/host/local_service.h"
#include "desktop/win/application/deviceversion.h"
#include "syncer/app/api_windows_http.h"

namespace {

constexpr char kHostVersion[] = "1.0.0";
constexpr int kHostBuild = 1;
// The generated account of a run against the fake service.
constexpr uint64_t kAccountSeed = 29;

std::string SystemVersion() {
  utsname name;
  if (uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

// A new folder under the temporary directory; empty when none could be made.
std::string MakeTempDataDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/syncer-host-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return std::string();
  return buffer.data();
}

}  // namespace

int main(int argc, char** argv) {
  syncer::host::HostOptions options;
  std::string error;
  if (!syncer::host::ParseHostOptions(argc, argv, &options, &error)) {
    std::cerr << "syncer_host: " << error << "\n\n" << syncer::host::kHostUsage;
    return 2;
  }
  if (options.help) {
    std::cout << syncer::host::kHostUsage;
    return 0;
  }

  const std::string system_version = SystemVersion();
  DeviceVersion::Init(kHostVersion, kHostBuild, system_version, "");

  syncer::host::HostConfig config;
  config.user_agent = std::string("syncer_host/") + kHostVersion + " (" + system_version + ")";
  config.timeout_seconds = options.timeout_seconds;
  std::unique_ptr<syncer::host::LocalService> local;
  std::string server_name;
  if (options.server_url.empty()) {
    local = std::make_unique<syncer::host::LocalService>(kAccountSeed);
    config.api_base_url = local->api_base_url();
    config.cdn_base_url = local->cdn_base_url();
    // The fake accepts any token.
    config.session_token = "loopback";
    config.user_id = local->user_id();
    config.edit = true;
    server_name = config.api_base_url + " (the loopback fake service, " +
                  std::to_string(local->account().ByteSizeLong()) + " bytes of account)";
  } else {
    if (!syncer::host::ReadTokenFile(options.token_file, &config.session_token, &error)) {
      std::cerr << "syncer_host: " << error << "\n";
      return 2;
    }
    if (!options.ca_file.empty()) HttpRequest::SetCaFile(options.ca_file);
    config.api_base_url = options.server_url;
    config.cdn_base_url = options.cdn_url;
    config.user_id = options.user_id;
    config.edit = options.edit;
    server_name = config.api_base_url;
  }

  const std::string data_dir = options.data_dir.empty() ? MakeTempDataDir() : options.data_dir;
  std::error_code dir_error;
  if (data_dir.empty() || (std::filesystem::create_directories(data_dir, dir_error), dir_error)) {
    std::cerr << "syncer_host: cannot make the data directory " << data_dir << "\n";
    return 1;
  }
  // The summary names folders that can be found from anywhere.
  config.data_dir = std::filesystem::absolute(data_dir, dir_error).string();

  std::cout << "syncer_host: account " << config.user_id << " from " << server_name << "\n";
  syncer::host::HostDelegate delegate;
  syncer::host::HostReport report;
  const bool ok = syncer::host::RunHost(config, &delegate, &report);
  syncer::host::PrintReport(report, std::cout);
  return ok ? 0 : 1;
}
