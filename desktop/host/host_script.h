// The stand-in host's scripts: commands, one a line, run against an opened
// account through its application bridge, each echoed ("> inbox") and
// answered with a line of its own through the printer, among the lines of
// the front end's callbacks.
//
//   start [background]                     StartUpdating(true) or
//                                          StartBackgroundUpdating
//   wait-sync                              the bulk payloads and parcels
//   wait-saved                             nothing left to save
//   frame FILE [notify]                    a proto.api.SyncerResponse (text
//                                          or binary form) as a websocket
//                                          frame, LISTEN or NOTIFY
//   inbox                                  UpdateInbox
//   disconnect                             WebsocketDisconnected
//   stop [keep-saving] [keep-background]   StopUpdating
//   serve ENDPOINT FILE                    the loopback service answers the
//                                          next call of ENDPOINT with FILE's
//                                          bytes (a binary message)
//   set NAME VALUE                         `$NAME` stands for VALUE from
//                                          now on
//   let NAME FIELD                         `$NAME` stands for the text
//                                          field FIELD of the latest
//                                          handler response from now on
//   ids                                    the first ids of each kind that
//                                          `$me`, `$user.K`, `$thread.K`,
//                                          `$document.K`, `$folder.K` name
//   handler NAME [TEXT]                    Handlers::Call of the handler
//                                          named NAME on the request TEXT
//                                          (text form)
//   view open N [object ID | secret-path P] [signals] [mole]
//        [copy-template] [thread-source S|""]
//                                          a web view: CreateNativeBridge
//                                          with every delegate printing its
//                                          call, its init options printed
//                                          decoded, jsInitialized
//   view close N                           ShutDown and disposal
//   cmd N handler NAME [TEXT]              op 86 with the next request id,
//                                          waiting for the answer
//   cmd N load-data [TEXT]                 op 63 (a syncer.LoadData.Request
//                                          in text form), waiting likewise
//   cmd N send OP [TEXT]                   the command OP by name, its data
//                                          in the text form of a FromJs
//   cmd N raw CODE HEX                     any bytes with any code
//   push N op NUMBER [blocking]            InvokeOp
//   push N shortcut KEY MODS               InvokeJsKeyboardShortcut
//   push N focus-message ID                FocusMessage
//   push N open-chat-mole THREAD [MESSAGE] OpenChatMole
//   answer N exported|printed REQ true|false
//                                          ExportedToFile, PrintedDocument
//   answer N imported REQ FILE|none [error]
//                                          ImportedFile with the bytes of
//                                          FILE (an api ImportFileResponse in
//                                          text form, else as they are)
//   query company-name | company-id | unseen-signals | mole ID
//         | import-restricted [ID] | export-restricted [ID] | host
//         | resources-dir | resource-path CONFIG VERSION PATH
//         | linked-account [clear] | element-frame [KEY=VALUE ...]
//                                          the application bridge's answer,
//                                          "query NAME: VALUE" (texts
//                                          quoted, null as null, the
//                                          linked-account push decoded);
//                                          unseen-signals on the script's
//                                          thread, the main one
//   report                                 GenerateDiagnostic: the report's
//                                          path and its lines up to the
//                                          first copied file; the file is
//                                          removed then unless kept
//   quit                                   ends the script
//
// Empty lines are skipped; a '#' at the start of a line or after a blank,
// outside double quotes, starts a comment. A name is a lower-case letter or
// '_' followed by those and digits; `$name` stands for the value `set` or
// `let` gave it, or for the text field `name` of the latest handler
// response (direct or through a view) that set it ("handler SEND_MESSAGE
// message { thread_id: \"$thread_id\" ... }"), and `$$` for a '$'.
// With the loopback service, `$me` stands for the account's own user and
// `$user.K`, `$thread.K`, `$document.K`, `$folder.K` (K = 1, 2, ...) for
// the K-th other user, thread, document or folder of the account it serves
// ("handler LOAD_DATA load_data_request { object_ids: \"$thread.1\" }");
// with a real server they have no value. A name without a value stops the
// script. Values that are secret paths (named after `secret-path` in the
// script, an answer's `secret_path`, or set from those) print as <secret>.
// Files are named relative to the script's folder. Bridge calls run on a
// background thread, as the front end makes them. A call the core refuses
// or that fails is counted, and the script goes on.
//
//   HostScript script(&bridge, &front_end, &printer, script_dir, 300);
//   if (!script.Run(input, &error)) ...  // a line that could not run
//   if (script.failures() > 0) ...       // calls the core refused

