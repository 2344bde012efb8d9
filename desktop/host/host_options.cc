/*
 * Turns the command line into a HostOptions and reads the session token, refusing bad input before
 * a run makes anything on disk. HostMain calls ParseHostOptions first, then LoggedCommandLine for
 * the text that RunMain logs; RunMain calls ReadTokenFile only when a server address was given.
 * Parsing runs in two passes: the loop stores values as they come, then the checks after it look
 * at combinations, so the order of options doesn't matter. Failures are reported by returning
 * false with a message in `error`, which the caller prints with its own prefix.
 */
#include "desktop/host/host_options.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "syncer/core/database/database.h"

namespace syncer {
namespace host {

// Written by hand: nothing ties this text to the comparisons in ParseHostOptions, so a new or
// changed option has to be edited in both. HostMain prints it as it stands and returns 0.
const char kHostUsage[] =
    "usage: syncer_host [options]\n"
    "\n"
    "Starts the sync engine for one account the way the desktop front end\n"
    "does, syncs the account into a replica folder, saves one local edit,\n"
    "stops and prints a summary. Without --server it runs against a loopback\n"
    "fake of the service seeded with a generated account.\n"
    "\n"
    "options:\n"
    "  --server URL        the API base address of a real server\n"
    "  --token-file PATH   file whose first line is the session token\n"
    "                      (needed with --server)\n"
    "  --user ID           the account's user id (needed with --server)\n"
    "  --cdn URL           the content network's base address (default: the\n"
    "                      server's)\n"
    "  --ca-file PATH      PEM file of the authorities to trust instead of\n"
    "                      the system's\n"
    "  --dir PATH          data directory (default: a new temporary folder,\n"
    "                      removed at the end); an existing replica there is\n"
    "                      resumed\n"
    "  --keep              keep the temporary data directory\n"
    "  --log-dir PATH      the folder of the log file kavo.log (default: the\n"
    "                      data directory)\n"
    "  --log -             also write the log to standard error\n"
    "  --script FILE       run the commands of FILE, one a line, instead of\n"
    "                      the sync and the edit (see README)\n"
    "  --edit              with --server: also make and save the local edit\n"
    "                      (it changes the account's first document section)\n"
    "  --mask              print the same text on every run: GUIDs, temporary\n"
    "                      ids, times, loopback ports, temporary folders and\n"
    "                      the summary's sizes masked, the network's change\n"
    "                      sets counted, not printed (for tests)\n"
    "  --timeout SECONDS   how long any call of the run may take, the sync\n"
    "                      (one deadline for all of it) and the save\n"
    "                      included (default: 300); whatever it says, a\n"
    "                      server call gives up after 30 s without a\n"
    "                      connection, 60 s without a byte moving and\n"
    "                      3 minutes in all (5 for a download, put off\n"
    "                      while its bytes arrive)\n"
    "  --help              this text\n"
    "\n"
    "exit status: 0 when the run or the script completed, 1 when the sync,\n"
    "the save or a script command failed, 2 for a bad command line or a\n"
    "script that stopped at a line it cannot run, 130 or 143 after SIGINT\n"
    "or SIGTERM (the run ends in order; a second signal ends it at once).\n";

namespace {

// Trims spaces, tabs and line ends on both sides.
std::string Trim(const std::string& text) {
  const char* const kSpace = " \t\r\n";
  const size_t begin = text.find_first_not_of(kSpace);
  // Text of nothing but blanks, or empty text, ends here; substr would throw if it were given npos
  // as its start.
  if (begin == std::string::npos) return std::string();
  // For "  ab\r" the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// `url` without the slashes it ends in: the client appends "/2/endpoint".
std::string WithoutTrailingSlashes(const std::string& url) {
  const size_t end = url.find_last_not_of('/');
  return end == std::string::npos ? std::string() : url.substr(0, end + 1);
}

// The session token goes with every call: never over plain HTTP. Content
// addresses carry access keys, so the same holds for them.
// The errors name the value as given.
bool CheckHttps(const char* option, std::string* url, std::string* error) {
  // Copied before `*url` is trimmed in place, so that a message can quote what was typed.
  const std::string given = *url;
  *url = WithoutTrailingSlashes(*url);
  if (url->compare(0, 8, "https://") != 0 || url->size() == 8) {
    *error = std::string(option) + " needs an https:// address, not " + given;
    return false;
  }
  // The client appends "/2/endpoint" to the address: a query or a fragment
  // would end up in the middle of every call's address.
  if (url->find_first_of("?#") != std::string::npos) {
    *error = std::string(option) + " takes an address without a query or fragment, not " + given;
    return false;
  }
  return true;
}

// The longest user id that names the account's folders: the resource
// folder's name, the longest, must fit in one file name.
constexpr size_t kMaxUserIdSize = 255 - sizeof(".staticResources") + 1;

}  // namespace

// Joins the arguments with single spaces and no quoting, so an argument that holds a space reads
// as two. The program's own path is replaced by a fixed name, and the user part of an address is
// starred out so that it stays out of the log.
std::string LoggedCommandLine(int argc, const char* const* argv) {
  std::string line = "syncer_host";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const size_t scheme = arg.find("://");
    if (scheme != std::string::npos) {
      const size_t authority = scheme + 3;
      // The host part ends at the first slash, question mark or hash; with none, find_first_of
      // gives npos and min turns that into the argument's end.
      const size_t end = std::min(arg.find_first_of("/?#", authority), arg.size());
      const size_t at = arg.rfind('@', end);
      if (at != std::string::npos && at >= authority) arg.replace(authority, at - authority, "***");
    }
    line += " " + arg;
  }
  return line;
}

// Starts from a default HostOptions, so nothing of an earlier parse remains. On failure `options`
// may be partly filled and should not be used.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* error) {
  *options = HostOptions();
  // An option given twice is refused: the later one would silently win.
  std::set<std::string> given;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Returns at once: the arguments after it are not looked at and the checks after the loop
      // are skipped. A bad argument before it still fails first.
      options->help = true;
      return true;
    }
    // A value is consumed together with its option further down, so it never reaches this test and
    // cannot count as a repeated option.
    if (arg.compare(0, 2, "--") == 0 && !given.insert(arg).second) {
      *error = arg + " is given twice";
      return false;
    }
    if (arg == "--edit") {
      options->edit = true;
      continue;
    }
    if (arg == "--mask") {
      options->mask = true;
      continue;
    }
    if (arg == "--keep") {
      options->keep = true;
      continue;
    }
    // Stays null for --timeout alone, the one option whose value is parsed as a number instead of
    // being stored as text.
    std::string* value = nullptr;
    if (arg == "--server") {
      value = &options->server_url;
    } else if (arg == "--token-file") {
      value = &options->token_file;
    } else if (arg == "--user") {
      value = &options->user_id;
    } else if (arg == "--cdn") {
      value = &options->cdn_url;
    } else if (arg == "--ca-file") {
      value = &options->ca_file;
    } else if (arg == "--dir") {
      value = &options->data_dir;
    } else if (arg == "--log") {
      value = &options->log_file;
    } else if (arg == "--log-dir") {
      value = &options->log_dir;
    } else if (arg == "--script") {
      value = &options->script_file;
    } else if (arg != "--timeout") {
      *error = "unknown option: " + arg;
      return false;
    }
    // An empty value is refused because the checks after the loop, and RunMain, read an empty
    // string as "not given".
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      *error = arg + " needs a value";
      return false;
    }
    const std::string next = argv[++i];
    if (value) {
      *value = next;
      continue;
    }
    char* end = nullptr;
    const double seconds = std::strtod(next.c_str(), &end);
    // The whole value must be a number: "2.5" passes, while "30s" stops strtod at the s. Writing
    // !(seconds > 0) rather than seconds <= 0 also refuses NaN, for which every ordering
    // comparison is false.
    if (end == next.c_str() || *end != '\0' || !(seconds > 0)) {
      *error = "--timeout needs a positive number of seconds, not " + next;
      return false;
    }
    options->timeout_seconds = seconds;
  }

  if (!options->log_file.empty() && options->log_file != "-") {
    *error = "--log takes only - (the log file is kavo.log in --log-dir), not " + options->log_file;
    return false;
  }
  if (options->server_url.empty()) {
    // These options have no effect on a loopback run, so they are refused rather than ignored.
    // When several are given, the first in this list is the one named, whatever their order on the
    // command line.
    for (const auto& [name, given] :
         {std::pair<const char*, bool>{"--token-file", !options->token_file.empty()},
          {"--user", !options->user_id.empty()},
          {"--cdn", !options->cdn_url.empty()},
          {"--ca-file", !options->ca_file.empty()},
          {"--edit", options->edit}}) {
      if (given) {
        *error = std::string(name) + " needs --server";
        return false;
      }
    }
    return true;
  }
  // Also strips the trailing slashes from the stored address, so it has to come before the --cdn
  // default copies it.
  if (!CheckHttps("--server", &options->server_url, error)) return false;
  if (options->token_file.empty()) {
    *error = "--server needs --token-file";
    return false;
  }
  if (options->user_id.empty()) {
    *error = "--server needs --user";
    return false;
  }
  // The user id names the store folder and the resource folder.
  if (!Database::IsSafeUserId(options->user_id)) {
    *error = "--user " + options->user_id + " cannot name a folder (no slash, backslash or dot)";
    return false;
  }
  // The limit works out as 255 - 17 + 1 = 239, since sizeof counts the suffix's closing null.
  // size() counts bytes, so an id with multi-byte characters reaches it sooner.
  if (options->user_id.size() > kMaxUserIdSize) {
    *error = "--user is " + std::to_string(options->user_id.size()) +
             " characters long, too long to name a folder (at most " +
             std::to_string(kMaxUserIdSize) + ")";
    return false;
  }
  if (options->cdn_url.empty()) options->cdn_url = options->server_url;
  // A defaulted address has passed the same test already and comes through unchanged; the call
  // matters for one given explicitly.
  return CheckHttps("--cdn", &options->cdn_url, error);
}

bool ReadTokenFile(const std::string& path, std::string* token, std::string* error) {
  std::error_code status_error;
  // Tested separately because opening a directory for reading can succeed on Linux, and the
  // failure would then look like a missing token. A path that doesn't exist gives false here and
  // is reported by the open below.
  if (std::filesystem::is_directory(path, status_error)) {
    *error = "the token file " + path + " is a directory";
    return false;
  }
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read the token file " + path;
    return false;
  }
  std::string line;
  // Only the first line counts. An empty file leaves `line` empty and ends in the "holds no token"
  // error; Trim drops the \r of a file with Windows line ends.
  std::getline(file, line);
  *token = Trim(line);
  if (token->empty()) {
    *error = "the token file " + path + " holds no token on its first line";
    return false;
  }
  return true;
}

}  // namespace host
}  // namespace syncer
