// The command line of the stand-in host program.
//
//   syncer::host::HostOptions options;
//   std::string error;
//   if (!syncer::host::ParseHostOptions(argc, argv, &options, &error)) {
//     std::cerr << error << "\n" << syncer::host::kHostUsage;
//   }
//
// Without --server the host runs against the loopback fake of the service
// with a generated account; with --server it needs the account's user id
// and a file holding its session token (the token itself never appears on
// the command line, where other users of the machine could read it).

#ifndef DESKTOP_HOST_HOST_OPTIONS_H_
#define DESKTOP_HOST_HOST_OPTIONS_H_

#include <string>

namespace syncer {
namespace host {

extern const char kHostUsage[];

struct HostOptions {
  // The API base address of a real server; empty for the in-process fake.
  std::string server_url;
  // The content network's base address; the server's when empty.
  std::string cdn_url;
  std::string token_file;
  std::string user_id;
  // A PEM file of the authorities to trust instead of the system's.
  std::string ca_file;
  // The data directory; a fresh temporary folder when empty.
  std::string data_dir;
  // Keeps the temporary data directory after the run.
  bool keep = false;
  // "-" to see the log on standard error as well; empty otherwise.
  std::string log_file;
  // The folder of the log file; the data directory when empty.
  std::string log_dir;
  // A script of commands run instead of the sync and the edit.
  std::string script_file;
  // Makes the local edit against a real server too (it always does against
  // the fake): it changes the account's first document section.
  bool edit = false;
  // Masks what differs between runs in the output (tests compare it).
  bool mask = false;
  // Seconds to wait for the sync and for the save answer.
  double timeout_seconds = 300;
  bool help = false;
};

// Parses argv[1..argc). False with `error` set for an unknown option, a
// missing value, an incomplete server set-up, an address that is not
// https:// or a user id that cannot name a folder. The addresses come back
// without trailing slashes.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* error);

// The command line as the log shows it: the program's name and
// arguments joined by spaces, the user credentials of any address
// ("https://user:secret@host") left out as "***@".
std::string LoggedCommandLine(int argc, const char* const* argv);

// Reads the session token from `path`: the file's first line, without
// surrounding white space. False with `error` set (never holding the
// token) when the file is a directory, cannot be read or holds no token.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error);

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_OPTIONS_H_