#ifndef DESKTOP_HOST_HOST_SCRIPT_H_
#define DESKTOP_HOST_HOST_SCRIPT_H_

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop/host/host_account_ids.h"
#include "desktop/host/host_front_end.h"
#include "desktop/host/host_printer.h"
#include "desktop/host/host_schema.h"
#include "desktop/host/host_view.h"
#include "desktop/win/application/applicationbridge.h"
#include "syncer.pb.h"
#include "tests/testing/fake_service.h"

namespace syncer {
namespace host {

class HostScript {
 public:
  // None is owned; all must outlive the script.
  HostScript(ApplicationBridge* bridge, HostFrontEnd* front_end, HostPrinter* printer,
             std::string base_dir, double timeout_seconds);

  HostScript(const HostScript&) = delete;
  HostScript& operator=(const HostScript&) = delete;
  // Closes the views still open.
  ~HostScript();

  // Runs the commands of `script` up to its end, `quit`, a signal
  // (HostSignals) or a sign-out (the account's or a view's), which ends the
  // script after the line during which it came. False with `error` ("line 3: unknown command:
  // strat") at the first line that cannot run: an unknown command, wrong
  // words, an unreadable file.
  bool Run(std::istream& script, std::string* error);

  // The loopback service the account talks to, for `answer`; none (the
  // default) when it talks to a real server. Not owned.
  void set_local_service(testing::FakeService* service) { service_ = service; }

  // How many calls the core refused or that failed (a refused handler, a
  // view without init options, a wait that timed out ...), and the line of
  // the first of them (0 when none).
  int failures() const { return failures_; }
  int first_failure_line() const { return first_failure_line_; }
  // Where the script ended when it ended after line `last` (0: before the
  // first): "after line 4", "before its first line".
  static std::string Position(int last);
  // The line after which a sign-out ended the script (0 before the first
  // line); -1 when none did.
  int signed_out_after() const { return signed_out_after_; }
  // The line after which a signal ended the script; -1 when none did.
  int interrupted_after() const { return interrupted_after_; }
  // Whether `report` keeps the report's file.
  void set_keep_report(bool keep) { keep_report_ = keep; }
  // Whether updating was started and not stopped since.
  bool updating() const { return updating_; }
  // Counts a call made after the script's last line (the final stop) that
  // failed, as one of its own.
  void CountFinalFailure() { CountFailure(); }
  // After the final stop: the answers `serve` queued that no call took
  // are reported and counted.
  void ReportUnusedAnswersAtEnd() { ReportUnusedAnswers("end"); }

 private:
  // A command's words after its name, and the line after the name as it
  // is. Answers false with `error` set when the words are wrong; prints its
  // own outcome.
  using Command = std::function<bool(const std::vector<std::string>& words, const std::string& rest,
                                     std::string* error)>;

