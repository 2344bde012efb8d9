// Names in scripts: the account's ids (`ids` lists them, `$me` and `$KIND.K`
// stand for them on any line), fields of answers kept by `let`, and the
// names without a value that stop the script.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "desktop/host/local_service.h"
#include "gtest/gtest.h"
#include "tests/desktop/host/host_script_fixture.h"

namespace syncer {
namespace host {
namespace {

// Runs host scripts and compares their printed output with an account the test generates from the
// same seed, so the expected ids are computed rather than written out. The first two tests cover
// the ids the host knows by name: how they are listed, replaced inside lines, and refused when
// nothing stands behind them. The last two cover `let`, which takes a field from the answer of the
// latest handler, so its place in the script decides what it sees. Successful runs are checked
// line by line in order, refused scripts by a piece of the message.
TEST_F(HostScriptTest, AccountIdsAreListedAndStandInLines) {
  const Payload account = LocalService(kHostAccountSeed).account();
  // The elements are read by index below, and an index past the end of a repeated field is not a
  // recoverable error. For instance `$user.3` is users(3), which needs four users.
  ASSERT_GT(account.users_size(), 3);
  ASSERT_GT(account.threads_size(), 12);
  ASSERT_GT(account.documents_size(), 3);
  ASSERT_GT(account.folders_size(), 1);
  const std::string me = account.users(0).id();
  // Builds the listing line of one kind: its first three ids and the total. Script numbers start
  // at 1 while `first` is an index, so threads pass 0 and `$thread.1` is threads(0). Users pass 1
  // and a count one lower, because users(0) is listed as `$me`.
  auto three = [](const std::string& kind, const auto& objects, int first, int count) {
    std::string line = "ids: ";
    for (int i = 0; i < 3; ++i) {
      line += (i > 0 ? ", $" : "$") + kind + "." + std::to_string(i + 1) + " " +
              objects.Get(first + i).id();
    }
    return line + " (of " + std::to_string(count) + ")";
  };
  // Each line as the script has it and as it runs.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"set a $me", "set a " + me},
      {"set a $user.1,$user.3", "set a " + account.users(1).id() + "," + account.users(3).id()},
      {"set a x$thread.12y", "set a x" + account.threads(11).id() + "y"},
      {"set a $document.3.", "set a " + account.documents(2).id() + "."},
      {"set a $folder.1/$a",
       "set a " + account.folders(0).id() + "/" + account.documents(2).id() + "."},
      {"set a $company,$workgroup.2,$contact.1,$element.3",
       "set a " + account.companies(0).id() + "," + account.workgroups(1).id() + "," +
           account.contacts(0).id() + "," + account.element_configs(2).id()},
      // A value of the script's own comes first.
      {"set me you", "set me you"},
      {"set b $me", "set b you"},
      {"set c $b.x", "set c you.x"},
  };
  std::string script = "ids\n";
  // The order of the lines matters. `$folder.1/$a` picks up the document id that the line before
  // it stored in `a`, and `set me you` hides the account's `$me` from then on, so lines that need
  // the real id must come earlier. In `$b.x` no number follows the dot, so only `$b` is replaced
  // and `.x` stays.
  for (const auto& [line, ran] : lines) script += line + "\n";
  script += "handler LOAD_DATA load_data_request { object_ids: \"$thread.1\" }\n";
  script += "handler LOAD_DATA load_data_request { object_ids: \"$section.1\" }\n";
  std::string out;
  ASSERT_EQ(Run("start\nwait-sync\n" + script + "stop\n", &out), 0) << out;
  std::vector<std::string> expected = {
      "> ids",
      "ids: $me " + me,
      three("user", account.users(), 1, account.users_size() - 1),
      three("thread", account.threads(), 0, account.threads_size()),
      three("document", account.documents(), 0, account.documents_size()),
      three("folder", account.folders(), 0, account.folders_size()),
      three("contact", account.contacts(), 0, account.contacts_size()),
      three("element", account.element_configs(), 0, account.element_configs_size()),
      "ids: $workgroup.1 " + account.workgroups(0).id() + ", $workgroup.2 " +
          account.workgroups(1).id() + " (of 2)",
      "ids: $company " + account.companies(0).id(),
  };
  // The host echoes a line after replacing its names, so the echo is compared with the second
  // string of each pair.
  for (const auto& [line, ran] : lines) expected.push_back("> " + ran);
  // The id names a stored thread.
  expected.push_back("> handler LOAD_DATA load_data_request { object_ids: \"" +
                     account.threads(0).id() + "\" }");
  expected.push_back("handler LOAD_DATA: true");
  expected.push_back("  objects: threads 1");
  // And a section to edit: a live, writable text section of a document.
  const auto section = std::find_if(
      account.sections().begin(), account.sections().end(), [](const Section& candidate) {
        // A section that fails one of these conditions must be passed over. The first in account
        // order that meets them all is expected to be `$section.1`.
        return !candidate.deleted() && !candidate.read_only() &&
               !candidate.document_id().empty() &&
               candidate.type() == proto::section::Section::TEXT_TYPE;
      });
  // The iterator is dereferenced next, which is undefined for end().
  ASSERT_NE(section, account.sections().end());
  expected.push_back("> handler LOAD_DATA load_data_request { object_ids: \"" + section->id() +
                     "\" }");
  expected.push_back("handler LOAD_DATA: true");
  expected.push_back("  objects: sections 1");
  EXPECT_TRUE(InOrder(out, expected));
  // Searched for apart from the ordered lines because only the first section's id is worked out
  // here. The text stops after the name `$section.2`, and the leading line break ties the match to
  // the start of a line.
  EXPECT_NE(out.find("\nids: $section.1 " + section->id() + ", $section.2 "), std::string::npos)
      << out;
}

TEST_F(HostScriptTest, AccountIdsWithoutAnIdStopTheScript) {
  const Payload account = LocalService(kHostAccountSeed).account();
  // Numbers count from 1, so one more than the size is the first without a thread: with 40
  // threads, `$thread.41`.
  const std::string past = std::to_string(account.threads_size() + 1);
  // The twenty-digit number does not fit in 64 bits. It must be reported as it was written, not
  // wrapped round to a number that names a thread.
  ExpectScriptsFail({
      {"set a b\nset a $user.99999\n", "the script stopped at line 2: no value for $user.99999"},
      {"set a $thread." + past + "\n", "at line 1: no value for $thread." + past},
      {"set a $thread.0\n", "at line 1: no value for $thread.0"},
      {"set a $message.1\n", "at line 1: no value for $message.1"},
      {"set a $thread.99999999999999999999\n", "no value for $thread.99999999999999999999"},
      {"ids now\n", "the script stopped at line 1: unexpected word: now"},
  });
  // With a real server the account's ids are unknown.
  Write("token", "token-of-the-test\n");
  for (const std::string line : {"ids", "set a $me", "set a $folder.1"}) {
    SCOPED_TRACE(line);
    std::string out;
    EXPECT_NE(Run("\n" + line + "\n", &out,
                  {"--server", "https://127.0.0.1:9", "--user", "UsrAAAAAAAA", "--token-file",
                   dir_.path() + "/token"}),
              0);
    EXPECT_NE(out.find("the script stopped at line 2: "), std::string::npos) << out;
    // The command that lists ids has a message of its own; the two lines that merely use a name
    // share the other.
    EXPECT_NE(out.find(line == std::string("ids")
                           ? "ids needs the loopback service"
                           : "the account's ids are known only with the loopback service"),
              std::string::npos)
        << out;
  }
}

TEST_F(HostScriptTest, LetKeepsAFieldOfTheLatestAnswer) {
  std::string out;
  RunHandlers(
      "handler START_THREAD user_ids: \"$user.1\" message { text: \"first words\" }\n"
      "let chat thread_id\n"
      "handler SEND_MESSAGE message { thread_id: \"$chat\" text: \"an answer\" }\n"
      "let said message_id\n"
      "handler LOAD_DATA load_data_request { bulk_loads { type: THREAD arg0: \"$chat\" } }\n"
      "set copy $said\n",
      &out);
  // The thread loads with two members, the user and `$user.1`, and with two messages, the one that
  // started it and the answer sent to `$chat`.
  EXPECT_TRUE(InOrder(out, {"handler START_THREAD: true", "> let chat thread_id", "let: ok",
                            "handler SEND_MESSAGE: true", "> let said message_id", "let: ok",
                            "handler LOAD_DATA: true",
                            "  objects: threads 1, thread_members 2, messages 2", "set: ok"}))
      << out;
  // The echo shows what `$chat` stood for: the new thread's temporary id.
  EXPECT_NE(out.find("> handler SEND_MESSAGE message { thread_id: \"temp:"), std::string::npos)
      << out;
  EXPECT_NE(out.find("> set copy temp:"), std::string::npos) << out;
}

TEST_F(HostScriptTest, LetNeedsANameAndAFieldOfTheLatestAnswer) {
  // The folder is made on the synced account.
  const std::string folder = "start\nwait-sync\nhandler CREATE_SHARED_FOLDER title: \"Launch\"\n";
  ExpectScriptsFail({
      {"let f\n", "the script stopped at line 1: let needs NAME FIELD"},
      {"let f folder_id more\n", "at line 1: let needs NAME FIELD"},
      {"let Folder folder_id\n", "at line 1: not a name: Folder"},
      {"let f.1 folder_id\n", "at line 1: not a name: f.1"},
      {"let f folder_id\n", "at line 1: the last answer has no text field folder_id"},
      {folder + "let f folder_id\nlet f title\n",
       "at line 5: the last answer has no text field title"},
      // Only the latest answer counts, though `$folder_id` still has its value.
      {folder + "handler DATABASE_IS_DIRTY\nset g $folder_id\nlet f folder_id\n",
       "at line 6: the last answer has no text field folder_id"},
  });
}

}  // namespace
}  // namespace host
}  // namespace syncer
