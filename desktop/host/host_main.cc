#include "desktop/host/host_main.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/host/host_front_end.h"
#include "desktop/host/host_mask.h"
#include "desktop/host/host_options.h"
#include "desktop/host/host_printer.h"
#include "desktop/host/host_process.h"
#include "desktop/host/host_run.h"
#include "desktop/host/host_script.h"
#include "desktop/host/host_signals.h"
#include "desktop/host/local_service.h"
#include "desktop/win/application/filelogchannel.h"
#include "syncer.pb.h"
#include "syncer/app/net/api_windows_http.h"
#include "syncer/core/base/log.h"
#include "tests/testing/owned_temp_folder.h"
#include "tests/testing/test_certificate.h"

namespace syncer {
namespace host {

const char kHostVersion[] = "1.0.0";

std::string HostSystemVersion() {
  utsname name;
  if (uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

namespace {

// The start of the names of the temporary data directories.
constexpr char kTempDataDirPrefix[] = "syncer-host-";

// Removes `path` and all it holds while other threads may still write into
// it: a file made meanwhile keeps the folder, so the removal is tried again
// a few times.
void RemoveWhileInUse(const std::string& path) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (!std::filesystem::exists(path, error) && !error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// What a second signal does before the process ends: the temporary data
// directory (unless kept) and the loopback service's certificates go, and
// one line on standard output says so.
// The end of the line of a bad command line.
constexpr char kForUsage[] = "\nsyncer_host: --help for usage\n";

// Whether the PEM file `path` holds at least one certificate.
bool HoldsCertificate(const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (file == nullptr) return false;
  X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
  const bool holds = certificate != nullptr;
  X509_free(certificate);
  BIO_free(file);
  ERR_clear_error();
  return holds;
}

void CleanUpAtOnce(int signal, const std::string& data_dir, bool remove_data_dir,
                   const std::string& certificate_dir) {
  std::string line = HostSignals::Name(signal) + " (a second signal): the run ends at once";
  if (!data_dir.empty()) {
    if (remove_data_dir) {
      RemoveWhileInUse(data_dir);
    } else {
      testing::DisownTempFolder(data_dir);
    }
    line += (remove_data_dir ? "; removed " : "; kept ") + data_dir;
  }
  if (!certificate_dir.empty()) {
    RemoveWhileInUse(certificate_dir);
    line += "; removed " + certificate_dir;
  }
  line += "\n";
  for (size_t at = 0; at < line.size();) {
    const ssize_t written = write(STDOUT_FILENO, line.data() + at, line.size() - at);
    if (written <= 0) break;
    at += static_cast<size_t>(written);
  }
}

// Makes the folder `path` (`what`: "the data directory") owner-only, like
// the store folders inside, unless it exists; the folder above it must
// exist: a mistyped path makes no tree of folders.
bool MakePrivateDirectory(const std::string& path, const std::string& what, std::string* error) {
  std::error_code status_error;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!std::filesystem::is_directory(path, status_error)) {
    *error = what + " " + path + " is not a directory";
    return false;
  }
  return true;
}

// Whether the log file can be written in `dir`; `error` says why not.
bool CheckLogFolder(const std::string& dir, std::string* error) {
  const std::string path = dir + "/" + FileLogChannel::kFileName;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write the log file " + path + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

void RemoveFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

// `path` absolute and without dots or trailing slashes: the summary names
// folders that can be found from anywhere.
std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

bool ReadScript(const std::string& path, std::string* script, std::string* error) {
  std::error_code status_error;
  if (std::filesystem::is_directory(path, status_error)) {
    *error = "cannot read the script " + path + ": it is a directory";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the script " + path + ": " + std::strerror(errno);
    return false;
  }
  script->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Opens the account, runs `script` with every callback printed, stops
// updating if the script left it running and closes the account. `service`,
// the loopback service when there is one, answers the script's `answer`
// commands; `keep` keeps the files the script's `report` makes.
bool RunScript(const HostConfig& config, const std::string& script, const std::string& script_dir,
               testing::FakeService* service, bool keep, std::ostream& out, HostReport* report) {
  HostPrinter printer(&out);
  HostFrontEnd front_end(&printer);
  ApplicationBridge bridge;
  if (OpenAccount(config, &front_end, &bridge, report)) {
    report->script = true;
    HostScript runner(&bridge, &front_end, &printer, script_dir, config.timeout_seconds);
    runner.set_local_service(service);
    runner.set_keep_report(keep);
    std::istringstream input(script);
    std::string error;
    if (!runner.Run(input, &error)) {
      report->script_stopped = true;
      report->failure = "the script stopped at " + error;
    } else if (runner.interrupted_after() >= 0) {
      report->failure = CutShort("", 0) + " " + HostScript::Position(runner.interrupted_after());
    } else if (runner.signed_out_after() >= 0) {
      // Waits that the sign-out cut short count as failed commands too.
      report->failure =
          "a sign-out ended the script " + HostScript::Position(runner.signed_out_after());
    }
    // The end in order: the stop, then every view (the runner's), then the
    // account. Nothing is wiped, even when the sign-out asked for it. A
    // stop cut short by the time-out fails the script as its own calls do;
    // after a signal its server calls are cut short on purpose.
    if (runner.updating()) {
      if (OnBackgroundThread([&] { bridge.StopUpdating(false, false); }) ||
          HostSignals::Received() != 0) {
        printer.Print("end: updating stopped");
      } else {
        runner.CountFinalFailure();
        printer.Print("end: updating stopped: FAILED: " + CutShort("the call", 0));
      }
    }
    runner.ReportUnusedAnswersAtEnd();
    if (report->failure.empty() && runner.failures() > 0) {
      report->failure =
          std::to_string(runner.failures()) + (runner.failures() == 1 ? " call" : " calls") +
          " refused or failed, the first at line " + std::to_string(runner.first_failure_line());
    }
  }
  CloseAccount(&bridge, front_end, report);
  printer.Print("end: account disposed");
  printer.Flush();
  // A signal after the script's last line still ends the run early.
  report->signal = HostSignals::Received();
  if (report->failure.empty() && report->signal != 0) {
    report->failure = CutShort("", 0) + " after the script's last line";
  }
  return report->failure.empty();
}

// Whether standard error stays away from the terminal and the signals
// stay ignored up to the process's exit (the program) or only during each
// run (tests).
bool hold_until_exit = false;
// The redirection and the signals' object a run left in place; reachable
// up to the exit.
StandardErrorTo* kept_standard_error = nullptr;
HostSignals* kept_signals = nullptr;

// The run of a parsed command line, printing to `out` and `err`.
// `command_line` is the program's arguments as given, for the log.
int RunMain(const HostOptions& options, const std::string& command_line, std::ostream& out,
            std::ostream& err) {
  // A signal from here on ends the run in order.
  auto signals = std::make_unique<HostSignals>();
  std::string error;
  HostConfig config;
  config.user_agent = std::string("syncer_host/") + kHostVersion + " (" + HostSystemVersion() + ")";
  config.timeout_seconds = options.timeout_seconds;
  if (!options.server_url.empty() &&
      !ReadTokenFile(options.token_file, &config.session_token, &error)) {
    err << "syncer_host: " << error << kForUsage;
    return 2;
  }

  std::string script;
  if (!options.script_file.empty() && !ReadScript(options.script_file, &script, &error)) {
    err << "syncer_host: " << error << kForUsage;
    return 2;
  }
  if (!options.ca_file.empty() && !std::ifstream(options.ca_file)) {
    err << "syncer_host: cannot read the --ca-file " << options.ca_file << ": "
        << std::strerror(errno) << kForUsage;
    return 2;
  }
  if (!options.ca_file.empty() && !HoldsCertificate(options.ca_file)) {
    err << "syncer_host: the --ca-file " << options.ca_file << " holds no PEM certificate"
        << kForUsage;
    return 2;
  }

  // The data directory, and in it the log unless another folder is named.
  const bool temporary = options.data_dir.empty();
  std::string data_dir =
      temporary ? testing::MakeOwnedTempFolder(kTempDataDirPrefix) : options.data_dir;
  if (data_dir.empty()) {
    err << "syncer_host: cannot make a temporary data directory: " << std::strerror(errno) << "\n";
    return 1;
  }
  // A folder to keep is never taken for the folder of a killed run, however
  // this run ends.
  if (temporary && options.keep) testing::DisownTempFolder(data_dir);
  // The folders of the command line are checked before anything starts: a
  // folder that cannot be used is a bad command line. The log folder goes
  // first when it is another, so that no data directory is made for a run
  // that cannot log.
  const bool own_log_dir = !options.log_dir.empty();
  if ((own_log_dir && (!MakePrivateDirectory(options.log_dir, "the log folder", &error) ||
                       !CheckLogFolder(options.log_dir, &error))) ||
      (!temporary && !MakePrivateDirectory(data_dir, "the data directory", &error)) ||
      (!own_log_dir && !CheckLogFolder(data_dir, &error))) {
    err << "syncer_host: " << error << kForUsage;
    if (temporary) {
      RemoveFolder(data_dir);
      testing::ReleaseTempFolder(data_dir);
    }
    return 2;
  }
  // What runs killed before their end left in the temporary folder goes,
  // once the command line is known to be sound.
  testing::RemoveAbandonedTempFolders(kTempDataDirPrefix);
  testing::RemoveAbandonedTempFolders(testing::kCertificateFolderPrefix);

  data_dir = AbsolutePath(data_dir);
  config.data_dir = data_dir;
  const std::string log_file =
      StartHostProcess(options.log_dir.empty() ? data_dir : AbsolutePath(options.log_dir));
  config.system_version = HostSystemVersion();
  config.build_number = kHostBuild;

  std::unique_ptr<LocalService> local;
  std::string server_name;
  const std::string second_signal_dir = temporary ? data_dir : std::string();
  const bool remove_at_once = temporary && !options.keep;
  signals->OnSecondSignal([second_signal_dir, remove_at_once](int signal) {
    CleanUpAtOnce(signal, second_signal_dir, remove_at_once, std::string());
  });
  if (options.server_url.empty()) {
    local = std::make_unique<LocalService>(kHostAccountSeed);
    // The service's certificates, its key among them, go too.
    const std::string certificate_dir = testing::TestCertificate::Shared().dir();
    signals->OnSecondSignal([second_signal_dir, remove_at_once, certificate_dir](int signal) {
      CleanUpAtOnce(signal, second_signal_dir, remove_at_once, certificate_dir);
    });
    config.api_base_url = local->api_base_url();
    config.cdn_base_url = local->cdn_base_url();
    // The loopback service is described as a cluster is, in the Host form.
    Host host;
    host.set_api_base_url(config.api_base_url);
    host.set_cdn_base_url(config.cdn_base_url);
    config.host_data = host.SerializeAsString();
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
  HostReport report;
  bool ok = false;
  // The file channel holds the log; the console channel's copy is only
  // wanted with --log -. Threads that still end after the run log too: the
  // program keeps standard error away up to its exit.
  auto console = std::make_unique<StandardErrorTo>(options.log_file == "-" ? "" : "/dev/null");
  // Where this run's lines begin in a log that earlier runs wrote to.
  // The process id tells runs at once apart.
  LOG(INFO) << "syncer_host " << kHostVersion << " started (process " << getpid()
            << "): " << command_line;
  if (options.script_file.empty()) {
    HostFrontEnd front_end;
    ok = RunHost(config, &front_end, &report);
  } else {
    std::error_code path_error;
    const std::string script_dir =
        std::filesystem::absolute(options.script_file, path_error).parent_path().string();
    ok = RunScript(config, script, script_dir, local ? local->fake() : nullptr, options.keep, out,
                   &report);
  }
  // The run's work is done: a signal from here on changes neither the
  // summary nor the exit status, and the run ends as planned. The status
  // is the one the run's last look at the signals gave.
  signals->Ignore();
  local.reset();
  if (hold_until_exit) {
    // Never restored: the process ends with standard error away and the
    // signals ignored, after the exit handlers have removed the
    // certificates.
    kept_standard_error = console.release();
    kept_signals = signals.release();
  } else {
    console.reset();
  }
  PrintReport(report, out);

  // A failure only the log explains keeps the log.
  const bool log_explains = report.failure.find("see the log") != std::string::npos;
  const bool removed = temporary && !options.keep && !log_explains;
  if (removed) {
    RemoveFolder(data_dir);
    testing::ReleaseTempFolder(data_dir);
  } else if (temporary) {
    // Kept on purpose: never taken for the folder of a killed run.
    testing::DisownTempFolder(data_dir);
  }
  const bool log_inside = log_file.compare(0, data_dir.size() + 1, data_dir + "/") == 0;
  out << "  log:        " << log_file << (options.log_file == "-" ? " (and standard error)" : "")
      << (removed && log_inside ? " (removed with the data directory)" : "") << "\n";
  if (temporary) {
    out << "  data:       " << data_dir << " (temporary; "
        << (removed        ? "removed, --keep keeps it"
            : options.keep ? "kept"
                           : "kept for the log that explains the failure")
        << ")\n";
  }
  if (report.signal != 0) return 128 + report.signal;
  if (report.script_stopped) return 2;
  return ok ? 0 : 1;
}

}  // namespace

void HoldTheEndUntilExit() { hold_until_exit = true; }

int HostMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  HostOptions options;
  std::string error;
  if (!ParseHostOptions(argc, argv, &options, &error)) {
    err << "syncer_host: " << error << kForUsage;
    return 2;
  }
  if (options.help) {
    out << kHostUsage;
    return 0;
  }
  const std::string command_line = LoggedCommandLine(argc, argv);
  if (!options.mask) return RunMain(options, command_line, out, err);
  MaskedStream masked_out(&out);
  MaskedStream masked_err(&err);
  return RunMain(options, command_line, masked_out.stream(), masked_err.stream());
}

}  // namespace host
}  // namespace syncer