  // `check`, when given, says whether the words are right without doing
  // anything: it runs before the command, and for every line without a `$`
  // value before the script's first line (Check).
  void Add(const std::string& name, Command command, Command check = nullptr);
  // A command without words that waits: `wait` answers whether what it
  // waited for came, else sets why not.
  void AddWait(const std::string& name, std::function<bool(std::string* failure)> wait);
  // The commands on web views (host_script_views.cc).
  void AddViewCommands();
  // `query` and `report` (host_script_queries.cc).
  void AddQueryCommands();
  // The open view numbered by `word`; null with `error` set when there is
  // none.
  HostView* FindView(const std::string& word, std::string* error);
  // The open view named by the first of `words`, which are at least
  // `least`; null with `error` set to `usage` when they are fewer, else as
  // FindView.
  HostView* ViewOf(const std::vector<std::string>& words, size_t least, const std::string& usage,
                   std::string* error);
  // Loads the schema on first use.
  bool LoadSchema(std::string* error);
  // Prints "NAME: ok", else "NAME: FAILED" followed by ": CAUSE" when
  // `cause` is given, counting the failure.
  void Outcome(const std::string& name, bool ok, const std::string& cause = std::string());
  // Prints "NAME: refused" (", WHY" when given), counting the refusal.
  void Refused(const std::string& name, const std::string& why = std::string());
  // Counts one refused or failed call of the current line.
  void CountFailure();
  // Why a view's request failed when its answer did not come in time.
  std::string NoAnswer() const;
  // Replaces each `$name` of `line` by its value and each `$$` by `$`, and
  // sets `echo` to the line as it prints: secret values as <secret>.
  // `secret` tells whether a secret value was put in. False with `error`
  // set for a name without a value.
  bool Substitute(std::string* line, std::string* echo, bool* secret, std::string* error);
  // Where the name of the value at `at` (a `$` that starts no `$$`) of
  // `line` ends: "$thread.2", "$name".
  static size_t ValueNameEnd(const std::string& line, size_t at);
  // Reads a syncer.LoadData.Request in text form; false with `why` set
  // ("column 9: Expected identifier, got: 1") when the text does not parse.
  static bool ReadLoadRequest(const std::string& text, LoadData::Request* request,
                              std::string* why);
  // Keeps the text fields of a handler's answer as `$name` and for `let`.
  void KeepAnswer(std::map<std::string, std::string> fields);
  // Checks every line of `lines` (without comments) before any runs
  // (host_script_check.cc): its command's name and words, a handler's
  // name, the text of a handler or load request, the view a line names
  // (opened by an earlier line), and the account's ids it names (`$thread.K`
  // within the account's count); words and texts that hold a `$` value are
  // read once the value is known, as the line runs. False with `error`
  // naming the line and the column as typed ("line 3, column 1: unknown
  // command: strat").
  bool Check(const std::vector<std::string>& lines, std::string* error);
  // Checks the request text from `text_at` of `line` (line `number`): of
  // `type` ("proto.handlers.Star.Request"), or "load" for a
  // syncer.LoadData.Request. False with `error` naming the line and the
  // column as typed.
  bool CheckText(const std::string& type, const std::string& line, size_t text_at, int number,
                 std::string* error);
  // Notes as secret the names whose values follow a `secret-path` word in
  // `lines`.
  void FindSecretNames(const std::vector<std::string>& lines);
  // The ids of the account the loopback service was seeded with, read on
  // first use; null without the service.
  const HostAccountIds* AccountIds();
  bool ReadFrame(const std::string& file, std::string* frame, std::string* error) const;
  // How many calls of the address `path` the loopback service has had.
  int RequestsTo(const std::string& path) const;
  // Prints, as `name`'s ("stop: 1 served answer of get-object never asked
  // for"), and counts the answers `serve` queued that no call took.
  void ReportUnusedAnswers(const std::string& name);
  // The path of the script's file `file`.
  std::string PathOf(const std::string& file) const;

  ApplicationBridge* const bridge_;
  HostFrontEnd* const front_end_;
  HostPrinter* const printer_;
  const std::string base_dir_;
  const double timeout_seconds_;
  testing::FakeService* service_ = nullptr;
  std::map<std::string, Command> commands_;
  // The commands' checks of their words, for those that have one.
  std::map<std::string, Command> checks_;
  // Read on the first handler command.
  HostSchema schema_;
  bool schema_loaded_ = false;
  // The text fields of the handler responses so far, by name.
  std::map<std::string, std::string> values_;
  // The text fields of the latest handler response alone, for `let`.
  std::map<std::string, std::string> last_answer_;
  // The names whose values are secret paths: never printed.
  std::set<std::string> secret_names_;
  std::unique_ptr<HostAccountIds> account_ids_;
  // By endpoint word: how many calls of it the loopback service must have
  // had for the answers `serve` queued to be used.
  std::map<std::string, int> served_;
  // The open views by number; closed before the script goes.
  std::map<int, std::unique_ptr<HostView>> views_;
  int failures_ = 0;
  int first_failure_line_ = 0;
  // The line running now.
  int line_ = 0;
  // Why the sync of the latest `start` or `inbox` failed, in the main
  // run's words; empty when it did not.
  std::string sync_failure_;
  bool updating_ = false;
  // Whether the save loop runs: from a `start` to a `stop` without
  // keep-saving.
  bool saving_ = false;
  // Whether any `start` ran: `wait-sync` waits for a sync only then.
  bool started_ = false;
  bool quit_ = false;
  int signed_out_after_ = -1;
  int interrupted_after_ = -1;
  bool keep_report_ = false;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_SCRIPT_H_
