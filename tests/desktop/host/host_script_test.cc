// Scripts of bridge calls run by the host program: each command's echo and
// outcome, the decoded lines of the front end's callbacks, and the lines
// that stop a script.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api.pb.h"
#include "desktop/host/host_main.h"
#include "desktop/host/local_service.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "tests/desktop/host/host_script_fixture.h"
#include "tests/desktop/host/process_log.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace host {
namespace {

TEST_F(HostScriptTest, BridgeCallsAndTheirCallbacksArePrintedInOrder) {
  // A websocket frame with another user's session in text form, one with a
  // presence update in the binary form, and an empty one.
  Write("session.txt",
        "payloads { sessions { user_id: \"UsrOtherUser\" session_id: \"s1\" active: true } }\n");
  proto::api::SyncerResponse presence;
  presence.mutable_payloads()->add_presence_updates()->set_user_id("UsrOtherUser");
  Write("presence.bin", presence.SerializeAsString());
  Write("empty.bin", "");
  std::string out;
  const int status =
      Run("# a whole session\n"
          "start\n"
          "wait-sync\n"
          "frame session.txt\n"
          "frame presence.bin notify\n"
          "frame empty.bin\n"
          "\n"
          "inbox\n"
          "disconnect\n"
          "stop keep-saving\n"
          "quit\n"
          "frame never-read.txt\n",
          &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(InOrder(out, {"> start",
                            "start: updating",
                            "> wait-sync",
                            "wait-sync: ok",
                            "> frame session.txt",
                            "push UPDATE_FROM_NETWORK: data.sessions 1",
                            "frame: ok",
                            "> frame presence.bin notify",
                            "push UPDATE_FROM_NETWORK: data.presence_updates 1",
                            "frame: ok",
                            "> frame empty.bin",
                            "frame: ok",
                            "> inbox",
                            "inbox: ok",
                            "> disconnect",
                            "disconnect: done",
                            "> stop keep-saving",
                            "stop: stopped",
                            "> quit",
                            "script complete"}));
  // The sync's change sets reached the front end, decoded.
  EXPECT_NE(out.find("push UPDATE_FROM_NETWORK: ids "), std::string::npos) << out;
  EXPECT_EQ(out.find("never-read"), std::string::npos) << out;
  // No log line among the output.
  EXPECT_EQ(out.find(" INFO "), std::string::npos) << out;
  EXPECT_EQ(out.find("[api_windows_http"), std::string::npos) << out;
}

TEST_F(HostScriptTest, ASoundScriptLogsNoError) {
  // The generated account is sound: its element configurations among
  // them, whose frames the core builds from their manifests.
  const size_t before = ProcessLogSize();
  std::string out;
  RunHandlers(
      "view open 1\n"
      "cmd 1 handler GET_ELEMENT_FRAME element_config_id: \"$element.1\" frame_type: VIEW_FRAME\n"
      "view close 1\n",
      &out);
  EXPECT_NE(out.find("cmd 1 handler: ok"), std::string::npos) << out;
  std::istringstream log(ProcessLogSince(before));
  for (std::string line; std::getline(log, line);) {
    EXPECT_EQ(line.find(" ERROR "), std::string::npos) << line;
  }
}

TEST_F(HostScriptTest, ALineThatCannotRunStopsTheScript) {
  Write("garbage.bin", std::string("\xff\xff\xff", 3));
  ExpectScriptsFail({
      {"strat\n", "script FAILED: the script stopped at line 1, column 1: unknown command: strat"},
      {"# comment\nstart now\n", "the script stopped at line 2: unexpected word: now"},
      {"frame\n", "the script stopped at line 1: frame needs FILE [notify]"},
      {"frame a b\n", "the script stopped at line 1: frame needs FILE [notify]"},
      {"frame missing.txt\n", "the script stopped at line 1: cannot read "},
      {"frame garbage.bin\n", "garbage.bin holds no sync response, in text or binary form"},
      {"stop now\n", "unexpected word: now"},
      {"serve account\n", "the script stopped at line 1: serve needs ENDPOINT FILE"},
      {"serve account missing.bin\n", "the script stopped at line 1: cannot read "},
      {"set parent_id\n", "the script stopped at line 1: set needs NAME VALUE"},
  });
}

TEST_F(HostScriptTest, FailedCallsAreCountedWithTheirCauseAndTheScriptGoesOn) {
  // A server that refuses connections is a failed call, not a broken
  // script: the wait and the inbox update name the cause in the summary's
  // words, and the next command still runs.
  Write("token", "token-of-the-test\n");
  Write("empty.bin", "");
  std::string out;
  EXPECT_EQ(Run("start\nwait-sync\ninbox\nframe empty.bin\nstop\n", &out,
                {"--server", "https://127.0.0.1:9", "--user", "UsrAAAAAAAA", "--token-file",
                 dir_.path() + "/token"}),
            1);
  EXPECT_TRUE(InOrder(out, {"> wait-sync",
                            "wait-sync: FAILED: the inbox update failed: PUT "
                            "https://127.0.0.1:9/2/zero-partial: connection refused",
                            "> inbox"}))
      << out;
  // The inbox update's first call is another endpoint's.
  EXPECT_NE(out.find("\ninbox: FAILED: PUT https://127.0.0.1:9/2/"), std::string::npos) << out;
  EXPECT_NE(out.find(": connection refused\n> frame empty.bin\nframe: ok\n"), std::string::npos)
      << out;
  // The start's own failure is the first.
  EXPECT_TRUE(InOrder(out, {"> start",
                            "start: FAILED: the inbox update failed: PUT "
                            "https://127.0.0.1:9/2/zero-partial: connection refused",
                            "> wait-sync"}))
      << out;
  EXPECT_NE(out.find("script FAILED: 3 calls refused or failed, the first at line 1\n"),
            std::string::npos)
      << out;
}

TEST_F(HostScriptTest, AFailedStartAndAWaitWithoutAStartFailTheScript) {
  Write("token", "token-of-the-test\n");
  const std::vector<std::string> refusing_server = {"--server",     "https://127.0.0.1:9",
                                                    "--user",       "UsrAAAAAAAA",
                                                    "--token-file", dir_.path() + "/token"};
  const struct {
    std::string script;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } kCases[] = {
      // No wait-sync reads the failure: the start counts it.
      {"start\nstop\n",
       refusing_server,
       {"start: FAILED: the inbox update failed: PUT https://127.0.0.1:9/2/zero-partial: "
        "connection refused",
        "> stop", "stop: stopped", "script FAILED: 1 call refused or failed, the first at line 1"}},
      // Nothing was synced, so the queues are empty: no wait is over.
      {"wait-sync\ninbox\nwait-saved\n",
       {},
       {"wait-sync: FAILED: updating was never started", "> inbox", "inbox: ok",
        "script FAILED: 1 call refused or failed, the first at line 1"}},
      // Nothing saves an edit made after the stop: the wait says so at once.
      {"start\nwait-sync\nstop\nhandler SEND_MESSAGE message { thread_id: \"$thread.1\" "
       "text: \"Hi\" }\nwait-saved\n",
       {},
       {"stop: stopped", "handler SEND_MESSAGE: true", "> wait-saved",
        "wait-saved: FAILED: updating is stopped",
        "script FAILED: 1 call refused or failed, the first at line 5"}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.script);
    std::filesystem::remove_all(dir_.path() + "/data");
    std::string out;
    EXPECT_EQ(Run(test.script, &out, test.args), 1) << out;
    EXPECT_TRUE(InOrder(out, test.lines)) << out;
  }
}

TEST_F(HostScriptTest, RefusedCallsFailTheScript) {
  // Each refused call, directly or through a view, is counted with the line
  // of the first; an empty answer of a call that succeeded is not one.
  const struct {
    std::string script;
    std::vector<std::string> lines;
  } kCases[] = {
      {"handler STAR object_id: \"$user.1\" starred: true\nhandler MARK_ROOT_IDS_CHECKSUMMED\n",
       {"handler STAR: refused", "  changes: empty", "handler MARK_ROOT_IDS_CHECKSUMMED: true",
        "  response: (empty)", "script FAILED: 1 call refused or failed, the first at line 4"}},
      {"view open 1\ncmd 1 handler MARK_ROOT_IDS_CHECKSUMMED\n"
       "cmd 1 handler DELETE_THREAD thread_id: \"$user.1\"\n"
       "handler STAR object_id: \"$user.1\" starred: true\n",
       {"view 1: ToJsMessage(answer 1: call_handler success: true)", "  response: (empty)",
        "cmd 1 handler: ok", "view 1: ToJsMessage(answer 2: refused)", "cmd 1 handler: refused",
        "handler STAR: refused", "script FAILED: 2 calls refused or failed, the first at line 6"}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.script);
    std::string out;
    EXPECT_EQ(Run("start\nwait-sync\nstop\n" + test.script, &out), 1);
    EXPECT_TRUE(InOrder(out, test.lines)) << out;
    // Each refusal is followed by the reason the core logged for it.
    const size_t star = out.find("handler STAR: refused\n");
    ASSERT_NE(star, std::string::npos) << out;
    EXPECT_EQ(out.compare(star + 22, 27, "  log: INFO STAR refused: \""), 0) << out;
    EXPECT_NE(out.find("\" names no thread, folder or contact\n", star), std::string::npos);
  }
  std::string out;
  EXPECT_EQ(
      Run("start\nwait-sync\nview open 1\ncmd 1 handler DELETE_THREAD thread_id: \"nope\"\n", &out),
      1);
  EXPECT_TRUE(InOrder(out, {"cmd 1 handler: refused",
                            "  log: INFO DELETE_THREAD refused: nope is not a Thread id"}))
      << out;
}

TEST_F(HostScriptTest, DollarsCommentsAndNamesReadTheSameEverywhere) {
  std::string out;
  RunHandlers(
      "set price $$5  # a doubled $ is a $\n"
      "set t x\n"
      "set t1 y\n"
      "set _u2 $t1$t.$price\n"
      "handler IS_SAFE_TO_OPEN object_id: \"a # b\\\" # c\"  # the quoted # stay\n"
      "view open 1 # a view\n"
      "cmd 1 handler CREATE_SHARED_FOLDER title: \"Launch\" # through the view\n"
      "let f folder_id # the view's answer\n"
      "set g $f$folder_id\n"
      "view close 1\t# closed\n",
      &out);
  EXPECT_TRUE(InOrder(
      out,
      {"> set price $5", "set: ok", "> set t x", "> set t1 y", "> set _u2 yx.$5",
       "> handler IS_SAFE_TO_OPEN object_id: \"a # b\\\" # c\"", "handler IS_SAFE_TO_OPEN: true",
       "> view open 1", "> cmd 1 handler CREATE_SHARED_FOLDER title: \"Launch\"",
       "cmd 1 handler: ok", "> let f folder_id", "let: ok"}))
      << out;
  // The view's answer set both `$folder_id` and the field for `let`.
  const size_t set = out.find("\n> set g temp:");
  ASSERT_NE(set, std::string::npos) << out;
  const std::string line = out.substr(set + 9, out.find('\n', set + 1) - set - 9);
  EXPECT_EQ(line.substr(0, line.size() / 2), line.substr(line.size() / 2)) << line;
  EXPECT_TRUE(InOrder(out, {"> view close 1", "view 1: closed"})) << out;
}

TEST_F(HostScriptTest, NamesSetAndLetRefuseStopTheScript) {
  ExpectScriptsFail({
      {"set T x\n", "the script stopped at line 1: not a name: T"},
      {"set a.1 x\n", "the script stopped at line 1: not a name: a.1"},
      {"set 1a x\n", "the script stopped at line 1: not a name: 1a"},
      {"set a b # c d\nset c $\n", "the script stopped at line 2: a $ that starts no name"},
      {"set a b#c\nset c $ab\n", "the script stopped at line 2: no value for $ab"},
      {"stop now # later\n", "the script stopped at line 1: unexpected word: now"},
  });
}

TEST_F(HostScriptTest, QuotesMarksAndLineEndsReadAsTheTextFormReadsThem) {
  const struct {
    std::string script;
    std::vector<std::string> lines;
  } kCases[] = {
      // A value in double quotes is the text inside them.
      {"set greeting \"hello world\"\nset word \"hi\"\n"
       "handler IS_SAFE_TO_OPEN object_id: \"$greeting $word\"\n",
       {"> set greeting \"hello world\"", "set: ok",
        "> handler IS_SAFE_TO_OPEN object_id: \"hello world hi\"",
        "handler IS_SAFE_TO_OPEN: true"}},
      // Single quotes guard a '#' as double ones do.
      {"handler IS_SAFE_TO_OPEN object_id: 'a # b'  # a comment\n",
       {"> handler IS_SAFE_TO_OPEN object_id: 'a # b'", "handler IS_SAFE_TO_OPEN: true"}},
      // An apostrophe inside a word opens no quote: the comment still goes.
      {"set name O'Brien  # it's a name\n", {"> set name O'Brien", "set: ok"}},
      // A byte order mark and CRLF line ends.
      {"\xEF\xBB\xBFset a b\r\nset c d\r\n", {"> set a b", "set: ok", "> set c d", "set: ok"}},
      // A data load through the handler answers without a success flag.
      {"start\nwait-sync\nstop\nhandler LOAD_DATA load_data_request { object_ids: \"$thread.1\" "
       "}\n",
       {"handler LOAD_DATA: true", "  objects: threads 1"}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.script);
    std::string out;
    EXPECT_EQ(Run(test.script, &out), 0) << out;
    EXPECT_TRUE(InOrder(out, test.lines)) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find("success: no"), std::string::npos) << out;
  }
  ExpectScriptsFail({
      {"set a \"b\" c\n", "line 1: set needs NAME VALUE (one word or one double-quoted text)"},
      {"set a \"b\n", "line 1: set needs NAME VALUE"},
      {"set a b c\n", "line 1: set needs NAME VALUE"},
  });
}

TEST_F(HostScriptTest, ServedAnswersNameAnEndpointAndAreUsed) {
  Write("empty.bin", "");
  ExpectScriptsFail({{"serve get-objects empty.bin\n", "line 1: no endpoint named get-objects"}});
  // Two answers of one endpoint, one taken by the download: the other is
  // reported at the stop, and once.
  std::string out;
  EXPECT_EQ(Run("start\nwait-sync\nserve get-object empty.bin\nserve get-object empty.bin\n"
                "handler DOWNLOAD_OBJECT id: \"$thread.3\"\nstop\nstart\n",
                &out),
            1)
      << out;
  EXPECT_TRUE(InOrder(
      out, {"> stop", "stop: stopped", "stop: 1 served answer of get-object never asked for",
            "script FAILED: 1 call refused or failed, the first at line 6"}))
      << out;
  EXPECT_EQ(out.find("end: 1 served answer"), std::string::npos) << out;
}

TEST_F(HostScriptTest, ASecretPathIsHiddenWhereverItAppears) {
  std::string out;
  EXPECT_EQ(Run("start\n"
                "wait-sync\n"
                "view open 1 secret-path TopSecret123\n"
                "set copy TopSecret123\n"
                "handler IS_SAFE_TO_OPEN object_id: \"TopSecret123\"\n"
                "view close 1\n"
                "stop\n",
                &out),
            0)
      << out;
  EXPECT_TRUE(InOrder(out, {"> view open 1 secret-path <secret>", "> set copy <secret>",
                            "> handler IS_SAFE_TO_OPEN object_id: \"<secret>\""}))
      << out;
  EXPECT_EQ(out.find("TopSecret123"), std::string::npos) << out;
}

TEST_F(HostScriptTest, SecretPathsSetByTheScriptNeverPrint) {
  std::string out;
  EXPECT_EQ(Run("set path SecretValue123\n"
                "set copy $path\n"
                "start\n"
                "wait-sync\n"
                "view open 1 secret-path $path\n"
                "view close 1\n"
                "stop\n",
                &out),
            0)
      << out;
  EXPECT_TRUE(InOrder(
      out, {"> set path <secret>", "> set copy <secret>", "> view open 1 secret-path <secret>"}))
      << out;
  EXPECT_EQ(out.find("SecretValue123"), std::string::npos) << out;
}

TEST_F(HostScriptTest, HandlersRunByNameWithTextRequestsAndPrintDecoded) {
  // The host's account, generated the same way.
  const Payload account = LocalService(kHostAccountSeed).account();
  ASSERT_GT(account.threads_size(), 0);
  const std::string thread_id = account.threads(0).id();
  std::string out;
  const int status =
      Run("start\n"
          "wait-sync\n"
          "handler IS_SAFE_TO_OPEN object_id: \"UnknownObjc\"\n"
          "handler DATABASE_IS_DIRTY\n"
          "handler LOAD_DATA load_data_request { bulk_loads { type: INBOX } }\n"
          "handler LOAD_DATA load_data_request { object_ids: \"" +
              thread_id +
              "\" }\n"
              "handler LOAD_LOG_MESSAGES max_messages: 1\n"
              "handler GET_EDITOR_DIAGNOSTIC_REPORT thread_id: \"" +
              thread_id +
              "\"\n"
              "handler MARK_ROOT_IDS_CHECKSUMMED root_ids: \"UnknownRoot\"\n"
              "stop\n",
          &out);
  EXPECT_EQ(status, 0) << out;
  // A response in text form, one line; the change set's counts.
  EXPECT_TRUE(InOrder(
      out, {"> handler IS_SAFE_TO_OPEN object_id: \"UnknownObjc\"", "handler IS_SAFE_TO_OPEN: true",
            "  response: safe_to_open: false", "  changes: empty", "> handler DATABASE_IS_DIRTY",
            "handler DATABASE_IS_DIRTY: true", "  dirty: no", "  changes: empty",
            "> handler LOAD_DATA load_data_request { bulk_loads { type: INBOX } }",
            "handler LOAD_DATA: true"}))
      << out;
  // The inbox's first chunk of threads, its index and no follow-up.
  EXPECT_TRUE(InOrder(out, {"handler LOAD_DATA: true", "  objects: threads 30",
                            "  indexes: Thread/all " + std::to_string(account.threads_size()),
                            "  follow-up: none"}))
      << out;
  EXPECT_TRUE(InOrder(out, {"handler LOAD_LOG_MESSAGES: true", "  messages: 1"})) << out;
  // The report as its payload's counts: the thread and what it holds.
  const size_t report = out.find("  report: threads 1");
  EXPECT_NE(report, std::string::npos) << out;
  // Named by its own id, run by the method it shares; an empty response.
  EXPECT_TRUE(InOrder(out, {"handler MARK_ROOT_IDS_CHECKSUMMED: true", "  response: (empty)"}))
      << out;
}

TEST_F(HostScriptTest, AChatStartedAndAnsweredThroughHandlers) {
  // Two users of the generated account; the script's later lines use the
  // new thread's id from the first answer. Updating stops while the
  // handlers run, so the save cannot replace that temporary id before the
  // thread is loaded by it; the restart then saves the edits.
  const Payload account = LocalService(kHostAccountSeed).account();
  ASSERT_GT(account.users_size(), 2);
  const std::string first = account.users(1).id();
  const std::string second = account.users(2).id();
  std::string out;
  RunHandlers("handler START_THREAD user_ids: \"" + first + "\" user_ids: \"" + second +
                  "\" message { text: \"first words\" }\n"
                  "handler SEND_MESSAGE message { thread_id: \"$thread_id\" text: \"an answer\" }\n"
                  "handler LOAD_DATA load_data_request { bulk_loads { type: THREAD arg0: "
                  "\"$thread_id\" } }\n"
                  "handler GET_MESSAGING_PRESENCE thread_id: \"$thread_id\"\n",
              &out);
  // The new thread with its three members and first message, then the
  // answer; both messages load with the thread; the presence names it.
  EXPECT_TRUE(InOrder(
      out, {"handler START_THREAD: true",
            "  changes: ids 5, indexes 17, data.threads 1, data.thread_members 3, data.messages 1",
            "handler SEND_MESSAGE: true", "handler LOAD_DATA: true",
            "  objects: threads 1, thread_members 3, messages 2",
            "handler GET_MESSAGING_PRESENCE: true"}))
      << out;
  EXPECT_NE(out.find("  response: thread_id: \"temp:"), std::string::npos) << out;
  EXPECT_NE(out.find("  response: presence: \"temp:"), std::string::npos) << out;
  // The save's answer maps the temporary ids to the server's.
  EXPECT_NE(out.find(", temp_ids "), std::string::npos) << out;
}

TEST_F(HostScriptTest, HandlerNamesAndRequestTextsAreChecked) {
  ExpectScriptsFail({
      {"handler\n", "line 1: handler needs NAME [TEXT]"},
      {"handler NO_SUCH_HANDLER\n", "line 1, column 9: no handler named NO_SUCH_HANDLER"},
      // Listed in the enumeration but without a method.
      {"handler LOG_EXPERIMENT\n", "line 1, column 9: no handler named LOG_EXPERIMENT"},
      {"handler IS_SAFE_TO_OPEN id: \"x\"\n",
       "line 1, column 27: bad proto.handlers.IsSafeToOpen.Request text: Message type "
       "\"proto.handlers.IsSafeToOpen.Request\" has no field named \"id\""},
      {"# $comments are not read\nhandler SEND_MESSAGE message { thread_id: \"$thread_id\" }\n",
       "line 2: no value for $thread_id"},
      {"handler IS_SAFE_TO_OPEN object_id: \n",
       "line 1, column 36: bad proto.handlers.IsSafeToOpen.Request text: "},
  });
}

TEST_F(HostScriptTest, AScriptIsCheckedWholeBeforeItsFirstLineRuns) {
  const struct {
    std::string script;
    std::vector<std::string> lines;
  } kCases[] = {
      // Nothing runs: no sync comes before the typo is found.
      {"start\nwait-sync\n  strat\n",
       {"script FAILED: the script stopped at line 3, column 3: unknown command: strat"}},
      {"start\nview open 1\ncmd 1 handler STARR object_id: \"x\"\n",
       {"script FAILED: the script stopped at line 3, column 15: no handler named STARR"}},
      // The column of the request's text counts from the line's start.
      {"start\nhandler STAR object_id: \"x\" starred: maybe\n",
       {"script FAILED: the script stopped at line 2, column 43: bad proto.handlers.Star.Request "
        "text: "}},
      // The words of each command, the views the lines name and the texts
      // of load requests.
      {"start\nview open 1 objekt\n",
       {"script FAILED: the script stopped at line 2, column 13: unexpected word: objekt"}},
      {"start\nstop keep-savin\n",
       {"script FAILED: the script stopped at line 2, column 6: unexpected word: keep-savin"}},
      {"start\nquery nosuch\n",
       {"script FAILED: the script stopped at line 2, column 7: query needs one of company-id"}},
      {"start\nview open 1\ncmd 2 handler DATABASE_IS_DIRTY\n",
       {"script FAILED: the script stopped at line 3, column 5: no line before opens view 2"}},
      {"start\nview open 1\npush 1 shortcut Q CTRL\n",
       {"script FAILED: the script stopped at line 3, column 19: not a number: CTRL"}},
      {"start\nview open 1\ncmd 1 load-data bulk_loads { type: NOPE }\n",
       {"script FAILED: the script stopped at line 3, column 41: Unknown enumeration value of "
        "\"NOPE\" for field \"type\"."}},
      {"start\nset 9bad x\n",
       {"script FAILED: the script stopped at line 2, column 5: not a name: 9bad"}},
      {"start\nserve nosuch-endpoint reply.bin\n",
       {"script FAILED: the script stopped at line 2, column 7: no endpoint named "
        "nosuch-endpoint"}},
      // An id the account does not hold, found before the first line.
      {"set a b\nset c $thread.9999\n",
       {"script FAILED: the script stopped at line 2, column 7: no value for $thread.9999: the "
        "account has no such one"}},
      // A value still unknown stops the script as it runs, its line echoed.
      {"set a b\nset c $nosuch\n",
       {"> set a b", "set: ok", "> set c $nosuch",
        "script FAILED: the script stopped at line 2: no value for $nosuch"}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.script);
    std::string out;
    EXPECT_EQ(Run(test.script, &out), 2) << out;
    // Each line begins with its text, in this order.
    size_t at = 0;
    for (const std::string& line : test.lines) {
      at = out.find("\n" + line, at);
      ASSERT_NE(at, std::string::npos) << line << " in:\n" << out;
      ++at;
    }
    if (test.script.compare(0, 5, "start") == 0) {
      EXPECT_EQ(out.find("> start"), std::string::npos) << out;
    }
  }
}

TEST_F(HostScriptTest, SearchesAndLookupsAnswerFromTheSyncedIndex) {
  // A generated person to type the first name of, and a generated thread
  // that a frame gives a secret path.
  const Payload account = LocalService(kHostAccountSeed).account();
  ASSERT_GT(account.users_size(), 1);
  ASSERT_GT(account.threads_size(), 0);
  const User& person = account.users(1);
  Thread thread = account.threads(0);
  thread.set_sequence(thread.sequence() + 1000);
  thread.set_secret_path("shared-quarterly");
  proto::api::SyncerResponse frame;
  *frame.mutable_payloads()->add_threads() = thread;
  Write("frame.bin", frame.SerializeAsString());
  std::string out;
  const size_t log_before = ProcessLogSize();
  const int status =
      Run("start\n"
          "wait-sync\n"
          "frame frame.bin\n"
          "handler SEARCH_AUTOCOMPLETE query: \"" +
              person.first_name() +
              "\" types: 2\n"
              "handler RESOLVE_SECRET_PATH secret_path: \"shared-quarterly\"\n"
              "handler GET_MOVE_TARGET_FOLDERS object_id: \"" +
              thread.id() +
              "\"\n"
              "handler GET_REDACTED_VANTORELLE_DATA key: \"crm-message-1\"\n"
              "handler GET_REDACTED_VANTORELLE_DATA key: \"crm-message-1\"\n"
              "stop\n",
          &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(InOrder(
      out, {"handler SEARCH_AUTOCOMPLETE: true", "handler RESOLVE_SECRET_PATH: true",
            "  response: thread_id: \"" + thread.id() + "\"",
            "handler GET_MOVE_TARGET_FOLDERS: true", "handler GET_REDACTED_VANTORELLE_DATA: true",
            "  response: redacted_data { error_state: NONE }",
            "handler GET_REDACTED_VANTORELLE_DATA: true",
            "  response: redacted_data { error_state: NONE }"}))
      << out;
  // The secret path is named in the request but never printed.
  EXPECT_EQ(out.find("shared-quarterly"), std::string::npos) << out;
  const size_t search = out.find("handler SEARCH_AUTOCOMPLETE: true");
  EXPECT_NE(out.find("\"" + person.id() + "\"", search), std::string::npos) << out;
  const size_t targets = out.find("handler GET_MOVE_TARGET_FOLDERS: true");
  EXPECT_NE(out.find("  response: folder_ids: ", targets), std::string::npos) << out;
  // The parcel is fetched by the first call and stored, and read from the
  // store by the second: the run's log records one store write of it.
  const std::string log = ProcessLogSince(log_before);
  size_t fetches = 0;
  for (size_t at = log.find("(1 VANTORELLE_MESSAGE_DATA)"); at != std::string::npos;
       at = log.find("(1 VANTORELLE_MESSAGE_DATA)", at + 1)) {
    ++fetches;
  }
  EXPECT_EQ(fetches, 1u) << log;
}

TEST_F(HostScriptTest, ViewsRunEditorCommandsAndPrintEveryDelegateCall) {
  const Payload account = LocalService(kHostAccountSeed).account();
  ASSERT_GT(account.threads_size(), 0);
  const std::string thread_id = account.threads(0).id();
  Write("import.txt", "show_failure_message: true failure_message: \"too large\"\n");
  Write("import.bin", "\xff\xff");
  std::string out;
  const int status =
      Run("start\n"
          "wait-sync\n"
          "view open 1\n"
          "view open 2 object " +
              thread_id +
              " mole thread-source \"\"\n"
              "cmd 1 handler START_THREAD\n"
              "cmd 2 load-data bulk_loads { type: THREAD arg0: \"" +
              thread_id +
              "\" }\n"
              "cmd 1 handler DATABASE_IS_DIRTY\n"
              "cmd 2 send OPEN_LINK open_link { url: \"file:///etc/passwd\" }\n"
              "cmd 2 send SET_ACTIVE_DOCUMENT_EDITOR set_active_document_editor { }\n"
              "cmd 2 send SET_ACTIVE_DOCUMENT_EDITOR set_active_document_editor { document_id: "
              "\"Doc1\" }\n"
              "cmd 1 raw 86 08ffffff\n"
              "cmd 1 raw 12 ff\n"
              "push 1 op 11\n"
              "push 1 op 9999\n"
              "push 2 shortcut k 9\n"
              "answer 1 exported 5 true\n"
              "answer 2 imported 6 none error\n"
              "answer 2 imported 7 import.txt\n"
              "answer 2 imported 8 import.bin\n"
              "view close 1\n"
              "view close 2\n"
              "stop\n",
          &out);
  EXPECT_EQ(status, 1) << out;  // the op that is none
  // The handler call's change set comes before its answer, which carries
  // the response of the handler called; the request ids count per view.
  EXPECT_TRUE(InOrder(out, {"view 1: open", "view 1: Initialize()", "view 2: open",
                            "  initial object: \"" + thread_id + "\"",
                            "  flags: signals false, mole true, copy-template false, thread source "
                            "\"\"",
                            "view 2: Initialize()", "> cmd 1 handler START_THREAD"}))
      << out;
  const size_t changes = out.find("view 1: UpdateWithHandlerChanges(UPDATE_FROM_HANDLER: ids 2");
  const size_t answer = out.find("view 1: ToJsMessage(answer 1: call_handler success: true)");
  ASSERT_NE(changes, std::string::npos) << out;
  ASSERT_NE(answer, std::string::npos) << out;
  EXPECT_LT(changes, answer);
  EXPECT_NE(out.find("\n  response: thread_id: \"temp:", answer), std::string::npos) << out;
  EXPECT_TRUE(InOrder(out, {"  changes: ids 2, indexes 15, data.threads 1, data.thread_members 1",
                            "cmd 1 handler: ok"}))
      << out;
  EXPECT_NE(out.find("view 2: ToJsMessage(answer 1: load_data: objects.users 1, objects.threads 1"),
            std::string::npos)
      << out;
  EXPECT_TRUE(InOrder(
      out,
      {"view 1: ToJsMessage(answer 2: call_handler success: true)", "cmd 1 handler: ok",
       // The URL is only printed; an absent id is null.
       "view 2: OpenLink(\"file:///etc/passwd\")", "cmd 2 send: sent as request 2",
       "view 2: SetEditorDocument(null)", "view 2: SetEditorDocument(\"Doc1\")",
       // Bytes that parse as nothing are dropped without an answer.
       "> cmd 1 raw 86 08ffffff", "cmd 1 raw: sent", "> cmd 1 raw 12 ff", "cmd 1 raw: sent",
       "view 1: ToJsMessage(op: OP_11)", "push 1 op: ok", "> push 1 op 9999",
       "push 1 op: FAILED: the editor knows no op 9999",
       "view 2: ToJsMessage(op: INVOKE_KEYBOARD_SHORTCUT invoke_keyboard_shortcut { key: \"k\" "
       "modifiers: 9 })",
       "view 1: ToJsMessage(answer 5: export_to_file { success: true })",
       "view 2: ToJsMessage(answer 6: import_file { error_message: \"We could not connect to "
       "Kavo. There may be a problem with your network connection, or there may be a temporary "
       "error with the service.\" })",
       "view 2: ToJsMessage(answer 7: import_file { error_message: \"too large\" })",
       // Bytes that are no import response are not applied.
       "view 2: ToJsMessage(answer 8: import_file { error_message: \"We could not connect to "
       "Kavo. There may be a problem with your network connection, or there may be a temporary "
       "error with the service.\" })",
       "view 1: closed", "view 2: closed", "stop: stopped"}))
      << out;
}

TEST_F(HostScriptTest, ViewLinesThatCannotRunStopTheScript) {
  ExpectScriptsFail({
      {"view\n", "line 1: view needs open N [options] or close N"},
      {"view open 1 object\n", "line 1: unexpected word: object"},
      {"view open x\n", "line 1: not a number: x"},
      {"view close 1\n", "line 1: no line before opens view 1"},
      {"view open 1\nview close 1\nview close 1\n", "line 3: no open view 1"},
      {"view open 1\nview open 1\n", "line 2: view 1 is open"},
      {"cmd 1 handler DATABASE_IS_DIRTY\n", "line 1: no line before opens view 1"},
      {"view open 1\ncmd 1 handler NO_SUCH\n", "line 2, column 15: no handler named NO_SUCH"},
      {"view open 1\ncmd 1 send NO_SUCH\n", "line 2: no command named NO_SUCH"},
      {"view open 1\ncmd 1 load-data nothing: 1\n",
       "line 2: Message type \"syncer.LoadData.Request\" has no field named \"nothing\"."},
      {"view open 1\ncmd 1 raw 86 0g\n", "line 2: not hex: 0g"},
      {"view open 1\ncmd 1 raw 86 123\n", "line 2: odd number of hex digits"},
      {"view open 1\ncmd 1 fly\n", "line 2: unknown cmd: fly"},
      {"view open 1\npush 1 op\n", "line 2: bad push: op"},
      {"view open 1\nanswer 1 exported 3 maybe\n", "line 2: neither true nor false: maybe"},
      {"view open 1\nanswer 1 imported 3 missing\n", "line 2: cannot read "},
  });
}

TEST(HostScriptFileTest, AnUnreadableScriptIsABadCommandLine) {
  testing::TempDir dir;
  const std::string data_dir = dir.path() + "/data";
  const struct {
    std::string script;
    const char* cause;
  } kCases[] = {
      {dir.path() + "/none", "No such file or directory"},
      {dir.path(), "it is a directory"},
  };
  for (const auto& test : kCases) {
    const char* argv[] = {"syncer_host", "--dir", data_dir.c_str(), "--script",
                          test.script.c_str()};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(HostMain(5, argv, out, err), 2);
    EXPECT_EQ(err.str(), "syncer_host: cannot read the script " + test.script + ": " + test.cause +
                             "\nsyncer_host: --help for usage\n");
    EXPECT_FALSE(std::filesystem::exists(data_dir));
  }
}

}  // namespace
}  // namespace host
}  // namespace syncer
